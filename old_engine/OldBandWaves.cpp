// The band-wave table in a few milliseconds, with the values of its plain definition,
//     wave(r, k) = int(sin(2 pi (r k / rows + phase_k)) / count * 32767),
// whose 1.6 million calls of sin take tens of milliseconds. The angle is split into the
// table step (r k mod rows) and the harmonic's phase, and the sine of the sum taken from
// one table of sin(2 pi j / rows) with the sum formula. The result differs from the
// definition's by far less than kMargin: an argument of the definition carries at most
// 1.3e-13 of rounding (below 103 cycles, within 648 radians), which moves a value of at
// most 32767 by at most 4.3e-9, and the formula adds a few units of the last place. So
// the truncation gives the definition's integer wherever the value lies kMargin or more
// from an integer; the few values nearer than that are computed by the definition.
#include "old_engine/OldBandWaves.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kMargin = 1e-7;
// Adding and taking away 1.5 x 2^52 rounds a value of magnitude below 2^51 to an integer.
constexpr double kRound = 6755399441055744.0;

// The definition's value of harmonic k at row r, before its truncation.
double defined_value(int r, int k, double phase, double count, int rows)
{
    return std::sin(kTwoPi * (static_cast<double>(r) * k / rows + phase)) / count * 32767.0;
}

}  // namespace

void fill_band_waves(const int16_t (*band_ranges)[2], int bands, const double* harms_phase, int rows, int cols,
                     int16_t* table)
{
    const int mask = rows - 1;
    const int quarter = rows / 4;
    // sin(2 pi j / rows) for j up to rows + rows / 4: the cosine is the sine a quarter on.
    std::vector<double> sines(static_cast<size_t>(rows + quarter));
    for (int j = 0; j < rows + quarter; ++j)
        sines[static_cast<size_t>(j)] = std::sin(kTwoPi * (j & mask) / rows);
    const double* S = sines.data();
    const double* C = S + quarter;

    // A band's sums as integers; truncating them to 16 bits at the end wraps them as
    // the definition's 16-bit sums do.
    std::vector<int32_t> sums(static_cast<size_t>(rows));
    for (int b = 0; b < bands; ++b) {
        const int first = band_ranges[b][0], last = band_ranges[b][1];
        const double count = static_cast<double>(last - first + 1);
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = first; k <= last; ++k) {
            const double phase = harms_phase[k - 1];
            const double sp = std::sin(kTwoPi * phase) * (32767.0 / count);
            const double cp = std::cos(kTwoPi * phase) * (32767.0 / count);
            for (int r = 0; r < rows; ++r) {
                const int m = (r * k) & mask;
                double v = S[m] * cp + C[m] * sp;
                if (std::fabs(v - ((v + kRound) - kRound)) < kMargin)
                    v = defined_value(r, k, phase, count, rows);
                sums[static_cast<size_t>(r)] += static_cast<int>(v);
            }
        }
        for (int r = 0; r < rows; ++r)
            table[static_cast<size_t>(r) * cols + b] = static_cast<int16_t>(static_cast<uint16_t>(sums[static_cast<size_t>(r)]));
    }
}
