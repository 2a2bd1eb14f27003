#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/NoteDescNew.h"
#include "test_helpers.h"
#include "queued_note.h"

namespace {
constexpr int kPlayersParam = 55 - 47;

struct Phrase
{
    TestInstr instr;
    CPlayingMode mode;
    CInstrProgram program;
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CChannelNew& ch = core->channels[0]->chan_new;

    explicit Phrase(int players)
    {
        mode.instr = &instr;
        program.playing_modes.push_back(CRefcntPtr<CPlayingMode>(&mode));
        program.params[kPlayersParam] = static_cast<float>(players);
        ch.program = CRefcntPtr<CInstrProgram>(&program);
        ch.playing_mode_ix = 0;
        ch.delay_for_expression = 0;
        for (int i = 0; i < 10; ++i)
            instr.note_descs.push_back(std::make_unique<CNoteDescNew>());
    }

    // Queues a note-on as the engine does; length 0 while the key is down.
    CNoteOnEventNew* queue(uint32_t t, int note, uint32_t length = 0)
    {
        CNoteOnEventNew* e = queue_note_on(ch, t, note, length);
        return e;
    }

    void connect(CNoteOnEventNew* e)
    {
        for (auto it = ch.note_ons.begin(); it != ch.note_ons.end(); ++it)
            if (*it == e) {
                instr.connect(&ch, it);
                return;
            }
        FAIL() << "note not queued";
    }

    CNoteOnEventNew* played(uint32_t t, int note, uint32_t length = 0)
    {
        CNoteOnEventNew* e = queue(t, note, length);
        connect(e);
        return e;
    }

    static std::vector<CNoteOnEventNew*> chain(CNoteOnEventNew* h)
    {
        std::vector<CNoteOnEventNew*> v;
        for (CNoteOnEventNew* e = h; e; e = e->next_player())
            v.push_back(e);
        return v;
    }
};
}  // namespace

TEST(NoteConnect, FirstNoteTakesEveryPlayer)
{
    Phrase p(5);
    CNoteOnEventNew* a = p.played(1000, 60);
    auto c = Phrase::chain(a);
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(a->player_mask, 0x1fu);
    EXPECT_EQ(a->active_players, 5);
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i]->player_ix, i);
        EXPECT_EQ(c[i]->player_pos, static_cast<int>(i));
        EXPECT_EQ(c[i]->head, a);
        EXPECT_EQ(c[i]->transition_kind, 0);
        EXPECT_EQ(c[i]->partner, nullptr);
    }
    EXPECT_EQ(a->connected, 1);
}

TEST(NoteConnect, ChordMembersShareThePlayers)
{
    // 10 ms apart at 44.1 kHz: a chord. Five players among two notes: 2 each.
    Phrase p(5);
    CNoteOnEventNew* a = p.played(1000, 60);
    CNoteOnEventNew* b = p.played(1000 + 441, 64);
    EXPECT_EQ(Phrase::chain(a).size(), 2u);
    auto c = Phrase::chain(b);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0]->player_ix, 2);
    EXPECT_EQ(c[1]->player_ix, 3);
    EXPECT_EQ(b->player_mask, 0xcu);
    EXPECT_EQ(b->nm_new.has_company, 1);
    EXPECT_EQ(b->partner_kind, 0);
    EXPECT_EQ(b->transition_kind, 0);
}

TEST(NoteConnect, GapDecidesDetachedLegatoOrCompany)
{
    // An earlier note released at 20000; the new note starts at 20000 + offset.
    // The overlap limit for a note of unknown length at 44.1 kHz is 5512 samples.
    struct Case
    {
        int32_t offset;
        int kind;
        bool joins;
    };
    const Case cases[] = {
        {1323, 1, true},    // 30 ms after the release: detached
        {4410, 1, true},    // the largest gap that connects
        {4411, 0, false},   // too late to connect
        {-220, 3, true},    // 5 ms before the release: legato
        {-5511, 3, true},   // just inside the overlap limit
        {-5512, 0, false},  // overlap too long: company, no partner
    };
    for (const Case& k : cases) {
        Phrase p(1);
        CNoteOnEventNew* a = p.played(0, 60, 20000);
        CNoteOnEventNew* b = p.played(static_cast<uint32_t>(20000 + k.offset), 62);
        EXPECT_EQ(b->transition_kind, k.kind) << k.offset;
        EXPECT_EQ(b->partner == a && b->partner_kind == 1, k.joins) << k.offset;
        EXPECT_EQ(a->next_note == b, k.joins) << k.offset;
        if (k.joins) {
            EXPECT_EQ(b->gap_after_prev, k.offset) << k.offset;
            EXPECT_EQ(b->interval, 2) << k.offset;
            EXPECT_EQ(a->transition_state, 2) << k.offset;
            EXPECT_NEAR(b->nm_new.start_ratio, (20000 + k.offset) / 44100.0f, 1e-6f) << k.offset;
        }
        EXPECT_EQ(b->nm_new.has_company, k.offset == -5512 ? 1 : 0) << k.offset;
        EXPECT_EQ(Phrase::chain(b).size(), 1u) << k.offset;
    }
}

TEST(NoteConnect, SmallerIntervalWinsAmongLegatoCandidates)
{
    // Two released notes overlap the new note; the one a step away is its partner.
    Phrase p(1);
    CNoteOnEventNew* a = p.played(0, 62, 12000);
    CNoteOnEventNew* b = p.played(3000, 67, 9000);
    CNoteOnEventNew* c = p.played(11000, 61);
    EXPECT_EQ(c->partner, a);
    EXPECT_EQ(c->interval, -1);
    EXPECT_EQ(c->transition_kind, 3);
    EXPECT_EQ(b->next_note, nullptr);
}

TEST(NoteConnect, HeldPartnerWithEightPlayers)
{
    Phrase p(8);
    CNoteOnEventNew* a = p.played(0, 60);
    CNoteOnEventNew* b = p.played(22050, 62);
    auto pa = Phrase::chain(a);
    auto pb = Phrase::chain(b);
    ASSERT_EQ(pa.size(), 8u);
    ASSERT_EQ(pb.size(), 4u);
    EXPECT_EQ(b->nm_new.live_overlap, 1);
    EXPECT_EQ(b->gap_after_prev, INT32_MIN);
    EXPECT_EQ(a->active_players, 4);
    EXPECT_EQ(a->open_for_connect, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pb[i]->partner, pa[i]) << i;
        EXPECT_EQ(pb[i]->partner_kind, 1) << i;
        EXPECT_EQ(pb[i]->player_ix, i) << i;
        EXPECT_EQ(pb[i]->transition_kind, 3) << i;
        EXPECT_EQ(pa[i]->transition_state, 2) << i;
        EXPECT_EQ(pa[i]->next_note, pb[i]) << i;
        EXPECT_EQ(pa[i + 4]->transition_state, 4) << i;
        EXPECT_EQ(pa[i + 4]->next_note, nullptr) << i;
    }

    // At the held note's note-off its four other players follow the new note, each
    // on the next candidate descriptor in turn.
    b->desc_slots[0] = 5;
    b->desc_slots[1] = 7;
    b->desc_slots[2] = -1;
    CSimpleEvent off;
    off.time = 30000;
    p.instr.process_note_off(&p.ch, a, &off);
    pb = Phrase::chain(b);
    ASSERT_EQ(pb.size(), 8u);
    EXPECT_EQ(b->player_mask, 0xffu);
    EXPECT_EQ(b->active_players, 8);
    const int descs[4] = {5, 7, 5, 7};
    for (int i = 0; i < 4; ++i) {
        CNoteOnEventNew* g = pb[4 + i];
        EXPECT_EQ(g->time, 30000u) << i;
        EXPECT_EQ(g->player_ix, 4 + i) << i;
        EXPECT_EQ(g->player_pos, 4 + i) << i;
        EXPECT_EQ(g->head, b) << i;
        EXPECT_EQ(g->partner, pa[4 + i]) << i;
        EXPECT_EQ(g->partner_kind, 1) << i;
        EXPECT_EQ(g->desc_ix, descs[i]) << i;
        EXPECT_EQ(g->transition_selected, 1) << i;
        EXPECT_EQ(pa[4 + i]->transition_state, 2) << i;
        EXPECT_EQ(pa[4 + i]->length, 30000u) << i;
    }
}

TEST(NoteConnect, LateTransitionWithoutCandidatesEndsThePlayer)
{
    // A successor without any candidate or chosen descriptor gives the players that
    // stayed on the held note nothing to follow with: they end with their note.
    Phrase p(8);
    CNoteOnEventNew* a = p.played(0, 60);
    CNoteOnEventNew* b = p.played(22050, 62);
    CSimpleEvent off;
    off.time = 30000;
    p.instr.process_note_off(&p.ch, a, &off);
    EXPECT_EQ(Phrase::chain(b).size(), 4u);
    for (CNoteOnEventNew* e : Phrase::chain(a))
        EXPECT_NE(e->transition_state, 4);
}

TEST(NoteConnect, NoteOffAtTheNoteOnDropsTheNote)
{
    Phrase p(2);
    CNoteOnEventNew* a = p.played(1000, 60);
    CSimpleEvent off;
    off.time = 1000;
    p.instr.process_note_off(&p.ch, a, &off);
    for (CNoteOnEventNew* e : Phrase::chain(a)) {
        EXPECT_EQ(e->note_state, CNoteOnEvent::kDone);
        EXPECT_EQ(e->scheduled, 1);
        EXPECT_EQ(e->handled, 1);
        EXPECT_EQ(e->voice, nullptr);
    }
    EXPECT_EQ(a->active_players, 0);
}

TEST(NoteConnect, APartnerWithEveryPlayerHandedOverGivesNoPlayerEvents)
{
    Phrase p(3);
    CNoteOnEventNew* a = p.played(0, 60, 20000);
    ASSERT_EQ(Phrase::chain(a).size(), 3u);
    for (CNoteOnEventNew* e : Phrase::chain(a))
        e->transition_state = 2;  // each player already continues in a later note
    CNoteOnEventNew* b = p.played(20000 + 1323, 62);
    EXPECT_EQ(Phrase::chain(b).size(), 1u);
    EXPECT_EQ(b->active_players, 0);
    EXPECT_EQ(b->player_mask, 0u);
    EXPECT_EQ(b->partner, nullptr);
    EXPECT_EQ(b->partner_kind, 0);
    EXPECT_EQ(a->open_for_connect, 0);
    // The note is not left waiting for ever: its own event is attacked and ends with
    // its voice.
    p.instr.schedule_voices(&p.ch, b);
    ASSERT_NE(b->voice, nullptr);
    EXPECT_EQ(b->voice_msg_type, 1);
    EXPECT_EQ(b->note_state, CNoteOnEvent::kSounding);
}

TEST(NoteConnect, ScheduleStartsTheAttackingPlayers)
{
    Phrase p(3);
    CNoteOnEventNew* a = p.played(0, 60, 5000);
    p.instr.schedule_voices(&p.ch, a);
    EXPECT_EQ(a->scheduled, 1);
    EXPECT_EQ(p.ch.voices.size(), 3u);
    for (CNoteOnEventNew* e : Phrase::chain(a)) {
        EXPECT_NE(e->voice, nullptr);
        EXPECT_EQ(e->voice_msg_type, 1);
        EXPECT_EQ(e->note_state, CNoteOnEvent::kSounding);
    }
    // A legato successor waits for its partner's voice.
    CNoteOnEventNew* b = p.played(4900, 62);
    p.instr.schedule_voices(&p.ch, b);
    EXPECT_EQ(p.ch.voices.size(), 3u);
    for (CNoteOnEventNew* e : Phrase::chain(b)) {
        EXPECT_EQ(e->voice, nullptr);
        EXPECT_EQ(e->note_state, CNoteOnEvent::kWaiting);
    }
}

TEST(NoteConnect, LegatoFactors)
{
    struct Case
    {
        float start_ratio;
        bool partner;
        float factor;
    };
    const Case cases[] = {
        {0.1f, true, 0.9625f}, {0.15f, true, 0.9625f}, {2.0f, true, 0.5f},
        {4.0f, true, 0.0f},    {5.0f, true, 0.0f},     {0.1f, false, 0.0f},
    };
    CNoteOnEventNew partner;
    for (const Case& k : cases) {
        CNoteOnEventNew e;
        e.partner = k.partner ? &partner : nullptr;
        e.nm_new.start_ratio = k.start_ratio;
        EXPECT_FLOAT_EQ(CInstrNew::legato_factor(&e), k.factor) << k.start_ratio;
    }
}

TEST(NoteConnect, ReleaseSeconds)
{
    Phrase p(1);
    p.mode.smoothed_params[11] = 0.4f;
    CNoteOnEventNew* a = p.played(0, 60);
    TestVoice v;
    v.note_event = a;
    const float cases[][2] = {{0.0f, 0.05f}, {0.1f, 0.05f}, {1.55f, 0.225f}, {3.0f, 0.4f}, {10.0f, 0.4f}};
    for (const auto& k : cases)
        EXPECT_NEAR(p.instr.calc_release_secs(&v, k[0]), k[1], 1e-6f) << k[0];
}

TEST(NoteConnect, NextCandidateSlot)
{
    const int cases[][3] = {{2, 3, 0}, {2, 0, 1}, {3, 2, 0}, {1, 0, 0}, {0, 3, 0}, {0, -1, 0}, {-2, 5, 0}};
    for (const auto& k : cases)
        EXPECT_EQ(CInstrNew::get_next_distance_ix(k[0], k[1]), k[2]) << k[0] << " " << k[1];
}

TEST(NoteConnect, HandOverSetsNoteReachedBitAndDetune)
{
    struct Case
    {
        int note;
        float factor;
    };
    // Range notes 40 and 80: middle 60.
    const Case cases[] = {{60, 1.0f}, {72, 1.5f}, {48, 0.75f}};
    for (const Case& k : cases) {
        Phrase p(2);
        p.instr.range_note1 = 40;
        p.instr.range_note2 = 80;
        p.mode.smoothed_params[9] = 30.0f;
        CNoteOnEventNew* a = p.played(0, k.note);
        CNoteOnEventNew* e = Phrase::chain(a)[1];
        TestVoice v;
        v.channel = &p.ch;
        v.note_event = e;
        p.instr.T_frm_reached(&v);
        p.ch.apply_hand_overs();  // the channel's next control tick
        EXPECT_EQ(a->handed_over_mask, 2u) << k.note;
        EXPECT_EQ(e->note_state, CNoteOnEvent::kSounding) << k.note;
        EXPECT_EQ(v.note, k.note) << k.note;
        EXPECT_FLOAT_EQ(v.detune_amount, 30.0f) << k.note;
        EXPECT_FLOAT_EQ(v.detune_pitch_factor, k.factor) << k.note;
        EXPECT_EQ(p.ch.had_note, 1) << k.note;
    }
}

TEST(NoteConnect, HandOverCapturesThePitchWheel)
{
    // A legato hand-over of 2 semitones up or down while the wheel is held.
    struct Case
    {
        int interval;
        float bend;
        int direction;
        int16_t state_before;
        int32_t age;  // samples since the last hand-over
        int16_t state_after;
        int mode_after;
        float bend_after;
    };
    const Case cases[] = {
        {2, 0.5f, 1, 0, 10000, 1, 1, -1.0f},   // glide up from a bent wheel
        {2, 0.5f, -1, 0, 10000, 1, 2, 0.0f},   // wheel moved down last: no glide
        {-2, -0.5f, 1, 0, 10000, 1, 3, 0.0f},  // downward
        {2, 0.1f, 1, 0, 10000, 0, 0, 0.1f},    // wheel near the middle: no capture
        {2, 0.5f, 1, 0, 1000, 0, 0, 0.5f},     // within the chord window of the last one
        {2, 0.5f, 1, 2, 10000, 2, 0, 0.5f},    // plain pitch bend stays
        {2, 0.5f, 1, 3, 10000, 1, 1, -1.0f},   // any other state frees the wheel first
    };
    for (const Case& k : cases) {
        Phrase p(1);
        CNoteOnEventNew* e = p.played(20000, 62);
        e->partner_kind = 1;
        e->interval = static_cast<int16_t>(k.interval);
        p.ch.bend_state = k.state_before;
        p.ch.bend_glide_mode = 0;
        p.ch.bend_smoothed = k.bend;
        p.ch.bend = 0.25f;
        p.ch.bend_direction = static_cast<int16_t>(k.direction);
        p.ch.had_note = 1;
        p.ch.last_note_time = 20000 - k.age;
        TestVoice v;
        v.channel = &p.ch;
        v.note_event = e;
        v.samp_pos = 20000;
        p.instr.T_frm_reached(&v);
        // The voice plays its capture at once; the channel's bend, state and note time
        // wait for its next control tick.
        const bool captures = k.state_after == 1 && k.state_before != 1;
        EXPECT_FLOAT_EQ(v.played_bend(), captures ? k.bend_after : k.bend) << k.interval << " " << k.state_before;
        EXPECT_EQ(p.ch.bend_state, k.state_before);
        EXPECT_FLOAT_EQ(p.ch.bend_smoothed, k.bend);
        EXPECT_EQ(p.ch.last_note_time, 20000 - k.age);
        p.ch.apply_hand_overs();
        EXPECT_FLOAT_EQ(v.played_bend(), k.bend_after) << k.interval << " " << k.state_before;
        EXPECT_EQ(p.ch.bend_state, k.state_after) << k.interval << " " << k.state_before << " " << k.age;
        EXPECT_EQ(p.ch.bend_glide_mode, k.mode_after) << k.interval << " " << k.state_before;
        EXPECT_FLOAT_EQ(p.ch.bend_smoothed, k.bend_after) << k.interval << " " << k.state_before;
        EXPECT_FLOAT_EQ(p.ch.bend_at_glide, k.state_after == 1 && k.state_before != 1 ? 0.25f : 0.0f) << k.interval;
        EXPECT_EQ(p.ch.last_note_time, 20000);
        e->partner_kind = 0;
    }
}

TEST(NoteConnect, HandOversTakeEffectAtTheTickInTheOrderOfTheirSamples)
{
    // Two hand-overs 100 samples apart with the wheel held up, noted in the order their
    // voices rendered them (the later one first): the tick applies them by their samples.
    struct Case
    {
        float earlier_interval, later_interval;
        int16_t state_after;
        float bend_after;
    };
    const Case cases[] = {
        {-1.0f, 2.0f, 0, 0.5f},  // the earlier takes nothing; the later falls in its chord window
        {2.0f, -1.0f, 1, -1.0f},  // the earlier takes the wheel
    };
    for (const Case& k : cases) {
        Phrase p(1);
        CNoteOnEventNew* a = p.played(20000, 62);
        p.ch.bend_state = 0;
        p.ch.bend_smoothed = 0.5f;
        p.ch.bend_direction = 1;
        p.ch.had_note = 1;
        p.ch.last_note_time = 0;
        p.ch.note_hand_over(20100, k.later_interval, a);
        p.ch.note_hand_over(20000, k.earlier_interval, a);
        EXPECT_EQ(p.ch.bend_state, 0);
        p.ch.apply_hand_overs();
        EXPECT_EQ(p.ch.bend_state, k.state_after) << k.earlier_interval;
        EXPECT_FLOAT_EQ(p.ch.bend_smoothed, k.bend_after) << k.earlier_interval;
        EXPECT_EQ(p.ch.last_note_time, 20100) << k.earlier_interval;
        EXPECT_EQ(p.ch.pending_hand_over_count, 0);
    }
}
