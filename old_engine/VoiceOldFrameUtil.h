#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/TalvexEvent.h"
#include "old_engine/OldArrayAccess.h"
#include "old_engine/VoiceOldAccess.h"

// Small arithmetic of the old voice's frame state machine: clock values wrap and frame
// numbers saturate.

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

// Marks on the note's head that this player's voice reached its note part.
inline void old_mark_reached(CNoteOnEventOld* e)
{
    if (e->player_ix < 32)
        old_head_of(e)->nm_old.reached_mask |= 1u << e->player_ix;
}
