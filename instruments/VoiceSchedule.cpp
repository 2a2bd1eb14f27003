// Starting the players of a connected note, note-offs with late transitions for the
// players that stayed on a held note, the hand-over at a voice's first period and the
// release time.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "engine/ChannelNew.h"
#include "engine/RandTab.h"
#include "engine/TalvexEvent.h"
#include "engine/debug_printf.h"
#include "instruments/InstrNew.h"
#include "instruments/VoiceNew.h"

namespace {
constexpr int kDetuneSection = 9;
constexpr int kReleaseTime = 11;
constexpr int kExpressionSpread = 19;
constexpr int kTimeSpread = 25;

// The mode comes back as a bare pointer that holds no reference of its own, and as null without a
// program, so callers test it before use.
const CPlayingMode* mode_of(const CRefcntPtr<CInstrProgram>& program, int mode_ix)
{
    if (!program)
        return nullptr;
    return program->playing_mode_at(mode_ix).get();
}

}  // namespace

// The draw's sign is dropped and the product held within 0 to s, so the offset only lowers the
// level. With s = 3 a draw of -0.9 gives 2.7, cut to 2 and stored as -2. The result has to fit an
// int8_t.
void CInstrNew::spread_level(CNoteOnEventNew* e, float s)
{
    float x = std::min(s, std::max(0.0f, std::fabs(e->draw_rand()) * s));
    e->nm_new.level_offset = static_cast<int8_t>(-static_cast<int>(x));
}

// Walks the players of the note headed by q. Unconnected players get their voices here; those with
// a partner_kind only get their random offsets.
void CInstrNew::schedule_voices(CChannelNew* ch, CNoteOnEventNew* q)
{
    debug_printf("schedule_voices:%d\n", q->note);
    q->scheduled = 1;
    const CPlayingMode* mode = mode_of(ch->program, ch->playing_mode_ix);
    // Milliseconds to samples: 20 at a rate of 48000 gives 960. Without a mode both spreads are
    // zero.
    const float spread = mode ? mode->played(kTimeSpread) / 1000.0f * static_cast<float>(ch->fs) : 0.0f;
    const float expr_spread = mode ? mode->played(kExpressionSpread) : 0.0f;
    const float f = legato_factor(q);
    for (CNoteOnEventNew* e = q; e; e = e->next_player()) {
        if (e->partner_kind) {
            // The player at position 0 keeps its time, velocity and level, so one player still
            // marks the note's nominal start.
            if (e->player_pos > 0) {
                CChannelNew::randomize_note_start_time(e, spread, f);
                ch->randomize_velocity(e);
                spread_level(e, expr_spread);
            }
            continue;  // its partner's voice starts it at the transition
        }
        if (e->player_pos > 0) {
            // Players that start afresh spread over only 0.3 of the range, 288 samples out of 960,
            // and without the legato factor.
            CChannelNew::randomize_note_start_time(e, 0.3f * spread, 0.0f);
            ch->randomize_velocity(e);
            spread_level(e, expr_spread);
        }
        ch->attack_voice_setup(e, 1);
    }
}

float CInstrNew::legato_factor(const CNoteOnEventNew* head)
{
    if (!head->partner)
        return 0.0f;
    const float sr = head->nm_new.start_ratio;
    // The line meets both limits without a jump: a ratio of 0.15 gives 0.9625, 2 gives 0.5 and 4
    // gives 0.
    return sr > 4.0f ? 0.0f : sr < 0.15f ? 0.9625f : 1.0f - 0.25f * sr;
}

// Closes the length of every player of q at the note-off, then lets those still in transition
// state 4 follow the successor note. The late-transition variables live outside the loop because
// the players share one successor chain and one turn through its candidates.
void CInstrNew::process_note_off(CChannelNew* ch, CNoteOnEventNew* q, CSimpleEvent* off)
{
    q->active_players = 0;
    CNoteOnEventNew* tail = nullptr;
    // Late-transition state, one count and slot position per candidate group.
    int n_cands[kMaxCandGroups] = {}, cand_ix[kMaxCandGroups] = {};
    bool first = true, active = false;
    for (CNoteOnEventNew* e = q; e; e = e->next_player()) {
        // Measured from the player's own start, which the random spread may have moved away from
        // the head's.
        e->length = off->time - e->time;
        e->length_open = 0;
        // A player that ends at the moment it starts, with no voice and not yet scheduled, is
        // finished without sounding. If it is the head of a connected note, the partner's players
        // in state 4 go back to 0, as the note they would have followed is gone.
        if (e->length == 0 && !e->voice && !e->scheduled) {
            e->note_state = CNoteOnEvent::kDone;
            if (e == q && e->partner && e->partner_kind) {
                for (CNoteOnEvent* p = e->partner; p; p = p->next)
                    if (p->transition_state == 4)
                        p->transition_state = 0;
            }
            e->connected = e->transition_selected = e->scheduled = e->handled = 1;
        }
        if (e->transition_state == 4) {
            process_late_transition(q, e, off->time, &tail, n_cands, cand_ix, &first, &active);
            // The start is spread only after a successful link: state 2 and a next_note that
            // points back to e show that the player really has its own event in the successor.
            if (spreads_late_players() && e->transition_state == 2 && e->next_note && e->next_note->partner == e)
                spread_late_player(ch, static_cast<CNoteOnEventNew*>(e->next_note), off->time);
        }
    }
}

void CInstrNew::spread_late_player(CChannelNew* ch, CNoteOnEventNew* g, unsigned time)
{
    const CPlayingMode* mode = mode_of(g->program, g->playing_mode_ix);
    if (!mode || !ch || ch->fs <= 0.0)
        return;
    const float spread = mode->played(kTimeSpread) / 1000.0f * static_cast<float>(ch->fs);
    const CNoteOnEvent* h = g->head ? g->head : g;
    const float x = CChannelNew::start_spread_delay(g, spread);
    // Written as a negation so that a delay that is not a number also leaves the start alone.
    if (!(x >= 1.0f))
        return;
    // Onto the 8-sample grid, as every start is.
    const uint32_t d = static_cast<uint32_t>(x) & ~7u;
    // A successor that has ended already leaves the player no later start.
    if (!h->length_open && static_cast<int32_t>(h->time + h->length - (time + d)) <= 0)
        return;
    g->time = time + d;
    // The later start shortens the length so that the end stays with the head's. A head at 800
    // with length 1000 ends at 1800, so a player moved to 1016 gets 784. Zero stands for a length
    // still open.
    g->length = h->length_open ? 0 : h->time + h->length - g->time;
}

// Runs once per note-off, for the first player in state 4. When the successor is not linked back
// to the released note, active stays false and process_late_transition does nothing for the
// remaining players.
void CInstrNew::late_transition_begin(CNoteOnEventNew* released, CNoteOnEventNew** tail, int* n_cands, int* cand_ix,
                                      bool* active, int groups, int group_size)
{
    auto* s = static_cast<CNoteOnEventNew*>(released->next_note);
    if (!s || !s->partner_kind || s->partner != released)
        return;
    *active = true;
    released->open_for_connect = 0;
    for (int gi = 0; gi < groups; ++gi) {
        // Each group fills its slots from the front and -1 ends it, so the count stops there or at
        // group_size.
        int c = 0;
        while (c < group_size && s->desc_slots[gi * group_size + c] != -1)
            ++c;
        n_cands[gi] = c;
    }
    int len = 0;
    CNoteOnEventNew* t = s;
    for (CNoteOnEventNew* e = s; e; e = e->next_player()) {
        t = e;
        ++len;
    }
    *tail = t;
    // The turn starts from the last player already in the chain: with three players the position
    // is 2, and the search for the next candidate goes on from there.
    for (int gi = 0; gi < groups; ++gi)
        cand_ix[gi] = len - 1;
}

// Adds one more player to the successor's chain for a player left on the released note. Returns
// null, with nothing changed, when no event can be had.
CNoteOnEventNew* CInstrNew::clone_late_player(CNoteOnEventNew* orphan, unsigned time, CNoteOnEventNew** tail)
{
    // The tail may be the head itself, whose head is null, or a player added earlier, whose head
    // leads back to it.
    auto* s = static_cast<CNoteOnEventNew*>((*tail)->head ? (*tail)->head : *tail);
    CNoteOnEventNew* g = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
    if (!g)
        return nullptr;
    static_cast<CNoteOnEvent&>(*g) = static_cast<const CNoteOnEvent&>(*s);
    // The copy brought the successor's voice and links along; they are cleared so that two events
    // don't share one voice or chain.
    g->voice = nullptr;
    g->next = nullptr;
    g->partner = nullptr;
    g->next_note = nullptr;
    g->transition_state = 0;
    g->active_voices = 0;
    g->time = time;
    g->rand_count = 0;
    // While the successor's key is down its end is unknown: so is the player's.
    g->length = s->length_open ? 0 : s->time + s->length - time;
    g->head = s;
    const unsigned P = num_players(s);
    // Keeps the player's index within the successor's count: index 5 with 4 players becomes 1. The
    // mask has 32 bits, so higher indices are left out of it.
    g->player_ix = static_cast<uint8_t>(orphan->player_ix % P);
    if (g->player_ix < 32)
        s->player_mask |= 1u << g->player_ix;
    // The position is taken before the count goes up: with 3 active players the new one gets
    // position 3 and the count becomes 4.
    g->player_pos = static_cast<int8_t>(s->active_players);
    ++s->active_players;
    g->note_state = CNoteOnEvent::kWaiting;
    g->transition_selected = 1;
    link_successor(orphan, g, 2);
    (*tail)->next = g;
    *tail = g;
    return g;
}

void CInstrNew::process_late_transition(CNoteOnEventNew* released, CNoteOnEventNew* orphan, unsigned time,
                                        CNoteOnEventNew** tail, int* n_cands, int* cand_ix, bool* first, bool* active)
{
    if (*first) {
        *first = false;
        late_transition_begin(released, tail, n_cands, cand_ix, active, 1, 8);
    }
    if (!*active || !*tail)
        return;
    auto* s = static_cast<CNoteOnEventNew*>((*tail)->head ? (*tail)->head : *tail);

    // The successor's next candidate in turn; without any, its chosen descriptor. A
    // successor with neither, or an instrument without descriptors, gives the player
    // nothing to follow with: it ends with the released note.
    *cand_ix = get_next_distance_ix(*n_cands, *cand_ix);
    int desc = s->desc_slots[*cand_ix];
    if (desc < 0)
        desc = s->desc_slots[0];
    if (desc < 0)
        desc = s->desc_ix;
    if (desc < 0 || note_descs.empty()) {
        // Leaving state 4 without a link also keeps process_note_off from spreading a start for
        // this player.
        orphan->transition_state = 0;
        return;
    }
    if (CNoteOnEventNew* g = clone_late_player(orphan, time, tail)) {
        // The index is held to the last descriptor while the slot keeps the unclamped value: 12
        // with ten descriptors gives desc_ix 9 and slot 12.
        g->desc_ix = static_cast<int16_t>(std::min(desc, static_cast<int>(note_descs.size()) - 1));
        g->desc_slots[0] = static_cast<int16_t>(desc);
    }
}

void CInstrNew::transition_prep(CChannelNew* ch, CNoteOnEventNew* note, int32_t type, CVoiceNew* from)
{
    ch->attack_voice_setup(note, type);
    CVoiceNew* v = note->get_voice();
    // With type 2 the new voice begins with the old voice's note and detune, so its tuning carries
    // on until T_frm_reached puts in its own. The voice is fetched after the setup and may be
    // null.
    if (type == 2 && from && v) {
        v->note = from->note;
        v->detune_amount = from->detune_amount;
        v->detune_random = from->detune_random;
        v->detune_pitch_factor = from->detune_pitch_factor;
    }
}

void CInstrNew::T_frm_reached(CVoiceNew* v)
{
    CNoteOnEventNew* e = v->note_event;
    CChannelNew* ch = v->channel;
    if (!e || !ch)
        return;
    float c = 0.0f;
    // The step in semitones from the pitch now sounding: note 62 over pitch 60 gives 2. A pitch of
    // zero falls back on the stored interval, and an unconnected note counts as no step.
    if (e->partner_kind)
        c = v->pitch != 0.0f ? static_cast<float>(e->note) - v->pitch : static_cast<float>(e->interval);

    // Pitch-wheel capture at a hand-over: a wheel held toward the new note glides into it.
    // The channel applies it at its next control tick (the other notes let go, the
    // glide starts); this voice plays its own capture from its hand-over on.
    int32_t glide_mode = 0;
    float after = 0.0f;
    if (ch->capture_of(v->samp_pos, c, ch->bend_direction, glide_mode, after)) {
        v->own_bend_set = 1;
        v->own_bend_ticks = ch->hand_over_ticks;
        v->own_bend = after;
    }
    CNoteOnEvent* h = e->head ? e->head : e;
    ch->note_hand_over(v->samp_pos, c, h);

    // The head collects one bit per player that has handed over; the test keeps the shift within
    // 32 bits.
    if (e->player_ix < 32)
        h->handed_over_mask |= 1u << e->player_ix;
    e->note_state = CNoteOnEvent::kSounding;
    e->release_requested = 0;

    v->note = e->note;
    const CPlayingMode* mode = mode_of(e->program, e->playing_mode_ix);
    v->detune_amount = mode ? mode->played_smoothed(kDetuneSection) : 0.0f;
    v->detune_random = v->draw_rand();
    v->detune_pitch_factor = 1.0f;
    if (mode && mode->instr) {
        if (auto* ib = dynamic_cast<CInstrBase*>(mode->instr)) {
            const int m = (static_cast<int>(ib->range_note1) + static_cast<int>(ib->range_note2)) >> 1;
            const int d = e->note - m;
            // Detune grows away from the middle of the range, twice as fast above it as it shrinks
            // below. For a range of 40 to 80 the middle is 60: note 72 gives 1.5 and note 48 gives
            // 0.75.
            v->detune_pitch_factor = d >= 0 ? 1.0f + static_cast<float>(d) / 24.0f : 1.0f + static_cast<float>(d) / 48.0f;
        }
    }
}

// Short notes release quickly and long ones take the mode's full time; without a mode the time is
// 0.05 s throughout.
float CInstrNew::calc_release_secs(CVoiceNew* v, float sounded_secs)
{
    float R = 0.05f;
    if (v && v->note_event) {
        if (const CPlayingMode* mode = mode_of(v->note_event->program, v->note_event->playing_mode_ix))
            R = mode->played_smoothed(kReleaseTime);
    }
    if (sounded_secs >= 3.0f)
        return R;
    if (sounded_secs <= 0.1f)
        return 0.05f;
    // Linear between the two limits: with R = 0.34 a note that sounded 1.55 s gets 0.05 + 0.29 x
    // 0.5 = 0.195 s.
    return 0.05f + (R - 0.05f) * (sounded_secs - 0.1f) / 2.9f;
}
