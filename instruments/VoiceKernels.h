#pragma once

// The inner loops of a new-engine voice's span: the 8-tap resampling of the period
// buffer and the mixing of a span into an output ring.
// Inline, so that the voice and the kernel benchmarks run the same code.
#include <cmath>
#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

// The resampler's filter: 512 rows of 8 taps, a Kaiser-windowed sinc (beta 7.7, half
// width 4 taps, cut-off 0.9 of the period buffer's Nyquist frequency) at the fractional
// positions r / 512, each row normalised so that row 0 sums to 1.
extern float _pitch_shift_filter_table[512][8];

// out[i] for i < n: the 8-tap filter of the filter table row picked by the phase's
// fraction, over the 8 samples of B from the phase's integer part (20 fractional
// bits); the phase advances by inc per sample. Each output is
// ((T[0] b[0] + T[1] b[1]) + T[2] b[2]) + ... + T[7] b[7], products rounded before
// they are added; four outputs a step where the processor has SSE (the products of
// four outputs side by side, turned so that each tap's four products share a vector:
// the same products and sums, one output per lane).
inline void resample_8tap(const float* B, int32_t& phase, int32_t inc, float* __restrict out, int n)
{
    int32_t ph = phase;
    int i = 0;
#if defined(__SSE__) || defined(__x86_64__)
    for (const int n4 = n & ~3; i < n4; i += 4) {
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
    }
#endif
    for (; i < n; ++i) {
        const float* T = _pitch_shift_filter_table[(ph >> 11) & 511];
        const float* b = B + (ph >> 20);
        out[i] = T[0] * b[0] + T[1] * b[1] + T[2] * b[2] + T[3] * b[3] + T[4] * b[4] + T[5] * b[5] + T[6] * b[6] +
                 T[7] * b[7];
        ph += inc;
    }
    phase = ph;
}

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
