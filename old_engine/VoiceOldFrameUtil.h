#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/TalvexEvent.h"

// Small arithmetic of the old voice's frame state machine: clock values wrap, frame
// numbers saturate, levels convert to 16 bits without overflow.

// A clock value moved on by k samples (wrapping like the engine clock).
inline int32_t old_clock_add(int32_t t, int32_t k)
{
    return static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(k));
}

// How far clock a lies after clock b (negative when before), for clocks less than
// 2^31 samples apart.
inline int32_t old_clock_diff(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A frame number moved by k, held within the int32 range.
inline int32_t old_frame_add(int32_t f, int32_t k)
{
    const int64_t r = static_cast<int64_t>(f) + k;
    return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}

inline int32_t old_frame_sub(int32_t f, int32_t k)
{
    return old_frame_add(f, -k);
}

// The frame a signed descriptor marker names: m - 1 for m > 0, 0 for 0, -m - 1 for
// m < 0; false for the smallest int32, which means none.
inline bool old_marker_frame(int32_t m, int32_t* out)
{
    if (m == INT32_MIN)
        return false;
    *out = m > 0 ? m - 1 : m == 0 ? 0 : -m - 1;
    return true;
}

// A value truncated to 16 bits, limited to the int16 range; not a number gives 0.
inline int16_t old_to_int16(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(v);
}

// Entry i of a coefficient list from the instrument file; 0 when the list is shorter.
inline float old_coef(const std::vector<float>& list, size_t i)
{
    return i < list.size() ? list[i] : 0.0f;
}

// Marks on the note's head that this player's voice reached its note part.
inline void old_mark_reached(CNoteOnEventOld* e)
{
    CNoteOnEvent* h = e->head ? e->head : e;
    if (e->player_ix < 32)
        h->nm_old.reached_mask |= 1u << e->player_ix;
}
