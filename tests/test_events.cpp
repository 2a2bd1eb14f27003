/*
 * Checks the life cycle of pooled event records: what a fresh record holds, which links are undone
 * when it is returned, and what a second return does. Records come from static pools through the
 * get functions and go back through the free functions, and several tests compare used_count
 * before and after to show that nothing stays taken. Notes are linked in two ways: next and head
 * chain the player events of one note, while next_note and partner join an earlier note to a later
 * one. The transition and descriptor tests build whole chains with make_chain and release them
 * from the head.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "engine/TalvexEvent.h"

namespace {
// Builds a note of n player events chained from its head.
std::vector<CNoteOnEvent*> make_chain(int n)
{
    std::vector<CNoteOnEvent*> chain;
    for (int i = 0; i < n; ++i) {
        CNoteOnEvent* e = CNoteOnEvent::get_note_on_event();
        e->type = kEventNoteOn;
        e->player_pos = static_cast<int8_t>(i);
        if (!chain.empty())
            chain.back()->next = e;
        // The first event is its own head. This must run before push_back, while an empty vector
        // still tells that the event is the first.
        e->head = chain.empty() ? e : chain.front();
        chain.push_back(e);
    }
    return chain;
}
}  // namespace

TEST(EventRecords, FreshRecordsHoldTheirResetValues)
{
    CSimpleEvent* s = CSimpleEvent::get_simple_event();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, 0);
    s->type = kEventController;
    CSimpleEvent::free_simple_event(s);

    // Dirty a record, return it, and take the same block again.
    CNoteOnEvent* dirty = CNoteOnEvent::get_note_on_event();
    ASSERT_NE(dirty, nullptr);
    dirty->type = kEventNoteOn;
    dirty->connected = dirty->transition_selected = dirty->scheduled = 1;
    dirty->player_ix = 3;
    dirty->player_pos = 2;
    dirty->note_state = CNoteOnEvent::kEnded;
    dirty->active_players = dirty->active_voices = 4;
    dirty->player_mask = 0xff;
    dirty->bpm = dirty->ppq_position = dirty->time_in_seconds = 7.0f;
    dirty->block_offset = 12;
    dirty->desc_ix = 9;
    dirty->playing_mode_ix = 2;
    dirty->desc_dists[0] = 1.0f;
    dirty->desc_slots[0] = 4;
    dirty->partner_kind = 1;
    dirty->transition_state = 4;
    CNoteOnEvent::free_note_on_event(dirty);

    CNoteOnEvent* e = CNoteOnEvent::get_note_on_event();
    // The pool must hand out the block returned last. Without this check the values below could
    // come from a block that was never dirtied, and would prove nothing about the reset.
    ASSERT_EQ(e, dirty);
    EXPECT_EQ(e->type, 0);
    EXPECT_EQ(e->connected, 0);
    EXPECT_EQ(e->transition_selected, 0);
    EXPECT_EQ(e->scheduled, 0);
    EXPECT_EQ(e->player_ix, 0);
    EXPECT_EQ(e->player_pos, 0);
    EXPECT_EQ(e->note_state, CNoteOnEvent::kWaiting);
    EXPECT_EQ(e->active_players, 0);
    EXPECT_EQ(e->active_voices, 0);
    EXPECT_EQ(e->player_mask, 0u);
    EXPECT_EQ(e->bpm, -1.0f);
    EXPECT_EQ(e->ppq_position, -1.0f);
    EXPECT_EQ(e->time_in_seconds, -1.0f);
    EXPECT_EQ(e->block_offset, -1);
    EXPECT_EQ(e->desc_ix, -1);
    EXPECT_FALSE(e->program);
    EXPECT_EQ(e->playing_mode_ix, -1);
    EXPECT_EQ(e->voice, nullptr);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(e->head, nullptr);
    // An unused candidate has slot -1 and the largest float as its distance, so a smaller distance
    // wins any comparison with it.
    EXPECT_EQ(e->desc_dists[0], FLT_MAX);
    EXPECT_EQ(e->desc_slots[0], -1);
    EXPECT_EQ(e->partner_kind, 0);
    EXPECT_EQ(e->transition_state, 0);
    EXPECT_EQ(e->partner, nullptr);
    EXPECT_EQ(e->next_note, nullptr);
    CNoteOnEvent::free_note_on_event(e);
}

TEST(EventRecords, ProgramReferenceIsReleasedWithTheRecord)
{
    // The object lives on the stack, so its count can still be read after the last reference is
    // gone.
    struct Program : CInstrProgram
    {
    } program;
    CNoteOnEvent* e = CNoteOnEvent::get_note_on_event();
    // The temporary pointer is destroyed at the end of the statement, which leaves a count of 1:
    // the record's own reference.
    e->program = CRefcntPtr<CInstrProgram>(&program);
    EXPECT_EQ(program.get_refcnt(), 1);
    CNoteOnEvent::free_note_on_event(e);
    EXPECT_EQ(program.get_refcnt(), 0);
}

TEST(EventRecords, FreeingUnlinksConnectedNotes)
{
    // The pool is shared by the whole process, so the end count is compared with this starting
    // value and not with 0.
    int32_t used = CNoteOnEvent::_note_on_event_pool.used_count;
    CNoteOnEvent* a = CNoteOnEvent::get_note_on_event();
    CNoteOnEvent* b = CNoteOnEvent::get_note_on_event();
    CNoteOnEvent* c = CNoteOnEvent::get_note_on_event();

    // b continues a; c is linked to b without continuing it.
    a->next_note = b;
    b->partner = a;
    b->partner_kind = 1;
    a->transition_state = 4;
    b->next_note = c;
    c->partner = b;
    c->partner_kind = 0;

    CNoteOnEvent::free_note_on_event(c);  // partner_kind 0: b keeps its next_note
    EXPECT_EQ(b->next_note, c);
    // Cleared by hand because c is already back in the pool, and freeing b would otherwise follow
    // the link and write to c's partner.
    b->next_note = nullptr;

    CNoteOnEvent::free_note_on_event(b);  // partner_kind 1: a loses its next_note
    EXPECT_EQ(a->next_note, nullptr);
    EXPECT_EQ(a->transition_state, 0);

    // A fresh record has partner_kind 0, so this also shows that clearing the later note's partner
    // does not depend on the kind.
    CNoteOnEvent* d = CNoteOnEvent::get_note_on_event();
    a->next_note = d;
    d->partner = a;
    CNoteOnEvent::free_note_on_event(a);  // freeing the earlier note clears the later note's partner
    EXPECT_EQ(d->partner, nullptr);
    CNoteOnEvent::free_note_on_event(d);
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, used);
}

TEST(EventRecords, SetDoneCancelsPendingTransitionsOfThePartner)
{
    std::vector<CNoteOnEvent*> earlier = make_chain(3);
    std::vector<CNoteOnEvent*> later = make_chain(2);
    earlier[0]->transition_state = 4;
    // The odd one out: cancelling resets state 4 to 0 but must leave this 2 alone, and must still
    // go on to the third event behind it.
    earlier[1]->transition_state = 2;
    earlier[2]->transition_state = 4;
    later[0]->partner = earlier[0];
    later[0]->partner_kind = 1;
    // Given the same link as later[0], so that its place in the chain is the one difference
    // between the two set_done calls.
    later[1]->partner = earlier[0];
    later[1]->partner_kind = 1;

    later[1]->set_done();  // not its chain's head: only its state changes
    EXPECT_EQ(later[1]->note_state, CNoteOnEvent::kDone);
    EXPECT_EQ(earlier[0]->transition_state, 4);

    later[0]->set_done();
    EXPECT_EQ(later[0]->note_state, CNoteOnEvent::kDone);
    EXPECT_EQ(earlier[0]->transition_state, 0);
    EXPECT_EQ(earlier[1]->transition_state, 2);
    EXPECT_EQ(earlier[2]->transition_state, 0);

    later[0]->partner_kind = 0;
    later[0]->partner = nullptr;
    // later[1] still names earlier[0] as its partner, so the later chain is returned first, while
    // that record is still in use.
    free_note_on_chain(later[0]);
    free_note_on_chain(earlier[0]);
}

TEST(EventRecords, CandidateDescriptorsGoRoundThePlayers)
{
    std::vector<CNoteOnEvent*> chain = make_chain(5);
    auto* head = static_cast<CNoteOnEventNew*>(chain[0]);
    const int16_t slots[4] = {5, -1, 7, 9};
    const float dists[4] = {0.5f, 0.6f, 0.7f, 0.8f};
    for (int i = 0; i < 4; ++i) {
        head->desc_slots[i] = slots[i];
        head->desc_dists[i] = dists[i];
    }
    // The expected values fit this path: dropping the -1 leaves slots 5, 7, 9 beside distances
    // 0.5, 0.6, 0.7. Entry 2 (9 with 0.7) then replaces entry 0, and players 1 to 4 take entries
    // 0, 1, 2, 0, which gives 9, 7, 9, 9.
    head->assign_desc_ixs_to_events(0, 4, 2, true);

    EXPECT_EQ(head->desc_slots[0], 9);
    EXPECT_EQ(head->desc_slots[1], 7);
    EXPECT_EQ(head->desc_slots[2], 9);
    EXPECT_EQ(head->desc_dists[0], 0.7f);  // distances keep their places during compaction
    EXPECT_EQ(head->desc_ix, 9);
    const int16_t expected[4] = {9, 7, 9, 9};
    const float expected_dists[4] = {0.7f, 0.6f, 0.7f, 0.7f};
    // Starts at 1 because the head, player 0, was checked above; hence the p - 1 into the expected
    // arrays.
    for (int p = 1; p < 5; ++p) {
        EXPECT_EQ(chain[p]->desc_ix, expected[p - 1]) << p;
        EXPECT_EQ(chain[p]->desc_slots[0], expected[p - 1]) << p;
        EXPECT_EQ(chain[p]->desc_dists[0], expected_dists[p - 1]) << p;
    }
    free_note_on_chain(chain[0]);
}

TEST(EventRecords, SecondReturnOfARecordIsRefused)
{
    int32_t used = CNoteOnEvent::_note_on_event_pool.used_count;
    CNoteOnEvent* a = CNoteOnEvent::get_note_on_event();
    CNoteOnEvent* b = CNoteOnEvent::get_note_on_event();
    a->next_note = b;
    b->partner = a;
    CNoteOnEvent::free_note_on_event(a);
    // The first return cleared this link. Setting it again makes a second clean-up visible, as
    // that would null it once more.
    b->partner = a;  // a stale link
    CNoteOnEvent::free_note_on_event(a);
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.get_refused_returns(), 1u);
    EXPECT_EQ(b->partner, a);  // the refused return touched nothing
    b->partner = nullptr;
    CNoteOnEvent::free_note_on_event(b);
    // A refused return must not lower the count either, or it would end below the starting value.
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, used);

    CSimpleEvent* s = CSimpleEvent::get_simple_event();
    CSimpleEvent::free_simple_event(s);
    CSimpleEvent::free_simple_event(s);
    EXPECT_EQ(CSimpleEvent::_simple_event_pool.get_refused_returns(), 1u);

    // The checks above expect exactly 1, so the counters go back to zero for whatever runs next in
    // this process.
    CNoteOnEvent::_note_on_event_pool.reset_refused_returns();
    CSimpleEvent::_simple_event_pool.reset_refused_returns();
}
