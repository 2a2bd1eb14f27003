#pragma once

// The vector builds of the voices' hot loops. A loop written once, always inlined, is
// compiled again inside functions of wider instruction sets; the widest build that the
// processor runs is picked once, as a file's constants are initialised. Every build
// gives the same results: the project compiles without contracting products and sums
// into fused multiply-adds, so wider vectors only change how many elements a step takes.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVEX_VECTOR_BUILDS 1
#define TALVEX_TARGET_AVX2 __attribute__((target("avx2")))
#define TALVEX_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,avx2")))
#else
#define TALVEX_TARGET_AVX2
#define TALVEX_TARGET_AVX512
#endif

enum class CVectorBuild { kPlain, kAvx2, kAvx512 };

// The widest build this processor runs (kPlain on other processors).
inline CVectorBuild widest_vector_build()
{
#if defined(TALVEX_VECTOR_BUILDS)
    __builtin_cpu_init();  // may run before the library's own initialisation
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        return CVectorBuild::kAvx512;
    if (__builtin_cpu_supports("avx2"))
        return CVectorBuild::kAvx2;
#endif
    return CVectorBuild::kPlain;
}

// The one of a kernel's three builds for this processor.
template <class F>
inline F widest_build_of(F plain, F avx2, F avx512)
{
    const CVectorBuild b = widest_vector_build();
    return b == CVectorBuild::kAvx512 ? avx512 : b == CVectorBuild::kAvx2 ? avx2 : plain;
}
