/*
 * Computes the window once at construction; when malloc fails, table stays null.
 */
#include "engine/SinWin.h"

#include <cmath>
#include <cstdlib>

CSinWin::CSinWin(double fs_, int32_t adv_) : adv(adv_), fs(fs_)
{
    table = static_cast<int16_t*>(malloc(sizeof(int16_t) * 2 * static_cast<size_t>(adv)));
    if (!table)
        return;
    for (int32_t i = 0; i < 2 * adv; ++i) {
        // Peaks at i = adv; entries i and i + adv sum to full scale, within rounding.
        double s = std::sin(M_PI * i / (2.0 * adv));
        float v = static_cast<float>(s * s) * 32767.0f;
        float f = std::floor(v);
        table[i] = static_cast<int16_t>(v - f > 0.5f ? f + 1.0f : f);
    }
}

CSinWin::~CSinWin()
{
    free(table);
}
