// The old voice's note set-up: the frame in which an attack or a legato transition
// reaches the note part of its descriptor. Takes the wheel, may hand a wide legato step
// to a new voice, and sets the note's level, band offsets, detune, transient and
// breath noise.
#include <algorithm>
#include <cmath>

#include "engine/RandTab.h"
#include "old_engine/ChannelOld.h"
#include "old_engine/VoiceOld.h"
#include "old_engine/VoiceOldAccess.h"
#include "old_engine/VoiceOldFrameUtil.h"

namespace {

// The time constant of a wide step's cross-fade from the handing voice to the new one:
// well under the period of any note, so the two waveforms still agree while they cross.
constexpr double kHandOverFadeSecs = 0.0005;

// The instrument's noise reference level at a note: pairs (level, note) in ascending
// notes, held flat beyond both ends, linear between.
float noise_ref_at(const std::vector<float>& curve, float x)
{
    const size_t pairs = curve.size() / 2;
    if (curve.empty())
        return 50.0f;
    if (pairs <= 1)
        return curve[0];
    if (x <= curve[1])
        return curve[0];
    if (x >= curve[2 * pairs - 1])
        return curve[2 * pairs - 2];
    for (size_t i = 0; i + 1 < pairs; ++i) {
        const float n0 = curve[2 * i + 1], n1 = curve[2 * i + 3];
        if (x >= n0 && x <= n1) {
            if (n1 <= n0)
                return curve[2 * i];
            return curve[2 * i] + (curve[2 * i + 2] - curve[2 * i]) * (x - n0) / (n1 - n0);
        }
    }
    return curve[2 * pairs - 2];
}

float band_offset_db(const CNoteDescOld& d, int b)
{
    return static_cast<size_t>(b) < d.band_offsets.size() ? static_cast<float>(d.band_offsets[static_cast<size_t>(b)]) / 256.0f
                                                           : 0.0f;
}

float pitch_match(const CNoteDescOld& d, int x)
{
    return 1.0f - std::min(1.0f, std::fabs(static_cast<float>(d.pitch - x)) / 5.0f);
}

}  // namespace

void CVoiceOld::note_setup()
{
    CInstrOld* instr = old_instr_of(event);
    const CNoteDescOld* d = old_desc_at(instr, event->old_desc_ix);
    if (!d) {
        start_release();
        return;
    }
    const CPlayingMode* mode = old_mode_of(event);
    const int x = event->note;

    // The interval the note moves by.
    float o = 0.0f;
    if (glide_active || event->partner_kind == 1)
        o = played_pitch != 0.0f ? static_cast<float>(x) - played_pitch : static_cast<float>(event->interval);
    glide_active = 0;

    // Wheel capture: a wheel already bent in the direction of a legato step is taken
    // over by the step.
    CChannelOld& ch = *channel;
    if (ch.wheel_state == 0 && ch.capture_armed && old_clock_diff(time, ch.last_capture_time) > ch.chord_window) {
        if (o > 0.0f && ch.bend > 0.125f) {
            ch.wheel_state = 1;
            if (ch.wheel_dir == 1) {
                ch.capture_mode = 1;
                ch.bend = std::max(-1.0f, std::min(0.0f, -o));
            } else {
                ch.capture_mode = 2;
                ch.bend = 0.0f;
                ch.bend_coef = 0.1f;
            }
            ch.wheel_at_capture = ch.wheel;
            ch.release_voices(this);
        } else if (o < 0.0f && ch.bend < -0.125f) {
            ch.wheel_state = 1;
            ch.capture_mode = 3;
            ch.bend = 0.0f;
            ch.bend_coef = 0.1f;
            ch.wheel_at_capture = ch.wheel;
            ch.release_voices(this);
        }
    }
    ch.last_capture_time = time;
    ch.capture_armed = 1;

    if (std::fabs(o + ch.bend) > 3.0f && started_as == 2 && hand_over(d->body_frame))
        return;

    const float transient_offset = ch.wheel_state == 1 ? -6.0f : 0.0f;
    note = static_cast<int16_t>(x);
    if (started_as == 1) {
        state = kAttack;
        body_state = kBodyAttackFrame;
        smooth = 0.0f;
        smooth_decay = 0.0f;
        sig_db_env_setup(-3.0f);
    } else {
        state = kSustain;
        body_state = kBodySustaining;
        old_mark_reached(event);
        sig_db_env_setup(-6.0f);
    }
    note_pitch = static_cast<float>(x);
    noise_state = 2;
    frame = trans_frame;
    velocity = static_cast<float>(event->velocity);
    play_desc = event->old_desc_ix;
    noise_ref_db = noise_ref_at(instr->noise_ref_curve, static_cast<float>(x));

    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    gen_VEB(&vx, &vy, &vz);
    veb_offset = vz - vy;
    noise_pos = 0;
    // An attacked note opens its first frame with the attack's modulation depth; a
    // slurred note (one that overlaps the note it continues) goes on with the phrase's,
    // or the spectrum's normalisation would lift the note's strongest bands for a frame.
    const bool slurred = event->partner_kind == 1 && event->gap_after_prev <= 0;
    if (!slurred)
        mod_depth = old_mode_smoothed(mode, CVoiceOld::kAttackMod);
    env_db = event->nm_old.env_db;
    env_step_db = event->nm_old.env_step_db;
    play_mode = kPlayFrames;
    splice_state = 0;

    // Attack band offsets: the candidates' offsets weighted for a solo or a pair, the
    // played descriptor's alone in a larger section.
    const CNoteOnEventOld* h = old_head_of(event);
    if (h->nm_old.voice_count <= 2) {
        for (int b = 0; b < kBands; ++b) {
            float sum = 0.0f;
            for (int i = 0; i < cand_count; ++i)
                if (const CNoteDescOld* c = old_desc_at(instr, cand_descs[i]))
                    sum += cand_weights[i] * band_offset_db(*c, b);
            attack_target_db[b] = sum;
        }
        float w = 0.0f;
        for (int i = 0; i < cand_count; ++i) {
            const CNoteDescOld* c = old_desc_at(instr, cand_descs[i]);
            if (!c)
                continue;
            float term = cand_weights[i] * pitch_match(*c, x);
            if (i == 0 && instr->family == 3)
                term *= 1.0f - std::min(1.0f, std::fabs(static_cast<float>(c->velocity) - velocity) / 20.0f);
            w += term;
        }
        attack_weight = w;
    } else if (const CNoteDescOld* p = old_desc_at(instr, play_desc)) {
        for (int b = 0; b < kBands; ++b)
            attack_target_db[b] = band_offset_db(*p, b);
        attack_weight = pitch_match(*p, x);
    }

    event->release_requested = 0;
    xfade = 1.0f;
    xfade_step = 0.0f;
    detune_amount = old_mode_smoothed(mode, CVoiceOld::kDetuneSection);
    detune_random = draw_rand();
    const int mid = (instr->min_note + instr->max_note) >> 1;
    detune_pitch_factor = 1.0f + static_cast<float>(x - mid) / (x >= mid ? 24.0f : 48.0f);

    if (!event->nm_old.transient_reached)
        start_transient(transient_offset, false);
    event->nm_old.onset_reached = 1;
    event->nm_old.transient_reached = 1;
    pitch_update();
    update_gain_db();
    choose_noise();
    note_body_harms_update();
    note_body_noise_update();
}

bool CVoiceOld::hand_over(int32_t note_part_frame)
{
    CInstrOld* instr = old_instr_of(event);
    if (!instr || instr->note_descs.empty())
        return false;
    CNoteOnEvent* c = CNoteOnEvent::get_note_on_event();
    if (!c)
        return false;
    *c = *event;
    const int last_desc = static_cast<int>(std::min<size_t>(instr->note_descs.size() - 1, INT16_MAX));
    c->desc_ix = static_cast<int16_t>(std::min<int>(event->desc_ix, last_desc));
    c->next = nullptr;
    c->voice = this;
    c->partner = nullptr;
    c->next_note = nullptr;
    c->partner_kind = 0;
    c->transition_state = 0;
    c->desc_slots[0] = -1;
    c->note_state = 1;
    c->voice_msg_type = 0;
    c->nm_old.voice_owned = 1;
    if (!channel->attack_note_on_voice(event)) {
        CNoteOnEvent::free_note_on_event(c);
        return false;
    }
    // The note's event goes to its new voice, which attacks it at the note part; this
    // voice keeps the copy and releases.
    CNoteOnEventOld* handed = event;
    event = static_cast<CNoteOnEventOld*>(c);
    handed->nm_old.start_frame = note_part_frame;
    // The channel renders the new voice from the start of the span that this voice is
    // rendering: it waits for the sample at which the note is handed to it.
    handed->nm_old.start_delay = std::max<int32_t>(0, old_clock_diff(time, channel->clock));
    handed->voice_msg_type = 1;
    // The line goes on as one voice's would: the new voice starts at this voice's
    // phase (the same point of the period, at the same sample) and from its band
    // levels (its first frame moves from them to its own), and the two cross over
    // within a fraction of a millisecond, this voice falling as the new one rises, so
    // that their levels sum to the note's while their waveforms still agree. A longer
    // cross-fade of two pitches a few semitones apart lets their near-coincident
    // harmonics drift into and out of phase, a hole or a bump that depends on where
    // in their periods the two happen to meet.
    if (CVoiceOld* nv = handed->get_voice()) {
        const double tau = std::max(1.0, kHandOverFadeSecs * fs);
        const float k = static_cast<float>(std::exp(-1.0 / tau));
        nv->phase = phase;
        std::copy(amp, amp + kBands, nv->amp);
        std::copy(amp, amp + kBands, nv->prev_amp);
        nv->fade = 0.0f;
        nv->fade_coef = k;
        fade_to = 0.0f;
        fade_coef = k;
    }
    state = kRelease;
    body_state = kBodyReleasing;
    c->nm_old.onset_reached = 1;
    c->nm_old.transient_reached = 1;
    release_frame();
    return true;
}

void CVoiceOld::choose_noise()
{
    const CInstrOld* instr = old_instr_of(event);
    noise = nullptr;
    if (!instr)
        return;
    float best = 0.0f;
    for (const auto& r : instr->noises) {
        const float level_db = r->levels.empty() ? 0.0f : r->levels[0];
        const float diff = std::fabs(gain_db - level_db);
        const float l = diff < 6.0f ? 0.0f : diff > 35.0f ? 1.0f : (diff - 1.0f) / 34.0f;
        const float p = std::min(1.0f, std::fabs(note_pitch - static_cast<float>(r->note)) / 12.0f);
        const float score = (r->desc_ix != play_desc ? 0.2f : 0.0f) + l + p;
        if (!noise || score < best) {
            if (!(score == score))
                continue;
            best = score;
            noise = r.get();
        }
    }
}
