// The boost or cut shape that the brass response multiplies in.
#include <cmath>

#include "instruments/InstrNew.h"

namespace {

// The band (11..32) of a harmonic, -1 above the last band.
int band_of_harmonic(int h)
{
    for (int b = 11; b < 33; ++b)
        if (h <= CInstrNew::_band_ranges[b][1])
            return b;
    return -1;
}

}  // namespace

void CInstrNew::gen_boost_cut(float f0, float* r, float fc, float width, float G, float limit, bool one_sided)
{
    if (G == 1.0f || !r)
        return;
    const float c = fc * 2.0f / f0;
    const float k = width * 2.0f / f0;
    if (!(k > 0.0f) || !std::isfinite(k) || !std::isfinite(c) || !std::isfinite(G))
        return;
    const float slope = (G - 1.0f) / k;
    const float lo_f = std::ceil(c - k), hi_f = std::trunc(c + k);
    const int lo = lo_f < 0.0f ? 0 : (lo_f > 512.0f ? 512 : static_cast<int>(lo_f));
    const int hi = hi_f > 511.0f ? 511 : (hi_f < -1.0f ? -1 : static_cast<int>(hi_f));
    const bool boost = G > 1.0f;

    int last_entry = -1;
    int last_band = -1;
    for (int i = lo; i <= hi; ++i) {
        float v = (static_cast<float>(i) - c) * slope + G;
        bool past_centre = boost ? v > G : v < G;
        float gain;
        bool end = false;
        if (past_centre && one_sided) {
            gain = G;
            end = true;
        } else {
            if (past_centre)
                v = 2.0f * G - v;
            gain = boost ? std::fmin(limit, v * v) : std::fmax(limit, v * v);
        }
        if (i <= 22) {
            r[i] *= gain;
            last_entry = i;
        } else {
            int b = band_of_harmonic((i + 1) / 2);
            if (b >= 0 && b != last_band) {
                r[12 + b] *= gain;
                last_band = b;
                last_entry = 12 + b;
            }
        }
        if (end)
            break;
    }
    if (one_sided)
        for (int e = last_entry + 1; e < 45; ++e)
            r[e] *= G;
}
