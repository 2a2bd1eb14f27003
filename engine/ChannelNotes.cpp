// The channel's share of new-engine note handling: voices for player events, releases
// at a legato hand-over, start-time and velocity spreads across a section, and the end
// of surplus players of overlapped notes.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/ChannelNew.h"
#include "engine/RandTab.h"
#include "engine/debug_printf.h"
#include "instruments/Instr.h"
#include "instruments/VoiceNew.h"

namespace {
CNoteOnEvent* chain_head(CNoteOnEvent* e)
{
    // An event without a head is the head of its own chain; counts for the whole note are kept
    // there.
    return e->head ? e->head : e;
}

// Rounds a delay to a multiple of 8: remainders 4 to 7 round up.
int32_t round_to_grid8(int32_t d)
{
    // 13 has the 4 bit set, so it becomes 21 and is cut to 16; 11 has not and is cut to 8.
    if (d & 4)
        d += 8;
    return d & ~7;
}
}  // namespace

void CChannelNew::attack_voice_setup(CNoteOnEventNew* e, int32_t type)
{
    e->voice_msg_type = type;
    auto* instr = dynamic_cast<CInstrNew*>(instrument_of(e->program, e->playing_mode_ix));
    if (!instr)
        return;
    // The list is checked before a voice is taken, so that no voice leaves the instrument's pool
    // without a place in the list that renders and frees it.
    CVoiceNew* v = voices.full() ? nullptr : instr->get_voice();
    if (!v) {
        // No voice to be had (the voice pool or the channel's voice list is full): the
        // player is dropped, done as if its voice had ended at once, so that the note's
        // records go and later notes do not wait on it.
        e->set_done_unless_take_over();
        return;
    }
    voices.push_back(v);
    v->note_event = e;
    e->voice = v;
    e->note_state = CNoteOnEvent::kSounding;
    ++chain_head(e)->active_voices;
    v->init(this, instr, fs, adv);
    // Checked after init, which may choose an offset itself; a voice left without one gets one
    // hop.
    if (v->start_offset == CVoiceNew::kStartOffsetUnset)
        v->start_offset = v->adv;
    // Started by a voice while it renders (a hand-over): from that voice's sample on.
    if (rendering_voice) {
        v->starts_at_set = 1;
        v->starts_at = static_cast<uint32_t>(rendering_voice->samp_pos);
        rendering_voice->peak_at_handover = 1;
    }
}

void CChannelNew::release_voices(CVoiceNew* v)
{
    if (v && v->note_event)
        release_voices_of(chain_head(v->note_event));
}

void CChannelNew::release_voices_of(const CNoteOnEvent* h)
{
    if (voices.empty() || !h)
        return;
    for (auto it = voices.begin(); it != voices.end(); ++it) {
        CVoiceNew* d = *it;
        // Players of one note share a chain head, so comparing heads spares the whole section and
        // not just one voice.
        if (!d->note_event || chain_head(d->note_event) == h)
            continue;
        if (d->state == CVoiceNew::kNotStarted || d->state == CVoiceNew::kFinished)
            continue;
        int32_t played = d->samp_pos - static_cast<int32_t>(d->note_event->time);
        if (played < 0)
            played = 0;
        // The release is only requested here; the voice stays in the list. A note that has played
        // 4800 samples or less at 48000 Hz is left alone, and one whose time lies ahead counts as
        // 0.
        if (played > handover_time) {
            d->release_req = 1;
            d->note_event->release_requested = 1;
        }
    }
}

bool CChannelNew::capture_of(int32_t time, float c, int16_t direction, int32_t& mode, float& bend_after) const
{
    // State 1 means that a capture has already taken place and 2 that the wheel is not to be
    // captured. The gap to the last note must also exceed the chord window, 1200 samples at 48000
    // Hz, so the notes of a chord do not capture the wheel from one another.
    const bool free_wheel = bend_state != 1 && bend_state != 2;  // any other state frees it
    if (!free_wheel || !had_note || static_cast<int32_t>(time - last_note_time) <= static_cast<int32_t>(chord_window))
        return false;
    const float x = bend_smoothed;
    // The wheel must be pushed more than an eighth in the direction of the interval. Upwards, with
    // the wheel last moved in direction 1, an interval of 0.5 sets the bend to -0.5 and one of 2
    // stops at -1; otherwise the bend restarts at 0. On false, mode and bend_after are left as
    // they were.
    if (c >= 0.0f && x > 0.125f) {
        mode = c > 0.01f && direction == 1 ? 1 : 2;
        bend_after = mode == 1 ? std::max(-1.0f, std::min(0.0f, -c)) : 0.0f;
        return true;
    }
    if (c <= 0.0f && x < -0.125f) {
        mode = 3;
        bend_after = 0.0f;
        return true;
    }
    return false;
}

void CChannelNew::note_hand_over(int32_t time, float interval, const CNoteOnEvent* head)
{
    if (pending_hand_over_count >= kMaxPendingHandOvers)
        return;
    // The bend and wheel direction are recorded now, because the wheel may move before the tick
    // that applies the entry.
    pending_hand_overs[pending_hand_over_count++] = {time, interval, bend, bend_direction, head};
}

void CChannelNew::apply_hand_overs()
{
    const int n = pending_hand_over_count;
    if (n == 0)
        return;
    // In the order of their samples; hand-overs at one sample in the order the voices
    // render in (the order they were noted in).
    CPendingHandOver* p = pending_hand_overs;
    // Insertion sort on the short, mostly ordered list needs no heap. The strict comparison leaves
    // entries with equal times in place.
    for (int i = 1; i < n; ++i) {
        const CPendingHandOver h = p[i];
        int j = i;
        for (; j > 0 && static_cast<int32_t>(p[j - 1].time - h.time) > 0; --j)
            p[j] = p[j - 1];
        p[j] = h;
    }
    for (int i = 0; i < n; ++i) {
        if (bend_state != 2 && bend_state != 1 && bend_state != 0)
            bend_state = 0;
        int32_t mode = 0;
        float after = 0.0f;
        // The first capture sets bend_state to 1, which makes capture_of refuse the later entries
        // of the same tick: one tick captures at most once.
        if (capture_of(p[i].time, p[i].interval, p[i].direction, mode, after)) {
            bend_state = 1;
            bend_glide_mode = mode;
            bend_smoothed = after;
            if (mode != 1)
                bend_coef = 0.1f;
            bend_at_glide = p[i].bend_target;
            release_voices_of(p[i].head);
        }
        // Moved on for every entry, captured or not, and only after capture_of has measured the
        // gap; earlier, the gap would be 0 and nothing would be captured.
        last_note_time = p[i].time;
        had_note = 1;
    }
    pending_hand_over_count = 0;
    ++hand_over_ticks;
}

void CChannelNew::forget_hand_overs()
{
    pending_hand_over_count = 0;
    // Moving the count on also ends the view a voice holds of a capture that will now not be
    // applied.
    ++hand_over_ticks;
}

float CChannelNew::start_spread_delay(CNoteOnEventNew* e, float spread)
{
    const int n = chain_head(e)->active_players;
    const float r = std::fabs(e->draw_rand());
    // Player 3 of 4 gets the full position share, 0.5. With a draw of 0.4 the sum is 0.7, so a
    // spread of 1000 samples gives a delay of 700. A lone player has only the random share, which
    // also avoids a division by zero.
    const float position_term = n > 1 ? static_cast<float>(e->player_pos) / static_cast<float>(n - 1) * 0.5f : 0.0f;
    return std::max(0.0f, std::min((position_term + r * 0.5f) * spread, spread));
}

void CChannelNew::randomize_note_start_time(CNoteOnEventNew* e, float spread, float legato_factor)
{
    CNoteOnEvent* H = chain_head(e);
    const int32_t delay = static_cast<int32_t>(start_spread_delay(e, spread));
    const uint32_t t = e->time;

    CNoteOnEvent* p = e->partner;
    if (e->partner_kind != 0 && p) {
        CNoteOnEvent* ph = chain_head(p);
        int32_t gap = static_cast<int32_t>(t - p->time);
        uint32_t mid = p->time + static_cast<uint32_t>(gap >> 1);  // halving toward minus infinity
        // The factor blends the partner's own offset from its head with the fresh delay, so a
        // legato line keeps its players' places. Offset 160, delay 80 and factor 0.75 give 140,
        // rounded to 144. The new start does not fall before mid, halfway between the partner's
        // start and this event's earlier time.
        float v = static_cast<float>(static_cast<int32_t>(p->time - ph->time)) * legato_factor +
                  (1.0f - legato_factor) * static_cast<float>(delay);
        int32_t d8 = round_to_grid8(static_cast<int32_t>(v));
        e->time = std::max(H->time + static_cast<uint32_t>(d8), mid);
        if (ph->length_open == 0 && gap > 0) {
            if (H->gap_after_prev < 0) {
                p->length += H->time - (static_cast<uint32_t>(gap) + ph->time);
                e->gap_after_prev = H->gap_after_prev;
            } else {
                // The gap is measured from the time before the shift: 5000 samples after the
                // partner's start with a partner length of 4000 leaves 1000.
                e->gap_after_prev = gap - static_cast<int32_t>(p->length);
            }
        }
        return;
    }
    const uint32_t start = H->time + static_cast<uint32_t>(round_to_grid8(delay));
    if (CNoteOnEvent* m = e->next_note) {
        // The start stays 10 samples clear of the next note: with that note 100 samples away the
        // limit is 90. If it is closer than 10, the limit is the event's own time, so the delay
        // cannot push it later.
        uint32_t limit = m->time - std::min<uint32_t>(m->time - t, 10u);
        e->time = std::min(start, limit);
    } else {
        e->time = start;
    }
}

void CChannelNew::randomize_velocity(CNoteOnEventNew* e)
{
    float s = 0.0f;
    if (program) {
        const CRefcntPtr<CPlayingMode>& mode = program->playing_mode_at(playing_mode_ix);
        if (mode)
            s = 0.5f * mode->played(CPlayingMode::kVelocitySpread);
    }
    const int pos = e->player_pos;
    const int n = chain_head(e)->active_players;
    const float r = e->draw_rand();
    if (n <= 1)
        return;
    // Ranks the players outwards from the middle. For four players, positions 0, 1, 2 and 3 get k
    // = 1, 2, 0 and 3, so the first two stay nearest the written velocity and the later ones take
    // the extremes.
    const int k = (pos % 2 == 0) ? (n - 1) / 2 - pos / 2 : (n - 1) / 2 + pos / 2 + 1;
    // (2k / (n - 1) - 1), written as one quotient so that the exact quarters of a
    // section (-0.25, 0.25, -0.75, 0.75 for four players) stay exact.
    float place = static_cast<float>(2 * k - (n - 1)) / static_cast<float>(n - 1);
    float f = place * 0.75f + r * 0.25f;
    f = std::max(-s, std::min(f * s, s));
    int v = e->velocity + static_cast<int>(f);
    e->velocity = static_cast<int8_t>(std::max(0, std::min(v, 127)));
}

unsigned CChannelNew::free_overlap_players(CNoteOnEventNew* note, CNoteOnEventNew* skip, unsigned keep,
                                           unsigned num_players, unsigned count, CNoteOnEventNew** notes)
{
    uint32_t kept = 0;
    auto release = [&](CNoteOnEvent* e, CNoteOnEvent* h) {
        // The released player's length ends where the new note starts. If that leaves nothing and
        // it was not yet scheduled, it is marked as done with each stage passed, so that nothing
        // waits for it.
        h->length = note->time - h->time;
        h->length_open = 0;
        if (h->length == 0 && !h->scheduled) {
            h->set_done();
            h->connected = h->transition_selected = h->scheduled = h->handled = 1;
        }
        if (e->active_players > 0)
            --e->active_players;
        // The following note must drop its partner link, as it would otherwise connect to a player
        // that has been let go.
        if (CNoteOnEvent* m = h->next_note) {
            m->partner = nullptr;
            m->partner_kind = 0;
        }
        h->transition_state = 0;
        h->next_note = nullptr;
    };

    for (unsigned i = 0; i < count; ++i) {
        CNoteOnEvent* e = notes ? notes[i] : nullptr;
        if (!e || e == skip)
            continue;
        const bool long_ago = static_cast<int32_t>(note->time - e->time) >= 2 * overlap_keep_time;
        unsigned counted = 0;
        CNoteOnEvent* last = nullptr;  // the last event kept or released
        for (CNoteOnEvent* h = e; h;) {
            // Fetched before anything else, because h may be freed further down.
            CNoteOnEvent* following = h->next;
            if (h->transition_state == 2) {
                h = following;
                continue;
            }
            if (counted < keep) {
                ++counted;
                // The mask has 32 bits and shifting by 32 or more is undefined, so higher player
                // numbers are kept without being recorded.
                if (h->player_ix < 32)
                    kept |= 1u << h->player_ix;
                last = h;
                h = following;
                continue;
            }
            auto* hv = static_cast<CVoiceNew*>(h->voice);
            bool playing = hv && hv->state != CVoiceNew::kNotStarted && hv->state != CVoiceNew::kFinished;
            // Sounding players, and those of notes at least twice the keep time old (28800 samples
            // at 48000 Hz), are released rather than removed. So is an event with none kept or
            // released before it, since there is nothing to relink from; e itself is therefore not
            // freed and its count stays usable below.
            if (long_ago || !last || playing) {
                release(e, h);
                last = h;
                h = following;
                continue;
            }
            // Remove the player from the overlapped note.
            if (hv) {
                // The links between voice and event are cut on both sides and the voice leaves the
                // channel's list before it is freed, so that rendering does not meet a dangling
                // pointer.
                hv->state = CVoiceNew::kFinished;
                hv->note_event = nullptr;
                h->voice = nullptr;
                h->set_done();
                CNoteOnEvent* head = chain_head(h);
                if (head->active_voices > 0)
                    --head->active_voices;
                for (auto it = voices.begin(); it != voices.end(); ++it) {
                    if (*it == hv) {
                        voices.erase(it);
                        break;
                    }
                }
                if (hv->instr)
                    hv->instr->free_voice(hv);
                else
                    destroy_voice_new(hv);
            }
            last->next = following;
            debug_printf("free_note_on_event in free_overlap_players:%x\n",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
            CNoteOnEvent::free_note_on_event(h);
            if (e->active_players > 0)
                --e->active_players;
            h = following;
        }
    }
    // For four players the upper 28 bits are masked out; with players 0 and 2 kept, the result is
    // binary 1010, players 1 and 3. From 32 players on there is nothing to mask, and the shift
    // would be undefined.
    uint32_t high = num_players >= 32 ? 0u : (0xFFFFFFFFu << num_players);
    return ~(kept | high);
}
