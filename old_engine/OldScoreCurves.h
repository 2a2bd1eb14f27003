#pragma once

#include <cmath>

// The timing scores of the old engine's phrase logic: logistic curves over a time in
// seconds. The length score is 1/2 at 2.5625 s, the gap score at 0.15 s.
inline double old_length_score(double t)
{
    return 1.0 / (1.0 + std::pow(10.0, -2.0 * (2.0 * t / 4.875 - 41.0 / 39.0)));
}

inline double old_gap_score(double t)
{
    return 1.0 / (1.0 + std::pow(10.0, -2.0 * (2.0 * t / 0.3 - 1.0)));
}
