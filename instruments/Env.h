#pragma once

#include <cstdint>

// A breakpoint envelope of up to five points. Each segment runs along the time since
// the note's start or along one of two control inputs (the voice's frame positions);
// segments on a control input are followed only while `live` is set, so an envelope can
// track the recording during the attack and continue as a time envelope.
struct CEnv
{
    // Axes (high nibble of a point's type) and shapes (low nibble).
    enum : uint8_t { kAxisTime = 0, kAxisA = 1, kAxisB = 2 };
    enum : uint8_t { kShapeDb = 1, kShapeQuarterSine = 2, kShapeHold = 4, kShapeQuadratic = 5 };
    static constexpr int kMaxPts = 5;

    int8_t last_pt = -1;
    uint8_t enabled = 0;
    uint8_t live = 0;
    uint8_t types[kMaxPts] = {};
    float vals[kMaxPts] = {};
    float poss[kMaxPts] = {};
    float saved_t = 0.0f;

    // The value at time t (seconds since the note's start) and control inputs a and b;
    // *frac (when given) receives the position within the segment used. Updates `live`
    // and `saved_t`. An envelope without points gives 0.
    float get_val(float a, float b, float t, float* frac);
};
