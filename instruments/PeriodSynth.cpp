// The period synthesis of the new engine: one pitch period of a voice per call, from
// decoded spectral frames through an inverse transform with windowed overlap-add, or
// from a time-coded frame, a frozen oscillator, a fade-out or silence.
#include <algorithm>
#include <cmath>

#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/InstrNew.h"
#include "instruments/Pitch2Freq.h"
#include "instruments/SynthWins.h"
#include "instruments/VoiceKernels.h"
#include "instruments/VoiceDefault.h"
#include "instruments/WinChoice.h"

namespace {

constexpr int32_t kOne = 1 << 20;

// J[i] := syn[i] x[i] + syn[q + i] tail[i] for i < q. Always inlined, so
// that the caller's instruction set decides how wide the loop runs; the same products
// and sums either way.
__attribute__((always_inline)) inline void overlap_add(float* __restrict J, const float* __restrict x, const float* syn,
                                                       const float* __restrict tail, int q)
{
    for (int i = 0; i < q; ++i)
        J[i] = syn[i] * x[i] + syn[q + i] * tail[i];
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVEX_WIDE_OVERLAP_ADD 1
// The same on processors with AVX2 (without fused multiply-adds: the products are
// rounded before they are added, as in the plain loop).
__attribute__((target("avx2"))) void overlap_add_wide(float* __restrict J, const float* __restrict x, const float* syn,
                                                      const float* __restrict tail, int q)
{
    overlap_add(J, x, syn, tail, q);
}
const bool wide_overlap_add = __builtin_cpu_supports("avx2");
#endif

// In-place inverse real transform of the window's size; the Nyquist bin is cleared.
void inverse_transform(const CSynthWin* w, float* J)
{
    J[w->n] = 0.0f;
    J[w->n + 1] = 0.0f;
    w->inverse_in_place(J);
}

// The inverse transform x of the bins in X (overwritten) into J with the overlap-add of
// consecutive transforms: J[i] := syn[i] x[i] + syn[q + i] tail[i] for the first half,
// the second half as it is (the next period's tail), followed by two zeros. X may be J.
void inverse_with_overlap_add(const CSynthWin* w, float* X, float* J, const float* tail, int q)
{
    // The transform goes into a buffer of its own, which stays in the nearest cache:
    // the transform's passes over a voice's period buffer cost more than one copy of
    // the second half.
    alignas(32) float x[CSynthWin::kMaxN];
    X[w->n] = 0.0f;
    X[w->n + 1] = 0.0f;
    w->inverse(X, x);
    const float* syn = w->syn_win;
    overlap_add_period(J, x, syn, tail, q);
    std::copy(x + q, x + w->n, J + q);
    J[w->n] = J[w->n + 1] = 0.0f;
}

int log2_of(int x)
{
    int l = 0;
    while ((1 << (l + 1)) <= x)
        ++l;
    return l;
}

float f0_of_pitch(float pitch)
{
    if (!pitch2freq.ready || !std::isfinite(pitch))
        return 440.0f;
    float fl = floor_of(pitch);
    int k = static_cast<int>(std::max(0.0f, std::min(127.0f, fl)));
    int j = static_cast<int>(floor_of(100.0f * (pitch - fl)));
    j = std::max(0, std::min(99, j));
    return pitch2freq[k] * pitch2freq[128 + j];
}

}  // namespace

void overlap_add_period(float* __restrict J, const float* __restrict x, const float* syn,
                        const float* __restrict tail, int q)
{
#if defined(TALVEX_WIDE_OVERLAP_ADD)
    if (wide_overlap_add) {
        overlap_add_wide(J, x, syn, tail, q);
        return;
    }
#endif
    overlap_add(J, x, syn, tail, q);
}

void CInstrDefault::get_g(CVoiceDefault*, float* g1, float* g2)
{
    *g1 = 1.0f;
    *g2 = 0.0f;
}

int CInstrDefault::unpack_spec_frms(CVoiceNew* v, float* J, int16_t* peak, UnpackSpecFrmsMode m)
{
    auto* vd = static_cast<CVoiceDefault*>(v);
    float g1 = 0.0f, g2 = 0.0f;
    get_g(vd, &g1, &g2);
    return unpack_spec_frms_default(vd, J, peak, g1, g2, m);
}

int CInstrDefault::unpack_spec_frms_default(CVoiceDefault* v, float* J, int16_t* peak, float g1, float g2,
                                            UnpackSpecFrmsMode)
{
    if (!v->win_cur) {
        *peak = 0;
        return 0;
    }
    const int a0 = static_cast<int>(v->frm_pos_a), b0 = static_cast<int>(v->frm_pos_b);
    int a = a0, b = b0;
    const int P = static_cast<int>(pitch_track.size());
    const int F = static_cast<int>(frames.size());
    if (a >= P) {
        a = P - 1;
        v->frm_pos_a = static_cast<float>(P - 1);
    }
    if (b >= P) {
        b = P - 1;
        v->frm_pos_b = static_cast<float>(P - 1);
    }
    const bool two = v->second_frm_active == 1;
    const CSpecFrm* A = nullptr;
    const CSpecFrm* B = nullptr;
    if (!(a >= F || (b >= F && two))) {
        if (b >= 0 && two && frames[static_cast<size_t>(b)].kind_byte != 0)
            B = &frames[static_cast<size_t>(b)];
        if (a >= 0 && frames[static_cast<size_t>(a)].kind_byte != 0)
            A = &frames[static_cast<size_t>(a)];
    }
    // The transform that the period is decoded for: the next, larger one while the
    // window grows.
    int Z = v->win_cur->n;
    if (v->period_mode == kPeriodWinGrow && v->win_next)
        Z = std::max(Z, v->win_next->n);
    if (!A && !B) {
        set_peak_samp(v, CVoiceNew::kNoPeak);
        *peak = 0;
        std::fill(J, J + Z, 0.0f);
        return v->win_cur->n / 16;
    }
    *peak = A ? A->peak_samp : B->peak_samp;
    if (A)
        return decode_frame_pair(v, A, a0, g1, v->desc_a, B, b0, g2, v->desc_b, J, Z);
    return decode_frame_pair(v, B, b0, g2, v->desc_b, nullptr, 0, 0.0f, 0, J, Z);
}

bool CInstrDefault::is_time_coded_frm(CVoiceNew* v, CSpecFrm** frm, float* weight)
{
    auto* vd = static_cast<CVoiceDefault*>(v);
    const int i = static_cast<int>(vd->frm_pos_a);
    if (i < 0 || i >= static_cast<int>(pitch_track.size()) || i >= static_cast<int>(frames.size()))
        return false;
    CSpecFrm& f = frames[static_cast<size_t>(i)];
    if (f.kind_byte != CSpecFrm::kTime || f.samples.size() < static_cast<size_t>(CSpecFrm::kTimeSamples))
        return false;
    float g1 = 0.0f, g2 = 0.0f;
    get_g(vd, &g1, &g2);
    *frm = &f;
    *weight = g1;
    return true;
}

void CInstrDefault::render_spectral_period(CVoiceNew* v, float* J, const float* tail, float* g1, float* g2,
                                           int16_t* peak)
{
    auto* vd = static_cast<CVoiceDefault*>(v);
    get_g(vd, g1, g2);
    // The bins in a buffer of their own, so that the transform lands in J.
    alignas(32) float X[CSynthWin::kMaxN + 2];
    v->bins_decoded = unpack_spec_frms_default(vd, X, peak, *g1, *g2, kUnpackFramePair);
    smooth_spec_resp(v, X);
    const int N = v->win_cur->n, q = N / 2;
    if (is_copy_to_last_spec_resp())
        std::copy(X, X + N, v->osc_buf);
    inverse_with_overlap_add(v->win_cur, X, J, tail, q);
}

void CInstrDefault::process_standard_period(CVoiceNew* v, float* J, unsigned char* ramp_bytes, const float* tail)
{
    float g1 = 0.0f, g2 = 0.0f;
    int16_t peak = 0;
    render_spectral_period(v, J, tail, &g1, &g2, &peak);
    const int q = v->win_cur->n / 2;
    if (v->period_mode == kPeriodStandardPlusOsc) {
        float* ramp = reinterpret_cast<float*>(ramp_bytes);
        const float step = (g2 - v->osc_gain) / static_cast<float>(q);
        for (int i = 0; i < q; ++i)
            ramp[i] = v->osc_gain + CVoiceNew::_basic_ramp[i] * step;
        v->osc_gain = g2;
        for (int i = 0; i < q; ++i)
            J[i] += v->osc_buf[i] * ramp[i];
    }
    set_peak_samp(v, peak);
}

void CInstrDefault::process_period_len_release_osc_strt(CVoiceNew* v, float* J, unsigned char*, const float* tail)
{
    const int q = v->win_cur->n / 2;
    if (v->prev_period_mode == kPeriodOscFreezeStart) {
        std::copy(v->osc_buf, v->osc_buf + q, J);
    } else if (v->prev_period_mode == kPeriodStandardPlusOsc) {
        float g1 = 0.0f, g2 = 0.0f;
        int16_t peak = 0;
        render_spectral_period(v, J, tail, &g1, &g2, &peak);
        v->make_osc_freeze(q, J);
        for (int i = 0; i < q; ++i)
            J[i] += g2 * v->osc_buf[i];
        std::copy(J, J + q, v->osc_buf);
    } else {
        v->make_osc_freeze(q, J);
        std::copy(J, J + q, v->osc_buf);
    }
    v->osc_gain = 1.0f;
}

void CInstrDefault::process_release_osc(CVoiceNew* v, float* J, unsigned char* ramp_bytes)
{
    float g1 = 0.0f, g2 = 0.0f;
    get_g(static_cast<CVoiceDefault*>(v), &g1, &g2);
    const int q = v->win_cur->n / 2;
    float* ramp = reinterpret_cast<float*>(ramp_bytes);
    const float step = (g1 - v->osc_gain) / static_cast<float>(q);
    for (int i = 0; i < q; ++i)
        ramp[i] = v->osc_gain + CVoiceNew::_basic_ramp[i] * step;
    v->osc_gain = g1;
    for (int i = 0; i < q; ++i)
        J[i] = v->osc_buf[i] * ramp[i];
}

void CInstrDefault::process_period(CVoiceNew* v)
{
    CSynthCore* core = v->channel->core;
    float* ramp = core->ramp_buf;
    float* tail = core->tail_buf;
    float* J = v->period_area();
    float* hist = J - 8;

    if (v->note_event && v->note_event->program)
        v->pan = static_cast<float>(0.9 * v->pan + 0.1 * v->note_event->program->played_smoothed(2));
    note_state_machine(v);
    update_pitch(v);
    // f0 follows from the pitch and the frequency table alone: worked out again when
    // the pitch changed or something else set f0 since.
    if (!(v->pitch == v->f0_pitch && v->f0 == v->f0_found && pitch2freq.ready)) {
        v->f0 = f0_of_pitch(v->pitch);
        v->f0_pitch = v->pitch;
        v->f0_found = v->f0;
    }

    if (!v->win_cur) {
        // A note model that set no window: silence, and the voice ends.
        std::fill(hist, J + 128, 0.0f);
        v->period_end = 64 * kOne;
        v->state = CVoiceNew::kFinished;
        return;
    }
    const int N = v->win_cur->n, q = N / 2;
    const float* syn = v->win_cur->syn_win;
    v->phase_inc_f = static_cast<float>(q) * v->f0 / static_cast<float>(v->fs);
    double inc = static_cast<double>(v->phase_inc_f) * kOne;
    v->phase_inc = std::isfinite(inc) ? static_cast<int32_t>(std::max(1.0, std::min(inc, 64.0 * kOne))) : kOne;

    if (v->period_mode == kPeriodFreeze) {
        std::copy(J + q - 8, J + q, hist);
        std::copy(J + q, J + 2 * q, tail);
        gen_spec_on_freeze(v);
        inverse_with_overlap_add(v->win_cur, J, J, tail, q);
        v->period_end = q * kOne;
        return;
    }
    if (v->prev_period_mode == kPeriodSilence) {
        std::fill(hist, J + q, 0.0f);
        v->period_end = q * kOne;
        return;
    }
    if (v->prev_period_mode == kPeriodTail) {
        std::copy(J + q - 8, J + q, hist);
        for (int i = 0; i < q; ++i)
            J[i] = syn[q + i] * J[q + i];
        v->period_end = q * kOne;
        return;
    }
    CSpecFrm* F = nullptr;
    float w = 0.0f;
    if (is_time_coded_frm(v, &F, &w)) {
        CSynthWin* W = time_coded_synth_win(CSynthCore::_synthwins);
        v->win_next = W;
        std::fill(hist, J, 0.0f);
        const float* s = F->samples.data();
        for (int i = 0; i < 512; ++i) {
            J[i] = s[i] * w;
            J[512 + i] = s[512 + i] * w * 1024.0f;
        }
        v->period_end = 512 * kOne;
        for (int i = 0; i < 24; ++i)
            J[i] *= static_cast<float>(i + 1) / 25.0f;
        return;
    }

    v->period_end = q * kOne;
    // Where the previous period's second half is read from: the tail buffer, or in place.
    const float* tail_in = tail;
    float grow_s[9];
    int grow_M = 0;
    const int prev = v->prev_period_mode;
    if (prev == kPeriodWinGrow && v->win_prev && v->win_prev->n < N) {
        const int r = v->win_prev->n / 2, M = q / r;
        v->phase = static_cast<int32_t>((static_cast<int64_t>(v->phase) - 5 * kOne) * M + 5 * kOne);
        for (int k = 0; k < 8; ++k)
            grow_s[k] = J[r - 8 + k];
        for (int k = 0; k < 8; ++k)
            J[-8 * M + k * M] = grow_s[k];
        std::copy(J + q, J + 2 * q, tail);
        grow_M = M;
    } else if (prev == kPeriodWinShrink && v->win_prev && v->win_prev->n > N) {
        const int r = v->win_prev->n / 2, M = r / q;
        v->phase = ((v->phase - 5 * kOne) >> log2_of(M)) + 5 * kOne;
        float h[8];
        for (int k = 0; k < 8; ++k)
            h[k] = J[r - 8 * M + k * M];
        std::copy(h, h + 8, hist);
        for (int j = 0; j < q; ++j)
            tail[j] = J[r + j * M];
    } else if (prev != kPeriodNone) {
        if (v->win_next && N > v->win_next->n)
            v->period_mode = kPeriodWinShrink;
        else if (v->win_next && N < v->win_next->n)
            v->period_mode = kPeriodWinGrow;
        const int s = get_samp_slide_and_clr(v);
        const float* S = J + q + s;
        for (int k = 0; k < 8; ++k)  // eight loads and stores, not a library call
            hist[k] = S[k - 8];
        // The overlap-add reads the tail where it lies, behind the samples it writes
        // (J[0, q) from S[0, q) at J + q + s, s >= 0), before the new second half
        // replaces it. A growing window writes into the tail buffer, and a tail that
        // reaches into the period (s < 0) would be overwritten while it is read: those
        // are copied.
        if (s >= 0 && v->period_mode != kPeriodWinGrow)
            tail_in = S;
        else
            std::copy(S, S + q, tail);
    }

    const bool c = is_copy_to_last_spec_resp();
    int16_t peak = 0;
    switch (v->period_mode) {
    case kPeriodAttack: {
        v->bins_decoded = unpack_spec_frms(v, J, &peak, kUnpackFramePair);
        std::fill(hist, J, 0.0f);
        smooth_spec_resp(v, J);
        if (c)
            std::copy(J, J + N, v->osc_buf);
        inverse_transform(v->win_cur, J);
        const int16_t s = gen_samp_slide_attack(v, peak);
        if (s != 0)
            v->splice_align_attack(s, J);
        else
            for (int i = 0; i < q; ++i)
                J[i] *= syn[i];
        set_peak_samp(v, peak);
        break;
    }
    case kPeriodOscFreezeStart: {
        v->make_osc_freeze(q, J);
        const int16_t p = get_last_peak_samp(v);
        const int16_t s = gen_samp_slide_fade(v, p);
        v->splice_align(s, J, q);
        v->osc_gain = 1.0f;
        break;
    }
    case kPeriodStandardPlusOsc:
    case kPeriodStandard:
    case kPeriodWinShrink:
        process_standard_period(v, J, reinterpret_cast<unsigned char*>(ramp), tail_in);
        break;
    case kPeriodReleaseOscStart:
        process_period_len_release_osc_strt(v, J, reinterpret_cast<unsigned char*>(ramp), tail_in);
        break;
    case kPeriodReleaseOsc:
        process_release_osc(v, J, reinterpret_cast<unsigned char*>(ramp));
        break;
    case kPeriodWinGrow: {
        CSynthWin* Wn = v->win_next && v->win_next->n > N ? v->win_next : v->win_cur;
        const int Nn = Wn->n, M = (Nn / 2) / q;
        v->bins_decoded = unpack_spec_frms(v, J, &peak, kUnpackFramePair);
        smooth_spec_resp(v, J);
        if (c)
            std::copy(J, J + Nn, v->osc_buf);
        inverse_transform(Wn, J);
        for (int j = 0; j < q; ++j)
            tail[q + j] = J[j * M];
        for (int i = 0; i < q; ++i)
            tail[q + i] = syn[i] * tail[q + i] + syn[q + i] * tail[i];
        std::copy(tail + q, tail + 2 * q, J);
        set_peak_samp(v, peak);
        break;
    }
    default:
        break;
    }

    if (grow_M > 0) {
        const int M = grow_M;
        grow_s[8] = J[0];
        for (int k = 0; k < 8; ++k)
            for (int j = 1; j < M; ++j) {
                const float f = static_cast<float>(j) / static_cast<float>(M);
                J[-8 * M + k * M + j] = (1.0f - f) * grow_s[k] + f * grow_s[k + 1];
            }
    }
}
