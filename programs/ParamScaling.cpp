#include "programs/ParamScaling.h"

#include <cmath>
#include <limits>

namespace {
// (v - lo) / (hi - lo), or 0 for an empty range.
float ratio(float v, float lo, float hi)
{
    float span = hi - lo;
    return span != 0.0f ? (v - lo) / span : 0.0f;
}
}  // namespace

float scale_by_style(int16_t style, float v, float min, float max, float def)
{
    switch (style) {
    case 0:
        return v < def ? 0.5f * ratio(v, min, def) : 0.5f + 0.5f * ratio(v, def, max);
    case 1:
    case 5:
    case 6:
    case 8:
        return ratio(v, min, max);
    case 4:
        // A level of 0 or less has no decibel value: it reads as the bottom, 0.
        return v > 0.0f ? static_cast<float>(20.0 * std::log10(static_cast<double>(v))) : 0.0f;
    default:  // 2, 3, 7 and any other style
        return v;
    }
}

float hold_to_range(float v, float min, float max)
{
    if (v == -std::numeric_limits<float>::infinity())
        return v;  // switched off
    if (!(v >= min))
        return min;
    return v > max ? max : v;
}

float unscale_by_style(int16_t style, float x, float min, float max, float def)
{
    switch (style) {
    case 0:
        return x < 0.5f ? min + 2.0f * x * (def - min) : def + 2.0f * (x - 0.5f) * (max - def);
    case 1:
    case 5:
    case 6:
    case 8:
        return min + x * (max - min);
    case 2:
    case 3:
        return x;
    case 4:
        return static_cast<float>(std::pow(10.0, static_cast<double>(x) / 20.0));
    default:  // 7 and any other style
        return 0.0f;
    }
}
