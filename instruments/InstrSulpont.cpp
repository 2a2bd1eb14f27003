// Sul ponticello: plain recordings for detached notes; for legato notes a slur
// recording chosen by interval and by the recorded runs, cross-fading into a plain
// recording of the new note; a looping sustain and a frozen, darkening release.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/InstrAltStrings.h"

namespace {
constexpr int32_t kSlurAttribute = 0x4;
constexpr int kCandSlots = 16;
constexpr int kPlainSlot = 8;   // first of the four plain candidates of a legato note
constexpr int kPlainSlots = 4;

bool is_slur(const CNoteDescNew& d)
{
    return (d.attributes & kSlurAttribute) != 0;
}

// Position of descriptor ix in list l, -1 when absent.
int index_in(const CInstrSulpont::DescList& l, int ix)
{
    for (size_t i = 0; i < l.size(); ++i)
        if (l.descs[i] == ix)
            return static_cast<int>(i);
    return -1;
}

void swap_slots(CNoteOnEvent* e, int a, int b)
{
    std::swap(e->desc_slots[a], e->desc_slots[b]);
    std::swap(e->desc_dists[a], e->desc_dists[b]);
}

// Where a recording's held sound starts: its loop start, or the frame after its attack
// when that lies later, within its first frame and its loop end.
int64_t sustain_start_frm(const CNoteDescNew& d)
{
    const int64_t s = std::max<int64_t>(d.loop_start_frm, static_cast<int64_t>(d.attack_end_frm) + 1);
    return std::max<int64_t>(d.first_frm, std::min<int64_t>(s, d.loop_end_frm));
}
}  // namespace

void CInstrSulpont::init_instr_runtime()
{
    CInstrBase::init_instr_runtime();
    complete_sustain_loops(0.8);
    slur_descs.clear();
    slur_up_descs.clear();
    slur_down_descs.clear();
    sulpont_plain_descs.clear();
    turn_up_descs.clear();
    turn_down_descs.clear();
    turn_up_max = -32768;
    turn_down_min = 32767;
    const size_t D = note_descs.size();
    for (size_t i = 0; i < D; ++i) {
        const CNoteDescNew& d = *note_descs[i];
        if (d.disabled)
            continue;
        if (!is_slur(d)) {
            sulpont_plain_descs.add(static_cast<int>(i), d.note);
        } else if (d.type != 2) {
            slur_descs.add(static_cast<int>(i), d.note);
            if (d.slur_interval >= 0)
                slur_up_descs.add(static_cast<int>(i), d.note);
            if (d.slur_interval <= 0)
                slur_down_descs.add(static_cast<int>(i), d.note);
        }
    }
    // Slur recordings that turn a recorded run: an ascending slur after a descending
    // one (or after a type-2 recording), and a descending slur after an ascending one.
    // The walk for the ascending ones goes on after the descriptor its look ended on,
    // so a descending slur that ended a look starts no look of its own.
    auto ascending = [](const CNoteDescNew& d) { return is_slur(d) && d.type != 2 && d.slur_interval >= 0; };
    for (size_t m = 0; m < D; ++m) {
        const CNoteDescNew& md = *note_descs[m];
        if (!is_slur(md) || !(md.type == 2 || md.slur_interval < 0))
            continue;
        size_t k = m + 1;
        while (k < D && ascending(*note_descs[k]) && note_descs[k]->disabled)
            ++k;
        if (k < D && ascending(*note_descs[k])) {
            turn_up_descs.add(static_cast<int>(k), note_descs[k]->note);
            turn_up_max = std::max<int>(turn_up_max, note_descs[k]->note);
        }
        m = k;
    }
    for (size_t b = 0; b < D; ++b) {
        const CNoteDescNew& bd = *note_descs[b];
        if (!is_slur(bd) || !(bd.type == 2 || bd.slur_interval > 0))
            continue;
        for (size_t k = b + 1; k < D; ++k) {
            const CNoteDescNew& kd = *note_descs[k];
            if (!is_slur(kd) || kd.type == 2)
                break;
            if (!kd.disabled && kd.slur_interval < 0) {
                turn_down_descs.add(static_cast<int>(k), kd.note);
                turn_down_min = std::min<int>(turn_down_min, kd.note);
                break;
            }
        }
    }
}

int CInstrSulpont::find_nearest_desc_ixs(int n, const DescList& l, CNoteOnEvent* e, int first, int count, int exclude)
{
    first = std::max(0, first);
    count = std::min(count, kCandSlots);
    if (first >= count)
        return 0;
    clear_desc_slots(e, first, count);
    for (size_t i = 0; i < l.size(); ++i) {
        if (l.descs[i] == exclude)
            continue;
        const float d = static_cast<float>(n - l.notes[i]);
        for (int s = first; s < count; ++s) {
            const float sd = e->desc_dists[s];
            if (std::fabs(sd) > std::fabs(d) || (std::fabs(sd) == std::fabs(d) && sd < d)) {
                insert_desc_slot(e, s, count, l.descs[i], d);
                break;
            }
        }
    }
    int filled = 0;
    for (int s = first; s < count; ++s)
        if (e->desc_slots[s] >= 0)
            ++filled;
    return filled;
}

void CInstrSulpont::transition_select(CChannelNew*, CNoteOnEventNew* q, CTalQueue<CNoteOnEventNew*>::iterator)
{
    q->transition_selected = 1;
    clear_desc_slots(q, 0, kCandSlots);
    const int n = q->note;
    const int i = q->interval;
    auto* p = static_cast<CNoteOnEventNew*>(q->partner);
    int count = 0;
    if (q->transition_kind >= 2 && slur_descs.size() > 0) {
        if (!q->partner_kind || !p) {
            count = find_nearest_desc_ixs(n, slur_descs, q, 0, 8, -1);
        } else if (i == 0) {
            // The same note again: a slur recording transposed as the partner's was.
            const CNoteDescNew* pd = desc_at(p->desc_ix);
            const int e = pd ? p->note - pd->note : 0;
            int keys[8];
            for (size_t k = 0; k < slur_descs.size(); ++k) {
                if (slur_descs.descs[k] == p->desc_ix)
                    continue;
                const int key = std::abs(std::abs(n - slur_descs.notes[k]) - e);
                int s = 0;
                while (s < count && keys[s] <= key)  // a tie keeps the earlier descriptor
                    ++s;
                if (s >= 8)
                    continue;
                for (int m = std::min(count, 7); m > s; --m) {
                    keys[m] = keys[m - 1];
                    q->desc_slots[m] = q->desc_slots[m - 1];
                    q->desc_dists[m] = q->desc_dists[m - 1];
                }
                keys[s] = key;
                q->desc_slots[s] = slur_descs.descs[k];
                q->desc_dists[s] = static_cast<float>(n - slur_descs.notes[k]);
                count = std::min(count + 1, 8);
            }
        } else if (p->transition_kind >= 2) {
            // The partner was legato too: continue along the recorded run after the
            // partner's recording, one round at most.
            const DescList& l = i > 0 ? slur_up_descs : slur_down_descs;
            const size_t L = l.size();
            if (L > 0) {
                const int at = index_in(l, p->desc_ix);
                size_t k = (at < 0 || static_cast<size_t>(at) + 1 >= L) ? 0 : static_cast<size_t>(at) + 1;
                int best = INT_MAX;
                size_t choice = k;
                for (size_t step = 0; step < L; ++step, k = k + 1 >= L ? 0 : k + 1) {
                    const int dd = note_dist(n, l.notes[k]);
                    if (dd < best) {
                        best = dd;
                        choice = k;
                    } else if (best < 3) {
                        break;
                    }
                }
                q->desc_slots[0] = l.descs[choice];
                q->desc_dists[0] = static_cast<float>(n - l.notes[choice]);
                count = 1 + find_nearest_desc_ixs(n, l, q, 1, 8, l.descs[choice]);
            }
        } else {
            // A slur that starts a new run: from a turning recording unless the note
            // lies above (below) every one of them.
            const bool up = i > 0;
            const bool beyond = up ? n >= turn_up_max + 2 : n <= turn_down_min - 2;
            if (beyond) {
                count = find_nearest_desc_ixs(n, up ? slur_up_descs : slur_down_descs, q, 0, 8, -1);
            } else {
                count = find_nearest_desc_ixs(n, up ? turn_up_descs : turn_down_descs, q, 0, 4, -1);
                const CVoiceNew* pv = p->get_voice();
                const float f = pv ? static_cast<const CVoiceDefault*>(pv)->frm_pos_a : 0.0f;
                const bool odd = std::fabs(f) < 1e9f && (static_cast<int64_t>(f) & 1) != 0;
                if (count >= 2 && odd && !(q->desc_dists[0] < q->desc_dists[1]))
                    swap_slots(q, 0, 1);
            }
        }
        if (count > 0)
            find_nearest_desc_ixs(n, sulpont_plain_descs, q, kPlainSlot, kPlainSlot + kPlainSlots, -1);
    }
    if (count == 0) {
        // Not legato, or no slur recording fits: the nearest plain recordings.
        clear_desc_slots(q, 0, kCandSlots);
        count = find_nearest_desc_ixs(n, sulpont_plain_descs, q, 0, 4, -1);
    }
    q->assign_desc_ixs_to_events(0, std::max(1, count), 0, true);
}

void CInstrSulpont::note_setup(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    NoteStart st;
    const CNoteDescNew* d = looping_setup_begin(v, &st);
    if (!d)
        return;
    CNoteOnEventNew* e = v->note_event;
    const float w = std::max(0.15f, st.pos);

    const CNoteOnEvent* head = e->head ? e->head : e;
    int c = 0;
    while (c < kPlainSlots && head->desc_slots[kPlainSlot + c] >= 0 && desc_at(head->desc_slots[kPlainSlot + c]))
        ++c;
    const bool connected = e->transition_kind != 0;
    v->gain_env_a.enabled = 0;
    v->gain_env_b.enabled = 0;
    v->frm_weight_b = 0.0f;
    v->second_frm_active = 0;
    v->desc_b = -1;
    v->family_frm = d->loop_end_frm;
    if (connected && c > 0) {
        // Cross-fade from the slur recording into a plain one, the players taking the
        // plain candidates in turn.
        const int bix = head->desc_slots[kPlainSlot + (std::max(0, static_cast<int>(e->player_pos)) % c)];
        const CNoteDescNew& b = *desc_at(bix);
        v->frm_pos_a = static_cast<float>(d->first_frm);
        v->desc_b = static_cast<int16_t>(bix);
        v->frm_rate_b = v->frm_rate_a;
        // A plain recording whose attack plays as recorded (type 2) is taken up from its
        // sustain: from its first frame the slur would cross-fade into a new attack.
        const int64_t from = b.type == 2 ? sustain_start_frm(b) : b.first_frm;
        const int64_t half = std::max<int64_t>(0, (static_cast<int64_t>(b.loop_end_frm) - from) / 2);
        const int64_t pb = from + static_cast<int64_t>(std::floor(static_cast<double>(half) * st.pos));
        v->frm_pos_b = static_cast<float>(pb);
        // Cross-fade length in frames: at least one.
        const int64_t k = std::max<int64_t>(1, std::min<int64_t>(static_cast<int64_t>(d->loop_end_frm) - d->first_frm + 1,
                                                                 static_cast<int64_t>(b.loop_end_frm) - pb + 1));
        const int64_t turn = d->first_frm + k - 1;
        v->family_frm = static_cast<int32_t>(turn);
        // The rise lasts the hand-over's periods, in frames of this recording: a
        // recording of another note advances by its frame rate per period, so that its
        // rise keeps time with the fall of the voice before it.
        // A voice that carries on from the note before it is at the note's level from
        // its first period: it has nothing to rise over.
        const float periods =
            v->carries_on ? 0.0f : std::max(0.0f, std::ceil(handover_secs_into(v) * v->note_f0) - 1.0f);
        const float rise = std::min(static_cast<float>(turn),
                                    static_cast<float>(d->first_frm) + periods * std::fabs(v->frm_rate_a));
        CEnv& a = v->gain_env_a;
        a.last_pt = 2;
        a.enabled = 1;
        a.live = 1;
        // The slur rises as the voice before it falls (the hand-over, two voices that
        // add by their power), then falls as the plain recording rises over the same
        // periods of this voice: the two recordings of one bowed tone add by their
        // amplitude.
        a.types[0] = static_cast<uint8_t>((CEnv::kAxisA << 4) | CEnv::kShapeQuarterSine);
        a.types[1] = static_cast<uint8_t>(CEnv::kAxisA << 4);
        a.types[2] = static_cast<uint8_t>(CEnv::kAxisA << 4);
        a.vals[0] = v->carries_on ? st.lvl : 0.0f;
        a.vals[1] = st.lvl;
        a.vals[2] = 0.0f;
        a.poss[0] = static_cast<float>(d->first_frm);
        a.poss[1] = rise;
        a.poss[2] = static_cast<float>(turn);
        CEnv& bb = v->gain_env_b;
        bb.last_pt = 1;
        bb.enabled = 1;
        bb.live = 1;
        bb.types[0] = static_cast<uint8_t>(CEnv::kAxisB << 4);
        bb.types[1] = static_cast<uint8_t>(CEnv::kAxisB << 4);
        bb.vals[0] = 0.0f;
        bb.vals[1] = st.lvl;
        bb.poss[0] = static_cast<float>(pb) + (rise - static_cast<float>(d->first_frm));
        bb.poss[1] = static_cast<float>(pb + k - 1);
        v->frm_weight_a = a.vals[0];
        v->second_frm_active = 1;
    } else if (v->carries_on) {
        v->frm_pos_a = d->type == 2 || st.repeats ? loop_share_frm(*d, w) : static_cast<float>(d->first_frm);
        v->frm_weight_a = st.lvl;
    } else if (connected) {
        if (d->type == 2 || st.repeats) {
            v->frm_pos_a = loop_share_frm(*d, w);
            const float A = st.t > 0.001f ? std::min(0.15f, std::max(0.025f, st.t / 3.0f)) : 0.15f;
            set_time_fade(v->gain_env_a, st.u, std::pow(10.0f, -2.5f) * st.lvl, A, st.lvl);
        } else {
            v->frm_pos_a = static_cast<float>(d->first_frm);
            const float A = st.t > 0.001f ? std::min(0.15f, std::max(0.02f, st.t / 3.0f)) : 0.15f;
            set_time_fade(v->gain_env_a, st.u, std::pow(10.0f, -0.3f) * st.lvl, A, st.lvl);
        }
        v->frm_weight_a = v->gain_env_a.vals[0];
    } else {
        if (d->type != 2 || st.repeats) {
            v->frm_pos_a = loop_share_frm(*d, w);
            const float A = st.t > 0.001f ? std::min(0.5f, std::max(0.03f, st.t / 2.0f)) : 0.5f;
            set_time_fade(v->gain_env_a, st.u, std::pow(10.0f, -2.5f) * st.lvl, A, st.lvl);
            v->frm_weight_a = v->gain_env_a.vals[0];
        } else {
            v->frm_pos_a = static_cast<float>(d->first_frm);
            v->frm_weight_a = st.lvl;
        }
        v->smooth_restart = 1;
    }
    if (!v->second_frm_active)
        v->frm_pos_b = v->frm_pos_a;
    v->resp_dirty = 1;
    note_setup_end(v);
    // A voice that carries on starts its spectral smoothing afresh: its frames may come
    // from another recording whose partials lie at other phases, and smoothed into the
    // spectra before them they would cancel in part over several periods.
    const bool carried = v->carries_on != 0;
    carried_on_setup_end(v);
    if (carried)
        v->smooth_restart = 1;
}

void CInstrSulpont::note_state_machine(CVoiceNew* v)
{
    looping_note_state_machine(static_cast<CVoiceAltStrings*>(v));
}

void CInstrSulpont::update_pitch(CVoiceNew* v)
{
    // The note, moved as the recording moves about its pitch (its vibrato).
    v->pitch = played_pitch(v, static_cast<float>(v->note) + recorded_deviation(static_cast<CVoiceAltStrings*>(v)));
}
