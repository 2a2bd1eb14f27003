// The spectral envelope of a held note in third-octave bands, and how far two such
// envelopes lie apart, for the tests that compare analysed notes with their recordings.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace talvex_test {

// The power of each bin of x[a, b) under a Hann window (bins 0 to (b - a) / 2).
inline std::vector<double> hann_power_spectrum(const std::vector<float>& x, size_t a, size_t b)
{
    const size_t n = b - a;
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    for (size_t i = 0; i < n; ++i)
        in[i] = x[a + i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    fftwf_execute(plan);
    std::vector<double> power(n / 2 + 1);
    for (size_t j = 0; j <= n / 2; ++j)
        power[j] = static_cast<double>(out[j][0]) * out[j][0] + static_cast<double>(out[j][1]) * out[j][1];
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return power;
}

// Third-octave bands centred at 1 kHz x 2^(k/3), k = -10 .. 10 (99 Hz to 10.1 kHz):
// their levels in dB over x[a, b) under a Hann window.
inline std::vector<double> band_levels(const std::vector<float>& x, size_t a, size_t b, double rate)
{
    const size_t n = b - a;
    const std::vector<double> power = hann_power_spectrum(x, a, b);
    std::vector<double> levels;
    for (int k = -10; k <= 10; ++k) {
        const double c = 1000.0 * std::pow(2.0, k / 3.0);
        const double lo = c / std::pow(2.0, 1.0 / 6.0), hi = c * std::pow(2.0, 1.0 / 6.0);
        double e = 0.0;
        for (size_t j = 0; j <= n / 2; ++j) {
            const double f = static_cast<double>(j) * rate / static_cast<double>(n);
            if (f >= lo && f < hi)
                e += power[j];
        }
        levels.push_back(10.0 * std::log10(e + 1e-30));
    }
    return levels;
}

// Bands more than this under the loudest band count as this far under it: the
// envelope is that of the bands where the note sounds, not of the silence between its
// harmonics (a looped sample holds nearly nothing there).
constexpr double kEnvelopeFloorDb = 60.0;

inline std::vector<double> envelope(std::vector<double> bands)
{
    const double top = *std::max_element(bands.begin(), bands.end());
    for (double& b : bands)
        b = std::max(b - top, -kEnvelopeFloorDb);
    return bands;
}

// The mean absolute difference of two band spectra after matching their overall level.
inline double band_error(const std::vector<double>& ours, const std::vector<double>& theirs)
{
    const std::vector<double> a = envelope(ours), b = envelope(theirs);
    double mean = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        mean += a[i] - b[i];
    mean /= static_cast<double>(a.size());
    double err = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        err += std::fabs(a[i] - b[i] - mean);
    return err / static_cast<double>(a.size());
}

// The noise between a held note's harmonics: over x[a, b) under a Hann window, the
// power within a tenth of f0 of each midpoint between harmonics against that within a
// tenth of f0 of the harmonics themselves, harmonics 1 to those under 5 kHz, in dB.
inline double noise_between_harmonics_db(const std::vector<float>& x, size_t a, size_t b, double f0, double rate)
{
    const size_t n = b - a;
    const std::vector<double> power = hann_power_spectrum(x, a, b);
    auto power_near = [&](double f) {
        const double hz = rate / static_cast<double>(n);
        const size_t lo = static_cast<size_t>(std::max(0.0, (f - 0.1 * f0) / hz));
        const size_t hi = std::min(n / 2, static_cast<size_t>((f + 0.1 * f0) / hz));
        double e = 0.0;
        for (size_t j = lo; j <= hi; ++j)
            e += power[j];
        return e;
    };
    double harm = 0.0, noise = 0.0;
    for (int h = 1; (h + 0.5) * f0 < 5000.0; ++h) {
        harm += power_near(h * f0);
        noise += power_near((h + 0.5) * f0);
    }
    return 10.0 * std::log10((noise + 1e-30) / (harm + 1e-30));
}

}  // namespace talvex_test
