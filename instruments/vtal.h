#pragma once

// Float array routines of the engine.

// sd[i] := sd[i] x c for i < n.
inline void vtalMulC_32f_I(float c, float* sd, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        sd[i] *= c;
}

// sd[i] := sd[i] + src[i] x c for i < n; src and sd do not overlap.
inline void vtalAddProductC_32f(const float* src, float c, float* sd, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        sd[i] += src[i] * c;
}
