#pragma once

#include <cmath>
#include <cstdint>

// Rounds to the nearest integer with an exact half rounding down (2.5 gives 2,
// -0.5 gives -1). A value that is not finite gives the fallback.
inline int32_t round_half_down(double x, int32_t fallback = 0)
{
    if (!std::isfinite(x) || x > 2147483647.0 || x < -2147483648.0)
        return fallback;
    double f = std::floor(x);
    return static_cast<int32_t>(x - f > 0.5 ? f + 1.0 : f);
}

// Puts a sample count on the 4-sample grid: remainder 3 rounds up to the next
// multiple of 4, any other remainder rounds down.
inline uint32_t round_to_grid4(uint32_t n)
{
    uint32_t r = n & 3u;
    return r == 3 ? n + 1 : n - r;
}

// Puts a sample count on the 4-sample grid at or after it.
inline uint32_t round_up_to_grid4(uint32_t n)
{
    return (n + 3u) & ~3u;
}
