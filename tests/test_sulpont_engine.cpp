#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Channel.h"
#include "engine/RandTab.h"
#include "engine/Reverb.h"
#include "engine/SynthCore.h"
#include "engine_phrase.h"
#include "instruments/InstrAltStrings.h"
#include "synthetic_horn.h"

namespace {
// The channel's voices that still sound, and of those how many are in their release.
struct Sounding
{
    int voices = 0, releasing = 0;
};
Sounding sounding(PhraseEngine& eng)
{
    Sounding s;
    CChannelNew& ch = eng.core->channels[0]->chan_new;
    for (uint32_t i = 0; i < ch.voices.size(); ++i) {
        const CVoiceNew* v = ch.voices.at_offset(i);
        if (v->state == CVoiceNew::kFinished || v->state == CVoiceNew::kNotStarted || !v->note_event)
            continue;
        ++s.voices;
        if (v->state == CInstrAltStrings::kRelease)
            ++s.releasing;
    }
    return s;
}

std::vector<double> window_db(const std::vector<float>& x, size_t a, size_t b, double fs)
{
    std::vector<double> w;
    const size_t n = static_cast<size_t>(0.01 * fs), step = n / 2;
    for (size_t i = a; i + n <= b; i += step)
        w.push_back(20.0 * std::log10(std::max(1e-12, rms(x, i, i + n))));
    return w;
}
}  // namespace

// Two voices a semitone apart beat while both sound: a solo player's slur plays on in
// the voice of the note before it (which falls silent at the join), at the new note's
// level from its first period, and no window of the join leaves the held notes' range.
// A section's players hand over between two voices each.
TEST(SulpontEngine, ASoloSlurPlaysOnInOneVoice)
{
    RegisteredSynthetic<CInstrSulpont> violin(6);
    ASSERT_EQ(violin.instr->get_name(), "violin");
    for (double fs : {44100.0, 96000.0}) {
        for (int players : {1, 4}) {
            // The process-wide state the line depends on, as a fresh process has it.
            _rand_tab_ix = 0;
            CSynthCore::_tuning_hz_target = 440.0f;
            CReverb::set_room_defaults();
            CReverb::update_virtual_dests();
            PhraseEngine eng(fs);
            ProgramValuesScope keep(*eng.core);
            eng.choose_program(0, 40);
            eng.core->set_param(55, static_cast<float>(players), 0, -1, -1, false);
            eng.nrpn(16, 21, 0, 0);  // the room's mirrored images at their floor
            eng.render(512);
            ASSERT_EQ(eng.core->channels[0]->chan_new.program->name, "violin");
            const size_t start = eng.out.size();
            auto at = [&](double t) { return start + static_cast<size_t>(t * fs); };
            auto render_to = [&](double t) { eng.render(static_cast<int>(at(t) - eng.out.size())); };
            eng.midi(0x90, 62, 80);
            render_to(1.0);
            eng.midi(0x90, 63, 80);
            int most_releasing = 0;
            for (double t = 1.005; t <= 1.2; t += 0.005) {
                if (t >= 1.02 && t < 1.025)
                    eng.midi(0x80, 62, 0);
                render_to(t);
                const Sounding s = sounding(eng);
                most_releasing = std::max(most_releasing, s.releasing);
                if (players == 1)
                    EXPECT_EQ(s.voices, 1) << fs << " at " << t;
            }
            if (players > 1)
                EXPECT_GT(most_releasing, 0) << fs;
            render_to(1.8);
            if (players == 1) {
                const std::vector<double> a = window_db(eng.out, at(0.6), at(0.95), fs);
                const std::vector<double> b = window_db(eng.out, at(1.3), at(1.75), fs);
                const std::vector<double> j = window_db(eng.out, at(0.95), at(1.3), fs);
                const double lo = std::min(*std::min_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()));
                const double hi = std::max(*std::max_element(a.begin(), a.end()), *std::max_element(b.begin(), b.end()));
                EXPECT_GT(*std::min_element(j.begin(), j.end()), lo - 1.0) << fs;
                EXPECT_LT(*std::max_element(j.begin(), j.end()), hi + 1.0) << fs;
            }
        }
    }
}
