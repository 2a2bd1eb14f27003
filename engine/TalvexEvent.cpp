/*
 * Supplies the engines' event records from two process-wide pools and looks after the links
 * between note-ons. A record is built in a pool block when taken, and a getter returns null when
 * the pool gives no block. A note-on must be unlinked from its neighbours before its block goes
 * back, which free_note_on_event does for one record and free_note_on_chain for a head with its
 * players.
 */
#include "engine/TalvexEvent.h"

#include <cfloat>
#include <new>

// Built at load, the simple-event pool first.
CStaticPool CSimpleEvent::_simple_event_pool(sizeof(CSimpleEvent), 2 * CSimpleEvent::kPerEngine, alignof(CSimpleEvent));
CStaticPool CNoteOnEvent::_note_on_event_pool(sizeof(CNoteOnEvent), 2 * CNoteOnEvent::kPerEngine, alignof(CNoteOnEvent));

CSimpleEvent* CSimpleEvent::get_simple_event()
{
    void* block = _simple_event_pool.get_block();
    if (!block)
        return nullptr;
    return new (block) CSimpleEvent();
}

// The block goes back without a destructor call, which is fine only as long as the record holds
// plain values.
void CSimpleEvent::free_simple_event(CSimpleEvent* event)
{
    if (event)
        _simple_event_pool.free_block(event);
}

CNoteOnEvent::CNoteOnEvent()
{
    for (int i = 0; i < 16; ++i) {
        desc_dists[i] = 0.0f;
        desc_slots[i] = 0;
    }
    // Slot 0 starts as no candidate: a negative index, which assign_desc_ixs_to_events drops, at
    // the largest distance.
    desc_dists[0] = FLT_MAX;
    desc_slots[0] = -1;
}

CNoteOnEvent* CNoteOnEvent::get_note_on_event()
{
    void* block = _note_on_event_pool.get_block();
    if (!block)
        return nullptr;
    // A free block always holds a destroyed record whose program pointer is empty, so
    // constructing a fresh record in it drops no reference.
    return new (block) CNoteOnEvent();
}

void CNoteOnEvent::free_note_on_event(CNoteOnEvent* e)
{
    if (!e)
        return;
    // A second return is refused before anything of the record is touched.
    if (!_note_on_event_pool.is_handed_out(e)) {
        _note_on_event_pool.free_block(e);  // counts and reports the refusal
        return;
    }
    // Both neighbours must forget this record, or they would point into a block that may be handed
    // out again.
    if (e->next_note)
        e->next_note->partner = nullptr;
    if (e->partner && e->partner_kind != 0) {
        e->partner->next_note = nullptr;
        e->partner->transition_state = 0;
    }
    e->~CNoteOnEvent();  // releases the program reference
    new (e) CNoteOnEvent();
    _note_on_event_pool.free_block(e);
}

void CNoteOnEvent::set_done_unless_take_over()
{
    if (transition_kind != kTransitionTakeOver || trill_ended)
        set_done();
}

void CNoteOnEvent::set_done()
{
    note_state = kDone;
    // Only the chain head does this: it walks the players of the previous note and puts those in
    // transition state 4 back to 0.
    if (head == this && partner && partner_kind != 0) {
        for (CNoteOnEvent* p = partner; p; p = p->next) {
            if (p->transition_state == 4)
                p->transition_state = 0;
        }
    }
}

int CNoteOnEventNew::assign_desc_ixs_to_events(int first, int end, int chosen, bool set_desc_ix)
{
    // The range is cut to the 16 slots; an empty one returns with nothing assigned.
    if (first < 0)
        first = 0;
    if (end > 16)
        end = 16;
    if (first >= end)
        return first;
    int n = end;
    // Runs backwards, so closing a gap moves only slots that were already checked.
    for (int j = end - 1; j >= first; --j) {
        if (desc_slots[j] < 0) {
            for (int m = j; m + 1 < n; ++m)
                desc_slots[m] = desc_slots[m + 1];
            --n;
        }
    }
    int k = (chosen >= first && chosen < n) ? chosen : first;
    int16_t slot = desc_slots[k];
    float dist = desc_dists[k];
    desc_slots[first] = slot;
    desc_dists[first] = dist;
    if (set_desc_ix)
        desc_ix = slot;
    for (CNoteOnEvent* p = next; p; p = p->next) {
        k = k + 1 >= n ? first : k + 1;
        if (set_desc_ix)
            p->desc_ix = desc_slots[k];
        p->desc_slots[first] = desc_slots[k];
        p->desc_dists[first] = desc_dists[k];
    }
    return k;
}

void free_note_on_chain(CNoteOnEvent* head)
{
    CNoteOnEvent* e = head;
    while (e) {
        // Read before the free, which rebuilds the record and clears its link.
        CNoteOnEvent* following = e->next;
        CNoteOnEvent::free_note_on_event(e);
        e = following;
    }
}
