// Spectral decoding of frames into the bins of one pitch period, and the note response.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "engine/RandTab.h"
#include "engine/TalvexEvent.h"
#include "instruments/InstrNew.h"
#include "instruments/SynthWins.h"
#include "instruments/VoiceNew.h"

const int16_t CInstrNew::_band_ranges[33][2] = {
    {1, 1},     {2, 2},     {3, 3},     {4, 4},     {5, 5},     {6, 6},     {7, 7},
    {8, 8},     {9, 9},     {10, 10},   {11, 11},   {12, 13},   {14, 15},   {16, 17},
    {18, 19},   {20, 22},   {23, 25},   {26, 29},   {30, 34},   {35, 39},   {40, 45},
    {46, 52},   {53, 60},   {61, 70},   {71, 81},   {82, 94},   {95, 109},  {110, 127},
    {128, 148}, {149, 172}, {173, 200}, {201, 233}, {234, 255},
};

namespace {
// True when the n floats of a and b have the same bits: an or of the differences,
// without a branch or a library call, so that the loop vectorises.
bool same_bits(const float* a, const float* b, int n)
{
    uint32_t d = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        d |= x ^ y;
    }
    return d == 0;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVEX_WIDE_DECODE 1
// Processors with AVX2 run the AVX2 builds of this file's loops (without fused
// multiply-adds: every result is that of the plain loops).
const bool wide_decode = __builtin_cpu_supports("avx2");

// The first bins of a frame pair on processors with AVX2, eight a step:
// X[2k + c] := (A[2k + c] w1 + B[2k + c] w2) RR[k] for c = 0, 1 (products rounded
// before they are added, as in the plain loop). Returns the bins done, a multiple of 8
// up to n.
__attribute__((target("avx2"))) int weigh_pair_wide(const float* __restrict A, float w1, const float* __restrict B,
                                                    float w2, const float* __restrict RR, float* __restrict X, int n)
{
    const __m256 W1 = _mm256_set1_ps(w1), W2 = _mm256_set1_ps(w2);
    const __m256i lo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), hi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 r = _mm256_loadu_ps(RR + k);
        const __m256 x0 =
            _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(A + 2 * k), W1), _mm256_mul_ps(_mm256_loadu_ps(B + 2 * k), W2));
        const __m256 x1 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(A + 2 * k + 8), W1),
                                        _mm256_mul_ps(_mm256_loadu_ps(B + 2 * k + 8), W2));
        _mm256_storeu_ps(X + 2 * k, _mm256_mul_ps(x0, _mm256_permutevar8x32_ps(r, lo)));
        _mm256_storeu_ps(X + 2 * k + 8, _mm256_mul_ps(x1, _mm256_permutevar8x32_ps(r, hi)));
    }
    return k;
}
#endif

// mem[i] := c mem[i] + (1 - c) X[i], then X[i] := mem[i], for i < n. Always inlined,
// so that the caller's instruction set decides how wide the loop runs; the same
// products and sums either way.
__attribute__((always_inline)) inline void smooth_values(float* __restrict mem, float* __restrict X, float c, int n)
{
    for (int i = 0; i < n; ++i) {
        mem[i] = c * mem[i] + (1.0f - c) * X[i];
        X[i] = mem[i];
    }
}

#if defined(TALVEX_WIDE_DECODE)
// The same on processors with AVX2.
__attribute__((target("avx2"))) void smooth_values_wide(float* __restrict mem, float* __restrict X, float c, int n)
{
    smooth_values(mem, X, c, n);
}
#endif

// Stores or adds one decoded value.
template <bool kAccum>
inline void put_bin(float* X, int f, float x)
{
    X[f] = kAccum ? X[f] + x : x;
}

// The bins [0, n) of one frame: the explicit bins below E from the frame's values, then
// the codewords of dim bins each from bin E on. Ranges are checked once per frame and
// once per codeword; values outside the frame's data or the codebook's words are 0.
// Always inlined into the builds below, so that each caller's instruction set decides
// how wide the loops run; the same products either way.
template <bool kAccum>
__attribute__((always_inline)) inline int decode_bins_body(const CFrameDecode& fd, float* __restrict X)
{
    const CSpecFrm* frm = fd.frm;
    const CCodebookRect* rc = fd.rc;
    const int n = fd.n, E = fd.E, dim = fd.dim, G = fd.G;
    const float w = fd.w;
    const std::vector<int16_t>& data = frm->values;
    const int16_t* dv = data.data();
    const int nvals = static_cast<int>(data.size());
    const float m = rc->gain * w / 32767.0f;
    put_bin<kAccum>(X, 0, nvals > 0 ? dv[0] * m : 0.0f);
    if (!kAccum)
        X[1] = 0.0f;
    const int ne = std::min(n, E);
    // Values 1 to 2 ne - 2 are read; all of them present, or each checked.
    if (ne <= 1 || 2 * ne - 2 < nvals) {
        for (int f = 2; f < 2 * ne; ++f)
            put_bin<kAccum>(X, f, dv[f - 1] * m);
    } else {
        for (int k = 1; k < ne; ++k) {
            put_bin<kAccum>(X, 2 * k, 2 * k - 1 < nvals ? dv[2 * k - 1] * m : 0.0f);
            put_bin<kAccum>(X, 2 * k + 1, 2 * k < nvals ? dv[2 * k] * m : 0.0f);
        }
    }

    // Codewords from bin E on; the last one is cut at the bin limit.
    const EMatrix<float>& words = rc->words;
    const float* wd = words.data();
    const int64_t wsize = static_cast<int64_t>(words.size());
    const int rows = std::min(words.rows, 2 * dim);
    const int64_t rs = words.row_stride;
    const uint16_t* indices = frm->indices.data();
    const uint16_t* gains = frm->gains.data();
    const float step = rc->gain_step;
    int c = 0, bin = E;
    const int64_t cs = words.col_stride, c0 = static_cast<int64_t>(words.start) + static_cast<int64_t>(words.col_offset) * cs;
    if (fd.whole_words) {
        for (; c < G && bin < n; ++c, bin += dim) {
            const int idx = indices[c];
            const float a = gains[c] * step * w;
            const int r_end = 2 * std::min(dim, n - bin);
            float* __restrict Xb = X + 2 * bin;
            if (idx < words.cols) {
                const float* __restrict src = wd + c0 + static_cast<int64_t>(idx) * cs;
                for (int r = 0; r < r_end; ++r)
                    put_bin<kAccum>(Xb, r, src[r] * a);
            } else {
                for (int r = 0; r < r_end; ++r)
                    put_bin<kAccum>(Xb, r, 0.0f);
            }
        }
    }
    for (; c < G && bin < n; ++c, bin += dim) {
        const int idx = indices[c];
        const float a = gains[c] * step * w;
        const bool valid = idx < words.cols;
        const int64_t col = static_cast<int64_t>(words.start) + (static_cast<int64_t>(idx) + words.col_offset) * words.col_stride;
        const int kend = std::min(dim, n - bin);
        const int r_end = 2 * kend;  // rows read: 0 to r_end - 1
        float* __restrict Xb = X + 2 * bin;
        // The whole stretch of this codeword lies in the words: no check per element.
        const int64_t last = col + static_cast<int64_t>(r_end - 1) * rs;
        if (valid && r_end <= rows && col >= 0 && col < wsize && last >= 0 && last < wsize) {
            const float* __restrict src = wd + col;
            if (rs == 1) {
                for (int r = 0; r < r_end; ++r)
                    put_bin<kAccum>(Xb, r, src[r] * a);
            } else {
                for (int r = 0; r < r_end; ++r)
                    put_bin<kAccum>(Xb, r, src[static_cast<int64_t>(r) * rs] * a);
            }
            continue;
        }
        for (int r = 0; r < r_end; ++r) {
            float x = 0.0f;
            if (valid && r < rows) {
                const int64_t e = col + static_cast<int64_t>(r) * rs;
                if (e >= 0 && e < wsize)
                    x = wd[e] * a;
            }
            put_bin<kAccum>(Xb, r, x);
        }
    }
    // Bins that the codeword part left short of n (too few codewords) stay silent.
    if (!kAccum)
        for (int k = std::max(bin, ne); k < n; ++k) {
            put_bin<false>(X, 2 * k, 0.0f);
            put_bin<false>(X, 2 * k + 1, 0.0f);
        }
    return n;
}

template <bool kAccum>
int decode_bins(const CFrameDecode& fd, float* __restrict X)
{
    return decode_bins_body<kAccum>(fd, X);
}

#if defined(TALVEX_WIDE_DECODE)
// A frame's bins on processors with AVX2.
__attribute__((target("avx2"))) int decode_bins_wide(const CFrameDecode& fd, float* __restrict X)
{
    return decode_bins_body<false>(fd, X);
}
#endif
}  // namespace

int CInstrNew::unpack_spec_frm_VQ(CVoiceNew* v, const CSpecFrm* frm, int j, float* X, float w, int d)
{
    CFrameDecode fd;
    if (!frame_decode_setup(v, frm, j, w, d, v->f0, &fd))
        return 0;
    return decode_bins<false>(fd, X);
}

int CInstrNew::unpack_spec_frm_VQ_accum(CVoiceNew* v, const CSpecFrm* frm, int j, float* X, float w, int d)
{
    CFrameDecode fd;
    if (!frame_decode_setup(v, frm, j, w, d, v->f0, &fd))
        return 0;
    return decode_bins<true>(fd, X);
}

bool CInstrNew::frame_decode_setup(const CVoiceNew* v, const CSpecFrm* frm, int j, float w, int d, float f0,
                                   CFrameDecode* fd) const
{
    if (!v || !frm || !v->win_cur || frm->kind() != CSpecFrm::kRectVQ)
        return false;
    // The codebook: the descriptor's attack book up to its attack end, its release book
    // from its release frame, else its sustain book.
    const CCodebook* cb = nullptr;
    if (d >= 0 && d < static_cast<int>(note_descs.size()) && note_descs[static_cast<size_t>(d)]) {
        const CNoteDescNew& nd = *note_descs[static_cast<size_t>(d)];
        int ix = nd.sustain_cb;
        if (nd.attack_cb >= 0 && j <= nd.attack_end_frm)
            ix = nd.attack_cb;
        else if (nd.release_cb >= 0 && j >= nd.release_frm)
            ix = nd.release_cb;
        if (ix >= 0 && ix < static_cast<int>(codebooks.size()))
            cb = codebooks[static_cast<size_t>(ix)].get();
    } else {
        cb = frame_codebook(j);
    }
    const CCodebookRect* rc = rect_codebook(cb);
    if (!rc || rc->E <= 0)
        return false;
    const int E = rc->E;
    const int dim = rc->dim > 0 ? rc->dim : 0;
    const int G = std::min<int>({frm->G, static_cast<int>(frm->indices.size()), static_cast<int>(frm->gains.size())});

    const int n = bins_below_pitch_limit(v, f0, E + dim * G);
    if (n <= 0)
        return false;
    // Every element that a codeword of this book could give lies in the words (checked
    // at the corners of the index and row ranges): then only the index is checked.
    const EMatrix<float>& words = rc->words;
    const int64_t wsize = static_cast<int64_t>(words.size()), rs = words.row_stride, cs = words.col_stride;
    const int64_t c0 = static_cast<int64_t>(words.start) + static_cast<int64_t>(words.col_offset) * cs;
    const int64_t c_last = c0 + static_cast<int64_t>(words.cols - 1) * cs, r_last = static_cast<int64_t>(2 * dim - 1) * rs;
    auto inside = [&](int64_t e) { return e >= 0 && e < wsize; };
    const bool whole = rs == 1 && words.cols > 0 && dim > 0 && 2 * dim <= words.rows && inside(c0) && inside(c_last) &&
                       inside(c0 + r_last) && inside(c_last + r_last);
    *fd = CFrameDecode{frm, rc, w, n, E, dim, G, whole};
    return true;
}

const float* CInstrNew::note_resp_bins(CVoiceNew* v, int n, int* count)
{
    float scratch[CVoiceNew::kRespSize];
    const float* r = note_resp_update(v, scratch);
    const int limit = v->win_cur ? v->win_cur->n / 2 : 0;
    if (n > limit)
        n = limit;
    float* RR = v->resp_bins;
    if (n <= 0) {
        *count = 0;
        return RR;
    }
    // The same response for the same bins as the last period: built already. The band
    // decay, untouched since the bins were built from it, needs no comparison.
    if (n == v->resp_n && limit == v->resp_limit &&
        ((r == v->band_decay && v->resp_from_decay) || same_bits(r, v->resp_r, CVoiceNew::kRespSize))) {
        *count = v->resp_count;
        return RR;
    }
    RR[0] = r[0];
    const int m = std::min(n, 23);
    for (int i = 1; i < m; ++i)
        RR[i] = r[i];
    float g = n < 2 ? 0.0f : r[m - 1];
    int i = m;
    for (int b = 11; b < 33 && i < n - 1; ++b) {
        const float rb = r[23 + b - 11];
        const int first = _band_ranges[b][0], last = _band_ranges[b][1];
        const int L = std::min(n, 2 * last + 1);
        const float step = (rb - g) / static_cast<float>(2 * (last - first + 1));
        for (int k = 1; i < L; ++i, ++k)
            RR[i] = g + static_cast<float>(k) * step;
        g = rb;
    }
    if (i <= limit) {
        RR[i] = g;
        ++i;
    }
    std::memcpy(v->resp_r, r, sizeof v->resp_r);
    v->resp_from_decay = r == v->band_decay ? 1 : 0;
    v->resp_n = n;
    v->resp_limit = limit;
    v->resp_count = i;
    *count = i;
    return RR;
}

void CInstrNew::note_resp_apply(CVoiceNew* v, float* X, int n)
{
    int c = 0;
    const float* RR = note_resp_bins(v, n, &c);
    if (c <= 0)
        return;
    X[0] *= RR[0];  // bin 0 has no imaginary part to weigh
    for (int k = 1; k < c; ++k) {
        X[2 * k] *= RR[k];
        X[2 * k + 1] *= RR[k];
    }
}

static_assert(CVoiceNew::kSpecCacheFloats >= CSynthWin::kMaxN + 2, "a cached spectrum holds the bins of the largest transform");
static_assert(CVoiceNew::kSpecCacheFloats / 2 >= CSynthWin::kMaxN / 2 + 1, "the note response covers the bins of the largest transform");

int CInstrNew::bins_below_pitch_limit(const CVoiceNew* v, float f0, int limit)
{
    int n = v->win_cur->n / 2;
    if (f0 > 0.0f) {
        double h = v->fs / 2.0 / f0;
        if (h < n)
            n = std::min(n, 2 * static_cast<int>(h));
    }
    return std::min(n, limit);
}

namespace {
// The voice's cached frame decoded from frm (frame j, descriptor d) for its transform
// size; null when it has none. Inlined into the period's decoding, which looks twice.
__attribute__((always_inline)) inline const CVoiceNew::CSpecCache* find_in_cache(const CVoiceNew* v,
                                                                                const CSpecFrm* frm, int j, int d)
{
    const int q = v->win_cur->n / 2;
    for (const CVoiceNew::CSpecCache& s : v->spec_cache)
        if (s.frm == frm && s.j == j && s.desc == d && s.q == q)
            return &s;
    return nullptr;
}
}  // namespace

const CVoiceNew::CSpecCache* CInstrNew::cached_frame(CVoiceNew* v, const CSpecFrm* frm, int j, int d,
                                                     const CVoiceNew::CSpecCache* keep)
{
    if (const CVoiceNew::CSpecCache* hit = find_in_cache(v, frm, j, d))
        return hit;
    const int q = v->win_cur->n / 2;
    CVoiceNew::CSpecCache& s = keep == &v->spec_cache[0] ? v->spec_cache[1] : v->spec_cache[0];
    s.frm = frm;
    s.j = j;
    s.desc = d;
    s.q = q;
    CFrameDecode fd;
    // Weight 1 and no pitch limit: the period takes the bins below its pitch's limit
    // and weighs them.
    if (frame_decode_setup(v, frm, j, 1.0f, d, 0.0f, &fd)) {
        float* X = v->spec_bins[&s - v->spec_cache];
#if defined(TALVEX_WIDE_DECODE)
        s.n = wide_decode ? decode_bins_wide(fd, X) : decode_bins<false>(fd, X);
#else
        s.n = decode_bins<false>(fd, X);
#endif
        s.limit = fd.E + fd.dim * fd.G;
    } else {
        s.n = s.limit = 0;
    }
    return &s;
}

int CInstrNew::decode_frame_pair(CVoiceNew* v, const CSpecFrm* first, int j1, float w1, int d1, const CSpecFrm* second,
                                 int j2, float w2, int d2, float* J, int Z)
{
    if (!v || !v->win_cur)
        return 0;
    // The second frame, when the voice has it already, stays for the first to take the
    // other slot.
    const CVoiceNew::CSpecCache* kept = second ? find_in_cache(v, second, j2, d2) : nullptr;
    // The first frame found in the cache here, as most periods find it; else decoded.
    const CVoiceNew::CSpecCache* a = nullptr;
    if (first && !(a = find_in_cache(v, first, j1, d1)))
        a = cached_frame(v, first, j1, d1, kept);
    const CVoiceNew::CSpecCache* b = !second ? nullptr : kept ? kept : cached_frame(v, second, j2, d2, a);
    // The same pitch, transform size and rate as the last period: the same bins.
    if (!(v->f0 == v->below_f0 && v->win_cur->n == v->below_n && v->fs == v->below_fs)) {
        v->below_bins = bins_below_pitch_limit(v, v->f0, CVoiceNew::kSpecCacheFloats);
        v->below_f0 = v->f0;
        v->below_n = v->win_cur->n;
        v->below_fs = v->fs;
    }
    const int below = v->below_bins;
    const int n1 = a && a->n > 0 ? std::max(0, std::min(below, a->limit)) : 0;
    const int n2 = b && b->n > 0 ? std::max(0, std::min(below, b->limit)) : 0;
    const int l = std::max(n1, n2);
    int c = 0;
    const float* __restrict RR = note_resp_bins(v, l, &c);
    const int lo = std::min(n1, n2);
    const float* __restrict A = a ? v->spec_bins[a - v->spec_cache] : nullptr;
    const float* __restrict B = b ? v->spec_bins[b - v->spec_cache] : nullptr;
    float* __restrict X = J;
    // Bin 0's imaginary part takes the response too; it is cleared below.
    int k = 0;
#if defined(TALVEX_WIDE_DECODE)
    if (wide_decode)
        k = weigh_pair_wide(A, w1, B, w2, RR, X, lo);
#endif
#if defined(__SSE__) || defined(__x86_64__)
    // Four bins a step, each response factor spread over its real and imaginary parts.
    const __m128 W1 = _mm_set1_ps(w1), W2 = _mm_set1_ps(w2);
    for (; k + 4 <= lo; k += 4) {
        const __m128 r = _mm_loadu_ps(RR + k);
        const __m128 x0 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(A + 2 * k), W1), _mm_mul_ps(_mm_loadu_ps(B + 2 * k), W2));
        const __m128 x1 =
            _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(A + 2 * k + 4), W1), _mm_mul_ps(_mm_loadu_ps(B + 2 * k + 4), W2));
        _mm_storeu_ps(X + 2 * k, _mm_mul_ps(x0, _mm_unpacklo_ps(r, r)));
        _mm_storeu_ps(X + 2 * k + 4, _mm_mul_ps(x1, _mm_unpackhi_ps(r, r)));
    }
#endif
    for (; k < lo; ++k) {
        X[2 * k] = (A[2 * k] * w1 + B[2 * k] * w2) * RR[k];
        X[2 * k + 1] = (A[2 * k + 1] * w1 + B[2 * k + 1] * w2) * RR[k];
    }
    for (k = lo; k < n1; ++k) {
        X[2 * k] = (A[2 * k] * w1) * RR[k];
        X[2 * k + 1] = (A[2 * k + 1] * w1) * RR[k];
    }
    for (k = lo; k < n2; ++k) {
        X[2 * k] = (B[2 * k] * w2) * RR[k];
        X[2 * k + 1] = (B[2 * k + 1] * w2) * RR[k];
    }
    if (l > 0)
        X[1] = 0.0f;  // bin 0 has no imaginary part
    std::fill(X + 2 * l, X + std::max(2 * l, Z), 0.0f);
    return l;
}

void CInstrNew::note_resp_from_tilt_and_parity(CVoiceNew* v, float* r)
{
    float t = v->get_param(static_cast<ParamIx>(2));
    const CNoteOnEvent* e = v->note_event;
    if (e) {
        const int c = e->chain_size();
        if (c >= 2) {
            float spread = 0.5f * v->get_param(static_cast<ParamIx>(18));
            float rho = v->draw_rand();
            int p = e->player_pos;
            int ehalf = (p % 2 == 0) ? (c - 1) / 2 - p / 2 : (c - 1) / 2 + p / 2 + 1;
            float x = 2.0f * static_cast<float>(ehalf) / static_cast<float>(c - 1) - 1.0f;
            float d = (0.75f * x + 0.25f * rho) * spread;
            t += std::max(-spread, std::min(spread, d));
        }
    }
    const float parity = v->get_param(static_cast<ParamIx>(3));
    const float s = std::pow(10.0f, t / 43.0f / 20.0f);
    const float P = std::pow(10.0f, 0.5f * parity / 20.0f);
    r[0] = r[1] = 1.0f;
    for (int h = 1; h <= 11; ++h) {
        float b = std::pow(s, static_cast<float>(2 * (h - 1)));
        r[2 * h] = (h & 1) ? b * P : b / P;
        if (h <= 10)
            r[2 * h + 1] = std::pow(s, static_cast<float>(2 * h));
    }
    for (int k = 0; k < 22; ++k)
        r[23 + k] = std::pow(s, static_cast<float>(22 + k));
}

const float* CInstrNew::note_resp_update(CVoiceNew* v, float*)
{
    if (v->state == 3 || v->state == 4) {
        for (int i = 0; i < CVoiceNew::kRespSize; ++i)
            v->band_gains[i] *= v->band_decay[i];
        return v->band_gains;
    }
    if (v->resp_dirty) {
        note_resp_from_tilt_and_parity(v, v->band_decay);
        v->resp_from_decay = 0;
        v->resp_dirty = 0;
    }
    return v->band_decay;
}

void CInstrNew::smooth_spec_resp(CVoiceNew* v, float* X)
{
    int n = std::min(v->smooth_n, CVoiceNew::kSmoothMemSize);
    if (n <= 0)
        return;
    if (v->smooth_restart) {
        std::copy(X, X + n, v->smooth_mem);
        v->smooth_restart = 0;
        return;
    }
    const float c = get_spec_resp_smooth_coef(v);
#if defined(TALVEX_WIDE_DECODE)
    if (wide_decode) {
        smooth_values_wide(v->smooth_mem, X, c, n);
        return;
    }
#endif
    smooth_values(v->smooth_mem, X, c, n);
}

void CInstrNew::gen_spec_resp_smooth_params(CVoiceNew* v, float c0, float c1)
{
    const float f = v->note_f0;
    const int before = v->smooth_n;
    if (f >= 1000.0f) {
        v->smooth_n = 8;
        v->smooth_coef0 = c0;
    } else if (f <= 200.0f) {
        v->smooth_n = 128;
        v->smooth_coef0 = 0.0f;
    } else {
        float x = (f - 200.0f) / 800.0f;
        v->smooth_n = 128 - static_cast<int>(120.0f * x);
        v->smooth_coef0 = c0 * std::pow(x, 0.3f);
    }
    v->smooth_coef1 = c1;
    if (v->smooth_n > before)
        for (int i = std::max(before, 0); i < v->smooth_n && i < CVoiceNew::kSmoothMemSize; ++i)
            v->smooth_mem[i] = 0.0f;
}

float CInstrNew::get_noise_smooth_coef(CVoiceNew* v)
{
    float x = v->get_param(static_cast<ParamIx>(7));
    return 1.0f - (x + 18.0f) / 36.0f;
}

float CInstrNew::get_spec_resp_smooth_coef(CVoiceNew* v)
{
    float k = get_noise_smooth_coef(v);
    return v->smooth_coef0 + k * (v->smooth_coef1 - v->smooth_coef0);
}

// Sample slides.

void CInstrNew::gen_start_peak_samp(CVoiceNew* v)
{
    if (v->state == CVoiceNew::kNotStarted || v->state == CVoiceNew::kFinished || !v->win_cur) {
        v->start_peak_samp = CVoiceNew::kNoPeak;
        return;
    }
    v->start_peak_samp = static_cast<int16_t>(v->peak_samp - (v->phase >> (10 + v->win_cur->log2_n)));
}

void CInstrNew::setup_samp_slide(CVoiceNew* v, CVoiceNew* old)
{
    if (old)
        v->splice_peak_samp = old->start_peak_samp;
    else
        set_splice_peak_samp(v, CVoiceNew::kNoPeak);
}

int16_t CInstrNew::gen_samp_slide(CVoiceNew* v, int16_t a, int16_t b)
{
    if (a == CVoiceNew::kNoPeak || b == CVoiceNew::kNoPeak)
        return 0;
    const int d = static_cast<int16_t>(b - a);
    int m = ((d % 512) + 512) % 512;
    int s;
    if (d >= 0)
        s = m > 256 ? m - 512 : m;
    else
        s = m >= 256 ? m - 512 : m;
    const int log2_n = v->win_cur ? v->win_cur->log2_n : 10;
    if (log2_n < 10)
        s >>= (10 - log2_n);
    return static_cast<int16_t>(s);
}

int16_t CInstrNew::gen_samp_slide_attack(CVoiceNew* v, int16_t p)
{
    int16_t s = gen_samp_slide(v, p, v->splice_peak_samp);
    v->splice_peak_samp = CVoiceNew::kNoPeak;
    v->samp_slide = s;
    return s;
}

int16_t CInstrNew::gen_samp_slide_fade(CVoiceNew* v, int16_t p)
{
    int16_t s = gen_samp_slide(v, p, get_last_peak_samp(v));
    v->samp_slide = s;
    return s;
}

int16_t CInstrNew::get_samp_slide_and_clr(CVoiceNew* v)
{
    int16_t s = v->samp_slide;
    v->samp_slide = 0;
    return s;
}

void CInstrNew::set_start_peak_samp(CVoiceNew* v, int16_t p) { v->start_peak_samp = p; }
int16_t CInstrNew::get_start_peak_samp(CVoiceNew* v) { return v->start_peak_samp; }
void CInstrNew::set_peak_samp(CVoiceNew* v, int16_t p) { v->peak_samp = p; }
int16_t CInstrNew::get_last_peak_samp(CVoiceNew* v) { return v->peak_samp; }
void CInstrNew::set_splice_peak_samp(CVoiceNew* v, int16_t p) { v->splice_peak_samp = p; }
int16_t CInstrNew::get_splice_peak_samp(CVoiceNew* v) { return v->splice_peak_samp; }

void CInstrNew::shift_period_pipeline(CVoiceNew* v)
{
    v->win_prev = v->win_cur;
    v->win_cur = v->win_next;
    v->win_next = v->win_new;
    v->prev_period_mode = v->period_mode;
    switch (v->period_mode) {
    case kPeriodAttack:
    case kPeriodOscFreezeStart:
    case kPeriodReleaseOscStart:
    case kPeriodWinGrow:
    case kPeriodWinShrink:
        v->period_mode = kPeriodStandard;
        break;
    default:
        break;
    }
}

void CInstrNew::note_state_machine(CVoiceNew* v)
{
    // No note model: the voice ends in silence.
    shift_period_pipeline(v);
    v->state = CVoiceNew::kFinished;
    v->period_mode = kPeriodSilence;
    v->prev_period_mode = kPeriodSilence;
}
