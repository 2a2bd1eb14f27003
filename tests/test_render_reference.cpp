// Phrases rendered through the engine, each against the same phrase as the engine
// rendered it before its inner loops were rearranged for speed (stored in tests/data):
// the two may differ by float rounding only. The horn section goes through the brass
// voices; the violin section's sul ponticello and harmonics modes go through the
// period synthesis of the default spectral voices. The sections of 16 players in
// tremolo and pizzicato, whole chords starting at once, were stored before the voices'
// and descriptors' set-up moved to instrument loading, which must not change them; the
// pizzicato one was stored anew when the synthetic pluck changed (its harmonics' phases,
// its decay and its level), on the engine that had not changed, and the violin
// section's sul ponticello one when a section's legato hand-over grew from 12 to 30
// periods of the lower note (its other phrases unchanged).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Channel.h"
#include "engine/RandTab.h"
#include "engine_phrase.h"
#include "reference_rendering.h"
#include "instruments/InstrAltStrings.h"
#include "synthetic_horn.h"
#include "tests/VoiceRig.h"

namespace {
// Every kStep-th sample of the phrase's sum of both ears is kept.
constexpr size_t kStep = 8;

struct Phrase
{
    const char* file;   // in tests/data
    const char* instr;  // the instrument that the program's mode plays
    int bank_msb, program, players;  // players 0: the program's own number
    std::vector<PhraseEngine::Note> notes;
    double tail;
};

// Renders a phrase on channel 0 and keeps every kStep-th sample of it; `values`, when
// given, changes the channel's parameters before the phrase.
std::vector<float> render_phrase(const Phrase& p, const std::function<void(PhraseEngine&)>& values = nullptr)
{
    // The process-wide state the phrase depends on, as a fresh process has it.
    _rand_tab_ix = 0;
    CSynthCore::_tuning_hz_target = 440.0f;
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();
    RegisteredHorn horn;
    RegisteredSynthetic<CInstrHarm> harmonics(3);
    RegisteredSynthetic<CInstrSulpont> sulpont(4);
    RegisteredSynthetic<CInstrPizz> pizz(1);
    RegisteredSynthetic<CInstrTrem> trem(2);
    PhraseEngine eng(44100.0);
    ProgramValuesScope keep(*eng.core);
    eng.choose_program(p.bank_msb, p.program);
    const CChannelNew& ch = eng.core->channels[0]->chan_new;
    const CRefcntPtr<CPlayingMode>& mode = ch.program ? ch.program->playing_mode_at(ch.playing_mode_ix) : CRefcntPtr<CPlayingMode>();
    EXPECT_TRUE(mode && mode->instr && mode->instr->get_name() == p.instr) << p.instr;
    if (p.players > 0) {
        eng.core->set_param(55, static_cast<float>(p.players), 0, -1, -1, false);  // number of players
        eng.render(512);
    }
    if (values) {
        values(eng);
        eng.render(512);
    }
    const size_t start = eng.play(p.notes, p.tail);
    std::vector<float> kept;
    for (size_t i = start; i < eng.out.size(); i += kStep)
        kept.push_back(eng.out[i]);
    return kept;
}

const Phrase kPhrases[] = {
    // horns8
    {"horns8_phrase.f32", "hornb", 1, 6, 0, {{53, 0.0, 0.3, 100}, {57, 0.4, 0.75, 80}, {60, 0.7, 1.0, 110}, {48, 1.1, 1.5, 100}, {55, 1.1, 1.5, 90}}, 0.4},
    // Violin section, sul ponticello: a detached note, a legato line, a chord.
    {"violin_sulpont_phrase.f32", "violinsulpont", 6, 40, 4, {{62, 0.0, 0.4, 100}, {69, 0.6, 1.05, 90}, {67, 1.0, 1.45, 110}, {74, 1.4, 1.9, 80}, {55, 2.1, 2.6, 100}, {64, 2.1, 2.6, 90}}, 0.5},
    // Violin section, harmonics: the same kind of phrase.
    {"violin_harmonics_phrase.f32", "violinharmnat", 8, 40, 4, {{69, 0.0, 0.4, 100}, {76, 0.6, 1.05, 90}, {74, 1.0, 1.45, 110}, {81, 1.4, 1.9, 80}, {67, 2.1, 2.6, 100}, {72, 2.1, 2.6, 90}}, 0.5},
    // 16 first violins in tremolo: chords of four notes, then a detached note.
    {"violins_trem_phrase.f32", "violintrem", 5, 0, 16,
     {{55, 0.0, 0.45, 96}, {62, 0.0, 0.45, 96}, {67, 0.0, 0.45, 96}, {71, 0.0, 0.45, 96},
      {57, 0.5, 0.95, 110}, {64, 0.5, 0.95, 100}, {69, 0.5, 0.95, 90}, {73, 0.5, 0.95, 80}, {62, 1.1, 1.5, 100}}, 0.4},
    // 16 first violins in pizzicato: the same chords.
    {"violins_pizz_phrase.f32", "violinpizz", 2, 0, 16,
     {{55, 0.0, 0.45, 96}, {62, 0.0, 0.45, 96}, {67, 0.0, 0.45, 96}, {71, 0.0, 0.45, 96},
      {57, 0.5, 0.95, 110}, {64, 0.5, 0.95, 100}, {69, 0.5, 0.95, 90}, {73, 0.5, 0.95, 80}, {62, 1.1, 1.5, 100}}, 0.4},
};
}  // namespace

TEST(RenderReference, PhrasesMatchTheStoredRenderingsToFloatRounding)
{
    for (const Phrase& p : kPhrases) {
        SCOPED_TRACE(p.file);
        const std::vector<float> now = render_phrase(p);
        ASSERT_GT(now.size(), 10000u);
        expect_matches_stored_rendering(now, p.file);
    }
}

// Every playing-mode and program value of the channel far outside its range (stored as
// it is, as a restored state keeps it) plays exactly as the nearest end of the range:
// all at +1e30 as all at their maxima, all at -1e30 as all at their minima, through
// the horns' brass voices and the strings' four kinds of voices. The vibrato depth a
// mode keeps plays within 0 to 1.
TEST(RenderReference, ValuesOutsideTheRangesPlayAsTheNearestEnds)
{
    auto set_all = [](bool high, bool far) {
        return [=](PhraseEngine& eng) {
            for (int ix = 0; ix <= 66; ++ix) {
                float end = high ? eng.core->get_param_max(ix) : eng.core->get_param_min(ix);
                if (ix == 27)
                    end = high ? 1.0f : 0.0f;
                eng.core->set_param(ix, far ? (high ? 1e30f : -1e30f) : end, 0, -1, -1, false);
            }
        };
    };
    for (const Phrase& p : kPhrases) {
        SCOPED_TRACE(p.file);
        for (bool high : {true, false}) {
            SCOPED_TRACE(high ? "above" : "below");
            const std::vector<float> at_end = render_phrase(p, set_all(high, false));
            const std::vector<float> far = render_phrase(p, set_all(high, true));
            ASSERT_EQ(far.size(), at_end.size());
            size_t differ = 0;
            for (size_t i = 0; i < far.size(); ++i)
                differ += !(far[i] == at_end[i]);
            EXPECT_EQ(differ, 0u) << "of " << far.size() << " samples";
        }
    }
}

// A voice's period decoding keeps its last two frames; whatever pair of frames,
// descriptor and transform size a period asks for, it gets what decoding them afresh
// gives (frame by frame, then the note response), to float rounding.
TEST(RenderReference, KeptFramesDecodeAsFreshOnes)
{
    auto instr = synthetic_strings();
    VoiceRig rig(instr.get(), 44100.0);
    CNoteOnEventNew* e = rig.make_event(62, 0, 44100);
    CVoiceNew* v = rig.start_voice(e);
    rig.render(v, 2048, nullptr);  // the voice has its window, pitch and response
    ASSERT_NE(v->win_cur, nullptr);
    const int F = static_cast<int>(instr->frames.size());
    ASSERT_GT(F, 20);
    ASSERT_GE(instr->note_descs.size(), 2u);
    // Descriptor 1 codes with a book of its own (twice the gains).
    ASSERT_EQ(instr->codebooks.size(), 1u);
    auto book = std::make_unique<CCodebookRect>(*rect_codebook(instr->codebooks[0].get()));
    book->gain *= 2.0f;
    book->gain_step *= 2.0f;
    instr->codebooks.push_back(std::move(book));
    CNoteDescNew& d1 = *instr->note_descs[1];
    d1.attack_cb = d1.sustain_cb = d1.release_cb = 1;
    // A transform smaller than the frames' bins (only the decoding uses it).
    CSynthWin small;
    small.n = 16;
    std::vector<CSynthWin*> wins = CSynthCore::_synthwins.wins;
    wins.push_back(&small);
    struct Step
    {
        int a, b, desc, win;  // b -1: no second frame; win: 0 to 3 the synthesis windows, 4 a small one
        float g1, g2;
    };
    const Step steps[] = {{10, 11, 0, 2, 0.75f, 0.25f}, {10, 11, 0, 2, 0.5f, 0.5f}, {11, 12, 0, 2, 1.0f, 0.0f},
                          {12, 11, 0, 2, 0.3f, 0.7f},   {12, -1, 0, 2, 0.9f, 0.0f}, {12, 12, 0, 2, 0.6f, 0.4f},
                          {12, 13, 1, 2, 0.75f, 0.25f}, {12, 13, 0, 3, 0.75f, 0.25f}, {12, 13, 0, 1, 0.2f, 0.8f},
                          {12, 13, 1, 1, 0.5f, 0.5f},   {12, 13, 0, 4, 0.75f, 0.25f}, {12, 13, 0, 2, 0.75f, 0.25f},
                          {12, 13, 1, 2, 0.75f, 0.25f}};
    alignas(32) float kept[CSynthWin::kMaxN + 2], fresh[CSynthWin::kMaxN + 2];
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.a << " " << s.b << " " << s.desc << " " << s.win);
        v->win_cur = wins[static_cast<size_t>(s.win)];
        const int Z = v->win_cur->n;
        const CSpecFrm* A = &instr->frames[static_cast<size_t>(s.a)];
        const CSpecFrm* B = s.b >= 0 ? &instr->frames[static_cast<size_t>(s.b)] : nullptr;
        std::fill(kept, kept + CSynthWin::kMaxN + 2, 7.0f);
        std::fill(fresh, fresh + CSynthWin::kMaxN + 2, 7.0f);
        const int lk = instr->decode_frame_pair(v, A, s.a, s.g1, s.desc, B, s.b, s.g2, s.desc, kept, Z);
        int lf = instr->unpack_spec_frm_VQ(v, A, s.a, fresh, s.g1, s.desc);
        std::fill(fresh + 2 * lf, fresh + std::max(2 * lf, Z), 0.0f);
        if (B)
            lf = std::max(lf, instr->unpack_spec_frm_VQ_accum(v, B, s.b, fresh, s.g2, s.desc));
        instr->note_resp_apply(v, fresh, lf);
        ASSERT_EQ(lk, lf);
        ASSERT_GT(lk, 4);
        ASSERT_LE(2 * lk, Z);
        double peak = 0.0, worst = 0.0;
        for (int i = 0; i < CSynthWin::kMaxN + 2; ++i) {
            peak = std::max(peak, static_cast<double>(std::fabs(fresh[i])));
            worst = std::max(worst, static_cast<double>(std::fabs(kept[i] - fresh[i])));
        }
        EXPECT_GT(peak, 0.0);
        EXPECT_LE(worst, 1e-6 * peak);
    }
    v->win_cur = CSynthCore::_synthwins.wins[2];
    rig.finish(v, e);
}
