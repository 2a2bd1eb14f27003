// What the tests that hold analysed notes beside their recordings measure of a held
// note: its level in 10 ms windows and its pitch read every 10 ms, the runs of either
// that leave their own running median (a dip, a jump), and its vibrato.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace talvex_test {

// The level in dB of x[a, b) in consecutive 10 ms windows (at `rate`).
inline std::vector<double> window_levels_db(const std::vector<float>& x, size_t a, size_t b, double rate)
{
    const size_t w = static_cast<size_t>(0.01 * rate);
    std::vector<double> out;
    for (size_t s = a; s + w <= std::min(b, x.size()); s += w) {
        double e = 0.0;
        for (size_t i = s; i < s + w; ++i)
            e += static_cast<double>(x[i]) * x[i];
        out.push_back(10.0 * std::log10(e / static_cast<double>(w) + 1e-20));
    }
    return out;
}

// The running median of v over `span` values centred on each (fewer at the ends).
inline std::vector<double> running_median(const std::vector<double>& v, size_t span)
{
    std::vector<double> out(v.size());
    const size_t half = span / 2;
    for (size_t i = 0; i < v.size(); ++i) {
        const size_t a = i < half ? 0 : i - half, b = std::min(v.size(), i + half + 1);
        std::vector<double> around(v.begin() + static_cast<std::ptrdiff_t>(a), v.begin() + static_cast<std::ptrdiff_t>(b));
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        out[i] = around[around.size() / 2];
    }
    return out;
}

// The runs of values that lie more than `limit` from their running median over `span`
// values (21 readings 10 ms apart: 210 ms), and the largest such distance.
struct Excursions
{
    int runs = 0;
    double largest = 0.0;
};

inline Excursions excursions(const std::vector<double>& v, size_t span, double limit)
{
    Excursions e;
    const std::vector<double> m = running_median(v, span);
    bool in_run = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const double d = std::fabs(v[i] - m[i]);
        e.largest = std::max(e.largest, d);
        if (d > limit && !in_run)
            ++e.runs;
        in_run = d > limit;
    }
    return e;
}

// The pitch of x[a, b) in cents from f, read every 10 ms: the lag within a fifth of
// f's period that makes two periods differ least from the two after them, refined
// between lags (a coarse search first, then around its best).
inline std::vector<double> pitch_readings_cents(const std::vector<float>& x, size_t a, size_t b, double f, double rate)
{
    const double T0 = rate / f;
    const size_t W = static_cast<size_t>(2.0 * T0);
    const size_t lo = static_cast<size_t>(0.8 * T0), hi = static_cast<size_t>(1.25 * T0) + 1;
    const size_t coarse = std::max<size_t>(1, static_cast<size_t>(T0 / 64.0));
    std::vector<double> out;
    b = std::min(b, x.size());
    auto diff = [&](size_t s, size_t t) {
        double e = 0.0;
        for (size_t i = 0; i < W; ++i) {
            const double v = x[s + i] - x[s + i + t];
            e += v * v;
        }
        return e;
    };
    for (size_t s = a; s + W + hi + 2 < b; s += static_cast<size_t>(0.01 * rate)) {
        size_t best = lo;
        double best_d = diff(s, lo);
        for (size_t t = lo + coarse; t <= hi; t += coarse) {
            const double d = diff(s, t);
            if (d < best_d) {
                best_d = d;
                best = t;
            }
        }
        const size_t from = std::max(lo, best > coarse ? best - coarse : lo), to = std::min(hi, best + coarse);
        for (size_t t = from; t <= to; ++t) {
            const double d = diff(s, t);
            if (d < best_d) {
                best_d = d;
                best = t;
            }
        }
        const double dm = diff(s, best - 1), dp = diff(s, best + 1);
        const double den = dm - 2.0 * best_d + dp;
        const double off = den > 0.0 ? std::clamp(0.5 * (dm - dp) / den, -0.5, 0.5) : 0.0;
        out.push_back(1200.0 * std::log2(rate / (static_cast<double>(best) + off) / f));
    }
    return out;
}

// A note's vibrato from its pitch readings: the spread of the readings about their
// 0.5 s running mean (cents), and the rate of the swings about it (Hz), from how often
// it crosses that mean.
struct Vibrato
{
    double depth_cents = 0.0, rate_hz = 0.0;
};

inline Vibrato vibrato_of(const std::vector<double>& cents, double readings_per_sec)
{
    Vibrato v;
    const size_t n = cents.size(), half = static_cast<size_t>(0.25 * readings_per_sec);
    if (n < 2 * half + 4)
        return v;
    std::vector<double> dev;
    for (size_t i = half; i + half < n; ++i) {
        double mean = 0.0;
        for (size_t j = i - half; j <= i + half; ++j)
            mean += cents[j];
        dev.push_back(cents[i] - mean / static_cast<double>(2 * half + 1));
    }
    double ss = 0.0;
    int crossings = 0;
    for (size_t i = 0; i < dev.size(); ++i) {
        ss += dev[i] * dev[i];
        if (i > 0 && (dev[i] > 0.0) != (dev[i - 1] > 0.0))
            ++crossings;
    }
    v.depth_cents = std::sqrt(ss / static_cast<double>(dev.size()));
    v.rate_hz = 0.5 * crossings * readings_per_sec / static_cast<double>(dev.size());
    return v;
}

}  // namespace talvex_test
