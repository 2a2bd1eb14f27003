/*
 * Walks the periods from the first to the last, gathers each run that strays from its local
 * median, and widens a span around it until evenly spaced marks fit. Medians are taken from the
 * marks as they stand at that moment, so spans already mended count in the judging of later ones.
 */
#include "analysis/PeriodMarkMending.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSlip = 0.015;   // a period this far from the median slips
constexpr int kLongestSpan = 24;  // periods a mended span may take at most
constexpr int kMedianSide = 12;   // periods on each side of a period's median

// Takes a copy because nth_element reorders it. The list must not be empty; of an even number the
// upper middle value is returned.
double median_of(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

std::vector<CMendedMarks> mend_slipping_marks(std::vector<double>& m)
{
    std::vector<CMendedMarks> mended;
    auto periods = [&] { return static_cast<int>(m.size()) - 1; };
    auto period = [&](int k) { return m[static_cast<size_t>(k) + 1] - m[static_cast<size_t>(k)]; };
    // The window is cut off at the ends of the marks and includes period k itself, so it holds at
    // least one value.
    auto expected = [&](int k) {
        std::vector<double> around;
        for (int j = std::max(0, k - kMedianSide); j <= std::min(periods() - 1, k + kMedianSide); ++j)
            around.push_back(period(j));
        return median_of(around);
    };
    auto slips = [&](int k) {
        const double e = expected(k);
        // Written as negations so that a NaN counts as a slip too.
        return !(e > 0.0) || !(std::fabs(period(k) / e - 1.0) <= kSlip);
    };
    for (int i = 0; i < periods(); ++i) {
        if (!slips(i))
            continue;
        int j = i;
        while (j + 1 < periods() && slips(j + 1))
            ++j;
        // Periods i .. j slip; the span runs from mark L to mark R, both kept.
        int L = i, R = j + 1;
        bool done = false;
        // L > 0 and R < periods() keep a period on each side of the span for the medians below.
        while (!done && L > 0 && R < periods() && R - L <= kLongestSpan) {
            const double e = 0.5 * (expected(L - 1) + expected(R));
            const double span = m[static_cast<size_t>(R)] - m[static_cast<size_t>(L)];
            // One period of 125 among periods of 100 is too long until the span reaches 17
            // periods: 1725 / 17 is 101.47, within 1.5 %.
            const long count = std::max(1L, std::lround(span / e));
            if (e > 0.0 && std::fabs(span / static_cast<double>(count) / e - 1.0) <= kSlip) {
                std::vector<double> even;
                for (long k = 1; k < count; ++k)
                    even.push_back(m[static_cast<size_t>(L)] + span * static_cast<double>(k) / static_cast<double>(count));
                // The count may differ from R - L, so later marks can change index. With a count
                // of 1 none are put in, and the entry's last is one below its first.
                m.erase(m.begin() + L + 1, m.begin() + R);
                m.insert(m.begin() + L + 1, even.begin(), even.end());
                mended.push_back({L + 1, L + static_cast<int>(count) - 1, e});
                i = std::max(j, L + static_cast<int>(count) - 1);  // on past the span, never back
                done = true;
            } else if ((R - L) % 2) {
                --L;
            } else {
                ++R;
            }
        }
        // A run that no span fits is passed over whole rather than tried again from its second
        // period.
        if (!done)
            i = j;
    }
    return mended;
}
