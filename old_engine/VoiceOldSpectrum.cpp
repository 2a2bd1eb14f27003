// The old voice's per-frame pitch, band amplitudes and breath-noise amplitude.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/SectionPlace.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/Pitch2Freq.h"
#include "old_engine/ChannelOld.h"
#include "old_engine/InstrOld.h"
#include "old_engine/OldArrayAccess.h"
#include "old_engine/VoiceOldAccess.h"
#include "old_engine/VoiceOld.h"
#include "programs/InstrProgram.h"
#include "programs/PlayingMode.h"

namespace {

// Scale of the Gaussian noise that drives the extension filters.
constexpr float kExtNoiseScale = 9.081927e-5f;
// Bend beyond which the pitch carries no vibrato, in semitones.
constexpr float kBendFree = 0.125f;
// Band levels above this many dB are held there, so that the loudness sum stays finite.
constexpr double kMaxBandDb = 300.0;
// ln(10) / 20: a level in dB times this is the natural log of its amplitude.
constexpr double kLn10Over20 = 0.11512925464970228420089957273422;

// One step of an extension filter over its history h (newest first): the prediction
// from order taps coef(j), plus, for code 0, the next value of the Gaussian noise
// times noise_gain; the history moves one place on and takes the output as its newest.
template <typename Coef>
float extend_step(Coef coef, float* h, int order, int16_t code, float noise_gain, int32_t& noise_ix)
{
    float y = 0.0f;
    for (int j = 0; j < order; ++j)
        y -= coef(j) * h[j];
    if (code == 0) {
        if (noise_ix < 0 || noise_ix >= CVoiceOld::kGaussNoiseLen)
            noise_ix = 0;
        y += static_cast<float>(CVoiceOld::_gauss_noise[noise_ix]) * kExtNoiseScale * noise_gain;
        noise_ix = noise_ix + 1 == CVoiceOld::kGaussNoiseLen ? 0 : noise_ix + 1;
    }
    // The output in at the front, each value one place on (element by element: a
    // history of a few values, which a block copy would only slow down).
    float carry = y;
    for (int j = 0; j < std::max(order, 1); ++j) {
        const float older = h[j];
        h[j] = carry;
        carry = older;
    }
    return y;
}

// keep where the bits of keep_mask are set, take elsewhere: a choice without a branch,
// so that the loops that choose run across bands.
inline float pick(float keep, float take, int32_t keep_mask)
{
    uint32_t k, t;
    __builtin_memcpy(&k, &keep, 4);
    __builtin_memcpy(&t, &take, 4);
    const uint32_t m = static_cast<uint32_t>(keep_mask);
    const uint32_t r = (k & m) | (t & ~m);
    float v;
    __builtin_memcpy(&v, &r, 4);
    return v;
}

// One step of the bands' extension filters: for each band b below coded whose code is
// not -1, the step extend_step makes with the history of tap j at hist[kBands * j + b],
// the coefficients coefs(b, j) and, for code 0, the noise gain ng[b]; the output goes
// into the history and into out[b]. The Gaussian noise is drawn in band order; the
// filters' arithmetic runs across bands, each band's in the same order as alone.
void extend_bands(const COldMatrixBlock<float>& coefs, const int16_t* codes, const float* ng, int coded, int order,
                  float* hist, float* out, int32_t& noise_ix)
{
    constexpr int kB = CVoiceOld::kBands;
    if (order <= 0 || coded <= 0)
        return;
    float cbuf[CVoiceOld::kMaxFilterOrder][kB];
    const float* col[CVoiceOld::kMaxFilterOrder];
    for (int j = 0; j < order; ++j)
        col[j] = coefs.column(j, coded, cbuf[j]);
    int32_t noisy[kB], skip[kB];
    float nz[kB], y[kB];
    int32_t ix = noise_ix;
    for (int b = 0; b < coded; ++b) {
        noisy[b] = codes[b] == 0 ? -1 : 0;
        skip[b] = codes[b] == -1 ? -1 : 0;
        nz[b] = 0.0f;
        if (codes[b] == 0) {
            if (ix < 0 || ix >= CVoiceOld::kGaussNoiseLen)
                ix = 0;
            nz[b] = static_cast<float>(CVoiceOld::_gauss_noise[ix]) * kExtNoiseScale * ng[b];
            ix = ix + 1 == CVoiceOld::kGaussNoiseLen ? 0 : ix + 1;
        }
    }
    noise_ix = ix;
    for (int b = 0; b < coded; ++b)
        y[b] = 0.0f;
    for (int j = 0; j < order; ++j) {
        const float* c = col[j];
        const float* h = hist + kB * j;
        for (int b = 0; b < coded; ++b)
            y[b] -= c[b] * h[b];
    }
    for (int b = 0; b < coded; ++b)
        y[b] = pick(y[b], y[b] + nz[b], ~noisy[b]);
    // The skipped bands keep their values.
    for (int j = order - 1; j >= 1; --j) {
        float* h = hist + kB * j;
        const float* newer = hist + kB * (j - 1);
        for (int b = 0; b < coded; ++b)
            h[b] = pick(h[b], newer[b], skip[b]);
    }
    for (int b = 0; b < coded; ++b) {
        hist[b] = pick(hist[b], y[b], skip[b]);
        out[b] = pick(out[b], y[b], skip[b]);
    }
}

// A filter's order as the voice plays it: the histories hold six values.
int played_order(int16_t order)
{
    return std::max(0, std::min<int>(order, CVoiceOld::kMaxFilterOrder));
}


// 2^(j / 64) for j = 0 to 63.
struct CExpTable
{
    double two_pow[64];
    CExpTable()
    {
        for (int j = 0; j < 64; ++j)
            two_pow[j] = std::exp2(j / 64.0);
    }
};
const CExpTable exp_table;

// exp of n values into y, within 4 units in the last place of std::exp's: with
// k = round(64 x / ln 2), 2^(k / 64) from the table times a polynomial of the rest
// r = x - k ln 2 / 64, |r| <= ln 2 / 128 (its terms to r^5 / 5!), several at a time;
// std::exp itself beyond |x| = 700 and without SSE2.
#if defined(__SSE2__) && defined(__GNUC__)
// The fast range: |x| up to this.
constexpr double kFastExpRange = 700.0;

// std::exp of those of the first n values beyond the fast range (or not a number): the
// lanes that flagged them computed something else.
inline void redo_beyond_fast_range(const double* x, int n, double* y)
{
    for (int j = 0; j < n; ++j)
        if (!(std::fabs(x[j]) <= kFastExpRange))
            y[j] = std::exp(x[j]);
}

// Lanes of doubles and of their bits, two and four wide.
typedef double CDouble2 __attribute__((vector_size(16)));
typedef uint64_t CBits2 __attribute__((vector_size(16)));
typedef double CDouble4 __attribute__((vector_size(32)));
typedef uint64_t CBits4 __attribute__((vector_size(32)));
typedef double CDouble8 __attribute__((vector_size(64)));
typedef uint64_t CBits8 __attribute__((vector_size(64)));
template <int L> struct CExpLanes;
template <> struct CExpLanes<2> { typedef CDouble2 D; typedef CBits2 U; };
template <> struct CExpLanes<4> { typedef CDouble4 D; typedef CBits4 U; };
template <> struct CExpLanes<8> { typedef CDouble8 D; typedef CBits8 U; };

// The values of one step in L lanes (the compiler's vectors: as wide as the calling
// function's instruction set makes them; each product is rounded before it is added,
// without fused multiply-adds). Sets in flags the lanes of a value beyond the fast
// range (or not a number).
template <int L>
__attribute__((always_inline)) inline void near_exp_lanes(const double* x, double* y, typename CExpLanes<L>::U& flags)
{
    typedef typename CExpLanes<L>::D D;
    typedef typename CExpLanes<L>::U U;
    constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52: k in the low bits
    // k + 1023 x 64 from the bits of k + round: positive for x >= -708.
    constexpr uint64_t kBias = 0x4338000000000000ull - 1023 * 64;
    D v;
    __builtin_memcpy(&v, x, sizeof v);
    const D a = reinterpret_cast<D>(reinterpret_cast<U>(v) & 0x7fffffffffffffffull);
    const U beyond = reinterpret_cast<U>(a > kFastExpRange) | reinterpret_cast<U>(a != a);
    const D kr = v * 92.332482616893656877 + kRound;
    const D k = kr - kRound;
    const D r = (v - k * (6.93147180369123816490e-01 / 64.0)) - k * (1.90821492927058770002e-10 / 64.0);
    D p = (1.0 / 120.0) * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const U kb = reinterpret_cast<U>(kr) - kBias;
    const U two_e = (kb >> 6) << 52;
    D t;
    for (int j = 0; j < L; ++j)
        t[j] = exp_table.two_pow[kb[j] & 63];
    const D e = (t * p) * reinterpret_cast<D>(two_e);
    __builtin_memcpy(y, &e, sizeof e);
    flags |= beyond;
}

// Whether any lane's flag is set.
template <typename U>
__attribute__((always_inline)) inline bool any_lane(const U& v)
{
    uint64_t any = 0;
    for (size_t j = 0; j < sizeof v / sizeof v[0]; ++j)
        any |= v[j];
    return any != 0;
}
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVEX_WIDE_EXPS 1
// Four at a time on processors with AVX2; returns how many it made and flags in
// *beyond whether any of them lies beyond the fast range.
__attribute__((target("avx2"))) int near_exps_wide(const double* x, int n, double* y, bool* beyond)
{
    int i = 0;
    CBits4 flags{};
    for (; i + 4 <= n; i += 4)
        near_exp_lanes<4>(x + i, y + i, flags);
    *beyond |= any_lane(flags);
    return i;
}
const bool wide_exps = __builtin_cpu_supports("avx2");
#endif

void near_exps(const double* x, int n, double* y)
{
    int i = 0;
#if defined(__SSE2__) && defined(__GNUC__)
    bool beyond = false;
#if defined(TALVEX_WIDE_EXPS)
    if (wide_exps)
        i = near_exps_wide(x, n, y, &beyond);
#endif
    CBits2 flags{};
    for (; i + 2 <= n; i += 2)
        near_exp_lanes<2>(x + i, y + i, flags);
    if (beyond || any_lane(flags))
        redo_beyond_fast_range(x, i, y);
#endif
    for (; i < n; ++i)
        y[i] = std::exp(x[i]);
}

// std::exp of n values into y.
void exact_exps(const double* x, int n, double* y)
{
    for (int i = 0; i < n; ++i)
        y[i] = std::exp(x[i]);
}

// Whether values within 1e-11 of their size of the given ones truncate (into 16 bits,
// as the amplitudes are) as they do: each is finite and lies further than that from
// every integer other than 0. With model gains up to kFastGainLimit, the fast
// exponential's few units in the last place grow through the level, the loudness sum
// and its power to less than 1e-13 of a value; the overall gain and the loudness factor
// taken as exponentials of arguments within kFastPowArg add less than 2e-14 each: the
// margin is more than 50 times the sum.
constexpr double kFastGainLimit = 1000.0;
constexpr double kFastPowArg = 30.0;
// Four values a step in the compiler's vectors, their flags gathered across the steps;
// n is a multiple of 4.
__attribute__((always_inline)) inline bool truncate_as_exact(const double* V, int n)
{
    typedef double D4 __attribute__((vector_size(32)));
    typedef int64_t I4 __attribute__((vector_size(32)));
    constexpr double kRound = 6755399441055744.0;
    constexpr uint64_t kAbs = 0x7fffffffffffffffull;
    I4 near{};
    for (int b = 0; b < n; b += 4) {
        D4 v;
        __builtin_memcpy(&v, V + b, sizeof v);
        const D4 a = reinterpret_cast<D4>(reinterpret_cast<I4>(v) & static_cast<int64_t>(kAbs));
        const D4 off = (v - ((v + kRound) - kRound));
        const D4 off_abs = reinterpret_cast<D4>(reinterpret_cast<I4>(off) & static_cast<int64_t>(kAbs));
        // Not finite, or (unless 0 or saturated either way) too near an integer.
        near |= ~(a <= std::numeric_limits<double>::max()) | ((a >= 0.5) & (a <= 65536.0) & (off_abs <= 1e-11 * a));
    }
    uint64_t any = 0;
    for (int j = 0; j < 4; ++j)
        any |= static_cast<uint64_t>(near[j]);
    return any == 0;
}

// A frame's inputs to its band amplitudes: per band the model's sum as -2 s, the model's
// gain and offset, whether the band is modelled, its tilt, frame and attack levels; the
// depth m and attack weight, and the overall gain G. Rows of kBands, zero past the bands.
struct CBandLevels
{
    double neg2s[CVoiceOld::kBands];
    int64_t modelled[CVoiceOld::kBands];  // -1 or 0
    const float* gain;
    const float* offset;
    const float* tilt;
    const float* frame;
    const float* attack;
    float m, attack_weight;
    double gain_db;  // of the overall gain G
};

// The amplitudes before their truncation of all kBands bands (those past the frame's bands
// come out 0), with exps(x, y) for exp of kBands values: each band's level in dB D, its
// amplitude 10^(D/20) and that amplitude's 0.6th power (by exp: cheaper than pow), scaled
// by N so that the bands have the constant loudness sum 4. A level that is not a number
// leaves its band silent. Exps::kLanes bands at a time (4 or 8) in the compiler's
// vectors; always inlined, so that the caller's instruction set decides how wide they
// run. Each lane's arithmetic is the band's own, so the values are the same either way.
typedef double CBandD4 __attribute__((vector_size(32)));
typedef uint64_t CBandU4 __attribute__((vector_size(32)));
typedef float CBandF4 __attribute__((vector_size(16)));
// The band vectors of W lanes: doubles, their bits and floats.
template <int W> struct CBandLanes;
template <> struct CBandLanes<4> { typedef CBandD4 D; typedef CBandU4 U; typedef CBandF4 F; };
template <> struct CBandLanes<8>
{
    typedef double D __attribute__((vector_size(64)));
    typedef uint64_t U __attribute__((vector_size(64)));
    typedef float F __attribute__((vector_size(32)));
};

// A vector's values from p.
#define TALVEX_LOAD_LANES(type, p)             \
    ({                                         \
        type v_;                               \
        __builtin_memcpy(&v_, (p), sizeof v_); \
        v_;                                    \
    })
// The floats from p widened to doubles, in the band vectors FV and DV of the caller.
#define TALVEX_WIDENED_LANES(p) __builtin_convertvector(TALVEX_LOAD_LANES(FV, p), DV)

template <typename Exps>
__attribute__((always_inline)) inline void band_values(const CBandLevels& L, Exps exps, double* V)
{
    constexpr int W = Exps::kLanes;
    typedef typename CBandLanes<W>::D DV;
    typedef typename CBandLanes<W>::U UV;
    typedef typename CBandLanes<W>::F FV;
    constexpr int kB = CVoiceOld::kBands;
    static_assert(kB % W == 0, "whole lanes");
    double e[kB], xa[kB], xs[kB], A[kB], T[kB];
    UV sounding[kB / W];
    exps(L.neg2s, e);
    for (int b = 0; b < kB; b += W) {
        const DV D = TALVEX_WIDENED_LANES(L.gain + b) / (1.0 + TALVEX_LOAD_LANES(DV, e + b)) - TALVEX_WIDENED_LANES(L.offset + b) +
                     TALVEX_WIDENED_LANES(L.tilt + b) + __builtin_convertvector(TALVEX_LOAD_LANES(FV, L.frame + b) * L.m, DV) +
                     __builtin_convertvector(TALVEX_LOAD_LANES(FV, L.attack + b) * L.attack_weight, DV);
        const UV on = TALVEX_LOAD_LANES(UV, L.modelled + b) & reinterpret_cast<UV>(D == D);
        const UV above = reinterpret_cast<UV>(kMaxBandDb < D);
        const DV held = reinterpret_cast<DV>((above & reinterpret_cast<UV>(DV{} + kMaxBandDb)) | (~above & reinterpret_cast<UV>(D)));
        const DV Dh = reinterpret_cast<DV>(reinterpret_cast<UV>(held) & on);
        const DV a = Dh * kLn10Over20, t = Dh * (0.6 * kLn10Over20);
        __builtin_memcpy(xa + b, &a, sizeof a);
        __builtin_memcpy(xs + b, &t, sizeof t);
        sounding[b / W] = on;
    }
    exps(xa, A);
    exps(xs, T);
    double S = 0.0;
    for (int b = 0; b < kB; ++b)
        if (sounding[b / W][b % W])
            S += T[b];
    // G = 10^(gain_db / 20) and N = (4 / S)^1.6667; with the fast exponential, as
    // exponentials where their arguments are moderate.
    double G, N;
    const double xg = L.gain_db * kLn10Over20, xn = S > 0.0 ? 1.6667 * std::log(4.0 / S) : INFINITY;
    if (Exps::kFast && std::fabs(xg) <= kFastPowArg && std::fabs(xn) <= kFastPowArg) {
        G = std::exp(xg);
        N = std::exp(xn);
    } else {
        G = std::pow(10.0, L.gain_db / 20.0);
        N = S > 0.0 ? std::pow(4.0 / S, 1.6667) : 0.0;
    }
    const double scale = N * G * 16383.0;
    for (int b = 0; b < kB; b += W) {
        const DV v = reinterpret_cast<DV>(reinterpret_cast<UV>(TALVEX_LOAD_LANES(DV, A + b) * scale) & sounding[b / W]);
        __builtin_memcpy(V + b, &v, sizeof v);
    }
}
#undef TALVEX_WIDENED_LANES
#undef TALVEX_LOAD_LANES

struct CNearExps
{
    static constexpr bool kFast = true;
    static constexpr int kLanes = 4;
    __attribute__((always_inline)) void operator()(const double* x, double* y) const
    {
        near_exps(x, CVoiceOld::kBands, y);
    }
};
struct CExactExps
{
    static constexpr bool kFast = false;
    static constexpr int kLanes = 4;
    __attribute__((always_inline)) void operator()(const double* x, double* y) const
    {
        exact_exps(x, CVoiceOld::kBands, y);
    }
};

#if defined(TALVEX_WIDE_EXPS)
// The fast exponential of all kBands values W at a time (the lanes past the bands hold
// zeros), in the caller's instruction set: 4 with AVX2, 8 with AVX-512. The AVX-512
// target has fused multiply-adds, which this file is built without: each product is
// rounded before it is added, in every width, and the values are the same.
template <int W>
struct CNearExpsLanes
{
    static constexpr bool kFast = true;
    static constexpr int kLanes = W;
    __attribute__((always_inline)) void operator()(const double* x, double* y) const
    {
        static_assert(CVoiceOld::kBands % W == 0, "whole lanes");
        typename CExpLanes<W>::U flags{};
        for (int i = 0; i < CVoiceOld::kBands; i += W)
            near_exp_lanes<W>(x + i, y + i, flags);
        if (any_lane(flags))
            redo_beyond_fast_range(x, CVoiceOld::kBands, y);
    }
};

// band_values with the fast exponential on processors with AVX2, over all kBands bands
// (the values past the bands are 0).
__attribute__((target("avx2"))) bool near_band_values_wide(const CBandLevels& L, double* V)
{
    band_values(L, CNearExpsLanes<4>(), V);
    return truncate_as_exact(V, CVoiceOld::kBands);
}

// The same with AVX-512.
__attribute__((target("avx512f"))) bool near_band_values_widest(const CBandLevels& L, double* V)
{
    band_values(L, CNearExpsLanes<8>(), V);
    return truncate_as_exact(V, CVoiceOld::kBands);
}
#endif

// band_values with the fast exponential; returns whether they truncate as those of
// std::exp do (see truncate_as_exact: the values past the bands are 0).
bool near_band_values(const CBandLevels& L, double* V)
{
#if defined(TALVEX_WIDE_EXPS)
    if (CVoiceOld::_avx512_spectrum)
        return near_band_values_widest(L, V);
    if (wide_exps)
        return near_band_values_wide(L, V);
#endif
    band_values(L, CNearExps(), V);
    return truncate_as_exact(V, CVoiceOld::kBands);
}

}  // namespace

#if defined(TALVEX_WIDE_EXPS)
bool CVoiceOld::_avx512_spectrum = __builtin_cpu_supports("avx512f");
#else
bool CVoiceOld::_avx512_spectrum = false;
#endif

float CVoiceOld::pitch_freq(float p)
{
    if (!pitch2freq.ready || !(p == p))
        return 440.0f;
    if (!std::isfinite(p))
        return p > 0.0f ? pitch2freq.note_f0(127) : pitch2freq.note_f0(0);
    return pitch2freq.pitch_f0(p);
}

void CVoiceOld::set_band_count(float f)
{
    const CInstrOld* in = event_instr();
    int count = 0;
    if (in && f > 0.0f && fs > 0.0) {
        // The highest harmonic below the lower of the two Nyquist limits.
        const double h = std::trunc(std::min(fs, in->rate) * 0.5 / static_cast<double>(f));
        const int top = std::max(0, std::min<int>(in->max_bands, kBands));
        for (int i = top; i >= 1; --i)
            if (_band_ranges[i - 1][1] <= h) {
                count = i;
                break;
            }
    }
    const int old = std::max(0, std::min<int>(num_bands, kBands));
    for (int b = count; b < old; ++b)
        prev_amp[b] = amp[b] = 0;
    num_bands = static_cast<int16_t>(count);
}

void CVoiceOld::pitch_update()
{
    const CPlayingMode* m = event_mode();
    pitch_update(m, old_instr_of_mode(m));
}

void CVoiceOld::pitch_update(const CPlayingMode* mode, const CInstrOld* in)
{
    if (!event)
        return;
    CNoteOnEventOld* e = event;
    const float bend = channel ? channel->bend : 0.0f;

    if (glide_active) {
        const CNoteDescOld* d = desc_at(in, e->old_desc_ix);
        float x = 1.0f;
        if (d && d->body_frame != glide_frame)
            x = static_cast<float>(trans_frame - glide_frame) / static_cast<float>(d->body_frame - glide_frame);
        x = x == x ? std::max(0.0f, std::min(1.0f, x)) : 1.0f;
        const float g = glide_start + x * glide_offset;
        if (g != pitch_center)
            set_band_count(pitch_freq(pitch_center));
        pitch_center = played_pitch = g;
    } else if (!e->release_requested) {
        const int v = old_head_of(e)->nm_old.voice_count;
        float p;
        if (v < 2) {
            p = note_pitch + bend;
        } else {
            const float L = detune_amount / static_cast<float>(11 - std::min(v, 10));
            const float q = section_place(v, e->player_pos);
            const float t = std::max(-L / 2.0f, std::min(L / 2.0f, (0.75f * q + 0.25f * detune_random) * L / 2.0f)) *
                            detune_pitch_factor;
            detune_amount = 0.95f * detune_amount + 0.05f * mode_param(mode, kDetuneSection, true);
            p = note_pitch + bend + 0.01f * t;
        }
        if (p != pitch_center) {
            pitch_center = p;
            set_band_count(pitch_freq(p));
        } else {
            p = pitch_center;
        }

        // Vibrato from the recording (or its extension filter), scaled by the depth.
        if (std::fabs(bend) > kBendFree || state == kIdle || state == kRelease) {
            played_pitch = p;
        } else if (const CNoteDescOld* d = desc_at(in, play_desc)) {
            float r;
            if (play_mode == kPlayExtend && d->pitch_code != -1) {
                const auto coef = [d](int j) { return old_at(d->pitch_coefs, j, 0.0f); };
                r = extend_step(coef, pitch_hist, played_order(pitch_order), d->pitch_code, d->pitch_noise * d->ext_noise,
                                noise_ix);
            } else {
                r = old_track_at(in->pitch_track, state == kTransition ? trans_frame : frame);
            }
            float w = mod_depth * r;
            if (fs > 0.0 && static_cast<double>(e->nm_old.sounding) / fs > 0.25 && d->first_list.size() <= 2)
                w = std::max(-0.15f, std::min(0.15f, w));
            played_pitch = p + w;
        }
    }

    const float tune = e->program ? e->program->played_smoothed(kTuneInstrument) : 0.0f;
    const float tuning = channel && channel->core ? channel->core->tuning_offset : 0.0f;
    prev_freq = freq;
    freq = pitch_freq(tune * 0.01f + played_pitch + tuning);
}

void CVoiceOld::note_body_harms_update()
{
    note_body_harms_update(event_instr());
}

void CVoiceOld::note_body_harms_update(const CInstrOld* in)
{
    const CNoteDescOld* d = desc_at(in, play_desc);
    if (!d)
        return;
    const float m = mod_depth;
    const float c = smooth;
    const int bands = std::max(0, std::min<int>(num_bands, kBands));
    float o = 0.0f;

    if (play_mode == kPlayExtend) {
        const int order = played_order(band_order);
        const int coded = std::min<int>(bands, static_cast<int>(std::min<size_t>(d->band_codes.size(), kBands)));
        const COldMatrixBlock<float> coefs(d->band_coefs, coded, order);
        float ng[kBands];
        old_fill(d->band_noise, coded, 0.0f, ng);
        for (int b = 0; b < coded; ++b)
            ng[b] *= d->ext_noise;
        extend_bands(coefs, d->band_codes.data(), ng, coded, order, band_hist, frame_db, noise_ix);
        if (d->level_code != -1) {
            const auto coef = [d](int j) { return old_at(d->level_coefs, j, 0.0f); };
            level_db = extend_step(coef, level_hist, played_order(level_order), d->level_code,
                                   d->level_noise * d->ext_noise, noise_ix);
        }
    } else {
        for (int b = 0; b < bands; ++b) {
            frame_db[b] = c * frame_db[b] + (1.0f - c) * static_cast<float>(old_band_frame_at(in->band_db, b, frame)) / 256.0f;
            attack_db[b] = c * attack_db[b] + (1.0f - c) * attack_target_db[b];
        }
        if (channel && channel->bend < -kBendFree && channel->wheel_state == 0)
            o = -4.0f;
        level_db = c * level_db + (1.0f - c) * old_track_at(in->level_track, frame);
    }

    if (state == kTransition) {
        const float x = xfade;
        for (int b = 0; b < bands; ++b)
            frame_db[b] = (1.0f - x) * frame_db[b] +
                          x * static_cast<float>(old_band_frame_at(in->band_db, b, trans_frame)) / 256.0f;
        level_db = (1.0f - x) * level_db + x * old_track_at(in->level_track, trans_frame);
        xfade = std::min(1.0f, x + xfade_step);
    }

    smooth = smooth * smooth_decay;
    level_db = level_db * m + o;

    // The spectral model: one layer from velocity, level, pitch and note kind to a
    // level per band.
    const bool articulated = d->type == 2 || d->type == 9 || d->type == 12 || d->type == 14;
    const float x_in[4] = {velocity, level_db + gain_db, played_pitch, articulated ? 1.0f : -1.0f};
    const int inputs = static_cast<int>(std::min<size_t>(in->input_scale.size(), 4));
    float z[4] = {};
    for (int i = 0; i < inputs; ++i)
        z[i] = x_in[i] * in->input_scale[static_cast<size_t>(i)] - old_at(in->input_offset, i, 0.0f);

    // Each band's model sum; a band without a model bias, or with one of minus
    // infinity, is silent. The model's per-band values are read once into local rows.
    CBandLevels L;
    float bias_row[kBands], gain_row[kBands], offset_row[kBands], wbuf[4][kBands];
    const float* bias = old_row(in->model_bias, kBands, -INFINITY, bias_row);
    L.gain = old_row(in->model_gain, kBands, 0.0f, gain_row);
    L.offset = old_row(in->model_offset, kBands, 0.0f, offset_row);
    const COldMatrixBlock<float> weights(in->model_weights, bands, inputs);
    float s[kBands];
    for (int b = 0; b < bands; ++b)
        s[b] = bias[b];
    for (int i = 0; i < inputs; ++i) {
        const float* w = weights.column(i, bands, wbuf[i]);
        const float zi = z[i];
        for (int b = 0; b < bands; ++b)
            s[b] += w[b] * zi;
    }
    // Without branches: a silent band's -2 s is +0 by its bits. Four bands a step in the
    // compiler's vectors, then one at a time.
    typedef int32_t I4 __attribute__((vector_size(16)));
    typedef int64_t S4 __attribute__((vector_size(32)));
    S4 slow4{};
    int b4 = 0;
    for (; b4 + 4 <= bands; b4 += 4) {
        CBandF4 bias4, s4, g4;
        __builtin_memcpy(&bias4, bias + b4, sizeof bias4);
        __builtin_memcpy(&s4, s + b4, sizeof s4);
        __builtin_memcpy(&g4, L.gain + b4, sizeof g4);
        const S4 on = __builtin_convertvector(bias4 != -INFINITY, S4);
        __builtin_memcpy(L.modelled + b4, &on, sizeof on);
        const CBandD4 v = __builtin_convertvector(s4, CBandD4) * -2.0;
        const S4 bits = reinterpret_cast<S4>(v) & on;
        __builtin_memcpy(L.neg2s + b4, &bits, sizeof bits);
        const CBandF4 g_abs = reinterpret_cast<CBandF4>(reinterpret_cast<I4>(g4) & 0x7fffffff);
        slow4 |= on & __builtin_convertvector(~(g_abs <= kFastGainLimit), S4);
    }
    int64_t slow = slow4[0] | slow4[1] | slow4[2] | slow4[3];
    for (int b = b4; b < bands; ++b) {
        const int64_t on = bias[b] != -INFINITY ? -1 : 0;
        L.modelled[b] = on;
        const double v = -2.0 * static_cast<double>(s[b]);
        uint64_t bits;
        __builtin_memcpy(&bits, &v, 8);
        bits &= static_cast<uint64_t>(on);
        __builtin_memcpy(&L.neg2s[b], &bits, 8);
        slow |= on & (std::fabs(L.gain[b]) <= kFastGainLimit ? 0 : -1);
    }
    const bool fast = slow == 0;
    for (int b = bands; b < kBands; ++b) {
        L.modelled[b] = 0;
        L.neg2s[b] = 0.0;
    }
    L.tilt = tilt_db;
    L.frame = frame_db;
    L.attack = attack_db;
    L.m = m;
    L.attack_weight = attack_weight;
    env_db = std::min(0.0f, env_db + env_step_db);
    L.gain_db = static_cast<double>(level_db + gain_db + env_db);

    // From the fast exponential they truncate to the integers that std::exp gives
    // unless one lies within its error of an integer; then std::exp computes them all.
    double V[kBands];
    if (!fast || !near_band_values(L, V))
        band_values(L, CExactExps(), V);
    for (int b = 0; b < bands; ++b) {
        prev_amp[b] = amp[b];
        amp[b] = old_to_int16(V[b]);
    }
}

void CVoiceOld::note_body_noise_update()
{
    const CPlayingMode* m = event_mode();
    note_body_noise_update(m, old_instr_of_mode(m));
}

void CVoiceOld::note_body_noise_update(const CPlayingMode* m, const CInstrOld* in)
{
    const CNoteDescOld* d = desc_at(in, play_desc);
    if (!d || in->noise_mode != 2 || !noise)
        return;
    prev_noise_amp = noise_amp;
    noise_db = gain_db - noise_ref_db + mode_param(m, kSustainNoiseTrim, true) + mode_param(m, kSusnoiseOffset, false) +
               d->noise_db + in->noise_db;
    if (!(noise_db == noise_pow_db)) {
        noise_pow_db = noise_db;
        noise_pow = std::pow(10.0, static_cast<double>(noise_db) / 20.0);
    }
    noise_amp = old_to_int16(std::trunc(noise_pow * in->noise_scale * 32767.0));
}
