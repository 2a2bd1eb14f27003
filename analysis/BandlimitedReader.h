#pragma once

#include <cstddef>
#include <vector>

// Reads a recording at fractional sample positions through a windowed-sinc kernel, its
// cut-off lowered where the reading steps through the recording faster than one sample
// at a time (so that a long period brought down to the frame's size does not alias).
class CBandlimitedReader
{
public:
    CBandlimitedReader(const float* x, size_t n);

    // The recording's value at position t (in samples) for a reading that advances by
    // `step` samples per value read; 0 outside the recording.
    float at(double t, double step) const;

private:
    static constexpr int kHalfTaps = 12;  // zero crossings on each side at full band
    static constexpr int kPhases = 512;   // table resolution between two zero crossings

    float kernel(double u) const;  // the windowed sinc at u zero crossings from its centre

    const float* x;
    size_t n;
    std::vector<float> table;  // kernel at u = i / kPhases for i = 0 .. kHalfTaps x kPhases
};
