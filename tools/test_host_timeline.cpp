// One render of a project however long the plug-in ran before play: through the
// project's host on the built bundle, the same MIDI rendered after the host processed
// a number of samples with its transport stopped (as DAWs do before play), with the
// same or other block sizes, gives the same samples as a render that starts at once,
// on the synthetic instruments and on the recorded set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

// Part of the host tests: their target names the host, the bundle and the instrument
// writer (TALVEX_HOST_PATH, TALVEX_BUNDLE_PATH, TALVEX_MAKE_INSTRUMENTS_PATH).

#include "tools/host_test_support.h"
#include "tools/synthetic_instruments_fixture.h"

namespace {

using namespace talvex_test;

// The horn (new engine), the oboe (the old engine in the synthetic set), a section of four horns, the cello's
// harmonics and the first violins' harmonics (whose joins play on in one voice, a
// section's later players holding their notes until they move), each chosen on
// channel 1 by bank select and program change, then a legato line over a held low
// note, a note that takes the held wheel over, repeated notes with a level change among
// them, and a chord.
std::vector<MidiEvent> timeline_phrases(double& end)
{
    struct Program
    {
        int bank, program, base;
    };
    const Program programs[] = {{0, 62, 53}, {0, 68, 67}, {1, 5, 53}, {8, 42, 55}, {8, 0, 74}};
    std::vector<TimedBytes> timed;
    timed.push_back({0.0, {0xb0, 99, 0}});
    timed.push_back({0.01, {0xb0, 98, 104}});
    timed.push_back({0.02, {0xb0, 6, 0}});
    timed.push_back({0.03, {0xb0, 38, 0}});
    double t = 0.1;
    for (const Program& p : programs) {
        timed.push_back({t, {0xb0, 0, static_cast<uint8_t>(p.bank)}});
        timed.push_back({t + 0.01, {0xb0, 32, 0}});
        timed.push_back({t + 0.02, {0xc0, static_cast<uint8_t>(p.program)}});
        timed.push_back({t + 0.03, {0xb0, 7, 100}});
        t += 0.3;
        const int b = p.base;
        const int line[] = {b, b + 2, b + 4, b + 5};
        for (int i = 0; i < 4; ++i) {
            timed.push_back({t + 0.21 * i, {0x90, static_cast<uint8_t>(line[i]), 100}});
            timed.push_back({t + 0.21 * (i + 1) + (i < 3 ? 0.012 : 0.0), {0x80, static_cast<uint8_t>(line[i]), 0}});
        }
        // A low note held under the line, and a note that starts while the wheel is
        // held up: it takes the wheel over and lets the others go.
        timed.push_back({t - 0.05, {0x90, static_cast<uint8_t>(b - 12), 90}});
        timed.push_back({t + 0.72, {0xe0, 0x00, 0x50}});
        timed.push_back({t + 0.74, {0x90, static_cast<uint8_t>(b + 7), 100}});
        timed.push_back({t + 0.78, {0xe0, 0x00, 0x40}});
        timed.push_back({t + 0.8, {0x80, static_cast<uint8_t>(b + 7), 0}});
        timed.push_back({t + 0.84, {0x80, static_cast<uint8_t>(b - 12), 0}});
        t += 0.84 + 0.5;
        for (int i = 0; i < 3; ++i) {
            timed.push_back({t + 0.19 * i, {0x90, static_cast<uint8_t>(b + 4), 90}});
            timed.push_back({t + 0.19 * i + 0.14, {0x80, static_cast<uint8_t>(b + 4), 0}});
        }
        timed.push_back({t + 0.3, {0xb0, 7, 80}});
        t += 0.57 + 0.4;
        for (int d : {0, 4, 7}) {
            timed.push_back({t, {0x90, static_cast<uint8_t>(b + d), 100}});
            timed.push_back({t + 0.45, {0x80, static_cast<uint8_t>(b + d), 0}});
        }
        t += 0.45 + 0.8;
    }
    end = t;
    return timed_events(timed);
}

// The two ways the render cuts its blocks: split at every event, so that each event
// starts a block (at any block size), or the events inside blocks of 512 samples, as
// DAWs deliver them (the framework's VST3 hosting carries a controller as one value per
// block, so controllers land where blocks start: the render's own block size).
const char* const kReferences[] = {"--block 512", "--block 512 --events-in-blocks"};

struct IdleCase
{
    int idle;            // samples with the transport stopped before play
    size_t reference;    // into kReferences
    const char* blocks;  // the host's blocks, while idle and in the render
};

// Idle lengths that are and are not multiples of 8 (and of 4), with the render's own
// blocks and with others.
const IdleCase kIdleCases[] = {
    {0, 0, "--block 37"},
    {3, 0, "--block 512"},
    {6, 0, "--block 441"},
    {1001, 0, "--block 256"},
    {48003, 0, "--block 1000 --random-blocks 3"},
    {1, 1, "--block 512 --events-in-blocks"},
    {8, 1, "--block 512 --events-in-blocks"},
    {485, 1, "--block 512 --events-in-blocks"},
};

using TalvexHostTimelineTest = SyntheticInstrumentsTest<std::tuple<uint32_t, InstrumentSet>>;

TEST_P(TalvexHostTimelineTest, RendersTheSameSamplesHoweverLongThePlugInIdledBeforePlay)
{
    const uint32_t rate = std::get<0>(GetParam());
    const InstrumentSet set = std::get<1>(GetParam());
    const std::string tag = std::to_string(rate) + "_" + set_label(set);
    double end = 0.0;
    const std::string mid = dir + "/timeline_" + tag + ".mid";
    ASSERT_TRUE(write_midi_events(mid, timeline_phrases(end)));
    const size_t samples = static_cast<size_t>(end * rate);
    const std::string common = "--rate " + std::to_string(rate) + " --samples " + std::to_string(samples) + " --float ";

    auto render = [&](const std::string& label, const std::string& args, std::vector<std::vector<float>>& out) {
        const std::string wav = dir + "/" + label + ".wav";
        ASSERT_EQ(render_midi_with(set, mid, label, common + args), 0) << args << "\n" << read_file(dir + "/" + label + ".err");
        Wav w;
        ASSERT_TRUE(read_wav(wav, w));
        ASSERT_EQ(w.frames(), samples);
        out = w.samples;
        std::remove(wav.c_str());
    };

    std::vector<std::vector<std::vector<float>>> references(std::size(kReferences));
    for (size_t r = 0; r < std::size(kReferences); ++r) {
        render("timeline_ref_" + tag + "_" + std::to_string(r), kReferences[r], references[r]);
        if (HasFatalFailure())
            return;
    }
    float peak = 0.0f;
    for (const std::vector<float>& ch : references[0])
        for (float v : ch)
            peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.01f);

    // Every phrase sounds: each program's part has sound in it.
    for (double at : {0.6, 4.5, 8.3, 12.2, 16.0})
        EXPECT_GT(host_rms(references[0][0], static_cast<size_t>(at * rate), static_cast<size_t>((at + 0.3) * rate)),
                  1e-4)
            << "at " << at << " s";

    for (const IdleCase& c : kIdleCases) {
        std::vector<std::vector<float>> again;
        render("timeline_idle_" + tag + "_" + std::to_string(c.idle),
               std::string(c.blocks) + " --idle " + std::to_string(c.idle), again);
        if (HasFatalFailure())
            return;
        const std::vector<std::vector<float>>& reference = references[c.reference];
        float diff = 0.0f;
        size_t worst = 0;
        for (size_t ch = 0; ch < reference.size(); ++ch)
            for (size_t i = 0; i < samples; ++i)
                if (std::fabs(again[ch][i] - reference[ch][i]) > diff) {
                    diff = std::fabs(again[ch][i] - reference[ch][i]);
                    worst = i;
                }
        const double db = diff > 0.0f ? 20.0 * std::log10(static_cast<double>(diff) / peak) : -400.0;
        EXPECT_LT(db, -100.0) << "idle " << c.idle << " with " << c.blocks << ": largest difference at "
                              << static_cast<double>(worst) / rate << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TalvexHostTimelineTest,
                         testing::Combine(testing::Values(44100u, 48000u), testing::ValuesIn(instrument_sets())),
                         rate_and_set_name);

}  // namespace
