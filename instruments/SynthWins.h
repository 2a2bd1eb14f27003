#pragma once

#include <cstdint>
#include <vector>

#include <fftw3.h>

// One synthesis window of size N with its inverse window and its inverse real
// transform plan.
class CSynthWin
{
public:
    int32_t N = 0;
    int32_t log2N = 0;
    float* win = nullptr;      // N values, C allocator
    float* inv_win = nullptr;  // N values, C allocator
    fftwf_plan plan = nullptr;
};

// The process-wide set of synthesis windows (sizes 128, 256, 512 and 1024).
class CSynthWins
{
public:
    CSynthWins() {}
    ~CSynthWins();
    CSynthWins(const CSynthWins&) = delete;
    CSynthWins& operator=(const CSynthWins&) = delete;

    std::vector<CSynthWin*> wins;
};
