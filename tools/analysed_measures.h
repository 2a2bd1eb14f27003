// What the tests that compare analysed instruments with their recordings measure: the
// spectral envelope in third-octave bands, the mean pitch, the onset and the attack's
// rise, read off both ears' sum (a player is one source) at the tests' rate.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tools/band_measures.h"
#include "tools/host_test_support.h"

namespace talvex_test {

constexpr uint32_t kMeasureRate = 48000;

// The third-octave bands of x[a, b) at the tests' rate.
inline std::vector<double> band_levels(const std::vector<float>& x, size_t a, size_t b)
{
    return band_levels(x, a, b, kMeasureRate);
}

// The mean pitch of x[a, b) in cents from f, from the period found in every 10 ms (the
// smallest difference of two periods within 20% of f's), so that a vibrato averages out.
inline double mean_pitch_cents(const std::vector<float>& x, size_t a, size_t b, double f)
{
    const double T0 = kMeasureRate / f;
    const size_t W = static_cast<size_t>(2.0 * T0);
    const size_t lo = static_cast<size_t>(0.8 * T0), hi = static_cast<size_t>(1.25 * T0);
    double sum = 0.0;
    int count = 0;
    for (size_t s = a; s + W + hi + 1 < b; s += kMeasureRate / 100) {
        std::vector<double> d(hi + 2, 0.0);
        for (size_t t = lo - 1; t <= hi + 1; ++t) {
            double e = 0.0;
            for (size_t i = 0; i < W; ++i) {
                const double v = x[s + i] - x[s + i + t];
                e += v * v;
            }
            d[t] = e;
        }
        size_t best = lo;
        for (size_t t = lo; t <= hi; ++t)
            if (d[t] < d[best])
                best = t;
        const double den = d[best - 1] - 2.0 * d[best] + d[best + 1];
        const double off = den > 0.0 ? 0.5 * (d[best - 1] - d[best + 1]) / den : 0.0;
        sum += 1200.0 * std::log2(kMeasureRate / (static_cast<double>(best) + off) / f);
        ++count;
    }
    return count ? sum / count : 0.0;
}

// The first sample from `from` on whose 1 ms block reaches 1% of the signal's peak.
inline size_t onset_of(const std::vector<float>& x, size_t from)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    const size_t w = kMeasureRate / 1000;
    for (size_t s = from; s + w < x.size(); s += w)
        for (size_t i = s; i < s + w; ++i)
            if (std::fabs(x[i]) > 0.01f * peak)
                return s;
    return from;
}

// The attack's rise in seconds: from where the level in 10 ms windows (every 5 ms)
// first comes within 20 dB of the held level to where it first comes within 3 dB, each
// crossing placed between its two windows.
inline double rise_secs(const std::vector<float>& x, size_t onset, double held)
{
    const size_t w = kMeasureRate / 100, hop = kMeasureRate / 200;
    double t20 = -1.0, last = -200.0;
    for (size_t s = onset, k = 0; s + w < x.size() && k < 400; s += hop, ++k) {
        const double l = 20.0 * std::log10(host_rms(x, s, s + w) / held + 1e-12);
        auto crossing = [&](double at) { return 0.005 * (static_cast<double>(k) - (l - at) / std::max(1e-9, l - last)); };
        if (t20 < 0.0 && l > -20.0)
            t20 = k == 0 ? 0.0 : crossing(-20.0);
        if (l > -3.0)
            return (k == 0 ? 0.0 : crossing(-3.0)) - std::max(0.0, t20);
        last = l;
    }
    return 1.0;
}

// The noise between the harmonics of a note of fundamental f over x[a, b), in dB against
// the harmonics: the mean power of the spectrum's bins midway between harmonics (within
// an eighth of f of each midpoint) against the mean of the harmonics' peaks (the
// largest bin within a tenth of f of each), over the harmonics below 5 kHz.
inline double harmonic_noise_db(const std::vector<float>& x, size_t a, size_t b, double f)
{
    const size_t n = b - a;
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    for (size_t i = 0; i < n; ++i)
        in[i] = x[a + i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n)));
    fftwf_execute(plan);
    const double hz = static_cast<double>(kMeasureRate) / static_cast<double>(n);
    auto power = [&](size_t j) { return static_cast<double>(out[j][0]) * out[j][0] + static_cast<double>(out[j][1]) * out[j][1]; };
    double peaks = 0.0, between = 0.0;
    int harmonics = 0, bins = 0;
    for (int k = 1; (k + 0.5) * f < 5000.0; ++k) {
        double peak = 0.0;
        for (size_t j = static_cast<size_t>((k - 0.1) * f / hz); j <= static_cast<size_t>((k + 0.1) * f / hz); ++j)
            peak = std::max(peak, power(j));
        peaks += peak;
        ++harmonics;
        for (size_t j = static_cast<size_t>((k + 0.375) * f / hz); j <= static_cast<size_t>((k + 0.625) * f / hz); ++j) {
            between += power(j);
            ++bins;
        }
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    if (!harmonics || !bins || peaks <= 0.0)
        return 0.0;
    return 10.0 * std::log10((between / bins) / (peaks / harmonics) + 1e-30);
}

inline std::vector<float> both_ears(const Wav& w)
{
    std::vector<float> s(w.frames());
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = w.samples[0][i] + (w.channels > 1 ? w.samples[1][i] : 0.0f);
    return s;
}

}  // namespace talvex_test
