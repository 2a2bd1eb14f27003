/*
 * Fills a table of fixed values once, from a static object's constructor as the library loads, and
 * then serves draws from it. Draws leave the table unchanged and advance the caller's count alone.
 */
#include "engine/RandTab.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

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
            // The top 24 bits of the state, 0 to 16777215, are scaled to [-1, 1): 0 gives -1 and
            // 8388608 gives 0.
            _rand_tab[i] = static_cast<float>(static_cast<double>(state >> 8) / 8388608.0 - 1.0);
        }
        _rand_tab_ix = rand_start_from(std::getenv("TALVEX_RAND_START"));
    }
};
}  // namespace

float _rand_tab[kRandTabSize];
int _rand_tab_ix = 0;
static RandTabInit s_rand_tab_init;

int rand_start_from(const char* value)
{
    // Demanding a leading digit rules out the spaces and signs that strtoll would accept.
    if (!value || *value < '0' || *value > '9')
        return 0;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(value, &end, 10);
    if (errno != 0 || *end != '\0' || n > 0x7fffffffLL)
        return 0;
    // 16385 becomes 1.
    return static_cast<int>(n % kRandTabSize);
}

float rand_tab_draw(uint32_t start, uint32_t& count)
{
    // Unsigned overflow of the sum is harmless, since 2^32 is a multiple of the table size.
    const uint32_t ix = (static_cast<uint32_t>(_rand_tab_ix) + start + count) % static_cast<uint32_t>(kRandTabSize);
    ++count;
    return _rand_tab[ix];
}
