#pragma once

#include <cstdint>

// Note frequencies (A above middle C at 440 Hz) and cent factors.
struct CPitch2Freq
{
    float note_freq[128];    // note n: 440 x 2^((n - 69) / 12) Hz
    float cent_factor[100];  // cent c: 2^(c / 1200)
    uint8_t ready;

    void init();
};

extern CPitch2Freq pitch2freq;
