#pragma once

// Measures of a rendered signal shared by the engine tests and the host tests.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The frequency within 3 semitones of f_near where the spectrum of x[a, b) (Hann
// window) peaks, searched on a 1-cent grid: the pitch of a section whose players are
// detuned against each other, or of a bright spectrum whose upper harmonics cross zero
// more often than the fundamental.
inline double spectral_peak(const std::vector<float>& x, size_t a, size_t b, double fs, double f_near)
{
    const double kPi = 3.14159265358979323846;
    if (b <= a)
        return 0.0;
    const size_t n = b - a;
    std::vector<double> xw(n);
    for (size_t i = 0; i < n; ++i)
        xw[i] = (0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n))) * x[a + i];
    double best_f = 0.0, best_p = -1.0;
    for (int c = -300; c <= 300; ++c) {
        const double f = f_near * std::pow(2.0, c / 1200.0);
        const double k = 2.0 * std::cos(2.0 * kPi * f / fs);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double s0 = xw[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double pw = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (pw > best_p) {
            best_p = pw;
            best_f = f;
        }
    }
    return best_f;
}

inline double rms(const std::vector<float>& x, size_t a, size_t b)
{
    double s = 0.0;
    b = std::min(b, x.size());
    for (size_t i = a; i < b; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return b > a ? std::sqrt(s / static_cast<double>(b - a)) : 0.0;
}

// 10 ms windows every 5 ms of x[a, b) in dB.
inline std::vector<double> window_db(const std::vector<float>& x, size_t a, size_t b, double fs)
{
    std::vector<double> w;
    const size_t n = static_cast<size_t>(0.01 * fs), step = n / 2;
    for (size_t i = a; i + n <= b; i += step)
        w.push_back(20.0 * std::log10(std::max(1e-12, rms(x, i, i + n))));
    return w;
}

// The 10 ms windows of two held notes, x[a, j) and x[k, b), and of the join between them,
// x[j, k): the quietest and loudest of the held notes' and of the join's, in dB.
struct JoinLevels
{
    double held_lo, held_hi, join_lo, join_hi;
};

inline JoinLevels join_levels(const std::vector<float>& x, size_t a, size_t j, size_t k, size_t b, double fs)
{
    const std::vector<double> before = window_db(x, a, j, fs), after = window_db(x, k, b, fs), join = window_db(x, j, k, fs);
    return {std::min(*std::min_element(before.begin(), before.end()), *std::min_element(after.begin(), after.end())),
            std::max(*std::max_element(before.begin(), before.end()), *std::max_element(after.begin(), after.end())),
            *std::min_element(join.begin(), join.end()), *std::max_element(join.begin(), join.end())};
}
