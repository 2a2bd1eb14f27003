#include "instruments/VoiceOutput.h"

#include "instruments/VoiceKernels.h"

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "engine/Reverb.h"
#include "instruments/vtal.h"
#include "programs/InstrProgram.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool CPlayerTaps::_avx512 = __builtin_cpu_supports("avx512f");
#else
bool CPlayerTaps::_avx512 = false;
#endif

namespace {
constexpr int kXSpread = 6;          // program parameter "X spread"
constexpr int kNumberOfPlayers = 8;  // program parameter "number of players"
}  // namespace

float hidden_volume_db(float v)
{
    const float h0 = 90.0f / 127.0f;
    if (v >= h0) {
        const float x = (v - h0) / (37.0f / 127.0f);
        return 18.0f * x * x;
    }
    const float x = (v - h0) / h0;
    return -100.0f * x * x;
}

int CPlayerTaps::setup(const CInstrProgram& prog, int player_ix, float pan, float absorb, int32_t offset,
                       int32_t mask, float section_gain, float level, float* gain_l, float* gain_r,
                       int32_t* pos_l, int32_t* pos_r)
{
    const CPlayer& P = prog.players[player_ix >= 0 && player_ix < CInstrProgram::kNumPlayers ? player_ix : 0];
    int n = static_cast<int>(std::min<uint32_t>(P.num_dests, kMaxTaps));
    if (n == 0) {
        pos_l[0] = pos_r[0] = offset & mask;
        float x = pan;
        const int c = static_cast<int>(prog.played(kNumberOfPlayers));
        if (c >= 2) {
            const float step = prog.played(kXSpread) / CInstrProgram::_params_max[kXSpread] / static_cast<float>(c - 1);
            const int pi = player_ix;
            const float move = step * static_cast<float>((pi + 1) / 2);
            x += ((c % 2 == 0) ? -step / 2.0f : 0.0f) + (pi % 2 == 0 ? -move : move);
        }
        x = std::max(0.0f, std::min(1.0f, x));
        gain_l[0] = (1.0f - x) * section_gain * level;
        gain_r[0] = x * section_gain * level;
        n = 1;
    } else {
        for (int b = 0; b < n; ++b) {
            pos_l[b] = (offset + P.delay_l[b]) & mask;
            pos_r[b] = (offset + P.delay_r[b]) & mask;
            const float s = section_gain * level * (b >= 1 ? absorb : 1.0f);
            gain_l[b] = P.gain_l[b] * s;
            gain_r[b] = P.gain_r[b] * s;
        }
    }
    if (!vtalAllFinite_32f(gain_l, static_cast<unsigned>(n)) || !vtalAllFinite_32f(gain_r, static_cast<unsigned>(n)))
        return 0;
    return n;
}

namespace {

// Every tap of one span into the rings. Always inlined, so that the caller's instruction
// set decides how wide the loops run; the same products and sums either way.
__attribute__((always_inline)) inline void add_taps(const float* out, int n, CReverb& rings, int num_taps,
                                                    const float* gain_l, const float* gain_r, int32_t* pos_l,
                                                    int32_t* pos_r)
{
    const int32_t mask = rings.ring_mask;
    for (int b = 0; b < num_taps; ++b) {
        const int32_t pl = pos_l[b] & mask, pr = pos_r[b] & mask;
        if (n <= mask + 1 - pl && n <= mask + 1 - pr) {
            // Neither ear's stretch wraps: both in one pass over the span, unrolled (the
            // loop's own steps weigh against so few operations per element). The same
            // products and sums as mix_into_ring's, element by element.
            float* __restrict dl = rings.ring_l + pl;
            float* __restrict dr = rings.ring_r + pr;
            const float gl = gain_l[b], gr = gain_r[b];
#pragma GCC unroll 2
            for (int i = 0; i < n; ++i) {
                dl[i] = dl[i] + out[i] * gl;
                dr[i] = dr[i] + out[i] * gr;
            }
            pos_l[b] = (pl + n) & mask;
            pos_r[b] = (pr + n) & mask;
            continue;
        }
        pos_l[b] = mix_into_ring(out, gain_l[b], rings.ring_l, pl, mask, n);
        pos_r[b] = mix_into_ring(out, gain_r[b], rings.ring_r, pr, mask, n);
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVEX_WIDE_TAPS 1
// The same on processors with AVX2 (without fused multiply-adds: the products are
// rounded before they are added, as in the plain loops).
__attribute__((target("avx2"))) void add_taps_wide(const float* out, int n, CReverb& rings, int num_taps,
                                                   const float* gain_l, const float* gain_r, int32_t* pos_l,
                                                   int32_t* pos_r)
{
    add_taps(out, n, rings, num_taps, gain_l, gain_r, pos_l, pos_r);
}
const bool wide_taps = __builtin_cpu_supports("avx2");

// One tap's stretches into the rings where either wraps: the plain loops, outside the
// AVX-512 function (whose target would let the compiler fuse their multiply-adds).
__attribute__((noinline)) void add_wrapping_tap(const float* out, int n, CReverb& rings, float gain_l, float gain_r,
                                                int32_t& pos_l, int32_t& pos_r)
{
    pos_l = mix_into_ring(out, gain_l, rings.ring_l, pos_l, rings.ring_mask, n);
    pos_r = mix_into_ring(out, gain_r, rings.ring_r, pos_r, rings.ring_mask, n);
}

// GCC 12 takes the undefined pass-through vectors of its AVX-512 intrinsics for
// uninitialised values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same on processors with AVX-512, sixteen samples a step. The target has fused
// multiply-adds; the empty statement between each product and its sum keeps them apart,
// so the products are rounded before they are added, as in the plain loops.

// d[i] += x[i] * g for the lanes of m; the product is rounded before it is added.
__attribute__((target("avx512f"), always_inline)) inline void widest_tap_step(const float* x, float* d, __m512 g,
                                                                              __mmask16 m)
{
    __m512 p = _mm512_mul_ps(_mm512_maskz_loadu_ps(m, x), g);
    asm("" : "+v"(p));
    _mm512_mask_storeu_ps(d, m, _mm512_add_ps(_mm512_maskz_loadu_ps(m, d), p));
}

// One ear's stretch of one tap that does not wrap: the samples before the ring's next
// 64-byte boundary under a mask, then whole aligned vectors (a store across two cache
// lines costs more than a load across them), then the rest under a mask.
__attribute__((target("avx512f"), always_inline)) inline void widest_tap(const float* x, float* d, float gain, int n)
{
    const __m512 g = _mm512_set1_ps(gain);
    int i = static_cast<int>((-(reinterpret_cast<uintptr_t>(d) / sizeof(float))) & 15);
    if (i > n)
        i = n;
    if (i > 0)
        widest_tap_step(x, d, g, static_cast<__mmask16>((1u << i) - 1));
    for (; i + 16 <= n; i += 16)
        widest_tap_step(x + i, d + i, g, 0xffff);
    if (i < n)
        widest_tap_step(x + i, d + i, g, static_cast<__mmask16>((1u << (n - i)) - 1));
}

__attribute__((target("avx512f"))) void add_taps_widest(const float* out, int n, CReverb& rings, int num_taps,
                                                        const float* gain_l, const float* gain_r, int32_t* pos_l,
                                                        int32_t* pos_r)
{
    const int32_t mask = rings.ring_mask;
    for (int b = 0; b < num_taps; ++b) {
        const int32_t pl = pos_l[b] & mask, pr = pos_r[b] & mask;
        if (n > mask + 1 - pl || n > mask + 1 - pr) {
            pos_l[b] = pl;
            pos_r[b] = pr;
            add_wrapping_tap(out, n, rings, gain_l[b], gain_r[b], pos_l[b], pos_r[b]);
            continue;
        }
        widest_tap(out, rings.ring_l + pl, gain_l[b], n);
        widest_tap(out, rings.ring_r + pr, gain_r[b], n);
        pos_l[b] = (pl + n) & mask;
        pos_r[b] = (pr + n) & mask;
    }
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void CPlayerTaps::add(const float* out, int n, CReverb& rings, int num_taps, const float* gain_l, const float* gain_r,
                      int32_t* pos_l, int32_t* pos_r)
{
    if (n <= 0)
        return;
#if defined(TALVEX_WIDE_TAPS)
    if (CPlayerTaps::_avx512) {
        add_taps_widest(out, n, rings, num_taps, gain_l, gain_r, pos_l, pos_r);
        return;
    }
    if (wide_taps) {
        add_taps_wide(out, n, rings, num_taps, gain_l, gain_r, pos_l, pos_r);
        return;
    }
#endif
    add_taps(out, n, rings, num_taps, gain_l, gain_r, pos_l, pos_r);
}
