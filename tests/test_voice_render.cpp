// New-engine voices rendering a synthetic instrument through the period synthesis.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <new>

#include "engine/Reverb.h"
#include "instruments/VoiceKernels.h"
#include "instruments/VoiceOutput.h"
#include "tests/VoiceRig.h"

namespace {

std::atomic<bool> g_count_allocs{false};
std::atomic<long> g_allocs{0};

}  // namespace

// Counts the allocations of the whole test program while a test asks for it.
void* operator new(size_t n)
{
    if (g_count_allocs.load(std::memory_order_relaxed))
        g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The library's temporary buffers (std::stable_sort's among them) take the non-throwing
// form: it must come from the same heap as the deletes below.
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    if (g_count_allocs.load(std::memory_order_relaxed))
        g_allocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kRates[8] = {11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000};

// The magnitude of frequency f in x under a Hann window.
double hann_mag(const std::vector<float>& x, double f, double fs)
{
    std::complex<double> acc = 0.0;
    const size_t n = x.size();
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi * f / fs);
    std::complex<double> ph = 1.0;
    for (size_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
        acc += static_cast<double>(x[i]) * w * ph;
        ph *= step;
    }
    return std::abs(acc) / static_cast<double>(n);
}

// The amplitude of a sinusoid of frequency f in x (a Hann window halves it, and the
// positive frequency carries half of it).
double harmonic_amp(const std::vector<float>& x, double f, double fs)
{
    return 4.0 * hann_mag(x, f, fs);
}

// The strongest frequency within 3 % of f: a scan, then a golden-section refinement.
double measure_fundamental(const std::vector<float>& x, double f, double fs)
{
    double best = f, best_m = -1.0;
    for (int k = -60; k <= 60; ++k) {
        double g = f * (1.0 + 0.0005 * k);
        double m = hann_mag(x, g, fs);
        if (m > best_m) {
            best_m = m;
            best = g;
        }
    }
    double a = best * 0.9995, b = best * 1.0005;
    const double r = 0.6180339887;
    for (int it = 0; it < 40; ++it) {
        double c = b - r * (b - a), d = a + r * (b - a);
        if (hann_mag(x, c, fs) > hann_mag(x, d, fs))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}

struct Rendered
{
    std::vector<float> out;
    int note_end = 0;   // sample at which the voice's last period ended
    bool finished = false;
};

// Plays a note of the given length (seconds) and renders until the voice finishes, then
// half a second more.
Rendered play(CInstrTestFamily* instr, double fs, int note, double secs, float bend = 0.0f)
{
    VoiceRig rig(instr, fs);
    rig.chan->bend_smoothed = bend;
    const int span = rig.chan->adv;
    CNoteOnEventNew* e = rig.make_event(note, 0, static_cast<uint32_t>(secs * fs));
    CVoiceNew* v = rig.start_voice(e);
    Rendered r;
    const int limit = static_cast<int>(fs * (secs + 3.0));
    while (static_cast<int>(r.out.size()) < limit) {
        rig.render(v, span, &r.out);
        if (v->state == CVoiceNew::kFinished && !r.finished) {
            r.finished = true;
            r.note_end = v->samp_pos;
            break;
        }
    }
    for (int i = 0; i < static_cast<int>(fs / 2) / span; ++i)
        rig.render(v, span, &r.out);
    rig.finish(v, e);
    return r;
}

}  // namespace

TEST(VoiceRender, PlaysAtThePlayedPitchAtEveryRate)
{
    auto instr = synthetic_strings();  // recorded notes 55, 62, 69, 76
    const int notes[] = {55, 60, 69, 74, 79};
    for (double fs : kRates) {
        for (int note : notes) {
            SCOPED_TRACE(::testing::Message() << "note " << note << " at " << fs);
            Rendered r = play(instr.get(), fs, note, 1.0);
            ASSERT_TRUE(r.finished);
            for (float x : r.out)
                ASSERT_TRUE(std::isfinite(x));
            const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            // The steady part of the note.
            std::vector<float> seg(r.out.begin() + static_cast<long>(0.4 * fs), r.out.begin() + static_cast<long>(0.9 * fs));
            double peak = 0.0;
            for (float x : seg)
                peak = std::fmax(peak, std::fabs(x));
            ASSERT_GT(peak, 1e-3);
            const double measured = measure_fundamental(seg, f, fs);
            EXPECT_NEAR(1200.0 * std::log2(measured / f), 0.0, 5.0);

            // A sample-to-sample step of a sum of harmonics a_h sin(2 pi h f t) is at most
            // sum(a_h 2 pi h f / fs); the harmonics of the steady part bound the whole
            // note (its attack and release are quieter), with room for the measuring.
            double bound = 0.0;
            for (int h = 1; h * f < fs / 2; ++h)
                bound += harmonic_amp(seg, h * f, fs) * 2.0 * kPi * h * f / fs;
            bound = 1.5 * bound + 1e-4;
            double worst = 0.0;
            for (size_t i = 1; i < r.out.size(); ++i)
                worst = std::fmax(worst, std::fabs(r.out[i] - r.out[i - 1]));
            EXPECT_LT(worst, bound);

            // Silent once the voice has finished.
            for (size_t i = static_cast<size_t>(r.note_end); i < r.out.size(); ++i)
                ASSERT_EQ(r.out[i], 0.0f) << i;
        }
    }
}

TEST(VoiceRender, BendAndTuningMoveThePitch)
{
    auto instr = synthetic_strings();
    Rendered r = play(instr.get(), 48000.0, 64, 1.0, 0.5f);
    std::vector<float> seg(r.out.begin() + 19200, r.out.begin() + 43200);
    const double f = 440.0 * std::pow(2.0, (64.5 - 69) / 12.0);
    EXPECT_NEAR(1200.0 * std::log2(measure_fundamental(seg, f, 48000.0) / f), 0.0, 5.0);
}

TEST(VoiceRender, DelayedStartInsideASpan)
{
    auto instr = synthetic_strings();
    VoiceRig rig(instr.get(), 44100.0);
    // Starts 100 samples into a 512-sample span: 416 samples from 96 on.
    CNoteOnEventNew* e = rig.make_event(69, 100, 44100);
    CVoiceNew* v = rig.start_voice(e);
    std::vector<float> out;
    rig.render(v, 512, &out);
    EXPECT_EQ(v->samp_pos, 512);
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    double energy = 0.0;
    for (int i = 96; i < 512; ++i)
        energy += out[i] * out[i];
    EXPECT_GT(energy, 0.0);
    rig.finish(v, e);

    // A start more than a span away renders nothing in this span.
    e = rig.make_event(69, rig.core->sample_clock + 1000, 44100);
    v = rig.start_voice(e);
    out.clear();
    rig.render(v, 512, &out);
    for (float x : out)
        ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(v->state, CVoiceNew::kNotStarted);
    rig.finish(v, e);
}

TEST(VoiceRender, PanPlacementOfASection)
{
    auto instr = synthetic_strings();
    VoiceRig rig(instr.get(), 44100.0);
    rig.prog->params[8] = 4.0f;   // players
    rig.prog->params[6] = 99.0f;  // X spread
    rig.prog->smoothed_params[2] = 0.5f;
    const float step = 1.0f / 3.0f;
    const float want[4] = {0.5f - step / 2, 0.5f + step / 2, 0.5f - 1.5f * step, 0.5f + 1.5f * step};
    for (int p = 0; p < 4; ++p) {
        CNoteOnEventNew* e = rig.make_event(69, rig.core->sample_clock, 44100);
        e->player_ix = static_cast<uint8_t>(p);
        CVoiceNew* v = rig.start_voice(e);
        rig.render(v, 256, nullptr);
        const float total = v->tap_gain_l[0] + v->tap_gain_r[0];
        EXPECT_NEAR(v->tap_gain_r[0] / total, want[p], 1e-5) << p;
        EXPECT_EQ(v->num_taps, 1);
        rig.finish(v, e);
    }
}

TEST(VoiceRender, RoomTapsAddDelayedCopies)
{
    auto instr = synthetic_strings();
    VoiceRig rig(instr.get(), 44100.0);
    CPlayer& p = rig.prog->players[0];
    p.num_dests = 3;
    const int32_t dl[3] = {10, 300, 1000};
    for (int b = 0; b < 3; ++b) {
        p.delay_l[b] = p.delay_r[b] = dl[b];
        p.gain_l[b] = b == 0 ? 1.0f : 0.5f;
        p.gain_r[b] = 0.0f;
    }
    rig.mode->params[24] = -6.0f;  // absorb
    CNoteOnEventNew* e = rig.make_event(69, 0, 44100);
    CVoiceNew* v = rig.start_voice(e);
    // Render into the rings without reading them: the three taps land at their delays.
    v->process(256, 0);
    const float* L = rig.core->reverb.ring_l;
    const float absorb = std::pow(10.0f, -6.0f / 20.0f);
    double energy = 0.0;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(L[i], 0.0f);
    for (int i = 0; i < 256; ++i) {
        energy += L[10 + i] * L[10 + i];
        EXPECT_NEAR(L[300 + i], L[10 + i] * 0.5f * absorb, 1e-7);
        EXPECT_NEAR(L[1000 + i], L[10 + i] * 0.5f * absorb, 1e-7);
        EXPECT_EQ(rig.core->reverb.ring_r[10 + i], 0.0f);
    }
    EXPECT_GT(energy, 0.0);
    rig.finish(v, e);
}

// The taps of a span add into both rings exactly what each tap's own pass into its ring
// adds, tap after tap, bit for bit: overlapping stretches, stretches apart, taps before
// the first one, taps at the same place, stretches across the rings' end, taps half a
// ring apart, one to six taps.
TEST(VoiceRender, PlayerTapsAddWhatEachTapsOwnPassAdds)
{
    constexpr int n = 301;
    constexpr int32_t kSize = CReverb::kRingSize, mask = kSize - 1;
    std::vector<float> out(n);
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t>(i)] = std::sin(0.37f * static_cast<float>(i)) * 1234.567f;
    const float gain_l[6] = {0.3f, -0.71f, 1.0f / 3.0f, 0.125f, -2.0f, 0.7f};
    const float gain_r[6] = {0.45f, 0.0f, 2.5e-3f, 1.1f, 0.3f, -0.9f};
    const struct
    {
        int taps;
        int32_t l[6], r[6];
    } cases[] = {
        {3, {40, 137, 234}, {55, 144, 233}},
        {3, {kSize - 100, kSize - 3, 94}, {7, 96, 185}},
        {3, {90, 187, 284}, {kSize - 3, 86, 175}},
        {3, {kSize - 250, kSize - 153, kSize - 56}, {kSize - 1, 88, 177}},
        {6, {500, 40, 2000, 40, 300, 301}, {0, kSize - 50, 60, 1000, 5, 9}},
        {6, {kSize - 20, 10, kSize - 400, 250, 260, kSize - 20}, {3000, 2990, 2700, 2699, 3300, 3301}},
        {1, {77}, {kSize - 150}},
        {2, {1000, 1000}, {5, 5 + n}},
        {4, {10, 10 + kSize / 2 + 100, 400, 10 + kSize / 2}, {kSize - 1, 70000, 69990, 200}},
    };
    auto rings = std::make_unique<CReverb>();
    for (const auto& c : cases) {
        for (int32_t i = 0; i < kSize; ++i)
            rings->ring_l[i] = rings->ring_r[i] = 0.001f * static_cast<float>(i % 977);
        std::vector<float> want_l(rings->ring_l, rings->ring_l + kSize), want_r(rings->ring_r, rings->ring_r + kSize);
        int32_t pos_l[6], pos_r[6];
        for (int b = 0; b < c.taps; ++b) {
            pos_l[b] = c.l[b];
            pos_r[b] = c.r[b];
            EXPECT_EQ(mix_into_ring(out.data(), gain_l[b], want_l.data(), pos_l[b], mask, n), (pos_l[b] + n) & mask);
            EXPECT_EQ(mix_into_ring(out.data(), gain_r[b], want_r.data(), pos_r[b], mask, n), (pos_r[b] + n) & mask);
        }
        CPlayerTaps::add(out.data(), n, *rings, c.taps, gain_l, gain_r, pos_l, pos_r);
        for (int b = 0; b < c.taps; ++b) {
            EXPECT_EQ(pos_l[b], (c.l[b] + n) & mask);
            EXPECT_EQ(pos_r[b], (c.r[b] + n) & mask);
        }
        EXPECT_TRUE(std::equal(want_l.begin(), want_l.end(), rings->ring_l)) << c.l[0] << " " << c.r[0];
        EXPECT_TRUE(std::equal(want_r.begin(), want_r.end(), rings->ring_r)) << c.l[0] << " " << c.r[0];
    }
}

// A held note 62 of the synthetic strings at 44.1 kHz.
struct HeldVoice
{
    std::unique_ptr<CInstrTestFamily> instr = synthetic_strings();
    VoiceRig rig{instr.get(), 44100.0};
    CNoteOnEventNew* e = rig.make_event(62, 0, 0);
    CVoiceNew* v = rig.start_voice(e);

    void spans(int count)
    {
        for (int i = 0; i < count; ++i)
            rig.render(v, rig.chan->adv, nullptr);
    }
    ~HeldVoice() { rig.finish(v, e); }
};

// A voice's parameter reads between spans follow the program's modes as they are then:
// the mode a span found is not kept past it (the program may drop it meanwhile).
TEST(VoiceRender, ParamReadsAfterASpanFollowTheProgramsModes)
{
    HeldVoice h;
    constexpr int kNoiseSmoothing = 7;
    const auto noise_smoothing = [&] { return h.v->get_param(static_cast<ParamIx>(kNoiseSmoothing)); };
    h.rig.mode->smoothed_params[kNoiseSmoothing] = 3.0f;
    h.spans(4);
    EXPECT_EQ(noise_smoothing(), 3.0f);
    CRefcntPtr<CPlayingMode> other = CPlayingMode::get();
    other->instr = h.instr.get();
    other->smoothed_params[kNoiseSmoothing] = -5.0f;
    h.rig.prog->playing_modes[0] = other;
    EXPECT_EQ(noise_smoothing(), -5.0f);
    h.spans(1);
    EXPECT_EQ(noise_smoothing(), -5.0f);
}

// A period works f0 out of the voice's pitch again when anything set f0 meanwhile,
// though the pitch stayed.
TEST(VoiceRender, PeriodsTakeTheirF0FromThePitch)
{
    HeldVoice h;
    h.spans(4);
    const float f0 = h.v->f0;
    EXPECT_NEAR(f0, pitch2freq.note_f0(62), 0.01f);
    h.v->f0 = 123.0f;
    h.spans(1);  // a span holds several periods at this pitch
    EXPECT_EQ(h.v->f0, f0);
}

TEST(VoiceRender, SteadyStateAllocatesNothing)
{
    auto instr = synthetic_strings();
    VoiceRig rig(instr.get(), 44100.0);
    CNoteOnEventNew* e = rig.make_event(62, 0, 0);  // held
    CVoiceNew* v = rig.start_voice(e);
    std::vector<float> out;
    out.reserve(44100 * 3);
    for (int i = 0; i < 40; ++i)
        rig.render(v, rig.chan->adv, &out);
    g_allocs = 0;
    g_count_allocs = true;
    for (int i = 0; i < 200; ++i)
        rig.render(v, rig.chan->adv, &out);
    g_count_allocs = false;
    EXPECT_EQ(g_allocs.load(), 0);
    EXPECT_NE(v->state, CVoiceNew::kFinished);
    rig.finish(v, e);
}

// A family that changes the voice's window in the middle of the note, so that the
// period synthesis grows or shrinks the transform.
struct CInstrWindowSwitch : CInstrTestFamily
{
    int switch_period = 40;
    int target_n = 1024;
    int periods = 0;
    void note_state_machine(CVoiceNew* v) override
    {
        CInstrTestFamily::note_state_machine(v);
        if (++periods == switch_period)
            for (CSynthWin* w : CSynthCore::_synthwins.wins)
                if (w->n == target_n)
                    v->win_new = w;
    }
};

TEST(VoiceRender, WindowGrowsAndShrinksWithoutClicks)
{
    struct Case { int note; int target_n; };
    // 69 at 44.1 kHz plays with N = 256.
    const Case cases[] = {{69, 1024}, {69, 512}, {69, 128}, {57, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.note << " to " << c.target_n);
        auto built = synthetic_strings();
        auto instr = std::make_unique<CInstrWindowSwitch>();
        static_cast<CInstrFileData&>(*instr) = std::move(static_cast<CInstrFileData&>(*built));
        instr->target_n = c.target_n;
        Rendered r = play(instr.get(), 44100.0, c.note, 1.0);
        ASSERT_TRUE(r.finished);
        const double f = 440.0 * std::pow(2.0, (c.note - 69) / 12.0);
        std::vector<float> before(r.out.begin() + 4410, r.out.begin() + 15000);
        std::vector<float> after(r.out.begin() + 22050, r.out.begin() + 40000);
        EXPECT_NEAR(1200.0 * std::log2(measure_fundamental(after, f, 44100.0) / f), 0.0, 5.0);
        double bound = 0.0;
        for (int h = 1; h * f < 22050.0; ++h)
            bound += harmonic_amp(before, h * f, 44100.0) * 2.0 * kPi * h * f / 44100.0;
        double worst = 0.0;
        for (size_t i = 1; i < r.out.size(); ++i)
            worst = std::fmax(worst, std::fabs(r.out[i] - r.out[i - 1]));
        EXPECT_LT(worst, 1.5 * bound + 1e-4);
    }
}

// The AVX-512 tap mixing adds into both rings exactly what the other loops add, bit for
// bit: spans of one sample to a few vectors and of whole spans, at every place of the
// rings' vectors, with one to six taps, stretches that overlap, stretches across the
// rings' end.
TEST(VoiceRender, PlayerTapsAvx512AddWhatTheOtherLoopsAdd)
{
    if (!CPlayerTaps::_avx512)
        GTEST_SKIP() << "no AVX-512";
    constexpr int32_t kSize = CReverb::kRingSize, mask = kSize - 1;
    std::vector<float> out(512);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = std::sin(0.37f * static_cast<float>(i)) * 1234.567f;
    const float gain_l[6] = {0.3f, -0.71f, 1.0f / 3.0f, 0.125f, -2.0f, 0.7f};
    const float gain_r[6] = {0.45f, 0.0f, 2.5e-3f, 1.1f, 0.3f, -0.9f};
    auto plain = std::make_unique<CReverb>(), wide = std::make_unique<CReverb>();
    for (int32_t i = 0; i < kSize; ++i)
        plain->ring_l[i] = plain->ring_r[i] = wide->ring_l[i] = wide->ring_r[i] = 0.001f * static_cast<float>(i % 977);
    for (int n : {1, 5, 15, 16, 17, 33, 301, 512})
        for (int32_t first : {0, 1, 7, 15, 16, 40, 1000, kSize - 600, kSize - 3})
            for (int taps : {1, 3, 6}) {
                int32_t pl[2][6], pr[2][6];
                for (int b = 0; b < taps; ++b) {
                    pl[0][b] = pl[1][b] = (first + 97 * b) & mask;
                    pr[0][b] = pr[1][b] = (first + 5 + 89 * b) & mask;
                }
                CPlayerTaps::_avx512 = false;
                CPlayerTaps::add(out.data(), n, *plain, taps, gain_l, gain_r, pl[0], pr[0]);
                CPlayerTaps::_avx512 = true;
                CPlayerTaps::add(out.data(), n, *wide, taps, gain_l, gain_r, pl[1], pr[1]);
                for (int b = 0; b < taps; ++b) {
                    EXPECT_EQ(pl[1][b], pl[0][b]);
                    EXPECT_EQ(pr[1][b], pr[0][b]);
                }
            }
    CPlayerTaps::_avx512 = true;
    EXPECT_TRUE(std::equal(plain->ring_l, plain->ring_l + kSize, wide->ring_l));
    EXPECT_TRUE(std::equal(plain->ring_r, plain->ring_r + kSize, wide->ring_r));
}
