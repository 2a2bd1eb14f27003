// The old engine's share of the channel's MIDI meaning: note-offs that hand voices over
// to the following note, program changes and keyswitches, and pitch bend.
#include "engine/ControllerQueue.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"
#include "old_engine/ChannelOld.h"
#include "old_engine/VoiceOld.h"
#include "old_engine/VoiceOldAccess.h"

// The old engine's share of a note-off, program change, keyswitch or pitch bend.
void CChannelOld::simple_event(CSimpleEvent* e)
{
    // While delay_for_expression is set, the event moves one_second later before anything else, so
    // the queueing below works with the shifted time.
    if (delay_for_expression)
        e->time += static_cast<uint32_t>(one_second);
    e->handled = 0;
    switch (e->type) {
    case kEventNoteOff:
        // The event is handed on here, so the case returns past the free at the end; freeing it as
        // well would leave the receiver a dangling pointer.
        note_off_in_time(*this, events, e);
        return;
    case kEventProgramChange:
    case kEventProgramChangeWithBank:
    case kEventKeyswitch:
        // Only the plain program change can be ignored; the variant with a bank and the keyswitch
        // go on regardless of the flag.
        if (e->type == kEventProgramChange && *ignore_bank_program)
            break;
        // The event's own data is not read. Program and playing mode come through the pointers as
        // they stand now, so the change must already be in effect there.
        use_old = plays_in_old_engine(instrument_of(*program, *playing_mode_ix)) ? 1 : 0;
        break;
    case kEventPitchBend:
        queue_or_apply(*this, events, note_ons, static_cast<uint32_t>(clock), e, core->timeline_playing);
        return;
    default:
        break;
    }
    CSimpleEvent::free_simple_event(e);
}

// Applies the event and marks it handled without freeing it. A bend of 4096 becomes 0.5 before the
// program's wheel range is applied.
void CChannelOld::process_simple_event(CSimpleEvent* e)
{
    if (e->type == kEventNoteOff)
        note_off(e);
    else if (e->type == kEventPitchBend)
        apply_bend(static_cast<float>(e->data) / 8192.0f, pitch_wheel_range(*program), wheel, wheel_dir, bend_coef);
    e->handled = 1;
}

void CChannelOld::note_off(CSimpleEvent* e)
{
    CNoteOnEventOld* q = nullptr;
    for (auto it = note_ons.begin(); it != note_ons.end(); ++it) {
        CNoteOnEventOld* n = *it;
        if (n->length_open == 1 && n->note == e->data) {
            q = n;
            // Only the entry directly behind is considered. The signed difference of the unsigned
            // times survives the counter's wrap: a start at 5 against a note-off at 4294967290
            // gives 11, so that note has not begun.
            auto next = it;
            ++next;
            // A later note of the same key counts only once it has begun: the
            // note-off applies at its own time, when later note-ons of the host's block
            // may already wait in the ring.
            if (next != note_ons.end() && (*next)->length_open == 1 && (*next)->note == e->data &&
                static_cast<int32_t>((*next)->time - e->time) <= 0)
                q = *next;
            break;
        }
    }
    // A note-off without a held note of its key changes nothing.
    if (!q)
        return;
    q->active_players = 0;
    // Kept before the loop, because handing over the head's voice points q->next_note at the copy
    // instead.
    CNoteOnEvent* nn = q->next_note;
    bool first_pending = true;
    bool splicing = false;
    CNoteOnEvent* last = nullptr;
    int k = 0;
    // Each player of the chain gets its length even when no hand-over takes place, so the checks
    // below continue rather than leave the loop.
    for (CNoteOnEvent* p = q; p; p = p->next) {
        p->length = e->time - p->time;
        p->length_open = 0;
        // A note that ends on the sample where it began, before being scheduled, is marked done at
        // each stage so that it does not remain waiting for a voice.
        if (p->length == 0 && !p->scheduled) {
            p->note_state = CNoteOnEvent::kEnded;
            p->connected = p->transition_selected = p->scheduled = p->handled = 1;
        }
        if (p->transition_state != 4)
            continue;
        // The link between the two notes is tested once, at the first pending player. Handing over
        // the head's voice clears nn->partner, so a second test would fail for the remaining
        // players.
        if (first_pending) {
            first_pending = false;
            if (nn && nn->partner_kind == 1 && nn->partner == q) {
                q->open_for_connect = 0;
                int count = 0;
                last = nn;
                for (CNoteOnEvent* c = nn; c; c = c->next) {
                    last = c;
                    ++count;
                }
                // The slot of the chain's tail. It is advanced before use: behind a chain of
                // three, k starts at 2 and the first copy takes slot 3.
                k = (count - 1) % 16;
                splicing = true;
            }
        }
        if (!splicing)
            continue;
        CNoteOnEvent* s = CNoteOnEvent::get_note_on_event();
        // Without a record, hand-overs stop for the remaining players, but their lengths are still
        // set.
        if (!s) {
            splicing = false;
            continue;
        }
        // A copy of the following note that takes this player's voice over.
        s->type = nn->type;
        s->channel = nn->channel;
        s->handled = nn->handled;
        s->time = nn->time;
        s->note = nn->note;
        s->velocity = nn->velocity;
        s->length_open = nn->length_open;
        s->interval = nn->interval;
        s->transition_kind = nn->transition_kind;
        s->connected = nn->connected;
        s->transition_selected = nn->transition_selected;
        s->scheduled = nn->scheduled;
        s->cc_pair = nn->cc_pair;
        s->open_for_connect = nn->open_for_connect;
        s->gap_after_prev = nn->gap_after_prev;
        s->release_requested = nn->release_requested;
        s->handed_over_mask = nn->handed_over_mask;
        s->old_desc_ix = nn->old_desc_ix;
        s->nm_new = nn->nm_new;
        s->nm_old = nn->nm_old;
        s->bpm = nn->bpm;
        s->ppq_position = nn->ppq_position;
        s->time_in_seconds = nn->time_in_seconds;
        s->block_offset = nn->block_offset;
        s->rand_start = nn->rand_start;
        s->program = nn->program;
        s->playing_mode_ix = nn->playing_mode_ix;
        s->length = nn->length;
        s->head = nn;
        // The copy joins the following note's chain, not the one this loop walks.
        last->next = s;
        const int players = players_of(nn);  // never 0, never from a NaN
        // Folds the index into the later program's player count: player 5 with three players
        // becomes player 2.
        s->player_ix = static_cast<uint8_t>(((p->player_ix % players) + players) % players);
        if (s->player_ix < 32)
            nn->player_mask |= 1u << s->player_ix;
        s->player_pos = static_cast<int8_t>(nn->active_players);
        ++nn->active_players;
        k = (k + 1) % 16;
        int16_t d = nn->desc_slots[k];
        // A negative slot ends the descriptor list, so the choice starts again at slot 0 and the
        // next copy tries slot 1.
        if (d < 0) {
            d = nn->desc_slots[0];
            k = 0;
        }
        s->old_desc_ix = d;
        if (p->voice) {
            // The former successor drops its link back before p->next_note is redirected,
            // otherwise two notes would name p as their partner.
            if (p->next_note) {
                p->next_note->partner = nullptr;
                p->next_note->partner_kind = 0;
            }
            p->transition_state = 2;
            p->next_note = s;
            s->partner = p;
            s->partner_kind = 1;
            s->voice_msg_type = 2;
            set_transition_splice(static_cast<CNoteOnEventOld*>(s), 0);
            s->voice = p->voice;
            // The voice's event must be redirected while p->voice is still set; afterwards the
            // copy alone holds the voice.
            static_cast<CVoiceOld*>(p->voice)->event = static_cast<CNoteOnEventOld*>(s);
            p->voice = nullptr;
            // The voice now counts for the later note.
            ++nn->nm_old.voice_count;
            CNoteOnEventOld* ph = old_head_of(p);
            // The count is 8 bits wide, so lowering it from 0 would wrap to 255.
            if (ph->nm_old.voice_count > 0)
                --ph->nm_old.voice_count;
            s->note_state = CNoteOnEvent::kSounding;
        }
        last = s;
    }
}
