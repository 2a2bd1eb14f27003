#pragma once

// The inner loops of a new-engine voice: the 8-tap resampling of the period buffer (also
// with the finiteness check of its outputs), the overlap-add of a period and the mixing
// of a span into an output ring. Shared by the voice and the benchmarks, so that both run
// the same code: the resampler and the overlap-add as functions (each picks its width by
// the processor), the mixing inline.
#include <cmath>
#include <cstdint>

// The resampler's filter: 512 rows of 8 taps, a Kaiser-windowed sinc (beta 7.7, half
// width 4 taps, cut-off 0.9 of the period buffer's Nyquist frequency) at the fractional
// positions r / 512, each row normalised so that row 0 sums to 1.
extern float _pitch_shift_filter_table[512][8];

// out[i] for i < n: the 8-tap filter of the filter table row picked by the phase's
// fraction, over the 8 samples of B from the phase's integer part (20 fractional
// bits); the phase advances by inc per sample. Each output is
// ((T[0] b[0] + T[1] b[1]) + T[2] b[2]) + ... + T[7] b[7], products rounded before
// they are added, however many outputs a step forms (four with SSE, eight on
// processors with AVX2).
void resample_8tap(const float* B, int32_t& phase, int32_t inc, float* __restrict out, int n);

// The same outputs, and watch made non-zero when one of them is not finite: the voice's
// check of its span, within the resampler's own loop (each step's y - y, +0 for finite
// outputs, or-ed together) instead of in a pass of its own.
void resample_8tap_watched(const float* B, int32_t& phase, int32_t inc, float* __restrict out, int n, uint32_t& watch);

// J[i] := syn[i] x[i] + syn[q + i] tail[i] for i < q, J, x and tail apart: the windowed
// overlap-add of a period's transform x and the previous one's second half, each
// product rounded before the sum (eight values a step on processors with AVX2).
void overlap_add_period(float* __restrict J, const float* __restrict x, const float* syn,
                        const float* __restrict tail, int q);

// ring[(pos + i) & mask] += x[i] * g for i < n, in at most two stretches; mask + 1 is
// the ring's size. Returns the position after the span.
inline int32_t mix_into_ring(const float* __restrict x, float g, float* __restrict ring, int32_t pos, int32_t mask, int n)
{
    const int first = n < mask + 1 - pos ? n : mask + 1 - pos;
    float* __restrict d = ring + pos;
    for (int i = 0; i < first; ++i)
        d[i] = d[i] + x[i] * g;
    for (int i = first; i < n; ++i)
        ring[i - first] = ring[i - first] + x[i] * g;
    return (pos + n) & mask;
}

// std::floor of x, by truncation within the range of int (no library call).
inline float floor_of(float x)
{
    if (!(std::fabs(x) < 1e9f))
        return std::floor(x);
    const float t = static_cast<float>(static_cast<int>(x));
    return t > x ? t - 1.0f : t;
}
