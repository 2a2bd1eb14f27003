/*
 * Fills one array with sines and then another with cosines, in two passes over the same input, so
 * s must not overlap x. Each pass uses the library functions up to the output's 16-byte boundary
 * and for the last elements, and the polynomial kernel between.
 */
#include "instruments/vtal.h"

#include <cmath>

namespace {

// The single-precision sine/cosine kernels: reduction by multiples of pi/4 in three
// parts, then the sine or cosine polynomial of the octant.
float kernel(float x, bool cosine)
{
    float sign = 1.0f;
    float ax = x;
    if (ax < 0.0f) {
        ax = -ax;
        if (!cosine)
            sign = -1.0f;
    }
    unsigned j = static_cast<unsigned>(ax * 1.27323954473516f);  // 4 / pi
    float y = static_cast<float>(j);
    // Odd octants round up, which leaves z within about pi/4 of zero. For x = 1, j goes from 1 to
    // 2 and z is -0.571, whose cosine, 0.841, is the sine wanted.
    if (j & 1u) {
        j += 1;
        y += 1.0f;
    }
    j &= 7u;
    // Half a turn further on, both functions change sign.
    if (j > 3) {
        j -= 4;
        sign = -sign;
    }
    if (cosine && j > 1)
        sign = -sign;
    float z = ((ax - y * 0.78515625f) - y * 2.4187564849853516e-4f) - y * 3.77489497744594108e-8f;
    float zz = z * z;
    float sin_poly = z + z * zz * ((-1.9515295891e-4f * zz + 8.3321608736e-3f) * zz - 1.6666654611e-1f);
    float cos_poly = 1.0f - 0.5f * zz + zz * zz * ((2.443315711809948e-5f * zz - 1.388731625493765e-3f) * zz + 4.166664568298827e-2f);
    float r;
    if (cosine)
        r = (j == 1 || j == 2) ? sin_poly : cos_poly;
    else
        r = (j == 1 || j == 2) ? cos_poly : sin_poly;
    return sign * r;
}

void pass(const float* x, float* out, unsigned n, bool cosine)
{
    unsigned h = vtal_detail::head_count(out, n);
    unsigned i = 0;
    for (; i < h; ++i)
        out[i] = cosine ? std::cos(x[i]) : std::sin(x[i]);
    unsigned body_end = h + ((n - h) & ~3u);
    for (; i < body_end; ++i)
        out[i] = kernel(x[i], cosine);
    for (; i < n; ++i)
        out[i] = cosine ? std::cos(x[i]) : std::sin(x[i]);
}

}  // namespace

void vtalSinCos_32f_A21(const float* x, float* s, float* c, unsigned n)
{
    pass(x, s, n, false);
    pass(x, c, n, true);
}
