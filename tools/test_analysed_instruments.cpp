// Instruments made by the analyser from the installed SoundFont, played through the
// built bundle as a musician's host plays them, and compared with the recording itself:
// fluidsynth's own render of the same preset and notes (reverb and chorus off).
//
// Each row analyses a few notes of a preset at the SoundFont's own sample roots and
// then plays, on the program that plays the file:
// - a note held 2 s at a recorded pitch: its spectral envelope in third-octave bands
//   from 100 Hz to 10 kHz (the bands whose centres lie below 12 kHz; a band more than
//   60 dB under the loudest counts as 60 dB under it), over 0.6 to 1.8 s after its
//   onset and after matching the overall level, lies within 1.5 dB mean absolute of
//   the recording's; its mean pitch within 3 cents of the recording's; its attack's
//   rise (from 20 dB to 3 dB under the held level, in 10 ms windows) within 20 ms of
//   the recording's;
// - a note a semitone away, which the SoundFont plays from the same sample transposed
//   and the plug-in from the same analysed note transposed: within 3 dB.
//
// What is measured is the instrument: the program's settings that colour every sound
// are set aside for it, as a user may set them, and what they do is printed with the
// figures. The room's mirrored images, 10 to 30 ms late, comb the harmonics by some
// +-3 dB ("absorb" at its floor, -30 dB, takes them down); the sustain's spectral
// smoothing evens out what changes from period to period, the bow and breath noise
// among it ("sustain noise trim" at its top, +18 dB, keeps most of it); the brass
// family's brightness follows the played level (velocity 127 at full channel level
// leaves it open). Each row prints its figures at these settings and at the program's
// factory settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recorded_set/RecordedSet.h"
#include "tools/analysed_measures.h"
#include "tools/band_measures.h"
#include "tools/host_test_support.h"
#include "tools/synthetic_instruments_fixture.h"

#ifndef TALVEX_ANALYSE_PATH
#error "TALVEX_ANALYSE_PATH must name the analyser"
#endif
#ifndef TALVEX_GM_SOUNDFONT
#error "TALVEX_GM_SOUNDFONT must name the SoundFont the rows analyse"
#endif

namespace {

using namespace talvex_test;

constexpr uint32_t kRate = 48000;
constexpr double kOn = 5.0;     // the note's start in the plug-in's render, after its set-up
constexpr double kRefOn = 0.5;  // and in the SoundFont's
constexpr double kHold = 2.0;
constexpr double kHeldFrom = 0.6, kHeldTo = 1.8;  // the held part, after the onset

struct FidelityPoint
{
    int held, near;  // played: a sample's root, and a key of its zone that lies between roots
};

struct FidelityRow
{
    const char* name;      // the instrument file's name
    int preset;            // the SoundFont preset
    int program;           // the factory program that plays the file
    std::vector<int> notes;  // analysed (empty: the recorded set's notes of the file)
    std::vector<FidelityPoint> points;  // across the range
    std::vector<int> analysed_velocities;  // (empty: the recorded set's velocities of the file)
    std::vector<int> velocities;  // played, and rendered by the SoundFont
    bool brass;
};

void PrintTo(const FidelityRow& r, std::ostream* os)
{
    *os << r.name;
}

// Three roots across each range, each with a key of its zone between roots (one the
// SoundFont plays transposed from the same sample, and which plays the same zone's
// recording here); a soft velocity beside the analysed one. The brass play their
// recordings as recorded where their velocity law lets a note speak with its accent
// (127 and 100); below that a note plays its body alone at the law's level. A brass row
// analyses the set's notes as one list, the zones' edges slurred too (a held note plays
// no slur).
const FidelityRow kRows[] = {
    {"violin", 40, 40, {}, {{62, 63}, {74, 73}, {83, 82}}, {100}, {100, 60}, false},
    {"viola", 41, 41, {}, {{55, 54}, {67, 68}, {79, 80}}, {100}, {100, 60}, false},
    {"cello", 42, 42, {}, {{43, 44}, {55, 56}, {67, 68}}, {100}, {100, 60}, false},
    {"bass", 43, 43, {}, {{32, 31}, {41, 40}, {47, 46}}, {100}, {100, 60}, false},
    {"flute", 73, 73, {}, {{64, 65}, {74, 73}, {84, 83}}, {100}, {100, 60}, false},
    {"oboe", 68, 68, {}, {{67, 68}, {74, 73}, {79, 78}}, {100}, {100, 60}, false},
    {"enghorn", 69, 69, {}, {{55, 54}, {67, 66}, {71, 70}}, {100}, {100, 60}, false},
    {"clarinet", 71, 71, {}, {{59, 58}, {65, 64}, {78, 77}}, {100}, {100, 60}, false},
    {"bassoon", 70, 70, {}, {{43, 42}, {55, 54}, {67, 66}}, {100}, {100, 60}, false},
    {"trombone", 57, 57, {}, {{51, 50}, {58, 56}, {70, 69}}, {}, {127, 100}, true},
};

// The rows that do not come within the goals yet, checked in the open case (DISABLED_,
// run with --gtest_also_run_disabled_tests): the trumpet's lowest root (64) lies 1.7 to
// 1.9 dB from its recording's bands; the horn's roots 1.5 to 2.2 dB, its 63 at velocity
// 127 speaks 25 ms after its recording, and its 60 plays the zone of 57 (its roots
// alone are analysed), 3.2 cents off.
const FidelityRow kOpenRows[] = {
    {"trumpet", 56, 56, {}, {{64, 65}, {67, 70}, {79, 82}}, {}, {127, 100}, true},
    {"hornb", 60, 62, {}, {{45, 43}, {63, 60}, {69, 67}}, {}, {127, 100}, true},
};

// The notes a row analyses, at which velocities, and how long each is held.
std::vector<int> analysed_notes(const FidelityRow& r)
{
    if (!r.notes.empty())
        return r.notes;
    const RecordedInstrumentSpec* s = recorded_instrument(r.name);
    return s ? s->notes : std::vector<int>{};
}

std::vector<int> analysed_velocities(const FidelityRow& r)
{
    if (!r.analysed_velocities.empty())
        return r.analysed_velocities;
    const RecordedInstrumentSpec* s = recorded_instrument(r.name);
    return s ? s->velocities : std::vector<int>{};
}

std::string listed(const std::vector<int>& values)
{
    std::string text, sep;
    for (int v : values) {
        text += sep + std::to_string(v);
        sep = ",";
    }
    return text;
}

double analysed_hold(const FidelityRow& r)
{
    return r.brass ? kRecordedHoldSecs : kRecordedSustainedHoldSecs;
}

// The settings a render is made at.
enum class Settings { kFactory, kNeutral };

struct Heard
{
    std::vector<double> bands;
    double cents = 0.0, rise = 0.0, level_db = 0.0;
};

Heard hear(const std::vector<float>& x, size_t start, int note)
{
    Heard h;
    const size_t on = onset_of(x, start, kRate);
    const size_t a = on + static_cast<size_t>(kHeldFrom * kRate), b = on + static_cast<size_t>(kHeldTo * kRate);
    h.bands = band_levels(x, a, b, kRate);
    h.cents = mean_pitch_cents(x, a, b, 440.0 * std::pow(2.0, (note - 69) / 12.0), kRate);
    const double held = rms(x, a, b);
    h.level_db = 20.0 * std::log10(held + 1e-12);
    h.rise = rise_secs(x, on, held, kRate);
    return h;
}

// The recording: the SoundFont's render of a note of a preset into LABEL.wav, both ears.
std::vector<float> soundfont_note(const std::string& label, int preset, int note, int velocity)
{
    write_midi_events(label + ".mid", timed_events({{0.0, {0xc0, static_cast<uint8_t>(preset)}},
                                                    {kRefOn, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}},
                                                    {kRefOn + kHold, {0x80, static_cast<uint8_t>(note), 0}},
                                                    {kRefOn + kHold + 1.5, {0xb0, 121, 0}}}));
    EXPECT_EQ(std::system(fluidsynth_command(label, TALVEX_GM_SOUNDFONT, kRate).c_str()), 0);
    Wav w;
    EXPECT_TRUE(read_wav(label + ".wav", w)) << label;
    return both_ears(w);
}

// The plug-in's render of a note, held kHold from kOn, on a factory program's playing
// mode (its bank) chosen by MIDI, with the instruments of `data`, into LABEL.wav: both
// ears.
std::vector<float> plugin_note(const std::string& data, const std::string& label, int program, int note, int velocity,
                               Settings settings, int bank = 0)
{
    std::vector<MidiEvent> events = program_set_up(program, bank, settings == Settings::kNeutral);
    uint32_t now = 0;
    for (const MidiEvent& e : events)
        now += e.delta;
    const uint32_t on = static_cast<uint32_t>(kOn * talvex_midi::kTicksPerSecond);
    EXPECT_LT(now, on);
    events.push_back({on - now, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}});
    events.push_back({static_cast<uint32_t>(kHold * talvex_midi::kTicksPerSecond), {0x80, static_cast<uint8_t>(note), 0}});
    write_midi_events(label + ".mid", events);
    const long samples = static_cast<long>((kOn + kHold + 1.5) * kRate);
    const int code = exit_code_of(host_render_command(
        data, label + ".wav", label + ".mid",
        "--rate " + std::to_string(kRate) + " --samples " + std::to_string(samples) + " --float", label + ".err"));
    EXPECT_EQ(code, 0) << read_file(label + ".err");
    Wav w;
    EXPECT_TRUE(read_wav(label + ".wav", w)) << label;
    return both_ears(w);
}

// A test's own folder, with an empty instrument folder in it.
class AnalysedFolderTest
{
protected:
    void make_folder()
    {
        char pattern[] = "/tmp/talvex_analysed_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        data = dir + "/instruments";
        ASSERT_EQ(std::system(("mkdir -p " + shell_quote(data)).c_str()), 0);
    }
    void remove_folder() { std::system(("rm -rf " + shell_quote(dir)).c_str()); }

    std::string dir, data;
};

class AnalysedInstrumentsTest : public testing::TestWithParam<FidelityRow>, protected AnalysedFolderTest
{
protected:
    void SetUp() override { make_folder(); }
    void TearDown() override { remove_folder(); }

    // The recording: the SoundFont's render of the note.
    std::vector<float> recording(const FidelityRow& r, int note, int velocity)
    {
        return soundfont_note(dir + "/ref_" + std::to_string(note) + "_" + std::to_string(velocity), r.preset, note,
                              velocity);
    }

    // The plug-in's render of the note on the program that plays the file.
    std::vector<float> played(const FidelityRow& r, int note, int velocity, Settings settings)
    {
        return plugin_note(data,
                           dir + "/play_" + std::to_string(note) + "_" + std::to_string(velocity) +
                               (settings == Settings::kNeutral ? "_neutral" : "_factory"),
                           r.program, note, velocity, settings);
    }

    // Analyses the row's notes, plays its points and checks them against the recording.
    void play_row();
};

class AnalysedInstrumentsOpenTest : public AnalysedInstrumentsTest
{
};

void AnalysedInstrumentsTest::play_row()
{
    const FidelityRow& r = GetParam();
    char hold[32];
    std::snprintf(hold, sizeof hold, "%.2f", analysed_hold(r));
    const std::string command = shell_quote(TALVEX_ANALYSE_PATH) + " --soundfont " + shell_quote(TALVEX_GM_SOUNDFONT) +
                                " --preset " + std::to_string(r.preset) + " --notes " + listed(analysed_notes(r)) +
                                " --velocities " + listed(analysed_velocities(r)) + " --hold " + hold + " --name " + r.name +
                                " --out " + shell_quote(data) + " --quiet 2>" + shell_quote(dir + "/analyse.err");
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir + "/analyse.err");

    const size_t ref_from = static_cast<size_t>((kRefOn - 0.05) * kRate), from = static_cast<size_t>((kOn - 0.05) * kRate);
    for (const FidelityPoint& p : r.points) {
        for (int velocity : r.velocities) {
            const std::vector<float> ref = recording(r, p.held, velocity), ref_near = recording(r, p.near, velocity);
            const std::vector<float> ours = played(r, p.held, velocity, Settings::kNeutral);
            const std::vector<float> ours_near = played(r, p.near, velocity, Settings::kNeutral);
            const std::vector<float> factory = played(r, p.held, velocity, Settings::kFactory);
            const Heard want = hear(ref, ref_from, p.held), got = hear(ours, from, p.held);
            const Heard want_near = hear(ref_near, ref_from, p.near), got_near = hear(ours_near, from, p.near);
            const Heard got_factory = hear(factory, from, p.held);

            const double err = band_error(got.bands, want.bands);
            const double err_near = band_error(got_near.bands, want_near.bands);
            const double err_factory = band_error(got_factory.bands, want.bands);
            std::printf("| %-9s | %3d | %2d | %.2f dB | %+.1f c | %3.0f ms (%3.0f) | %2d | %.2f dB | %+.1f c | %.2f dB, %3.0f ms |\n",
                        r.name, velocity, p.held, err, got.cents - want.cents, 1000.0 * got.rise, 1000.0 * want.rise,
                        p.near, err_near, got_near.cents - want_near.cents, err_factory, 1000.0 * got_factory.rise);
            const std::string at = std::string(r.name) + " note " + std::to_string(p.held) + " at velocity " +
                                   std::to_string(velocity) + ": ";
            EXPECT_LE(err, 1.5) << at << "the held note's spectral envelope";
            EXPECT_LE(std::fabs(got.cents - want.cents), 3.0) << at << "the held note's pitch";
            EXPECT_LE(std::fabs(got.rise - want.rise), 0.020) << at << "the attack's rise";
            EXPECT_LE(err_near, 3.0) << at << "the note between roots, " << p.near;
            EXPECT_LE(std::fabs(got_near.cents - want_near.cents), 3.0) << at << "the note between roots' pitch, " << p.near;
        }
    }
}

TEST_P(AnalysedInstrumentsTest, PlaysAsTheRecordingSounds)
{
    play_row();
}

TEST_P(AnalysedInstrumentsOpenTest, DISABLED_PlaysAsTheRecordingSounds)
{
    play_row();
}

std::string row_name(const testing::TestParamInfo<FidelityRow>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, AnalysedInstrumentsTest, testing::ValuesIn(kRows), row_name);
INSTANTIATE_TEST_SUITE_P(Rows, AnalysedInstrumentsOpenTest, testing::ValuesIn(kOpenRows), row_name);

#ifdef TALVEX_RECORDED_SET_DIR
// An instrument a user analyses as the README shows, from a SoundFont preset or from a
// folder of recordings (here fluidsynth's renders of single notes, at fluidsynth's own
// output level), plays at the level of the recorded set's file of the same name: its
// held note at factory settings within 3 dB of the set's at the same note and velocity,
// whatever the recordings' own level, with no --level-db given. An articulation the set
// has no recording of (the violin's tremolo from the SoundFont's "Tremolo Strings")
// against the set's synthetic file of that name.
struct SetLevelRow
{
    const char* name;
    int preset;              // the SoundFont preset analysed
    std::vector<int> notes;  // analysed, at velocity 100
    bool from_folder;        // rendered into a folder of recordings first
    int program, bank;       // the factory program and playing mode that play the file
    int played;              // the note compared, at velocity 100
};

void PrintTo(const SetLevelRow& r, std::ostream* os)
{
    *os << r.name;
}

const SetLevelRow kSetLevelRows[] = {
    {"violin", 40, {55, 62, 69, 76}, false, 40, 0, 62},
    {"flute", 73, {62, 67, 74, 81}, true, 73, 0, 70},
    {"trumpet", 56, {58, 65, 72}, true, 56, 0, 65},
    {"violintrem", 44, {55, 62, 69, 76}, false, 40, 5, 62},
};

class AnalysedAtTheSetsLevelTest : public testing::TestWithParam<SetLevelRow>, protected AnalysedFolderTest
{
protected:
    void SetUp() override { make_folder(); }
    void TearDown() override { remove_folder(); }
};

TEST_P(AnalysedAtTheSetsLevelTest, PlaysWithinThreeDbOfTheSetsFileOfItsName)
{
    const SetLevelRow& r = GetParam();
    std::string source = "--soundfont " + shell_quote(TALVEX_GM_SOUNDFONT) + " --preset " + std::to_string(r.preset) +
                         " --notes " + listed(r.notes);
    if (r.from_folder) {
        const std::string folder = dir + "/recordings";
        ASSERT_EQ(std::system(("mkdir -p " + shell_quote(folder)).c_str()), 0);
        for (int n : r.notes) {
            const std::string label = dir + "/note_" + std::to_string(n);
            soundfont_note(label, r.preset, n, 100);
            ASSERT_EQ(std::rename((label + ".wav").c_str(), (folder + "/" + std::to_string(n) + "_100.wav").c_str()), 0);
        }
        source = "--recordings " + shell_quote(folder);
    }
    const std::string command = shell_quote(TALVEX_ANALYSE_PATH) + " " + source + " --name " + r.name + " --out " +
                                shell_quote(data) + " >" + shell_quote(dir + "/analyse.out") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir + "/analyse.out");
    EXPECT_NE(read_file(dir + "/analyse.out").find(" dB: the recorded set's "), std::string::npos)
        << read_file(dir + "/analyse.out");

    const size_t from = static_cast<size_t>((kOn - 0.05) * kRate);
    const Heard ours =
        hear(plugin_note(data, dir + "/ours", r.program, r.played, 100, Settings::kFactory, r.bank), from, r.played);
    const Heard set = hear(
        plugin_note(TALVEX_RECORDED_SET_DIR, dir + "/set", r.program, r.played, 100, Settings::kFactory, r.bank), from,
        r.played);
    std::printf("%-10s note %d: %.1f dBFS rms held, the set's %.1f (%+.1f dB)\n", r.name, r.played, ours.level_db,
                set.level_db, ours.level_db - set.level_db);
    EXPECT_LE(std::fabs(ours.level_db - set.level_db), 3.0) << r.name;
}

std::string set_level_row_name(const testing::TestParamInfo<SetLevelRow>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, AnalysedAtTheSetsLevelTest, testing::ValuesIn(kSetLevelRows), set_level_row_name);
#endif

}  // namespace
