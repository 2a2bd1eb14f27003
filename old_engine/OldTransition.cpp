// Transition choice of the old engine: the recorded note descriptors that suit a
// connected note best, handed out to its players, and where a spliced player starts in
// the recording.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "old_engine/ChannelOld.h"
#include "old_engine/OldArrayAccess.h"
#include "old_engine/VoiceOldAccess.h"
#include "old_engine/OldScoreCurves.h"

namespace {
constexpr int kSlots = 16;

struct IntervalTab
{
    float v[256];
    IntervalTab()
    {
        for (int i = -128; i < 128; ++i) {
            const double a = std::abs(static_cast<double>(i));
            const double w = i == 0 ? 0.0 : std::pow(a / 12.0, 0.3) + 0.25;
            v[static_cast<uint8_t>(static_cast<int8_t>(i))] = static_cast<float>(i < 0 ? -w : w);
        }
    }
};
const IntervalTab pitch_interval_tab;

float interval_weight(int interval)
{
    return pitch_interval_tab.v[static_cast<uint8_t>(interval)];
}

// Whether a descriptor suits a transition kind; clamp marks a leap descriptor taken for
// a slur, whose recorded velocity counts as at most the accent velocity.
bool kind_admits(const CInstrOld& instr, const CNoteDescOld& c, int kind, bool& clamp)
{
    clamp = false;
    switch (kind) {
    case 0:
        return c.type == 2 || c.type == 9 || c.type == 11 || c.type == 12 || !instr.has_attack;
    case 1:
        return !c.special && (c.type == 14 || !instr.has_articulated);
    case 2:
        return c.type == 8 || !instr.has_leap;
    case 3:
        if (c.special)
            return false;
        clamp = c.type == 8;
        return c.type == 1 || c.type == 8 || (!instr.has_slur && !instr.has_leap);
    case 4:
        if (c.special)
            return false;
        if (c.rec_interval == 0 && c.gap_frames < instr.frames_02)
            return true;
        if (instr.many_repeats)
            return false;
        return c.type == 2 || !instr.has_attack;
    default:
        return false;
    }
}

}  // namespace

float CChannelOld::pitch_interval(int interval)
{
    return interval_weight(interval);
}

void CChannelOld::transition_select(CNoteOnEventOld* q)
{
    q->transition_selected = 1;
    CInstrOld* instr = old_instr_of(q);
    if (!instr)
        return;
    const double rate = fs > 0.0 ? fs : 44100.0;

    // Transition terms: how the recorded transition fits the gap and the interval.
    float h = 0.0f, l = 0.0f, g0 = 0.0f, g1 = 0.0f, D = 0.0f;
    CNoteOnEvent* pred = q->partner;
    if (q->gap_after_prev < connect_gap && pred && q->transition_kind != 0) {
        if (q->gap_after_prev <= 0) {
            h = 1.0f;
            g0 = static_cast<float>(old_length_score(static_cast<int32_t>(q->time - pred->time) / rate));
        } else {
            h = static_cast<float>(q->gap_after_prev) / static_cast<float>(connect_gap);
            g0 = static_cast<float>(old_length_score(pred->length / rate));
            g1 = static_cast<float>(old_gap_score(q->gap_after_prev / rate));
        }
        l = 1.5f * h;
        D = interval_weight(static_cast<int>(q->note) - static_cast<int>(pred->note));
    }
    // The note's own length (one second while held when the channel delays).
    float o = 0.0f, m = 0.0f;
    if (!q->length_open) {
        o = static_cast<float>(old_length_score(q->length / rate));
        m = 1.0f;
    } else if (delay_for_expression) {
        o = static_cast<float>(old_length_score(one_second / rate));
        m = 1.0f;
    }

    float* costs = q->desc_dists;
    int16_t* cands = q->desc_slots;
    for (int i = 0; i < kSlots; ++i) {
        costs[i] = std::numeric_limits<float>::infinity();
        cands[i] = -1;
    }
    const size_t count = instr->note_descs.size();
    const float own_velocity = instr->norm_velocity(q->velocity);
    for (size_t i = 1; count >= 2 && i < count && i <= static_cast<size_t>(INT16_MAX); ++i) {
        const CNoteDescOld* c = instr->note_descs[i].get();
        if (!c || c->skip)
            continue;
        bool clamp = false;
        if (!kind_admits(*instr, *c, q->transition_kind, clamp))
            continue;
        if (q->note < c->min_note || q->note > c->max_note || q->velocity < c->min_vel || q->velocity > c->max_vel)
            continue;
        float I = 0.0f, J0 = 0.0f, J1 = 0.0f;
        if (h > 0.0f) {
            I = D - interval_weight(c->rec_interval);
            J0 = std::fabs(g0 - c->length_score);
            J1 = std::fabs(g1 - c->gap_score);
        }
        const float K = o > 0.0f ? std::fabs(o - c->length_score) : 0.0f;
        int8_t cv = static_cast<int8_t>(c->velocity);
        if (clamp && cv > accent_velocity)
            cv = accent_velocity;
        const float V = own_velocity - instr->norm_velocity(cv);
        const int e = static_cast<int>(q->note) - static_cast<int>(c->pitch);
        float distance = static_cast<float>(std::abs(e));
        if (instr->family == 3 && e < 0)
            distance *= 1.5f;
        const float Q = std::min(1.0f, distance / 12.0f);
        const float cost = (J0 * h) * (J0 * h) + (K * m) * (K * m) + (I * l) * (I * l) + (J1 * h) * (J1 * h) + V * V + Q * Q;
        // Ascending insertion; a NaN never enters, equal costs keep the earlier descriptor.
        if (!(cost < costs[kSlots - 1]))
            continue;
        int pos = 0;
        while (pos < kSlots - 1 && !(costs[pos] > cost))
            ++pos;
        for (int s = kSlots - 1; s > pos; --s) {
            costs[s] = costs[s - 1];
            cands[s] = cands[s - 1];
        }
        costs[pos] = cost;
        cands[pos] = static_cast<int16_t>(i);
    }

    // Hand the candidates to the players in turn; a player that continues one of the
    // earlier note's players takes another descriptor than its predecessor's.
    int r = 0;
    auto take = [&]() {
        int16_t v = cands[r];
        if (v < 0) {
            v = cands[0];
            r = 0;
        }
        r = (r + 1) % kSlots;
        return v;
    };
    for (CNoteOnEvent* e = q; e; e = e->next) {
        int16_t v = take();
        if (e->partner_kind == 1 && e->partner)
            for (int tries = 0; tries < kSlots && v >= 0 && v == e->partner->old_desc_ix; ++tries)
                v = take();
        e->old_desc_ix = v;
    }
}

void CChannelOld::set_transition_splice(CNoteOnEventOld* e, int frames)
{
    CInstrOld* instr = old_instr_of(e);
    const CNoteDescOld* c = old_desc_at(instr, e->old_desc_ix);
    if (!c)
        return;
    // The lead-in: at most three quarters of the way back to the previous descriptor's
    // note and of a second of frames, at least one frame.
    int64_t u = 0;
    if (e->old_desc_ix > 0) {
        const CNoteDescOld* prev = old_desc_at(instr, e->old_desc_ix - 1);
        const int64_t span = prev ? static_cast<int64_t>(c->body_frame) - prev->body_frame : 0;
        u = (3 * span) >> 2;
        const double cap = instr->frame_rate * 0.75;
        const int64_t cap_frames = cap >= 0.0 && cap < 2147483647.0 ? static_cast<int64_t>(cap) : INT32_MAX;
        u = std::min(u, cap_frames);
        if (u < 2)
            u = 1;
    }
    int64_t w = std::max<int64_t>(0, static_cast<int64_t>(frames) + e->nm_old.spread_frames);
    if (w > u) {
        e->nm_old.start_delay = clamp_to_int32((w - u) * static_cast<int64_t>(adv));
        w = u;
    } else {
        e->nm_old.start_delay = 0;
    }
    e->nm_old.start_frame = clamp_to_int32(static_cast<int64_t>(c->body_frame) - w);
}
