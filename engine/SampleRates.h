#pragma once
// The sample rates the engine plays at (it has a window table for each): the engine
// keeps its rate when asked for any other. Tools that drive the plug-in check a rate
// against this list before they start.

#include <cstddef>
#include <string>

constexpr double kSampleRates[] = {11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
constexpr size_t kNumSampleRates = sizeof(kSampleRates) / sizeof(kSampleRates[0]);

// The index of `rate` in kSampleRates, or -1 when the engine does not play at it.
inline int sample_rate_index(double rate)
{
    for (size_t i = 0; i < kNumSampleRates; ++i)
        if (rate == kSampleRates[i])
            return static_cast<int>(i);
    return -1;
}

// "11025, 22050, ..., 192000": the list as a message gives it.
inline std::string sample_rates_text()
{
    std::string text;
    for (size_t i = 0; i < kNumSampleRates; ++i)
        text += (i > 0 ? ", " : "") + std::to_string(static_cast<long>(kSampleRates[i]));
    return text;
}
