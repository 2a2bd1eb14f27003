#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/InstrAltStrings.h"
#include "string_rig.h"

namespace {
using DescSpec = StringDescSpec;
using HarmRig = StringRig<CInstrHarm>;
}  // namespace

TEST(Harmonics, SustainLoopCompletion)
{
    struct Case
    {
        int release_frm, last_sus_frm;
        std::vector<int32_t> points;
        int start, end;
    };
    const Case cases[] = {
        {-1, 0, {}, 20, 90},         // no release: 20% and 90% of frames 0..99
        {60, 59, {}, 12, 59},        // release at 60: the loop ends at the last sustain frame
        {60, 59, {80}, 12, 80},      // one loop point ends the loop
        {-1, 0, {30, 50, 70}, 30, 70},  // two or more: the first and the last
        // A loop that is empty, inverted or outside the recording (frames 0..99) loops
        // the whole recording.
        {-1, 0, {50, 50}, 0, 99},
        {-1, 0, {70, 30}, 0, 99},
        {-1, 0, {-5, 40}, 0, 99},
        {-1, 0, {40, 120}, 0, 99},
        {60, -1, {}, 0, 99},         // a release without a last sustain frame
    };
    for (const Case& k : cases) {
        CInstrHarm h;
        auto d = std::make_unique<CNoteDescNew>();
        d->first_frm = 0;
        d->last_frm = 99;
        d->release_frm = k.release_frm;
        d->last_sus_frm = k.last_sus_frm;
        d->loop_points = k.points;
        h.note_descs.push_back(std::move(d));
        h.init_instr_runtime();
        EXPECT_EQ(h.note_descs[0]->loop_start_frm, k.start) << k.release_frm << " " << k.points.size();
        EXPECT_EQ(h.note_descs[0]->loop_end_frm, k.end) << k.release_frm << " " << k.points.size();
    }
}

TEST(Harmonics, ListsKeepEnabledDescriptorsInOrder)
{
    CInstrHarm h;
    const DescSpec specs[] = {{60, 2}, {62, 0}, {64, 2}, {65, 2}};
    for (const DescSpec& s : specs) {
        auto d = std::make_unique<CNoteDescNew>();
        d->note = static_cast<int16_t>(s.note);
        d->type = s.type;
        d->last_frm = 10;
        h.note_descs.push_back(std::move(d));
    }
    h.note_descs[3]->disabled = 1;
    h.init_instr_runtime();
    EXPECT_EQ(h.all_descs, (std::vector<int16_t>{0, 1, 2}));
    EXPECT_EQ(h.all_notes, (std::vector<int16_t>{60, 62, 64}));
    EXPECT_EQ(h.type2_descs, (std::vector<int16_t>{0, 2}));
    EXPECT_EQ(h.type2_notes, (std::vector<int16_t>{60, 64}));
}

TEST(Harmonics, PlayersTakeSlotsInTurn)
{
    // Five players: the head plays slot 0, the others slots 1, 2, 3 and 0 again.
    HarmRig r({{60, 2}, {64, 2}, {67, 2}, {72, 2}, {79, 2}, {84, 2}}, 5);
    CNoteOnEventNew* h = r.note(1000, 66);
    std::vector<int> descs;
    for (CNoteOnEventNew* e = h; e; e = e->next_player())
        descs.push_back(e->desc_ix);
    EXPECT_EQ(descs, (std::vector<int>{2, 1, 0, 3, 2}));
}

TEST(Harmonics, ChoiceOfRecording)
{
    // Unconnected: the nearest type-2 recording. Connected: the nearest recording, a
    // descriptor not of type 2 preferred among equals.
    HarmRig r({{60, 2}, {60, 0}, {70, 0}}, 1);
    CNoteOnEventNew* a = r.note(0, 61, 10000);
    EXPECT_EQ(a->desc_ix, 0);
    EXPECT_FLOAT_EQ(a->desc_dists[0], 1.0f);
    CNoteOnEventNew* b = r.note(10000 + 441, 60, 10000);
    EXPECT_EQ(b->transition_kind, 1);
    EXPECT_EQ(b->desc_ix, 1);
    // Without any type-2 recording an unconnected note plays the first descriptor.
    HarmRig none({{60, 0}, {70, 0}}, 1);
    CNoteOnEventNew* c = none.note(0, 70);
    EXPECT_EQ(c->desc_ix, 0);
    EXPECT_FLOAT_EQ(c->desc_dists[0], 32767.0f);
}

TEST(Harmonics, AttackFades)
{
    struct Case
    {
        int note;             // played note; the recording is at 60, type 2
        bool legato;          // 0.3 s after a partner at 59
        bool fades;
        float start_db;       // fade start relative to the note level
        float fade_secs;
        int start_frm;        // loop 20..90, first frame 0
    };
    const Case cases[] = {
        {62, false, false, 0.0f, 0.0f, 0},    // 2 semitones: no fade, from the first frame
        {65, false, true, -50.0f, 0.25f, 13}, // 5 semitones: -50 dB over 0.25 s, 15% on
        // Legato onto a type-2 recording: the hand-over, from silence as a quarter
        // sine while the partner's voice falls.
        {61, true, true, -1000.0f, CInstrAltStrings::kHandoverSecs, 18},
    };
    for (const Case& k : cases) {
        HarmRig r({{60, 2}}, 1);
        CNoteOnEventNew* e;
        if (k.legato) {
            r.note(0, 59, 13230 + 100);
            e = r.note(13230, k.note);
            ASSERT_EQ(e->partner_kind, 1);
        } else {
            e = r.note(0, k.note);
        }
        CVoiceAltStrings* v = r.voice_for(e);
        EXPECT_EQ(v->gain_env_a.enabled != 0, k.fades) << k.note;
        if (k.fades && k.legato) {
            EXPECT_FLOAT_EQ(v->frm_weight_a, 0.0f) << k.note;
            EXPECT_EQ(v->gain_env_a.types[0] & 0x0f, CEnv::kShapeQuarterSine) << k.note;
        }
        if (k.fades) {
            if (!k.legato)
                EXPECT_NEAR(20.0f * std::log10(v->frm_weight_a), k.start_db, 1e-3f) << k.note;
            EXPECT_NEAR(v->gain_env_a.poss[1] - v->gain_env_a.poss[0], k.fade_secs, 1e-4f) << k.note;
            EXPECT_FLOAT_EQ(v->gain_env_a.vals[1], 1.0f) << k.note;
        } else {
            EXPECT_FLOAT_EQ(v->frm_weight_a, 1.0f) << k.note;
        }
        EXPECT_FLOAT_EQ(v->frm_pos_a, static_cast<float>(k.start_frm)) << k.note;
        EXPECT_EQ(v->family_frm, 90) << k.note;
        EXPECT_NE(v->win_cur, nullptr) << k.note;
    }
}

TEST(Harmonics, LegatoFadeOntoAnOrdinaryRecording)
{
    // A recording not of type 2: the hand-over's quarter sine from silence, from the
    // frame after the recording's attack.
    HarmRig r({{60, 2}, {61, 0}}, 1);
    r.note(0, 59, 13230 + 100);
    CNoteOnEventNew* e = r.note(13230, 61);
    ASSERT_EQ(e->desc_ix, 1);
    CVoiceAltStrings* v = r.voice_for(e);
    EXPECT_FLOAT_EQ(v->frm_weight_a, 0.0f);
    EXPECT_NEAR(v->gain_env_a.poss[1] - v->gain_env_a.poss[0], CInstrAltStrings::kHandoverSecs, 1e-4f);
    const CNoteDescNew* d = r.instr.note_descs[1].get();
    EXPECT_FLOAT_EQ(v->frm_pos_a, static_cast<float>(std::min(d->attack_end_frm + 1, d->loop_end_frm)));
}

TEST(Harmonics, ReleaseShortensForLaterPlayersAndDarkens)
{
    struct Case
    {
        int pos;
        float secs, expect;
    };
    const Case cases[] = {{0, 2.0f, 2.0f},     {1, 2.0f, 2.0f},  {2, 2.0f, 1.15f}, {3, 2.0f, 0.725f},
                          {4, 2.0f, 0.5125f},  {5, 2.0f, 0.3f},  {7, 2.0f, 0.3f},  {5, 0.2f, 0.2f}};
    HarmRig r({{60, 2}}, 1);
    CNoteOnEventNew* e = r.note(0, 60);
    for (const Case& k : cases) {
        CVoiceAltStrings* v = r.voice_for(e);
        v->note_f0 = 1000.0f;
        e->player_pos = static_cast<int8_t>(k.pos);
        r.instr.release_setup(v, k.secs, -50.0f, -60.0f);
        EXPECT_EQ(v->release_periods, static_cast<int>(1000.0f * k.expect)) << k.pos << " " << k.secs;
        EXPECT_EQ(v->period_mode, kPeriodFreeze);
        const float N = static_cast<float>(v->release_periods);
        EXPECT_FLOAT_EQ(v->band_decay[0], 1.0f);
        EXPECT_FLOAT_EQ(v->band_decay[2], 1.0f);
        EXPECT_NEAR(20.0f * std::log10(v->band_decay[3]) * N, -50.0f, 0.05f);
        EXPECT_NEAR(20.0f * std::log10(v->band_decay[44]) * N, -2100.0f, 2.0f);
    }
    e->player_pos = 0;
}

TEST(Harmonics, FrameGainFromChannelLevel)
{
    const float cases[][2] = {{127.0f, 0.0f}, {25.4f, -25.0f}, {0.0f, -70.0f}};
    HarmRig r({{60, 2}}, 1);
    r.mode.params[32] = 1.0f;
    CNoteOnEventNew* e = r.note(0, 60);
    CVoiceAltStrings* v = r.voice_for(e);
    v->frm_weight_a = 1.0f;
    for (const auto& k : cases) {
        r.ch.level = k[0];
        float g1 = 0.0f, g2 = 0.0f;
        r.instr.get_g(v, &g1, &g2);
        EXPECT_NEAR(20.0f * std::log10(g1), k[1], 1e-3f) << k[0];
    }
}

TEST(Harmonics, SustainLoopWandersWithinItsEnds)
{
    HarmRig r({{60, 2}}, 1);
    CNoteOnEventNew* e = r.note(0, 60);
    CVoiceAltStrings* v = r.voice_for(e);
    CNoteDescNew& d = *r.instr.note_descs[0];
    d.loop_start_frm = 100;
    d.loop_end_frm = 200;
    v->family_frm = 200;
    v->family_byte = 0;
    v->frm_rate_a = 1.0f;
    v->frm_pos_a = 200.0f;
    r.instr.update_fwd_back_loop(v);
    EXPECT_EQ(v->family_frm, 100);  // the first backward turn is at the loop start
    for (int turn = 0; turn < 50; ++turn) {
        v->frm_pos_a = static_cast<float>(v->family_frm);
        const bool forward = v->frm_rate_a > 0.0f;
        r.instr.update_fwd_back_loop(v);
        if (forward) {
            EXPECT_GE(v->family_frm, 100);
            EXPECT_LE(v->family_frm, 139);
        } else {
            EXPECT_GE(v->family_frm, 161);
            EXPECT_LE(v->family_frm, 200);
        }
    }
    // A loop whose end lies before its start does not turn.
    d.loop_end_frm = 50;
    const float rate = v->frm_rate_a;
    v->frm_pos_a = 1000.0f;
    v->family_frm = 0;
    r.instr.update_fwd_back_loop(v);
    EXPECT_EQ(v->frm_rate_a, rate);
}

TEST(Harmonics, DataThatGivesNothingToPlay)
{
    // No descriptors at all: the choice falls back to descriptor 0, which the voice
    // does not find; it sets up no window and ends in silence.
    HarmRig empty({}, 2);
    CNoteOnEventNew* e = empty.note(0, 60);
    EXPECT_EQ(e->desc_ix, 0);
    CVoiceAltStrings* v = empty.voice_for(e);
    EXPECT_EQ(v->win_cur, nullptr);
    // A release shorter than one period still lasts one period.
    HarmRig r({{60, 2}}, 1);
    CNoteOnEventNew* n = r.note(0, 60);
    CVoiceAltStrings* w = r.voice_for(n);
    w->note_f0 = 100.0f;
    r.instr.release_setup(w, 0.001f, -50.0f, -60.0f);
    EXPECT_EQ(w->release_periods, 1);
    EXPECT_TRUE(std::isfinite(w->band_decay[44]));
}

TEST(Harmonics, ReleaseWaitsForItsSuccessor)
{
    // The release is over while the successor lies 100 samples ahead: the voice keeps
    // going until the successor starts, then ends.
    HarmRig r({{60, 2}}, 1);
    CNoteOnEventNew* a = r.note(0, 60, 1000);
    CVoiceAltStrings* v = r.voice_for(a);
    CNoteOnEventNew* s = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
    s->program = r.ch.program;
    s->playing_mode_ix = 0;
    s->head = s;
    r.ch.note_ons.push_back(s);
    v->samp_pos = 5000;
    s->time = 5100;
    a->transition_state = 2;
    a->next_note = s;
    v->release_periods = 1;
    r.instr.note_state_final_frms(v);
    EXPECT_EQ(v->release_periods, 0);
    EXPECT_NE(v->state, CVoiceNew::kFinished);
    EXPECT_EQ(s->voice, nullptr);
    v->samp_pos = 5100;
    r.instr.note_state_final_frms(v);
    EXPECT_EQ(v->state, CVoiceNew::kFinished);
    EXPECT_EQ(v->period_mode, kPeriodTail);
    ASSERT_NE(s->voice, nullptr);
    EXPECT_EQ(s->voice_msg_type, 1);
    EXPECT_EQ(a->open_for_connect, 0);
}
