// Phrase connection of the old engine: how a new note relates to the notes already
// played on the channel, its chain of player events and their links to the players of
// the note it continues.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "old_engine/ChannelOld.h"
#include "old_engine/VoiceOldAccess.h"

namespace {
constexpr int kNumberOfPlayersIx = 55 - kFirstProgramParam;  // program parameter "number of players"
constexpr int kMaxListed = 100;

enum PartnerState { kNoPartner = 0, kDetached = 1, kSlur = 2 };

// The signed pitch difference of two notes on their low bytes (-128 to 127).
int8_t byte_interval(int16_t a, int16_t b)
{
    return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint8_t>(a) - static_cast<uint8_t>(b)));
}
}  // namespace

float CChannelOld::players_value_of(const CNoteOnEvent* e)
{
    if (!e->program)
        return 1.0f;
    // A controller mapped to the parameter sets any value of its range, fractions
    // included; only values outside the range are held to its ends.
    return e->program->played(kNumberOfPlayersIx);
}

int CChannelOld::players_of(const CNoteOnEvent* e)
{
    // Player slots are bits of a 32-bit set and a program has 16 players.
    return static_cast<int>(players_value_of(e));
}

void CChannelOld::link_players(CNoteOnEventOld* from, CNoteOnEventOld* to)
{
    if (CNoteOnEvent* old = from->next_note) {
        old->partner = nullptr;
        old->partner_kind = 0;
    }
    from->next_note = to;
    to->partner = from;
    to->partner_kind = 1;
}

CNoteOnEventOld* CChannelOld::make_player(CNoteOnEventOld* p, CNoteOnEventOld*& tail, int player_ix)
{
    // Chains grow by continuation and by hand-overs at note-offs; a place must stay a
    // positive signed byte.
    if (p->active_players >= INT8_MAX)
        return nullptr;
    CNoteOnEventOld* e = p;
    if (p->active_players > 0 || tail) {
        e = static_cast<CNoteOnEventOld*>(CNoteOnEvent::get_note_on_event());
        if (!e)
            return nullptr;
        static_cast<CNoteOnEvent&>(*e) = static_cast<const CNoteOnEvent&>(*p);
        e->voice = nullptr;
        e->partner = nullptr;
        e->next_note = nullptr;
        e->partner_kind = 0;
        e->transition_state = 0;
        e->active_players = 0;
        e->active_voices = 0;
        e->player_mask = 0;
        e->handed_over_mask = 0;
        e->rand_count = 0;
        e->note_state = CNoteOnEvent::kWaiting;
        e->voice_msg_type = 0;
        e->old_desc_ix = -1;
        for (int i = 0; i < 16; ++i) {
            e->desc_dists[i] = 0.0f;
            e->desc_slots[i] = 0;
        }
        e->desc_dists[0] = FLT_MAX;
        e->desc_slots[0] = -1;
        e->nm_old = CNoteModelFieldsOld();
        tail->next = e;
    }
    e->next = nullptr;
    e->head = p;
    e->player_ix = static_cast<uint8_t>(player_ix);
    e->player_pos = static_cast<int8_t>(p->active_players);
    ++p->active_players;
    if (player_ix >= 0 && player_ix < 32)
        p->player_mask |= 1u << player_ix;
    e->gap_after_prev = p->gap_after_prev;
    e->transition_kind = p->transition_kind;
    e->interval = p->interval;
    tail = e;
    return e;
}

void CChannelOld::connect(CTalQueue<CNoteOnEventOld*>::iterator it)
{
    CNoteOnEventOld* p = *it;
    p->connected = 1;
    CInstrOld* instr = old_instr_of(p);
    if (!instr)
        return;

    CNoteOnEventOld* partner = nullptr;
    int state = kNoPartner;
    int smallest = 127;
    int32_t gap = 0;
    int16_t interval = 0;
    uint8_t kind = 0;
    CNoteOnEventOld* list[kMaxListed];
    uint32_t listed = 0;
    auto list_note = [&](CNoteOnEventOld* s) {
        p->nm_old.has_company = 1;
        if (listed < static_cast<uint32_t>(kMaxListed))
            list[listed++] = s;
    };

    CTalQueue<CNoteOnEventOld*>& q = note_ons;
    const uint32_t n_len = p->length_open ? static_cast<uint32_t>(one_second) : p->length;
    const int64_t allowance = std::max<int64_t>(n_len / 8u, overlap_floor);
    for (uint32_t ix = it.index; ix != q.head;) {
        ix = ix == 0 ? q.capacity - 1 : ix - 1;
        CNoteOnEventOld* s = q.items[ix];
        if (!s)
            break;
        const bool company = s->nm_old.has_company != 0;
        if (!s->open_for_connect) {
            if (company)
                continue;
            break;
        }
        const bool held = s->length_open != 0;
        // Times are wrapping sample clocks: only their differences count.
        const int32_t g = held ? 0 : static_cast<int32_t>(p->time - (s->time + s->length));
        const int8_t signed_iv = byte_interval(p->note, s->note);
        const int a = signed_iv == -128 ? 127 : std::abs(static_cast<int>(signed_iv));
        const int32_t d = static_cast<int32_t>(p->time - s->time);

        if (d >= 0 && d <= chord_window) {
            list_note(s);
            continue;
        }
        if (!held && g > connect_gap) {
            s->open_for_connect = 0;
            if (company)
                continue;
            break;
        }
        if (a == 0) {
            partner = s;
            kind = 4;
            break;
        }
        if (!held && g > 0 && state != kSlur && a < smallest) {
            partner = s;
            state = kDetached;
            kind = instr->has_articulated ? 1 : 0;
            gap = g;
            interval = signed_iv;
            smallest = a;
            if (company)
                continue;
            break;
        }
        int32_t cand_gap;
        if (!held && static_cast<int64_t>(g) > -allowance) {
            cand_gap = g;
        } else if (!held || delay_for_expression) {
            list_note(s);
            if (company)
                continue;
            break;
        } else {
            list_note(s);
            cand_gap = INT32_MIN;
        }
        if (state == kSlur && a >= smallest)
            continue;
        p->nm_old.live_overlap = delay_for_expression ? 0 : 1;
        if (p->velocity > accent_velocity && instr->has_articulated)
            kind = 1;
        else if (instr->family == 1 && a > leap_interval && s->length < static_cast<uint32_t>(short_note))
            kind = 2;
        else if (instr->has_slur || instr->has_leap)
            kind = 3;
        partner = s;
        state = kSlur;
        gap = cand_gap;
        interval = signed_iv;
        smallest = a;
        if (!company)
            break;
    }

    if (partner && (partner->program.get() != p->program.get() || partner->playing_mode_ix != p->playing_mode_ix)) {
        p->nm_old.live_overlap = 0;
        partner = nullptr;
    }

    const int P = players_of(p);
    // The share counts the fraction of the number of players too; halves round down:
    // 2.5 players make 2.
    const float share = players_value_of(p) / static_cast<float>(listed + 1);
    const int n = std::max(1, static_cast<int>(std::ceil(share - 0.5f)));
    p->active_players = 0;
    p->player_mask = 0;
    p->gap_after_prev = gap;
    p->transition_kind = kind;
    p->interval = interval;
    CNoteOnEventOld* tail = nullptr;

    if (partner && p->nm_old.live_overlap) {
        partner->open_for_connect = 0;
        // A section keeps part of its players on the held note by copies of their voices.
        // A solo player has one voice: it carries the phrase into the new note, as a
        // player's tone moves on to the next note of a slur.
        int extra = P <= 1 ? 0 : std::max(0, 2 * n - static_cast<int>(partner->active_players));
        int made = 0;
        for (CNoteOnEvent* m_ = partner; m_; m_ = m_->next) {
            auto* m = static_cast<CNoteOnEventOld*>(m_);
            if (m->transition_state == 2)
                continue;
            CNoteOnEventOld* e = made < n ? make_player(p, tail, m->player_ix % P) : nullptr;
            if (!e) {
                // No successor: the player waits for its note's release.
                if (CNoteOnEvent* old = m->next_note) {
                    old->partner = nullptr;
                    old->partner_kind = 0;
                }
                m->transition_state = 4;
                m->next_note = nullptr;
                continue;
            }
            ++made;
            link_players(m, e);
            if (extra > 0) {
                m->transition_state = 3;
                --extra;
            } else {
                m->transition_state = 2;
                if (partner->active_players > 0)
                    --partner->active_players;
            }
        }
        free_overlap_players(p, partner, static_cast<uint32_t>(n), static_cast<uint32_t>(P), listed, list);
    } else if (partner) {
        partner->open_for_connect = 0;
        partner->active_players = 0;
        for (CNoteOnEvent* m_ = partner; m_; m_ = m_->next) {
            auto* m = static_cast<CNoteOnEventOld*>(m_);
            if (m->transition_state == 2)
                continue;
            CNoteOnEventOld* e = make_player(p, tail, m->player_ix % P);
            if (!e)
                break;
            link_players(m, e);
            m->transition_state = 2;
        }
    }
    if (p->active_players > 0)
        return;

    // A fresh note (or a partner none of whose players could be continued): the
    // players take the free slots of the section.
    uint32_t free = static_cast<uint32_t>(
        free_overlap_players(p, nullptr, static_cast<uint32_t>(n), static_cast<uint32_t>(P), listed, list));
    int j = 0;
    bool wrapped = false;
    for (int i = 0; i < n; ++i) {
        if (!wrapped) {
            while (j < P && !((free >> j) & 1u))
                ++j;
            if (j >= P) {
                j = 0;
                wrapped = true;
            }
        }
        if (!make_player(p, tail, j % P))
            break;
        ++j;
    }
}
