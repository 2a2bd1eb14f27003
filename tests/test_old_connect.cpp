// The old engine's phrase connection and transition choice.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "old_engine/OldScoreCurves.h"
#include "old_phrase.h"

TEST(OldConnect, RateCountsAndTables)
{
    OldPhrase p(1);
    EXPECT_EQ(p.ch.connect_gap, 2645);
    EXPECT_EQ(p.ch.chord_window, 1102);
    EXPECT_EQ(p.ch.overlap_floor, 4410);
    EXPECT_EQ(p.ch.short_note, 13230);
    EXPECT_EQ(p.ch.one_second, 44100);
    // A tenth of a second of control hops is 8 at every rate.
    for (double rate : {11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        ASSERT_TRUE(p.core->set_fs(rate)) << rate;
        EXPECT_EQ(p.ch.handover_frames, 8) << rate;
        EXPECT_EQ(p.ch.handover_time, static_cast<int32_t>(rate * static_cast<double>(0.1f))) << rate;
    }

    const struct { int interval; float value; } tab[] = {{0, 0.0f}, {1, 0.72451f}, {12, 1.25f}, {127, 2.27949f}, {-128, -2.28427f}, {-12, -1.25f}};
    for (const auto& t : tab)
        EXPECT_NEAR(CChannelOld::pitch_interval(t.interval), t.value, 2e-5) << t.interval;
    EXPECT_NEAR(old_length_score(2.5625), 0.5, 1e-12);
    EXPECT_NEAR(old_gap_score(0.15), 0.5, 1e-12);
}

TEST(OldConnect, FirstNoteTakesEveryPlayerAndChordsShareThem)
{
    OldPhrase p(3);
    p.usual_descs();
    CNoteOnEventOld* a = p.played(1000, 60);
    auto ca = OldPhrase::chain(a);
    ASSERT_EQ(ca.size(), 3u);
    EXPECT_EQ(a->transition_kind, 0);
    EXPECT_EQ(a->gap_after_prev, 0);
    EXPECT_EQ(a->player_mask, 7u);
    for (size_t i = 0; i < ca.size(); ++i) {
        EXPECT_EQ(ca[i]->player_ix, i);
        EXPECT_EQ(ca[i]->player_pos, static_cast<int>(i));
        EXPECT_EQ(ca[i]->head, a);
    }

    // 20 ms later: a chord member. 3 players over 2 notes make 1.5, rounded down to 1;
    // the first note keeps player 0 and its other players (not sounding) are removed.
    const int32_t before = CNoteOnEvent::_note_on_event_pool.used_count;
    CNoteOnEventOld* b = p.played(1000 + 882, 64);
    EXPECT_EQ(b->nm_old.has_company, 1);
    EXPECT_EQ(b->partner, nullptr);
    EXPECT_EQ(OldPhrase::chain(a).size(), 1u);
    EXPECT_EQ(a->active_players, 1);
    EXPECT_TRUE(a->open_for_connect);
    auto cb = OldPhrase::chain(b);
    ASSERT_EQ(cb.size(), 1u);
    EXPECT_EQ(b->player_ix, 1);
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, before + 1 - 2);  // b in, two players out
    p.expect_pools_balanced_after_kill();
}

TEST(OldConnect, HalfAPlayerRoundsDown)
{
    // 5 players over a chord of two notes: 2.5 make 2.
    OldPhrase p(5);
    p.usual_descs();
    p.played(1000, 60);
    CNoteOnEventOld* b = p.played(1100, 67);
    EXPECT_EQ(OldPhrase::chain(b).size(), 2u);
    p.expect_pools_balanced_after_kill();
}

TEST(OldConnect, PlayersShareTheProgramsNumberOfPlayersAsItStands)
{
    // A controller mapped to "number of players" sets any value of its range 1..16; the
    // panel, NRPN and a restored state set whole numbers. The share of a note is that
    // value over the notes of the chord, rounded (halves down); player slots are taken
    // among the whole players. Values outside the range count as its ends.
    struct Case
    {
        float players;
        int notes;           // 1, or 2 for a chord
        size_t chain;        // player events of the last note
    } cases[] = {
        {2.9f, 1, 3},  {2.9f, 2, 1},  {5.2f, 2, 3}, {4.6f, 2, 2}, {5.0f, 2, 2},
        {16.0f, 1, 16}, {40.0f, 1, 16}, {0.3f, 1, 1}, {-3.0f, 1, 1}, {NAN, 1, 1},
    };
    for (const Case& c : cases) {
        OldPhrase p(1);
        p.usual_descs();
        p.program.params[OldPhrase::kPlayersParam] = c.players;
        CNoteOnEventOld* e = p.played(1000, 60);
        if (c.notes == 2)
            e = p.played(1100, 67);
        const auto chain = OldPhrase::chain(e);
        EXPECT_EQ(chain.size(), c.chain) << c.players << " " << c.notes;
        const int whole = std::isfinite(c.players) ? std::max(1, std::min(16, static_cast<int>(c.players))) : 1;
        for (const CNoteOnEventOld* m : chain)
            EXPECT_LT(m->player_ix, whole) << c.players << " " << c.notes;
        p.expect_pools_balanced_after_kill();
    }
}

TEST(OldConnect, DetachedWithinTheGapOnly)
{
    struct Case { int32_t after_release; bool articulated; bool connects; uint8_t kind; };
    const Case cases[] = {
        {2205, false, true, 0},   // 50 ms
        {2205, true, true, 1},    // 50 ms, the instrument has articulated attacks
        {3087, false, false, 0},  // 70 ms: too far
    };
    for (const Case& c : cases) {
        OldPhrase p(2);
        p.usual_descs();
        if (!c.articulated)
            p.instr.note_descs[4]->type = 9, p.instr.init_instr_runtime();
        CNoteOnEventOld* a = p.played(1000, 60, 10000);
        CNoteOnEventOld* b = p.played(1000 + 10000 + static_cast<uint32_t>(c.after_release), 62, 5000);
        SCOPED_TRACE(c.after_release);
        EXPECT_EQ(b->transition_kind, c.kind);
        EXPECT_FALSE(a->open_for_connect);
        auto ca = OldPhrase::chain(a);
        auto cb = OldPhrase::chain(b);
        ASSERT_EQ(cb.size(), 2u);
        if (c.connects) {
            EXPECT_EQ(b->gap_after_prev, c.after_release);
            EXPECT_EQ(b->interval, 2);
            EXPECT_EQ(a->active_players, 0);
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(ca[i]->transition_state, 2);
                EXPECT_EQ(ca[i]->next_note, cb[i]);
                EXPECT_EQ(cb[i]->partner, ca[i]);
                EXPECT_EQ(cb[i]->partner_kind, 1);
                EXPECT_EQ(cb[i]->player_ix, ca[i]->player_ix);
            }
        } else {
            EXPECT_EQ(b->partner, nullptr);
            EXPECT_EQ(b->gap_after_prev, 0);
            EXPECT_EQ(ca[0]->transition_state, 0);
        }
        p.expect_pools_balanced_after_kill();
    }
}

TEST(OldConnect, RepeatContinuesEveryPlayer)
{
    OldPhrase p(3);
    p.usual_descs();
    CNoteOnEventOld* a = p.played(1000, 60, 8000);
    CNoteOnEventOld* b = p.played(1000 + 8000 + 500, 60, 8000);
    EXPECT_EQ(b->transition_kind, 4);
    auto ca = OldPhrase::chain(a);
    auto cb = OldPhrase::chain(b);
    ASSERT_EQ(cb.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ca[i]->transition_state, 2);
        EXPECT_EQ(cb[i]->partner, ca[i]);
    }
    // The repeat descriptor (recorded interval 0, short gap) is the choice.
    EXPECT_EQ(b->old_desc_ix, 5);
    p.expect_pools_balanced_after_kill();
}

// A slur from a held note: a solo player's voice goes on into the new note (hand-over).
// In a section the held note is listed, so the new note takes half the players: they
// hand over, and the others wait for the held note's release.
TEST(OldConnect, HeldPartnerSlursOrOverlaps)
{
    struct Case { int players; int delay; std::vector<int> states; };
    const Case cases[] = {{1, 0, {2}}, {4, 0, {2, 2, 4, 4}}, {3, 0, {2, 4, 4}}, {1, 1, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.players);
        SCOPED_TRACE(c.delay);
        OldPhrase p(c.players);
        p.usual_descs();
        p.ch.delay_for_expression = c.delay;
        CNoteOnEventOld* a = p.played(1000, 60);
        CNoteOnEventOld* b = p.played(1000 + 20000, 62);
        EXPECT_EQ(b->nm_old.has_company, 1);
        if (c.delay == 0) {
            EXPECT_EQ(b->gap_after_prev, INT32_MIN);
            EXPECT_EQ(b->nm_old.live_overlap, 1);
            EXPECT_EQ(b->transition_kind, 3);
            EXPECT_EQ(b->partner, a);
            EXPECT_FALSE(a->open_for_connect);
            const std::vector<CNoteOnEventOld*> ca = OldPhrase::chain(a), cb = OldPhrase::chain(b);
            ASSERT_EQ(ca.size(), c.states.size());
            size_t handed = 0;
            for (size_t i = 0; i < ca.size(); ++i) {
                EXPECT_EQ(ca[i]->transition_state, c.states[i]) << i;
                if (c.states[i] != 2) {
                    EXPECT_EQ(ca[i]->next_note, nullptr) << i;
                    continue;
                }
                ASSERT_LT(handed, cb.size());
                EXPECT_EQ(ca[i]->next_note, cb[handed]) << i;
                EXPECT_EQ(cb[handed]->partner, ca[i]) << i;
                ++handed;
            }
            EXPECT_EQ(handed, cb.size());
            // Players handed over no longer count for the held note.
            EXPECT_EQ(a->active_players, static_cast<int>(ca.size() - handed));
        } else {
            EXPECT_EQ(b->partner, nullptr);
            EXPECT_EQ(b->transition_kind, 0);
            EXPECT_TRUE(a->open_for_connect);
        }
        p.expect_pools_balanced_after_kill();
    }
}

TEST(OldConnect, LeapAfterAShortNoteAndAccentedSlur)
{
    OldPhrase p(1);
    p.usual_descs();
    // Overlapping a note shorter than 0.3 s by 100 samples: a slur up a fifth.
    p.played(1000, 60, 5000);
    CNoteOnEventOld* b = p.played(1000 + 5000 - 100, 67, 5000);
    EXPECT_EQ(b->transition_kind, 2);
    EXPECT_EQ(b->gap_after_prev, -100);
    EXPECT_EQ(b->old_desc_ix, 3);  // the leap descriptor
    CNoteOnEventOld* c = p.played(5900 + 5000 - 100, 69, 5000, 110);
    EXPECT_EQ(c->transition_kind, 1);  // accented, the instrument has articulated attacks
    EXPECT_EQ(c->old_desc_ix, 4);
    p.expect_pools_balanced_after_kill();
}

TEST(OldConnect, TransitionChoiceOrdersAndHandsOutCandidates)
{
    OldPhrase p(3);
    p.desc(0, 2, 60);
    p.desc(100, 2, 60);
    p.desc(200, 2, 60);  // the same as descriptor 1: an equal cost
    p.desc(300, 2, 72);  // an octave away
    CNoteOnEventOld* a = p.played(1000, 60);
    EXPECT_EQ(a->desc_slots[0], 1);
    EXPECT_EQ(a->desc_slots[1], 2);
    EXPECT_EQ(a->desc_slots[2], 3);
    EXPECT_EQ(a->desc_slots[3], -1);
    EXPECT_FLOAT_EQ(a->desc_dists[0], a->desc_dists[1]);
    EXPECT_TRUE(std::isinf(a->desc_dists[3]));
    auto ca = OldPhrase::chain(a);
    EXPECT_EQ(ca[0]->old_desc_ix, 1);
    EXPECT_EQ(ca[1]->old_desc_ix, 2);
    EXPECT_EQ(ca[2]->old_desc_ix, 3);

    // A player never repeats its predecessor's descriptor while another one is there.
    CNoteOnEventOld* b = p.played(40000, 60, 5000);  // a repeat of the held note
    auto cb = OldPhrase::chain(b);
    ASSERT_EQ(cb.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(cb[i]->old_desc_ix, ca[i]->old_desc_ix) << i;
    p.expect_pools_balanced_after_kill();
}

TEST(OldConnect, PitchDistanceBelowCountsMoreInFamily3)
{
    for (int16_t family : {1, 3}) {
        OldPhrase p(1, family);
        p.desc(0, 2, 60);
        p.desc(100, 2, 64);  // 4 above the note
        p.desc(200, 2, 56);  // 4 below the note
        p.desc(300, 2, 80);
        CNoteOnEventOld* a = p.played(1000, 60);
        // For family 3 a note below a descriptor pays 1.5 times: descriptor 2 wins.
        EXPECT_EQ(a->desc_slots[0], family == 3 ? 2 : 1);
        EXPECT_NEAR(a->desc_dists[0], 1.0f / 9.0f, 1e-6);
        EXPECT_NEAR(a->desc_dists[1], family == 3 ? 0.25f : 1.0f / 9.0f, 1e-6);
        EXPECT_NEAR(a->desc_dists[2], 1.0f, 1e-6);  // the pitch term never exceeds 1
        p.expect_pools_balanced_after_kill();
    }
}

TEST(OldConnect, NoDescriptorOrNoProgramLeavesPlayersSilent)
{
    OldPhrase p(2);
    p.desc(0, 2, 60);  // only descriptor 0: no candidate
    CNoteOnEventOld* a = p.scheduled(1000, 60);
    for (CNoteOnEventOld* e : OldPhrase::chain(a)) {
        EXPECT_EQ(e->old_desc_ix, -1);
        EXPECT_EQ(e->voice, nullptr);
        EXPECT_EQ(e->note_state, CNoteOnEvent::kDone);
    }
    EXPECT_TRUE(p.ch.voices.empty());
    // The channel's pass frees the silent note once it is handled.
    a->handled = 1;
    p.core->channels[0]->process(64, 2000);
    EXPECT_TRUE(p.ch.note_ons.empty());

    CNoteOnEventOld* b = p.queue(50000, 62);
    b->program = CRefcntPtr<CInstrProgram>();
    p.connect(b);
    p.ch.transition_select(b);
    p.ch.schedule_voices(b);
    EXPECT_TRUE(b->connected && b->transition_selected && b->scheduled);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->active_players, 0);
    p.expect_pools_balanced_after_kill();
}

TEST(OldConnect, SpliceStartsBeforeTheDescriptorsNote)
{
    OldPhrase p(1);
    p.desc(0, 2, 60);
    p.desc(100, 2, 60);
    p.desc(107, 1, 60);  // lead-in (3 x 7) >> 2 = 5 frames
    p.desc(100000, 1, 60);  // far from the previous one: a lead-in of 0.75 s of frames
    CNoteOnEventOld* e = p.queue(1000, 60);
    struct Case { int desc; int frames; int spread; int32_t delay_hops; int32_t start; };
    const Case cases[] = {
        {2, 0, 0, 0, 107}, {2, 9, 0, 4, 102}, {2, 3, 1, 0, 103}, {2, -4, 0, 0, 107},
        {1, 2, 0, 0, 98},  {0, 2, 0, 2, 0},   {3, 200, 0, 200 - 129, 100000 - 129},
    };
    for (const Case& c : cases) {
        e->old_desc_ix = static_cast<int16_t>(c.desc);
        e->nm_old.spread_frames = c.spread;
        e->nm_old.start_delay = -1;
        p.ch.set_transition_splice(e, c.frames);
        EXPECT_EQ(e->nm_old.start_delay, c.delay_hops * p.ch.adv) << c.desc << " " << c.frames;
        EXPECT_EQ(e->nm_old.start_frame, c.start) << c.desc << " " << c.frames;
    }
    // An index outside the descriptors (none, or one from a damaged note) changes nothing.
    for (int16_t bad : {-1, 4, 300}) {
        e->old_desc_ix = bad;
        e->nm_old.start_frame = 77;
        e->nm_old.start_delay = 5;
        p.ch.set_transition_splice(e, 3);
        EXPECT_EQ(e->nm_old.start_frame, 77);
        EXPECT_EQ(e->nm_old.start_delay, 5);
    }
    p.expect_pools_balanced_after_kill();
}
