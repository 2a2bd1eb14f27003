#pragma once

#include <cstdint>

// The table of one sample rate: its control hop and a cross-fade window of 2 x hop
// 16-bit weights (a sine-squared bell in Q15), read by the old-engine voices.
class CSinWin
{
public:
    CSinWin(double fs, int32_t adv);
    ~CSinWin();
    CSinWin(const CSinWin&) = delete;
    CSinWin& operator=(const CSinWin&) = delete;

    int32_t adv;
    double fs;
    int16_t* table;
};

// Control hops of the supported rates (44100 Hz uses 512).
extern const int32_t ADV11025;
extern const int32_t ADV22050;
extern const int32_t ADV48000;
extern const int32_t ADV88200;
extern const int32_t ADV96000;
extern const int32_t ADV176400;
extern const int32_t ADV192000;
