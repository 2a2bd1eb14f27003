/*
 * Evaluates a breakpoint envelope at one moment. get_val first tries the ends, then looks for the
 * first segment whose end still lies ahead, and last shapes the value between its two points. The
 * live flag and saved_t carry over between calls, so the result depends on earlier calls, which
 * should follow the note's time order.
 */
#include "instruments/Env.h"

#include <cmath>

namespace {

constexpr float kHalfPi = 1.57079632679489661923f;

// An end point in decibels is turned into a linear factor: -20 gives 0.1.
float point_value(uint8_t type, float v)
{
    return (type & 0x0f) == CEnv::kShapeDb ? std::pow(10.0f, v / 20.0f) : v;
}

}  // namespace

float CEnv::get_val(float a, float b, float t, float* frac)
{
    int L = last_pt;
    if (L < 0) {
        if (frac)
            *frac = 0.0f;
        return 0.0f;
    }
    if (L >= kMaxPts)
        L = kMaxPts - 1;
    // Ordered by axis number, so the high nibble of a type is the index; input_of may be called
    // only for axes 0 to 2.
    const float in[3] = {t, a, b};
    auto input_of = [&](int axis) { return in[axis]; };

    // Before the first point.
    int ax0 = types[0] >> 4;
    if (ax0 == kAxisTime && t <= poss[0]) {
        // Once a time point decides the value, control segments are no longer followed until live
        // is set again from outside.
        live = 0;
        if (frac)
            *frac = 0.0f;
        return point_value(types[0], vals[0]);
    }
    if ((ax0 == kAxisA || ax0 == kAxisB) && live && input_of(ax0) <= poss[0]) {
        if (frac)
            *frac = 0.0f;
        return point_value(types[0], vals[0]);
    }
    // After the last point.
    int axL = types[L] >> 4;
    bool after_last = false;
    if (axL == kAxisTime && t >= poss[L]) {
        live = 0;
        after_last = true;
    } else if ((axL == kAxisA || axL == kAxisB) && live && input_of(axL) >= poss[L]) {
        after_last = true;
    }
    int e = -1;
    float x = 0.0f, start = 0.0f;
    if (!after_last) {
        for (int i = 0; i < L; ++i) {
            int ax = types[i + 1] >> 4;
            if (ax == kAxisTime) {
                // After a control point, poss[i] is not a time, so the segment starts when a
                // control segment was last used. With saved_t 0.3 and an end at 0.8, time 0.55
                // lies halfway.
                float s = (types[i] >> 4) == kAxisTime ? poss[i] : saved_t;
                if (poss[i + 1] > t) {
                    live = 0;
                    e = i + 1;
                    x = t;
                    start = s;
                    break;
                }
            } else if (ax == kAxisA || ax == kAxisB) {
                if (!live)
                    continue;
                float v = input_of(ax);
                if (poss[i + 1] > v) {
                    saved_t = t;
                    e = i + 1;
                    x = v;
                    start = poss[i];
                    break;
                }
            }
        }
    }
    // Also reached when no segment matched, for instance because the remaining ones run on a
    // control input and live is off.
    if (e < 0) {
        if (frac)
            *frac = 1.0f;
        return point_value(types[L], vals[L]);
    }
    // A segment of zero length (two points at one position) is taken at its end.
    float len = poss[e] - start;
    float f = len > 0.0f ? (x - start) / len : 1.0f;
    if (f < 0.0f)
        f = 0.0f;
    if (f > 1.0f)
        f = 1.0f;
    if (frac)
        *frac = f;
    // The shape comes from the segment's first point, while its axis came from the point at its
    // end.
    float u = vals[e - 1], w = vals[e];
    switch (types[e - 1] & 0x0f) {
    case kShapeQuadratic:
        return u + (w - u) * f * f;
    case kShapeHold:
        return u;
    // Halfway, a rise from 0 to 1 and a fall from 1 to 0 both give about 0.707, so the squares of
    // the two add up to 1 throughout.
    case kShapeQuarterSine:
        if (w >= u)
            return u + (w - u) * std::sin(f * kHalfPi);
        return w - (w - u) * std::cos(f * kHalfPi);
    case kShapeDb:
        // Interpolated in decibels before conversion: halfway from -20 to 0 is -10 dB, or about
        // 0.316.
        return std::pow(10.0f, (u + f * (w - u)) / 20.0f);
    default:
        return u + f * (w - u);
    }
}
