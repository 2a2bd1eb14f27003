#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/InstrAltStrings.h"
#include "tools/SynthInstruments.h"

namespace {
// The synthetic harmonics instrument as the loader makes it: a harmonics family.
std::unique_ptr<CInstrHarm> synthetic_harmonics()
{
    std::unique_ptr<CInstrBase> built = build_synthetic_instrument(kSynthInstruments[3]);
    auto h = std::make_unique<CInstrHarm>();
    static_cast<CInstrFileData&>(*h) = std::move(static_cast<CInstrFileData&>(*built));
    h->set_version(built->get_version());
    h->set_name("violinharmnat");
    h->init_instr_runtime();
    return h;
}

struct HarmEngine
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    std::vector<float> out;

    explicit HarmEngine(double fs)
    {
        core->update_instr_ptrs();
        core->set_fs(fs);
    }

    void midi(int status, int d1, int d2)
    {
        signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
        core->process_event(m, 0, 0, nullptr);
    }

    // Renders n samples, keeping the sum of both ears.
    void render(int n)
    {
        while (n > 0) {
            const int k = std::min(n, 512);
            std::vector<float> l(k, 0.0f), r(k, 0.0f);
            float* outs[2] = {l.data(), r.data()};
            ASSERT_TRUE(core->process(outs, k, 2, false, 0.0));
            for (int i = 0; i < k; ++i)
                out.push_back(l[i] + r[i]);
            n -= k;
        }
    }
};

// Frequency from the upward zero crossings of out[a, b), interpolated.
double crossing_freq(const std::vector<float>& x, size_t a, size_t b, double fs)
{
    double first = -1.0, last = -1.0;
    int cycles = -1;
    for (size_t i = a + 1; i < b; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++cycles;
        }
    }
    return cycles > 0 ? cycles * fs / (last - first) : 0.0;
}

double rms(const std::vector<float>& x, size_t a, size_t b)
{
    double s = 0.0;
    for (size_t i = a; i < b; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return b > a ? std::sqrt(s / static_cast<double>(b - a)) : 0.0;
}
}  // namespace

TEST(HarmonicsEngine, ProgramChangeThenNoteAtItsPitchThenSilence)
{
    std::unique_ptr<CInstrHarm> harm = synthetic_harmonics();
    const size_t before = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(harm.get());
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        HarmEngine eng(fs);
        // A fresh channel blocks program changes: unblock channel 0 by NRPN 104.
        eng.midi(0xB0, 99, 0);
        eng.midi(0xB0, 98, 104);
        eng.midi(0xB0, 6, 0);
        eng.midi(0xB0, 38, 0);
        eng.midi(0xB0, 0, 8);
        eng.midi(0xB0, 32, 0);
        eng.midi(0xC0, 40, 0);
        eng.render(512);
        CChannelNew& ch = eng.core->channels[0]->chan_new;
        ASSERT_TRUE(ch.program) << fs;
        EXPECT_EQ(ch.program->name, "violin") << fs;
        const CRefcntPtr<CPlayingMode>& mode = ch.program->playing_mode_at(ch.playing_mode_ix);
        ASSERT_TRUE(mode) << fs;
        EXPECT_EQ(mode->instr, harm.get()) << fs;

        struct Note
        {
            int note;
            double on, off;  // seconds from the start of the phrase
        };
        const Note notes[] = {{69, 0.0, 0.8}, {76, 2.0, 2.8}};
        const size_t start = eng.out.size();
        double t = 0.0;
        for (const Note& n : notes) {
            eng.render(static_cast<int>((n.on - t) * fs));
            eng.midi(0x90, n.note, 100);
            eng.render(static_cast<int>((n.off - n.on) * fs));
            eng.midi(0x80, n.note, 0);
            t = n.off;
        }
        eng.render(static_cast<int>(1.2 * fs));
        for (const Note& n : notes) {
            const size_t a = start + static_cast<size_t>((n.on + 0.3) * fs);
            const size_t b = start + static_cast<size_t>((n.off - 0.05) * fs);
            const double f = crossing_freq(eng.out, a, b, fs);
            const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
            ASSERT_GT(f, 0.0) << fs << " " << n.note;
            // One player with section detune: within 10 cents.
            EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), 10.0) << fs << " " << n.note << " " << f;
            EXPECT_GT(rms(eng.out, a, b), 1e-3) << fs << " " << n.note;
            // Silence once the release (0.4 s) is over, before the next note.
            const size_t s0 = start + static_cast<size_t>((n.off + 0.7) * fs);
            const size_t s1 = std::min(eng.out.size(), start + static_cast<size_t>((n.off + 1.1) * fs));
            EXPECT_LT(rms(eng.out, s0, s1), 1e-6) << fs << " " << n.note;
        }
    }
    CSynthCore::_instrs.resize(before);
}
