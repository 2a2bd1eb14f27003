// The old voice's band-additive span renderer and its constant tables: the band-wave
// table, the harmonics' starting phases and the Gaussian noise of the extension filters.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/VoiceOutput.h"
#include "old_engine/ChannelOld.h"
#include "old_engine/InstrOld.h"
#include "old_engine/OldBandWaves.h"
#include "old_engine/VoiceOld.h"
#include "old_engine/VoiceOldAccess.h"
#include "programs/InstrProgram.h"
#include "programs/PlayingMode.h"

const int16_t CVoiceOld::_band_ranges[CVoiceOld::kBands][2] = {
    {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 7},   {8, 8},
    {9, 9},   {10, 11}, {12, 13}, {14, 16}, {17, 19}, {20, 22}, {23, 26}, {27, 30},
    {31, 35}, {36, 41}, {42, 48}, {49, 56}, {57, 65}, {66, 75}, {76, 87}, {88, 101}};

// Defined here, before the initialiser below that fills them: within one source file
// statics are built in order.
EMatrix<int16_t> CVoiceOld::_harmstab;
CHarmstab* CVoiceOld::_harmstab_holder = nullptr;
double CVoiceOld::_harms_phase[CVoiceOld::kHarmonics];
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool CVoiceOld::_wide_band_sums = __builtin_cpu_supports("avx2");
bool CVoiceOld::_avx512_band_sums = __builtin_cpu_supports("avx512bw");
#else
bool CVoiceOld::_wide_band_sums = false;
bool CVoiceOld::_avx512_band_sums = false;
#endif
int16_t CVoiceOld::_gauss_noise[CVoiceOld::kGaussNoiseLen];

// The holder counts the users of the table's memory, which the matrix's buffer owns.
CHarmstab::~CHarmstab()
{
    if (refcount > 0)
        --refcount;
    if (refcount == 0)
        data = nullptr;
}

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// A fixed-seed generator for the tables' values past their first entries.
struct CTableRandom
{
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

void fill_harms_phase()
{
    static const double kFirst[10] = {0, 0.2917, 0.8222, 0.4115, 0.527, 0.9202, 0.3791, 0.6389, 0.1737, 0.7858};
    CTableRandom rnd{0x5eed0001u};
    for (int k = 0; k < CVoiceOld::kHarmonics; ++k)
        CVoiceOld::_harms_phase[k] = k < 10 ? kFirst[k] : std::floor(rnd.uniform() * 10000.0) / 10000.0;
}

void fill_gauss_noise()
{
    static const int16_t kFirst[10] = {-10004, -9472, 11764, 14517, -13165, 851, 6663, -139, 3194, -23783};
    CTableRandom rnd{0x5eed0002u};
    for (int i = 0; i < CVoiceOld::kGaussNoiseLen; ++i) {
        if (i < 10) {
            CVoiceOld::_gauss_noise[i] = kFirst[i];
            continue;
        }
        const double u1 = 1.0 - rnd.uniform();  // (0, 1]
        const double u2 = rnd.uniform();
        const double g = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2) * 10933.0;
        CVoiceOld::_gauss_noise[i] = static_cast<int16_t>(std::max(-32767.0, std::min(32767.0, std::round(g))));
    }
}

// Each band's wave: the mean of its harmonics at their starting phases over one period
// of the fundamental, scaled to 32767; 16384 phase rows of 32 columns, 24 of them used.
void fill_harmstab()
{
    EMatrix<int16_t>& H = CVoiceOld::_harmstab;
    H.alloc_columns(CVoiceOld::kPhaseRows, CVoiceOld::kTableCols);
    H.row_stride = CVoiceOld::kTableCols;
    H.col_stride = 1;
    fill_band_waves(CVoiceOld::_band_ranges, CVoiceOld::kBands, CVoiceOld::_harms_phase, CVoiceOld::kPhaseRows,
                    CVoiceOld::kTableCols, H.data());
}

struct CVoiceOldTables
{
    CVoiceOldTables()
    {
        fill_harms_phase();
        fill_gauss_noise();
        fill_harmstab();
        CVoiceOld::_harmstab_holder = new CHarmstab(CVoiceOld::_harmstab.data());
    }
    ~CVoiceOldTables()
    {
        delete CVoiceOld::_harmstab_holder;
        CVoiceOld::_harmstab_holder = nullptr;
    }
};
CVoiceOldTables voice_old_tables;

// Samples rendered at once into the span buffer: the longest control hop.
constexpr int kChunk = 2228;

// Samples whose band sums are made before their transient, noise and fade are added.
constexpr int kSub = 256;
constexpr uint32_t kPhaseMask = 0x3fffffffu;

// The band sums of n samples, halved: for each, the 32-bit sum over the bands (G
// groups of 8) of the band's amplitude, moved from amp toward amp + diff by the
// window weight W[s] (Q15, only the low 16 bits of each step count), times the band's
// wave value in the table row of the phase. Sums wrap in 32 bits as packed arithmetic
// does. The phase moves by inc per sample, inc by slope. Out is int32_t, or float for
// the sums as floats. How the step is made:
enum StepKind {
    kStepGeneral,   // any diff and weight
    kStepUnsigned,  // every W[s] >= 0
    kStepDoubled    // diff holds 2 x the differences, each of them within [-16384, 16383]
};

inline void put(int32_t v, int32_t* out) { *out = v; }
inline void put(int32_t v, float* out) { *out = static_cast<float>(v); }

#if defined(__SSE2__)
inline void put4(__m128i v, int32_t* out) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
inline void put4(__m128i v, float* out) { _mm_storeu_ps(out, _mm_cvtepi32_ps(v)); }

// Four samples' halved band sums from their products (four lanes each).
template <typename Out>
inline void put_sums4(__m128i c0, __m128i c1, __m128i c2, __m128i c3, Out* out)
{
    const __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(c0, c1), _mm_unpackhi_epi32(c0, c1));
    const __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(c2, c3), _mm_unpackhi_epi32(c2, c3));
    put4(_mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23)), 1), out);
}

// One sample's halved band sum from its products.
template <typename Out>
inline void put_sum(__m128i acc, Out* out)
{
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    put(_mm_cvtsi128_si32(acc) >> 1, out);
}
#endif

template <int G, int kStep, typename Out>
void band_sums(const int16_t* table, const int16_t* amp, const int16_t* diff, const int16_t* W, int n, uint32_t& ph,
               int64_t& inc, int64_t slope, Out* out)
{
    constexpr int kCols = CVoiceOld::kTableCols;
#if defined(__SSE2__)
    // One group's products, summed in pairs into 32 bits. The step is the low 16 bits
    // of d x w >> 15. For a d within 15 bits it is the high product of 2d and w. For
    // w >= 0 the unsigned high product of d and 2w gives it with one multiply: less 2w
    // where d is negative (neg = d >> 15) and taken modulo 2^16. wv holds the weight
    // as the step kind takes it (2w for kStepUnsigned) in every lane.
    const auto group = [](__m128i a, __m128i d, __m128i neg, __m128i wv, const int16_t* h) {
        __m128i step;
        if (kStep == kStepDoubled) {
            step = _mm_mulhi_epi16(d, wv);
        } else if (kStep == kStepUnsigned) {
            step = _mm_sub_epi16(_mm_mulhi_epu16(d, wv), _mm_and_si128(neg, wv));
        } else {
            const __m128i lo = _mm_mullo_epi16(d, wv);
            const __m128i hi = _mm_mulhi_epi16(d, wv);
            step = _mm_or_si128(_mm_srli_epi16(lo, 15), _mm_slli_epi16(hi, 1));
        }
        return _mm_madd_epi16(_mm_add_epi16(a, step), _mm_load_si128(reinterpret_cast<const __m128i*>(h)));
    };
    const __m128i* A = reinterpret_cast<const __m128i*>(amp);
    const __m128i* D = reinterpret_cast<const __m128i*>(diff);
    const __m128i a0 = _mm_load_si128(A), d0 = _mm_load_si128(D);
    const __m128i a1 = G > 1 ? _mm_load_si128(A + 1) : _mm_setzero_si128();
    const __m128i d1 = G > 1 ? _mm_load_si128(D + 1) : _mm_setzero_si128();
    const __m128i a2 = G > 2 ? _mm_load_si128(A + 2) : _mm_setzero_si128();
    const __m128i d2 = G > 2 ? _mm_load_si128(D + 2) : _mm_setzero_si128();
    const __m128i n0 = _mm_srai_epi16(d0, 15), n1 = _mm_srai_epi16(d1, 15), n2 = _mm_srai_epi16(d2, 15);
    uint32_t p = ph;
    int64_t i = inc;
    // The products of one sample, in four 32-bit lanes whose sum is the band sum.
    const auto products = [&](__m128i wv) {
        const int16_t* row = table + static_cast<size_t>(p >> 16) * kCols;
        p = (p + static_cast<uint32_t>(i)) & kPhaseMask;
        i += slope;
        __m128i acc = group(a0, d0, n0, wv, row);
        if (G > 1)
            acc = _mm_add_epi32(acc, group(a1, d1, n1, wv, row + 8));
        if (G > 2)
            acc = _mm_add_epi32(acc, group(a2, d2, n2, wv, row + 16));
        return acc;
    };
    int s = 0;
    // Four samples at a time: their weights spread from one load, their lanes summed
    // together.
    for (; s + 4 <= n; s += 4) {
        __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(W + s));
        if (kStep == kStepUnsigned)
            w = _mm_add_epi16(w, w);
        w = _mm_unpacklo_epi16(w, w);  // w0 w0 w1 w1 w2 w2 w3 w3
        const __m128i c0 = products(_mm_shuffle_epi32(w, _MM_SHUFFLE(0, 0, 0, 0)));
        const __m128i c1 = products(_mm_shuffle_epi32(w, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m128i c2 = products(_mm_shuffle_epi32(w, _MM_SHUFFLE(2, 2, 2, 2)));
        const __m128i c3 = products(_mm_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 3, 3)));
        put_sums4(c0, c1, c2, c3, out + s);
    }
    for (; s < n; ++s) {
        const int16_t w = W[s];
        put_sum(products(_mm_set1_epi16(kStep == kStepUnsigned ? static_cast<int16_t>(static_cast<uint16_t>(2 * w)) : w)),
                out + s);
    }
    ph = p;
    inc = i;
#else
    for (int s = 0; s < n; ++s) {
        const int16_t* row = table + static_cast<size_t>(ph >> 16) * kCols;
        ph = (ph + static_cast<uint32_t>(inc)) & kPhaseMask;
        inc += slope;
        const int16_t w = W[s];
        uint32_t acc = 0;
        for (int b = 0; b < G * 8; ++b) {
            const int32_t step = (static_cast<int32_t>(diff[b]) * w) >> (kStep == kStepDoubled ? 16 : 15);
            const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(amp[b] + step));
            acc += static_cast<uint32_t>(static_cast<int32_t>(v) * row[b]);
        }
        put(static_cast<int32_t>(acc) >> 1, out + s);
    }
#endif
}

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVEX_OLD_WIDE_SUMS 1
__attribute__((target("avx512f"))) inline void put16(__m512i v, int32_t* out) { _mm512_storeu_si512(out, v); }
__attribute__((target("avx512f"))) inline void put16(__m512i v, float* out) { _mm512_storeu_ps(out, _mm512_cvtepi32_ps(v)); }

// The band sums of kStepDoubled with 2 or 3 groups on processors with AVX2: the first
// two groups in one 256-bit vector, and with 3 groups the third of two samples in
// another (three multiplies a sample for the bands' steps and products instead of four).
// The same integer arithmetic as band_sums, and sums that wrap in 32 bits do not depend
// on the order of their additions: the same sums.
template <int G, typename Out>
__attribute__((target("avx2"))) void wide_band_sums(const int16_t* table, const int16_t* amp, const int16_t* diff,
                                                    const int16_t* W, int n, uint32_t& ph, int64_t& inc, int64_t slope,
                                                    Out* out)
{
    static_assert(G == 2 || G == 3, "two or three groups");
    constexpr int kCols = CVoiceOld::kTableCols;
    const __m256i a01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(amp));
    const __m256i d01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(diff));
    const __m128i a2 = G > 2 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(amp) + 2) : _mm_setzero_si128();
    const __m128i d2 = G > 2 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff) + 2) : _mm_setzero_si128();
    uint32_t p = ph;
    int64_t i = inc;
    // The products of one sample, in eight 32-bit lanes whose sum is the band sum (the
    // third group's in the lower four); wv holds the weight in every lane. (A statement
    // expression: a lambda would not take the function's target.)
#define TALVEX_WIDE_PRODUCTS(wv_expr)                                                                              \
    ({                                                                                                             \
        const __m256i wv = (wv_expr);                                                                              \
        const int16_t* row = table + static_cast<size_t>(p >> 16) * kCols;                                         \
        p = (p + static_cast<uint32_t>(i)) & kPhaseMask;                                                           \
        i += slope;                                                                                                \
        const __m256i h01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));                             \
        __m256i acc = _mm256_madd_epi16(_mm256_add_epi16(a01, _mm256_mulhi_epi16(d01, wv)), h01);                  \
        if (G > 2) {                                                                                               \
            const __m128i h2 = _mm_load_si128(reinterpret_cast<const __m128i*>(row + 16));                         \
            const __m128i c2 = _mm_madd_epi16(_mm_add_epi16(a2, _mm_mulhi_epi16(d2, _mm256_castsi256_si128(wv))), h2); \
            acc = _mm256_add_epi32(acc, _mm256_zextsi128_si256(c2));                                               \
        }                                                                                                          \
        acc;                                                                                                       \
    })
    int s = 0;
    if (G == 3) {
        // The third group of two samples in one 256-bit vector: samples 0 and 2 of four
        // in one, 1 and 3 in the other, each half with its sample's weight and row.
        const __m256i a22 = _mm256_broadcastsi128_si256(a2), d22 = _mm256_broadcastsi128_si256(d2);
        for (; s + 4 <= n; s += 4) {
            __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(W + s));
            w = _mm_unpacklo_epi16(w, w);  // w0 w0 w1 w1 w2 w2 w3 w3
            const __m256i ww = _mm256_broadcastsi128_si256(w);
            __m256i wv[4], c[4];
            const int16_t* rows[4];
            wv[0] = _mm256_shuffle_epi32(ww, _MM_SHUFFLE(0, 0, 0, 0));
            wv[1] = _mm256_shuffle_epi32(ww, _MM_SHUFFLE(1, 1, 1, 1));
            wv[2] = _mm256_shuffle_epi32(ww, _MM_SHUFFLE(2, 2, 2, 2));
            wv[3] = _mm256_shuffle_epi32(ww, _MM_SHUFFLE(3, 3, 3, 3));
            for (int j = 0; j < 4; ++j) {
                rows[j] = table + static_cast<size_t>(p >> 16) * kCols;
                p = (p + static_cast<uint32_t>(i)) & kPhaseMask;
                i += slope;
                c[j] = _mm256_madd_epi16(_mm256_add_epi16(a01, _mm256_mulhi_epi16(d01, wv[j])),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j])));
            }
#define TALVEX_WIDE_THIRD(j, k)                                                                                 \
    _mm256_madd_epi16(_mm256_add_epi16(a22, _mm256_mulhi_epi16(d22, _mm256_blend_epi32(wv[j], wv[k], 0xf0))),   \
                      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(                             \
                                                  reinterpret_cast<const __m128i*>(rows[j] + 16))),              \
                                              _mm_load_si128(reinterpret_cast<const __m128i*>(rows[k] + 16)), 1))
            // Sample j's lanes in the lower half, k's in the upper: the halves of c[j]
            // and c[k] crossed and added, and their third group.
            const __m256i c02 = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_blend_epi32(c[0], c[2], 0xf0), _mm256_permute2x128_si256(c[0], c[2], 0x21)),
                TALVEX_WIDE_THIRD(0, 2));
            const __m256i c13 = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_blend_epi32(c[1], c[3], 0xf0), _mm256_permute2x128_si256(c[1], c[3], 0x21)),
                TALVEX_WIDE_THIRD(1, 3));
            // Lanes 0 and 2 of the lower half hold sample 0, 1 and 3 sample 1; of the
            // upper half samples 2 and 3.
            const __m256i t = _mm256_add_epi32(_mm256_unpacklo_epi32(c02, c13), _mm256_unpackhi_epi32(c02, c13));
            const __m128i lo = _mm256_castsi256_si128(t), hi = _mm256_extracti128_si256(t, 1);
            put4(_mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi)), 1), out + s);
        }
#undef TALVEX_WIDE_THIRD
    }
    for (; s + 4 <= n; s += 4) {
        __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(W + s));
        w = _mm_unpacklo_epi16(w, w);  // w0 w0 w1 w1 w2 w2 w3 w3
        const __m256i ww = _mm256_broadcastsi128_si256(w);
        const __m256i c0 = TALVEX_WIDE_PRODUCTS(_mm256_shuffle_epi32(ww, _MM_SHUFFLE(0, 0, 0, 0)));
        const __m256i c1 = TALVEX_WIDE_PRODUCTS(_mm256_shuffle_epi32(ww, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m256i c2 = TALVEX_WIDE_PRODUCTS(_mm256_shuffle_epi32(ww, _MM_SHUFFLE(2, 2, 2, 2)));
        const __m256i c3 = TALVEX_WIDE_PRODUCTS(_mm256_shuffle_epi32(ww, _MM_SHUFFLE(3, 3, 3, 3)));
        // The four samples' lanes summed together, as put_sums4 does in each half; then
        // the halves.
        const __m256i t01 = _mm256_add_epi32(_mm256_unpacklo_epi32(c0, c1), _mm256_unpackhi_epi32(c0, c1));
        const __m256i t23 = _mm256_add_epi32(_mm256_unpacklo_epi32(c2, c3), _mm256_unpackhi_epi32(c2, c3));
        const __m256i t = _mm256_add_epi32(_mm256_unpacklo_epi64(t01, t23), _mm256_unpackhi_epi64(t01, t23));
        put4(_mm_srai_epi32(_mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1)), 1), out + s);
    }
    for (; s < n; ++s) {
        const __m256i c = TALVEX_WIDE_PRODUCTS(_mm256_set1_epi16(W[s]));
        put_sum(_mm_add_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1)), out + s);
    }
#undef TALVEX_WIDE_PRODUCTS
    ph = p;
    inc = i;
}

// GCC 12 takes the undefined pass-through vectors of its AVX-512 intrinsics for
// uninitialised values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Products summed within each 128-bit lane, four vectors at a time: lane L of u[j] holds
// the sums over lane L of c[4j], c[4j + 1], c[4j + 2] and c[4j + 3], in that order.
template <int kCount>
__attribute__((target("avx512bw"), always_inline)) inline void sums_of_fours(const __m512i* c, __m512i* u)
{
    __m512i t[kCount / 2];
    for (int j = 0; j < kCount / 2; ++j)
        t[j] = _mm512_add_epi32(_mm512_unpacklo_epi32(c[2 * j], c[2 * j + 1]),
                                _mm512_unpackhi_epi32(c[2 * j], c[2 * j + 1]));
    for (int j = 0; j < kCount / 4; ++j)
        u[j] = _mm512_add_epi32(_mm512_unpacklo_epi64(t[2 * j], t[2 * j + 1]),
                                _mm512_unpackhi_epi64(t[2 * j], t[2 * j + 1]));
}

// The 128-bit lanes of x and y added in pairs: lanes 0 + 1 and 2 + 3 of x, then of y.
__attribute__((target("avx512f"), always_inline)) inline __m512i sums_of_lane_pairs(__m512i x, __m512i y)
{
    return _mm512_add_epi32(_mm512_shuffle_i32x4(x, y, _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm512_shuffle_i32x4(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The band sums of kStepDoubled with 3 groups on processors with AVX-512BW: a sample's
// whole table row (the 24 bands and the 8 unused columns, whose amplitudes and steps are
// 0) in one 512-bit vector, 16 samples at a time; the rest of the span as
// wide_band_sums makes it. amp and diff hold kTableCols values. The same integer
// arithmetic, and so the same sums.
template <typename Out>
__attribute__((target("avx512bw"))) void widest_band_sums(const int16_t* table, const int16_t* amp,
                                                          const int16_t* diff, const int16_t* W, int n, uint32_t& ph,
                                                          int64_t& inc, int64_t slope, Out* out)
{
    constexpr int kCols = CVoiceOld::kTableCols;
    static_assert(kCols == 32, "one row in one vector");
    // Only the used columns are read: the row's 48 bytes share a cache line where the
    // whole 64 would not.
    constexpr __mmask32 kUsed = (1u << CVoiceOld::kBands) - 1;
    const __m512i a = _mm512_loadu_si512(amp);
    const __m512i d = _mm512_loadu_si512(diff);
    uint32_t p = ph;
    int64_t i = inc;
    int s = 0;
    for (; s + 16 <= n; s += 16) {
        __m512i c[16];
        for (int j = 0; j < 16; ++j) {
            const int16_t* row = table + static_cast<size_t>(p >> 16) * kCols;
            p = (p + static_cast<uint32_t>(i)) & kPhaseMask;
            i += slope;
            const __m512i step = _mm512_mulhi_epi16(d, _mm512_set1_epi16(W[s + j]));
            c[j] = _mm512_madd_epi16(_mm512_add_epi16(a, step), _mm512_maskz_loadu_epi16(kUsed, row));
        }
        // The sixteen samples' lanes summed together: fours of samples in each 128-bit
        // lane, then the four lanes of each four across the vectors.
        __m512i u[4];
        sums_of_fours<16>(c, u);
        const __m512i v0 = sums_of_lane_pairs(u[0], u[1]), v1 = sums_of_lane_pairs(u[2], u[3]);
        put16(_mm512_srai_epi32(sums_of_lane_pairs(v0, v1), 1), out + s);
    }
    ph = p;
    inc = i;
    if (s < n)
        wide_band_sums<3, Out>(table, amp, diff, W + s, n - s, ph, inc, slope, out + s);
}

// The same with 2 groups: the 16 bands of two samples in one 512-bit vector, the first
// sample's in the lower half, 16 samples at a time; the rest of the span as
// wide_band_sums makes it.
template <typename Out>
__attribute__((target("avx512bw"))) void widest_band_sums_16(const int16_t* table, const int16_t* amp,
                                                             const int16_t* diff, const int16_t* W, int n,
                                                             uint32_t& ph, int64_t& inc, int64_t slope, Out* out)
{
    constexpr int kCols = CVoiceOld::kTableCols;
    const __m512i a = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(amp)));
    const __m512i d = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(diff)));
    // Lanes 0 to 15 take weight 0, lanes 16 to 31 weight 1 (of a pair); the pair k moves
    // both up by 2k.
    const __m512i pair = _mm512_set_epi16(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0);
    // The sums come out as samples 0 2 4 6 | 1 3 5 7 | 8 10 12 14 | 9 11 13 15.
    const __m512i order = _mm512_set_epi32(15, 11, 14, 10, 13, 9, 12, 8, 7, 3, 6, 2, 5, 1, 4, 0);
    uint32_t p = ph;
    int64_t i = inc;
    int s = 0;
    for (; s + 16 <= n; s += 16) {
        const __m512i w16 = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(W + s)));
        __m512i c[8];
        for (int k = 0; k < 8; ++k) {
            const int16_t* r0 = table + static_cast<size_t>(p >> 16) * kCols;
            p = (p + static_cast<uint32_t>(i)) & kPhaseMask;
            i += slope;
            const int16_t* r1 = table + static_cast<size_t>(p >> 16) * kCols;
            p = (p + static_cast<uint32_t>(i)) & kPhaseMask;
            i += slope;
            const __m512i rows =
                _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0))),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1)), 1);
            const __m512i wv = _mm512_permutexvar_epi16(_mm512_add_epi16(pair, _mm512_set1_epi16(static_cast<short>(2 * k))), w16);
            c[k] = _mm512_madd_epi16(_mm512_add_epi16(a, _mm512_mulhi_epi16(d, wv)), rows);
        }
        __m512i u[2];
        sums_of_fours<8>(c, u);
        put16(_mm512_srai_epi32(_mm512_permutexvar_epi32(order, sums_of_lane_pairs(u[0], u[1])), 1), out + s);
    }
    ph = p;
    inc = i;
    if (s < n)
        wide_band_sums<2, Out>(table, amp, diff, W + s, n - s, ph, inc, slope, out + s);
}
#pragma GCC diagnostic pop
#endif

// The same for a voice without bands: the sums are 0 and only the phase moves.
template <typename Out>
void no_band_sums(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int n, uint32_t& ph, int64_t& inc,
                  int64_t slope, Out* out)
{
    for (int s = 0; s < n; ++s) {
        ph = (ph + static_cast<uint32_t>(inc)) & kPhaseMask;
        inc += slope;
        out[s] = 0;
    }
}

template <typename Out>
using BandSums = void (*)(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int, uint32_t&, int64_t&,
                          int64_t, Out*);
// By step kind and group count.
template <typename Out>
constexpr BandSums<Out> kBandSums[3][4] = {
    {no_band_sums<Out>, band_sums<1, kStepGeneral, Out>, band_sums<2, kStepGeneral, Out>, band_sums<3, kStepGeneral, Out>},
    {no_band_sums<Out>, band_sums<1, kStepUnsigned, Out>, band_sums<2, kStepUnsigned, Out>, band_sums<3, kStepUnsigned, Out>},
    {no_band_sums<Out>, band_sums<1, kStepDoubled, Out>, band_sums<2, kStepDoubled, Out>, band_sums<3, kStepDoubled, Out>}};

// The band sums for a step kind and group count: the AVX2 ones where they exist and
// the voices use them.
template <typename Out>
BandSums<Out> band_sums_for(int kind, int groups)
{
#if defined(TALVEX_OLD_WIDE_SUMS)
    if (kind == kStepDoubled && groups >= 2 && CVoiceOld::_wide_band_sums)
    {
        if (CVoiceOld::_avx512_band_sums)
            return groups == 2 ? widest_band_sums_16<Out> : widest_band_sums<Out>;
        return groups == 2 ? wide_band_sums<2, Out> : wide_band_sums<3, Out>;
    }
#endif
    return kBandSums<Out>[kind][groups];
}

// Whether none of n weights is negative.
bool all_non_negative(const int16_t* W, int n)
{
    int s = 0;
    int16_t m = 0;
#if defined(__SSE2__)
    __m128i v = _mm_setzero_si128();
    for (; s + 8 <= n; s += 8)
        v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(W + s)));
    m = static_cast<int16_t>(_mm_movemask_epi8(v) & 0xaaaa ? -1 : 0);
#endif
    for (; s < n; ++s)
        m = static_cast<int16_t>(m | W[s]);
    return m >= 0;
}

// What a span adds to its band sums per sample: the transient (while tr_on), the
// breath noise (while nz_on) with its amplitude moving from nz_prev to nz_now by the
// window weight, and the fade (while fading).
struct CSpanExtras
{
    uint32_t rec_step;  // position step of the recordings, 9 fractional bits
    bool tr_on;
    const int16_t* T;
    uint32_t tpos, tr_len;
    int32_t tr_amp;
    bool nz_on;
    const int8_t* S;
    uint32_t npos, y, loop_start, loop_end, loop_back;
    int64_t nz_prev, nz_now;
    bool fading;
    float fd, fade_k, fade_to;
};

// The breath-noise recording's next sample index: the position moves by a step (9
// fractional bits) and goes back by a loop's length when it passes the loop's end.
inline uint32_t next_noise_index(uint32_t& npos, uint32_t step, uint32_t start, uint32_t end, uint32_t back)
{
    npos += step;
    const uint32_t ix = npos >> 9;
    if (__builtin_expect(ix >= end, 0)) {
        npos -= back;
        return start;
    }
    return ix;
}

// Samples s to m - 1 of band sums bs with the extras that are on, into o; returns where
// it stopped: at m, or after the sample that ends the transient.
template <bool kTr, bool kNz, bool kFade>
int add_extras(const int32_t* bs, const int16_t* W, int s, int m, CSpanExtras& x, float* o)
{
    for (; s < m; ++s) {
        int64_t V = bs[s];
        if (kTr) {
            V += static_cast<int32_t>(x.T[x.tpos >> 9]) * x.tr_amp;
            x.tpos += x.rec_step;
        }
        if (kNz) {
            const int64_t a = (static_cast<int64_t>(W[s]) * (x.nz_prev - x.nz_now) + x.nz_now * 32768) >> 9;
            V += static_cast<int64_t>(x.S[x.y]) * a;
            x.y = next_noise_index(x.npos, x.rec_step, x.loop_start, x.loop_end, x.loop_back);
        }
        float f = static_cast<float>(V);
        if (kFade) {
            f *= x.fd;
            x.fd = x.fade_to + (x.fd - x.fade_to) * x.fade_k;
        }
        o[s] = f;
        if (kTr && (x.tpos >> 9) >= x.tr_len) {
            x.tr_on = false;
            return s + 1;
        }
    }
    return m;
}

// The breath noise's arithmetic over samples s to m - 1 (see add_noise). Always inlined,
// so that the caller's instruction set decides how wide it runs: integer products, and
// sums exact in double, so the samples are the same either way.
__attribute__((always_inline)) inline void noise_sums(const int32_t* bs, const int16_t* W, const int32_t* v, int s,
                                                      int m, int32_t d, int32_t now, float* o)
{
    for (int i = s; i < m; ++i) {
        const int32_t a = ((static_cast<int32_t>(W[i]) * d) >> 9) + now;
        o[i] = static_cast<float>(static_cast<double>(bs[i]) + static_cast<double>(v[i] * a));
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVEX_WIDE_NOISE 1
// The same on processors with AVX-512.
__attribute__((target("avx512f"))) void noise_sums_widest(const int32_t* bs, const int16_t* W, const int32_t* v,
                                                          int s, int m, int32_t d, int32_t now, float* o)
{
    noise_sums(bs, W, v, s, m, d, now, o);
}
const bool widest_noise = __builtin_cpu_supports("avx512f");
#endif

// The breath noise alone: the same sums as add_extras, the walk through the recording
// first and then the arithmetic a whole run at a time. The walk's steps that neither
// reach the loop's end nor pass 32 bits (all but a few) go in runs without a test each.
// The amplitude's shift splits exactly ((w * d + now * 32768) >> 9 = ((w * d) >> 9) +
// now * 64, every term within 32 bits), and the sum with the band sum is exact in double,
// so its rounding to float is the 64-bit integer's.
int add_noise(const int32_t* bs, const int16_t* W, int s, int m, CSpanExtras& x, float* o)
{
    int32_t v[kSub];
    const int8_t* S = x.S;
    const uint32_t step = x.rec_step, end = x.loop_end, start = x.loop_start, back = x.loop_back;
    // Positions below this are plain steps: npos + step below it neither wraps in 32
    // bits nor reaches the loop's end.
    const uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(end) << 9, uint64_t(1) << 32);
    uint32_t npos = x.npos, y = x.y;
    for (int i = s; i < m;) {
        const uint64_t room = step == 0 ? UINT64_MAX : npos < limit ? (limit - 1 - npos) / step : 0;
        const int run = static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(m - i)));
        for (int k = 0; k < run; ++k) {
            v[i + k] = S[y];
            npos += step;
            y = npos >> 9;
        }
        i += run;
        if (i < m) {
            v[i++] = S[y];
            y = next_noise_index(npos, step, start, end, back);
        }
    }
    x.npos = npos;
    x.y = y;
    const int32_t d = static_cast<int32_t>(x.nz_prev - x.nz_now);
    const int32_t now = static_cast<int32_t>(x.nz_now) * 64;
#if defined(TALVEX_WIDE_NOISE)
    if (widest_noise) {
        noise_sums_widest(bs, W, v, s, m, d, now, o);
        return m;
    }
#endif
    noise_sums(bs, W, v, s, m, d, now, o);
    return m;
}

using AddExtras = int (*)(const int32_t*, const int16_t*, int, int, CSpanExtras&, float*);
// By transient, noise and fade.
constexpr AddExtras kAddExtras[2][2][2] = {
    {{add_extras<false, false, false>, add_extras<false, false, true>},
     {add_noise, add_extras<false, true, true>}},
    {{add_extras<true, false, false>, add_extras<true, false, true>},
     {add_extras<true, true, false>, add_extras<true, true, true>}}};

// A double held to [lo, hi]; not a number gives 0.
inline double held(double x, double lo, double hi)
{
    if (!(x == x))
        return 0.0;
    return x < lo ? lo : (x > hi ? hi : x);
}

}  // namespace

void CVoiceOld::render_span(int k)
{
    if (k <= 0 || !event || !channel || !channel->core || !event->program)
        return;
    CNoteOnEventOld* e = event;
    // The mode is looked up once for the span.
    const CPlayingMode* m = event_mode();
    CInstrOld* in = old_instr_of_mode(m);
    if (!m || !in || !(fs > 0.0) || hop <= 0 || !_harmstab_holder)
        return;
    CSynthCore* core = channel->core;
    CReverb& rings = core->reverb;

    // Gain: the mode's gain and hidden volume, the instrument's gain and the scale of
    // the 32-bit band sum.
    float G = mode_gain.of(mode_param(m, kGain, true));
    if (core->midi_enable_pair[0])
        G *= hidden_gain.of(hidden_volume_db(mode_param(m, kHiddenVolume, false)));
    G = G * instr_gain * (1.0f / 2147483648.0f);

    // The player's taps (or its pan); the level rides on the tap gains.
    float gain_l[CPlayerTaps::kMaxTaps], gain_r[CPlayerTaps::kMaxTaps];
    int32_t pos_l[CPlayerTaps::kMaxTaps], pos_r[CPlayerTaps::kMaxTaps];
    const uint32_t off = static_cast<uint32_t>(time) - core->sample_clock + static_cast<uint32_t>(rings.write_pos);
    const int taps = CPlayerTaps::setup(*e->program, e->player_ix, pan, absorb_gain.of(mode_param(m, kAbsorb, false)),
                                        static_cast<int32_t>(off & static_cast<uint32_t>(rings.ring_mask)),
                                        rings.ring_mask, e->program->players_gain, G, gain_l, gain_r, pos_l, pos_r);
    if (taps == 0)
        return;

    // Phase increment in table rows per sample, 16 fractional bits, and its slope.
    const int p0 = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(hop) - frame_left, hop - 1)));
    const double rows_per_hz = static_cast<double>(kPhaseRows) / fs;
    // The glide from the previous frame's frequency to this one's is laid out for the
    // whole frame (its start and its step per sample), and the span takes its part from
    // sample p0 on: the same increments however the frame is cut into spans.
    double i0, slope = 0.0;
    if (body_state == kBodyAttackFrame) {
        i0 = std::trunc(freq * rows_per_hz * 65536.0);
    } else {
        slope = std::trunc(static_cast<double>(freq - prev_freq) * rows_per_hz / static_cast<double>(hop) * 65536.0);
        i0 = std::trunc(static_cast<double>(prev_freq) * rows_per_hz * 65536.0) + slope * static_cast<double>(p0);
    }
    // Held far beyond any audible rate so that nothing overflows; the phase keeps 30 bits.
    int64_t inc = static_cast<int64_t>(held(i0, -1073741824.0, 1073741824.0));
    const int64_t inc_slope = static_cast<int64_t>(held(slope, -1073741824.0, 1073741824.0));

    // The bands' amplitudes of this frame and their steps toward the previous frame's;
    // bands above the band count stay silent.
    const int bands = std::max(0, std::min<int>(num_bands, kBands));
    const int groups = (bands + 7) / 8;
    alignas(64) int16_t amp_now[kTableCols] = {};
    alignas(64) int16_t amp_diff[kTableCols] = {};
    alignas(64) int16_t amp_diff2[kTableCols] = {};
    bool small_diffs = true;
    for (int b = 0; b < bands; ++b) {
        amp_now[b] = amp[b];
        amp_diff[b] = static_cast<int16_t>(static_cast<uint16_t>(prev_amp[b] - amp[b]));
        small_diffs = small_diffs && amp_diff[b] >= -16384 && amp_diff[b] <= 16383;
        amp_diff2[b] = static_cast<int16_t>(static_cast<uint16_t>(2 * amp_diff[b]));
    }

    // Position steps of the recordings, 9 fractional bits.
    const uint32_t rec_step = static_cast<uint32_t>(held(std::trunc(in->rate / fs * 512.0), 0.0, 16777216.0));

    // Transient: players 0 to 2.
    bool tr_on = transient_state == 2 && transient && e->player_ix <= 2;
    const int16_t* T = nullptr;
    uint32_t tr_len = 0;
    int32_t tr_amp = 0;
    if (tr_on) {
        T = transient->samples.data();
        tr_len = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(transient->count, static_cast<int64_t>(transient->samples.size()))));
        tr_amp = static_cast<int32_t>(transient_amp) >> 2;
        if ((transient_pos >> 9) >= tr_len) {
            transient_state = 1;
            tr_on = false;
        }
    }

    // Breath noise: players 0 and 1, when the instrument has the noise model.
    bool nz_on = noise_state == 2 && noise && e->player_ix <= 1 && in->noise_mode == 2;
    const int8_t* S = nullptr;
    uint32_t loop_start = 0, loop_end = 0, y = 0;
    if (nz_on) {
        S = noise->samples.data();
        const CNoiseDesc::PlayLoop loop = noise->play_loop(in->hop);
        loop_end = loop.end;
        if (loop_end == 0) {
            nz_on = false;
        } else {
            loop_start = loop.start;
            y = noise_pos >> 9;
            if (y >= loop_end) {
                y = loop_start;
                noise_pos = loop_start << 9;
            }
        }
    }
    const uint32_t loop_back = static_cast<uint32_t>((static_cast<uint64_t>(loop_end - loop_start) << 9) & 0xffffffffu);
    const int64_t nz_prev = prev_noise_amp, nz_now = noise_amp;

    // Fade, held so that it moves monotonically toward its end (1, or 0 for a voice
    // handing its note over) and never beyond; a voice fading out stays on the fade.
    const float to = fade_to < 0.5f ? 0.0f : 1.0f;
    const bool fading = to == 0.0f || fade < 0.99999f;
    float fade_k = fading ? static_cast<float>(held(fade_coef, 0.0, 1.0)) : 0.0f;
    float fd = fading ? static_cast<float>(held(fade, 0.0, 1.0)) : 1.0f;

    const int16_t* table = _harmstab.data();
    const int16_t* window = core->sin_win;
    const int adv = core->adv;
    const bool plain = !tr_on && !nz_on && !fading;
    CSpanExtras x{rec_step, tr_on, T, transient_pos, tr_len, tr_amp, nz_on, S, noise_pos, y, loop_start, loop_end,
                  loop_back, nz_prev, nz_now, fading, fd, fade_k, to};
    alignas(32) float out[kChunk];
    alignas(16) int16_t w_local[kChunk];
    alignas(16) int32_t bs[kSub];
    uint32_t ph = phase & kPhaseMask;  // 30 bits: a row of the table

    for (int done = 0; done < k;) {
        const int n = std::min(k - done, kChunk);
        const int pc = p0 + done;
        // The second half of the cross-fade window falls from 32767 at the frame's
        // first sample; positions beyond the engine's window weigh 0.
        const int16_t* W;
        if (window && pc + n <= adv) {
            W = window + adv + pc;
        } else {
            for (int s = 0; s < n; ++s)
                w_local[s] = window && pc + s < adv ? window[adv + pc + s] : 0;
            W = w_local;
        }
        for (int s0 = 0; s0 < n; s0 += kSub) {
            const int m = std::min(n - s0, kSub);
            float* o = out + s0;
            const int kind = small_diffs ? kStepDoubled : all_non_negative(W + s0, m) ? kStepUnsigned : kStepGeneral;
            const int16_t* D = small_diffs ? amp_diff2 : amp_diff;
            if (plain) {
                band_sums_for<float>(kind, groups)(table, amp_now, D, W + s0, m, ph, inc, inc_slope, o);
                continue;
            }
            band_sums_for<int32_t>(kind, groups)(table, amp_now, D, W + s0, m, ph, inc, inc_slope, bs);
            for (int s = 0; s < m;)
                s = kAddExtras[x.tr_on][x.nz_on][x.fading](bs, W + s0, s, m, x, o);
        }
        CPlayerTaps::add(out, n, rings, taps, gain_l, gain_r, pos_l, pos_r);
        done += n;
    }
    if (tr_on && !x.tr_on)
        transient_state = 1;
    transient_pos = x.tpos;
    noise_pos = x.npos;
    phase = ph;
    if (fading)
        fade = x.fd;
}
