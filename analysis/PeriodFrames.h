#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

// The analysis frames of a recording: each frame holds two pitch periods (from one
// period mark to the one two marks later), each period brought to 512 samples, under
// the analysis window sin^1.5 over the 1024 samples, as the spectrum of a transform of
// 1024 in which harmonic h lies at bin 2h. Consecutive frames share a period.
constexpr int kFrameSize = 1024;
constexpr int kFramePeriod = kFrameSize / 2;
constexpr int kFrameMaxBins = kFrameSize / 2;

struct CAnalysedFrame
{
    std::vector<std::complex<float>> bins;  // bins 0 .. n-1
    int16_t peak = 0;                       // the first period's peak sample, 0 .. 511
    float pitch = 0.0f;                     // fractional MIDI note of the two periods
    float rms = 0.0f;                       // rms of the two periods
    double start = 0.0;                     // the frame's first mark, in samples
};

// One frame per mark that has two marks after it, each keeping `bins` bins. What
// differs between a frame's two periods (half their difference, the noise that changes
// from one period to the next) is scaled by `aperiodic_gain`, what they share is kept.
std::vector<CAnalysedFrame> analyse_frames(const float* x, size_t n, double rate, const std::vector<double>& marks,
                                           int bins, float aperiodic_gain = 1.0f);
