// Windows, resampler filter, envelopes, spectral decoding, note response and sample
// slides of the new engine's synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "instruments/Env.h"
#include "instruments/VoiceKernels.h"
#include "instruments/SynthWins.h"
#include "instruments/WinChoice.h"
#include "tests/VoiceRig.h"

TEST(SynthWindows, SizeFollowsTheNoteFrequency)
{
    struct Case { float f; double fs; int n; };
    const Case cases[] = {
        {440.0f, 44100.0, 256},
        {27.5f, 44100.0, 1024},
        {3000.0f, 44100.0, 128},
        // log2 lies 0.03 above 7: the lower power.
        {static_cast<float>(44100.0 * 1.1764705 / std::exp2(7.03)), 44100.0, 256},
        {static_cast<float>(44100.0 * 1.1764705 / std::exp2(7.2)), 44100.0, 512},
        {20000.0f, 192000.0, 128},
        {0.0f, 44100.0, 1024},
    };
    for (const Case& c : cases) {
        CSynthWin* w = choose_synth_win(CSynthCore::_synthwins, c.f, c.fs);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->n, c.n) << c.f << " Hz at " << c.fs;
    }
    EXPECT_EQ(time_coded_synth_win(CSynthCore::_synthwins)->n, 1024);
    for (CSynthWin* w : CSynthCore::_synthwins.wins) {
        EXPECT_EQ(w->syn_win[0], 0.0f);
        EXPECT_FLOAT_EQ(w->syn_win[w->n / 2], 1.0f / 1024.0f);
    }
}

TEST(SynthWindows, ResamplerFilterRows)
{
    const float row0[8] = {0.007863f, -0.035927f, 0.078307f, 0.899748f, 0.078307f, -0.035927f, 0.007863f, -0.000234f};
    for (int j = 0; j < 8; ++j)
        EXPECT_NEAR(_pitch_shift_filter_table[0][j], row0[j], 2e-6) << j;
    for (int r = 0; r < 512; r += 17) {
        double sum = 0.0;
        for (int j = 0; j < 8; ++j)
            sum += _pitch_shift_filter_table[r][j];
        EXPECT_NEAR(sum, 1.0, 2e-3) << r;
        if (r > 0)
            for (int j = 0; j < 8; ++j)
                EXPECT_NEAR(_pitch_shift_filter_table[r][j], _pitch_shift_filter_table[512 - r][7 - j], 1e-6);
    }
}

// The resampler gives every output exactly as the filter's formula does, sample by
// sample and in the same order of sums, whatever the count (also past its four-sample
// steps), phase and increment, and leaves the phase where the last output left it. Its
// watched form gives the same outputs and phase and sees nothing amiss in them.
TEST(SynthWindows, ResamplerMatchesTheFilterFormulaExactly)
{
    alignas(32) float buf[700];
    for (int i = 0; i < 700; ++i)
        buf[i] = std::sin(0.37f * static_cast<float>(i)) + 1e-3f * static_cast<float>(i % 13);
    const float* B = buf + 64;  // history below the base, as a voice's period buffer has
    struct Case { int n; int32_t phase, inc; };
    const Case cases[] = {
        {0, 0, 1 << 20},
        {1, 5 << 20, 1 << 20},
        {3, (7 << 20) + 12345, 700001},
        {4, 0, 1 << 20},
        {7, -(40 << 20) + 999, 1048577},
        {64, 123456, 524288},
        {513, 3 << 20, static_cast<int32_t>(0.731 * (1 << 20))},
        {255, 1 << 19, static_cast<int32_t>(2.3 * (1 << 20))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.phase << " " << c.inc);
        float out[520];
        int32_t ph = c.phase;
        resample_8tap(B, ph, c.inc, out, c.n);
        int32_t p = c.phase;
        for (int i = 0; i < c.n; ++i, p += c.inc) {
            const float* T = _pitch_shift_filter_table[(p >> 11) & 511];
            const float* b = B + (p >> 20);
            float want = T[0] * b[0];
            for (int j = 1; j < 8; ++j)
                want = want + T[j] * b[j];
            ASSERT_EQ(out[i], want) << i;
        }
        EXPECT_EQ(ph, p);
        float watched[520];
        int32_t wph = c.phase;
        uint32_t watch = 0;
        resample_8tap_watched(B, wph, c.inc, watched, c.n, watch);
        EXPECT_EQ(wph, ph);
        EXPECT_EQ(watch, 0u);
        for (int i = 0; i < c.n; ++i)
            ASSERT_EQ(std::memcmp(&watched[i], &out[i], sizeof(float)), 0) << i;
    }
}

// The watched resampler notices an output that is not finite wherever it falls: in its
// eight- or four-output steps or among the last outputs it forms one by one, from a
// sample that is not a number or an infinite one. An earlier notice stays.
TEST(SynthWindows, WatchedResamplerNoticesEveryOutputThatIsNotFinite)
{
    struct Case
    {
        int n;
        int32_t phase, inc;
        int spoilt;  // the buffer index, relative to the read base, that is spoilt
    };
    const Case cases[] = {
        {64, 0, 1 << 20, 20},                                       // within the first steps
        {513, 3 << 20, static_cast<int32_t>(0.731 * (1 << 20)), 300},  // far into the steps
        {7, -(40 << 20) + 999, 1048577, -27},                       // read by the last output only
        {3, 0, 1 << 20, 9},                                          // three outputs, one by one
    };
    const float spoilers[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    for (const Case& c : cases)
        for (float bad : spoilers) {
            SCOPED_TRACE(testing::Message() << c.n << " " << c.spoilt << " " << bad);
            alignas(32) float buf[700];
            for (int i = 0; i < 700; ++i)
                buf[i] = 0.5f + 0.25f * std::sin(0.37f * static_cast<float>(i));
            float* B = buf + 64;
            B[c.spoilt] = bad;
            float out[520];
            int32_t ph = c.phase;
            uint32_t watch = 0;
            resample_8tap_watched(B, ph, c.inc, out, c.n, watch);
            bool any = false;
            for (int i = 0; i < c.n; ++i)
                any = any || !std::isfinite(out[i]);
            ASSERT_TRUE(any) << "the case does not reach the spoilt sample";
            EXPECT_NE(watch, 0u);
            // Finite outputs after it leave the notice as it is.
            B[c.spoilt] = 0.5f;
            ph = c.phase;
            resample_8tap_watched(B, ph, c.inc, out, c.n, watch);
            EXPECT_NE(watch, 0u);
        }
}

namespace {

CEnv make_env(std::initializer_list<std::tuple<uint8_t, float, float>> pts)
{
    CEnv e;
    int i = 0;
    for (auto& p : pts) {
        e.types[i] = std::get<0>(p);
        e.poss[i] = std::get<1>(p);
        e.vals[i] = std::get<2>(p);
        ++i;
    }
    e.last_pt = static_cast<int8_t>(i - 1);
    return e;
}

}  // namespace

TEST(Envelope, ShapesAndBoundaries)
{
    struct Case { uint8_t shape0, shape1; float p0, v0, p1, v1, t, want, want_frac; };
    const float db30 = std::pow(10.0f, -30.0f / 20.0f);
    const Case cases[] = {
        {CEnv::kShapeDb, CEnv::kShapeDb, 0.0f, -60.0f, 1.0f, 0.0f, 0.5f, db30, 0.5f},
        {CEnv::kShapeDb, CEnv::kShapeDb, 0.0f, -60.0f, 1.0f, 0.0f, 2.0f, 1.0f, 1.0f},
        {CEnv::kShapeDb, 0, 0.0f, -60.0f, 1.0f, 0.0f, 2.0f, 0.0f, 1.0f},
        {CEnv::kShapeQuarterSine, 0, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.70710678f, 0.5f},
        {CEnv::kShapeQuarterSine, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.70710678f, 0.5f},
        {CEnv::kShapeHold, 0, 0.0f, 3.0f, 1.0f, 7.0f, 0.99f, 3.0f, 0.99f},
        {CEnv::kShapeQuadratic, 0, 0.0f, 0.0f, 2.0f, 4.0f, 1.0f, 1.0f, 0.5f},
        {0, 0, 0.0f, 2.0f, 4.0f, 6.0f, 1.0f, 3.0f, 0.25f},
        {0, 0, 1.0f, 2.0f, 4.0f, 6.0f, 0.5f, 2.0f, 0.0f},
        // Two points at one position: no division by zero.
        {0, 0, 1.0f, 2.0f, 1.0f, 6.0f, 1.0f, 2.0f, 0.0f},
    };
    for (const Case& c : cases) {
        CEnv e = make_env({{c.shape0, c.p0, c.v0}, {c.shape1, c.p1, c.v1}});
        float frac = -1.0f;
        float v = e.get_val(0.0f, 0.0f, c.t, &frac);
        EXPECT_NEAR(v, c.want, 1e-5) << int(c.shape0) << " at " << c.t;
        EXPECT_NEAR(frac, c.want_frac, 1e-5);
    }
}

TEST(Envelope, ControlInputUntilTimeTakesOver)
{
    // Time point, a point on input a, then a time point: follows a while live.
    CEnv e = make_env({{0, 0.0f, 0.0f}, {uint8_t(CEnv::kAxisA << 4), 10.0f, 1.0f}, {0, 3.0f, 0.0f}});
    e.live = 1;
    float frac = 0.0f;
    EXPECT_NEAR(e.get_val(5.0f, 0.0f, 0.2f, &frac), 0.5f, 1e-6);
    EXPECT_EQ(e.saved_t, 0.2f);
    EXPECT_EQ(e.live, 1);
    // The input passes its point: the time segment from saved_t to 3 s follows.
    EXPECT_NEAR(e.get_val(11.0f, 0.0f, 1.6f, &frac), 0.5f, 1e-6);
    EXPECT_EQ(e.live, 0);
    // Once not live, the input segment is passed over.
    EXPECT_NEAR(e.get_val(5.0f, 0.0f, 1.6f, &frac), 0.5f, 1e-6);
}

TEST(Envelope, EmptyOrDegenerate)
{
    CEnv empty;
    float frac = -1.0f;
    EXPECT_EQ(empty.get_val(0.0f, 0.0f, 1.0f, &frac), 0.0f);
    CEnv one = make_env({{CEnv::kShapeDb, 0.0f, -20.0f}});
    EXPECT_NEAR(one.get_val(0.0f, 0.0f, 5.0f, nullptr), 0.1f, 1e-6);
    CEnv same = make_env({{0, 1.0f, 1.0f}, {0, 1.0f, 2.0f}, {0, 1.0f, 3.0f}});
    EXPECT_TRUE(std::isfinite(same.get_val(0.0f, 0.0f, 1.0f, &frac)));
}

// A voice of the synthetic strings with its note event, for the operations that read
// the note's playing mode.
struct SynthVoiceTest : ::testing::Test
{
    std::unique_ptr<CInstrTestFamily> instr = synthetic_strings();
    VoiceRig rig{instr.get(), 44100.0};
    CNoteOnEventNew* e = rig.make_event(69, 0, 0);
    CVoiceNew* v = rig.start_voice(e);

    void TearDown() override { rig.finish(v, e); }
};

TEST_F(SynthVoiceTest, ResponseFromTiltAndParity)
{
    float r[45];
    rig.mode->smoothed_params[2] = 0.0f;
    rig.mode->smoothed_params[3] = 0.0f;
    instr->note_resp_from_tilt_and_parity(v, r);
    for (float x : r)
        EXPECT_FLOAT_EQ(x, 1.0f);
    rig.mode->smoothed_params[2] = -43.0f;
    instr->note_resp_from_tilt_and_parity(v, r);
    EXPECT_NEAR(r[3], std::pow(10.0f, -2.0f / 20.0f), 1e-6);
    EXPECT_NEAR(r[44], std::pow(10.0f, -43.0f / 20.0f), 1e-6);
    rig.mode->smoothed_params[2] = 0.0f;
    rig.mode->smoothed_params[3] = 12.0f;
    instr->note_resp_from_tilt_and_parity(v, r);
    EXPECT_NEAR(r[2], std::pow(10.0f, 6.0f / 20.0f), 1e-5);   // harmonic 1 raised
    EXPECT_NEAR(r[4], std::pow(10.0f, -6.0f / 20.0f), 1e-5);  // harmonic 2 lowered
}

TEST_F(SynthVoiceTest, ResponseAppliedToFewBins)
{
    v->win_cur = CSynthCore::_synthwins.wins[1];
    rig.mode->smoothed_params[2] = -43.0f;
    v->resp_dirty = 1;
    float X[258];
    for (float& x : X)
        x = 1.0f;
    instr->note_resp_apply(v, X, 10);
    EXPECT_NEAR(X[6], std::pow(10.0f, -2.0f / 20.0f), 1e-6);
    // Bin n takes the value of bin n - 1; bins above it stay.
    EXPECT_FLOAT_EQ(X[20], v->band_decay[9]);
    EXPECT_FLOAT_EQ(X[22], 1.0f);
    // A full walk through the bands reaches each band's value at its last harmonic.
    for (float& x : X)
        x = 1.0f;
    instr->note_resp_apply(v, X, 128);
    EXPECT_NEAR(X[2 * 26], v->band_decay[23], 1e-6);   // band (12, 13) at bin 26
    EXPECT_NEAR(X[2 * 30], v->band_decay[24], 1e-6);   // band (14, 15) at bin 30
    for (float x : X)
        EXPECT_TRUE(std::isfinite(x));
}

// A period keeps the response it built while nothing changed it, and builds it again
// once the tilt changes it.
TEST_F(SynthVoiceTest, KeptResponseFollowsANewTilt)
{
    v->win_cur = CSynthCore::_synthwins.wins[1];
    const float tilts[] = {-43.0f, -43.0f, 0.0f, 0.0f, -20.0f, -20.0f};
    for (float t : tilts) {
        if (t != rig.mode->smoothed_params[2]) {
            rig.mode->smoothed_params[2] = t;
            v->resp_dirty = 1;
        }
        float X[258], fresh[258];
        std::fill(X, X + 258, 1.0f);
        std::fill(fresh, fresh + 258, 1.0f);
        instr->note_resp_apply(v, X, 100);
        v->resp_n = -1;  // built anew
        instr->note_resp_apply(v, fresh, 100);
        EXPECT_EQ(std::memcmp(X, fresh, sizeof X), 0) << "tilt " << t;
        EXPECT_EQ(X[2 * 99] == 1.0f, t == 0.0f) << "tilt " << t;
    }
}

TEST_F(SynthVoiceTest, SampleSlides)
{
    struct Case { int16_t a, b; int n; int16_t want; };
    const Case cases[] = {
        {0, 300, 1024, -212}, {300, 0, 1024, 212}, {0, 256, 1024, 256}, {0, 256, 512, 128},
        {CVoiceNew::kNoPeak, 5, 1024, 0}, {5, CVoiceNew::kNoPeak, 1024, 0}, {0, -256, 1024, -256},
    };
    for (const Case& c : cases) {
        for (CSynthWin* w : CSynthCore::_synthwins.wins)
            if (w->n == c.n)
                v->win_cur = w;
        EXPECT_EQ(instr->gen_samp_slide(v, c.a, c.b), c.want) << c.a << " " << c.b << " " << c.n;
    }
    v->win_cur = CSynthCore::_synthwins.wins[3];
    v->splice_peak_samp = 300;
    EXPECT_EQ(instr->gen_samp_slide_attack(v, 0), -212);
    EXPECT_EQ(v->splice_peak_samp, CVoiceNew::kNoPeak);
    EXPECT_EQ(instr->get_samp_slide_and_clr(v), -212);
    EXPECT_EQ(instr->get_samp_slide_and_clr(v), 0);
}

TEST_F(SynthVoiceTest, SmoothingParameters)
{
    struct Case { float f; int n; float coef; };
    const Case cases[] = {{600.0f, 68, 0.8f * std::pow(0.5f, 0.3f)}, {1000.0f, 8, 0.8f}, {150.0f, 128, 0.0f}};
    for (const Case& c : cases) {
        v->note_f0 = c.f;
        instr->gen_spec_resp_smooth_params(v, 0.8f, 0.9f);
        EXPECT_EQ(v->smooth_n, c.n) << c.f;
        EXPECT_NEAR(v->smooth_coef0, c.coef, 1e-6);
        EXPECT_EQ(v->smooth_coef1, 0.9f);
    }
}

TEST_F(SynthVoiceTest, DecodingStaysInsideThePeriodArea)
{
    // A codebook with long codewords and a frame whose indices run past it.
    auto* cb = static_cast<CCodebookRect*>(instr->codebooks[0].get());
    CSpecFrm frm = instr->frames[10];
    frm.indices.back() = static_cast<uint16_t>(cb->words.cols + 5);
    v->win_cur = CSynthCore::_synthwins.wins[0];  // 128: 64 bins
    float* J = v->period_area();
    struct Case { float f0; int n; };
    // 8 explicit bins and 6 codewords of 8; a note whose harmonics reach the output
    // Nyquist frequency early cuts the codewords (the last one inside) or the explicit
    // bins.
    const Case cases[] = {{100.0f, 56}, {2205.0f, 20}, {5000.0f, 8}, {11025.0f, 4}};
    for (const Case& c : cases) {
        std::fill(J, J + 1536, 7.0f);
        v->f0 = c.f0;
        int n = instr->unpack_spec_frm_VQ(v, &frm, 10, J, 1.0f, 0);
        EXPECT_EQ(n, c.n) << c.f0;
        for (int i = 2 * n; i < 1536; ++i)
            ASSERT_EQ(J[i], 7.0f) << c.f0 << " " << i;
    }
    // A frame without codewords decodes its explicit bins only.
    v->f0 = 100.0f;
    frm.G = 0;
    EXPECT_EQ(instr->unpack_spec_frm_VQ(v, &frm, 10, J, 1.0f, 0), 8);
}

TEST(BoostCut, ShapesStayInsideTheResponse)
{
    float r[47];
    auto reset = [&] {
        for (float& x : r)
            x = 1.0f;
    };
    reset();
    CInstrNew::gen_boost_cut(100.0f, r, 1000.0f, 300.0f, 1.0f, 4.0f, false);
    for (float x : r)
        EXPECT_EQ(x, 1.0f);
    // A boost around harmonic 10: peak at bin 20, back to 1 at both ends.
    reset();
    CInstrNew::gen_boost_cut(100.0f, r, 1000.0f, 300.0f, 2.0f, 100.0f, false);
    EXPECT_NEAR(r[20], 4.0f, 1e-5);
    EXPECT_NEAR(r[14], 1.0f, 1e-5);
    EXPECT_NEAR(r[17], 2.25f, 1e-5);
    EXPECT_NEAR(r[23], 2.25f, 1e-5);
    // Limited cut.
    reset();
    CInstrNew::gen_boost_cut(100.0f, r, 1000.0f, 300.0f, 0.5f, 0.5f, false);
    EXPECT_NEAR(r[20], 0.5f, 1e-5);
    // One-sided boost: G from the centre up.
    reset();
    CInstrNew::gen_boost_cut(100.0f, r, 1000.0f, 300.0f, 2.0f, 100.0f, true);
    EXPECT_NEAR(r[21], 2.0f, 1e-5);
    EXPECT_NEAR(r[44], 2.0f, 1e-5);
    // Shapes at the top of the bins never touch anything past the 45 values.
    reset();
    CInstrNew::gen_boost_cut(20.0f, r, 5000.0f, 2000.0f, 3.0f, 100.0f, false);
    CInstrNew::gen_boost_cut(20.0f, r, 5000.0f, 2000.0f, 3.0f, 100.0f, true);
    CInstrNew::gen_boost_cut(0.0f, r, 5000.0f, 2000.0f, 3.0f, 100.0f, true);
    EXPECT_EQ(r[45], 1.0f);
    EXPECT_EQ(r[46], 1.0f);
}

// The shape walked band by band scales every entry as walking it bin by bin does: each
// bin up to 22 by its own gain, each band by the gain at its first bin in the span, a
// one-sided shape ending at its first bin past the centre; over shapes of every size,
// centre and kind, at pitches from 20 Hz to 4 kHz.
TEST(BoostCut, TheBandsTakeTheGainsOfTheirFirstBins)
{
    auto per_bin = [](float f0, float* r, float fc, float width, float G, float limit, bool one_sided) {
        if (G == 1.0f)
            return;
        const float c = fc * 2.0f / f0, k = width * 2.0f / f0;
        if (!(k > 0.0f) || !std::isfinite(k) || !std::isfinite(c) || !std::isfinite(G))
            return;
        const float slope = (G - 1.0f) / k;
        const float lo_f = std::ceil(c - k), hi_f = std::trunc(c + k);
        const int lo = lo_f < 0.0f ? 0 : (lo_f > 512.0f ? 512 : static_cast<int>(lo_f));
        const int hi = hi_f > 511.0f ? 511 : (hi_f < -1.0f ? -1 : static_cast<int>(hi_f));
        const bool boost = G > 1.0f;
        int last_entry = -1, last_band = -1;
        for (int i = lo; i <= hi; ++i) {
            float v = (static_cast<float>(i) - c) * slope + G;
            const bool past = boost ? v > G : v < G;
            float gain;
            bool end = false;
            if (past && one_sided) {
                gain = G;
                end = true;
            } else {
                if (past)
                    v = 2.0f * G - v;
                gain = boost ? std::fmin(limit, v * v) : std::fmax(limit, v * v);
            }
            if (i <= 22) {
                r[i] *= gain;
                last_entry = i;
            } else {
                int b = -1;
                for (int j = 11; j < 33 && b < 0; ++j)
                    if ((i + 1) / 2 <= CInstrNew::_band_ranges[j][1])
                        b = j;
                if (b >= 0 && b != last_band) {
                    r[12 + b] *= gain;
                    last_band = b;
                    last_entry = 12 + b;
                }
            }
            if (end)
                break;
        }
        if (one_sided)
            for (int e = last_entry + 1; e < 45; ++e)
                r[e] *= G;
    };
    uint32_t seed = 12345;
    auto uniform = [&seed](float a, float b) {
        seed = seed * 1664525u + 1013904223u;
        return a + (b - a) * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int n = 0; n < 20000; ++n) {
        const float f0 = std::exp(uniform(std::log(20.0f), std::log(4000.0f)));
        const float fc = uniform(0.0f, 12000.0f), width = uniform(10.0f, 8000.0f);
        const float G = uniform(0.0f, 1.0f) < 0.5f ? uniform(0.05f, 0.99f) : uniform(1.01f, 20.0f);
        const float limit = G > 1.0f ? uniform(1.0f, 30.0f) : uniform(0.0f, 1.0f);
        const bool one_sided = (n & 1) != 0;
        float want[48], got[48];
        for (int i = 0; i < 48; ++i)
            want[i] = got[i] = 1.0f + 0.01f * static_cast<float>(i);
        per_bin(f0, want, fc, width, G, limit, one_sided);
        CInstrNew::gen_boost_cut(f0, got, fc, width, G, limit, one_sided);
        for (int i = 0; i < 48; ++i)
            ASSERT_EQ(got[i], want[i]) << "entry " << i << " of f0 " << f0 << ", centre " << fc << ", width " << width
                                       << ", gain " << G << ", limit " << limit << (one_sided ? ", one-sided" : "");
    }
}

TEST_F(SynthVoiceTest, TraceNamesTheRecordingFile)
{
    struct Case { const char* path; const char* name; };
    const Case cases[] = {{"dir/sub/a.wav", "a.wav"}, {"", ""}, {"noslash.wav", ""}};
    auto* vd = static_cast<CVoiceDefault*>(v);
    vd->desc_a = 0;
    rig.core->set_note_log_active(1);
    for (const Case& c : cases) {
        instr->note_descs[0]->wav_path = c.path;
        rig.core->clear_note_log_msg();
        vd->trace_msg(e);
        char log[512];
        rig.core->get_note_log_msg(log);
        std::string want = std::string("file:") + c.name + " ";
        EXPECT_NE(std::string(log).find(want), std::string::npos) << log;
    }
}
