// String harmonics: sustain loops completed after loading, the recording chosen by
// pitch and connection, attack fades by connection, a looping sustain and a frozen,
// darkening release.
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
constexpr int kReleaseTime = 11;

// Distance of two notes on 16-bit values; -32768 counts 32767.
int note_dist(int a, int b)
{
    const int16_t d = static_cast<int16_t>(a - b);
    return d == INT16_MIN ? 32767 : std::abs(static_cast<int>(d));
}

void set_fade(CEnv& env, float u, float v0, float A, float lvl)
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
}  // namespace

void CInstrHarm::init_instr_runtime()
{
    CInstrBase::init_instr_runtime();
    all_descs.clear();
    all_notes.clear();
    type2_descs.clear();
    type2_notes.clear();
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
                                     : d.first_frm + static_cast<int>(std::floor(0.9 * (d.last_frm - d.first_frm + 1)));
        }
    }
    for (size_t i = 0; i < note_descs.size(); ++i) {
        const CNoteDescNew& d = *note_descs[i];
        if (d.disabled)
            continue;
        all_descs.push_back(static_cast<int16_t>(i));
        all_notes.push_back(d.note);
        if (d.type == 2) {
            type2_descs.push_back(static_cast<int16_t>(i));
            type2_notes.push_back(d.note);
        }
    }
}

void CInstrHarm::transition_select(CChannelNew*, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator)
{
    note->transition_selected = 1;
    for (int i = 0; i < 16; ++i) {
        note->desc_dists[i] = FLT_MAX;
        note->desc_slots[i] = -1;
    }
    const int n = note->note;
    int choice = 0;
    float dist = 32767.0f;
    if (note->transition_kind == 0) {
        int best = INT_MAX;
        for (size_t i = 0; i < type2_descs.size(); ++i) {
            const int dd = note_dist(n, type2_notes[i]);
            if (dd < best) {
                best = dd;
                choice = type2_descs[i];
                dist = static_cast<float>(dd);
            }
        }
    } else if (!all_descs.empty()) {
        int e = 0;
        if (note->partner_kind && note->partner) {
            if (const CNoteDescNew* pd = desc_at(note->partner->desc_ix))
                e = note->partner->note - pd->note;
        }
        int best = INT_MAX;
        for (size_t i = 0; i < all_descs.size(); ++i)
            best = std::min(best, note_dist(n, all_notes[i] + e));
        int last = -1;
        choice = -1;
        for (size_t i = 0; i < all_descs.size(); ++i) {
            if (note_dist(n, all_notes[i] + e) != best)
                continue;
            last = static_cast<int>(i);
            if (note_descs[static_cast<size_t>(all_descs[i])]->type != 2) {
                choice = last;
                break;
            }
        }
        if (choice < 0)
            choice = last;
        dist = static_cast<float>(n - all_notes[static_cast<size_t>(choice)]);
        choice = all_descs[static_cast<size_t>(choice)];
    }
    note->desc_slots[0] = static_cast<int16_t>(choice);
    note->desc_dists[0] = dist;
    for (size_t i = 0; i < all_descs.size(); ++i) {
        if (all_descs[i] == choice)
            continue;
        const float dd = static_cast<float>(note_dist(n, all_notes[i]));
        for (int s = 1; s < 4; ++s) {
            if (note->desc_slots[s] < 0 || dd < note->desc_dists[s]) {
                insert_desc_slot(note, s, 4, all_descs[i], dd);
                break;
            }
        }
    }
    note->assign_desc_ixs_to_events(0, 4, 0, true);
}

void CInstrHarm::note_setup(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    const CNoteDescNew* d = note_setup_begin(v);
    if (!d)
        return;  // nothing to play: the voice ends in silence
    CNoteOnEventNew* e = v->note_event;
    v->frm_rate_a = std::min(40.0f, std::pow(2.0f, static_cast<float>(d->note - e->note) / 12.0f));
    gen_spec_resp_smooth_params(v, 0.2f, 0.95f);

    CNoteOnEvent* head = e->head ? e->head : e;
    int m = 0;
    bool repeats = false;
    for (CNoteOnEvent* p = head; p; p = p->next) {
        if (p->player_pos < e->player_pos && p != e && p->desc_ix == e->desc_ix)
            repeats = true;
        ++m;
    }
    const float pos = m > 0 ? static_cast<float>(e->player_pos) / static_cast<float>(m) : 0.0f;
    float t = 0.0f;
    if (e->partner_kind && e->partner)
        t = static_cast<float>(static_cast<int32_t>(e->time - e->partner->time) / v->fs);
    const float u = sounded_secs(v);
    v->family_byte = 0;
    gen_vel_dbgain(v);
    const float lvl = std::pow(10.0f, v->vel_dbgain / 20.0f);

    const bool connected = e->transition_kind != 0;
    float w = 0.0f;
    v->gain_env_a.enabled = 0;
    if (connected && (d->type == 2 || repeats)) {
        const float A = t > 0.001f ? std::min(0.15f, std::max(0.025f, t / 3.0f)) : 0.15f;
        set_fade(v->gain_env_a, u, std::pow(10.0f, -1.75f) * lvl, A, lvl);
        w = std::max(0.2f, pos);
    } else if (connected) {
        const float A = t > 0.001f ? std::min(0.1f, std::max(0.025f, t / 3.0f)) : 0.1f;
        set_fade(v->gain_env_a, u, std::pow(10.0f, -0.75f) * lvl, A, lvl);
    } else if (d->type == 2 && !repeats && note_dist(e->note, d->note) <= 3) {
        v->smooth_restart = 1;
    } else {
        const float A = t > 0.001f ? std::min(0.25f, std::max(0.03f, t / 2.0f)) : 0.25f;
        set_fade(v->gain_env_a, u, std::pow(10.0f, -2.5f) * lvl, A, lvl);
        w = std::max(0.15f, pos);
        v->smooth_restart = 1;
    }
    v->frm_weight_a = v->gain_env_a.enabled ? v->gain_env_a.vals[0] : lvl;
    v->frm_weight_b = 0.0f;
    v->gain_env_b.enabled = 0;
    v->second_frm_active = 0;
    v->desc_b = -1;
    v->resp_dirty = 1;
    v->family_frm = d->loop_end_frm;
    // In 64 bits: a loop end taken from the file may lie anywhere below the first frame.
    const int64_t span = std::max<int64_t>(0, static_cast<int64_t>(d->loop_end_frm) - d->first_frm);
    v->frm_pos_a = static_cast<float>(std::min<int64_t>(
        d->loop_end_frm, d->first_frm + static_cast<int64_t>(std::floor(static_cast<float>(span) * w))));
    if (v->frm_pos_a < static_cast<float>(d->first_frm))
        v->frm_pos_a = static_cast<float>(d->first_frm);
    v->frm_pos_b = v->frm_pos_a;
    note_setup_end(v);
}

void CInstrHarm::note_state_machine(CVoiceNew* vn)
{
    auto* v = static_cast<CVoiceAltStrings*>(vn);
    CNoteOnEventNew* e = v->note_event;
    switch (v->state) {
    case 0:
        if (e && e->voice_msg_type == 1) {
            note_setup(v);
            e->voice_msg_type = 0;
            v->state = kSustain;
        }
        break;
    case kSustain: {
        shift_period_pipeline(v);
        const float secs = sounded_secs(v);
        if (v->gain_env_a.enabled)
            v->frm_weight_a = v->gain_env_a.get_val(v->frm_pos_a, v->frm_pos_b, secs, nullptr);
        if (v->gain_env_b.enabled)
            v->frm_weight_b = v->gain_env_b.get_val(v->frm_pos_a, v->frm_pos_b, secs, nullptr);
        v->frm_pos_a += v->frm_rate_a;
        if (const CNoteDescNew* d = desc_at(v->desc_a))
            v->frm_pos_a = std::max(static_cast<float>(d->first_frm),
                                    std::min(v->frm_pos_a, static_cast<float>(d->last_frm)));
        v->frm_pos_b = v->frm_pos_a;
        int64_t remaining = INT32_MAX;
        if (!e || v->release_req)
            remaining = 0;
        else if (!e->length_open)
            remaining = static_cast<int64_t>(e->length) - static_cast<int32_t>(v->samp_pos - static_cast<int32_t>(e->time));
        bool release = false;
        auto* s = e ? static_cast<CNoteOnEventNew*>(e->next_note) : nullptr;
        if (e && (e->transition_state == 2 || e->transition_state == 4) && s &&
            static_cast<int32_t>(s->time - static_cast<uint32_t>(v->samp_pos)) <= 0 && s->note_state == CNoteOnEvent::kWaiting) {
            if (auto* si = dynamic_cast<CInstrNew*>(instrument_of(s->program, s->playing_mode_ix)))
                si->transition_prep(v->channel, s, 1, nullptr);
            release = e->transition_state == 2;
        } else if (remaining > 0) {
            update_fwd_back_loop(v);
        } else {
            release = true;
        }
        if (release) {
            v->second_frm_active = 0;
            float R = 0.4f;
            if (e && e->program)
                if (const CPlayingMode* m = e->program->playing_mode_at(e->playing_mode_ix).get())
                    R = m->smoothed_params[kReleaseTime];
            release_setup(v, R, -50.0f, -60.0f);
            v->state = kRelease;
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

void CInstrHarm::update_pitch(CVoiceNew* v)
{
    v->pitch = played_pitch(v, static_cast<float>(v->note));
}
