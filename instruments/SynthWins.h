#pragma once

#include <cstdint>
#include <vector>

#include <fftw3.h>

// One synthesis window of size n with its inverse analysis window and its inverse real
// transform plan.
class CSynthWin
{
public:
    static constexpr int32_t kMaxN = 1024;

    // The inverse real transform of the n / 2 + 1 bins in X (n + 2 floats, 16-byte
    // aligned), written over X as n samples followed by two zeros. The plan is out of place: executing it
    // allocates nothing (FFTW's in-place plans of some sizes take a scratch buffer
    // from the heap at every execution).
    void inverse_in_place(float* X) const;
    // The same transform into out (n floats, 16-byte aligned); X is overwritten.
    void inverse(float* X, float* out) const;

    int32_t n = 0;
    int32_t log2_n = 0;
    float* syn_win = nullptr;  // n values, C allocator
    float* inv_win = nullptr;  // n values, C allocator
    fftwf_plan plan = nullptr;  // out of place, planned on aligned arrays
};

// The process-wide synthesis windows, sizes 128, 256, 512 and 1024 in that order.
class CSynthWins
{
public:
    // Builds the four windows and their plans (estimate mode).
    CSynthWins();
    virtual ~CSynthWins();
    CSynthWins(const CSynthWins&) = delete;
    CSynthWins& operator=(const CSynthWins&) = delete;

    std::vector<CSynthWin*> wins;
};
