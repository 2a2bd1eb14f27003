#include "instruments/SynthWins.h"

#include <cstdlib>

CSynthWins::~CSynthWins()
{
    for (CSynthWin* w : wins) {
        if (!w)
            continue;
        free(w->win);
        free(w->inv_win);
        if (w->plan)
            fftwf_destroy_plan(w->plan);
        delete w;
    }
    wins.clear();
}
