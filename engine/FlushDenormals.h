#pragma once

// While it lives, the calling thread's floating-point unit treats subnormal numbers as
// zero, in and out (flush-to-zero and denormals-are-zero), as block processing wants:
// decaying filters, smoothing and releases would otherwise settle on subnormal values
// that cost many times the time of normal arithmetic. The thread's previous mode comes
// back when it ends.
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

class CFlushDenormals
{
public:
    CFlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero); }
    ~CFlushDenormals() { _mm_setcsr(saved); }
    CFlushDenormals(const CFlushDenormals&) = delete;
    CFlushDenormals& operator=(const CFlushDenormals&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved;
};
#else
class CFlushDenormals
{
};
#endif
