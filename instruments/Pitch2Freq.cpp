#include "instruments/Pitch2Freq.h"

#include <cmath>

CPitch2Freq pitch2freq = {};

void CPitch2Freq::init()
{
    for (int n = 0; n < 128; ++n)
        note_freq[n] = static_cast<float>(440.0 * std::pow(2.0, (n - 69) / 12.0));
    for (int c = 0; c < 100; ++c)
        cent_factor[c] = static_cast<float>(std::pow(2.0, c / 1200.0));
    ready = 1;
}
