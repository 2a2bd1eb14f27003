// What the tests that compare analysed instruments with their recordings measure of a
// note besides its bands (tools/band_measures.h): both ears' sum (a player is one
// source), the mean pitch, the onset and the attack's rise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tools/band_measures.h"
#include "tools/host_test_support.h"

namespace talvex_test {

inline std::vector<float> both_ears(const Wav& w)
{
    std::vector<float> s(w.frames());
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = w.samples[0][i] + (w.channels > 1 ? w.samples[1][i] : 0.0f);
    return s;
}

// The mean pitch of x[a, b) in cents from f, from the period found in every 10 ms (the
// smallest difference of two periods within 20% of f's), so that a vibrato averages out.
inline double mean_pitch_cents(const std::vector<float>& x, size_t a, size_t b, double f, double rate)
{
    const double T0 = rate / f;
    const size_t W = static_cast<size_t>(2.0 * T0);
    const size_t lo = static_cast<size_t>(0.8 * T0), hi = static_cast<size_t>(1.25 * T0);
    const size_t hop = static_cast<size_t>(rate / 100.0);
    double sum = 0.0;
    int count = 0;
    for (size_t s = a; s + W + hi + 1 < b; s += hop) {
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
        sum += 1200.0 * std::log2(rate / (static_cast<double>(best) + off) / f);
        ++count;
    }
    return count ? sum / count : 0.0;
}

// The first sample from `from` on whose 1 ms block reaches 1% of the signal's peak.
inline size_t onset_of(const std::vector<float>& x, size_t from, double rate)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    const size_t w = static_cast<size_t>(rate / 1000.0);
    for (size_t s = from; s + w < x.size(); s += w)
        for (size_t i = s; i < s + w; ++i)
            if (std::fabs(x[i]) > 0.01f * peak)
                return s;
    return from;
}

// The attack's rise in seconds: from where the level in 10 ms windows (every 5 ms)
// first comes within 20 dB of the held level to where it first comes within 3 dB, each
// crossing placed between its two windows.
inline double rise_secs(const std::vector<float>& x, size_t onset, double held, double rate)
{
    const size_t w = static_cast<size_t>(rate / 100.0), hop = static_cast<size_t>(rate / 200.0);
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

}  // namespace talvex_test
