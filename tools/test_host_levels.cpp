// The levels a user meets first, through the project's host on the built bundle with
// the synthetic instruments, every program chosen over MIDI as a user would: every
// playing mode of every factory program at a usable level next to the others, velocity
// heard as loudness, headroom for a loud chord at factory settings, and the demo
// piece's slots near each other.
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

// The stored gain in dB of a playing mode relative to the program's first mode, where
// both play one instrument (the horn's mutes, the strings' mute): the instrument's data
// cannot set such modes apart, so they are balanced with that difference taken out.
double shared_instrument_gain_db(const LevelProgram& p, int bank)
{
    if (!p.strings && bank >= 2)
        return -10.0;  // the horn's mutes: -20 dB against the open horn's -10
    if (p.strings && bank == 9)
        return -5.0;  // the strings' mute
    return 0.0;
}

// The notes of a program's mode at its level measure.
std::vector<int> level_notes(const LevelProgram& p, int bank)
{
    const int m = p.strings && bank == 8 ? p.middle + 12 : p.middle;
    return p.section ? std::vector<int>{m - 1, m, m + 1} : std::vector<int>{m};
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

using TalvexHostLevelsTest = SyntheticInstrumentsTest<int>;

// Every playing mode of every program at velocity 80 in the middle of the mode's range:
// each program's first mode between -32 and -20 dBFS, all of them within 12 dB of each
// other, and every other mode within 6 dB of its program's first mode (the mutes, which
// play the first mode's instrument, with their lower stored gain taken out). The first modes,
// and the other modes of the violin and the horn (every family of recordings and the
// mutes), at velocity 40 and 110: the louder note at least 6 dB louder.
TEST_F(TalvexHostLevelsTest, EveryModeSitsNearTheOthersAndVelocityIsHeardAsLoudness)
{
    // Each measure: a program's mode at a velocity, over its notes' slots.
    struct Measure
    {
        const LevelProgram* program;
        int bank, velocity;
        std::vector<size_t> slots;
    };
    std::vector<Measure> measures;
    std::vector<LevelSlot> slots;
    auto add = [&](const LevelProgram& p, int bank, int velocity) {
        Measure m{&p, bank, velocity, {}};
        for (int note : level_notes(p, bank)) {
            m.slots.push_back(slots.size());
            slots.push_back({&p, bank, {note}, velocity, 0.0, 1.2});
        }
        measures.push_back(m);
    };
    for (const LevelProgram& p : kLevelPrograms)
        for (int bank : p.banks)
            add(p, bank, 80);
    const size_t modes = measures.size();
    ASSERT_EQ(modes, 101u);
    for (const LevelProgram& p : kLevelPrograms) {
        const std::string name = p.name;
        for (int bank : p.banks) {
            if (bank == p.banks[0] || name == "violin" || name == "horn") {
                add(p, bank, 40);
                add(p, bank, 110);
            }
        }
    }
    const double fs = 44100.0;
    const std::vector<std::vector<float>> ears = render_slots(dir, data_dir, "levels", 44100, slots, 1.6);
    ASSERT_FALSE(ears.empty());
    auto level_of = [&](const Measure& m) {
        Windows w;
        for (size_t i : m.slots)
            w.push_back(note_window(slots[i]));
        return level_db(ears, fs, w);
    };

    std::map<std::string, double> first;  // program -> level of its first mode
    std::string table;
    double lowest = 0.0, highest = -200.0;
    for (size_t i = 0; i < modes; ++i) {
        const Measure& m = measures[i];
        const std::string label = mode_label(*m.program, m.bank);
        const double db = level_of(m);
        char line[96];
        std::snprintf(line, sizeof line, "  %-22s %6.1f dBFS\n", label.c_str(), db);
        table += line;
        if (m.bank == m.program->banks[0]) {
            first[m.program->name] = db;
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
            EXPECT_GE(db, -32.0) << label;
            EXPECT_LE(db, -20.0) << label;
        } else {
            const double off = db - first[m.program->name] - shared_instrument_gain_db(*m.program, m.bank);
            EXPECT_LE(std::fabs(off), 6.0) << label << ": " << db << " dBFS, its first mode " << first[m.program->name];
        }
    }
    EXPECT_LE(highest - lowest, 12.0) << "first modes from " << lowest << " to " << highest << " dBFS";
    for (size_t i = modes; i + 1 < measures.size(); i += 2) {
        const double soft = level_of(measures[i]), loud = level_of(measures[i + 1]);
        const std::string label = mode_label(*measures[i].program, measures[i].bank);
        char line[96];
        std::snprintf(line, sizeof line, "  %-22s %6.1f to %6.1f dBFS\n", (label + " vel").c_str(), soft, loud);
        table += line;
        EXPECT_GE(loud - soft, 6.0) << label << ": velocity 40 " << soft << " dBFS, 110 " << loud;
    }
    std::printf("%s", table.c_str());
}

// Every program with its factory settings, a four-note chord at velocity 127 on one
// channel, held for a second: no sample of either ear above 0 dBFS, at 44.1 and 96 kHz.
TEST_F(TalvexHostLevelsTest, LoudChordsAtFactorySettingsKeepHeadroom)
{
    for (uint32_t rate : {44100u, 96000u}) {
        std::vector<LevelSlot> slots;
        for (const LevelProgram& p : kLevelPrograms)
            slots.push_back({&p, p.banks[0], {p.middle - 7, p.middle - 3, p.middle, p.middle + 5}, 127, 0.0, 1.0});
        const std::vector<std::vector<float>> ears =
            render_slots(dir, data_dir, "chords_" + std::to_string(rate), rate, slots, 1.8);
        ASSERT_FALSE(ears.empty());
        std::string table;
        for (const LevelSlot& s : slots) {
            const double peak = peak_db(ears, rate, s.on, s.on + 1.8);
            char line[96];
            std::snprintf(line, sizeof line, "  %-10s %6u Hz  peak %5.1f dBFS\n", s.program->name, rate, peak);
            table += line;
            EXPECT_LE(peak, 0.0) << s.program->name << " at " << rate << " Hz";

        }
        std::printf("%s", table.c_str());
    }
}

// The demo piece as the main job renders it: its slots within 8 dB rms of each other,
// a sustained slot over its notes' time, the plucked one over its notes' first 150 ms.
TEST_F(TalvexHostLevelsTest, TheDemoPiecesSlotsSitNearEachOther)
{
    const std::string slots_file = dir + "/demo.slots";
    ASSERT_EQ(std::system((shell_quote(TALVEX_DEMO_PIECE_PATH) + " " + shell_quote(dir + "/demo.mid") + " >" +
                           shell_quote(slots_file))
                              .c_str()),
              0);
    ASSERT_EQ(render("demo", ""), 0) << read_file(dir + "/demo.err");
    Wav wav;
    ASSERT_TRUE(read_wav(dir + "/demo.wav", wav));
    ASSERT_EQ(wav.channels, 2);
    // The pizzicato slot's onsets, in seconds from the slot's start (tools/demo_piece.cpp).
    const std::vector<double> plucks = {0.2, 0.55, 0.9, 1.25, 1.6, 1.95, 2.5};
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
        if (name == "pizzicato")
            for (double t : plucks)
                w.push_back({from + t, from + t + 0.15});
        else
            w.push_back({from + 0.2, to - 0.5});
        const double db = level_db(wav.samples, wav.rate, w);
        table += "  " + name + ": " + std::to_string(db) + " dBFS\n";
        lowest = std::min(lowest, db);
        highest = std::max(highest, db);
        ++count;
    }
    EXPECT_EQ(count, 7);
    EXPECT_LE(highest - lowest, 8.0) << table;
    std::printf("%s", table.c_str());
}

}  // namespace
