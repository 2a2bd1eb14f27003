#pragma once

#include <cstdint>
#include <vector>

#include <fftw3.h>

// One synthesis window of size n with its inverse analysis window and its in-place
// inverse real transform plan.
class CSynthWin
{
public:
    int32_t n = 0;
    int32_t log2_n = 0;
    float* syn_win = nullptr;  // n values, C allocator
    float* inv_win = nullptr;  // n values, C allocator
    fftwf_plan plan = nullptr;
};

// The process-wide synthesis windows, sizes 128, 256, 512 and 1024 in that order.
class CSynthWins
{
public:
    // Builds the four windows and their plans (estimate mode, no arrays).
    CSynthWins();
    virtual ~CSynthWins();
    CSynthWins(const CSynthWins&) = delete;
    CSynthWins& operator=(const CSynthWins&) = delete;

    std::vector<CSynthWin*> wins;
};
