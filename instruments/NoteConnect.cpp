// How a new note joins the earlier notes of its channel (chord, detached, legato, live
// overlap) and how the section's players are shared out and handed over between notes.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "engine/ChannelNew.h"
#include "engine/TalvexEvent.h"
#include "instruments/InstrNew.h"

namespace {
constexpr int kMaxCompany = 100;
constexpr int kNumberOfPlayersIx = 55 - 47;  // program parameter "number of players"

// The best relation connect has found so far. A legato or trill state keeps a later detached
// candidate from taking over.
enum ConnState { kConnNone, kConnDetached, kConnLegato, kConnTrill };

// Takes a new player event that copies src except its own place in a chain.
CNoteOnEventNew* clone_event(const CNoteOnEventNew* src)
{
    auto* g = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
    if (!g)
        return nullptr;
    // Copies the CNoteOnEvent part of src; the resets after it keep the clone from sharing src's
    // voice, chain or partner links.
    static_cast<CNoteOnEvent&>(*g) = static_cast<const CNoteOnEvent&>(*src);
    g->desc_ix = -1;
    g->player_ix = 0;
    g->player_pos = 0;
    g->note_state = CNoteOnEvent::kWaiting;
    g->voice = nullptr;
    g->next = nullptr;
    g->partner_kind = 0;
    g->transition_state = 0;
    g->partner = nullptr;
    g->next_note = nullptr;
    g->active_voices = 0;
    g->desc_slots[0] = -1;
    g->desc_dists[0] = FLT_MAX;
    g->rand_count = 0;
    return g;
}

// The section's share for a note among n + 1 notes: nearest integer, an exact half
// rounded down, at least 1.
unsigned player_share(unsigned players, unsigned n)
{
    // For 8 players and n = 2, 8 / 3 is 2 with remainder 2, and 4 > 3 rounds up to 3. For 5
    // players and n = 1 the remainder is exactly half, so the share stays 2.
    const unsigned den = n + 1;
    unsigned s = players / den;
    if (2 * (players % den) > den)
        ++s;
    return std::max(1u, s);
}

// Pairs a partner player with the event that continues it legato.
void pair_players(CNoteOnEventNew* from, CNoteOnEventNew* to)
{
    // State 2 marks the player as handed over; the connect methods pass over players in that
    // state, so a player is not handed on twice.
    CInstrNew::link_successor(from, to, 2);
}

// Appends the event to the head's chain as its next player.
void add_player(CNoteOnEventNew* head, CNoteOnEventNew*& last, CNoteOnEventNew* e, unsigned player_ix)
{
    // The position is the head's count before it grows, so callers set active_players and
    // player_mask to 0 before the first player is added. The head is itself the first event of its
    // chain.
    e->next = nullptr;
    e->head = head;
    e->player_ix = static_cast<uint8_t>(player_ix);
    e->player_pos = static_cast<int8_t>(head->active_players);
    // The mask has 32 bits, and a shift by 32 or more is undefined; a higher player is still
    // chained and counted.
    if (player_ix < 32)
        head->player_mask |= 1u << player_ix;
    ++head->active_players;
    if (last && last != e)
        last->next = e;
    last = e;
}

// Adds the player event of note q that continues partner player pp of note p: q itself
// for the first player, else a clone of q that starts as much later as pp did.
CNoteOnEventNew* add_following_player(CNoteOnEventNew* q, const CNoteOnEventNew* p, const CNoteOnEventNew* pp,
                                      CNoteOnEventNew*& last, bool first, int gap, int8_t interval, int8_t kind,
                                      unsigned players)
{
    CNoteOnEventNew* e = q;
    if (!first) {
        e = clone_event(q);
        if (!e)
            return nullptr;
        // If pp started 30 samples after p, the clone starts 30 samples after q; a player that
        // started before p counts as 0. The signed difference also holds when the 32-bit time
        // wraps between the two.
        e->time += static_cast<uint32_t>(std::max<int32_t>(0, static_cast<int32_t>(pp->time - p->time)));
        e->transition_selected = 0;
        e->scheduled = 0;
    }
    e->gap_after_prev = gap;
    e->transition_kind = static_cast<uint8_t>(kind);
    e->interval = interval;
    // Keeps the partner's player number within the new note's range: player 5 becomes 1 when there
    // are 4 players.
    add_player(q, last, e, pp->player_ix % players);
    return e;
}
}  // namespace

void CInstrNew::link_successor(CNoteOnEvent* from, CNoteOnEvent* to, int32_t handover_state)
{
    // A player has one successor at most. The old one loses its back link first, so it no longer
    // names a partner that has moved on; if old and to are the same event, the lines below set the
    // link again.
    if (CNoteOnEvent* old = from->next_note) {
        old->partner = nullptr;
        old->partner_kind = 0;
    }
    from->transition_state = handover_state;
    from->next_note = to;
    to->partner = from;
    to->partner_kind = 1;
}

unsigned CInstrNew::num_players(const CNoteOnEventNew* note)
{
    if (!note->program)
        return 1;
    return static_cast<unsigned>(note->program->played(kNumberOfPlayersIx));
}

// Walks back from q through the channel's queue, picks one earlier note as partner and collects
// those that sound along with q as company. The result goes to one of three setups: a full
// handover, a split with a note still held, or a fresh start. The size of the company sets q's
// share of the players in the last two.
void CInstrNew::connect(CChannelNew* ch, CTalQueue<CNoteOnEventNew*>::iterator it)
{
    CNoteOnEventNew* q = *it;
    q->connected = 1;
    CNoteOnEventNew* cand = nullptr;
    int32_t min_gap = INT32_MAX;
    ConnState state = kConnNone;
    int8_t kind = 0;
    int8_t interval = 0;
    int best_abs = 127;
    CNoteOnEventNew* company[kMaxCompany];
    unsigned n = 0;
    const bool delays = ch->delay_for_expression != 0;
    // With trill on, held and overlapping notes become trill partners (also while the
    // channel delays its events).
    const bool trill = trill_on(ch);
    // The flag is set even when the array is full; notes beyond its size are neither stored nor
    // counted in n.
    auto add_company = [&](CNoteOnEventNew* r) {
        q->nm_new.has_company = 1;
        if (n < kMaxCompany)
            company[n++] = r;
    };

    CTalQueue<CNoteOnEventNew*>& queue = ch->note_ons;
    // The queue is circular, so index 0 is followed by capacity - 1. The item at head is still
    // examined, as the last one.
    uint32_t ix = it.index;
    while (ix != queue.head) {
        ix = ix == 0 ? queue.capacity - 1 : ix - 1;
        CNoteOnEventNew* r = queue.items[ix];
        if (!r || r == q)
            continue;
        // Decides how far back the walk goes: the branches that test it stop at a note without
        // company, while ended notes and notes of the same chord let it go on regardless.
        const bool r_company = r->nm_new.has_company != 0;
        if (r->note_state == CNoteOnEvent::kEnded) {
            // For an ended note length is used as its end time, unlike below, where it is added to
            // the start. Such a note is only a fallback candidate, and state stays as it was.
            int32_t gap = static_cast<int32_t>(q->time - r->length);
            min_gap = std::min(min_gap, gap);
            if (!cand)
                cand = r;
            continue;
        }
        if (!r->open_for_connect) {
            // A closed note is taken only as a fallback, and only if no other note already follows
            // it.
            if (!cand && (!r->next_note || r->next_note == q))
                cand = r;
            if (!r_company)
                break;
            continue;
        }
        // Positive is silence between the notes, negative an overlap: a note at 1000 with length
        // 500 and a q at 1400 give -100. A note whose length is still open counts as 0 here.
        int32_t gap = r->length_open ? 0 : static_cast<int32_t>(q->time - (r->time + r->length));
        const int32_t dt = static_cast<int32_t>(q->time - r->time);
        const uint32_t c = ch->overlap_base;
        const uint32_t L = q->length ? q->length : static_cast<uint32_t>(ch->delay_samples);
        // The longest overlap that still counts as legato, an eighth of the note held between c
        // and 1.5 c. With c = 800, L = 4000 gives 800, L = 8000 gives 1000 and L = 16000 is capped
        // at 1200.
        const uint32_t limit = std::min(c + c / 2, std::max(c, L / 8));
        const int8_t iv = static_cast<int8_t>((q->note & 0xff) - (r->note & 0xff));
        // Keeps the distance at 127 or less, the start value of best_abs.
        const int a = iv == -128 ? 127 : std::abs(static_cast<int>(iv));

        bool legato_test = false;
        bool trill_test = false;
        // Notes that start nearly together, in either order, form a chord: r becomes company and
        // is not considered as partner.
        if (static_cast<uint32_t>(std::abs(static_cast<int64_t>(dt))) <= ch->chord_window) {
            add_company(r);
            continue;
        } else if (trill && r->length_open) {
            add_company(r);
            // INT32_MIN stands for an overlap with no known end, since the held note has not been
            // released.
            if (!delays)
                gap = INT32_MIN;
            trill_test = true;
        } else if (r->length_open && !delays) {
            add_company(r);
            gap = INT32_MIN;
            legato_test = true;
        } else if (r->length_open) {
            add_company(r);
            min_gap = std::min(min_gap, gap);
            if (!r_company)
                break;
            continue;
        } else if (gap > ch->connect_gap_max) {
            const bool below = gap < min_gap;
            min_gap = std::min(min_gap, gap);
            // Too long ago to join. Closing r sends later walks through the short branch for
            // closed notes; it still serves as candidate when its gap is the smallest so far.
            r->open_for_connect = 0;
            if (below)
                cand = r;
            if (!r_company)
                break;
            continue;
        } else if (gap > ch->connect_gap_min && state != kConnLegato && state != kConnTrill && a < best_abs) {
            min_gap = std::min(min_gap, gap);
            kind = 1;
            state = kConnDetached;
        } else if (trill) {
            trill_test = true;
        } else if (static_cast<int64_t>(gap) > -static_cast<int64_t>(limit)) {
            legato_test = true;
        } else {
            // The overlap is too long for legato, so both notes simply sound together: with a
            // limit of 1000, a gap of -1500 ends here.
            add_company(r);
            min_gap = std::min(min_gap, gap);
            if (!r_company)
                break;
            continue;
        }
        if (legato_test || trill_test) {
            const ConnState s = trill_test ? kConnTrill : kConnLegato;
            // The interval only decides between candidates of the same kind: the first legato or
            // trill candidate replaces a detached one even when it lies farther away. On a tie the
            // note met first stays.
            if (state == s && a >= best_abs)
                continue;
            min_gap = std::min(min_gap, gap);
            if (r->length_open && !delays)
                q->nm_new.live_overlap = 1;
            kind = trill_test ? 6 : 3;
            state = s;
        }
        cand = r;
        interval = iv;
        best_abs = a;
        if (!r_company)
            break;
    }

    float start_ratio = FLT_MAX;
    // A difference of 24000 at an fs of 48000 gives 0.5; FLT_MAX remains when no earlier note was
    // found.
    if (cand)
        start_ratio = static_cast<float>(static_cast<double>(static_cast<int32_t>(q->time - cand->time)) / ch->fs);
    q->nm_new.start_ratio = start_ratio;

    if (state == kConnTrill && cand && cand->program.get() == q->program.get() &&
        cand->playing_mode_ix == q->playing_mode_ix) {
        // A trill note alternates with its partner's voice; no later note takes it.
        connect_non_live(q, cand, min_gap, interval, kind);
        q->open_for_connect = 0;
        return;
    }
    if (q->nm_new.live_overlap || state != kConnNone) {
        // Players pass on only within the same program and playing mode; otherwise the note starts
        // afresh below and its live overlap is withdrawn.
        if (cand && cand->program.get() == q->program.get() && cand->playing_mode_ix == q->playing_mode_ix) {
            if (q->nm_new.live_overlap) {
                connect_live_note_overlapped(ch, q, cand, n, company, min_gap, interval, kind);
                return;
            }
            // A partner whose players were all handed over already leaves the note
            // without player events. It still ends: the scheduling attacks the note's
            // own event like that of a note that joins nothing, and the note ends
            // with that voice.
            connect_non_live(q, cand, min_gap, interval, kind);
            return;
        }
        q->nm_new.live_overlap = 0;
    }
    no_note_connect_setup(ch, q, n, company);
    // Sets only the back reference, which may be null. Without link_successor the candidate's
    // next_note and state stay untouched, so none of its players is handed over.
    q->partner = cand;
}

// Builds a chain for a note that takes over no players: q is the first player and clones make up
// the rest of its share.
void CInstrNew::no_note_connect_setup(CChannelNew* ch, CNoteOnEventNew* q, unsigned n, CNoteOnEventNew** company)
{
    const unsigned P = num_players(q);
    const unsigned share = player_share(P, n);
    const unsigned free_mask = ch->free_overlap_players(q, nullptr, share, P, n, company);
    q->player_mask = 0;
    q->active_players = 0;
    unsigned pos = 0;
    bool wrapped = false;
    CNoteOnEventNew* last = nullptr;
    for (unsigned k = 0; k < share; ++k) {
        // Takes the players set in free_mask from the lowest up, then starts again at 0 and
        // ignores the mask, so that the share is filled. With P = 4, a mask of binary 1010 and a
        // share of 3, the players are 1, 3 and 0.
        if (!wrapped) {
            while (pos < P && !((free_mask >> pos) & 1u))
                ++pos;
            if (pos >= P) {
                wrapped = true;
                pos = 0;
            }
        }
        const unsigned player = pos++;
        CNoteOnEventNew* e = q;
        if (k > 0) {
            e = clone_event(q);
            // When no event can be had the chain just stays shorter; q is already in it.
            if (!e)
                break;
            e->transition_selected = 0;
            e->scheduled = 0;
        }
        e->gap_after_prev = INT32_MAX;
        e->transition_kind = 0;
        e->interval = 0;
        add_player(q, last, e, player);
    }
}

// Splits the players between the held note p and the new note q, which takes up to its share of
// them, in chain order.
void CInstrNew::connect_live_note_overlapped(CChannelNew* ch, CNoteOnEventNew* q, CNoteOnEventNew* p, unsigned n,
                                             CNoteOnEventNew** company, int gap, int8_t interval, int8_t kind)
{
    p->open_for_connect = 0;
    const unsigned P = num_players(q);
    const unsigned share = player_share(P, n);
    // Counts the players that start beside the held note's player instead of taking it over, so
    // that p is not left below the share. With a share of 2 and 3 active players k is 1: one
    // starts alongside, one is handed over, and p keeps 2. With 4 active k is 0 and both are
    // handed over. It must be computed before the loop lowers p's count.
    int k = std::max(0, 2 * static_cast<int>(share) - static_cast<int>(p->active_players));
    q->active_players = 0;
    q->player_mask = 0;
    CNoteOnEventNew* last = nullptr;
    unsigned taken = 0;
    CNoteOnEventNew* pp = p;
    // pp outlives this loop: it stops at the first player not served, and the loop below goes on
    // from there.
    for (; pp && taken < share; pp = pp->next_player()) {
        if (pp->transition_state == 2)
            continue;
        CNoteOnEventNew* e = add_following_player(q, p, pp, last, taken == 0, gap, interval, kind, P);
        if (!e)
            break;
        if (k > 0) {
            --k;
            link_live_overlap_start(pp, e);
        } else {
            pair_players(pp, e);
            if (p->active_players > 0)
                --p->active_players;
        }
        ++taken;
    }
    // The players beyond the share stay on the held note and follow at its note-off.
    for (; pp; pp = pp->next_player()) {
        if (pp->transition_state == 2)
            continue;
        // The successor's back link is cleared before next_note is dropped, or it would go on
        // naming this player as its partner.
        if (CNoteOnEvent* s = pp->next_note) {
            s->partner = nullptr;
            s->partner_kind = 0;
        }
        pp->next_note = nullptr;
        pp->transition_state = 4;
    }
    // The mask it returns is not needed here, as q's players were already derived from p's.
    ch->free_overlap_players(q, p, share, P, n, company);
}

// Hands each player that p still has to q, with no share computed, so q ends up with as many
// players as p had left. That is why p's count drops to 0 at once.
void CInstrNew::connect_non_live(CNoteOnEventNew* q, CNoteOnEventNew* p, int gap, int8_t interval, int8_t kind)
{
    p->open_for_connect = 0;
    p->active_players = 0;
    q->active_players = 0;
    q->player_mask = 0;
    const unsigned P = num_players(q);
    CNoteOnEventNew* last = nullptr;
    for (CNoteOnEventNew* pp = p; pp; pp = pp->next_player()) {
        if (pp->transition_state == 2)
            continue;
        // last is null until a player was added, so q itself continues the first player still
        // available, which need not be p, and clones continue the others.
        CNoteOnEventNew* e = add_following_player(q, p, pp, last, last == nullptr, gap, interval, kind, P);
        if (!e)
            break;
        pair_players(pp, e);
    }
}

int CInstrNew::get_next_distance_ix(int n, int i)
{
    if (n <= 0)
        return 0;
    // The remainder takes the sign of the dividend, so a negative i needs the correction: n = 5
    // and i = -4 give -3, then 2. With n = 3, i = 2 wraps to 0.
    int r = (i + 1) % n;
    return r < 0 ? r + n : r;
}
