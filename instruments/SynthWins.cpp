#include "instruments/SynthWins.h"

#include <cmath>
#include <cstdlib>

CSynthWins::CSynthWins()
{
    for (int32_t n = 128; n <= 1024; n *= 2) {
        CSynthWin* w = new CSynthWin;
        w->n = n;
        double l = std::log(static_cast<double>(n)) / std::log(2.0);
        double f = std::floor(l);
        w->log2_n = static_cast<int32_t>(l - f > 0.5 ? f + 1.0 : f);
        w->syn_win = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(n)));
        w->inv_win = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(n)));
        if (w->syn_win && w->inv_win) {
            for (int32_t i = 0; i < n; ++i) {
                double s = std::sin(M_PI * i / n);
                w->syn_win[i] = static_cast<float>(std::sqrt(s) / 1024.0);
                w->inv_win[i] = i == 0 ? 0.0f : static_cast<float>(1.0 / std::pow(s, 1.5));
            }
        }
        w->plan = fftwf_plan_dft_c2r_1d(n, nullptr, nullptr, FFTW_ESTIMATE);
        wins.push_back(w);
    }
}

CSynthWins::~CSynthWins()
{
    for (CSynthWin*& w : wins) {
        if (!w)
            continue;
        free(w->syn_win);
        free(w->inv_win);
        if (w->plan)
            fftwf_destroy_plan(w->plan);
        delete w;
        w = nullptr;
    }
    wins.clear();
}
