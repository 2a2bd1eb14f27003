#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "string_rig.h"

namespace {
using SulpontRig = StringRig<CInstrSulpont>;
using D = StringDescSpec;

// Plain recordings at 60, 64 and 67; an ascending run 55-62-69, a descending run
// 76-69-62 and an ascending slur at 57 that turns the descending run.
const std::vector<D> kRuns = {{60}, {64}, {67}, {55, 0, 1, 7}, {62, 0, 1, 7}, {69, 0, 1, 7},
                              {76, 0, 1, -7}, {69, 0, 1, -7}, {62, 0, 1, -7}, {57, 0, 1, 5}};

std::vector<int> slots(const CNoteOnEventNew* e, int first, int end)
{
    std::vector<int> s;
    for (int i = first; i < end; ++i)
        s.push_back(e->desc_slots[i]);
    return s;
}
}  // namespace

TEST(Sulpont, ListsAndSustainLoops)
{
    std::vector<D> descs = kRuns;
    descs.push_back({40, 0, 1, 0});   // a slur of interval 0 is in both lists
    descs.push_back({50, 2, 1, 3});   // type 2: in no slur list, but turns a run
    descs.push_back({52, 0, 1, 4});   // disabled: skipped by the turn walk
    descs.push_back({53, 0, 1, 4});
    SulpontRig r(descs, 1);
    r.instr.note_descs[12]->disabled = 1;
    r.instr.init_instr_runtime();
    const CInstrSulpont& s = r.instr;
    EXPECT_EQ(s.sulpont_plain_descs.descs, (std::vector<int16_t>{0, 1, 2}));
    EXPECT_EQ(s.slur_descs.descs, (std::vector<int16_t>{3, 4, 5, 6, 7, 8, 9, 10, 13}));
    EXPECT_EQ(s.slur_up_descs.descs, (std::vector<int16_t>{3, 4, 5, 9, 10, 13}));
    EXPECT_EQ(s.slur_down_descs.descs, (std::vector<int16_t>{6, 7, 8, 10}));
    EXPECT_EQ(s.turn_up_descs.descs, (std::vector<int16_t>{9, 13}));
    EXPECT_EQ(s.turn_up_max, 57);
    EXPECT_EQ(s.turn_down_descs.descs, (std::vector<int16_t>{6, 6, 6}));
    EXPECT_EQ(s.turn_down_min, 76);
    // Without loop points or a release the loop runs from 20% to 80% of the frames.
    EXPECT_EQ(s.note_descs[0]->loop_start_frm, 20);
    EXPECT_EQ(s.note_descs[0]->loop_end_frm, 80);
}

TEST(Sulpont, TurnUpWalkGoesOnAfterTheDescriptorItsLookEndedOn)
{
    // Slurs by direction: d down, u up, x up but disabled, t type 2. After a slur that
    // starts a turn, the look at the following slurs ends on one descriptor, and the
    // walk goes on after that one (so a descending slur that ended a look starts none).
    struct Case
    {
        const char* slurs;
        std::vector<int16_t> turn_up;
    } cases[] = {
        {"ddu", {}},        // the first look ends on the second d, which then starts none
        {"dduu", {}},
        {"ddduu", {3}},     // the third d starts its own look
        {"duu", {1}},       // the look appends u; the walk goes on after it
        {"dxu", {2}},       // the disabled ascending slur is skipped
        {"tudu", {1, 3}},   // a type-2 recording starts a look too
        {"uudu", {3}},
    };
    for (const Case& c : cases) {
        std::vector<D> descs;
        for (const char* p = c.slurs; *p; ++p)
            descs.push_back({60, *p == 't' ? 2 : 0, 1, *p == 'd' ? -2 : 2});
        SulpontRig r(descs, 1);
        for (size_t i = 0; c.slurs[i]; ++i)
            r.instr.note_descs[i]->disabled = c.slurs[i] == 'x' ? 1 : 0;
        r.instr.init_instr_runtime();
        EXPECT_EQ(r.instr.turn_up_descs.descs, c.turn_up) << c.slurs;
    }
}

TEST(Sulpont, DetachedNotesPlayPlainRecordings)
{
    SulpontRig r(kRuns, 1);
    CNoteOnEventNew* a = r.note(0, 69, 1000);
    EXPECT_EQ(a->desc_ix, 2);  // the nearest plain recording, not the slur at 69
    EXPECT_EQ(slots(a, 0, 4), (std::vector<int>{2, 1, 0, -1}));
    EXPECT_FLOAT_EQ(a->desc_dists[0], 2.0f);
    EXPECT_EQ(a->desc_slots[8], -1);
    // A detached note a little later is connected (kind 1) but still not legato.
    CNoteOnEventNew* b = r.note(1500, 62, 1000);
    EXPECT_LT(b->transition_kind, 2);
    EXPECT_EQ(b->desc_ix, 0);  // 60 and 64 lie equally near: the one below first
    EXPECT_EQ(b->desc_slots[8], -1);
    CVoiceAltStrings* v = r.voice_for(b);
    EXPECT_EQ(v->second_frm_active, 0);
    EXPECT_EQ(v->desc_b, -1);
}

TEST(Sulpont, LegatoSlurChoiceByIntervalAndTurns)
{
    struct Case
    {
        int from, to;  // a detached note, then a legato note
        int desc;      // slur recording chosen
        std::vector<int> cands;
    };
    const Case cases[] = {
        {60, 67, 5, {5, 4, 9, 3}},  // up, 2 or more above every turning slur: the up list
        {52, 56, 9, {9, -1}},       // up, not above the turning slur at 57: the turn list
        {79, 72, 7, {7, 6, 8, -1}}, // down, 2 or more below every turning slur: the down list
        {80, 77, 6, {6, 6, 6, -1}}, // down, not below: the turn list
    };
    for (const Case& k : cases) {
        SulpontRig r(kRuns, 1);
        r.note(0, k.from, 10100);
        CNoteOnEventNew* e = r.note(10000, k.to);
        ASSERT_GE(e->transition_kind, 2) << k.to;
        ASSERT_EQ(e->partner_kind, 1) << k.to;
        EXPECT_EQ(e->desc_ix, k.desc) << k.to;
        EXPECT_EQ(slots(e, 0, static_cast<int>(k.cands.size())), k.cands) << k.to;
        // The plain recordings nearest to the new note wait in slots 8 to 11.
        EXPECT_NE(e->desc_slots[8], -1) << k.to;
    }
}

TEST(Sulpont, TurnChoiceSwapsOnAnOddPartnerFrame)
{
    // Two turning slurs at 76 and 78, equally near the note at 77: the one below the
    // note comes first, unless the partner plays an odd frame.
    std::vector<D> descs = {{60}, {70, 0, 1, 7}, {76, 0, 1, -7}, {70, 0, 1, 7}, {78, 0, 1, -7}};
    for (int frame : {10, 11}) {
        SulpontRig r(descs, 1);
        CNoteOnEventNew* p = r.note(0, 80, 10100);
        CVoiceAltStrings* pv = r.voice_for(p);
        p->voice = pv;
        pv->frm_pos_a = static_cast<float>(frame) + 0.5f;
        CNoteOnEventNew* e = r.note(10000, 77);
        ASSERT_EQ(r.instr.turn_down_descs.descs, (std::vector<int16_t>{2, 4}));
        // Slot 0 holds 76 (distance +1), slot 1 holds 78 (distance -1); an odd partner
        // frame swaps them.
        EXPECT_EQ(e->desc_ix, frame % 2 ? 4 : 2) << frame;
        p->voice = nullptr;
    }
}

TEST(Sulpont, LegatoRunFollowsTheRecordedRun)
{
    // Two recorded ascending runs 55-62-69: a run continues after the previous slur.
    std::vector<D> descs = {{60}, {55, 0, 1, 7}, {62, 0, 1, 7}, {69, 0, 1, 7},
                            {55, 0, 1, 7}, {62, 0, 1, 7}, {69, 0, 1, 7}};
    SulpontRig r(descs, 1);
    r.note(0, 55, 10100);
    CNoteOnEventNew* b = r.note(10000, 62, 10100);
    EXPECT_EQ(b->desc_ix, 2);  // of two equal recordings the earlier
    CNoteOnEventNew* c = r.note(20000, 69, 10100);
    EXPECT_EQ(c->desc_ix, 3);
    EXPECT_EQ(slots(c, 0, 7), (std::vector<int>{3, 6, 2, 5, 1, 4, -1}));
    // From the second run's 62 the run goes on to that run's 69.
    b->desc_ix = 5;
    r.instr.transition_select(&r.ch, c, r.ch.note_ons.begin());
    EXPECT_EQ(c->desc_ix, 6);
    // After the last entry the walk starts again at the list's start.
    b->desc_ix = 6;
    r.instr.transition_select(&r.ch, c, r.ch.note_ons.begin());
    EXPECT_EQ(c->desc_ix, 3);
    // Nothing within 3 semitones: the walk goes once round the list (from after the
    // partner's 3) and keeps the first of the nearest.
    CNoteOnEventNew* d = r.note(30000, 90);
    EXPECT_EQ(d->desc_ix, 6);
    EXPECT_FLOAT_EQ(d->desc_dists[0], 21.0f);
}

TEST(Sulpont, RepeatedLegatoNoteKeepsThePartnersTransposition)
{
    // The partner plays the plain recording at 60 for note 64 (4 semitones up); the
    // repeated note prefers the slur recording 4 semitones away, though 62 lies nearer.
    SulpontRig r({{60}, {62, 0, 1, 2}, {60, 0, 1, 2}, {68, 0, 1, -2}}, 1);
    CNoteOnEventNew* a = r.note(0, 64, 10100);
    ASSERT_EQ(a->desc_ix, 0);
    CNoteOnEventNew* b = r.note(10000, 64);
    ASSERT_EQ(b->interval, 0);
    EXPECT_EQ(slots(b, 0, 4), (std::vector<int>{2, 3, 1, -1}));
}

TEST(Sulpont, EightPlayersCrossFadeIntoThreePlainCandidates)
{
    SulpontRig r({{60}, {62}, {65}, {55, 0, 1, 7}, {62, 0, 1, 7}}, 8);
    r.note(0, 55, 10100);
    CNoteOnEventNew* h = r.note(10000, 62);
    ASSERT_GE(h->transition_kind, 2);
    EXPECT_EQ(slots(h, 8, 12), (std::vector<int>{1, 0, 2, -1}));
    std::vector<int> plain;
    for (CNoteOnEventNew* e = h; e; e = e->next_player()) {
        CVoiceAltStrings* v = r.voice_for(e);
        EXPECT_EQ(v->second_frm_active, 1);
        plain.push_back(v->desc_b);
    }
    EXPECT_EQ(plain, (std::vector<int>{1, 0, 2, 1, 0, 2, 1, 0}));
}

TEST(Sulpont, CrossFadeHandsTheVoiceToThePlainRecording)
{
    SulpontRig r({{60}, {55, 0, 1, 7}}, 1);
    r.note(0, 55, 10100);
    CNoteOnEventNew* e = r.note(10000, 60);
    ASSERT_EQ(e->desc_ix, 1);
    CVoiceAltStrings* v = r.voice_for(e);
    ASSERT_EQ(v->desc_b, 0);
    const CNoteDescNew& d = *r.instr.note_descs[1];
    // The slur fades in, then out by the turn frame while the plain recording fades in.
    EXPECT_FLOAT_EQ(v->frm_pos_a, 0.0f);
    EXPECT_FLOAT_EQ(v->frm_weight_a, 0.0f);
    EXPECT_EQ(v->family_frm, d.loop_end_frm);  // k = 81 frames on both recordings
    v->state = CInstrAltStrings::kSustain;
    float most_b = 0.0f;
    int steps = 0;
    while (v->second_frm_active && steps < 10000) {
        r.instr.note_state_machine(v);
        most_b = std::max(most_b, v->frm_weight_b);
        ++steps;
    }
    ASSERT_EQ(v->second_frm_active, 0);
    EXPECT_EQ(v->desc_a, 0);
    // The plain recording took over at its loop end, where its loop turned back.
    EXPECT_EQ(v->family_frm, r.instr.note_descs[0]->loop_start_frm);
    EXPECT_LT(v->frm_rate_a, 0.0f);
    EXPECT_EQ(v->gain_env_a.enabled, 0);
    EXPECT_NEAR(most_b, 1.0f, 0.05f);
    EXPECT_NEAR(v->frm_weight_a, 1.0f, 0.05f);
    EXPECT_EQ(v->state, CInstrAltStrings::kSustain);
}

TEST(Sulpont, UnconnectedAndConnectedAttacks)
{
    SulpontRig r({{60}, {60, 2}}, 1);
    CNoteOnEventNew* a = r.note(0, 60, 10100);
    CVoiceAltStrings* v = r.voice_for(a);
    // A plain recording: a fade from -50 dB over 0.5 s, 15% of the way to the loop end.
    EXPECT_NEAR(20.0f * std::log10(v->frm_weight_a), -50.0f, 1e-3f);
    EXPECT_NEAR(v->gain_env_a.poss[1] - v->gain_env_a.poss[0], 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(v->frm_pos_a, 12.0f);
    // No slur recording: a legato note plays a plain one, fading in from -6 dB.
    CNoteOnEventNew* b = r.note(10000, 62, 1000);
    ASSERT_GE(b->transition_kind, 2);
    CVoiceAltStrings* w = r.voice_for(b);
    EXPECT_EQ(w->second_frm_active, 0);
    EXPECT_NEAR(20.0f * std::log10(w->frm_weight_a), -6.0f, 1e-3f);
    EXPECT_FLOAT_EQ(w->frm_pos_a, 0.0f);
}

TEST(Sulpont, MissingSlurListsFallBackToPlainRecordings)
{
    // Only descending slurs: an ascending legato note finds no slur candidate, with
    // and without a legato partner, and plays the nearest plain recording.
    SulpontRig r({{60}, {67}, {70, 0, 1, -5}, {65, 0, 1, -5}}, 1);
    r.note(0, 72, 10100);
    CNoteOnEventNew* b = r.note(10000, 65, 10100);
    EXPECT_EQ(b->desc_ix, 3);
    CNoteOnEventNew* c = r.note(20000, 68, 10100);
    ASSERT_GE(c->transition_kind, 2);
    EXPECT_EQ(c->desc_ix, 1);
    EXPECT_EQ(c->desc_slots[8], -1);
    CNoteOnEventNew* d = r.note(40000, 71);
    EXPECT_EQ(d->desc_ix, 1);
    // No recording at all: nothing to play, the voice ends in silence.
    SulpontRig none({}, 2);
    CNoteOnEventNew* e = none.note(0, 60);
    EXPECT_EQ(e->desc_ix, -1);
    EXPECT_EQ(none.voice_for(e)->win_cur, nullptr);
}

TEST(Sulpont, CrossFadeOnLoopFramesFromTheFile)
{
    // A plain recording whose loop lies outside it (both loop points before its first
    // frame) loops the whole recording: the cross-fade into it runs as into a sound
    // loop, and the voice goes on moving through its frames instead of holding one.
    SulpontRig r({{60}, {55, 0, 1, 7}}, 1);
    r.instr.note_descs[0]->loop_points = {-5, -5};
    r.instr.init_instr_runtime();
    const CNoteDescNew& plain = *r.instr.note_descs[0];
    EXPECT_EQ(plain.loop_start_frm, plain.first_frm);
    EXPECT_EQ(plain.loop_end_frm, plain.last_frm);
    r.note(0, 55, 10100);
    CNoteOnEventNew* e = r.note(10000, 60);
    CVoiceAltStrings* v = r.voice_for(e);
    EXPECT_EQ(v->family_frm, r.instr.note_descs[1]->loop_end_frm);
    v->state = CInstrAltStrings::kSustain;
    int steps = 0;
    while (v->second_frm_active && steps < 10000) {
        r.instr.note_state_machine(v);
        ++steps;
    }
    ASSERT_EQ(v->second_frm_active, 0);
    EXPECT_EQ(v->desc_a, 0);
    float lo = v->frm_pos_a, hi = v->frm_pos_a;
    for (int k = 0; k < 2000; ++k) {
        r.instr.note_state_machine(v);
        ASSERT_TRUE(std::isfinite(v->frm_weight_a));
        lo = std::min(lo, v->frm_pos_a);
        hi = std::max(hi, v->frm_pos_a);
    }
    EXPECT_GE(lo, static_cast<float>(plain.first_frm));
    EXPECT_LE(hi, static_cast<float>(plain.last_frm));
    EXPECT_GT(hi - lo, 0.5f * static_cast<float>(plain.last_frm - plain.first_frm));
}

TEST(Sulpont, SlurOfAnotherNoteRisesOverTheHandOversPeriods)
{
    // Slur recordings at, below and above the played note advance by 1, less and more
    // than one frame per period: each rises over the same periods, so that it keeps
    // time with the fall of the voice it takes over from.
    for (int recorded : {60, 55, 65}) {
        SulpontRig r({{60}, {recorded, 0, 1, 5}}, 1);
        r.note(0, recorded - 5, 10100);
        CNoteOnEventNew* e = r.note(10000, 60);
        ASSERT_EQ(e->desc_ix, 1) << recorded;
        CVoiceAltStrings* v = r.voice_for(e);
        ASSERT_EQ(v->second_frm_active, 1) << recorded;
        const float rate = std::pow(2.0f, static_cast<float>(recorded - 60) / 12.0f);
        ASSERT_NEAR(v->frm_rate_a, rate, 1e-5f) << recorded;
        const float periods = std::ceil(r.instr.handover_secs_into(v) * v->note_f0) - 1.0f;
        const CEnv& a = v->gain_env_a;
        EXPECT_NEAR((a.poss[1] - a.poss[0]) / rate, periods, 1e-3f) << recorded;
        // The plain recording starts to rise where the slur has risen, on its own frames.
        EXPECT_NEAR(v->gain_env_b.poss[0] - v->frm_pos_b, a.poss[1] - a.poss[0], 1e-3f) << recorded;
    }
}

TEST(Sulpont, LatePlayersFollowAtStartsSpreadFromTheNoteOff)
{
    // Eight players on a held note; a live overlap takes four of them at once, the
    // other four follow at the held note's note-off. They start spread over the mode's
    // time spread from the note-off, on the 8-sample grid, rather than all at once,
    // where the beats of their hand-overs would add into one hole.
    SulpontRig r({{60}, {62}, {55, 0, 1, 7}, {62, 0, 1, 7}}, 8);
    r.mode.params[25] = 100.0f;  // time spread, ms
    CNoteOnEventNew* a = r.note(0, 55);
    CNoteOnEventNew* b = r.note(22050, 62);
    ASSERT_EQ(b->nm_new.live_overlap, 1);
    CSimpleEvent off;
    off.time = 30000;
    r.instr.process_note_off(&r.ch, a, &off);
    const uint32_t spread = static_cast<uint32_t>(0.1 * r.ch.fs);
    std::vector<uint32_t> starts;
    for (CNoteOnEventNew* e = a; e; e = e->next_player()) {
        if (e->player_pos < 4)
            continue;
        ASSERT_EQ(e->transition_state, 2) << e->player_pos;
        const CNoteOnEvent* g = e->next_note;
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->partner, e);
        EXPECT_GE(g->time, off.time);
        EXPECT_LE(g->time, off.time + spread);
        EXPECT_EQ(g->time % 8, 0u);
        EXPECT_EQ(g->length, 0u);  // the successor's key is down
        starts.push_back(g->time);
    }
    ASSERT_EQ(starts.size(), 4u);
    std::sort(starts.begin(), starts.end());
    EXPECT_GE(std::unique(starts.begin(), starts.end()) - starts.begin(), 3);
}

namespace {
// A voice of a player whose note has ended and whose paired successor starts later:
// whether it sounds on (goes_on) or releases.
template <class Instr>
bool sounds_on_before_a_later_successor()
{
    StringRig<Instr> r({{60}, {62}}, 1);
    CNoteOnEventNew* e = r.note(0, 60, 1000);
    CNoteOnEventNew* s = r.note(5000, 62, 1000);
    CInstrNew::link_successor(e, s, 2);
    CVoiceAltStrings* v = r.new_voice(e);
    v->samp_pos = 2000;  // past the note's end, before the successor's start
    bool goes_on = false, handed_over = false;
    const bool ends = r.instr.sustain_ends(v, &goes_on, &handed_over);
    EXPECT_NE(ends, goes_on);
    EXPECT_FALSE(handed_over);
    return goes_on;
}
}  // namespace

TEST(Sulpont, APlayerSoundsOnUntilItsLaterSuccessorTakesOver)
{
    // Released at its note's end, a bowed player would fall before its successor rises.
    EXPECT_TRUE(sounds_on_before_a_later_successor<CInstrSulpont>());
    // Harmonics release at the note's end.
    EXPECT_FALSE(sounds_on_before_a_later_successor<CInstrHarm>());
}

TEST(Sulpont, ShortSlurStillHandsTheVoiceToThePlainRecordingAtItsLevel)
{
    // A slur of 13 frames (its loop ending at frame 10) is shorter than the hand-over's
    // periods: it rises up to the turn itself, where the plain recording takes the
    // voice over at the note's level instead of at the zero weight of its rise.
    SulpontRig r(1, [](CInstrSulpont& in) {
        for (int i = 0; i < 2; ++i) {
            auto d = std::make_unique<CNoteDescNew>();
            d->first_frm = 0;
            d->last_frm = i == 0 ? 99 : 12;
            d->release_frm = -1;
            d->note = static_cast<int16_t>(i == 0 ? 60 : 55);
            if (i == 1) {
                d->attributes |= 0x4;
                d->slur_interval = 7;
            }
            in.note_descs.push_back(std::move(d));
        }
    });
    r.note(0, 55, 10100);
    CNoteOnEventNew* e = r.note(10000, 60);
    ASSERT_EQ(e->desc_ix, 1);
    CVoiceAltStrings* v = r.voice_for(e);
    ASSERT_EQ(v->second_frm_active, 1);
    ASSERT_FLOAT_EQ(v->gain_env_a.poss[1], static_cast<float>(v->family_frm));  // the rise ends at the turn
    v->state = CInstrAltStrings::kSustain;
    for (int steps = 0; v->second_frm_active && steps < 1000; ++steps)
        r.instr.note_state_machine(v);
    ASSERT_EQ(v->second_frm_active, 0);
    EXPECT_EQ(v->desc_a, 0);
    EXPECT_NEAR(v->frm_weight_a, 1.0f, 1e-3f);
    for (int steps = 0; steps < 50; ++steps)
        r.instr.note_state_machine(v);
    EXPECT_NEAR(v->frm_weight_a, 1.0f, 1e-3f);
}

TEST(Sulpont, SlurTakesUpARecordedAttacksPlainFromItsSustain)
{
    // The plain recording at 60 plays its recorded attack (type 2) over frames 0 to 20
    // and holds from frame 30: a slur into 60 cross-fades into its sustain, the head
    // player at the sustain's start, a later player as far into it as its share of the
    // chain. A plain recording without a recorded attack is taken up from its first frame.
    for (int type : {2, 0}) {
        for (int players : {1, 2}) {
            SulpontRig r(players, [&](CInstrSulpont& in) {
                for (int i = 0; i < 2; ++i) {
                    auto d = std::make_unique<CNoteDescNew>();
                    d->first_frm = 0;
                    d->last_frm = 99;
                    d->release_frm = -1;
                    d->note = static_cast<int16_t>(i == 0 ? 60 : 55);
                    if (i == 0) {
                        d->type = type;
                        d->attack_end_frm = 20;
                        d->loop_points = {30, 90};
                    } else {
                        d->attributes |= 0x4;
                        d->slur_interval = 5;
                    }
                    in.note_descs.push_back(std::move(d));
                }
            });
            r.note(0, 55, 10100);
            CNoteOnEventNew* h = r.note(10000, 60);
            ASSERT_GE(h->transition_kind, 2);
            const int first = type == 2 ? 30 : 0;
            const int half = (90 - first) / 2;
            int pos = 0;
            for (CNoteOnEventNew* e = h; e; e = e->next_player(), ++pos) {
                CVoiceAltStrings* v = r.voice_for(e);
                ASSERT_EQ(v->second_frm_active, 1) << type << " " << pos;
                ASSERT_EQ(v->desc_b, 0) << type << " " << pos;
                EXPECT_FLOAT_EQ(v->frm_pos_b, static_cast<float>(first + half * pos / players)) << type << " " << pos;
            }
            EXPECT_EQ(pos, players) << type;
        }
    }
}
