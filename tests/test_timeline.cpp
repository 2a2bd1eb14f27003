// The host's timeline: while its transport plays, the same MIDI at the same timeline
// position renders the same samples, whatever the engine processed before with the
// transport stopped, after a stop and a restart at the same position, and however the
// host cuts its blocks. The engine is driven as the processor drives it: the
// transport first, then the block's MIDI at its offsets, then the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/RandTab.h"
#include "engine/SynthCore.h"
#include "old_engine/InstrOld.h"
#include "instruments/InstrAltStrings.h"
#include "synthetic_horn.h"
#include "synthetic/SynthOldInstruments.h"

namespace {

struct TimedMidi
{
    int64_t at;  // timeline position in samples
    unsigned char bytes[3];
};

// A host: it processes blocks of the given lengths (cycled), with its transport
// stopped or playing from a position.
struct DawRig
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    std::vector<int> blocks{512};
    size_t next_block = 0;

    explicit DawRig(double rate)
    {
        core->update_instr_ptrs();
        core->set_fs(rate);
    }

    int block_length() { return blocks[next_block++ % blocks.size()]; }

    // n samples with the transport stopped; what they render is dropped.
    void idle(int64_t n)
    {
        std::vector<float> l, r;
        while (n > 0) {
            const int k = static_cast<int>(std::min<int64_t>(n, block_length()));
            l.assign(static_cast<size_t>(k), 0.0f);
            r.assign(static_cast<size_t>(k), 0.0f);
            float* outs[2] = {l.data(), r.data()};
            core->follow_timeline(false, 0);
            core->process(outs, k, 2, false, 0.0);
            n -= k;
        }
    }

    // Plays the timeline from `from` for n samples with the MIDI that falls in it; the
    // sum of both ears.
    std::vector<float> play(const std::vector<TimedMidi>& midi, int64_t from, int64_t n)
    {
        std::vector<float> out;
        std::vector<float> l, r;
        for (int64_t pos = from; pos < from + n;) {
            const int k = static_cast<int>(std::min<int64_t>(from + n - pos, block_length()));
            core->follow_timeline(true, pos);
            for (const TimedMidi& m : midi) {
                if (m.at >= pos && m.at < pos + k) {
                    signed char bytes[3] = {static_cast<signed char>(m.bytes[0]), static_cast<signed char>(m.bytes[1]),
                                            static_cast<signed char>(m.bytes[2])};
                    core->process_event(bytes, static_cast<int>(m.at - pos), 0, nullptr);
                }
            }
            l.assign(static_cast<size_t>(k), 0.0f);
            r.assign(static_cast<size_t>(k), 0.0f);
            float* outs[2] = {l.data(), r.data()};
            core->process(outs, k, 2, false, 0.0);
            for (int i = 0; i < k; ++i)
                out.push_back(l[static_cast<size_t>(i)] + r[static_cast<size_t>(i)]);
            pos += k;
        }
        return out;
    }
};

// The horn section chosen by MIDI, then a line, repeated notes and a chord at positions
// that fall anywhere on the grids, with a pitch bend between them.
std::vector<TimedMidi> section_phrase(double fs)
{
    std::vector<TimedMidi> m;
    auto at = [&](double s) { return static_cast<int64_t>(s * fs); };
    m.push_back({0, {0xB0, 99, 0}});
    m.push_back({1, {0xB0, 98, 104}});
    m.push_back({2, {0xB0, 6, 0}});
    m.push_back({3, {0xB0, 38, 0}});
    m.push_back({5, {0xB0, 0, 1}});
    m.push_back({6, {0xB0, 32, 0}});
    m.push_back({7, {0xC0, 6, 0}});
    const int line[] = {53, 55, 57, 58, 60};
    for (int i = 0; i < 5; ++i) {
        m.push_back({at(0.1 + 0.25 * i) + i, {0x90, static_cast<unsigned char>(line[i]), 100}});
        m.push_back({at(0.1 + 0.25 * (i + 1)) + 3 + i, {0x80, static_cast<unsigned char>(line[i]), 0}});
    }
    m.push_back({at(0.95) + 5, {0xE0, 0x00, 0x50}});  // a bend on a held note and back
    m.push_back({at(1.02) + 6, {0xE0, 0x00, 0x40}});
    for (int i = 0; i < 3; ++i) {
        m.push_back({at(1.6 + 0.2 * i) + 2 * i + 1, {0x90, 57, 90}});
        m.push_back({at(1.6 + 0.2 * i + 0.15) + 7, {0x80, 57, 0}});
    }
    for (int n : {48, 55, 60}) {
        m.push_back({at(2.4) + 3, {0x90, static_cast<unsigned char>(n), 100}});
        m.push_back({at(2.9) + 5, {0x80, static_cast<unsigned char>(n), 0}});
    }
    std::stable_sort(m.begin(), m.end(), [](const TimedMidi& a, const TimedMidi& b) { return a.at < b.at; });
    return m;
}

// The largest difference between two renders in dB re the first one's peak.
double difference_db(const std::vector<float>& a, const std::vector<float>& b)
{
    float peak = 0.0f, diff = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        peak = std::max(peak, std::fabs(a[i]));
        diff = std::max(diff, std::fabs(a[i] - b[i]));
    }
    if (diff == 0.0f)
        return -400.0;
    return 20.0 * std::log10(static_cast<double>(diff) / std::max(1e-30, static_cast<double>(peak)));
}

struct TimelineCase
{
    const char* what;
    std::vector<int> idle_blocks;
    int64_t idle;
    bool play_first;  // the phrase plays, the transport stops and idles, then restarts at 0
    std::vector<int> play_blocks;
};

class TimelineTest : public testing::TestWithParam<double>
{
};

TEST_P(TimelineTest, TheSameMidiAtTheSamePositionRendersTheSameSamples)
{
    const double fs = GetParam();
    _rand_tab_ix = 0;
    RegisteredHorn horn;
    const std::vector<TimedMidi> midi = section_phrase(fs);
    const int64_t length = static_cast<int64_t>(4.2 * fs);

    DawRig fresh(fs);
    const std::vector<float> reference = fresh.play(midi, 0, length);
    float peak = 0.0f;
    for (float v : reference)
        peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.01f);

    const TimelineCase cases[] = {
        {"blocks of 256", {512}, 0, false, {256}},
        {"blocks of 1024", {512}, 0, false, {1024}},
        {"blocks of 441", {512}, 0, false, {441}},
        {"blocks of 37", {512}, 0, false, {37}},
        {"idle 1", {512}, 1, false, {512}},
        {"idle 3, blocks of 441", {441}, 3, false, {441}},
        {"idle 8", {512}, 8, false, {512}},
        {"idle 485, blocks of 128 then 1001", {128}, 485, false, {1001}},
        {"idle 48001, blocks of 1024 then 37 and 300", {1024}, 48001, false, {37, 300}},
        {"idle 6, random blocks", {7, 13}, 6, false, {1, 5, 64, 333, 2, 700, 96}},
        {"played, stopped 2.5 s, played again from 0", {256}, static_cast<int64_t>(2.5 * fs) + 5, true, {64}},
    };
    for (const TimelineCase& c : cases) {
        DawRig daw(fs);
        if (c.play_first)
            daw.play(midi, 0, length);
        daw.blocks = c.idle_blocks;
        daw.idle(c.idle);
        daw.blocks = c.play_blocks;
        daw.next_block = 0;
        const std::vector<float> again = daw.play(midi, 0, length);
        EXPECT_LT(difference_db(reference, again), -100.0) << c.what;
    }

    // Play that starts later on the timeline, at a position off the grids: the
    // set-up and the chord there render alike with and without idling before.
    const int64_t from = static_cast<int64_t>(2.4 * fs) - 2001;
    std::vector<TimedMidi> tail;
    for (const TimedMidi& m : midi)
        if (m.at < 8 || m.at >= static_cast<int64_t>(2.3 * fs))
            tail.push_back({m.at < 8 ? from + m.at : m.at, {m.bytes[0], m.bytes[1], m.bytes[2]}});
    DawRig at_once(fs);
    const std::vector<float> first = at_once.play(tail, from, length - from);
    DawRig after_idle(fs);
    after_idle.blocks = {100};
    after_idle.idle(777);
    after_idle.blocks = {256};
    const std::vector<float> second = after_idle.play(tail, from, length - from);
    EXPECT_LT(difference_db(first, second), -100.0) << "play from " << from;
}

// Notes attacked and legato steps while the pitch wheel is held off centre, up with the
// wheel held up and down with it held down: a new note takes the wheel over (the
// channel's other notes let go, the pitch glides into the new note). A low note held
// under it all is let go by the captures too (in a section, while its players hand
// over to the capturing note).
std::vector<TimedMidi> held_wheel_phrase(double fs, int bank, int patch)
{
    std::vector<TimedMidi> m = section_phrase(fs);
    m.resize(7);
    m[4].bytes[2] = static_cast<unsigned char>(bank);
    m[6].bytes[1] = static_cast<unsigned char>(patch);
    auto at = [&](double s) { return static_cast<int64_t>(s * fs); };
    m.push_back({at(0.1) + 1, {0x90, 53, 100}});
    m.push_back({at(0.05) + 3, {0x90, 41, 90}});  // held under the steps: the captures let it go
    m.push_back({at(0.3) + 3, {0xE0, 0x00, 0x60}});  // the wheel up, held
    m.push_back({at(0.42) + 2, {0x90, 60, 100}});    // a note attacked under it
    m.push_back({at(0.7) + 1, {0x80, 60, 0}});
    m.push_back({at(0.55) + 5, {0x90, 58, 100}});    // a wider step up under it
    m.push_back({at(0.62) + 2, {0x80, 53, 0}});
    m.push_back({at(1.0) + 7, {0xE0, 0x00, 0x40}});  // back to the middle
    m.push_back({at(1.2) + 1, {0xE0, 0x00, 0x20}});  // the wheel down, held
    m.push_back({at(1.3) + 5, {0x90, 48, 100}});
    m.push_back({at(1.4) + 2, {0x80, 48, 0}});
    m.push_back({at(1.45) + 6, {0x90, 53, 100}});    // a wider step down under it
    m.push_back({at(1.5) + 3, {0x80, 58, 0}});
    m.push_back({at(1.9) + 2, {0xE0, 0x00, 0x40}});
    m.push_back({at(2.1) + 5, {0x80, 53, 0}});
    m.push_back({at(2.2) + 1, {0x80, 41, 0}});
    std::stable_sort(m.begin(), m.end(), [](const TimedMidi& a, const TimedMidi& b) { return a.at < b.at; });
    return m;
}

// The synthetic old-layout horn, under the name its factory program asks for, in the
// registry of instruments for the life of the object.
struct RegisteredOldHorn
{
    std::unique_ptr<CInstrOld> horn = build_synthetic_old_instrument(kSynthOldInstruments[5]);
    size_t before = CSynthCore::_instrs.size();
    RegisteredOldHorn()
    {
        horn->set_name("horn");
        CSynthCore::_instrs.push_back(horn.get());
    }
    ~RegisteredOldHorn() { CSynthCore::_instrs.resize(before); }
    RegisteredOldHorn(const RegisteredOldHorn&) = delete;
    RegisteredOldHorn& operator=(const RegisteredOldHorn&) = delete;
};

TEST_P(TimelineTest, ANoteThatTakesTheHeldWheelOverRendersTheSameSamplesAtEveryBlockSize)
{
    const double fs = GetParam();
    RegisteredHorn horn;
    RegisteredOldHorn old_horn;
    RegisteredSynthetic<CInstrSulpont> violin(6);
    const int64_t length = static_cast<int64_t>(2.8 * fs);
    // The violin (bank 0, program 40), the horn section (bank 1, program 6), the solo
    // horn (bank 0, program 62) and the old engine's horn (bank 0, program 60).
    for (int patch : {40, 6, 62, 60}) {
        _rand_tab_ix = 0;
        const std::vector<TimedMidi> midi = held_wheel_phrase(fs, patch == 6 ? 1 : 0, patch);
        DawRig fresh(fs);
        const std::vector<float> reference = fresh.play(midi, 0, length);
        float peak = 0.0f;
        for (float v : reference)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.01f) << patch;
        const std::vector<std::vector<int>> blocks = {{256}, {1024}, {441}, {37}, {1, 5, 64, 333, 2, 700, 96}};
        for (const std::vector<int>& b : blocks) {
            DawRig daw(fs);
            daw.blocks = b;
            const std::vector<float> again = daw.play(midi, 0, length);
            EXPECT_LT(difference_db(reference, again), -100.0) << "patch " << patch << ", blocks of " << b[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TimelineTest, testing::Values(44100.0, 48000.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
