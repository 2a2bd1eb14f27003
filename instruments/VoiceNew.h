#pragma once

#include "engine/RandTab.h"

#include <cstdint>
#include <limits>

#include "engine/ParamIx.h"
#include "instruments/VoiceKernels.h"
#include "instruments/VoiceOutput.h"

class CChannelNew;
class CInstrNew;
class CInstrProgram;
class CPlayingMode;
class CSpecFrm;
class CSynthWin;
struct CNoteOnEvent;
struct CNoteOnEventNew;

// What the next pitch period of a voice is.
enum SynthPeriodMode : int32_t {
    kPeriodNone = 0,
    kPeriodAttack = 1,
    kPeriodOscFreezeStart = 2,
    kPeriodStandardPlusOsc = 3,
    kPeriodReleaseOscStart = 4,
    kPeriodReleaseOsc = 5,
    kPeriodFreeze = 6,
    kPeriodStandard = 7,
    kPeriodWinGrow = 8,
    kPeriodWinShrink = 9,
    kPeriodTail = 10,
    kPeriodSilence = 11,
};

// A voice of the new engine: one player's part of one note. Constructed by its
// instrument in a block of the process-wide voice pool. It reads its output from the
// period buffer at its own rate and asks the instrument for the next pitch period
// whenever the read position passes the end of the current one.
class alignas(32) CVoiceNew
{
public:
    // Voice states that the channel reads.
    enum : int32_t { kNotStarted = 0, kFinished = 7 };
    static constexpr int32_t kStartOffsetUnset = 0x7fffffff;
    // History samples before the period area, floats of the period buffer.
    static constexpr int kHistory = 64;
    static constexpr int kPeriodBufSize = kHistory + 1536;
    // The longest span a call renders: the longest control hop of the engine.
    static constexpr int kMaxSpan = 2228;
    static constexpr int kRespSize = 45;
    static constexpr int kSmoothMemSize = 128;
    static constexpr int16_t kNoPeak = 0x7fff;
    // Floats of a decoded spectrum: the bins of the largest transform.
    static constexpr int kSpecCacheFloats = 1026;

    CVoiceNew() {}
    virtual ~CVoiceNew() {}

    // Sets the voice up for the channel, instrument, sample rate and control hop.
    virtual void init(CChannelNew* channel, CInstrNew* instrument, double fs, int adv);
    virtual void trace_msg(CNoteOnEventNew*) {}
    virtual int16_t get_desc_ix() = 0;
    // Renders count samples from sample-clock time start into the engine's output rings
    // through the taps of the voice's player.
    virtual void process(int count, unsigned start);

    // Hints for the voices rendered next, while another one renders; they change
    // nothing. prefetch_fields asks the caches for the voice's members that every span
    // reads (those before the smoothing memory and its first values) and the first ones
    // that a family adds after its buffers; prefetch_bins for the rest of the smoothing
    // memory that the periods smooth, the note response's values when the periods will
    // read them, the lowest bins of its cached frames and note response, which the
    // span's first period weighs, as many as those hold (it reads their counts), and
    // for the period samples that the span resamples before that period. A
    // walk asks for the fields two voices ahead and for the bins one voice ahead, so that
    // each request finds the caches' miss slots free (all of them at once stall the walk
    // until the first lines arrive).
    void prefetch_fields() const;
    void prefetch_bins() const;

    // Start of an oscillator freeze: lengthens the period by repeating its start (s > 0)
    // or cuts it short (s < 0), and leaves the loop that continues it in osc_buf.
    void splice_align(int16_t s, float* J, int q);
    // First period of an attack, before windowing: starts it s samples later (or -s
    // samples into the transform) with a linear fade-in over the rest of the period.
    void splice_align_attack(int16_t s, float* J);
    // Cross-fades the first quarter of the period with what follows it so that
    // J[0 .. q) loops without a seam.
    void make_osc_freeze(int q, float* J);
    // The section detune of this player in cents; moves detune_amount toward the mode's
    // "detune section".
    float calc_detune();
    // A parameter as the voice's note plays it.
    float get_param(ParamIx ix);

    // The period area (transform buffer) and the read base 8 samples before it.
    float* period_area() { return period_buf + kHistory; }

    CChannelNew* channel = nullptr;
    CInstrNew* instr = nullptr;
    CNoteOnEventNew* note_event = nullptr;
    int16_t note = 0;
    int32_t samp_pos = 0;
    float pan = 0.5f;
    float f0 = 0.0f;
    // The pitch for which the period synthesis last worked f0 out, and the f0 it found
    // (the pitch not a number: none yet).
    float f0_pitch = std::numeric_limits<float>::quiet_NaN();
    float f0_found = 0.0f;
    float note_f0 = 0.0f;
    float pitch = 0.0f;
    float detune_amount = 0.0f;
    float detune_random = 0.0f;
    float detune_pitch_factor = 0.0f;
    int32_t smooth_n = 0;
    uint8_t smooth_restart = 0;
    float smooth_coef1 = 0.0f;
    float smooth_coef0 = 0.0f;
    int32_t phase = 0;
    int32_t period_end = 0;
    int32_t phase_inc = 1 << 20;
    float phase_inc_f = 1.0f;
    float osc_gain = 0.0f;
    uint8_t resp_dirty = 0;
    double fs = 0.0;
    int32_t adv = 0;
    int16_t peak_samp = 0;
    int16_t samp_slide = 0;
    int16_t splice_peak_samp = kNoPeak;
    int16_t start_peak_samp = 0;
    float vel_norm = 0.0f;
    float expr_curve = 0.0f;
    float expr_delta = 0.0f;
    float expr_coef = 0.0f;
    int32_t state = kNotStarted;
    int32_t bins_decoded = 0;
    uint8_t family_byte = 0;
    int32_t family_frm = 0;
    uint8_t release_req = 0;
    // A capture of the pitch wheel that this voice's hand-over made: the bend it plays
    // until the channel applies the capture at its next control tick.
    uint8_t own_bend_set = 0;
    uint32_t own_bend_ticks = 0;
    float own_bend = 0.0f;
    // The channel's bend as this voice plays it.
    float played_bend() const;
    int32_t start_offset = kStartOffsetUnset;
    // Set when another voice started this one while rendering: the sample of the
    // engine's clock at which it starts (the hand-over's), not its span's start.
    uint8_t starts_at_set = 0;
    uint32_t starts_at = 0;
    // Set when this voice started another while rendering: once its current period is
    // made, its peak is taken from the hand-over's sample (the voice it started aligns
    // its first period to it) rather than from its span's start.
    uint8_t peak_at_handover = 0;
    // This voice's own cursor into the random table (from its note and player).
    CRandCursor rand_cursor;
    float draw_rand() { return rand_cursor.draw(); }
    float tap_gain_l[6] = {};
    float tap_gain_r[6] = {};
    int32_t tap_pos_l[6] = {};
    int32_t tap_pos_r[6] = {};
    int32_t num_taps = 0;
    // While a span renders: its note's playing mode and the note, program and mode
    // index it was found for, so that the periods' parameter reads skip the program's
    // mode list while those stay the same (span_mode_note null outside a span).
    const CNoteOnEvent* span_mode_note = nullptr;
    const CInstrProgram* span_mode_prog = nullptr;
    int32_t span_mode_ix = 0;
    CPlayingMode* span_mode = nullptr;
    // The level of the last span: its dB and its linear gain.
    CDbGain level_gain;
    // The gain of the mode's absorb at the last span.
    CDbGain absorb_gain;
    CSynthWin* win_new = nullptr;
    CSynthWin* win_next = nullptr;
    CSynthWin* win_cur = nullptr;
    CSynthWin* win_prev = nullptr;
    int32_t period_mode = kPeriodNone;
    int32_t prev_period_mode = kPeriodNone;

    // A frame as the voice decoded it (weight 1, no pitch limit) for the periods that
    // follow: frame, frame index, descriptor and half transform size it was decoded
    // for, its n bins (0: it gives none) and the bin limit of its codebook (E + dim G).
    // Its bins are spec_bins of the same index.
    struct CSpecCache
    {
        const CSpecFrm* frm = nullptr;
        int32_t j = 0, desc = 0, q = 0;
        int32_t n = 0, limit = 0;
    };
    // The last two frames the voice decoded.
    CSpecCache spec_cache[2];
    // The note response per decoded bin (resp_bins), with the 45 values,
    // bins and half transform size it was built for (resp_n -1: none yet) and the bins
    // it covers.
    int32_t resp_n = -1, resp_limit = 0, resp_count = 0;
    // 1 while resp_bins were built from band_decay as it still is: whatever writes
    // band_decay clears it.
    uint8_t resp_from_decay = 0;
    // The bins below the pitch's limit (below_bins) at the pitch, transform size and
    // rate they were worked out for (below_n 0: not yet).
    float below_f0 = 0.0f;
    int32_t below_n = 0, below_bins = 0;
    double below_fs = 0.0;
    float smooth_mem[kSmoothMemSize] = {};
    // After the smoothing memory: periods that keep their note response (the most)
    // read none of these.
    float resp_r[kRespSize] = {};
    float band_gains[kRespSize] = {};
    float band_decay[kRespSize] = {};

    // The large buffers after the fields that every period reads, so that those share
    // a few cache lines.
    alignas(32) float period_buf[kPeriodBufSize] = {};
    // The bins of the cached frames, spec_bins[i] for spec_cache[i].
    alignas(32) float spec_bins[2][kSpecCacheFloats];
    alignas(32) float resp_bins[kSpecCacheFloats / 2];
    // The oscillator loop, which only a few period kinds read.
    alignas(32) float osc_buf[1024] = {};

    // 0, 1, ..., 511: a gain ramp from a to b over q samples is a + _basic_ramp[i] (b - a) / q.
    static float _basic_ramp[512];
};
