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

void CInstrHarm::init_instr_runtime()
{
    CInstrBase::init_instr_runtime();
    all_descs.clear();
    all_notes.clear();
    type2_descs.clear();
    type2_notes.clear();
    complete_sustain_loops(0.9);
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
    clear_desc_slots(note, 0, 16);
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
    NoteStart st;
    const CNoteDescNew* d = looping_setup_begin(v, &st);
    if (!d)
        return;
    CNoteOnEventNew* e = v->note_event;
    const float pos = st.pos, t = st.t, u = st.u, lvl = st.lvl;
    const bool repeats = st.repeats;

    const bool connected = e->transition_kind != 0;
    float w = 0.0f;
    v->gain_env_a.enabled = 0;
    // A connected note plays on in the voice of the note before it where that voice
    // started it from its sustain (carries_on): at the note's level from its first
    // period, from the sustain of its recording. Otherwise (its voice started from a
    // release, or from another articulation's) it takes over from that voice, whose
    // near-sine it would beat against: it rises as that voice falls (the hand-over).
    if (v->carries_on) {
        if (d->type == 2 || repeats)
            w = std::max(0.2f, pos);
    } else if (connected && (d->type == 2 || repeats)) {
        set_handover_fade(v->gain_env_a, u, lvl, handover_secs_into(v));
        w = std::max(0.2f, pos);
    } else if (connected) {
        set_handover_fade(v->gain_env_a, u, lvl, handover_secs_into(v));
    } else if (d->type == 2 && !repeats && note_dist(e->note, d->note) <= 3) {
        v->smooth_restart = 1;
    } else {
        const float A = t > 0.001f ? std::min(0.25f, std::max(0.03f, t / 2.0f)) : 0.25f;
        set_time_fade(v->gain_env_a, u, std::pow(10.0f, -2.5f) * lvl, A, lvl);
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
    v->frm_pos_a = loop_share_frm(*d, w);
    if (connected)
        v->frm_pos_a = std::max(v->frm_pos_a, static_cast<float>(std::min(d->attack_end_frm + 1, d->loop_end_frm)));
    v->frm_pos_b = v->frm_pos_a;
    note_setup_end(v);
    carried_on_setup_end(v);
}

void CInstrHarm::note_state_machine(CVoiceNew* v)
{
    looping_note_state_machine(static_cast<CVoiceAltStrings*>(v));
}

void CInstrHarm::update_pitch(CVoiceNew* v)
{
    // The note, moved as the recording moves about its pitch (its vibrato).
    v->pitch = played_pitch(v, static_cast<float>(v->note) + recorded_deviation(static_cast<CVoiceAltStrings*>(v)));
}
