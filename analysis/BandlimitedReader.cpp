/*
 * Interpolates a recording between its samples by summing nearby samples weighted with a windowed
 * sinc. The constructor tabulates one side of the symmetric kernel, and each read looks its
 * weights up there with linear interpolation. The samples are not copied, so they must outlive the
 * reader.
 */
#include "analysis/BandlimitedReader.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

CBandlimitedReader::CBandlimitedReader(const float* samples, size_t count) : x(samples), n(count)
{
    // 12 x 512 + 2 = 6146 entries: the last two are 0, so at u = 12 the interpolation can still
    // read entry i + 1.
    const int size = kHalfTaps * kPhases + 2;
    table.resize(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        const double u = static_cast<double>(i) / kPhases;
        if (u >= kHalfTaps) {
            table[static_cast<size_t>(i)] = 0.0f;
            continue;
        }
        const double sinc = i == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
        // Blackman window over the kernel's span.
        const double w = 0.42 + 0.5 * std::cos(kPi * u / kHalfTaps) + 0.08 * std::cos(2.0 * kPi * u / kHalfTaps);
        table[static_cast<size_t>(i)] = static_cast<float>(sinc * w);
    }
}

float CBandlimitedReader::kernel(double u) const
{
    u = std::fabs(u) * kPhases;
    const size_t i = static_cast<size_t>(u);
    if (i + 1 >= table.size())
        return 0.0f;
    const float f = static_cast<float>(u - static_cast<double>(i));
    return table[i] + f * (table[i + 1] - table[i]);
}

float CBandlimitedReader::at(double t, double step) const
{
    // Cut-off as a fraction of the recording's band.
    const double cut = step > 1.0 ? 1.0 / step : 1.0;
    // A step of 2 halves the cut-off and widens the reach to 24 samples; multiplying the sum by
    // cut keeps the level.
    const double reach = kHalfTaps / cut;
    const long first = static_cast<long>(std::ceil(t - reach));
    const long last = static_cast<long>(std::floor(t + reach));
    double sum = 0.0;
    for (long i = first < 0 ? 0 : first; i <= last && i < static_cast<long>(n); ++i)
        sum += x[i] * kernel((static_cast<double>(i) - t) * cut);
    return static_cast<float>(sum * cut);
}
