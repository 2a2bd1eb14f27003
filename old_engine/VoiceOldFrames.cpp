// The old voice's frame state machine: the span loop, requests, states, release, the
// body update and the playback of the recorded frames.
#include <algorithm>
#include <cmath>

#include "engine/SynthCore.h"
#include "old_engine/ChannelOld.h"
#include "old_engine/VoiceOld.h"
#include "old_engine/VoiceOldAccess.h"
#include "old_engine/VoiceOldFrameUtil.h"

namespace {

// The frame an extension marker names; false when the descriptor has none.
bool ext_frame_of(const CNoteDescOld& d, int32_t* out)
{
    // INT32_MIN means no marker and is tested first, since negating it would overflow. The sign is
    // simply dropped here, with no offset of one as in old_marker_frame: 7 and -7 both name frame
    // 7.
    if (d.ext_frame == INT32_MIN)
        return false;
    *out = d.ext_frame < 0 ? -d.ext_frame : d.ext_frame;
    return true;
}

bool can_extend(const CNoteDescOld& d)
{
    int32_t x;
    return ext_frame_of(d, &x) && d.can_extend == 1;
}

// Samples the note has sounded, and whether it has reached its length with the key up.
bool note_over(const CNoteOnEventOld* e)
{
    // The count is compared unsigned, so a note that sounds past 2^31 samples still compares
    // correctly against its length.
    return !e->length_open && static_cast<uint32_t>(e->nm_old.sounding) >= e->length;
}

}  // namespace

// Cuts the span at frame borders, which need not fall on span borders. With a hop of 256,
// frame_left 100 and n 300, it renders 100 samples, ends the frame, runs the frame stage, renders
// 200 and leaves 56 for the next call.
void CVoiceOld::process(int n, unsigned t)
{
    if (!event || !channel || frame_left == INT32_MAX || state == kDone)
        return;
    if (state == kIdle && event->voice_msg_type == 0)
        return;
    if (hop <= 0)
        return;  // no frame length: nothing can be rendered
    // A full frame_left is what marks a frame's start, so a voice without a running frame goes
    // through the frame stage before its first sample.
    if (frame_left <= 0)
        frame_left = hop;
    time = static_cast<int32_t>(t);
    while (n > 0) {
        if (frame_left == hop) {
            if (!frame_stage(n))
                return;
            if (state == kDone)
                return;
        }
        // Taken after the frame stage, which may have shortened n by a start delay.
        const int k = std::min(frame_left, n);
        if (state == kIdle) {
            // Waiting for the start: the next pass runs the frame stage again.
            time = old_clock_add(time, k);
            n -= k;
            continue;
        }
        render_span(k);
        time = old_clock_add(time, k);
        frame_left -= k;
        if (frame_left <= 0)
            end_of_frame();
        // This count is what note_over and is_note_desc_long_enough measure the note's length
        // against. It starts once the onset or transient is reached and stops in release; the
        // unsigned sum wraps without signed overflow.
        if (state != kRelease && (event->nm_old.onset_reached || event->nm_old.transient_reached))
            event->nm_old.sounding = static_cast<int32_t>(static_cast<uint32_t>(event->nm_old.sounding) + static_cast<uint32_t>(k));
        n -= k;
    }
}

// Runs once at each frame start: reads the controls, takes a due request, then advances the state.
// The controls come first because note_setup may replace mod_depth in the same frame. Returns
// false only when a start delay uses up the whole span.
bool CVoiceOld::frame_stage(int& n)
{
    // Control inputs.
    const CPlayingMode* mode = old_mode_of(event);
    CInstrOld* instr = old_instr_of(event);
    // Without a level source the voice keeps its last level.
    if (channel->level)
        level = *channel->level;
    float f = 1.0f;
    if (const CNoteDescOld* md = old_desc_at(instr, event->desc_ix))
        f = md->mod_factor;
    mod_depth = f * (channel->vibrato ? *channel->vibrato : 0.0f);
    if (event->program)
        pan = event->program->played_smoothed(CVoiceOld::kPan);
    if (old_mode_smoothed(mode, CVoiceOld::kHarmsTilt) != 0.0f || old_mode_smoothed(mode, CVoiceOld::kHarmsParity) != 0.0f ||
        old_mode_raw(mode, CVoiceOld::kNotchDbGain) != 0.0f)
        init_harms_tilt();

    // Requests.
    if (event->voice_msg_type != 0) {
        int32_t& delay = event->nm_old.start_delay;
        bool take = true;
        if (delay > 0) {
            if (state != kIdle) {
                // A sounding voice takes requests only at frame starts. With a delay of 300 and a
                // hop of 256 the delay goes to 44, then to -212, and the request is taken at the
                // third frame start, 512 samples on.
                delay -= hop;  // pending for this frame
                take = false;
            } else if (delay >= n) {
                // A delay equal to n leaves 0, so the request is taken at the first sample of the
                // next span.
                delay -= n;
                time = old_clock_add(time, n);
                n = 0;
                return false;
            } else {
                // Starts `delay` samples into the span: at its own sample, however
                // the host cut the spans.
                time = old_clock_add(time, delay);
                n -= delay;
                delay = 0;
            }
        }
        if (take)
            take_request();
    }
    // Read after take_request, which clears the message, so it is true only while a request still
    // waits out its delay. It keeps a note that has reached its length sounding until that request
    // arrives.
    const bool pending = event->voice_msg_type != 0;

    switch (state) {
    case kTransition: {
        const CNoteDescOld* d = old_desc_at(old_instr_of(event), event->old_desc_ix);
        if (!d) {
            start_release();  // the note lost its descriptor: nothing to read
            break;
        }
        // A legato start (started_as 2) is not released here even when its length is over; it
        // first goes on to the note part.
        if (note_over(event) && !pending && started_as != 2) {
            start_release();
            break;
        }
        // note_setup makes its own pitch, gain, band and noise updates, so the case ends here
        // without a body_update. A fresh start has trans_frame at body_frame already and gets here
        // in the frame that takes its request.
        if (trans_frame >= d->body_frame) {
            note_setup();
            break;
        }
        if (trans_frame >= transient_frame && !event->nm_old.transient_reached)
            start_transient(0.0f, true);
        if (trans_frame >= glide_frame && !event->nm_old.onset_reached) {
            event->nm_old.onset_reached = 1;
            if (channel->wheel_state == 1 || std::fabs(channel->bend) < 0.125f) {
                glide_active = 1;
                glide_start = pitch_center;
                // The glide is the smallest of three limits in semitones. From pitch 60 to 64 with
                // a type other than 1, half the interval is 2; the fixed limit is 3 outside family
                // 1; five frames of 10 ms at 50 per second allow 2.5. The offset is then 2, with
                // the sign of the step.
                const float diff = static_cast<float>(event->note) - played_pitch;
                float a = std::fabs(diff);
                if (d->type != 1)
                    a *= 0.5f;
                const bool f1 = instr && instr->family == 1;
                const float by_interval = f1 ? 18.0f : 3.0f;
                const float by_time = fs > 0.0 ? static_cast<float>(static_cast<double>(hop) / fs) * (f1 ? 70.0f : 50.0f) *
                                                     static_cast<float>(static_cast<int64_t>(d->body_frame) - d->glide_frame)
                                                : 0.0f;
                float g = std::min(a, std::min(by_interval, by_time));
                if (!(g > 0.0f))
                    g = 0.0f;  // a glide point behind the note part gives no glide
                glide_offset = diff < 0.0f ? -g : g;
            }
        }
        // A legato request leaves body_state alone, so the previous note goes on sustaining or
        // releasing until the note part is reached.
        if (body_state == kBodySustaining || body_state == kBodyAttackFrame)
            body_update();
        else if (body_state == kBodyReleasing)
            release_frame();
        break;
    }
    case kAttack:
        // The attack state lasts one frame: note_setup sets it, and the next frame stage moves on
        // to sustain or release.
        if (note_over(event)) {
            start_release();
        } else {
            state = kSustain;
            body_state = kBodySustaining;
            old_mark_reached(event);
            body_update();
        }
        break;
    case kSustain:
        if (note_over(event) && !pending)
            start_release();
        else
            body_update();
        break;
    case kRelease:
        // A level that is not a number ends the voice too, as does the end of the fade of
        // a voice that has handed its note over.
        if (!(gain_db > -100.0f) || (fade_to < 0.5f && !(fade > 1e-4f))) {
            started_as = 0;
            state = kDone;
            body_state = kBodyFinished;
        } else {
            release_frame();
        }
        break;
    default:
        break;
    }
    return true;
}

// Turns the event's message into a state: 3 releases, 1 starts afresh, 2 continues from the
// sounding note. The switch in frame_stage then acts on the new state within the same frame.
void CVoiceOld::take_request()
{
    const int32_t msg = event->voice_msg_type;
    started_as = static_cast<uint8_t>(msg);
    if (msg == 3) {
        state = kRelease;
        body_state = kBodyReleasing;
        event->nm_old.onset_reached = 1;
        event->nm_old.transient_reached = 1;
    } else if (msg == 1 || msg == 2) {
        fade_to = 1.0f;  // a note taken after a hand-over's fade-out sounds again
        CInstrOld* instr = old_instr_of(event);
        const CNoteDescOld* d = old_desc_at(instr, event->old_desc_ix);
        // Without a descriptor there is nothing to play; process leaves its loop as soon as it
        // sees kDone.
        if (!d) {
            state = kDone;
            body_state = kBodyFinished;
        } else {
            // A legato request to a voice that is idle, done or releasing has no sound to continue
            // and starts afresh. started_as still holds 2, and it is that value, not this flag,
            // that note_setup reads.
            const bool fresh = msg == 1 || state == kIdle || state == kDone || state == kRelease || body_state == kBodyReleasing;
            if (fresh) {
                glide_frame = transient_frame = trans_frame = d->body_frame;
                play_mode = kPlayHold;
                splice_state = 1;
                xfade = 1.0f;
                xfade_step = 0.0f;
                init_harms_tilt();
                instr_gain = std::pow(10.0f, instr->gain_db / 20.0f);
                if (!std::isfinite(instr_gain))
                    instr_gain = 0.0f;
            } else {
                // Without a glide frame the glide falls on the note part, or one frame before it
                // for type 1. The earlier frame matters: at body_frame itself, frame_stage runs
                // note_setup before it gets to the glide test.
                glide_frame = d->glide_frame >= 0 ? d->glide_frame
                                                   : old_frame_sub(d->body_frame, d->type == 1 ? 1 : 0);
                trans_frame = event->nm_old.start_frame;
                smooth = 0.97f;
                smooth_decay = 0.9f;
                transient_frame = d->transient_frame >= 0 ? d->transient_frame : d->body_frame;
                // The fade lasts a quarter of a second, but no longer than the frames up to the
                // note part. At 44100 Hz with a hop of 441 that is 25 frames; starting at frame
                // 100 with the note part at 109 cuts it to 10, a step of 0.1.
                int64_t c = static_cast<int64_t>(0.25 * fs / static_cast<double>(hop));
                c = std::min(c, static_cast<int64_t>(d->body_frame) - event->nm_old.start_frame + 1);
                if (c < 1)
                    c = 1;  // a transition starting at or past the note part fades in one frame
                xfade = xfade_step = 1.0f / static_cast<float>(c);
            }
            take_candidates();
            state = kTransition;
            event->note_state = 1;
        }
    }
    event->voice_msg_type = 0;
}

void CVoiceOld::take_candidates()
{
    const CNoteOnEventOld* h = old_head_of(event);
    cand_weights[0] = 1.0f;
    cand_descs[0] = h->desc_slots[0];
    cand_count = 1;
    float sum = 1.0f;
    for (int i = 1; i < kMaxCands; ++i) {
        if (h->desc_slots[i] < 0)
            continue;
        // Weight by how far the candidate's cost lies above the best one's.
        const double d = static_cast<double>(h->desc_dists[i]) - static_cast<double>(h->desc_dists[0]);
        double w = d < 0.1 ? 1.0 - 10.0 * d : 0.0;
        if (!(w > 0.0))
            w = 0.0;
        if (w > 1.0)
            w = 1.0;
        cand_weights[cand_count] = static_cast<float>(w);
        cand_descs[cand_count] = h->desc_slots[i];
        sum += static_cast<float>(w);
        ++cand_count;
    }
    for (int i = 0; i < cand_count; ++i)
        cand_weights[i] /= sum;
}

// With wheel_test set, offset_db is ignored and an uncaptured wheel bent beyond 0.125 lowers the
// transient by 6 dB. Otherwise the caller's offset is added.
void CVoiceOld::start_transient(float offset_db, bool wheel_test)
{
    CInstrOld* instr = old_instr_of(event);
    const CNoteDescOld* d = old_desc_at(instr, event->old_desc_ix);
    if (d && d->has_transient != 0 && d->transient_ix >= 0 &&
        static_cast<size_t>(d->transient_ix) < instr->transients.size()) {
        transient_pos = 0;
        transient = instr->transients[static_cast<size_t>(d->transient_ix)].get();
        gen_G_db();
        if (!wheel_test)
            transient_db += offset_db;
        else if (channel->wheel_state == 0 && std::fabs(channel->bend) > 0.125f)
            transient_db -= 6.0f;
        // Worked out after the offset so that it includes it: 0 dB gives 32767, -6 dB about half
        // of that.
        transient_amp = old_to_int16(std::pow(10.0f, transient_db / 20.0f) * 32767.0f);
        transient_state = 2;
    } else {
        transient = nullptr;
        transient_state = 1;
    }
    // Set even when the descriptor has no transient, so that the frame stage does not try again on
    // every frame.
    event->nm_old.transient_reached = 1;
}

// For callers that hold no instrument, such as note_setup; body_update passes the one it has
// looked up.
void CVoiceOld::update_gain_db()
{
    update_gain_db(old_instr_of(event));
}

// Maps the level to dB along a line and adds a pitch term. With value_lo 40, value_hi 120, no
// offset, c3 1, a2 -40 and a3 0, a level of 80 gives v 0.5 and -20 dB before a1 and a0 are added.
void CVoiceOld::update_gain_db(const CInstrOld* instr)
{
    if (!instr)
        return;
    const float span = instr->value_hi - instr->value_lo;
    float v = (span != 0.0f ? (level - instr->value_lo) / span : 0.0f) + veb_offset;
    const float c3 = old_at(instr->veb_coefs, 3);
    // Written as a negated test so that a value that is not a number also becomes 0.
    if (!(v > 0.0f))
        v = 0.0f;
    if (v > c3)
        v = c3 > 0.0f ? c3 : 0.0f;
    const float a0 = old_at(instr->gain_map, 0), a1 = old_at(instr->gain_map, 1);
    const float a2 = old_at(instr->gain_map, 2), a3 = old_at(instr->gain_map, 3);
    gain_db = a2 + (c3 > 0.0f ? (a3 - a2) * v / c3 : 0.0f) + a1 * pitch_center + a0;
    // Low levels blend towards -75 dB. At 35 the blend equals the mapped gain, so there is no
    // jump; at 17.5 a mapped -20 dB becomes 0.5 * -20 + 0.5 * -61.5 = -40.75 dB.
    if (level < 35.0f) {
        const float u = level / 35.0f;
        gain_db = u * gain_db + (1.0f - u) * (27.0f * u - 75.0f);
    }
}

void CVoiceOld::body_update()
{
    // One look-up of mode and instrument for the frame's four updates.
    const CPlayingMode* m = event_mode();
    const CInstrOld* in = old_instr_of_mode(m);
    // note_setup follows the same order of pitch, gain, bands and noise; the gain reads
    // pitch_center.
    pitch_update(m, in);
    update_gain_db(in);
    note_body_harms_update(in);
    note_body_noise_update(m, in);
}

// Takes the first release step at once, because the frame stage has already chosen its case and
// would not reach kRelease until the next frame.
void CVoiceOld::start_release()
{
    if (state == kTransition) {
        event->nm_old.onset_reached = 1;
        event->nm_old.transient_reached = 1;
    }
    state = kRelease;
    body_state = kBodyReleasing;
    release_frame();
}

void CVoiceOld::release_frame()
{
    // A voice released at -20 dB reaches -100 after 20 steps, and the next frame stage ends it.
    gain_db -= 4.0f;
    release_harms_update();
    const CInstrOld* instr = old_instr_of(event);
    if (instr && instr->noise_mode == 2 && noise) {
        prev_noise_amp = noise_amp;
        noise_db = -150.0f;
        noise_amp = 0;
    }
}

// Lowers each band by its own number of dB on top of the earlier frames' cuts, so the decay
// compounds. With no trim, tilts of -2 and -25 cut band 0 by 2 dB and band 23 by 25 dB per frame.
// With a negative play_desc the bands stay as they are and only gain_db falls.
void CVoiceOld::release_harms_update()
{
    const CNoteDescOld* d = old_desc_at(old_instr_of(event), play_desc);
    if (!d || num_bands <= 0)
        return;
    float g = old_mode_smoothed(old_mode_of(event), CVoiceOld::kReleaseTrim) + d->release_tilt_lo;
    const float s = (d->release_tilt_hi - d->release_tilt_lo) / 23.0f;
    const int bands = std::min<int>(num_bands, kBands);
    for (int b = 0; b < bands; ++b) {
        // The old amplitude must be saved before it is replaced, since the frame moves from one to
        // the other.
        prev_amp[b] = amp[b];
        amp[b] = old_to_int16(static_cast<float>(amp[b]) * std::pow(10.0f, g / 20.0f));
        g += s;
    }
}

// Advances the transition and the recording separately: during a legato transition the previous
// note's descriptor goes on playing while trans_frame counts towards the new note part.
void CVoiceOld::end_of_frame()
{
    if (state == kTransition)
        trans_frame = old_frame_add(trans_frame, 1);
    if ((state == kTransition || state == kAttack || state == kSustain) && play_desc >= 0)
        playback_step();
    frame_left = hop;
}

// Moves the recording by one frame, holds it or jumps. splice_state is 0 while the splice is
// undecided, 1 when none is due, 2 when the recording runs to its end and 3 just after a jump.
void CVoiceOld::playback_step()
{
    const CInstrOld* instr = old_instr_of(event);
    const CNoteDescOld* d = old_desc_at(instr, play_desc);
    if (!d)
        return;
    const bool held = event->length_open != 0;
    bool to_extension = false;
    if (splice_state == 0) {
        int32_t splice_at;
        if (!old_marker_frame(d->splice_frame, &splice_at)) {
            splice_state = 1;
        } else if (frame < splice_at) {
        } else if (held) {
            // With the key down the remaining length is unknown, so the voice splices without
            // asking whether the recording would last.
            do_splice();
        } else if (is_note_desc_long_enough()) {
            play_mode = kPlayToEnd;
            splice_state = 2;
            frame = old_frame_add(frame, 1);
            return;
        } else if (d->length > 0 ? static_cast<float>(event->length) / static_cast<float>(hop) / static_cast<float>(d->length) >= 1.25f
                                 : d->length == 0 && event->length > 0) {
            // The note's length in recording lengths, fractions of a frame included. A
            // recording without a length counts any sounding note as long; one whose
            // length is below 0 gives a negative ratio, never a long note.
            do_splice();
        } else if (!can_extend(*d)) {
            play_mode = kPlayHold;
            do_splice();
        } else {
            play_mode = kPlayToExtension;
            splice_state = 1;
            to_extension = true;
        }
        d = old_desc_at(instr, play_desc);  // a splice may have moved to another descriptor
    }
    int32_t ext_at = 0;
    if (!to_extension) {
        if (play_mode == kPlayToExtension) {
            to_extension = true;
        } else if (play_mode == kPlayFrames) {
            if (!d || !ext_frame_of(*d, &ext_at) || d->can_extend == 0) {
                play_mode = kPlayHold;
            } else if (frame >= ext_at) {
                if (is_note_desc_long_enough()) {
                    play_mode = kPlayToEnd;
                    splice_state = 2;
                    frame = old_frame_add(frame, 1);
                    return;
                }
                play_mode = kPlayExtend;
                splice_state = 1;
                init_extend_filters();
            }
        }
    }
    if (to_extension) {
        splice_state = 1;
        if (!d || !ext_frame_of(*d, &ext_at)) {
            frame = old_frame_add(frame, 1);
            return;
        }
        // From here the frame number stands still, as the advance below leaves out kPlayExtend.
        if (frame >= ext_at) {
            play_mode = kPlayExtend;
            init_extend_filters();
        }
    }
    if (splice_state == 0 || play_mode == kPlayFrames || play_mode == kPlayToExtension ||
        (play_mode == kPlayToEnd && splice_state == 2)) {
        frame = old_frame_add(frame, 1);
    } else if (splice_state == 3 && (play_mode == kPlayHold || play_mode == kPlayToEnd || play_mode == kPlayExtend)) {
        // Completes a splice made in this same call. The frame is not advanced, so the splice's
        // target frame is itself played next.
        play_mode = kPlayFrames;
        splice_state = 1;
    }
}

// Compares the frames left in the recording with those the note still needs, up to the next note
// in a transition and up to the note's length otherwise. An unknown end counts as not long enough.
bool CVoiceOld::is_note_desc_long_enough()
{
    if (play_desc < 0)
        return true;
    const CInstrOld* instr = old_instr_of(event);
    const CNoteDescOld* d = old_desc_at(instr, play_desc);
    if (!d || !event)
        return true;  // nothing recorded to run out of
    int64_t needed = 0;
    if (event->transition_state != 0) {
        if (!event->next_note)
            return false;
        int32_t ahead = old_clock_diff(static_cast<int32_t>(event->next_note->time), time);
        if (ahead < 0)
            ahead = 0;
        int32_t step = channel && channel->core ? channel->core->adv : 0;
        if (step <= 0)
            step = hop;
        if (step <= 0)
            return false;
        needed = ahead / step;
    } else {
        if (event->length_open)
            return false;
        if (hop <= 0)
            return false;
        const uint32_t duration = event->length;
        const uint32_t sounded = static_cast<uint32_t>(event->nm_old.sounding);
        // The added 1 covers a part frame: 600 samples left at a hop of 256 need 3 frames. An
        // exact multiple gets one frame to spare.
        needed = duration > sounded ? static_cast<int64_t>((duration - sounded) / static_cast<uint32_t>(hop)) + 1 : 0;
    }
    int64_t last;
    // Without its own last frame, a descriptor ends just before the next one's note part, or at
    // the recording's end if it is the last.
    if (d->last_frame >= 0)
        last = d->last_frame;
    else if (const CNoteDescOld* next = old_desc_at(instr, static_cast<int64_t>(play_desc) + 1))
        last = static_cast<int64_t>(next->body_frame) - 1;
    else
        last = instr->num_frames;
    // The current frame counts as left: with last 120 and frame 118 there are 3.
    return last - frame + 1 >= needed;
}

// Jumps to the first positive entry, or failing that to the first other usable one. Positive
// entries count descriptors from 1, so 5 selects index 4; a negative entry leaves play_desc
// negative, and end_of_frame then stops stepping the recording.
void CVoiceOld::do_splice()
{
    const CInstrOld* instr = old_instr_of(event);
    const CNoteDescOld* d = old_desc_at(instr, play_desc);
    if (!d)
        return;
    const std::vector<int32_t>& descs = d->splice_descs;
    size_t k = descs.size();
    for (size_t i = 0; i < descs.size(); ++i)
        if (descs[i] > 0) {
            k = i;
            break;
        }
    if (k == descs.size())
        for (size_t i = 0; i < descs.size(); ++i)
            if (descs[i] != 0 && descs[i] != INT32_MIN) {
                k = i;
                break;
            }
    int32_t target = 0;
    // An entry without a frame to splice to counts as no splice.
    if (k < descs.size() && k < d->splice_frames.size() && old_marker_frame(d->splice_frames[k], &target)) {
        const int32_t e = descs[k];
        frame = target;
        // A splice to a descriptor beyond the list freezes the bands like a negative one.
        play_desc = e > 0 && !old_desc_at(instr, static_cast<int64_t>(e) - 1) ? -1 : e - 1;
        smooth = 0.99f;
        // Taken from the descriptor being left: d was looked up before play_desc changed.
        smooth_decay = d->smooth_decay;
        splice_state = 3;
        play_mode = kPlayHold;
    } else {
        // Leaving state 0 keeps the splice from being tried again on the next frame.
        splice_state = 1;
        play_mode = can_extend(*d) ? kPlayToExtension : kPlayHold;
    }
}
