#include "instruments/VoiceNew.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/InstrNew.h"
#include "instruments/VoiceOutput.h"
#include "instruments/SynthWins.h"
#include "instruments/VoiceKernels.h"
#include "programs/InstrProgram.h"
#include "programs/PlayingMode.h"

float CVoiceNew::_basic_ramp[512];
float _pitch_shift_filter_table[512][8];

namespace {

double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

double kaiser_sinc(double t)
{
    if (std::fabs(t) > 4.0)
        return 0.0;
    double x = 0.9 * t;
    double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    double u = t / 4.0;
    return 0.9 * sinc * bessel_i0(7.7 * std::sqrt(std::max(0.0, 1.0 - u * u))) / bessel_i0(7.7);
}

struct CVoiceTablesInit
{
    CVoiceTablesInit()
    {
        for (int i = 0; i < 512; ++i)
            CVoiceNew::_basic_ramp[i] = static_cast<float>(i);
        double S = 0.0;
        for (int j = 0; j < 8; ++j)
            S += kaiser_sinc(j - 3.0);
        for (int r = 0; r < 512; ++r)
            for (int j = 0; j < 8; ++j)
                _pitch_shift_filter_table[r][j] = static_cast<float>(kaiser_sinc(j - 3.0 - r / 512.0) / S);
    }
};
CVoiceTablesInit _voice_tables_init;

// The resampler's outputs from i on, four a step with SSE (the products of four outputs
// side by side, turned so that each tap's four products share a vector: the same
// products and sums, one output per lane), the rest one by one. With kWatch, watch
// becomes non-zero when an output is not finite: each output's y - y (+0 for a finite
// y, not a number otherwise) is or-ed into a vector that is looked at once at the end.
// Always inlined, so that the caller's instruction set decides the code.
template <bool kWatch>
__attribute__((always_inline)) inline void resample_from(const float* B, int32_t& phase, int32_t inc,
                                                         float* __restrict out, int i, int n, uint32_t& watch)
{
    int32_t ph = phase;
#if defined(__SSE__) || defined(__x86_64__)
    __m128 w4 = _mm_setzero_ps();
    for (const int n4 = i + ((n - i) & ~3); i < n4; i += 4) {
        __m128 lo[4], hi[4];
        for (int k = 0; k < 4; ++k) {
            const float* T = _pitch_shift_filter_table[(ph >> 11) & 511];
            const float* b = B + (ph >> 20);
            lo[k] = _mm_mul_ps(_mm_loadu_ps(T), _mm_loadu_ps(b));
            hi[k] = _mm_mul_ps(_mm_loadu_ps(T + 4), _mm_loadu_ps(b + 4));
            ph += inc;
        }
        _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
        _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
        __m128 s = _mm_add_ps(lo[0], lo[1]);
        s = _mm_add_ps(s, lo[2]);
        s = _mm_add_ps(s, lo[3]);
        s = _mm_add_ps(s, hi[0]);
        s = _mm_add_ps(s, hi[1]);
        s = _mm_add_ps(s, hi[2]);
        s = _mm_add_ps(s, hi[3]);
        _mm_storeu_ps(out + i, s);
        if (kWatch)
            w4 = _mm_or_ps(w4, _mm_sub_ps(s, s));
    }
    if (kWatch)
        watch |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpunord_ps(w4, w4)));
#endif
    for (; i < n; ++i) {
        const float* T = _pitch_shift_filter_table[(ph >> 11) & 511];
        const float* b = B + (ph >> 20);
        out[i] = T[0] * b[0] + T[1] * b[1] + T[2] * b[2] + T[3] * b[3] + T[4] * b[4] + T[5] * b[5] + T[6] * b[6] +
                 T[7] * b[7];
        if (kWatch) {
            const float d = out[i] - out[i];
            watch |= d != d ? 1u : 0u;
        }
        ph += inc;
    }
    phase = ph;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVEX_AVX2_BUILDS 1
// The same on processors with AVX2: eight outputs a step, each output's eight products
// in one vector, the eight vectors turned so that each tap's products share one (no
// fused multiply-adds: the products are rounded before they are added); kWatch as in
// resample_from.
template <bool kWatch>
__attribute__((target("avx2"))) void resample_wide(const float* B, int32_t& phase, int32_t inc, float* __restrict out,
                                                   int n, uint32_t& watch)
{
    int32_t ph = phase;
    int i = 0;
    __m256 w8 = _mm256_setzero_ps();
    for (const int n8 = n & ~7; i < n8; i += 8) {
        __m256 p[8];
        for (int k = 0; k < 8; ++k) {
            const float* T = _pitch_shift_filter_table[(ph >> 11) & 511];
            p[k] = _mm256_mul_ps(_mm256_loadu_ps(T), _mm256_loadu_ps(B + (ph >> 20)));
            ph += inc;
        }
        const __m256 t0 = _mm256_unpacklo_ps(p[0], p[1]), t1 = _mm256_unpackhi_ps(p[0], p[1]);
        const __m256 t2 = _mm256_unpacklo_ps(p[2], p[3]), t3 = _mm256_unpackhi_ps(p[2], p[3]);
        const __m256 t4 = _mm256_unpacklo_ps(p[4], p[5]), t5 = _mm256_unpackhi_ps(p[4], p[5]);
        const __m256 t6 = _mm256_unpacklo_ps(p[6], p[7]), t7 = _mm256_unpackhi_ps(p[6], p[7]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
        // u_k and u_k+4 hold taps k and k + 4 of the eight outputs: their low halves
        // together give tap k, their high halves tap k + 4.
        __m256 s = _mm256_add_ps(_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20));
        s = _mm256_add_ps(s, _mm256_permute2f128_ps(u2, u6, 0x20));
        s = _mm256_add_ps(s, _mm256_permute2f128_ps(u3, u7, 0x20));
        s = _mm256_add_ps(s, _mm256_permute2f128_ps(u0, u4, 0x31));
        s = _mm256_add_ps(s, _mm256_permute2f128_ps(u1, u5, 0x31));
        s = _mm256_add_ps(s, _mm256_permute2f128_ps(u2, u6, 0x31));
        s = _mm256_add_ps(s, _mm256_permute2f128_ps(u3, u7, 0x31));
        _mm256_storeu_ps(out + i, s);
        if (kWatch)
            w8 = _mm256_or_ps(w8, _mm256_sub_ps(s, s));
    }
    if (kWatch)
        watch |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(w8, w8, _CMP_UNORD_Q)));
    phase = ph;
    resample_from<kWatch>(B, phase, inc, out, i, n, watch);
}
const bool has_avx2 = __builtin_cpu_supports("avx2");

#endif

// The playing mode of a note: its index in the note's program (out of range: the first
// mode); null without a program or modes.
CPlayingMode* mode_of(const CNoteOnEvent* e)
{
    if (!e || !e->program)
        return nullptr;
    const CRefcntPtr<CPlayingMode>& m = e->program->playing_mode_at(e->playing_mode_ix);
    return m ? m.get() : nullptr;
}

}  // namespace

void resample_8tap(const float* B, int32_t& phase, int32_t inc, float* __restrict out, int n)
{
    uint32_t unwatched = 0;
#if defined(TALVEX_AVX2_BUILDS)
    if (has_avx2) {
        resample_wide<false>(B, phase, inc, out, n, unwatched);
        return;
    }
#endif
    resample_from<false>(B, phase, inc, out, 0, n, unwatched);
}

void resample_8tap_watched(const float* B, int32_t& phase, int32_t inc, float* __restrict out, int n, uint32_t& watch)
{
#if defined(TALVEX_AVX2_BUILDS)
    if (has_avx2) {
        resample_wide<true>(B, phase, inc, out, n, watch);
        return;
    }
#endif
    resample_from<true>(B, phase, inc, out, 0, n, watch);
}

void CVoiceNew::init(CChannelNew* channel_, CInstrNew* instrument, double fs_, int adv_)
{
    channel = channel_;
    instr = instrument;
    fs = fs_;
    adv = adv_;
    note = 0;
    samp_pos = 0;
    state = kNotStarted;
    bins_decoded = 0;
    f0 = note_f0 = pitch = 0.0f;
    f0_pitch = std::numeric_limits<float>::quiet_NaN();
    phase = period_end = 0;
    smooth_n = 0;
    smooth_restart = 0;
    resp_dirty = 0;
    osc_gain = 0.0f;
    smooth_coef0 = 0.0f;
    peak_samp = samp_slide = start_peak_samp = 0;
    family_byte = 0;
    family_frm = 0;
    release_req = 0;
    own_bend_set = 0;
    vel_norm = expr_curve = expr_delta = 0.0f;
    period_mode = prev_period_mode = kPeriodNone;
    win_next = win_cur = win_prev = nullptr;
    std::fill(smooth_mem, smooth_mem + kSmoothMemSize, 0.0f);
    pan = 0.5f;
    if (note_event && note_event->program)
        pan = note_event->program->played_smoothed(2);
    phase_inc = 1 << 20;
    phase_inc_f = 1.0f;
    smooth_coef1 = 0.95f;
    splice_peak_samp = kNoPeak;
    expr_coef = 0.9f;
    level_gain = CDbGain();
    absorb_gain = CDbGain();
    for (CSpecCache& c : spec_cache)
        c.frm = nullptr;
    resp_n = -1;
    resp_from_decay = 0;
    below_n = 0;
    starts_at_set = 0;
    starts_at = 0;
    peak_at_handover = 0;
    rand_cursor.reset(note_event ? note_event->player_rand_start() : 0);
}

float CVoiceNew::played_bend() const
{
    if (!channel)
        return 0.0f;
    if (own_bend_set && own_bend_ticks == channel->hand_over_ticks)
        return own_bend;
    return channel->bend_smoothed;
}

void CVoiceNew::process(int n, unsigned t0)
{
    samp_pos = static_cast<int32_t>(t0);
    if (state == kFinished || n <= 0)
        return;
    CNoteOnEventNew* e = note_event;
    if (!e || !channel || !instr)
        return;
    int k = n;
    // A voice starts at its note's time (an attack) or at the sample where the voice
    // that started it handed over, whatever span that falls in.
    if (starts_at_set || e->voice_msg_type == 1) {
        const int32_t d = static_cast<int32_t>((starts_at_set ? starts_at : e->time) - t0);
        if (d > 0) {
            if (d > n)
                return;
            k = n - d;
            samp_pos = static_cast<int32_t>(t0 + static_cast<uint32_t>(d));
            if (k == 0)
                return;
        }
    }
    CPlayingMode* m = mode_of(e);
    if (!m || !m->instr)
        return;
    CInstrProgram& prog = *e->program;
    // The mode as found here serves the span's parameter reads; forgotten as the span
    // ends, whichever way it ends.
    struct CSpanModeScope
    {
        CVoiceNew& v;
        ~CSpanModeScope() { v.span_mode_note = nullptr; }
    } span_mode_scope{*this};
    span_mode_note = e;
    span_mode_prog = &prog;
    span_mode_ix = e->playing_mode_ix;
    span_mode = m;
    CSynthCore* core = channel->core;
    instr->gen_start_peak_samp(this);

    float Ld = instr->level_db + m->played_smoothed(0);
    if (core->midi_enable_pair[0])
        Ld += hidden_volume_db(m->played(20));
    const float A = level_gain.of(Ld);
    int32_t o = static_cast<int32_t>(static_cast<uint32_t>(samp_pos) - core->sample_clock) + core->reverb.write_pos;
    num_taps = CPlayerTaps::setup(prog, e->player_ix, pan, absorb_gain.of(m->played(24)), o, core->reverb.ring_mask,
                                  prog.players_gain, A, tap_gain_l, tap_gain_r, tap_pos_l, tap_pos_r);
    if (num_taps == 0) {
        state = kFinished;  // a level that is not a number: the voice ends unheard
        return;
    }

    alignas(32) float out[kMaxSpan];
    const float* B = period_area() - 8;
    int empty_periods = 0;
    while (k > 0) {
        const int want = std::min(k, kMaxSpan);
        int done = 0;
        bool stop = false;
        // Non-zero once the resampler gave a sample of this span that is not finite.
        uint32_t not_finite = 0;
        for (;;) {
            if (phase_inc < 1)
                phase_inc = 1;
            // The read position never leaves the history area below the period.
            if (phase < -((kHistory - 8) << 20))
                phase = -((kHistory - 8) << 20);
            const int64_t rem = static_cast<int64_t>(period_end) - phase;
            int64_t jj = rem > 0 ? (rem + phase_inc - 1) / phase_inc : 0;
            const int j = static_cast<int>(std::min<int64_t>(jj, want - done));
            resample_8tap_watched(B, phase, phase_inc, out + done, j, not_finite);
            done += j;
            samp_pos += j;
            if (done == want)
                break;
            if (state == kFinished) {
                std::fill(out + done, out + want, 0.0f);
                stop = true;
                break;
            }
            empty_periods = j == 0 ? empty_periods + 1 : 0;
            if (empty_periods > 64) {
                // A period model that keeps giving empty periods ends the voice.
                state = kFinished;
                std::fill(out + done, out + want, 0.0f);
                stop = true;
                break;
            }
            phase -= period_end;
            instr->process_period(this);
            if (peak_at_handover) {
                peak_at_handover = 0;
                instr->gen_start_peak_samp(this);
            }
        }
        if (stop && done == 0)
            return;
        if (not_finite != 0) {
            // What the periods gave is not a number: the voice ends, and nothing of
            // this span reaches the rings.
            state = kFinished;
            return;
        }
        CPlayerTaps::add(out, want, core->reverb, num_taps, tap_gain_l, tap_gain_r, tap_pos_l, tap_pos_r);
        if (stop)
            return;
        k -= want;
    }
    // A voice that ended in this span plays its last period to its end, past the
    // span's end (the rings hold what lies ahead): the same sound wherever the span
    // ends.
    if (state == kFinished && phase < period_end) {
        if (phase_inc < 1)
            phase_inc = 1;
        const int64_t rem = static_cast<int64_t>(period_end) - phase;
        const int j = static_cast<int>(std::min<int64_t>((rem + phase_inc - 1) / phase_inc, kMaxSpan));
        uint32_t not_finite = 0;
        resample_8tap_watched(B, phase, phase_inc, out, j, not_finite);
        samp_pos += j;
        if (not_finite == 0)
            CPlayerTaps::add(out, j, core->reverb, num_taps, tap_gain_l, tap_gain_r, tap_pos_l, tap_pos_r);
    }
}

// Both hints are kept out of the compiler's analysis across functions: it would take a
// function of nothing but prefetches for one without effect and drop its calls. Clang
// has no such attribute; keeping the functions out of line keeps their calls there.
#if defined(__clang__)
#define TALVEX_KEEP_CALLS __attribute__((noinline))
#else
#define TALVEX_KEEP_CALLS __attribute__((noipa))
#endif

TALVEX_KEEP_CALLS void CVoiceNew::prefetch_fields() const
{
    const char* p = reinterpret_cast<const char*>(this);
    const char* end = reinterpret_cast<const char*>(smooth_mem + 1);
    for (; p < end; p += 64)
        __builtin_prefetch(p, 1, 3);
    __builtin_prefetch(osc_buf + 1024, 1, 3);
}

TALVEX_KEEP_CALLS void CVoiceNew::prefetch_bins() const
{
    // The lowest 128 bins of both cached frames and their note response, which the
    // span's first period weighs, as far as they hold bins (no requests for lines that
    // the period does not read).
    constexpr int kBins = 128, kPerLine = 64 / sizeof(float);
    // The smoothing memory beyond its first line, as far as the periods smooth it.
    const int smoothed = std::min(std::max(smooth_n, 0), kSmoothMemSize);
    for (int i = 16 - static_cast<int>(reinterpret_cast<uintptr_t>(smooth_mem) % 64) / 4; i < smoothed; i += kPerLine)
        __builtin_prefetch(smooth_mem + i, 1, 3);
    // The note response's values, unless the periods keep the response they have.
    if (state == 3 || state == 4 || resp_dirty || !resp_from_decay) {
        const char* r = reinterpret_cast<const char*>(resp_r);
        for (const char* e = reinterpret_cast<const char*>(band_decay + kRespSize); r < e; r += 64)
            __builtin_prefetch(r, 1, 3);
    }
    for (int c = 0; c < 2; ++c) {
        const int floats = 2 * std::min(std::max(spec_cache[c].n, 0), kBins);
        for (int i = 0; i < floats; i += kPerLine)
            __builtin_prefetch(spec_bins[c] + i, 0, 3);
    }
    const int factors = std::min(std::max(resp_count, 0), kBins);
    for (int i = 0; i < factors; i += kPerLine)
        __builtin_prefetch(resp_bins + i, 0, 3);
    // The samples that the span resamples before its first new period: from the read
    // position to the period's end and the filter's reach beyond it.
    const int from = std::min(std::max(phase >> 20, -(kHistory - 8)), kPeriodBufSize - kHistory) - 8;
    const int to = std::min({period_end >> 20, from + 48 * kPerLine, kPeriodBufSize - kHistory - 8}) + 8;
    for (int i = from; i < to; i += kPerLine)
        __builtin_prefetch(period_buf + kHistory + i, 0, 3);
}

void CVoiceNew::splice_align(int16_t s, float* J, int q)
{
    if (s > 0) {
        if (s > q)
            s = static_cast<int16_t>(q);
        std::copy(J, J + s, J + q);
        std::copy(J + s, J + s + q, osc_buf);
        std::fill(J + q + s, J + 2 * q + s, 0.0f);
        period_end += static_cast<int32_t>(s) << 20;
    } else if (s == 0) {
        std::copy(J, J + q, osc_buf);
        std::fill(J + q, J + 2 * q, 0.0f);
    } else {
        int kk = q + s;
        if (kk < 1)
            kk = 1;
        std::copy(J + kk, J + q, osc_buf);
        std::copy(J, J + kk, osc_buf + (q - kk));
        std::fill(J + kk, J + kk + q, 0.0f);
        period_end = kk << 20;
    }
}

void CVoiceNew::splice_align_attack(int16_t s, float* J)
{
    if (!win_cur)
        return;
    const int q = win_cur->n / 2;
    const int N = win_cur->n;
    const float* inv = win_cur->inv_win;
    if (s >= 0) {
        if (s > q)
            s = static_cast<int16_t>(q);
        const int c = q - s;
        std::copy_backward(J, J + N, J + s + N);
        std::fill(J - 8, J, 0.0f);
        std::fill(J, J + s, 0.0f);
        for (int i = 0; i < c; ++i)
            J[s + i] *= static_cast<float>(i) / (static_cast<float>(c) * 1024.0f) * inv[i];
        for (int i = 0; i < s; ++i)
            J[q + i] *= inv[q + i] / 1024.0f;
        period_end += static_cast<int32_t>(s) << 20;
    } else {
        int a = -s;
        if (a > q - 1)
            a = q - 1;
        const int c = q - a;
        for (int i = 0; i < c; ++i)
            J[a + i] *= static_cast<float>(i) / (static_cast<float>(c) * 1024.0f);
        std::fill(J + a - 8, J + a, 0.0f);
        phase += a << 20;
    }
}

void CVoiceNew::make_osc_freeze(int q, float* J)
{
    if (!win_cur)
        return;
    const float* inv = win_cur->inv_win;
    const int m = q / 4;
    if (m <= 0)
        return;
    for (int i = 0; i < m; ++i)
        J[q + i] *= inv[q + i] / 1024.0f;
    for (int i = 0; i < m; ++i)
        J[i] = (static_cast<float>(i) * J[i] + static_cast<float>(m - i) * J[q + i]) / static_cast<float>(m);
}

float CVoiceNew::calc_detune()
{
    const CNoteOnEvent* e = note_event;
    if (!e)
        return 0.0f;
    const int c = e->chain_size();
    if (c < 2)
        return 0.0f;
    const float a = detune_amount / static_cast<float>(11 - std::min(c, 10)) / 2.0f;
    const int p = e->player_pos;
    const int eh = (p % 2 == 0) ? (c - 1) / 2 - p / 2 : (c - 1) / 2 + p / 2 + 1;
    const float x = 2.0f * static_cast<float>(eh) / static_cast<float>(c - 1) - 1.0f;
    const float v = std::max(-a, std::min(a, (0.75f * x + 0.25f * detune_random) * a));
    const float result = v * detune_pitch_factor;
    detune_amount = 0.95f * detune_amount + 0.05f * get_param(static_cast<ParamIx>(9));
    return result;
}

float CVoiceNew::get_param(ParamIx ix_)
{
    const int ix = static_cast<int>(ix_) & ~0xf800;
    const CNoteOnEvent* e = note_event;
    if (ix >= 0 && ix < kNumPlayingModeParams) {
        const bool same = e && e == span_mode_note && e->program.get() == span_mode_prog &&
                          e->playing_mode_ix == span_mode_ix;
        CPlayingMode* m = same ? span_mode : mode_of(e);
        if (!m)
            return 0.0f;
        float v = ix < CPlayingMode::kNumSmoothed ? m->played_smoothed(ix) : m->played(ix);
        return CPlayingMode::apply_off_threshold(ix, v);
    }
    if (ix >= kFirstProgramParam && ix < kFirstProgramParam + kNumProgramParams) {
        if (!e || !e->program)
            return 0.0f;
        const int i = ix - kFirstProgramParam;
        return i < CInstrProgram::kNumSmoothed ? e->program->played_smoothed(i) : e->program->played(i);
    }
    return channel ? channel->get_param(static_cast<ParamIx>(ix), true) : 0.0f;
}
