// The boost or cut shape that the brass response multiplies in.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "instruments/InstrNew.h"

namespace {

// The band (11..32) of each harmonic a shape can reach (bins up to 512), -1 above the
// last band: looked up for every bin a shape spans, on the audio thread.
std::array<int8_t, 258> band_table()
{
    std::array<int8_t, 258> t{};
    for (int h = 0; h < static_cast<int>(t.size()); ++h) {
        t[static_cast<size_t>(h)] = -1;
        for (int b = 11; b < 33; ++b) {
            if (h <= CInstrNew::_band_ranges[b][1]) {
                t[static_cast<size_t>(h)] = static_cast<int8_t>(b);
                break;
            }
        }
    }
    return t;
}

const std::array<int8_t, 258> kBandOfHarmonic = band_table();

int band_of_harmonic(int h)
{
    return h >= 0 && h < static_cast<int>(kBandOfHarmonic.size()) ? kBandOfHarmonic[static_cast<size_t>(h)] : -1;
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

    // The gain at bin i, and whether a one-sided shape ends there (past its centre).
    auto past = [&](int i) {
        const float v = (static_cast<float>(i) - c) * slope + G;
        return boost ? v > G : v < G;
    };
    auto gain_at = [&](int i) {
        float v = (static_cast<float>(i) - c) * slope + G;
        if (boost ? v > G : v < G)
            v = 2.0f * G - v;
        return boost ? std::fmin(limit, v * v) : std::fmax(limit, v * v);
    };

    // The bins up to 22 each have an entry of their own.
    int last_entry = -1;
    int i = lo;
    for (; i <= hi && i <= 22; ++i) {
        if (one_sided && past(i)) {
            r[i] *= G;
            last_entry = i;
            i = hi + 1;  // ended
            break;
        }
        r[i] *= gain_at(i);
        last_entry = i;
    }
    // Above them a band takes the gain at its first bin in the span: the span is walked
    // band by band. A one-sided shape ends at its first bin past the centre; when that
    // bin lies inside a band already scaled, nothing more is scaled.
    int prev = i - 1;
    while (i <= hi) {
        const int b = band_of_harmonic((i + 1) / 2);
        if (b < 0)
            break;
        if (one_sided && past(i)) {
            if (!(i - 1 > prev && past(i - 1))) {
                r[12 + b] *= G;
                last_entry = 12 + b;
            }
            break;
        }
        r[12 + b] *= gain_at(i);
        last_entry = 12 + b;
        prev = i;
        if (b + 1 > 32)
            break;
        i = std::max(i + 1, 2 * static_cast<int>(_band_ranges[b + 1][0]) - 1);
    }
    if (one_sided)
        for (int e = last_entry + 1; e < 45; ++e)
            r[e] *= G;
}
