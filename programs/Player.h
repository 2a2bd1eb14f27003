#pragma once

#include <cstdint>

#include "engine/Reverb.h"

// One player of a program's section: where it stands and the delay-and-gain taps
// through which its voices reach the two ears.
struct CPlayer
{
    int32_t delay_l[6] = {};
    int32_t delay_r[6] = {};
    float gain_l[6] = {};
    float gain_r[6] = {};
    CPos pos = {0.0f, 7.0f, 0.0f};
    int32_t loc_mode = 1;
    uint32_t num_dests = 3;
    uint8_t taps_ready = 0;
};
