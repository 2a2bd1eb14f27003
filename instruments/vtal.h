#pragma once

#include <cstdint>
#include <cstring>

// Float array routines of the engine. Sources come first, constants in their place,
// the destination last but one, the count last. Results are those of the plain
// single-precision formulas (a multiply-add is a multiplication, then an addition).
//
// Every routine splits its work by the array it writes: when that address is 4-byte
// aligned, the elements before the next 16-byte boundary are done one by one, then
// four at a time, then the rest one by one; otherwise all one by one.

namespace vtal_detail {

// Elements to do one by one before the four-at-a-time body (all n when dst is not
// 4-byte aligned).
inline unsigned head_count(const void* dst, unsigned n)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(dst);
    if (a & 3u)
        return n;
    unsigned h = static_cast<unsigned>(((16u - (a & 15u)) & 15u) / 4u);
    return h < n ? h : n;
}

template <typename Op>
inline void split(const void* dst, unsigned n, Op op)
{
    unsigned h = head_count(dst, n);
    unsigned i = 0;
    for (; i < h; ++i)
        op(i);
    unsigned body_end = h + ((n - h) & ~3u);
    for (; i < body_end; i += 4) {
        op(i);
        op(i + 1);
        op(i + 2);
        op(i + 3);
    }
    for (; i < n; ++i)
        op(i);
}

}  // namespace vtal_detail

// True when every src[i] is finite. By the bits: an exponent field of all ones (an
// infinity or not a number) carries into the sign bit when one exponent step is added,
// and the integer or of those sums vectorises without a chain of float additions.
__attribute__((always_inline)) inline bool vtalAllFinite_32f(const float* src, unsigned n)
{
    uint32_t any = 0;
    for (unsigned i = 0; i < n; ++i) {
        uint32_t u;
        std::memcpy(&u, src + i, sizeof u);
        any |= (u & 0x7f800000u) + 0x00800000u;
    }
    return (any & 0x80000000u) == 0;
}

// dst[i] := src[i] x c.
inline void vtalMulC_32f(const float* src, float c, float* dst, unsigned n)
{
    vtal_detail::split(dst, n, [&](unsigned i) { dst[i] = src[i] * c; });
}

// sd[i] := sd[i] x c.
inline void vtalMulC_32f_I(float c, float* sd, unsigned n)
{
    vtal_detail::split(sd, n, [&](unsigned i) { sd[i] = sd[i] * c; });
}

// sd[i] := sd[i] x src[i].
inline void vtalMul_32f_I(const float* src, float* sd, unsigned n)
{
    vtal_detail::split(sd, n, [&](unsigned i) { sd[i] = sd[i] * src[i]; });
}

// dst[i] := a[i] x b[i].
inline void vtalMul_32f(const float* a, const float* b, float* dst, unsigned n)
{
    vtal_detail::split(dst, n, [&](unsigned i) { dst[i] = a[i] * b[i]; });
}

// sd[i] := sd[i] + src[i] x c.
inline void vtalAddProductC_32f(const float* src, float c, float* sd, unsigned n)
{
    vtal_detail::split(sd, n, [&](unsigned i) {
        float p = src[i] * c;
        sd[i] = sd[i] + p;
    });
}

// sd[i] := sd[i] + a[i] x b[i].
inline void vtalAddProduct_32f(const float* a, const float* b, float* sd, unsigned n)
{
    vtal_detail::split(sd, n, [&](unsigned i) {
        float p = a[i] * b[i];
        sd[i] = sd[i] + p;
    });
}

// dst[i] := v.
inline void vtalSet_32f(float v, float* dst, unsigned n)
{
    vtal_detail::split(dst, n, [&](unsigned i) { dst[i] = v; });
}

// s[i] := sin(x[i]), then c[i] := cos(x[i]). Head and tail elements use sinf/cosf, the
// four-at-a-time body a single-precision polynomial kernel (the last bits may differ);
// arguments are expected within a few multiples of pi.
void vtalSinCos_32f_A21(const float* x, float* s, float* c, unsigned n);
