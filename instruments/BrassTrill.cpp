// Brass trills: the steps that alternate a note and its trill partner between two
// voices, and the end of a trill at a note-off.
#include <algorithm>
#include <cfloat>
#include <climits>

#include "engine/ChannelNew.h"
#include "engine/TalvexEvent.h"
#include "instruments/InstrBrass.h"
#include "programs/PlayingMode.h"

namespace {
constexpr int kTrill = 34;

// The event's successor loses its partner and the event its successor.
void unlink_successor(CNoteOnEvent* e)
{
    if (!e)
        return;
    if (CNoteOnEvent* s = e->next_note) {
        if (s->partner == e) {
            s->partner = nullptr;
            s->partner_kind = 0;
        }
    }
    e->next_note = nullptr;
    e->transition_state = 0;
}

// Drops a partner link from e to p (p may end before e).
void drop_partner(CNoteOnEvent* e, const CNoteOnEvent* p)
{
    if (e && e->partner == p) {
        e->partner = nullptr;
        e->partner_kind = 0;
    }
}

// The "trill" value of the note's playing mode; minus infinity when off.
float trill_value(const CNoteOnEventNew* e)
{
    if (!e || !e->program)
        return -FLT_MAX;
    const CPlayingMode* m = e->program->playing_mode_at(e->playing_mode_ix).get();
    return m ? m->get_param_with_off(kTrill) : -FLT_MAX;
}
}  // namespace

bool CInstrBrass::trill_on(CChannelNew* ch) const
{
    if (!ch || !ch->program)
        return false;
    const CPlayingMode* m = ch->program->playing_mode_at(ch->playing_mode_ix).get();
    return m && m->get_param_with_off(kTrill) >= 0.0f;
}

void CInstrBrass::trill_transition_setup(CVoiceBrass* v, CNoteOnEventNew* other, CNoteOnEventNew* current, bool go_on)
{
    CChannelNew* ch = v->channel;
    if (!ch || !other || !current)
        return;
    // A partner that still sounds keeps its voice: one voice per event.
    if (other->get_voice()) {
        frame_advance(v);
        return;
    }
    if ((current->head == current || !current->head) && current->nm_new.trill_step == 1) {
        for (CNoteOnEventNew* p = current; p; p = p->next_player()) {
            if (p->note_state == CNoteOnEvent::kWaiting) {
                frame_advance(v);
                return;
            }
        }
        transition_select(ch, other, ch->note_ons.end());
    }
    other->note_state = CNoteOnEvent::kWaiting;
    transition_prep(ch, other, 2, v);
    const int16_t step = static_cast<int16_t>(std::min<int>(INT16_MAX - 1, other->nm_new.trill_step) + 1);
    other->nm_new.trill_step = current->nm_new.trill_step = step;
    unlink_successor(other);
    other->trill_ended = current->trill_ended = go_on ? 0 : 1;
    if (go_on) {
        other->transition_state = 2;
        other->next_note = current;
        current->partner = other;
        current->partner_kind = 1;
        current->transition_kind = CNoteOnEvent::kTransitionTakeOver;
    } else {
        other->open_for_connect = 1;
        current->transition_kind = 3;
        // The trill ends on other's note: it plays on and keeps its trill connection
        // kind (a later plain slur from it is one from a trill note, not from a legato
        // one), and is done when its voice ends. It keeps current as its partner until
        // its voice has taken over from current's (end_trill_links); the two stay linked
        // both ways until then.
    }
    release_slur_setup(v, static_cast<CVoiceBrass*>(other->get_voice()), other->desc_slots[0]);
}

void CInstrBrass::end_trill_links(CNoteOnEventNew* ev)
{
    // Only the note a trill ends on: a step that goes on leads back to its partner (its
    // successor). An unlinked partner pointer may name an event that has gone: only a
    // linked one is followed.
    if (!ev || ev->nm_new.trill_step <= 0 || ev->next_note || !ev->partner_kind)
        return;
    if (CNoteOnEvent* p = ev->partner) {
        if (p->next_note == ev)
            unlink_successor(p);
        drop_partner(ev, p);
    }
}

void CInstrBrass::trill_first_step(CVoiceBrass* v, CNoteOnEventNew* s)
{
    CNoteOnEventNew* ev = v->note_event;
    // The note before this one no longer leads to it; without one there is nothing to
    // unlink.
    if (CNoteOnEvent* p = ev->partner) {
        if (p->next_note == ev)
            unlink_successor(p);
        else
            drop_partner(ev, p);
    }
    trill_transition_setup(v, s, ev, true);
    ev->nm_new.trill_step = s->nm_new.trill_step = 1;
}

void CInstrBrass::trill_period(CVoiceBrass* v, CNoteOnEventNew* s, int64_t rem, float t)
{
    CNoteOnEventNew* ev = v->note_event;
    const float p = trill_value(ev);
    const bool on = p >= 0.0f;
    const float len = trill_period_secs(std::min(1.0f, std::max(0.0f, p))) * static_cast<float>(v->fs);
    // A successor still held has no end yet.
    const int64_t left = s->length_open || s->length == 0
                             ? INT32_MAX
                             : static_cast<int64_t>(s->length) + static_cast<int32_t>(s->time - static_cast<uint32_t>(v->samp_pos));
    const int64_t since = static_cast<int64_t>(v->samp_pos) - v->start_samp;
    if (rem <= 0) {
        if (!on || static_cast<float>(left) < len) {
            // The trill ends with this note.
            const CNoteDescNew* c = desc_at(s->desc_slots[0]);
            if (c && (c->attributes & kSlurKindBits))
                gen_last_spec_before_freeze(v);
            release_lin_setup(v, calc_release_secs(v, t), t);
            v->state = kReleasing;
            frame_advance(v);
            ev->transition_kind = s->transition_kind = 3;
            unlink_successor(ev);
            unlink_successor(s);
            drop_partner(ev, s);
            drop_partner(s, ev);
            if (!s->get_voice())
                s->set_done();
        } else if (static_cast<int64_t>(len) <= since) {
            trill_transition_setup(v, s, ev, false);
        }
        return;
    }
    if (!on || since < static_cast<int64_t>(len) || s->get_voice()) {
        frame_advance(v);
    } else if (0.5f * len < static_cast<float>(left)) {
        trill_transition_setup(v, s, ev, true);
    } else {
        // Too little of the partner is left for another step: this note plays on.
        drop_partner(s, ev);
        drop_partner(ev, s);
        ev->transition_state = 0;
        ev->next_note = nullptr;
        ev->open_for_connect = 1;
        ev->transition_kind = 3;
        s->set_done();
    }
}
