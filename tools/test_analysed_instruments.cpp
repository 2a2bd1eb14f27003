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

#include "tools/host_test_support.h"
#include "tools/analysed_measures.h"
#include "tools/synthetic_instruments_fixture.h"

#ifndef TALVEX_ANALYSE_PATH
#error "TALVEX_ANALYSE_PATH must name the analyser"
#endif
#ifndef TALVEX_GM_SOUNDFONT
#error "TALVEX_GM_SOUNDFONT must name the SoundFont the rows analyse"
#endif

namespace {

using namespace talvex_test;

constexpr uint32_t kRate = kMeasureRate;
constexpr double kOn = 5.0;     // the note's start in the plug-in's render, after its set-up
constexpr double kRefOn = 0.5;  // and in the SoundFont's
constexpr double kHold = 2.0;
constexpr double kHeldFrom = 0.6, kHeldTo = 1.8;  // the held part, after the onset

struct FidelityRow
{
    const char* name;      // the instrument file's name
    int preset;            // the SoundFont preset, and the factory program's number
    std::vector<int> notes;  // analysed
    int held, near;        // played: a recorded note, and one a semitone from it
    int velocity;
    bool brass;
};

void PrintTo(const FidelityRow& r, std::ostream* os)
{
    *os << r.name;
}

// Notes at the SoundFont's sample roots; the near note lies in the held note's sample
// zone and nearer to it than to any other analysed note.
const FidelityRow kRows[] = {
    {"violin", 40, {56, 59, 62, 65, 68}, 62, 63, 100, false},
    {"cello", 42, {37, 40, 43, 46, 49}, 43, 44, 100, false},
    {"flute", 73, {61, 64, 67, 71, 74}, 67, 68, 100, false},
    {"oboe", 68, {63, 67, 70, 74}, 67, 68, 100, false},
    {"enghorn", 69, {52, 55, 60, 66}, 55, 54, 100, false},
    {"clarinet", 71, {52, 56, 59, 61, 65}, 59, 58, 100, false},
    {"bassoon", 70, {37, 40, 43, 46, 49}, 43, 42, 100, false},
    {"trombone", 57, {43, 46, 48, 51, 53}, 51, 50, 127, true},
};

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
    const size_t on = onset_of(x, start);
    const size_t a = on + static_cast<size_t>(kHeldFrom * kRate), b = on + static_cast<size_t>(kHeldTo * kRate);
    h.bands = band_levels(x, a, b);
    h.cents = mean_pitch_cents(x, a, b, 440.0 * std::pow(2.0, (note - 69) / 12.0));
    const double held = rms(x, a, b);
    h.level_db = 20.0 * std::log10(held + 1e-12);
    h.rise = rise_secs(x, on, held);
    return h;
}

class AnalysedInstrumentsTest : public testing::TestWithParam<FidelityRow>
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/talvex_analysed_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        data = dir + "/instruments";
        ASSERT_EQ(std::system(("mkdir -p " + shell_quote(data)).c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf " + shell_quote(dir)).c_str()); }

    // The recording: the SoundFont's render of the note.
    std::vector<float> recording(const FidelityRow& r, int note)
    {
        const std::string label = dir + "/ref_" + std::to_string(note);
        write_midi_events(label + ".mid", timed_events({{0.0, {0xc0, static_cast<uint8_t>(r.preset)}},
                                                        {kRefOn, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(r.velocity)}},
                                                        {kRefOn + kHold, {0x80, static_cast<uint8_t>(note), 0}},
                                                        {kRefOn + kHold + 1.5, {0xb0, 121, 0}}}));
        const std::string command = "timeout 120 fluidsynth -ni -R 0 -C 0 -r " + std::to_string(kRate) + " -F " +
                                    shell_quote(label + ".wav") + " " + shell_quote(TALVEX_GM_SOUNDFONT) + " " +
                                    shell_quote(label + ".mid") + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        Wav w;
        EXPECT_TRUE(read_wav(label + ".wav", w)) << label;
        return both_ears(w);
    }

    // The plug-in's render of the note on the program that plays the file.
    std::vector<float> played(const FidelityRow& r, int note, Settings settings)
    {
        const std::string label =
            dir + "/play_" + std::to_string(note) + (settings == Settings::kNeutral ? "_neutral" : "_factory");
        std::vector<MidiEvent> events = nrpn(0, 104, 0);
        events.push_back({240, {0xb0, 0, 0}});
        events.push_back({240, {0xb0, 32, 0}});
        events.push_back({240, {0xc0, static_cast<uint8_t>(r.preset)}});
        if (settings == Settings::kNeutral) {
            for (const MidiEvent& e : nrpn(0, (1 << 11) | 21, 0))  // absorb at its floor
                events.push_back(e);
            for (const MidiEvent& e : nrpn(0, (1 << 11) | 7, 16383))  // sustain noise trim at its top
                events.push_back(e);
            events.push_back({240, {0xb0, 11, 127}});  // full channel level
        }
        uint32_t now = 0;
        for (const MidiEvent& e : events)
            now += e.delta;
        const uint32_t on = static_cast<uint32_t>(kOn * talvex_midi::kTicksPerSecond);
        EXPECT_LT(now, on);
        events.push_back({on - now, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(r.velocity)}});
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

    std::string dir, data;
};

TEST_P(AnalysedInstrumentsTest, PlaysAsTheRecordingSounds)
{
    const FidelityRow& r = GetParam();
    std::string notes, sep;
    for (int n : r.notes) {
        notes += sep + std::to_string(n);
        sep = ",";
    }
    const std::string command = shell_quote(TALVEX_ANALYSE_PATH) + " --soundfont " + shell_quote(TALVEX_GM_SOUNDFONT) +
                                " --preset " + std::to_string(r.preset) + " --notes " + notes + " --velocities " +
                                std::to_string(r.velocity) + " --name " + r.name + " --out " + shell_quote(data) +
                                " --quiet 2>" + shell_quote(dir + "/analyse.err");
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir + "/analyse.err");

    const std::vector<float> ref = recording(r, r.held), ref_near = recording(r, r.near);
    const std::vector<float> ours = played(r, r.held, Settings::kNeutral);
    const std::vector<float> ours_near = played(r, r.near, Settings::kNeutral);
    const std::vector<float> factory = played(r, r.held, Settings::kFactory);
    const size_t ref_from = static_cast<size_t>((kRefOn - 0.05) * kRate), from = static_cast<size_t>((kOn - 0.05) * kRate);
    const Heard want = hear(ref, ref_from, r.held), got = hear(ours, from, r.held);
    const Heard want_near = hear(ref_near, ref_from, r.near), got_near = hear(ours_near, from, r.near);
    const Heard got_factory = hear(factory, from, r.held);

    const double err = band_error(got.bands, want.bands);
    const double err_near = band_error(got_near.bands, want_near.bands);
    const double err_factory = band_error(got_factory.bands, want.bands);
    std::printf("%-9s note %d: bands %.2f dB, pitch %+.1f cents, rise %.0f ms (recording %.0f ms); note %d: bands "
                "%.2f dB; at factory settings: bands %.2f dB, rise %.0f ms\n",
                r.name, r.held, err, got.cents - want.cents, 1000.0 * got.rise, 1000.0 * want.rise, r.near, err_near,
                err_factory, 1000.0 * got_factory.rise);
    EXPECT_LE(err, 1.5) << "the held note's spectral envelope";
    EXPECT_LE(std::fabs(got.cents - want.cents), 3.0) << "the held note's pitch";
    EXPECT_LE(std::fabs(got.rise - want.rise), 0.020) << "the attack's rise";
    EXPECT_LE(err_near, 3.0) << "the note between recorded notes";
    EXPECT_LE(std::fabs(got_near.cents - want_near.cents), 3.0) << "the note between recorded notes' pitch";
}

std::string row_name(const testing::TestParamInfo<FidelityRow>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, AnalysedInstrumentsTest, testing::ValuesIn(kRows), row_name);

}  // namespace
