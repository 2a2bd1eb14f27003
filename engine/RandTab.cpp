#include "engine/RandTab.h"

#include <cstdint>

namespace {
struct RandTabInit
{
    RandTabInit()
    {
        static const float first[] = {0.900259f, -0.537723f, 0.213685f, -0.028035f, 0.782598f, 0.524194f};
        const int n_first = static_cast<int>(sizeof(first) / sizeof(first[0]));
        for (int i = 0; i < n_first; ++i)
            _rand_tab[i] = first[i];
        // The rest from a fixed 32-bit linear congruential sequence: the same table in
        // every process.
        uint32_t state = 0x2545F491u;
        for (int i = n_first; i < kRandTabSize; ++i) {
            state = state * 1664525u + 1013904223u;
            _rand_tab[i] = static_cast<float>(static_cast<double>(state >> 8) / 8388608.0 - 1.0);
        }
    }
};
}  // namespace

float _rand_tab[kRandTabSize];
int _rand_tab_ix = 0;
static RandTabInit s_rand_tab_init;

float rand_tab_draw(uint32_t start, uint32_t& count)
{
    const uint32_t ix = (static_cast<uint32_t>(_rand_tab_ix) + start + count) % static_cast<uint32_t>(kRandTabSize);
    ++count;
    return _rand_tab[ix];
}
