/*
 * Builds the synthesis windows, each with an inverse window and an FFTW plan, and runs the inverse
 * real transform on a voice's spectrum. Memory and plans are made once in the constructor; a
 * transform only executes its plan on the caller's arrays. The destructor returns each part to the
 * allocator it came from.
 */
#include "instruments/SynthWins.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

void CSynthWin::inverse(float* X, float* out) const
{
    fftwf_execute_dft_c2r(plan, reinterpret_cast<fftwf_complex*>(X), out);
}

void CSynthWin::inverse_in_place(float* X) const
{
    // On the stack, so n may not exceed kMaxN.
    alignas(32) float out[kMaxN];
    inverse(X, out);
    std::memcpy(X, out, sizeof(float) * static_cast<size_t>(n));
    X[n] = X[n + 1] = 0.0f;  // the cleared Nyquist bin, whatever the plan left there
}

CSynthWins::CSynthWins()
{
    for (int32_t n = 128; n <= 1024; n *= 2) {
        CSynthWin* w = new CSynthWin;
        w->n = n;
        double l = std::log(static_cast<double>(n)) / std::log(2.0);
        double f = std::floor(l);
        // Rounds to the nearest whole number, as the quotient of logarithms may land just below
        // it.
        w->log2_n = static_cast<int32_t>(l - f > 0.5 ? f + 1.0 : f);
        w->syn_win = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(n)));
        w->inv_win = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(n)));
        if (w->syn_win && w->inv_win) {
            for (int32_t i = 0; i < n; ++i) {
                double s = std::sin(M_PI * i / n);
                w->syn_win[i] = static_cast<float>(std::sqrt(s) / 1024.0);
                // The sine is 0 at i = 0, where the power would divide by zero.
                w->inv_win[i] = i == 0 ? 0.0f : static_cast<float>(1.0 / std::pow(s, 1.5));
            }
        }
        // Planned out of place on aligned arrays; executed later on other arrays of the
        // same alignment.
        fftwf_complex* in = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
        float* out = fftwf_alloc_real(static_cast<size_t>(n));
        if (in && out)
            w->plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        fftwf_free(in);
        fftwf_free(out);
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
