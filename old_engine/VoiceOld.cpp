// The old voice's construction, binding and the set-up steps of a note: level
// coordinates, level envelope, transient level, per-band tilt and the histories of the
// extension filters.
#include "old_engine/VoiceOld.h"

#include "old_engine/VoiceOldAccess.h"

#include <algorithm>
#include <cmath>

#include "engine/RandTab.h"
#include "engine/SectionPlace.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/Pitch2Freq.h"
#include "old_engine/ChannelOld.h"
#include "old_engine/InstrOld.h"
#include "old_engine/OldArrayAccess.h"
#include "programs/InstrProgram.h"
#include "programs/PlayingMode.h"

namespace {

// v limited to [0, 1]; not a number gives 0.
float unit_range(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// a / b, or 0 when b is 0 (a model whose range collapses to a point).
float ratio_or_zero(float a, float b)
{
    return b != 0.0f ? a / b : 0.0f;
}

}  // namespace

CVoiceOld::CVoiceOld() {}

CVoiceOld::~CVoiceOld()
{
    channel = nullptr;
    event = nullptr;
}

void CVoiceOld::init(CChannelOld* channel_, CNoteOnEventOld* event_, double fs_, int hop_)
{
    event = event_;
    channel = channel_;
    // init_harms_tilt draws from this cursor, so its start decides the random part of the note's
    // tilt.
    rand_cursor.reset(event ? event->player_rand_start() : 0);
    note = 0;
    time = 0;
    state = kIdle;
    started_as = 0;
    body_state = 0;
    transient_state = 0;
    noise_state = 0;
    frame_left = INT32_MAX;

    // The value behind the channel's pointer is copied here, and gen_VEB later works from this
    // copy. A voice without a channel level starts at 0.
    level = channel && channel->level ? *channel->level : 0.0f;
    veb_offset = 0.0f;
    mod_depth = channel && channel->vibrato ? *channel->vibrato : 0.0f;
    pan = event && event->program ? event->program->played_smoothed(kPan) : 0.5f;

    note_pitch = pitch_center = played_pitch = 0.0f;
    gain_db = -100.0f;
    play_desc = -1;
    velocity = 0.0f;
    trans_frame = frame = 0;
    num_bands = 0;
    level_db = 0.0f;

    attack_weight = 1.0f;
    smooth = smooth_decay = 0.0f;
    phase = 0;
    prev_freq = freq = 0.0f;
    std::fill(frame_db, frame_db + kBands, 0.0f);
    std::fill(attack_db, attack_db + kBands, 0.0f);
    std::fill(attack_target_db, attack_target_db + kBands, 0.0f);
    std::fill(prev_amp, prev_amp + kBands, int16_t(0));
    std::fill(amp, amp + kBands, int16_t(0));

    noise_db = -150.0f;
    transient_db = -100.0f;
    transient_amp = 0;
    transient_pos = noise_pos = 0;
    prev_noise_amp = noise_amp = 0;
    glide_start = glide_offset = noise_ref_db = 0.0f;

    fade = 1.0f;
    fade_coef = 0.0f;
    fade_to = 1.0f;
    glide_frame = transient_frame = 0;
    env_db = env_step_db = 0.0f;
    play_mode = kPlayFrames;
    splice_state = 0;
    glide_active = 0;
    xfade = 1.0f;
    xfade_step = 0.0f;
    // A negative band means not worked out yet: init_harms_tilt finds it on first need and keeps
    // it until the next init.
    notch_band = -1;
    notch_db = 0.0f;
    noise_ix = 0;
    transient = nullptr;
    noise = nullptr;

    // A voice taken again at the same hop keeps its rate: the channel pushes rate
    // changes into its voices itself.
    if (hop_ != hop) {
        // A newly constructed voice has hop 0, so its first init with a nonzero hop always stores
        // the rate.
        hop = hop_;
        fs = fs_;
    }
}

CPlayingMode* CVoiceOld::event_mode() const
{
    return const_cast<CPlayingMode*>(old_mode_of(event));
}

CInstrOld* CVoiceOld::event_instr() const
{
    return old_instr_of(event);
}

const CNoteDescOld* CVoiceOld::desc_at(const CInstrOld* instr, int ix)
{
    return old_desc_at(instr, ix);
}

float CVoiceOld::mode_param(int ix, bool smoothed) const
{
    return mode_param(old_mode_of(event), ix, smoothed);
}

float CVoiceOld::mode_param(const CPlayingMode* m, int ix, bool smoothed)
{
    return smoothed && ix < CPlayingMode::kNumSmoothed ? old_mode_smoothed(m, ix) : old_mode_raw(m, ix);
}

// Places the note's velocity (x) and the voice's level (y) within the instrument's value range,
// then joins them into one strength z: the root of a quadratic form, capped at the fourth
// coefficient. Without an event or instrument all three are 0. A caller may pass null for a result
// it does not need.
void CVoiceOld::gen_VEB(float* x, float* y, float* z)
{
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    const CInstrOld* in = event_instr();
    if (in && event) {
        const float lo = in->value_lo, range = in->value_hi - in->value_lo;
        // With a range of 20 to 120, velocity 70 gives 0.5, and velocity 10 is held at 0.
        vx = unit_range(ratio_or_zero(static_cast<float>(event->velocity) - lo, range));
        vy = unit_range(ratio_or_zero(level - lo, range));
        const float c0 = old_at(in->veb_coefs, 0, 0.0f), c1 = old_at(in->veb_coefs, 1, 0.0f);
        const float c2 = old_at(in->veb_coefs, 2, 0.0f), c3 = old_at(in->veb_coefs, 3, 0.0f);
        // A negative cross coefficient can take the sum below 0, so the root is taken only of a
        // positive sum.
        const float q = c2 * vx * vx + c0 * vy * vy + c1 * vx * vy;
        vz = q > 0.0f ? std::sqrt(q) : 0.0f;
        vz = std::min(vz, c3);
        // A negative cap would leave z below 0; this brings it back to 0.
        if (!(vz > 0.0f))
            vz = 0.0f;
    }
    if (x)
        *x = vx;
    if (y)
        *y = vy;
    if (z)
        *z = vz;
}

// Works out a level offset and its per-frame change, and leaves both in the event, not in the
// voice's own env fields. Without a descriptor the event keeps what it had.
void CVoiceOld::sig_db_env_setup(float offset_db)
{
    if (!event)
        return;
    const CInstrOld* in = event_instr();
    const CNoteDescOld* d = desc_at(in, event->old_desc_ix);
    if (!d)
        return;
    float e = 0.0f, step = 0.0f;
    if (d->env_frames > 0) {
        e = d->env_db;
        // The step brings the offset to 0 over env_frames: 6 dB over 12 frames gives -0.5 dB per
        // frame.
        step = -e / static_cast<float>(d->env_frames);
    }
    if (in->family >= 3 && in->family <= 5) {
        // This reads the voice's own note, which init leaves at 0, so it must be set before this
        // call. Only a recording pitched above the note adds to the offset: 3.5 semitones above
        // adds half of offset_db, 7 or more all of it.
        const float s = static_cast<float>(d->pitch) - static_cast<float>(note);
        if (s > 0.0f) {
            e += offset_db * std::min(1.0f, s / 7.0f);
            // The divisor is a tenth of a second in frames, negated, and e already holds both
            // parts. At 100 frames per second an e of 6 adds -0.6 to the step.
            if (in->frame_rate > 0.0)
                step += e / static_cast<float>(-0.1 * in->frame_rate);
        }
    }
    event->nm_old.env_db = e;
    event->nm_old.env_step_db = step;
}

// Compares the recorded transient's level with the one the map predicts for the recording, weights
// the difference by descriptor type, and adds it to the prediction for this note. When the
// descriptor has no transient, transient_db keeps its earlier value.
void CVoiceOld::gen_G_db()
{
    if (!event)
        return;
    const CInstrOld* in = event_instr();
    const CNoteDescOld* d = desc_at(in, event->old_desc_ix);
    if (!d || d->has_transient == 0 || d->transient_ix < 0)
        return;
    const auto a = [&](int i) { return old_at(in->gain_map, i, 0.0f); };
    const auto c = [&](int i) { return old_at(in->veb_coefs, i, 0.0f); };
    const auto t = [&](int i) { return old_at(in->transient_map, i, 0.0f); };
    const float h0 = old_at(in->dominance, 0, 0.0f), h1 = old_at(in->dominance, 1, 0.0f);
    const float i0 = old_at(in->kind_weights, 0, 0.0f), i1 = old_at(in->kind_weights, 1, 0.0f);

    const int32_t F = d->transient_frame >= 0 ? d->transient_frame : d->body_frame;
    const float n = static_cast<float>(event->note);
    // Removes the note's share from the recorded gain and scales the rest to the range of z, so
    // one line, t(1) and t(0), serves both. With a = {0, 0, -40, 0}, c(3) = 1 and a gain of -10, u
    // is 0.75.
    const float u = c(3) * ratio_or_zero(old_track_at(in->gain_track, F) - a(1) * n - a(0) - a(2), a(3) - a(2));
    const float u1 = t(1) * u + t(0);
    float K = ratio_or_zero(d->rec_level + d->transient_db - t(2), t(3) - t(2));
    K = std::max(0.0f, std::min(1.0f, K));

    float x, y, z;
    gen_VEB(&x, &y, &z);
    // The lead of velocity over level counts only up to h0 either way.
    const float e = std::max(-h0, std::min(h0, x - y));
    // The type decides how i1 is shared between the recording's difference and e. With i0 = 0.5,
    // i1 = 0.4 and K - u1 = 0.2, the first term is 0.14 for type 8, 0.18 for type 1, where e plays
    // no part, and 0.1 otherwise.
    float p;
    if (d->type == 8)
        p = (K - u1) * (i0 + i1 / 2.0f) + e * h1 * i1 / 2.0f;
    else if (d->type == 1)
        p = (K - u1) * (i0 + i1);
    else
        p = (K - u1) * i0 + e * h1 * i1;
    p += t(1) * z + t(0);
    if (in->family == 3)
        p = std::min(p, K + 2.0f);
    // This undoes the scaling used for K, turning p back into decibels before the trims are added.
    const float db = p * (t(3) - t(2)) + t(2) + mode_param(kTransientGain, true) + in->transient_db;
    // A level that is not a number (a damaged map) leaves the transient silent.
    transient_db = db == db ? db : -100.0f;
}

// Fills tilt_db with a straight slope, an even/odd offset and, if notch_db is not 0, a peak or dip
// centred on one band.
void CVoiceOld::init_harms_tilt()
{
    notch_db = mode_param(kNotchDbGain, false);
    float t = mode_param(kHarmsTilt, true);
    if (event) {
        const int v = old_head_of(event)->nm_old.voice_count;
        // A lone player gets no spread and draws nothing, so its random cursor does not move.
        if (v >= 2) {
            const float g = 0.5f * mode_param(kTiltSpread, false);
            const float r = draw_rand();
            const float q = section_place(v, event->player_pos);
            t += std::max(-g, std::min(g, (0.75f * q + 0.25f * r) * g));
        }
    }
    // There are 23 steps between the first and last band, so t is the whole tilt across them.
    const float s = t / 23.0f;
    const float m = 0.5f * mode_param(kHarmsParity, true);
    if (notch_db == 0.0f) {
        for (int i = 0; i < kBands; ++i)
            tilt_db[i] = static_cast<float>(i) * s + (i % 2 == 0 ? m : -m);
        return;
    }
    if (notch_band < 0) {
        // init leaves freq at 0, so the note's own frequency stands in and is stored for later
        // use.
        float f = freq;
        if (!(f > 0.0f)) {
            f = pitch2freq.note_f0(event ? event->note : 69);
            freq = f;
        }
        // The nearest harmonic; a fraction of exactly one half rounds down.
        const double h = std::ceil(static_cast<double>(mode_param(kNotchFreq, false)) / f - 0.5);
        // The limits are tested before the cast, so a huge ratio cannot overflow the integer. A
        // notch at 1100 Hz over 440 Hz gives band 2.
        notch_band = static_cast<int16_t>(h >= 24.0 ? 24 : (h > 1.0 ? static_cast<int>(h) : 1));
    }
    const int u = std::max(1, std::min<int>(notch_band, kBands));
    const float b = notch_db;
    for (int i = 0; i < kBands; ++i) {
        const float fi = static_cast<float>(i);
        // With b = -12 and u = 4, the bands run from -3 to -12 at index 3, then climb by 0.6 each
        // to 0 at index 23. When u is 24 the second branch, which would divide by 0, is not
        // reached.
        const float notch = i < u ? (fi + 1.0f) * b / static_cast<float>(u)
                                  : b - static_cast<float>(i - u + 1) * b / static_cast<float>(kBands - u);
        tilt_db[i] = fi * s + notch + (i % 2 == 0 ? m : -m);
    }
}

// Loads the filters' past values from the recording, newest first, ending at the current frame.
// play_desc, frame and num_bands must be set beforehand.
void CVoiceOld::init_extend_filters()
{
    const CInstrOld* in = event_instr();
    const CNoteDescOld* d = desc_at(in, play_desc);
    if (!d)
        return;
    // The histories hold six values per filter: a longer filter from the file plays
    // with its first six taps.
    const auto order = [](int64_t n) { return static_cast<int16_t>(std::max<int64_t>(0, std::min<int64_t>(n, kMaxFilterOrder))); };
    band_order = order(d->band_coefs.cols);
    pitch_order = order(static_cast<int64_t>(d->pitch_coefs.size()));
    level_order = order(static_cast<int64_t>(d->level_coefs.size()));
    const int bands = std::max(0, std::min<int>(num_bands, kBands));
    for (int b = 0; b < bands; ++b)
        for (int j = 0; j < band_order; ++j)
            band_hist[kBands * j + b] =
                static_cast<float>(old_band_frame_at(in->band_db, b, static_cast<int64_t>(frame) - j)) / 256.0f;
    for (int j = 0; j < pitch_order; ++j)
        pitch_hist[j] = old_track_at(in->pitch_track, static_cast<int64_t>(frame) - j);
    for (int j = 0; j < level_order; ++j)
        level_hist[j] = old_track_at(in->level_track, static_cast<int64_t>(frame) - j);
}

void CVoiceOld::destroy(CVoiceOld* voice)
{
    if (!voice)
        return;
    // The check comes before the destructor, so a block that is not handed out never has it run on
    // it.
    if (!CSynthCore::_voice_pool.is_handed_out(voice)) {
        CSynthCore::_voice_pool.free_block(voice);  // counts and reports the refusal
        return;
    }
    // The memory belongs to the pool, so the destructor is called by hand, and before the block
    // goes back, since the pool may then hand it out again.
    voice->~CVoiceOld();
    CSynthCore::_voice_pool.free_block(voice);
}
