#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine_phrase.h"
#include "instruments/InstrAltStrings.h"
#include "sounding_voices.h"
#include "synthetic_horn.h"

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
            reset_process_state();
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
                const Sounding s = sounding(*eng.core);
                most_releasing = std::max(most_releasing, s.releasing);
                if (players == 1)
                    EXPECT_EQ(s.voices, 1) << fs << " at " << t;
            }
            if (players > 1)
                EXPECT_GT(most_releasing, 0) << fs;
            render_to(1.8);
            if (players == 1) {
                const JoinLevels l = join_levels(eng.out, at(0.6), at(0.95), at(1.3), at(1.75), fs);
                EXPECT_GT(l.join_lo, l.held_lo - 1.0) << fs;
                EXPECT_LT(l.join_hi, l.held_hi + 1.0) << fs;
            }
        }
    }
}
