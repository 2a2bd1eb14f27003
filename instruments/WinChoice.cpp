/*
 * Turns a note's frequency into a power-of-two period and looks up the window of twice that size,
 * with the last window in the list as fallback.
 */
#include "instruments/WinChoice.h"

#include <cmath>

#include "instruments/SynthWins.h"

int synth_period_len(float f, double fs)
{
    float g = std::log(static_cast<float>(fs) * (1.0f / f) * 1.1764705f) / std::log(2.0f);
    // A frequency of zero gives infinity, hence 512; a negative one gives not a number, hence 64.
    if (!std::isfinite(g))
        return g > 0.0f ? 512 : 64;
    float fl = std::floor(g);
    // At 48000, 220 Hz gives 8.004 and stays at 256; 200 Hz gives 8.14 and goes up to 512.
    float e = g - fl < 0.05f ? fl : std::ceil(g);
    if (e < 6.0f)
        return 64;
    if (e > 9.0f)
        return 512;
    return static_cast<int>(std::exp2(e));
}

CSynthWin* choose_synth_win(const CSynthWins& wins, float f, double fs)
{
    if (wins.wins.empty())
        return nullptr;
    int n = 2 * synth_period_len(f, fs);
    for (CSynthWin* w : wins.wins)
        if (w && w->n == n)
            return w;
    return wins.wins.back();
}

CSynthWin* time_coded_synth_win(const CSynthWins& wins)
{
    if (wins.wins.empty())
        return nullptr;
    for (CSynthWin* w : wins.wins)
        if (w && w->n == 1024)
            return w;
    return wins.wins.back();
}
