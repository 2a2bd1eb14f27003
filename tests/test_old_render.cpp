// The old voice's band-additive rendering: its constant tables, the cross-fade of the
// band amplitudes over a frame, the phase, the player's pan and taps, the transient and
// breath noise (who plays them, how they end and loop), the fade, and what keeps a
// damaged instrument or voice from reaching the output.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <vector>

#include "tests/old_voice_rig.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// The voice plays band 1 (harmonic 2) alone at a steady amplitude, the phase held at
// row 0 (frequency 0): every sample is the same.
void steady_band(OldVoiceRig& rig, int16_t amp)
{
    CVoiceOld& v = *rig.voice;
    rig.mode->smoothed_params[CVoiceOld::kGain] = 0.0f;
    v.body_state = CVoiceOld::kBodyAttackFrame;
    v.freq = v.prev_freq = 0.0f;
    v.num_bands = 2;
    v.amp[1] = v.prev_amp[1] = amp;
    rig.frame_start();
}

// The value of band 1's wave at row 0.
int H01()
{
    return CVoiceOld::_harmstab.data()[1];
}

// The scale from the band sum to the output: 2^-31 at 0 dB.
constexpr double kScale = 1.0 / 2147483648.0;

// A transient of n samples of value 1000 and a looping noise of 64 samples of value 10.
struct Recordings
{
    CTransientDesc tr;
    CNoiseDesc nz;
    Recordings()
    {
        tr.samples.assign(64, 1000);
        tr.count = 64;
        nz.samples.assign(64, 10);
        nz.loop_end = 64;
        nz.loop_starts = {0};
    }
};

void arm_transient(CVoiceOld& v, CTransientDesc* tr)
{
    v.transient = tr;
    v.transient_state = 2;
    v.transient_pos = 0;
    v.transient_amp = 4000;
}

void arm_noise(OldVoiceRig& rig, CNoiseDesc* nz, int16_t amp)
{
    CVoiceOld& v = *rig.voice;
    rig.instr->noise_mode = 2;
    v.noise = nz;
    v.noise_state = 2;
    v.noise_pos = 0;
    v.noise_amp = v.prev_noise_amp = amp;
}

}  // namespace

TEST(OldRenderTables, BandRangesCoverHarmonicsOneTo101InOrder)
{
    EXPECT_EQ(CVoiceOld::_band_ranges[0][0], 1);
    for (int j = 1; j < CVoiceOld::kBands; ++j) {
        EXPECT_EQ(CVoiceOld::_band_ranges[j][0], CVoiceOld::_band_ranges[j - 1][1] + 1) << j;
        EXPECT_GE(CVoiceOld::_band_ranges[j][1], CVoiceOld::_band_ranges[j][0]) << j;
    }
    EXPECT_EQ(CVoiceOld::_band_ranges[9][0], 10);
    EXPECT_EQ(CVoiceOld::_band_ranges[9][1], 11);
    EXPECT_EQ(CVoiceOld::_band_ranges[17][0], 36);
    EXPECT_EQ(CVoiceOld::_band_ranges[17][1], 41);
    EXPECT_EQ(CVoiceOld::_band_ranges[23][0], 88);
    EXPECT_EQ(CVoiceOld::_band_ranges[23][1], 101);
}

TEST(OldRenderTables, PhasesAndNoiseStartWithTheirFixedValuesAndKeepTheirDistribution)
{
    const double phases[10] = {0, 0.2917, 0.8222, 0.4115, 0.527, 0.9202, 0.3791, 0.6389, 0.1737, 0.7858};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(CVoiceOld::_harms_phase[k], phases[k]) << k;
    std::set<double> distinct;
    for (int k = 0; k < CVoiceOld::kHarmonics; ++k) {
        const double p = CVoiceOld::_harms_phase[k];
        EXPECT_GE(p, 0.0);
        EXPECT_LT(p, 1.0);
        EXPECT_NEAR(p * 10000.0, std::round(p * 10000.0), 1e-6) << k;  // four decimals
        distinct.insert(p);
    }
    EXPECT_GT(distinct.size(), 95u);

    const int16_t noise[10] = {-10004, -9472, 11764, 14517, -13165, 851, 6663, -139, 3194, -23783};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(CVoiceOld::_gauss_noise[i], noise[i]) << i;
    double sum = 0.0, sq = 0.0;
    for (int i = 0; i < CVoiceOld::kGaussNoiseLen; ++i) {
        const double x = CVoiceOld::_gauss_noise[i];
        EXPECT_LE(std::fabs(x), 32767.0);
        sum += x;
        sq += x * x;
    }
    const double n = CVoiceOld::kGaussNoiseLen;
    const double mean = sum / n;
    EXPECT_LT(std::fabs(mean), 1000.0);
    EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 10933.0, 600.0);
}

TEST(OldRenderTables, BandWavesAreTheMeansOfTheirHarmonics)
{
    const EMatrix<int16_t>& H = CVoiceOld::_harmstab;
    ASSERT_EQ(H.rows, 16384);
    ASSERT_EQ(H.cols, 32);
    ASSERT_EQ(H.row_stride, 32);
    ASSERT_EQ(H.col_stride, 1);
    const int16_t* t = H.data();
    for (int r : {0, 1, 100, 4096, 8191, 12000, 16383}) {
        // Band 0: the fundamental at phase 0.
        EXPECT_EQ(t[r * 32 + 0], static_cast<int16_t>(std::sin(kTwoPi * r / 16384.0) * 32767.0)) << r;
        // Band 9: harmonics 10 and 11, each truncated before they are added.
        int expect = 0;
        for (int k = 10; k <= 11; ++k)
            expect += static_cast<int>(std::sin(kTwoPi * (r * static_cast<double>(k) / 16384.0 + CVoiceOld::_harms_phase[k - 1])) / 2.0 * 32767.0);
        EXPECT_EQ(t[r * 32 + 9], expect) << r;
        for (int j = 24; j < 32; ++j)
            EXPECT_EQ(t[r * 32 + j], 0);
    }
    ASSERT_NE(CVoiceOld::_harmstab_holder, nullptr);
    EXPECT_EQ(CVoiceOld::_harmstab_holder->data, t);
    EXPECT_EQ(CVoiceOld::_harmstab_holder->refcount, 1);
}

// The table is built by a faster route than its definition; every entry must still be
// the definition's integer.
TEST(OldRenderTables, BandWavesEqualTheirPlainDefinitionInEveryEntry)
{
    std::vector<int16_t> plain(16384 * 32, 0);
    for (int j = 0; j < CVoiceOld::kBands; ++j) {
        const int a = CVoiceOld::_band_ranges[j][0], b = CVoiceOld::_band_ranges[j][1];
        const double count = b - a + 1;
        for (int k = a; k <= b; ++k)
            for (int r = 0; r < 16384; ++r) {
                const double v = std::sin(kTwoPi * (static_cast<double>(r) * k / 16384 + CVoiceOld::_harms_phase[k - 1])) / count;
                int16_t& cell = plain[static_cast<size_t>(r) * 32 + static_cast<size_t>(j)];
                cell = static_cast<int16_t>(static_cast<uint16_t>(cell + static_cast<int>(v * 32767.0)));
            }
    }
    const int16_t* t = CVoiceOld::_harmstab.data();
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        if (t[i] != plain[i] && differing++ == 0)
            first = i;
    EXPECT_EQ(differing, 0u) << "first at row " << first / 32 << " band " << first % 32;
}

TEST(OldRender, CrossFadeWindowIsTheSecondHalfOfASineSquaredBell)
{
    for (const CSinWin* w : {&CSynthCore::_sin_win_44100, &CSynthCore::_sin_win_48000, &CSynthCore::_sin_win_11025}) {
        const int hop = w->adv;
        for (int i = 0; i < 2 * hop; ++i) {
            const double s = std::sin(M_PI * i / (2.0 * hop));
            EXPECT_NEAR(w->table[i], 32767.0 * s * s, 0.5 + 1e-3) << hop << " " << i;
        }
        EXPECT_EQ(w->table[0], 0);
        EXPECT_EQ(w->table[hop], 32767);
    }

    // Over one frame the band moves from the previous frame's amplitude (at the
    // frame's first sample, weight 32767) to this frame's, along W(p) = weight(hop + p);
    // the frame rendered in two spans.
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    steady_band(rig, 2000);
    v.prev_amp[1] = 10000;
    const int hop = v.hop;
    std::vector<float> out = rig.render_sum(200);
    std::vector<float> rest = rig.render_sum(hop - 200);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(static_cast<int>(out.size()), hop);
    const int16_t* W = rig.core->sin_win + rig.core->adv;
    for (int p = 0; p < hop; ++p) {
        const int16_t a = static_cast<int16_t>(2000 + ((8000 * W[p]) >> 15));
        const double V = (a * H01()) >> 1;
        EXPECT_NEAR(out[p], V * kScale, std::fabs(V * kScale) * 1e-6) << p;
    }
    EXPECT_NEAR(out[0], ((9999 * H01()) >> 1) * kScale, 1e-9);
}

// Every band's step toward the previous frame's amplitude is the low 16 bits of
// diff x weight >> 15, for falling and rising amplitudes, the widest differences, ones
// that wrap in 16 bits, frames whose differences all stay within 15 bits, and weights
// of either sign (a window of the engine's weights and one with negative weights); the
// sum wraps in 32 bits.
TEST(OldRender, BandStepsFollowTheWeightForEveryAmplitudePair)
{
    using Pairs = std::array<std::array<int16_t, 2>, CVoiceOld::kBands>;  // {amp, prev_amp}
    const Pairs wide = {{{2000, 10000}, {10000, 2000}, {0, 32767},      {32767, 0},   {-32768, 32767}, {32767, -32768},
                         {-5, 7},       {7, -5},       {-20000, -3000}, {1, 0},       {0, -1},         {32767, 32767},
                         {-32768, 0},   {0, -32768},   {12345, -12345}, {-1, -32768}, {16384, -16384}, {-16385, 16383},
                         {30000, 29999}, {100, 20000}, {-30000, 30000}, {3, 3},       {0, 0},          {25000, -25000}}};
    const Pairs narrow = {{{2000, 10000}, {10000, 2000}, {0, 16383},      {16384, 0},   {32767, 16383},  {-32768, -16385},
                           {-5, 7},       {7, -5},       {-20000, -3617}, {1, 0},       {0, -1},         {32767, 32767},
                           {-16383, 0},   {0, -16384},   {8000, -8383},   {-1, -16385}, {16383, 0},      {-16384, -32768},
                           {30000, 29999}, {100, 16483}, {-8192, 8191},   {3, 3},       {0, 0},          {20000, 3617}}};
    std::vector<int16_t> own(2 * 1024);
    for (size_t i = 0; i < own.size(); ++i)
        own[i] = static_cast<int16_t>(static_cast<int>((i * 7919u) % 65536u) - 32768);
    // Every band-sum kernel that the processor has: the narrow, the AVX2 and the AVX-512.
    const bool has_wide = CVoiceOld::_wide_band_sums, has_widest = CVoiceOld::_avx512_band_sums;
    for (int kernel : {0, has_wide ? 1 : 0, has_widest ? 2 : 0}) {
        const bool wide_sums = kernel >= 1;
        CVoiceOld::_wide_band_sums = wide_sums;
        CVoiceOld::_avx512_band_sums = kernel == 2;
        for (const Pairs* set : {&wide, &narrow}) {
            for (bool engine_window : {true, false}) {
                const Pairs& pairs = *set;
                OldVoiceRig rig;
                CVoiceOld& v = *rig.voice;
                rig.mode->smoothed_params[CVoiceOld::kGain] = 0.0f;
                v.body_state = CVoiceOld::kBodyAttackFrame;
                v.freq = v.prev_freq = 0.0f;
                const uint32_t row = 1234;
                v.phase = row << 16;
                v.num_bands = CVoiceOld::kBands;
                for (int b = 0; b < CVoiceOld::kBands; ++b) {
                    v.amp[b] = pairs[b][0];
                    v.prev_amp[b] = pairs[b][1];
                }
                if (!engine_window) {
                    ASSERT_LE(rig.core->adv, 1024);
                    rig.core->sin_win = own.data();
                }
                rig.frame_start();
                const int hop = v.hop;
                const std::vector<float> out = rig.render_sum(hop);
                const int16_t* H = CVoiceOld::_harmstab.data() + row * CVoiceOld::kTableCols;
                const int16_t* W = rig.core->sin_win + rig.core->adv;
                for (int p = 0; p < hop; ++p) {
                    uint32_t sum = 0;
                    for (int b = 0; b < CVoiceOld::kBands; ++b) {
                        const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(pairs[b][1] - pairs[b][0]));
                        const int16_t a = static_cast<int16_t>(static_cast<uint16_t>(pairs[b][0] + ((d * W[p]) >> 15)));
                        sum += static_cast<uint32_t>(a * H[b]);
                    }
                    const double V = static_cast<int32_t>(sum) >> 1;
                    ASSERT_NEAR(out[p], V * kScale, std::fabs(V * kScale) * 1e-6 + 1e-12)
                        << (set == &wide) << " " << engine_window << " " << kernel << " " << p;
                }
            }
        }
    }
    CVoiceOld::_wide_band_sums = has_wide;
    CVoiceOld::_avx512_band_sums = has_widest;
}

// The wide band-sum kernels (AVX2, and AVX-512 where the processor has it) give the same
// samples as the narrow one for every group count, rising and falling steps and a
// gliding phase, over spans that end between groups of four and of sixteen samples, and
// with a fade (whose samples come from the band sums as integers).
TEST(OldRender, WideAndNarrowBandSumsAgree)
{
    if (!CVoiceOld::_wide_band_sums)
        GTEST_SKIP() << "no AVX2";
    const bool has_widest = CVoiceOld::_avx512_band_sums;
    const auto render = [has_widest](int bands, int kernel, bool fading) {
        CVoiceOld::_wide_band_sums = kernel >= 1;
        CVoiceOld::_avx512_band_sums = kernel == 2;
        OldVoiceRig rig;
        CVoiceOld& v = *rig.voice;
        rig.mode->smoothed_params[CVoiceOld::kGain] = 0.0f;
        v.body_state = CVoiceOld::kBodySustaining;
        v.prev_freq = 300.0f;
        v.freq = 317.0f;
        v.phase = 777u << 16;
        v.num_bands = static_cast<int16_t>(bands);
        for (int b = 0; b < bands; ++b) {
            v.amp[b] = static_cast<int16_t>(9000 - 700 * b);
            v.prev_amp[b] = static_cast<int16_t>(v.amp[b] + (b % 2 ? 5000 : -7000) + 100 * b);  // steps within 15 bits
        }
        if (fading) {
            v.fade = 0.25f;
            v.fade_coef = 0.999f;
        }
        rig.frame_start();
        std::vector<float> out = rig.render_sum(101);
        std::vector<float> rest = rig.render_sum(v.hop - 101);
        out.insert(out.end(), rest.begin(), rest.end());
        CVoiceOld::_wide_band_sums = true;
        CVoiceOld::_avx512_band_sums = has_widest;
        return out;
    };
    for (int bands : {9, 16, 17, 24})
        for (bool fading : {false, true}) {
            const std::vector<float> narrow = render(bands, 0, fading);
            EXPECT_GT(abs_sum(narrow), 0.0) << bands;
            EXPECT_EQ(narrow, render(bands, 1, fading)) << bands << " " << fading;
            if (has_widest)
                EXPECT_EQ(narrow, render(bands, 2, fading)) << bands << " " << fading;
        }
}

TEST(OldRender, PhaseAdvancesByTheFrequencyInTableRowsPerSample)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    steady_band(rig, 1000);
    v.freq = 440.0f;
    rig.render_sum(100);
    const int64_t inc = static_cast<int64_t>(std::trunc(440.0 * 16384.0 / 44100.0 * 65536.0));
    EXPECT_EQ(v.phase, static_cast<uint32_t>((100 * inc) & 0x3fffffff));

    // 16384 rows make one period of the fundamental: a 30-bit phase that wraps once per
    // period (fs / f samples).
    v.phase = 0;
    rig.frame_start();
    v.freq = 44100.0f / 64.0f;  // 64 samples per period
    rig.render_sum(64);
    EXPECT_LT(v.phase, 1u << 16);  // back at row 0

    // Outside the attack frame the frequency moves linearly across the frame from
    // the previous frame's to this one's.
    v.phase = 0;
    rig.frame_start();
    v.body_state = CVoiceOld::kBodySustaining;
    v.prev_freq = 440.0f;
    v.freq = 880.0f;
    const int k = v.hop;
    rig.render_sum(k);
    const double i0 = 440.0 * 16384.0 / 44100.0;
    const double i1 = (440.0f + 440.0f * static_cast<float>(k - 1) / static_cast<float>(k)) * 16384.0 / 44100.0;
    const int64_t slope = static_cast<int64_t>(std::trunc((i1 - i0) / (k - 1) * 65536.0));
    int64_t step = static_cast<int64_t>(std::trunc(i0 * 65536.0)), ph = 0;
    for (int s = 0; s < k; ++s, step += slope)
        ph += step;
    EXPECT_EQ(v.phase, static_cast<uint32_t>(ph & 0x3fffffff));
    EXPECT_GT(slope, 0);
}

TEST(OldRender, PannedPlayersOfThreeAndFourSpreadAroundThePan)
{
    const float s4 = 0.2f / 3.0f, s3 = 0.1f;
    struct Case
    {
        int players;
        int player;
        float pan;
        float expect;
    } cases[] = {
        {4, 0, 0.5f, 0.5f - s4 / 2}, {4, 1, 0.5f, 0.5f + s4 / 2}, {4, 2, 0.5f, 0.5f - 3 * s4 / 2},
        {4, 3, 0.5f, 0.5f + 3 * s4 / 2}, {3, 0, 0.5f, 0.5f}, {3, 1, 0.5f, 0.5f + s3}, {3, 2, 0.5f, 0.5f - s3},
        {4, 3, 0.95f, 1.0f}, {4, 2, 0.02f, 0.0f}, {1, 5, 0.3f, 0.3f},
    };
    for (const Case& c : cases) {
        OldVoiceRig rig;
        CVoiceOld& v = *rig.voice;
        rig.prog->params[8] = static_cast<float>(c.players);
        rig.prog->params[6] = 19.8f;  // a fifth of the largest X spread
        rig.prog->players_gain = 0.5f;
        rig.event->player_ix = static_cast<uint8_t>(c.player);
        v.pan = c.pan;
        steady_band(rig, 10000);
        std::vector<float> l, r;
        rig.render(1, &l, &r);
        const double V = (10000 * H01()) >> 1;
        EXPECT_NEAR(r[0] / (l[0] + r[0]), c.expect, 1e-5) << c.players << " " << c.player;
        EXPECT_NEAR(l[0] + r[0], V * kScale * 0.5, std::fabs(V * kScale) * 1e-5);
    }
}

TEST(OldRender, EachSpanPlaysTheModeGainAndHiddenVolumeOfItsTime)
{
    // One voice through a sequence of settings: every span follows the current ones.
    struct Step
    {
        float gain_db;
        float hidden;  // the hidden volume parameter: 1 is +18 dB
        bool hidden_on;
        double expect_db;
    } steps[] = {
        {0.0f, 1.0f, false, 0.0}, {6.0f, 1.0f, false, 6.0}, {6.0f, 1.0f, true, 24.0},
        {-12.0f, 1.0f, true, 6.0}, {-12.0f, 90.0f / 127.0f, true, -12.0}, {0.0f, 90.0f / 127.0f, false, 0.0},
    };
    OldVoiceRig rig;
    steady_band(rig, 10000);
    const double V = (10000 * H01()) >> 1;
    for (const Step& c : steps) {
        rig.mode->smoothed_params[CVoiceOld::kGain] = c.gain_db;
        rig.mode->params[CVoiceOld::kHiddenVolume] = c.hidden;
        rig.core->midi_enable_pair[0] = c.hidden_on ? 1 : 0;
        const double want = V * kScale * rig.prog->players_gain * std::pow(10.0, c.expect_db / 20.0);
        EXPECT_NEAR(rig.render_sum(1)[0], want, std::fabs(want) * 1e-5) << c.gain_db << " " << c.hidden_on;
    }
}

TEST(OldRender, RoomTapsCarryTheSampleToEachDelayWithItsGainAndTheAbsorbOnMirrors)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    CPlayer& P = rig.prog->players[0];
    P.num_dests = 2;
    P.delay_l[0] = 3;
    P.delay_l[1] = 10;
    P.delay_r[0] = 4;
    P.delay_r[1] = 12;
    P.gain_l[0] = 0.5f;
    P.gain_l[1] = 0.25f;
    P.gain_r[0] = 0.4f;
    P.gain_r[1] = 0.2f;
    rig.prog->players_gain = 2.0f;
    rig.mode->params[CVoiceOld::kAbsorb] = -6.0f;
    steady_band(rig, 10000);
    v.time += 5;  // the voice's span starts 5 samples after the engine's clock
    v.render_span(1);
    const double o = ((10000 * H01()) >> 1) * kScale * 2.0;
    const double absorb = std::pow(10.0, -6.0 / 20.0);
    CReverb& R = rig.core->reverb;
    EXPECT_NEAR(R.ring_l[8], o * 0.5, std::fabs(o) * 1e-5);
    EXPECT_NEAR(R.ring_l[15], o * 0.25 * absorb, std::fabs(o) * 1e-5);
    EXPECT_NEAR(R.ring_r[9], o * 0.4, std::fabs(o) * 1e-5);
    EXPECT_NEAR(R.ring_r[17], o * 0.2 * absorb, std::fabs(o) * 1e-5);
    double total = 0.0;
    for (int i = 0; i < 64; ++i)
        total += std::fabs(R.ring_l[i]) + std::fabs(R.ring_r[i]);
    EXPECT_NEAR(total, std::fabs(o) * (0.5 + 0.4 + (0.25 + 0.2) * absorb), std::fabs(o) * 1e-4);

    // A changed absorb reaches the mirrors from the next span on (the voice remembers
    // the factor of the last absorb it met).
    rig.mode->params[CVoiceOld::kAbsorb] = -12.0f;
    std::fill(R.ring_l, R.ring_l + 64, 0.0f);
    std::fill(R.ring_r, R.ring_r + 64, 0.0f);
    v.render_span(1);
    EXPECT_NEAR(R.ring_l[8], o * 0.5, std::fabs(o) * 1e-5);
    EXPECT_NEAR(R.ring_l[15], o * 0.25 * std::pow(10.0, -12.0 / 20.0), std::fabs(o) * 1e-5);
    EXPECT_NEAR(R.ring_r[17], o * 0.2 * std::pow(10.0, -12.0 / 20.0), std::fabs(o) * 1e-5);
}

TEST(OldRender, TransientForPlayersUpToTwoAndBreathNoiseForPlayersUpToOne)
{
    struct Case
    {
        int player;
        bool transient;
        bool noise;
    } cases[] = {{0, true, true}, {1, true, true}, {2, true, false}, {3, false, false}, {4, false, false}};
    for (const Case& c : cases) {
        for (bool want_noise : {false, true}) {
            OldVoiceRig rig;
            Recordings rec;
            CVoiceOld& v = *rig.voice;
            rig.event->player_ix = static_cast<uint8_t>(c.player);
            steady_band(rig, 0);
            v.num_bands = 0;
            if (want_noise)
                arm_noise(rig, &rec.nz, 8000);
            else
                arm_transient(v, &rec.tr);
            const double heard = abs_sum(rig.render_sum(32));
            EXPECT_EQ(heard > 0.0, want_noise ? c.noise : c.transient) << c.player << (want_noise ? " noise" : " transient");
        }
    }
}

TEST(OldRender, TransientPlaysItsSamplesOnceAndEnds)
{
    OldVoiceRig rig;
    Recordings rec;
    CVoiceOld& v = *rig.voice;
    steady_band(rig, 0);
    v.num_bands = 0;
    arm_transient(v, &rec.tr);
    const std::vector<float> out = rig.render_sum(100);
    // The analysis rate equals the engine's: one recorded sample per sample, at a
    // quarter of the transient amplitude.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(out[i], 1000.0 * 1000.0 * kScale, 1e-9) << i;
    for (int i = 64; i < 100; ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(v.transient_state, 1);

    // Damaged transients: no samples, a count beyond the samples, a count of zero.
    struct Case
    {
        size_t samples;
        int32_t count;
        int heard;
    } cases[] = {{0, 64, 0}, {16, 1000, 16}, {64, 0, 0}, {64, -5, 0}};
    for (const Case& c : cases) {
        CTransientDesc tr;
        tr.samples.assign(c.samples, 1000);
        tr.count = c.count;
        rig.frame_start();
        arm_transient(v, &tr);
        const std::vector<float> o = rig.render_sum(100);
        int n = 0;
        for (float x : o)
            n += x != 0.0f;
        EXPECT_EQ(n, c.heard) << c.samples << " " << c.count;
        EXPECT_EQ(v.transient_state, 1);
    }
}

TEST(OldRender, BreathNoiseLoopsFromItsLoopStart)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    steady_band(rig, 0);
    v.num_bands = 0;
    rig.instr->hop = 16;
    CNoiseDesc nz;
    for (int i = 0; i < 64; ++i)
        nz.samples.push_back(static_cast<int8_t>(i));
    nz.loop_end = 64;
    nz.loop_starts = {1};  // one analysis hop: sample 16
    arm_noise(rig, &nz, 512);
    const std::vector<float> out = rig.render_sum(200);
    // A steady noise amplitude a reads a x 2^15 >> 9 = 64 a per sample value.
    const double unit = 512.0 * 64.0 * kScale;
    std::vector<int> read;
    for (float x : out)
        read.push_back(static_cast<int>(std::lround(x / unit)));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(read[i], i);
    for (int i = 64; i < 200; ++i)
        EXPECT_EQ(read[i], 16 + (i - 64) % 48) << i;

    // A loop that is empty, inverted or outside the recording (its start at or beyond
    // the end, before the first sample, or so far out that the hop times it passes 32
    // bits) loops the whole recording: the noise goes on as noise and never holds one
    // sample. A loop end beyond the samples plays the samples there are; with a loop
    // end of 0 or less there is no noise.
    struct Case
    {
        int32_t loop_end;
        int32_t loop_start;
        int whole;  // samples looped whole, 0 for no noise
    } cases[] = {{64, 4, 64},   {64, 100, 64}, {64, -1, 64}, {64, INT32_MAX, 64}, {64, INT32_MIN, 64},
                 {5000, 0, 64}, {5000, 9, 64}, {32, 2, 32},  {0, 0, 0},           {-3, 0, 0}};
    for (const Case& c : cases) {
        nz.loop_end = c.loop_end;
        nz.loop_starts = {c.loop_start};
        rig.frame_start();
        arm_noise(rig, &nz, 512);
        const std::vector<float> o = rig.render_sum(300);
        if (c.whole == 0) {
            EXPECT_EQ(abs_sum(o), 0.0) << c.loop_end << " " << c.loop_start;
            continue;
        }
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(std::lround(o[static_cast<size_t>(i)] / unit), i % c.whole) << c.loop_end << " " << c.loop_start << " at " << i;
    }
}

TEST(OldRender, BreathNoiseAloneSumsAsItDoesBesideASilentTransient)
{
    // Noise alone takes its own path; beside a transient of zeros it takes the general
    // one. At the extreme amplitudes and sample values both give the same output; and at
    // recording rates whose steps through the noise are whole samples, fractions and
    // longer than the loop, and with a loop so long that the position (9 fractional bits)
    // passes 32 bits within the span.
    CNoiseDesc nz;
    for (int i = 0; i < 64; ++i)
        nz.samples.push_back(static_cast<int8_t>(i % 2 ? -128 : 127 - i));
    nz.loop_end = 64;
    nz.loop_starts = {0};
    CNoiseDesc huge;  // a loop end of 2^24 samples: 2^33 in the position's units
    huge.samples.resize(size_t(1) << 24);
    for (size_t i = 0; i < huge.samples.size(); ++i)
        huge.samples[i] = static_cast<int8_t>((i * 2654435761u) >> 24);
    huge.loop_end = 1 << 24;
    huge.loop_starts = {3};
    CTransientDesc silent;
    silent.samples.assign(1 << 16, 0);
    silent.count = 1 << 16;
    const int16_t amps[][2] = {{-32768, 32767}, {32767, -32768}, {32767, 32767}, {-32768, -32768}};
    const struct
    {
        CNoiseDesc* noise;
        double rate;
        uint32_t pos;
    } cases[] = {{&nz, 44100.0, 0},
                 {&nz, 30011.5, 0},
                 {&nz, 44100.0 * 80.0, 0},
                 {&huge, 44100.0 * 32.0, 0xffff0000u}};
    for (const auto& c : cases)
        for (const auto& a : amps) {
            std::vector<float> out[2];
            for (int with_transient = 0; with_transient < 2; ++with_transient) {
                OldVoiceRig rig;
                CVoiceOld& v = *rig.voice;
                rig.instr->rate = c.rate;
                steady_band(rig, 32767);
                arm_noise(rig, c.noise, a[1]);
                v.noise_pos = c.pos;
                v.prev_noise_amp = a[0];
                if (with_transient)
                    arm_transient(v, &silent);
                out[with_transient] = rig.render_sum(v.hop);
            }
            ASSERT_EQ(out[0].size(), out[1].size());
            EXPECT_GT(abs_sum(out[0]), 0.0);
            for (size_t i = 0; i < out[0].size(); ++i)
                ASSERT_EQ(out[0][i], out[1][i]) << c.rate << ": " << a[0] << " to " << a[1] << " at " << i;
        }
}

TEST(OldRender, FadeMovesTowardItsEndAndStaysThere)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    steady_band(rig, 10000);
    const double V = ((10000 * H01()) >> 1) * kScale;
    v.fade = 0.5f;
    v.fade_coef = 0.9f;
    const std::vector<float> out = rig.render_sum(50);
    float f = 0.5f;
    for (int i = 0; i < 50; ++i) {
        EXPECT_NEAR(out[i], V * f, std::fabs(V) * 1e-5) << i;
        f = 1.0f - (1.0f - f) * 0.9f;
    }
    EXPECT_FLOAT_EQ(v.fade, f);

    // A voice handing its note over fades toward 0 and stays on the fade to its end.
    rig.frame_start();
    v.fade = 1.0f;
    v.fade_to = 0.0f;
    v.fade_coef = 0.5f;
    const std::vector<float> down = rig.render_sum(50);
    f = 1.0f;
    for (int i = 0; i < 50; ++i) {
        EXPECT_NEAR(down[i], V * f, std::fabs(V) * 1e-5) << i;
        f *= 0.5f;
    }
    EXPECT_FLOAT_EQ(v.fade, f);
    v.fade_to = 1.0f;

    // A coefficient beyond 1 (or not a number) cannot run the level away.
    for (float coef : {3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        rig.frame_start();
        v.fade = 0.5f;
        v.fade_coef = coef;
        const std::vector<float> o = rig.render_sum(200);
        for (float x : o)
            EXPECT_LE(std::fabs(x), std::fabs(V) * 1.0001);
        EXPECT_GE(v.fade, 0.0f);
        EXPECT_LE(v.fade, 1.0f);
    }
}

TEST(OldRender, NothingReachesTheRingsWithoutBandsOrFromAnUnsoundVoice)
{
    struct Case
    {
        const char* what;
        void (*spoil)(OldVoiceRig&);
    } cases[] = {
        {"no bands", [](OldVoiceRig& r) { r.voice->num_bands = 0; }},
        {"pitch above the Nyquist limit",
         [](OldVoiceRig& r) {
             r.voice->set_band_count(30000.0f);
         }},
        {"gain off", [](OldVoiceRig& r) { r.mode->smoothed_params[CVoiceOld::kGain] = -std::numeric_limits<float>::infinity(); }},
        {"gain not a number", [](OldVoiceRig& r) { r.voice->instr_gain = std::numeric_limits<float>::quiet_NaN(); }},
        {"no instrument", [](OldVoiceRig& r) { r.mode->instr = nullptr; }},
        {"no program", [](OldVoiceRig& r) { r.event->program = NULL_INSTR_PROGRAM_PTR; }},
        {"no rate", [](OldVoiceRig& r) { r.voice->fs = 0.0; }},
        {"no hop", [](OldVoiceRig& r) { r.voice->hop = 0; }},
    };
    for (const Case& c : cases) {
        OldVoiceRig rig;
        steady_band(rig, 10000);
        c.spoil(rig);
        const std::vector<float> out = rig.render_sum(rig.core->adv);
        EXPECT_EQ(abs_sum(out), 0.0) << c.what;
    }
}

TEST(OldRender, AFrameLongerThanTheEnginesWindowReadsNoWeightBeyondIt)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    steady_band(rig, 2000);
    v.prev_amp[1] = 10000;
    v.hop = 4 * rig.core->adv;  // a hop the engine's window does not cover
    rig.frame_start();
    const std::vector<float> out = rig.render_sum(v.hop);
    const double now = ((2000 * H01()) >> 1) * kScale;
    for (int p = rig.core->adv; p < v.hop; ++p)
        EXPECT_NEAR(out[p], now, std::fabs(now) * 1e-6) << p;
    for (float x : out)
        EXPECT_TRUE(std::isfinite(x));
}

TEST(OldRender, UnsoundInstrumentValuesKeepTheOutputFiniteAndBounded)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    OldVoiceRig rig;
    Recordings rec;
    CVoiceOld& v = *rig.voice;
    CInstrOld& in = *rig.instr;
    const float odd[] = {nan, inf, -inf, 1e30f, -1e30f, 3.0f};
    for (int f = 0; f < 20; ++f) {
        in.pitch_track[f] = odd[f % 6];
        in.level_track[f] = odd[(f + 1) % 6];
        for (int b = 0; b < 24; ++b)
            in.band_db.data()[f * 24 + b] = static_cast<int16_t>(f % 2 ? 32767 : -32768);
    }
    in.model_weights.data()[5] = nan;
    in.model_gain[2] = inf;
    in.model_offset[4] = -inf;
    in.input_scale = {1e30f, inf, 1.0f, 1.0f, 7.0f};  // five inputs: four are read
    in.noise_scale = 1e30f;
    CNoteDescOld& d = *in.note_descs[0];
    d.pitch_code = 0;
    d.pitch_coefs.assign(9, 3.0f);  // an unstable filter of nine taps
    d.level_code = 0;
    d.level_coefs.assign(2, -2.0f);
    d.band_codes.assign(24, 0);
    d.band_coefs.alloc_columns(3, 8);  // fewer rows than bands
    for (size_t i = 0; i < d.band_coefs.size(); ++i)
        d.band_coefs.data()[i] = 5.0f;
    d.ext_noise = 1e20f;
    d.ext_frame = 4;

    rig.chan->bend = 0.0f;
    v.state = CVoiceOld::kSustain;
    v.body_state = CVoiceOld::kBodySustaining;
    v.play_desc = 0;
    v.note_pitch = 69.0f;
    v.mod_depth = 1.0f;
    v.gain_db = 0.0f;
    arm_transient(v, &rec.tr);
    arm_noise(rig, &rec.nz, 0);
    rig.frame_start();
    double peak = 0.0;
    for (int frame = 0; frame < 40; ++frame) {
        v.frame = frame % 25 - 2;  // also before the first and past the last frame
        if (frame == 20) {
            v.play_mode = CVoiceOld::kPlayExtend;
            v.init_extend_filters();
        }
        v.pitch_update();
        v.note_body_harms_update();
        v.note_body_noise_update();
        ASSERT_TRUE(std::isfinite(v.freq)) << frame;
        rig.frame_start();
        for (float x : rig.render_sum(v.hop)) {
            ASSERT_TRUE(std::isfinite(x)) << frame;
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
        }
    }
    // 24 bands and the transient and noise at full scale stay within a few times full
    // scale of the output.
    EXPECT_LT(peak, 64.0);
}
