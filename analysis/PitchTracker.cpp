#include "analysis/PitchTracker.h"

#include "analysis/FftwPlanLock.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;

size_t next_pow2(size_t v)
{
    size_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

// FFTW buffers and plans of one size, freed with the object.
struct CCorrelator
{
    explicit CCorrelator(size_t size) : m(size)
    {
        std::lock_guard<std::mutex> hold(fftw_plan_lock());
        a = fftwf_alloc_real(m);
        b = fftwf_alloc_real(m);
        fa = fftwf_alloc_complex(m / 2 + 1);
        fb = fftwf_alloc_complex(m / 2 + 1);
        fwd_a = fftwf_plan_dft_r2c_1d(static_cast<int>(m), a, fa, FFTW_ESTIMATE);
        fwd_b = fftwf_plan_dft_r2c_1d(static_cast<int>(m), b, fb, FFTW_ESTIMATE);
        inv = fftwf_plan_dft_c2r_1d(static_cast<int>(m), fa, a, FFTW_ESTIMATE);
    }
    ~CCorrelator()
    {
        std::lock_guard<std::mutex> hold(fftw_plan_lock());
        fftwf_destroy_plan(fwd_a);
        fftwf_destroy_plan(fwd_b);
        fftwf_destroy_plan(inv);
        fftwf_free(a);
        fftwf_free(b);
        fftwf_free(fa);
        fftwf_free(fb);
    }
    CCorrelator(const CCorrelator&) = delete;
    CCorrelator& operator=(const CCorrelator&) = delete;

    // r[tau] = sum over j < w of x[j] x[j + tau], for tau <= max_lag (x holds w + max_lag values).
    void correlate(const float* x, size_t w, size_t max_lag, std::vector<double>& r)
    {
        std::fill(a, a + m, 0.0f);
        std::fill(b, b + m, 0.0f);
        std::copy(x, x + w, a);
        std::copy(x, x + w + max_lag, b);
        fftwf_execute(fwd_a);
        fftwf_execute(fwd_b);
        for (size_t k = 0; k <= m / 2; ++k) {
            const float re = fa[k][0] * fb[k][0] + fa[k][1] * fb[k][1];
            const float im = fa[k][0] * fb[k][1] - fa[k][1] * fb[k][0];
            fa[k][0] = re;
            fa[k][1] = im;
        }
        fftwf_execute(inv);
        r.resize(max_lag + 1);
        for (size_t t = 0; t <= max_lag; ++t)
            r[t] = a[t] / static_cast<double>(m);
    }

    size_t m;
    float *a, *b;
    fftwf_complex *fa, *fb;
    fftwf_plan fwd_a, fwd_b, inv;
};

// A dip under the threshold that lies at a part of the period (two thirds, three
// quarters of it: the waveform for a moment much like itself that far on, where one
// or two harmonics carry most of its power) is shallow beside the period's own dip
// further on, within twice its lag. A later dip there less than half as deep whose
// lag is not twice the first's is the period; at twice it (the first dip an octave
// above the period) the first stays, as the absolute threshold chooses. Returns the
// lag chosen: `first` or the deepest later dip.
constexpr double kTrueDipDepth = 0.5;
constexpr double kWholeMultiple = 0.1;  // ratios within this of a whole number

size_t deeper_true_dip(const std::vector<double>& dn, size_t first, size_t tau_max)
{
    size_t deepest = first;
    const size_t last = std::min(tau_max, 2 * first + 2);
    for (size_t tau = first + 1; tau < last; ++tau)
        if (dn[tau] < dn[deepest])
            deepest = tau;
    // At the range's end the dip may go on deeper outside it: no dip of its own.
    if (deepest == first || deepest + 1 >= tau_max || !(dn[deepest] < kTrueDipDepth * dn[first]))
        return first;
    const double ratio = static_cast<double>(deepest) / static_cast<double>(first);
    return std::fabs(ratio - std::round(ratio)) <= kWholeMultiple ? first : deepest;
}

}  // namespace

std::vector<CPitchPoint> yin_track(const float* x, size_t n, const CPitchSearch& s)
{
    std::vector<CPitchPoint> out;
    const size_t tau_max = static_cast<size_t>(std::ceil(s.rate / s.f_min)) + 2;
    const size_t tau_min = std::max<size_t>(2, static_cast<size_t>(std::floor(s.rate / s.f_max)));
    const size_t w = tau_max;
    const size_t span = w + tau_max;
    if (n < span + 1 || tau_min + 2 >= tau_max)
        return out;
    // Running energies of x.
    std::vector<double> cum(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        cum[i + 1] = cum[i] + static_cast<double>(x[i]) * x[i];
    CCorrelator corr(next_pow2(span + 1));
    std::vector<double> r, d(tau_max + 1), dn(tau_max + 1);
    const size_t hop = std::max<size_t>(1, static_cast<size_t>(s.hop * s.rate));
    for (size_t t = 0; t + span <= n; t += hop) {
        CPitchPoint p;
        p.time = static_cast<double>(t) + 0.5 * static_cast<double>(w);
        corr.correlate(x + t, w, tau_max, r);
        const double e0 = cum[t + w] - cum[t];
        if (e0 <= 1e-12) {
            out.push_back(p);
            continue;
        }
        double run = 0.0;
        dn[0] = 1.0;
        for (size_t tau = 1; tau <= tau_max; ++tau) {
            const double et = cum[t + tau + w] - cum[t + tau];
            d[tau] = std::max(0.0, e0 + et - 2.0 * r[tau]);
            run += d[tau];
            dn[tau] = run > 0.0 ? d[tau] * static_cast<double>(tau) / run : 1.0;
        }
        // The first dip under the threshold, followed down to its minimum; else the
        // deepest point of the range.
        size_t best = 0;
        for (size_t tau = tau_min; tau < tau_max; ++tau) {
            if (dn[tau] < s.threshold) {
                while (tau + 1 < tau_max && dn[tau + 1] < dn[tau])
                    ++tau;
                best = tau;
                break;
            }
        }
        if (best == 0) {
            best = tau_min;
            for (size_t tau = tau_min; tau < tau_max; ++tau)
                if (dn[tau] < dn[best])
                    best = tau;
        } else {
            best = deeper_true_dip(dn, best, tau_max);
        }
        double period = static_cast<double>(best);
        if (best > tau_min && best + 1 < tau_max) {
            const double a = dn[best - 1], b = dn[best], c = dn[best + 1];
            const double den = a - 2.0 * b + c;
            if (den > 1e-12)
                period += std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
        }
        p.period = period;
        p.aperiodicity = dn[best];
        out.push_back(p);
    }
    return out;
}

double period_at(const std::vector<CPitchPoint>& track, double t, double max_ap)
{
    // The nearest periodic estimates on both sides, interpolated.
    const CPitchPoint* before = nullptr;
    const CPitchPoint* after = nullptr;
    for (const CPitchPoint& p : track) {
        if (p.period <= 0.0 || p.aperiodicity > max_ap)
            continue;
        if (p.time <= t)
            before = &p;
        else {
            after = &p;
            break;
        }
    }
    if (before && after) {
        const double f = (t - before->time) / (after->time - before->time);
        return before->period + f * (after->period - before->period);
    }
    if (before)
        return before->period;
    if (after)
        return after->period;
    return 0.0;
}

namespace {

// Harmonic coefficients of two periods from `m` (period T), under the window sin^1.5:
// c[h] for h = 1 .. c.size() - 1.
void harmonic_coefs(const float* x, size_t n, double m, double T, std::vector<std::complex<double>>& c)
{
    std::fill(c.begin(), c.end(), std::complex<double>(0.0, 0.0));
    const long first = static_cast<long>(std::ceil(m));
    const long last = static_cast<long>(std::floor(m + 2.0 * T));
    const size_t H = c.size();
    for (long i = std::max(0L, first); i <= last && i < static_cast<long>(n); ++i) {
        const double u = (static_cast<double>(i) - m) / (2.0 * T);
        const double w = std::pow(std::sin(kPi * u), 1.5) * x[i];
        const double step = 2.0 * kPi * (static_cast<double>(i) - m) / T;
        const std::complex<double> rot(std::cos(step), -std::sin(step));
        std::complex<double> z(w, 0.0);
        for (size_t h = 1; h < H; ++h) {
            z *= rot;
            c[h] += z;
        }
    }
}

// The shift s (in periods, within -1/2 .. 1/2) that best turns c onto ref, and how well
// it matches (the score over the product of the norms, -1 .. 1).
double best_shift(const std::vector<std::complex<double>>& c, const std::vector<std::complex<double>>& ref,
                  double* match, bool near)
{
    const size_t H = c.size();
    std::vector<std::complex<double>> p(H);
    double norm_c = 0.0, norm_r = 0.0;
    for (size_t h = 1; h < H; ++h) {
        p[h] = c[h] * std::conj(ref[h]);
        norm_c += std::norm(c[h]);
        norm_r += std::norm(ref[h]);
    }
    auto score = [&](double s) {
        double sum = 0.0;
        for (size_t h = 1; h < H; ++h) {
            const double a = 2.0 * kPi * static_cast<double>(h) * s;
            sum += p[h].real() * std::cos(a) - p[h].imag() * std::sin(a);
        }
        return sum;
    };
    // Near: only shifts within a quarter of a period of the predicted place. A waveform
    // whose shape changes (a bowed string's harmonics move with its vibrato) may match
    // another of its features better half a period away, and a mark that jumps there
    // puts a period's worth of the recording in the wrong frames.
    constexpr int kGrid = 96;
    int best = 0;
    double best_score = -1e300;
    for (int i = near ? kGrid / 4 : 0; i < (near ? 3 * kGrid / 4 + 1 : kGrid); ++i) {
        const double v = score(-0.5 + static_cast<double>(i) / kGrid);
        if (v > best_score) {
            best_score = v;
            best = i;
        }
    }
    double s = -0.5 + static_cast<double>(best) / kGrid;
    // Golden-section refinement within one grid step on each side.
    double lo = s - 1.0 / kGrid, hi = s + 1.0 / kGrid;
    for (int it = 0; it < 30; ++it) {
        const double a = hi - 0.618034 * (hi - lo), b = lo + 0.618034 * (hi - lo);
        if (score(a) > score(b))
            hi = b;
        else
            lo = a;
    }
    s = 0.5 * (lo + hi);
    const double den = std::sqrt(norm_c * norm_r);
    *match = den > 0.0 ? score(s) / den : 0.0;
    if (s > 0.5)
        s -= 1.0;
    if (s < -0.5)
        s += 1.0;
    return s;
}

}  // namespace

std::vector<double> period_marks(const float* x, size_t n, const std::vector<CPitchPoint>& track, double from,
                                 double to, double reference, double fallback, double max_ap, bool follow_shape)
{
    std::vector<double> marks;
    if (!(fallback > 1.0) || !(to > from))
        return marks;
    auto period_near = [&](double t) {
        double T = period_at(track, t, max_ap);
        if (!(T > 1.0) || T < 0.5 * fallback || T > 2.0 * fallback)
            T = fallback;
        return T;
    };
    // Harmonics used for the alignment: at most 16, fewer for short periods (at least 3).
    const size_t H = static_cast<size_t>(std::clamp(static_cast<int>(fallback / 8.0), 3, 16)) + 1;
    std::vector<std::complex<double>> ref(H), c(H);
    reference = std::clamp(reference, from, to);
    const double T0 = period_near(reference + 0.5 * fallback);
    harmonic_coefs(x, n, reference, T0, ref);
    // The reference turned so that the fundamental rises through zero at its start, when
    // the fundamental is within 30 dB of the strongest harmonic; the mark moves with it.
    double strongest = 0.0;
    for (size_t h = 1; h < H; ++h)
        strongest = std::max(strongest, std::abs(ref[h]));
    double m_ref = reference;
    if (strongest > 0.0 && std::abs(ref[1]) > strongest * 0.0316) {
        double s0 = (-0.5 * kPi - std::arg(ref[1])) / (2.0 * kPi);
        s0 -= std::floor(s0 + 0.5);
        for (size_t h = 1; h < H; ++h)
            ref[h] *= std::polar(1.0, 2.0 * kPi * static_cast<double>(h) * s0);
        m_ref += s0 * T0;
    }
    // A mark predicted a period from the last one moves to where its two periods best
    // match the reference; where they hardly resemble it (noise, a transient) or reach
    // outside the recording (a note cut off while it sounds) it keeps the predicted place.
    // The reference follows the waveform's shape as it changes: each aligned period
    // takes three tenths of its place (at the reference's own scale), so that a mark is
    // matched against the periods just before it rather than against one far away. A
    // mark moves by less than a sixth of a period from where the period before it
    // predicts it: further would be the match sliding onto another feature of a
    // changing shape (at a sample's loop join, say), which the reference would then
    // follow, a phase slip of the marks that plays as a jump of pitch.
    auto unit = [&](std::vector<std::complex<double>>& v) {
        double e = 0.0;
        for (size_t h = 1; h < H; ++h)
            e += std::norm(v[h]);
        if (e > 0.0)
            for (size_t h = 1; h < H; ++h)
                v[h] /= std::sqrt(e);
    };
    unit(ref);
    std::vector<std::complex<double>> follow;
    auto align = [&](double p, double T) {
        if (p < 0.0 || p + 2.0 * T > static_cast<double>(n))
            return p;
        harmonic_coefs(x, n, p, T, c);
        double match = 0.0;
        const double s = best_shift(c, follow, &match, follow_shape);
        if (!(match > 0.5 && std::fabs(s) < (follow_shape ? 0.15 : 0.3)))
            return p;
        if (!follow_shape)
            return p + s * T;
        for (size_t h = 1; h < H; ++h)
            c[h] *= std::polar(1.0, 2.0 * kPi * static_cast<double>(h) * s);
        unit(c);
        for (size_t h = 1; h < H; ++h)
            follow[h] = 0.7 * follow[h] + 0.3 * c[h];
        unit(follow);
        return p + s * T;
    };
    std::vector<double> back;
    follow = ref;
    for (double m = m_ref; m > from;) {
        const double T = period_near(m - 0.5 * fallback);
        m = align(m - T, T);
        back.push_back(m);
    }
    marks.assign(back.rbegin(), back.rend());
    marks.push_back(m_ref);
    follow = ref;
    for (double m = m_ref; m + period_near(m + 0.5 * fallback) < to + fallback;) {
        const double T = period_near(m + 0.5 * fallback);
        m = align(m + T, T);
        marks.push_back(m);
    }
    return marks;
}
