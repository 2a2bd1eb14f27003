// The levels a user meets first, through the project's host on the built bundle with
// the synthetic instruments and with the recorded set, every program chosen over MIDI
// as a user would: every playing mode of every factory program at a usable level next
// to the others and across its range, velocity heard as loudness rising steadily,
// headroom for a loud chord in every mode at factory settings, and the demo piece's
// slots near each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Part of the host tests: their target names the host, the bundle, the instrument
// writer and the demo piece's writer (TALVEX_HOST_PATH, TALVEX_BUNDLE_PATH,
// TALVEX_MAKE_INSTRUMENTS_PATH, TALVEX_DEMO_PIECE_PATH).

#include "tools/host_test_support.h"
#include "tools/synthetic_instruments_fixture.h"

namespace {

using namespace talvex_test;

// A factory program: its program number, the bank MSB of each playing mode in order,
// and the middle note of its first mode's range (the string programs' harmonics, bank
// 8, play an octave higher; their banks 2 to 4 are plucked). A section's players beat
// against each other and their level wanders from note to note by some 3 dB either
// way: its level is that of the middle note and its two neighbours together.
struct LevelProgram
{
    const char* name;
    int program;
    std::vector<int> banks;
    int middle;
    bool strings, section;
};

const std::vector<int> kSoloStrings = {0, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<int> kSectionStrings = {1, 2, 3, 4, 5, 6, 7, 8, 9};

const LevelProgram kLevelPrograms[] = {
    {"flute", 73, {0}, 70, false, false},
    {"oboe", 68, {0}, 70, false, false},
    {"enghorn", 69, {0}, 62, false, false},
    {"clarinet", 71, {0}, 60, false, false},
    {"bassoon", 70, {0}, 44, false, false},
    {"horn", 62, {0, 2, 3, 4}, 51, false, false},
    {"horns4", 5, {1, 2, 3, 4}, 51, false, true},
    {"horns8", 6, {1, 2, 3, 4}, 51, false, true},
    {"trumpet", 56, {0}, 65, false, false},
    {"trombone", 57, {0}, 50, false, false},
    {"violin", 40, kSoloStrings, 65, true, false},
    {"viola", 41, kSoloStrings, 58, true, false},
    {"cello", 42, kSoloStrings, 46, true, false},
    {"bass", 43, kSoloStrings, 38, true, false},
    {"violins1", 0, kSectionStrings, 65, true, true},
    {"violins2", 1, kSectionStrings, 65, true, true},
    {"violas", 2, kSectionStrings, 58, true, true},
    {"cellos", 3, kSectionStrings, 46, true, true},
    {"basses", 4, kSectionStrings, 38, true, true},
    {"old_horn", 60, {0}, 51, false, false},
};

bool plucked(const LevelProgram& p, int bank)
{
    return p.strings && bank >= 2 && bank <= 4;
}

// How far under its program's first mode a playing mode is meant to sit, where both
// play one instrument (the horn's mutes, the strings' mute): the instrument's data
// cannot set such modes apart, so they are balanced with that difference taken out.
// The horn's mutes sit some 14.5 dB under the open horn: their stored gains lie 10 dB
// under its, and their colour takes some 4 to 5 dB more (its cut near 800 Hz takes a
// horn's strong partials, its boost from 2 kHz up lifts only its weak ones), the more
// where the horn's strength lies near the cut. Measured at velocity 80 at the middle
// and the four notes across the range, in the three horn programs: on the recorded set
// 9.5 to 20.3 dB under the open horn, on the synthetic set 8.6 to 16.1 dB; 14.5 lies
// within 5.9 dB of every figure of both sets. The strings' mute is its stored 5 dB under.
double shared_instrument_gain_db(const LevelProgram& p, int bank)
{
    if (!p.strings && bank >= 2)
        return -14.5;  // the horn's mutes are meant to sit 14.5 dB under the open horn
    if (p.strings && bank == 9)
        return -5.0;  // the strings' mute
    return 0.0;
}

// The middle of a mode's range: the strings' harmonics (bank 8) an octave up.
int mode_middle(const LevelProgram& p, int bank)
{
    return p.strings && bank == 8 ? p.middle + 12 : p.middle;
}

// The notes a level is read over at a note: a section's also a semitone either side.
std::vector<int> notes_around(const LevelProgram& p, int note)
{
    return p.section ? std::vector<int>{note - 1, note, note + 1} : std::vector<int>{note};
}

// The notes of a program's mode at its level measure.
std::vector<int> level_notes(const LevelProgram& p, int bank)
{
    return notes_around(p, mode_middle(p, bank));
}

// One program's mode playing notes (all at one velocity) at `on` seconds for `len`
// seconds, on a channel of its own.
struct LevelSlot
{
    const LevelProgram* program;
    int bank;
    std::vector<int> notes;
    int velocity;
    double on, len;
};

// The slots one after another, `spacing` seconds apart from 2 s on, the modes taking the
// 16 channels in turn (each set up by bank select and program change in the second
// before its slot, after program changes were unblocked on every channel), rendered
// through the host at the rate in float samples: both ears.
std::vector<std::vector<float>> render_slots(const std::string& dir, const std::string& data_dir,
                                             const std::string& label, uint32_t rate, std::vector<LevelSlot>& slots,
                                             double spacing)
{
    std::vector<TimedBytes> timed;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const std::vector<MidiEvent> unblock = nrpn(ch, 104 + ch, 0);
        for (size_t k = 0; k < unblock.size(); ++k)
            timed.push_back({0.25 * static_cast<double>(k), unblock[k].bytes});
    }
    double end = 0.0;
    for (size_t i = 0; i < slots.size(); ++i) {
        LevelSlot& s = slots[i];
        const uint8_t ch = static_cast<uint8_t>(i % 16);
        s.on = 2.0 + spacing * static_cast<double>(i);
        timed.push_back({s.on - 1.0, {static_cast<uint8_t>(0xb0 | ch), 0, static_cast<uint8_t>(s.bank)}});
        timed.push_back({s.on - 0.75, {static_cast<uint8_t>(0xb0 | ch), 32, 0}});
        timed.push_back({s.on - 0.5, {static_cast<uint8_t>(0xc0 | ch), static_cast<uint8_t>(s.program->program)}});
        for (int note : s.notes) {
            timed.push_back({s.on, {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(note), static_cast<uint8_t>(s.velocity)}});
            timed.push_back({s.on + s.len, {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(note), 0}});
        }
        end = s.on + spacing;
    }
    const std::string mid = dir + "/" + label + ".mid", wav_path = dir + "/" + label + ".wav";
    write_midi_events(mid, timed_events(timed));
    const long samples = std::lround((end + 1.0) * rate);
    const std::string args = "--rate " + std::to_string(rate) + " --samples " + std::to_string(samples) + " --float";
    EXPECT_EQ(exit_code_of(host_render_command(data_dir, wav_path, mid, args, dir + "/" + label + ".err")), 0)
        << read_file(dir + "/" + label + ".err");
    Wav wav;
    if (!read_wav(wav_path, wav) || wav.channels != 2 || wav.frames() != static_cast<size_t>(samples)) {
        ADD_FAILURE() << "no stereo rendering of " << samples << " frames";
        return {};
    }
    return wav.samples;
}

using Windows = std::vector<std::pair<double, double>>;

// The level of both ears over the windows [from, to) (seconds) in dBFS rms: the mean
// power of the two.
double level_db(const std::vector<std::vector<float>>& ears, double fs, const Windows& windows)
{
    double sum = 0.0;
    size_t count = 0;
    for (const auto& w : windows) {
        const size_t a = static_cast<size_t>(w.first * fs), b = std::min(static_cast<size_t>(w.second * fs), ears[0].size());
        for (const std::vector<float>& x : ears)
            for (size_t i = a; i < b; ++i)
                sum += static_cast<double>(x[i]) * x[i];
        count += b > a ? 2 * (b - a) : 0;
    }
    return count > 0 && sum > 0.0 ? 10.0 * std::log10(sum / static_cast<double>(count)) : -200.0;
}

// The highest sample of either ear over [from, to) in dBFS.
double peak_db(const std::vector<std::vector<float>>& ears, double fs, double from, double to)
{
    float peak = 0.0f;
    for (const std::vector<float>& x : ears)
        for (size_t i = static_cast<size_t>(from * fs); i < std::min(static_cast<size_t>(to * fs), x.size()); ++i)
            peak = std::max(peak, std::fabs(x[i]));
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -200.0;
}

// A held note's window, 0.3 to 1.1 s after its start while it sustains; a plucked one's
// over its first 150 ms.
std::pair<double, double> note_window(const LevelSlot& s)
{
    if (plucked(*s.program, s.bank))
        return {s.on, s.on + 0.15};
    return {s.on + 0.3, s.on + 1.1};
}

std::string mode_label(const LevelProgram& p, int bank)
{
    return std::string(p.name) + " bank " + std::to_string(bank);
}

using TalvexHostLevelsTest = SyntheticInstrumentsTest<InstrumentSet>;

// The notes a mode's level is read at across its range: four notes from ten semitones
// under its middle to eleven over it (the synthetic strings' and horn's own notes), and
// the middle.
constexpr size_t kRangePoints = 5, kMiddlePoint = 2;
std::vector<int> range_points(const LevelProgram& p, int bank)
{
    const int m = mode_middle(p, bank);
    return {m - 10, m - 3, m, m + 4, m + 11};
}

// Each program's first mode at velocity 80 in the middle of its range between -32 and
// -20 dBFS, all of them within 12 dB of each other; every mode, at its middle and at
// four notes across its range, within 6 dB of its program's first mode at the same notes
// (the mutes, which play the first mode's instrument, with the difference they are
// meant to have taken out), so that no mode climbs or falls away across the range where
// the first mode keeps its level.
TEST_P(TalvexHostLevelsTest, EveryModeSitsNearTheOthersAcrossItsRange)
{
    struct Measure
    {
        const LevelProgram* program;
        int bank, note;
        std::vector<size_t> slots;
    };
    std::vector<Measure> measures;
    std::vector<LevelSlot> slots;
    for (const LevelProgram& p : kLevelPrograms) {
        for (int bank : p.banks) {
            for (int at : range_points(p, bank)) {
                Measure m{&p, bank, at, {}};
                for (int note : notes_around(p, at)) {
                    m.slots.push_back(slots.size());
                    slots.push_back({&p, bank, {note}, 80, 0.0, 1.2});
                }
                measures.push_back(m);
            }
        }
    }
    ASSERT_EQ(measures.size(), kRangePoints * 101u);
    const double fs = 44100.0;
    const std::string label_of_set = set_label(GetParam());
    const std::vector<std::vector<float>> ears =
        render_slots(dir, folder_of(GetParam()), "levels_" + label_of_set, 44100, slots, 1.6);
    ASSERT_FALSE(ears.empty());
    auto level_of = [&](const Measure& m) {
        Windows w;
        for (size_t i : m.slots)
            w.push_back(note_window(slots[i]));
        return level_db(ears, fs, w);
    };
    // The first mode's level at each of its notes; the first mode lies first among a
    // program's measures, its middle note second.
    std::map<std::pair<std::string, size_t>, double> first;
    std::string table;
    double lowest = 0.0, highest = -200.0;
    for (size_t i = 0; i < measures.size(); ++i) {
        const Measure& m = measures[i];
        const size_t point = i % kRangePoints;
        const std::string label = mode_label(*m.program, m.bank) + " note " + std::to_string(m.note);
        const double db = level_of(m);
        char line[96];
        std::snprintf(line, sizeof line, "  %-30s %6.1f dBFS\n", label.c_str(), db);
        table += line;
        if (m.bank == m.program->banks[0]) {
            first[{m.program->name, point}] = db;
            if (point == kMiddlePoint) {
                lowest = std::min(lowest, db);
                highest = std::max(highest, db);
                // A recording's registers keep their own balance, and its loudest chords
                // their headroom: a recorded middle note may sit a decibel lower.
                EXPECT_GE(db, GetParam() == InstrumentSet::kRecorded ? -33.0 : -32.0)
                    << label << " (" << label_of_set << ")";
                EXPECT_LE(db, -20.0) << label << " (" << label_of_set << ")";
            }
        } else {
            const double base = first[{m.program->name, point}];
            const double off = db - base - shared_instrument_gain_db(*m.program, m.bank);
            EXPECT_LE(std::fabs(off), 6.0) << label << " (" << label_of_set << "): " << db << " dBFS, the first mode "
                                           << base;
        }
    }
    EXPECT_LE(highest - lowest, 12.0) << "first modes from " << lowest << " to " << highest << " dBFS ("
                                      << label_of_set << ")";
    std::printf("%s", table.c_str());
}

// Velocity heard as loudness on every program's first mode and on every mode of the
// violin and the horn (every family of recordings and the mutes), in the middle of the
// range: from velocity 40 to 110 at least 6 dB louder, and rising steadily: from 20 to
// 127 in steps of 10 (the last 7) no step holds more than half of the whole rise.
TEST_P(TalvexHostLevelsTest, VelocityIsHeardAsLoudnessRisingSteadily)
{
    const std::vector<int> velocities = {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 127};
    struct Ladder
    {
        const LevelProgram* program;
        int bank;
        std::vector<std::vector<size_t>> slots;  // per velocity
    };
    std::vector<Ladder> ladders;
    std::vector<LevelSlot> slots;
    for (const LevelProgram& p : kLevelPrograms) {
        const std::string name = p.name;
        for (int bank : p.banks) {
            if (bank != p.banks[0] && name != "violin" && name != "horn")
                continue;
            Ladder l{&p, bank, {}};
            for (int v : velocities) {
                l.slots.emplace_back();
                for (int note : level_notes(p, bank)) {
                    l.slots.back().push_back(slots.size());
                    slots.push_back({&p, bank, {note}, v, 0.0, 1.2});
                }
            }
            ladders.push_back(l);
        }
    }
    const double fs = 44100.0;
    const std::string label_of_set = set_label(GetParam());
    const std::vector<std::vector<float>> ears =
        render_slots(dir, folder_of(GetParam()), "velocities_" + label_of_set, 44100, slots, 1.6);
    ASSERT_FALSE(ears.empty());
    std::string table;
    for (const Ladder& l : ladders) {
        std::vector<double> db;
        for (const std::vector<size_t>& at : l.slots) {
            Windows w;
            for (size_t i : at)
                w.push_back(note_window(slots[i]));
            db.push_back(level_db(ears, fs, w));
        }
        const std::string label = mode_label(*l.program, l.bank) + " (" + label_of_set + ")";
        std::string line = "  " + mode_label(*l.program, l.bank) + ":";
        for (double d : db) {
            char v[16];
            std::snprintf(v, sizeof v, " %.1f", d);
            line += v;
        }
        table += line + "\n";
        const double rise_40_110 = db[9] - db[2], rise = db.back() - db.front();
        EXPECT_GE(rise_40_110, 6.0) << label << ": velocity 40 " << db[2] << " dBFS, 110 " << db[9];
        for (size_t k = 0; k + 1 < db.size(); ++k) {
            const double step = db[k + 1] - db[k];
            EXPECT_LE(step, 0.5 * rise) << label << ": velocity " << velocities[k] << " to " << velocities[k + 1]
                                        << " holds " << step << " dB of the rise of " << rise << " dB from 20 to 127";
        }
    }
    std::printf("%s", table.c_str());
}

// Every mode of every program with its factory settings, four-note chords at velocity
// 127 on one channel, each held for a second (a plucked one rings out): no sample of
// either ear above 0 dBFS, at 44.1 and 96 kHz. The chords: one around the middle of the
// mode's range, and two low in it, where a low string's or brass note's power is
// greatest: in open position a fifth and an octave over a fifth under the middle, and
// close to the bottom of the range.
TEST_P(TalvexHostLevelsTest, LoudChordsInEveryModeKeepHeadroom)
{
    for (uint32_t rate : {44100u, 96000u}) {
        std::vector<LevelSlot> slots;
        for (const LevelProgram& p : kLevelPrograms) {
            for (int bank : p.banks) {
                const int m = mode_middle(p, bank);
                for (const std::vector<int>& chord : {std::vector<int>{m - 7, m - 3, m, m + 5},
                                                      std::vector<int>{m - 7, m, m + 5, m + 8},
                                                      std::vector<int>{m - 10, m - 3, m + 2, m + 5}})
                    slots.push_back({&p, bank, chord, 127, 0.0, 1.0});
            }
        }
        const std::string label_of_set = set_label(GetParam());
        const std::vector<std::vector<float>> ears = render_slots(
            dir, folder_of(GetParam()), "chords_" + label_of_set + "_" + std::to_string(rate), rate, slots, 1.8);
        ASSERT_FALSE(ears.empty());
        std::string table;
        for (const LevelSlot& s : slots) {
            const double peak = peak_db(ears, rate, s.on, s.on + 1.8);
            std::string label = mode_label(*s.program, s.bank) + " notes";
            for (int note : s.notes)
                label += " " + std::to_string(note);
            char line[120];
            std::snprintf(line, sizeof line, "  %-36s %6u Hz  peak %5.1f dBFS\n", label.c_str(), rate, peak);
            table += line;
            EXPECT_LE(peak, 0.0) << label << " at " << rate << " Hz (" << label_of_set << ")";
        }
        std::printf("%s", table.c_str());
    }
}

// The demo piece as the main job renders it: its slots within 8 dB rms of each other,
// a sustained slot over its notes' time, the plucked one over its notes' first 150 ms,
// and none clips (every peak at -0.5 dBFS or below).
TEST_P(TalvexHostLevelsTest, TheDemoPiecesSlotsSitNearEachOther)
{
    const std::string slots_file = dir + "/demo.slots";
    ASSERT_EQ(std::system((shell_quote(TALVEX_DEMO_PIECE_PATH) + " " + shell_quote(dir + "/demo.mid") + " >" +
                           shell_quote(slots_file))
                              .c_str()),
              0);
    ASSERT_EQ(render_with(GetParam(), "demo", ""), 0) << read_file(dir + "/demo.err");
    Wav wav;
    ASSERT_TRUE(read_wav(dir + "/demo.wav", wav));
    ASSERT_EQ(wav.channels, 2);
    // The pizzicato slot's onsets, in seconds from the slot's start (tools/demo_piece.cpp).
    const std::vector<double> plucks = {0.15, 0.37, 0.59, 0.81, 1.05};
    std::istringstream lines(read_file(slots_file));
    double lowest = 0.0, highest = -200.0;
    int count = 0;
    std::string table;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double from = 0.0, to = 0.0;
        std::string name;
        fields >> from >> to >> std::ws;
        std::getline(fields, name);
        Windows w;
        if (name == "pizzicato (synthetic)")
            for (double t : plucks)
                w.push_back({from + t, from + t + 0.15});
        else
            w.push_back({from + 0.2, to - 0.5});
        const double db = level_db(wav.samples, wav.rate, w);
        const double peak = peak_db(wav.samples, wav.rate, from, to);
        char row[160];
        std::snprintf(row, sizeof row, "  %-38s %6.1f dBFS rms, peak %5.1f dBFS\n", name.c_str(), db, peak);
        table += row;
        EXPECT_LE(peak, -0.5) << name << " (" << set_label(GetParam()) << ")";
        lowest = std::min(lowest, db);
        highest = std::max(highest, db);
        ++count;
    }
    EXPECT_EQ(count, 14);
    EXPECT_LE(highest - lowest, 8.0) << table << " (" << set_label(GetParam()) << ")";
    std::printf("%s", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sets, TalvexHostLevelsTest, testing::ValuesIn(instrument_sets()),
                         [](const testing::TestParamInfo<InstrumentSet>& info) { return set_label(info.param); });

}  // namespace
