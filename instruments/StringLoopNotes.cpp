// What the looping string articulations (harmonics, sul ponticello) share: completing
// the sustain loops, the pieces of a note set-up, the sustain with its optional
// cross-fade into a second recording, and the release.
#include <algorithm>
#include <cmath>

#include "engine/TalvexEvent.h"
#include "instruments/InstrAltStrings.h"

void CInstrAltStrings::complete_sustain_loops(double end_share)
{
    for (auto& dp : note_descs) {
        CNoteDescNew& d = *dp;
        const size_t np = d.loop_points.size();
        if (np >= 2) {
            d.loop_start_frm = d.loop_points.front();
            d.loop_end_frm = d.loop_points.back();
        } else {
            if (d.loop_start_frm < 0) {
                const int R = d.release_frm >= 0 ? d.release_frm : d.last_frm;
                d.loop_start_frm = d.first_frm + static_cast<int>(std::floor(0.2 * (R - d.first_frm + 1)));
            }
            if (np == 1)
                d.loop_end_frm = d.loop_points.front();
            else if (d.loop_end_frm < 0)
                d.loop_end_frm = d.release_frm >= 0
                                     ? d.last_sus_frm
                                     : d.first_frm + static_cast<int>(std::floor(end_share * (d.last_frm - d.first_frm + 1)));
        }
        // A loop that is empty, inverted or reaches outside the recording would hold the
        // voice on one frame at its turn or at the recording's end; the whole recording
        // loops instead, as a breath-noise loop of an old instrument does.
        if (!(d.first_frm <= d.loop_start_frm && d.loop_start_frm < d.loop_end_frm && d.loop_end_frm <= d.last_frm)) {
            d.loop_start_frm = d.first_frm;
            d.loop_end_frm = d.last_frm;
        }
    }
}

CInstrAltStrings::NoteStart CInstrAltStrings::note_start(CVoiceAltStrings* v)
{
    NoteStart s;
    CNoteOnEventNew* e = v->note_event;
    if (!e)
        return s;
    CNoteOnEvent* head = e->head ? e->head : e;
    int m = 0;
    for (CNoteOnEvent* p = head; p; p = p->next) {
        if (p->player_pos < e->player_pos && p != e && p->desc_ix == e->desc_ix)
            s.repeats = true;
        ++m;
    }
    s.pos = m > 0 ? static_cast<float>(e->player_pos) / static_cast<float>(m) : 0.0f;
    if (e->partner_kind && e->partner && v->fs > 0.0)
        s.t = static_cast<float>(static_cast<int32_t>(e->time - e->partner->time) / v->fs);
    s.u = sounded_secs(v);
    v->family_byte = 0;
    gen_vel_dbgain(v);
    s.lvl = std::pow(10.0f, v->vel_dbgain / 20.0f);
    return s;
}

const CNoteDescNew* CInstrAltStrings::looping_setup_begin(CVoiceAltStrings* v, NoteStart* st)
{
    const CNoteDescNew* d = note_setup_begin(v);
    if (!d)
        return nullptr;
    CNoteOnEventNew* e = v->note_event;
    v->frm_rate_a = recorded_frm_rate(*d, e->note);
    gen_spec_resp_smooth_params(v, 0.2f, 0.95f);
    *st = note_start(v);
    return d;
}

void CInstrAltStrings::set_time_fade(CEnv& env, float u, float v0, float A, float lvl)
{
    env.last_pt = 1;
    env.enabled = 1;
    env.live = 0;
    env.types[0] = env.types[1] = static_cast<uint8_t>(CEnv::kAxisTime << 4);  // linear
    env.vals[0] = v0;
    env.vals[1] = lvl;
    env.poss[0] = u;
    env.poss[1] = u + A;
}

float CInstrAltStrings::loop_share_frm(const CNoteDescNew& d, float w)
{
    // In 64 bits: a loop end taken from the file may lie anywhere below the first frame.
    const int64_t span = std::max<int64_t>(0, static_cast<int64_t>(d.loop_end_frm) - d.first_frm);
    const int64_t f = std::min<int64_t>(d.loop_end_frm,
                                        d.first_frm + static_cast<int64_t>(std::floor(static_cast<float>(span) * w)));
    return static_cast<float>(std::max<int64_t>(f, d.first_frm));
}

void CInstrAltStrings::looping_note_state_machine(CVoiceAltStrings* v)
{
    switch (v->state) {
    case 0:
        start_on_attack(v, kSustain);
        break;
    case kSustain: {
        step_period_weights(v);
        v->frm_pos_a += v->frm_rate_a;
        const CNoteDescNew* d = desc_at(v->desc_a);
        if (d)
            v->frm_pos_a = std::max(static_cast<float>(d->first_frm),
                                    std::min(v->frm_pos_a, static_cast<float>(d->last_frm)));
        const CNoteDescNew* b = v->second_frm_active ? desc_at(v->desc_b) : nullptr;
        if (b) {
            v->frm_pos_b = std::max(static_cast<float>(b->first_frm),
                                    std::min(v->frm_pos_b + v->frm_rate_b, static_cast<float>(b->last_frm)));
            // At the turn frame (or the recording's end, should the turn lie beyond
            // it) the voice goes over to the second recording.
            if (!d || v->frm_pos_a >= static_cast<float>(std::min(v->family_frm, d->last_frm))) {
                v->desc_a = v->desc_b;
                v->frm_pos_a = v->frm_pos_b;
                v->frm_rate_a = v->frm_rate_b;
                // At the weight of the second recording's envelope where it goes on:
                // the weight of the period before falls a step short of it, or is
                // still 0 where the second recording rises at the turn itself.
                v->frm_weight_a = v->gain_env_b.enabled
                                      ? v->gain_env_b.get_val(v->frm_pos_a, v->frm_pos_a, sounded_secs(v), nullptr)
                                      : v->frm_weight_b;
                v->family_frm = b->loop_end_frm;
                v->gain_env_a.enabled = 0;
                v->gain_env_b.enabled = 0;
                v->second_frm_active = 0;
                v->family_byte = 0;
                v->desc_b = -1;
                v->frm_weight_b = 0.0f;
            }
        } else {
            v->second_frm_active = 0;
            v->frm_pos_b = v->frm_pos_a;
        }
        bool goes_on = false, handed_over = false;
        if (sustain_ends(v, &goes_on, &handed_over)) {
            if (handed_over && carry_on_into_successor(v))
                break;  // silent from here on, finished
            if (handed_over)
                handover_release(v);
            else
                release_string_note(v);
            v->state = kRelease;
        } else if (goes_on) {
            update_fwd_back_loop(v);
        }
        break;
    }
    case kRelease:
        note_state_final_frms(v);
        break;
    default:
        break;
    }
}

float CInstrAltStrings::recorded_frm_rate(const CNoteDescNew& d, int note)
{
    return std::min(40.0f, std::pow(2.0f, static_cast<float>(d.note - note) / 12.0f));
}

bool CInstrAltStrings::carry_on_into_successor(CVoiceAltStrings* v)
{
    if (!carries_on_at_handover(v->note_event) || !v->win_cur)
        return false;
    CNoteOnEventNew* e = v->note_event;
    auto* s = e ? static_cast<CNoteOnEventNew*>(e->next_note) : nullptr;
    CVoiceNew* sv = s ? s->get_voice() : nullptr;
    // Only a successor of this instrument whose voice this voice started at this very
    // period (not one that has sounded on its own).
    if (!sv || sv == v || sv->instr != this || sv->state != CVoiceNew::kNotStarted || !sv->starts_at_set ||
        sv->starts_at != static_cast<uint32_t>(v->samp_pos))
        return false;
    auto* n = static_cast<CVoiceAltStrings*>(sv);
    std::copy(v->period_buf, v->period_buf + CVoiceNew::kPeriodBufSize, n->period_buf);
    n->phase = v->phase;
    n->period_end = 0;
    n->smooth_n = v->smooth_n;
    n->smooth_coef0 = v->smooth_coef0;
    n->smooth_coef1 = v->smooth_coef1;
    std::copy(v->smooth_mem, v->smooth_mem + CVoiceNew::kSmoothMemSize, n->smooth_mem);
    n->carries_on = 1;
    n->carried_win = v->win_cur;
    n->carried_prev_win = v->win_prev;
    n->carried_mode = v->period_mode;
    n->carried_prev_mode = v->prev_period_mode;
    // This voice gives nothing from this period on: its successor plays the period.
    v->second_frm_active = 0;
    v->period_mode = v->prev_period_mode = kPeriodSilence;
    e->open_for_connect = 0;
    v->state = CVoiceNew::kFinished;
    return true;
}

void CInstrAltStrings::carried_on_setup_end(CVoiceAltStrings* v)
{
    if (!v->carries_on)
        return;
    v->carries_on = 0;
    // Without a window of its own the voice ends as any voice does.
    if (!v->carried_win || !v->win_new)
        return;
    v->win_prev = v->carried_prev_win;
    v->win_cur = v->carried_win;
    v->win_next = v->win_new;
    v->period_mode = v->carried_mode;
    v->prev_period_mode = v->carried_prev_mode;
    v->smooth_restart = 0;
}
