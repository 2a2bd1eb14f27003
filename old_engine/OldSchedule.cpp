// Voice scheduling of the old engine: voices for the players of a connected note, the
// section's spreads of time, velocity and expression, and the voices' call-backs that
// trim overlapped notes and release earlier notes at a hand-over.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/RandTab.h"
#include "engine/SynthCore.h"
#include "engine/VoicePool.h"
#include "old_engine/ChannelOld.h"
#include "old_engine/OldArrayAccess.h"
#include "old_engine/VoiceOldAccess.h"
#include "old_engine/VoiceOld.h"

namespace {
constexpr int kExpressionSpread = 19;
constexpr int kTimeSpread = 25;
constexpr int kVelocitySpread = CPlayingMode::kVelocitySpread;

// A playing-mode parameter as the spreads read it: 0 for none, off or not a number.
float spread_param(const CPlayingMode* mode, int ix)
{
    if (!mode)
        return 0.0f;
    const float v = mode->get_param_with_off(ix);
    return std::isfinite(v) && v > 0.0f ? v : 0.0f;
}

bool voice_sounding(const CVoiceOld* v)
{
    return v && v->state >= CVoiceOld::kTransition && v->state <= CVoiceOld::kRelease;
}

}  // namespace

const CPlayingMode* CChannelOld::current_mode() const
{
    if (!*program)
        return nullptr;
    return (*program)->playing_mode_at(*playing_mode_ix).get();
}

void CChannelOld::destroy_voice(CVoiceOld* v)
{
    for (auto it = voices.begin(); it != voices.end(); ++it)
        if (*it == v) {
            voices.erase(it);
            break;
        }
    CVoiceOld::destroy(v);
}

float CChannelOld::draw_time_spread(CNoteOnEventOld* e)
{
    CNoteOnEventOld* h = old_head_of(e);
    if (h->nm_old.spread_samples < 0.0f) {
        const float s = spread_param(current_mode(), kTimeSpread) / 1000.0f * static_cast<float>(fs);
        h->nm_old.spread_samples = std::isfinite(s) && s > 0.0f ? s : 0.0f;
    }
    const float spread = h->nm_old.spread_samples;
    // The count of a released note is 0: the place term then all but vanishes, and a
    // count of 1 gives the whole spread.
    const uint32_t m = static_cast<uint32_t>(h->active_players) - 1u;
    const float r = e->draw_rand();
    if (!(spread > 0.0f))
        return 0.0f;  // no spread: nothing to scale (and no infinity times 0)
    const float d = (static_cast<float>(e->player_pos) / static_cast<float>(m) * 0.5f + std::fabs(r) * 0.5f) * spread;
    if (!(d > 0.0f))
        return 0.0f;
    return std::min(d, spread);
}

void CChannelOld::schedule_voices(CNoteOnEventOld* q)
{
    q->scheduled = 1;
    CInstrOld* instr = old_instr_of(q);
    if (!instr)
        return;
    const int32_t ahead = std::max<int32_t>(0, static_cast<int32_t>(q->time - static_cast<uint32_t>(clock)));
    const int32_t frames = adv > 0 ? ahead / adv : 0;
    for (CNoteOnEvent* e_ = q; e_; e_ = e_->next) {
        auto* E = static_cast<CNoteOnEventOld*>(e_);
        const CNoteDescOld* c = old_desc_at(instr, E->old_desc_ix);
        if (!c) {
            // No descriptor: the player stays silent and is done, so that the channel
            // frees the note once its other players are done too.
            E->note_state = CNoteOnEvent::kDone;
            continue;
        }
        auto* pred = E->partner_kind == 1 ? static_cast<CNoteOnEventOld*>(E->partner) : nullptr;
        CVoiceOld* pv = pred ? pred->get_voice() : nullptr;
        bool splice = pred != nullptr;
        if (splice && q->transition_kind == 4)
            splice = c->rec_interval == 0 && c->type != 2;
        else if (splice && q->transition_kind == 2)
            // A solo player slurring from a note it still sounds has one voice to leap
            // with: an attack beside it would sound two notes at full level.
            splice = std::fabs(bend) > 0.125f || (q->nm_old.live_overlap && players_of(q) <= 1);
        // A copy needs no time ahead: a note learnt of at its own time is joined as one
        // learnt of earlier, with both voices at half level (a second voice attacked at
        // full level while the first sounds on would stand out of the phrase).
        if (splice && !pv)
            splice = false;
        if (!splice) {
            if (!attack_voice_setup(E, frames, c->body_frame))
                E->note_state = CNoteOnEvent::kDone;  // no voice block: silent, as above
            continue;
        }
        E->voice_msg_type = 2;
        if (E->player_pos > 0) {
            const float d = draw_time_spread(E);
            E->nm_old.spread_frames = adv > 0 ? static_cast<int16_t>(static_cast<int32_t>(d / static_cast<float>(adv))) : 0;
            randomize_velocity(E);
            randomize_mod(E);
        }
        set_transition_splice(E, frames);
        CNoteOnEventOld* head = old_head_of(E);
        if (pred->transition_state == 3) {
            // The predecessor keeps sounding; a copy of its voice plays the new note,
            // both at half level until they return to full level together.
            // A full voice list would grow on the heap: as with no voice to be had.
            CVoiceOld* nv = voices.full() ? nullptr : new_voice_in_pool<CVoiceOld>(CSynthCore::_voice_pool);
            if (!nv) {
                E->note_state = CNoteOnEvent::kDone;  // the predecessor plays on alone
                continue;
            }
            *nv = *pv;
            nv->event = E;
            voices.push_back(nv);
            E->voice = nv;
            E->note_state = CNoteOnEvent::kSounding;
            ++head->nm_old.voice_count;
            pv->fade = nv->fade = 0.5f;
            pv->fade_coef = nv->fade_coef = 0.9999f;
            continue;
        }
        // Hand-over: the predecessor's voice plays the new note from now on.
        E->voice = pv;
        E->note_state = CNoteOnEvent::kSounding;
        pred->voice = nullptr;
        pv->event = E;
        ++head->nm_old.voice_count;
        CNoteOnEventOld* pred_head = old_head_of(pred);
        if (pred_head->nm_old.voice_count > 0)
            --pred_head->nm_old.voice_count;
    }
}

bool CChannelOld::attack_voice_setup(CNoteOnEventOld* e, int32_t frames, int32_t first_frame)
{
    e->voice_msg_type = 1;
    e->nm_old.start_frame = first_frame;
    e->nm_old.start_delay = clamp_to_int32(std::max<int64_t>(0, static_cast<int64_t>(frames) * adv));
    if (e->player_pos > 0) {
        const int32_t d = static_cast<int32_t>(draw_time_spread(e));
        e->nm_old.start_delay = clamp_to_int32(static_cast<int64_t>(e->nm_old.start_delay) + d);
        e->nm_old.spread_frames = adv > 0 ? static_cast<int16_t>(d / adv) : 0;
        randomize_velocity(e);
        randomize_mod(e);
    }
    return attack_note_on_voice(e);
}

void CChannelOld::randomize_velocity(CNoteOnEventOld* e)
{
    const CPlayingMode* mode = current_mode();
    if (mode && std::isinf(mode->get_param_with_off(kVelocitySpread)))
        return;  // the spread is off
    const float a = 0.5f * spread_param(mode, kVelocitySpread);
    const uint32_t i = static_cast<uint32_t>(e->player_pos);
    const uint32_t m = static_cast<uint32_t>(old_head_of(e)->active_players) - 1u;
    // Places alternate around the middle of the section: with 4 players the indexes
    // 1, 2, 3 take places 2, 0, 3.
    const uint32_t k = (i % 2 == 0) ? m / 2 - i / 2 : m / 2 + i / 2 + 1;
    const float r = e->draw_rand();
    if (!(a > 0.0f))
        return;
    const float x = (static_cast<float>(2u * k) / static_cast<float>(m) - 1.0f) * 0.75f + r * 0.25f;
    float d = x * a;
    if (std::isnan(d))
        d = 0.0f;
    d = std::min(a, std::max(-a, d));
    e->velocity = static_cast<int8_t>(std::min(127, std::max(0, static_cast<int>(e->velocity) + static_cast<int>(d))));
}

void CChannelOld::randomize_mod(CNoteOnEventOld* e)
{
    const float a = std::min(127.0f, spread_param(current_mode(), kExpressionSpread));
    const float r = e->draw_rand();
    const float d = std::min(a, std::max(0.0f, std::fabs(r) * a));
    e->nm_old.level_offset = static_cast<int8_t>(-static_cast<int>(d));
}

bool CChannelOld::attack_note_on_voice(CNoteOnEventOld* e)
{
    if (!old_instr_of(e))
        return false;
    // A full voice list would grow on the heap: the player gets no voice.
    CVoiceOld* v = voices.full() ? nullptr : new_voice_in_pool<CVoiceOld>(CSynthCore::_voice_pool);
    if (!v)
        return false;
    voices.push_back(v);
    v->init(this, e, fs, adv);
    e->voice = v;
    e->note_state = CNoteOnEvent::kSounding;
    ++old_head_of(e)->nm_old.voice_count;
    // A voice that has never started begins a frame at its first render.
    if (v->frame_left == INT32_MAX)
        v->frame_left = v->hop;
    return true;
}

int32_t CChannelOld::free_overlap_players(CNoteOnEventOld* p, CNoteOnEventOld* partner, uint32_t keep, uint32_t players,
                                          uint32_t listed, CNoteOnEventOld** list)
{
    uint32_t used = 0;
    for (uint32_t i = 0; i < listed; ++i) {
        CNoteOnEventOld* o = list[i];
        if (!o || o == partner)
            continue;
        const bool older = static_cast<int64_t>(static_cast<int32_t>(p->time - o->time)) >= 2 * static_cast<int64_t>(connect_gap);
        uint32_t kept = 0;
        CNoteOnEvent* prev = nullptr;
        for (CNoteOnEvent* m_ = o; m_;) {
            auto* m = static_cast<CNoteOnEventOld*>(m_);
            CNoteOnEvent* following = m->next;
            if (m->transition_state == 2) {
                prev = m;
                m_ = following;
                continue;
            }
            if (kept < keep) {
                ++kept;
                if (m->player_ix < 32)
                    used |= 1u << m->player_ix;
                prev = m;
                m_ = following;
                continue;
            }
            if (older || voice_sounding(m->get_voice()) || m == o) {
                // Ended at the new note's start; a sounding voice plays on to its release.
                m->length = p->time - m->time;
                m->length_open = 0;
                if (o->active_players > 0)
                    --o->active_players;
                if (CNoteOnEvent* s = m->next_note) {
                    s->partner = nullptr;
                    s->partner_kind = 0;
                }
                m->transition_state = 0;
                m->next_note = nullptr;
                prev = m;
            } else {
                // Not sounding yet: the player is taken out of its note.
                if (CVoiceOld* v = m->get_voice()) {
                    destroy_voice(v);
                    m->note_state = CNoteOnEvent::kDone;
                    m->voice = nullptr;
                    CNoteOnEventOld* h = old_head_of(m);
                    if (h->nm_old.voice_count > 0)
                        --h->nm_old.voice_count;
                }
                prev->next = following;
                CNoteOnEvent::free_note_on_event(m);
                if (o->active_players > 0)
                    --o->active_players;
            }
            m_ = following;
        }
    }
    const uint32_t all = players >= 32 ? 0xFFFFFFFFu : (1u << players) - 1u;
    return static_cast<int32_t>(all & ~used);
}

void CChannelOld::release_voices(CVoiceOld* caller)
{
    if (!caller || !caller->event)
        return;
    CNoteOnEventOld* own = old_head_of(caller->event);
    for (auto it = voices.begin(); it != voices.end(); ++it) {
        CVoiceOld* w = *it;
        CNoteOnEventOld* e = w->event;
        if (!e || old_head_of(e) == own)
            continue;
        int64_t left = INT32_MAX;
        if (w->state == CVoiceOld::kTransition) {
            const CNoteDescOld* c = old_desc_at(old_instr_of(e), e->old_desc_ix);
            if (!c)
                continue;  // no descriptor to measure the transition by
            left = static_cast<int64_t>(c->body_frame) - w->trans_frame;
        } else if (w->state != CVoiceOld::kAttack && w->state != CVoiceOld::kSustain) {
            continue;
        }
        if (left > handover_frames && static_cast<uint32_t>(e->nm_old.sounding) > static_cast<uint32_t>(handover_time)) {
            e->voice_msg_type = 3;
            e->nm_old.start_delay = clamp_to_int32(static_cast<int64_t>(handover_frames) * adv);
            e->release_requested = 1;
        }
    }
}
