// The channel's rendering pass: queued events in time order, voices rendered up to
// each event, finished voices returned, and the restart on a host reset.
#include <algorithm>
#include <cstdint>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "instruments/Instr.h"
#include "instruments/VoiceNew.h"
#include "old_engine/VoiceOld.h"

namespace {
CNoteOnEvent* chain_head(CNoteOnEvent* e)
{
    return e->head ? e->head : e;
}

// The first simple event of a ring that is not handled yet.
CTalQueue<CSimpleEvent*>::iterator first_unhandled(CTalQueue<CSimpleEvent*>& q)
{
    auto it = q.begin();
    while (it != q.end() && (*it)->handled)
        ++it;
    return it;
}

// Whether the voice of p's successor still sets up its take-over from p: it reads
// its partner until its lead-in has ended.
bool partner_of_take_over_setting_up(const CNoteOnEvent* p)
{
    const auto* s = static_cast<const CNoteOnEventNew*>(p->next_note);
    if (!s || s->partner != p || s->voice_msg_type != 2)
        return false;
    const CVoiceNew* w = s->get_voice();
    return w && w->state != CVoiceNew::kFinished;
}

// A done note whose whole player chain is done ends: its players go back to the pool
// and it keeps the time at which its last voice ended. A player stays while its
// successor still takes over from it (a section player's voice may end before its
// successor's lead-in does): otherwise whether the successor still sees its partner
// would depend on where the host's blocks end.
void end_done_note(CChannelNew& n, CNoteOnEventNew* e)
{
    bool chain_done = true;
    for (CNoteOnEvent* p = e->next; p; p = p->next)
        chain_done = chain_done && (p->note_state == CNoteOnEvent::kDone || p->note_state == CNoteOnEvent::kEnded) &&
                     !partner_of_take_over_setting_up(p);
    if (!chain_done)
        return;
    // The note ended where its last voice played its last period out.
    uint32_t ended = 0;
    bool any = false;
    for (CNoteOnEvent* p = e; p; p = p->next) {
        if (p->ended_at != 0 && (!any || static_cast<int32_t>(p->ended_at - ended) > 0))
            ended = p->ended_at;
        any = any || p->ended_at != 0;
    }
    for (CNoteOnEvent* p = e->next; p;) {
        CNoteOnEvent* following = p->next;
        debug_printf("free_note_on_event in process (section_events):%x\n",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
        CNoteOnEvent::free_note_on_event(p);
        p = following;
    }
    e->next = nullptr;
    e->note_state = CNoteOnEvent::kEnded;
    e->length = any ? ended : n.clock;
}

// The front of the note-on ring: done notes whose chains are done end, and notes that
// ended 1.5 s of channel time ago go back to the pool. Returns the first note-on that
// is not handled yet (the ring's end when there is none).
CTalQueue<CNoteOnEventNew*>::iterator retire_front_notes(CChannelNew& n)
{
    auto e_it = n.note_ons.begin();
    const uint32_t keep_ended = static_cast<uint32_t>(static_cast<float>(n.fs) * 1.5f);
    while (e_it != n.note_ons.end() && (*e_it)->handled) {
        CNoteOnEventNew* e = *e_it;
        if (e->note_state == CNoteOnEvent::kDone) {
            end_done_note(n, e);
            ++e_it;
        } else if (e->note_state == CNoteOnEvent::kEnded) {
            // Signed: the last voice may have played its last period out beyond the
            // clock.
            if (static_cast<int32_t>(n.clock - e->length) > static_cast<int32_t>(keep_ended)) {
                debug_printf("free_note_on_event in process (expiration main event):%x\n",
                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)));
                e_it = n.note_ons.erase(e_it);
                CNoteOnEvent::free_note_on_event(e);
            } else {
                ++e_it;
            }
        } else {
            ++e_it;
        }
    }
    return e_it;
}
}  // namespace

void CChannelNew::render_voices(int k)
{
    // A voice may add voices (a hand-over starts its partner's), which may grow the
    // ring and move its slots: the walk goes by distance from the first voice and
    // reads the size again after every voice, so voices added are rendered too.
    for (uint32_t i = 0; i < voices.size(); ++i) {
        CVoiceNew* v = voices.at_offset(i);
        // The next voices' members come to the caches while this one renders.
        if (i + 2 < voices.size())
            voices.at_offset(i + 2)->prefetch_fields();
        if (i + 1 < voices.size())
            voices.at_offset(i + 1)->prefetch_bins();
        if (v->state == CVoiceNew::kFinished || !v->note_event)
            continue;
        if (v->state == CVoiceNew::kNotStarted && v->note_event->voice_msg_type == 0)
            continue;
        rendering_voice = v;
        v->process(k, clock);
    }
    rendering_voice = nullptr;
}

void CChannel::process(int count, unsigned start)
{
    const uint32_t t_end = start + static_cast<uint32_t>(count);
    CChannelNew& n = chan_new;

    // New engine.
    n.clock = start;
    auto s_it = first_unhandled(n.simple_events);
    auto e_it = retire_front_notes(n);
    for (;;) {
        CSimpleEvent* s = s_it != n.simple_events.end() ? *s_it : nullptr;
        CNoteOnEventNew* e = e_it != n.note_ons.end() ? *e_it : nullptr;
        if (!s && !e)
            break;
        // New-engine notes start on an 8-sample grid of the engine's clock (of the
        // host's timeline while its transport plays), the same whatever span the note
        // falls in.
        if (e) {
            const uint32_t phase = n.core->note_grid_phase;
            if ((e->time + phase) & 7u)
                e->time = ((e->time + phase + 7u) & ~7u) - phase;
        }
        if (s && (!e || static_cast<int32_t>(e->time - s->time) >= 0)) {
            if (static_cast<int32_t>(t_end - s->time) < 0)
                break;
            int32_t d = static_cast<int32_t>(s->time - n.clock);
            if (d > 0) {
                n.render_voices(d);
                n.clock = s->time;
            }
            n.process_simple_event(s);
            s_it = n.simple_events.erase(s_it);
            CSimpleEvent::free_simple_event(s);
            continue;
        }
        if (static_cast<int32_t>(t_end - e->time) < 0)
            break;
        int32_t d = static_cast<int32_t>(e->time - n.clock);
        if (d > 0) {
            n.render_voices(d);
            n.clock += static_cast<uint32_t>(d);
        }
        // The voices that ended before this note, and the notes they leave, are done
        // with now rather than at the end of the chunk: the note meets the same phrase
        // however the host cut the blocks.
        // (Erasing at the front leaves the slots from e_it on where they are.)
        return_new_voices();
        retire_front_notes(n);
        if (auto* instr = dynamic_cast<CInstrNew*>(instrument_of(e->program, e->playing_mode_ix))) {
            if (!e->connected)
                instr->connect(&n, e_it);
            if (!e->transition_selected)
                instr->transition_select(&n, e, e_it);
            if (!e->scheduled)
                instr->schedule_voices(&n, e);
        }
        e->handled = 1;
        ++e_it;
    }

    // Look-ahead over the note-ons that wait beyond this span, only while the channel
    // delays its events for expression: otherwise the note-ons beyond the span are the
    // rest of the host's block, and reading them would make the phrasing depend on how
    // the host slices time.
    for (auto it = e_it; n.delay_for_expression && it != n.note_ons.end(); ++it) {
        CNoteOnEventNew* e = *it;
        if (e->scheduled)
            continue;
        auto* instr = dynamic_cast<CInstrNew*>(instrument_of(e->program, e->playing_mode_ix));
        if (!instr)
            continue;
        if (!e->connected &&
            static_cast<int32_t>(e->time - n.clock) < n.delay_samples - static_cast<int32_t>(n.overlap_base)) {
            instr->connect(&n, it);
            if (e->scheduled)
                continue;
        }
        CNoteOnEvent* partner = e->partner;
        if (e->connected == 1 && e->partner_kind == 1 && partner &&
            (e->player_mask & ~partner->handed_over_mask) == 0 && partner->voice) {
            auto* pv = static_cast<CVoiceNew*>(partner->voice);
            int64_t played = pv->note_event ? static_cast<int64_t>(pv->samp_pos) - static_cast<int64_t>(pv->note_event->time) : 0;
            if (played < 0)
                played = 0;
            double L = partner->length;
            double margin = std::max(0.2 * L, std::min(0.5 * L, 0.1 * n.fs));
            if (static_cast<double>(played) > L - margin) {
                if (!e->transition_selected)
                    instr->transition_select(&n, e, it);
                instr->schedule_voices(&n, e);
            }
        }
    }
    if (static_cast<int32_t>(t_end - n.clock) > 0) {
        n.render_voices(static_cast<int32_t>(t_end - n.clock));
        n.clock = t_end;
    }

    // Old engine.
    CChannelOld& o = chan_old;
    o.clock = static_cast<int32_t>(start);
    if (!n.program || n.program->params[CInstrProgram::kTalvexPitchWheel] == 0.0f) {
        o.wheel_state = 2;
    } else if (o.wheel_state == 2) {
        o.wheel = 0.0f;
        o.bend = 0.0f;
        o.bend_coef = 0.1f;
        o.wheel_state = 0;
        o.wheel_dir = 0;
        o.capture_mode = 0;
    }
    auto os_it = first_unhandled(o.events);
    auto oe_it = o.note_ons.begin();
    while (oe_it != o.note_ons.end() && (*oe_it)->handled) {
        CNoteOnEventOld* e = *oe_it;
        bool chain_free = true;
        for (CNoteOnEvent* p = e; p; p = p->next)
            chain_free = chain_free && !p->voice && p->note_state != CNoteOnEvent::kWaiting;
        if (chain_free && o.copy_refers_to(e))
            chain_free = false;
        if (chain_free) {
            oe_it = o.note_ons.erase(oe_it);
            free_note_on_chain(e);
        } else {
            ++oe_it;
        }
    }
    for (;;) {
        CSimpleEvent* s = os_it != o.events.end() ? *os_it : nullptr;
        CNoteOnEventOld* e = oe_it != o.note_ons.end() ? *oe_it : nullptr;
        if (!s && !e)
            break;
        if (s && (!e || static_cast<int32_t>(e->time - s->time) >= 0)) {
            if (static_cast<int32_t>(t_end - s->time) < 0)
                break;
            int32_t d = static_cast<int32_t>(s->time - static_cast<uint32_t>(o.clock));
            if (d > 0) {
                o.render_voices(d);
                o.clock = static_cast<int32_t>(s->time);
            }
            o.process_simple_event(s);
            os_it = o.events.erase(os_it);
            CSimpleEvent::free_simple_event(s);
            continue;
        }
        if (static_cast<int32_t>(t_end - e->time) < 0)
            break;
        int32_t d = static_cast<int32_t>(e->time - static_cast<uint32_t>(o.clock));
        if (d > 0) {
            o.render_voices(d);
            o.clock += d;
        }
        if (!e->connected)
            o.connect(oe_it);
        if (!e->transition_selected)
            o.transition_select(e);
        if (!e->scheduled)
            o.schedule_voices(e);
        e->handled = 1;
        ++oe_it;
    }
    // Look-ahead, as for the new engine only while the channel delays its events.
    for (auto it = oe_it; o.delay_for_expression && it != o.note_ons.end(); ++it) {
        CNoteOnEventOld* e = *it;
        if (e->scheduled)
            continue;
        int32_t ahead = static_cast<int32_t>(e->time - static_cast<uint32_t>(o.clock));
        if (!e->connected && ahead < o.one_second - o.overlap_floor)
            o.connect(it);
        if (!e->transition_selected && e->connected == 1 && ahead < o.one_second - o.one_second / 4)
            o.transition_select(e);
        // A continuation is scheduled ahead once every player of the earlier note that
        // it continues has reached its onset.
        CNoteOnEvent* partner = e->partner;
        if (!e->scheduled && e->transition_selected == 1 && e->partner_kind == 1 && partner &&
            (e->player_mask & ~partner->nm_old.reached_mask) == 0)
            o.schedule_voices(e);
    }
    if (static_cast<int32_t>(t_end - static_cast<uint32_t>(o.clock)) > 0) {
        o.render_voices(static_cast<int32_t>(t_end - static_cast<uint32_t>(o.clock)));
        o.clock = static_cast<int32_t>(t_end);
    }

    midi_activity_countdown = std::max(0, midi_activity_countdown - count);
}

void CChannel::process_outputs()
{
    return_new_voices();
    return_old_voices();
}

void CChannel::return_new_voices()
{
    CChannelNew& n = chan_new;
    for (auto it = n.voices.begin(); it != n.voices.end();) {
        CVoiceNew* v = *it;
        CNoteOnEventNew* e = v->note_event;
        bool finished = !e || v->state == CVoiceNew::kFinished ||
                        (v->state == CVoiceNew::kNotStarted && e->voice_msg_type == 0);
        if (!finished) {
            ++it;
            continue;
        }
        if (e) {
            if (v->samp_pos != 0)
                e->ended_at = static_cast<uint32_t>(v->samp_pos);
            if (auto* ev = static_cast<CVoiceNew*>(e->voice)) {
                ev->note_event = nullptr;
                ev->state = CVoiceNew::kFinished;
                e->voice = nullptr;
            }
            CNoteOnEvent* h = chain_head(e);
            if (h->active_voices > 0)
                --h->active_voices;
            e->set_done_unless_take_over();
        }
        it = n.voices.erase(it);
        if (v->instr)
            v->instr->free_voice(v);
        else
            destroy_voice_new(v);
    }
    if (n.voices.empty())
        n.had_note = 0;
}

void CChannel::return_old_voices()
{
    CChannelOld& o = chan_old;
    for (auto it = o.voices.begin(); it != o.voices.end();) {
        CVoiceOld* v = *it;
        CNoteOnEventOld* e = v->event;
        bool finished = !e || v->state == CVoiceOld::kDone || (v->state == CVoiceOld::kIdle && e->voice_msg_type == 0);
        if (!finished) {
            ++it;
            continue;
        }
        bool free_note = false;
        if (e) {
            e->set_done();
            e->voice = nullptr;
            CNoteOnEvent* h = chain_head(e);
            if (h->nm_old.voice_count > 0)
                --h->nm_old.voice_count;
            // A released player goes back to the pool with its voice, and so does the
            // copy of a note that a voice kept when it handed the note to a new voice.
            free_note = e->release_requested == 1 || e->nm_old.voice_owned;
        }
        it = o.voices.erase(it);
        CVoiceOld::destroy(v);
        // A note that still heads a chain of players stays for the queue walk.
        if (free_note && (e->head == e || !e->head) && e->next)
            free_note = false;
        // So does a note whose copy still plays on another voice.
        if (free_note && o.copy_refers_to(e))
            free_note = false;
        if (free_note) {
            // Nothing may point at it once it is back in the pool.
            if (CNoteOnEvent* s = e->next_note) {
                if (s->partner == e) {
                    s->partner = nullptr;
                    s->partner_kind = 0;
                }
            }
            if (CNoteOnEvent* p = e->partner) {
                if (p->next_note == e) {
                    p->next_note = nullptr;
                    p->transition_state = 0;
                }
            }
            // The note goes back to the pool with its voice: take it out of the queue
            // and its chain first, so the queue walk never frees it again.
            for (auto q = o.note_ons.begin(); q != o.note_ons.end(); ++q) {
                if (*q == e) {
                    o.note_ons.erase(q);
                    break;
                }
            }
            CNoteOnEvent* h = e->head;
            if (h && h != e) {
                for (CNoteOnEvent* p = h; p; p = p->next) {
                    if (p->next == e) {
                        p->next = e->next;
                        break;
                    }
                }
            }
            CNoteOnEvent::free_note_on_event(e);
        }
    }
    if (o.voices.empty())
        o.had_note = 0;
}

void CChannel::on_start()
{
    CChannelNew& n = chan_new;
    notes_entered = 0;
    while (!n.simple_events.empty())
        CSimpleEvent::free_simple_event(n.simple_events.pop_front());
    n.kill();
    n.last_note_time = 0;
    n.bend_at_glide = 0.0f;
    n.bend = 0.0f;
    n.bend_smoothed = 0.0f;
    n.reset_vibrato();

    CChannelOld& o = chan_old;
    while (!o.events.empty())
        CSimpleEvent::free_simple_event(o.events.pop_front());
    o.kill();
    o.had_note = 0;
    o.wheel_state = 2;
    o.last_capture_time = static_cast<int32_t>(n.core->sample_clock);
    o.capture_armed = 0;
    o.wheel_dir = 0;
    o.capture_mode = 0;
}
