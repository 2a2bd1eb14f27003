// One performance however the host slices time: the same MIDI rendered through the
// project's host on the built bundle, with the events inside fixed blocks of several
// sizes as DAWs deliver them, with blocks split at every event, and with blocks cut at
// random lengths, gives the same connection at every join and the same level for
// every note, on the synthetic instruments and on the recorded set.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Part of the host tests: their target names the host, the bundle and the instrument
// writer (TALVEX_HOST_PATH, TALVEX_BUNDLE_PATH, TALVEX_MAKE_INSTRUMENTS_PATH).

#include "tools/host_test_support.h"
#include "tools/synthetic_instruments_fixture.h"

namespace {

using namespace talvex_test;

// A program on channel 1, its phrases and how closely its notes must agree.
struct SlicedProgram
{
    const char* name;
    int bank, program;
    int base;          // lowest note of its phrases
    double tolerance;  // dB
};

// A solo string mode (violin tremolo), the horn, a wind (the oboe: an old-engine file
// in the synthetic set, an analysed one in the recorded set; its notes stay shorter
// than their recordings) and a section (horns4).
const SlicedProgram kSlicedPrograms[] = {
    {"violin tremolo", 5, 40, 67, 0.5},
    {"horn", 0, 62, 53, 0.5},
    {"oboe", 0, 68, 67, 0.5},
    {"horns4", 1, 5, 53, 1.0},
};

struct SlicedNote
{
    size_t program;  // index into kSlicedPrograms
    int note;
    double on, off;  // seconds
};

// The ways a host slices the render.
const char* const kSlicings[] = {
    "--block 512",  // split at every event
    "--block 32 --events-in-blocks",
    "--block 64 --events-in-blocks",
    "--block 256 --events-in-blocks",
    "--block 512 --events-in-blocks",
    "--block 1024 --events-in-blocks",
    "--block 2048 --events-in-blocks",
    "--block 1500 --events-in-blocks --random-blocks 7",
};

using TalvexHostSlicingTest = SyntheticInstrumentsTest<std::tuple<uint32_t, InstrumentSet>>;

// Each program in turn: chosen by bank select and program change, then a legato line
// (eighths at 120 bpm, each released 15 ms after the next begins), repeated notes,
// a chord and detached notes.
std::vector<MidiEvent> sliced_phrases(std::vector<SlicedNote>& notes, double& end)
{
    std::vector<TimedBytes> timed;
    auto nrpn_at = [&](double at, int number, int data) {
        timed.push_back({at, {0xb0, 99, static_cast<uint8_t>(number >> 7)}});
        timed.push_back({at + 0.01, {0xb0, 98, static_cast<uint8_t>(number & 0x7f)}});
        timed.push_back({at + 0.02, {0xb0, 6, static_cast<uint8_t>(data >> 7)}});
        timed.push_back({at + 0.03, {0xb0, 38, static_cast<uint8_t>(data & 0x7f)}});
    };
    nrpn_at(0.0, 104, 0);  // program changes unblocked
    double t = 0.1;
    for (size_t p = 0; p < std::size(kSlicedPrograms); ++p) {
        const SlicedProgram& g = kSlicedPrograms[p];
        timed.push_back({t, {0xb0, 0, static_cast<uint8_t>(g.bank)}});
        timed.push_back({t + 0.01, {0xb0, 32, 0}});
        timed.push_back({t + 0.02, {0xc0, static_cast<uint8_t>(g.program)}});
        t += 0.3;
        const int b = g.base;
        const int line[] = {b, b + 2, b + 4, b + 5, b + 7, b + 5};
        for (size_t i = 0; i < std::size(line); ++i)
            notes.push_back({p, line[i], t + 0.25 * i, t + 0.25 * (i + 1) + (i + 1 < std::size(line) ? 0.015 : 0.0)});
        t += 0.25 * std::size(line) + 0.6;
        for (int i = 0; i < 3; ++i)
            notes.push_back({p, b + 4, t + 0.25 * i, t + 0.25 * i + 0.22});
        t += 0.75 + 0.6;
        for (int d : {0, 4, 7})
            notes.push_back({p, b + d, t, t + 0.5});
        t += 0.5 + 0.6;
        for (int i = 0; i < 3; ++i)
            notes.push_back({p, b + 2 * i, t + 0.3 * i, t + 0.3 * i + 0.2});
        t += 0.9 + 0.7;
    }
    for (const SlicedNote& n : notes) {
        timed.push_back({n.on, {0x90, static_cast<uint8_t>(n.note), 100}});
        timed.push_back({n.off, {0x80, static_cast<uint8_t>(n.note), 0}});
    }
    end = t;
    return timed_events(timed);
}

// The level in dB of x[a, b).
double level_db(const std::vector<float>& x, size_t a, size_t b)
{
    return 20.0 * std::log10(std::max(1e-9, host_rms(x, a, b)));
}

// The engine's account of each voice it starts: the transition ("slur - ", "attack - ",
// ...), the note and the note it continues, in the order the voices start.
std::vector<std::string> voice_starts(const std::string& lines)
{
    std::vector<std::string> out;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        const size_t d = line.find("desc_ix:");
        const size_t c = line.find(" chan:");
        if (d == std::string::npos || c == std::string::npos || line.find("trans_pitch:") == std::string::npos)
            continue;
        const size_t p = line.find(" pitch:", d);
        out.push_back(line.substr(0, d) + line.substr(p + 1, c - p - 1));
    }
    return out;
}

TEST_P(TalvexHostSlicingTest, SamePerformanceAtEveryBlockSizeAndSlicing)
{
    const uint32_t rate = std::get<0>(GetParam());
    const InstrumentSet set = std::get<1>(GetParam());
    const std::string tag = std::to_string(rate) + "_" + set_label(set);
    const double fs = rate;
    std::vector<SlicedNote> notes;
    double end = 0.0;
    const std::string mid = dir + "/phrases_" + tag + ".mid";
    ASSERT_TRUE(write_midi_events(mid, sliced_phrases(notes, end)));
    const size_t samples = static_cast<size_t>(end * fs);

    std::vector<std::vector<float>> renders;
    std::vector<std::vector<std::string>> starts;
    for (const char* slicing : kSlicings) {
        const std::string label = "render_" + tag + "_" + std::to_string(renders.size());
        const std::string wav = dir + "/" + label + ".wav";
        const int code = render_midi_with(set, mid, label,
                                     "--rate " + std::to_string(rate) + " --samples " + std::to_string(samples) +
                                         " --float " + slicing,
                                     "TALVEX_QUIET=0 ");
        const std::string lines = read_file(dir + "/" + label + ".err");
        ASSERT_EQ(code, 0) << slicing << "\n" << lines.substr(0, 2000);
        Wav w;
        ASSERT_TRUE(read_wav(wav, w));
        ASSERT_EQ(w.frames(), samples);
        std::vector<float> sum(samples);
        for (size_t i = 0; i < samples; ++i)
            sum[i] = w.samples[0][i] + w.samples[1][i];
        renders.push_back(std::move(sum));
        starts.push_back(voice_starts(lines));
        std::remove(wav.c_str());
    }

    // The same transitions, voice by voice, however the render is sliced.
    ASSERT_FALSE(starts[0].empty());
    for (size_t r = 1; r < renders.size(); ++r)
        EXPECT_EQ(starts[r], starts[0]) << kSlicings[r];

    // Every note's level over its first 60 ms and over its middle half agrees across all
    // slicings within the program's tolerance.
    for (size_t i = 0; i < notes.size(); ++i) {
        const SlicedNote& n = notes[i];
        const size_t on = static_cast<size_t>(n.on * fs);
        double half_end = n.off;
        for (const SlicedNote& m : notes)
            if (m.on > n.on + 0.05)
                half_end = std::min(half_end, m.on);
        const double quarter = (half_end - n.on) / 4.0;
        const size_t windows[2][2] = {{on, on + static_cast<size_t>(0.06 * fs)},
                                      {static_cast<size_t>((n.on + quarter) * fs), static_cast<size_t>((half_end - quarter) * fs)}};
        for (int w = 0; w < 2; ++w) {
            double lo = 1e9, hi = -1e9;
            std::string levels;
            for (size_t r = 0; r < renders.size(); ++r) {
                const double l = level_db(renders[r], windows[w][0], windows[w][1]);
                lo = std::min(lo, l);
                hi = std::max(hi, l);
                levels += " " + std::to_string(l);
            }
            if (w == 1) {  // every note sounds (the oboe's onsets take longer than 60 ms)
                EXPECT_GT(hi, -60.0) << kSlicedPrograms[n.program].name << " note " << n.note << " at " << n.on;
            }
            EXPECT_LE(hi - lo, kSlicedPrograms[n.program].tolerance)
                << kSlicedPrograms[n.program].name << " note " << n.note << " at " << n.on << " s, "
                << (w == 0 ? "first 60 ms" : "middle half") << ":" << levels;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TalvexHostSlicingTest,
                         testing::Combine(testing::Values(44100u, 48000u), testing::ValuesIn(instrument_sets())),
                         rate_and_set_name);

}  // namespace
