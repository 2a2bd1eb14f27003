/*
 * Fills the shared table during static initialisation, so that a pitch lookup costs two clamped
 * reads and one multiplication.
 */
#include "instruments/Pitch2Freq.h"

#include <cmath>

CPitch2Freq pitch2freq = {};

namespace {
struct Pitch2FreqInit
{
    Pitch2FreqInit() { pitch2freq.init(); }
} pitch2freq_init;
}  // namespace

void CPitch2Freq::init()
{
    for (int n = 0; n < 128; ++n)
        note_freq[n] = 440.0f * std::exp2(static_cast<float>(n - 69) / 12.0f);
    for (int c = 0; c < 100; ++c)
        cent_factor[c] = std::exp2((static_cast<float>(c) / 100.0f) / 12.0f);
    ready = 1;
}

float CPitch2Freq::pitch_f0(float pitch) const
{
    if (!ready)
        return 440.0f;
    float fl = std::floor(pitch);
    int k = fl < 0.0f ? 0 : (fl > 127.0f ? 127 : static_cast<int>(fl));
    // Cents count from the unclamped floor: 69.5 gives 440 Hz times 2^(0.5 / 12), about 452.9 Hz,
    // and -0.5 gives note 0 raised by 50 cents.
    float cents = std::floor(100.0f * (pitch - fl));
    int j = cents < 0.0f ? 0 : (cents > 99.0f ? 99 : static_cast<int>(cents));
    return note_freq[k] * cent_factor[j];
}
