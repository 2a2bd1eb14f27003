// The old voice's set-up steps and per-frame values: binding, level coordinates, level
// envelope, tilt and notch, extension-filter histories, band count, pitch (glide,
// vibrato, section detune) and the band and breath-noise amplitudes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "instruments/Pitch2Freq.h"
#include "tests/old_voice_rig.h"

namespace {

CNoteDescOld& desc0(OldVoiceRig& rig)
{
    return *rig.instr->note_descs[0];
}

// A voice in its sustain at the recorded note, reading descriptor 0.
void sustain_at_note(OldVoiceRig& rig)
{
    CVoiceOld& v = *rig.voice;
    v.state = CVoiceOld::kSustain;
    v.play_desc = 0;
    v.note_pitch = 69.0f;
    v.note = 69;
    v.frame = 5;
}

// The loudness sum of a voice's bands at gain 1.
double loudness(const CVoiceOld& v)
{
    double s = 0.0;
    for (int b = 0; b < v.num_bands; ++b)
        s += std::pow(v.amp[b] / 16383.0, 0.6);
    return s;
}

}  // namespace

TEST(OldVoiceSetup, InitKeepsTheRateForTheSameHopAndTakesBothForAnother)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    ASSERT_EQ(v.hop, 512);
    ASSERT_EQ(v.fs, 44100.0);
    v.gain_db = 3.0f;
    v.num_bands = 7;
    v.amp[3] = 100;
    v.init(rig.chan, rig.event, 48000.0, 512);
    EXPECT_EQ(v.fs, 44100.0);
    EXPECT_EQ(v.gain_db, -100.0f);
    EXPECT_EQ(v.num_bands, 0);
    EXPECT_EQ(v.amp[3], 0);
    EXPECT_EQ(v.frame_left, INT32_MAX);
    EXPECT_EQ(v.notch_band, -1);
    v.init(rig.chan, rig.event, 48000.0, 556);
    EXPECT_EQ(v.fs, 48000.0);
    EXPECT_EQ(v.hop, 556);
}

TEST(OldVoiceSetup, VelocityAndLevelCoordinatesAreClampedToTheValueRange)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    rig.instr->value_lo = 20.0f;
    rig.instr->value_hi = 100.0f;
    struct Case
    {
        int velocity;
        float level;
        float x, y;
    } cases[] = {{10, 60.0f, 0.0f, 0.5f}, {120, 10.0f, 1.0f, 0.0f}, {60, 127.0f, 0.5f, 1.0f}};
    for (const Case& c : cases) {
        rig.event->velocity = static_cast<int8_t>(c.velocity);
        v.level = c.level;
        float x = -1, y = -1, z = -1;
        v.gen_VEB(&x, &y, &z);
        EXPECT_FLOAT_EQ(x, c.x) << c.velocity;
        EXPECT_FLOAT_EQ(y, c.y) << c.level;
        // c0 y^2 + c2 x^2 under the root, at most c3 = 1.
        EXPECT_FLOAT_EQ(z, std::min(1.0f, std::sqrt(c.x * c.x + c.y * c.y)));
    }
    // A strength above c3 is held at c3; a range of zero width gives coordinates of 0.
    rig.instr->veb_coefs = {4.0f, 0.0f, 4.0f, 0.5f};
    float x, y, z;
    v.gen_VEB(&x, &y, &z);
    EXPECT_FLOAT_EQ(z, 0.5f);
    rig.instr->value_hi = rig.instr->value_lo;
    v.gen_VEB(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
    // Missing coefficients (a file with three) read as 0: no strength, no fault.
    rig.instr->value_hi = 100.0f;
    rig.instr->veb_coefs = {1.0f, 0.0f, 1.0f};
    v.gen_VEB(&x, &y, &z);
    EXPECT_EQ(z, 0.0f);
}

TEST(OldVoiceSetup, LevelEnvelopeIsFlatWithoutEnvelopeFramesBesidesTheLowerNoteOffset)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    CNoteDescOld& d = desc0(rig);
    d.env_db = -12.0f;
    d.env_frames = 4;
    v.note = 69;
    v.sig_db_env_setup(-3.0f);
    EXPECT_FLOAT_EQ(rig.event->nm_old.env_db, -12.0f);
    EXPECT_FLOAT_EQ(rig.event->nm_old.env_step_db, 3.0f);

    d.env_frames = 0;
    v.note = 62;  // 7 semitones below the recorded note: no offset for family 1
    v.sig_db_env_setup(-3.0f);
    EXPECT_EQ(rig.event->nm_old.env_db, 0.0f);
    EXPECT_EQ(rig.event->nm_old.env_step_db, 0.0f);

    // Families 3 to 5: the note's distance below the recorded one (7 semitones or more
    // in full) lowers the start, and the envelope climbs back within 0.1 s of frames.
    rig.instr->family = 3;
    for (int below : {7, 14, 3}) {
        v.note = static_cast<int16_t>(69 - below);
        v.sig_db_env_setup(-6.0f);
        const float e = -6.0f * std::min(1.0f, below / 7.0f);
        EXPECT_FLOAT_EQ(rig.event->nm_old.env_db, e) << below;
        EXPECT_FLOAT_EQ(rig.event->nm_old.env_step_db, e / static_cast<float>(-0.1 * rig.instr->frame_rate)) << below;
    }
    v.note = 72;  // above the recorded note: flat
    v.sig_db_env_setup(-6.0f);
    EXPECT_EQ(rig.event->nm_old.env_db, 0.0f);

    // A descriptor index beyond the file's descriptors sets nothing up.
    rig.event->nm_old.env_db = 5.0f;
    rig.event->old_desc_ix = 7;
    v.sig_db_env_setup(-3.0f);
    EXPECT_EQ(rig.event->nm_old.env_db, 5.0f);
}

TEST(OldVoiceSetup, TiltParityAndNotch)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    CPlayingMode& m = *rig.mode;
    m.smoothed_params[CVoiceOld::kHarmsTilt] = -23.0f;
    m.smoothed_params[CVoiceOld::kHarmsParity] = 4.0f;
    v.init_harms_tilt();
    for (int i = 0; i < CVoiceOld::kBands; ++i)
        EXPECT_FLOAT_EQ(v.tilt_db[i], -static_cast<float>(i) + (i % 2 == 0 ? 2.0f : -2.0f)) << i;

    // A notch at the 5th harmonic of 440 Hz, 12 dB deep: rising to its depth at band
    // 4, falling to 0 at band 23.
    m.smoothed_params[CVoiceOld::kHarmsTilt] = 0.0f;
    m.smoothed_params[CVoiceOld::kHarmsParity] = 0.0f;
    m.params[CVoiceOld::kNotchDbGain] = -12.0f;
    m.params[CVoiceOld::kNotchFreq] = 2200.0f;
    v.init_harms_tilt();
    EXPECT_EQ(v.notch_band, 5);
    EXPECT_FLOAT_EQ(v.freq, 440.0f);  // taken from the note while the voice had none
    EXPECT_FLOAT_EQ(v.tilt_db[0], -12.0f / 5.0f);
    EXPECT_FLOAT_EQ(v.tilt_db[4], -12.0f);
    EXPECT_FLOAT_EQ(v.tilt_db[5], -12.0f + 12.0f / 19.0f);
    EXPECT_NEAR(v.tilt_db[23], 0.0f, 1e-5);

    // The notch band is found once, to the nearest harmonic (an exact half rounds
    // down), and held to bands 1 to 24.
    struct Case
    {
        float notch_hz;
        int note;
        int band;
    } cases[] = {{50.0f, 69, 1}, {8000.0f, 21, 24}, {1100.0f, 69, 2}, {1150.0f, 69, 3}, {-5.0f, 69, 1}};
    for (const Case& c : cases) {
        v.notch_band = -1;
        v.freq = 0.0f;
        rig.event->note = static_cast<int16_t>(c.note);
        m.params[CVoiceOld::kNotchFreq] = c.notch_hz;
        v.init_harms_tilt();
        EXPECT_EQ(v.notch_band, c.band) << c.notch_hz;
        for (float t : v.tilt_db)
            EXPECT_TRUE(std::isfinite(t));
    }
}

TEST(OldVoiceSetup, SectionTiltSpreadDependsOnThePlaceAndADrawnShare)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    rig.mode->params[CVoiceOld::kTiltSpread] = 40.0f;  // g = 20 dB
    rig.event->nm_old.voice_count = 2;
    rig.event->player_pos = 1;  // place +1 of two
    v.init_harms_tilt();
    const float first = v.tilt_db[23];
    v.init_harms_tilt();
    const float second = v.tilt_db[23];
    EXPECT_NE(first, second);  // a new share of _rand_tab each time
    for (float t : {first, second}) {
        EXPECT_GE(t, 10.0f - 1e-4f);  // (0.75 - 0.25) x 20 dB at least
        EXPECT_LE(t, 20.0f + 1e-4f);
    }
    rig.event->nm_old.voice_count = 1;
    v.init_harms_tilt();
    EXPECT_EQ(v.tilt_db[23], 0.0f);
}

TEST(OldVoiceSetup, ExtensionFilterHistoriesHoldTheLastRecordedValuesAndAtMostSixTaps)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    CInstrOld& in = *rig.instr;
    CNoteDescOld& d = desc0(rig);
    for (int f = 0; f < 20; ++f) {
        in.pitch_track[f] = 0.1f * f;
        in.level_track[f] = -1.0f * f;
        for (int b = 0; b < 24; ++b)
            in.band_db.data()[f * 24 + b] = static_cast<int16_t>(-256 * (b + f));
    }
    d.band_coefs.alloc_columns(24, 9);  // nine taps: the voice plays the first six
    d.pitch_coefs.assign(3, 0.5f);
    d.level_coefs.assign(2, 0.5f);
    v.play_desc = 0;
    v.num_bands = 4;
    v.frame = 3;  // fewer recorded frames behind it than taps: the first frame repeats
    v.init_extend_filters();
    EXPECT_EQ(v.band_order, 6);
    EXPECT_EQ(v.pitch_order, 3);
    EXPECT_EQ(v.level_order, 2);
    for (int b = 0; b < 4; ++b)
        for (int j = 0; j < 6; ++j)
            EXPECT_FLOAT_EQ(v.band_hist[CVoiceOld::kBands * j + b], -static_cast<float>(b + std::max(0, 3 - j))) << b << " " << j;
    EXPECT_FLOAT_EQ(v.pitch_hist[0], 0.3f);
    EXPECT_FLOAT_EQ(v.pitch_hist[2], 0.1f);
    EXPECT_FLOAT_EQ(v.level_hist[1], -2.0f);

    // A descriptor without an index does nothing.
    v.play_desc = -1;
    v.band_order = 0;
    v.init_extend_filters();
    EXPECT_EQ(v.band_order, 0);
}

TEST(OldVoiceSpectrum, BandCountFollowsTheLowerNyquistLimit)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    struct Case
    {
        float f;
        double rate;
        int max_bands;
        int bands;
    } cases[] = {
        {1000.0f, 44100.0, 24, 14},   // 22 harmonics: bands up to 20-22
        {1000.0f, 22050.0, 24, 10},   // the analysis rate is lower: 11 harmonics, up to 10-11
        {100.0f, 44100.0, 24, 24},    // 220 harmonics: all bands
        {100.0f, 44100.0, 10, 10},    // the instrument's band count
        {23000.0f, 44100.0, 24, 0},   // not even the fundamental
        {220.5f, 44100.0, 24, 23},    // 100 harmonics: band 24 needs 101
    };
    for (const Case& c : cases) {
        rig.instr->rate = c.rate;
        rig.instr->max_bands = c.max_bands;
        v.set_band_count(c.f);
        EXPECT_EQ(v.num_bands, c.bands) << c.f << " " << c.rate;
    }
    // Dropped bands fall silent, so that a band coming back fades in from 0.
    rig.instr->rate = 44100.0;
    rig.instr->max_bands = 24;
    v.set_band_count(100.0f);
    for (int b = 0; b < 24; ++b)
        v.amp[b] = v.prev_amp[b] = 1000;
    v.set_band_count(1000.0f);
    EXPECT_EQ(v.amp[13], 1000);
    EXPECT_EQ(v.amp[14], 0);
    EXPECT_EQ(v.prev_amp[23], 0);
    // No rate: no bands.
    v.fs = 0.0;
    v.set_band_count(440.0f);
    EXPECT_EQ(v.num_bands, 0);
}

TEST(OldVoiceSpectrum, PitchTableNotReadyGives440Hz)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    sustain_at_note(rig);
    v.note_pitch = 81.0f;
    v.pitch_update();
    EXPECT_NEAR(v.freq, 880.0f, 0.01f);
    pitch2freq.ready = 0;
    v.pitch_update();
    const float f = v.freq;
    pitch2freq.ready = 1;
    EXPECT_EQ(f, 440.0f);
    EXPECT_EQ(CVoiceOld::pitch_freq(std::numeric_limits<float>::quiet_NaN()), 440.0f);
    EXPECT_EQ(CVoiceOld::pitch_freq(std::numeric_limits<float>::infinity()), pitch2freq.note_f0(127));
}

TEST(OldVoiceSpectrum, VibratoFollowsThePitchTrackUnlessTheWheelIsBent)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    sustain_at_note(rig);
    rig.instr->pitch_track[5] = 0.1f;
    v.mod_depth = 1.0f;
    struct Case
    {
        float bend;
        uint8_t state;
        float pitch;
    } cases[] = {
        {0.0f, CVoiceOld::kSustain, 69.1f},
        {0.1f, CVoiceOld::kSustain, 69.2f},
        {0.2f, CVoiceOld::kSustain, 69.2f},  // beyond 0.125 semitone: no vibrato
        {-0.5f, CVoiceOld::kSustain, 68.5f},
        {0.0f, CVoiceOld::kRelease, 69.0f},
    };
    for (const Case& c : cases) {
        rig.chan->bend = c.bend;
        v.state = c.state;
        v.pitch_update();
        EXPECT_FLOAT_EQ(v.played_pitch, c.pitch) << c.bend;
    }
    // After 0.25 s a descriptor of at most two list entries keeps the deviation within
    // 0.15 semitone.
    rig.chan->bend = 0.0f;
    v.state = CVoiceOld::kSustain;
    rig.instr->pitch_track[5] = 2.0f;
    rig.event->nm_old.sounding = 44100;
    v.pitch_update();
    EXPECT_FLOAT_EQ(v.played_pitch, 69.15f);
    // Past the recording the pitch extension filter gives the deviation: one tap of -1
    // repeats the last value, the history moving on.
    rig.event->nm_old.sounding = 0;
    CNoteDescOld& d = desc0(rig);
    d.pitch_code = 1;
    d.pitch_coefs = {-1.0f};
    v.play_mode = CVoiceOld::kPlayExtend;
    v.pitch_order = 1;
    v.pitch_hist[0] = 0.05f;
    v.pitch_update();
    EXPECT_FLOAT_EQ(v.played_pitch, 69.05f);
    EXPECT_FLOAT_EQ(v.pitch_hist[0], 0.05f);
    v.play_mode = CVoiceOld::kPlayFrames;
    // A pitch track that is not a number gives a frequency all the same.
    rig.instr->pitch_track[5] = std::numeric_limits<float>::quiet_NaN();
    rig.event->nm_old.sounding = 0;
    v.pitch_update();
    EXPECT_TRUE(std::isfinite(v.freq));
    EXPECT_GT(v.freq, 0.0f);
}

TEST(OldVoiceSpectrum, LegatoGlideRunsLinearlyToTheNotePartAndHolds)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    desc0(rig).body_frame = 8;
    v.state = CVoiceOld::kTransition;
    v.glide_active = 1;
    v.glide_start = 60.0f;
    v.glide_offset = 4.0f;
    v.glide_frame = 0;
    v.pitch_center = 60.0f;
    for (int f = 0; f <= 11; ++f) {
        v.trans_frame = f;
        v.pitch_update();
        const float expect = 60.0f + 4.0f * std::min(1.0f, f / 8.0f);
        EXPECT_FLOAT_EQ(v.pitch_center, expect) << f;
        EXPECT_FLOAT_EQ(v.played_pitch, expect) << f;
    }
    EXPECT_NEAR(v.freq, pitch2freq.pitch_f0(64.0f), 1e-3);
    // A glide that starts at the note part is already there.
    v.glide_frame = 8;
    v.trans_frame = 3;
    v.pitch_update();
    EXPECT_FLOAT_EQ(v.pitch_center, 64.0f);
}

TEST(OldVoiceSpectrum, SectionDetuneStaysWithinHalfTheSettingTimesThePitchFactor)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    sustain_at_note(rig);
    v.state = CVoiceOld::kRelease;  // no vibrato
    rig.mode->smoothed_params[CVoiceOld::kDetuneSection] = 40.0f;
    rig.event->nm_old.voice_count = 12;
    v.detune_pitch_factor = 1.5f;
    for (int pos = 0; pos < 12; ++pos)
        for (float r : {-1.0f, 0.0f, 0.999f}) {
            rig.event->player_pos = static_cast<int8_t>(pos);
            v.detune_amount = 40.0f;
            v.detune_random = r;
            v.pitch_center = 0.0f;
            v.pitch_update();
            const float cents = (v.played_pitch - 69.0f) * 100.0f;
            EXPECT_LE(std::fabs(cents), 0.5f * 40.0f * 1.5f + 1e-3f) << pos << " " << r;
        }
    // A single voice is not detuned.
    rig.event->nm_old.voice_count = 1;
    v.pitch_center = 0.0f;
    v.pitch_update();
    EXPECT_FLOAT_EQ(v.played_pitch, 69.0f);
}

TEST(OldVoiceSpectrum, BandsHaveTheLoudnessSumOfFourAndAMinusInfinityBiasSilencesABand)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    sustain_at_note(rig);
    v.mod_depth = 1.0f;
    v.gain_db = 0.0f;
    v.num_bands = 24;
    for (int b = 0; b < 24; ++b)
        v.tilt_db[b] = -1.0f * b;  // a falling spectrum
    v.note_body_harms_update();
    EXPECT_NEAR(loudness(v), 4.0, 0.01);
    EXPECT_GT(v.amp[0], v.amp[23]);

    // Band 3 silent: it counts nothing, the others keep the sum.
    rig.instr->model_bias[3] = -std::numeric_limits<float>::infinity();
    v.note_body_harms_update();
    EXPECT_EQ(v.amp[3], 0);
    EXPECT_NEAR(loudness(v), 4.0, 0.01);

    // The level scales the normalised bands: -20 dB is a tenth.
    const int16_t full = v.amp[0];
    v.gain_db = -20.0f;
    v.note_body_harms_update();
    EXPECT_NEAR(v.amp[0], full / 10.0, 1.0);
    EXPECT_EQ(v.prev_amp[0], full);

    // Every band silent, a model that is not a number or a level far too high: no
    // fault, amplitudes within 16 bits.
    rig.instr->model_bias.assign(24, -std::numeric_limits<float>::infinity());
    v.note_body_harms_update();
    for (int b = 0; b < 24; ++b)
        EXPECT_EQ(v.amp[b], 0);
    rig.instr->model_bias.assign(24, std::numeric_limits<float>::quiet_NaN());
    rig.instr->model_bias[0] = 0.0f;
    v.note_body_harms_update();
    EXPECT_GT(v.amp[0], 0);
    EXPECT_EQ(v.amp[1], 0);
    v.gain_db = 400.0f;
    v.note_body_harms_update();
    EXPECT_EQ(v.amp[0], 32767);
}

// The band amplitudes come from a fast exponential; over levels from far below to far
// above full scale, model gains beyond its limit, silent bands and exponents beyond the
// fast range (a model sum or a level that far out) they are still the integers that
// std::exp gives in the model's formula; with the AVX-512 lanes too where the processor
// has them.
TEST(OldVoiceSpectrum, BandAmplitudesAreThoseOfTheModelWithStdExp)
{
    const bool has_avx512 = CVoiceOld::_avx512_spectrum;
    for (bool avx512 : {false, has_avx512}) {
    CVoiceOld::_avx512_spectrum = avx512;
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    CInstrOld& in = *rig.instr;
    sustain_at_note(rig);
    v.mod_depth = 1.0f;
    v.num_bands = 24;
    uint32_t seed = 99;
    const auto uniform = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    int differing = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        for (int b = 0; b < 24; ++b) {
            in.model_bias[b] = trial % 7 == 3 && b % 5 == 1 ? -INFINITY : uniform(-4.0f, 4.0f);
            if (trial % 13 == 4 && b == 2)
                in.model_bias[b] = uniform(-600.0f, -360.0f);
            in.model_gain[b] = trial % 11 == 5 && b == 7 ? 2000.0f : uniform(-80.0f, 80.0f);
            in.model_offset[b] = uniform(-20.0f, 20.0f);
            v.tilt_db[b] = trial % 17 == 6 && b == 9 ? uniform(-12000.0f, -6500.0f) : uniform(-60.0f, 20.0f);
        }
        v.gain_db = uniform(-60.0f, 12.0f);
        v.note_body_harms_update();

        // The model's formula with std::exp.
        double A[24] = {}, S = 0.0;
        for (int b = 0; b < 24; ++b) {
            if (in.model_bias[b] == -INFINITY)
                continue;
            const double D = static_cast<double>(in.model_gain[b]) / (1.0 + std::exp(-2.0 * static_cast<double>(in.model_bias[b]))) -
                             in.model_offset[b] + v.tilt_db[b] + v.frame_db[b] * 1.0f + v.attack_db[b] * v.attack_weight;
            const double Dh = std::min(D, 300.0);
            A[b] = std::exp(Dh * 0.11512925464970228420089957273422);
            S += std::exp(Dh * (0.6 * 0.11512925464970228420089957273422));
        }
        const double N = S > 0.0 ? std::pow(4.0 / S, 1.6667) : 0.0;
        const double G = std::pow(10.0, static_cast<double>(v.level_db + v.gain_db + v.env_db) / 20.0);
        for (int b = 0; b < 24; ++b) {
            const double x = std::trunc(A[b] * (N * G * 16383.0));
            const int16_t expect = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, x)));
            if (v.amp[b] != expect && differing++ < 5)
                ADD_FAILURE() << "trial " << trial << " band " << b << ": " << v.amp[b] << " for " << expect << " "
                              << avx512;
        }
    }
    EXPECT_EQ(differing, 0);
    }
    CVoiceOld::_avx512_spectrum = has_avx512;
}

TEST(OldVoiceSpectrum, FrameValuesFromTheRecordingAndTheExtensionFilters)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    CInstrOld& in = *rig.instr;
    sustain_at_note(rig);
    v.mod_depth = 1.0f;
    v.num_bands = 2;
    for (int f = 0; f < 20; ++f) {
        in.band_db.data()[f * 24 + 0] = static_cast<int16_t>(-256 * 6);
        in.level_track[f] = -3.0f;
    }
    v.smooth = 0.0f;
    v.note_body_harms_update();
    EXPECT_FLOAT_EQ(v.frame_db[0], -6.0f);
    EXPECT_FLOAT_EQ(v.level_db, -3.0f);
    // The wheel bent down while free lowers the level by 4 dB.
    rig.chan->wheel_state = 0;
    rig.chan->bend = -0.5f;
    v.note_body_harms_update();
    EXPECT_FLOAT_EQ(v.level_db, -7.0f);
    rig.chan->bend = 0.0f;

    // Extension: band 0 by a one-tap filter -0.5 (y = 0.5 h), with noise of scale 0;
    // the level by its filter.
    CNoteDescOld& d = desc0(rig);
    d.band_codes[0] = 0;
    d.band_coefs.alloc_columns(24, 1);
    d.band_coefs.data()[0] = -0.5f;
    d.band_noise.assign(24, 0.0f);
    d.level_code = 1;
    d.level_coefs = {-1.0f};
    v.play_mode = CVoiceOld::kPlayExtend;
    v.init_extend_filters();
    ASSERT_EQ(v.band_order, 1);
    v.note_body_harms_update();
    EXPECT_FLOAT_EQ(v.frame_db[0], -3.0f);
    EXPECT_FLOAT_EQ(v.band_hist[0], -3.0f);
    EXPECT_FLOAT_EQ(v.level_db, -3.0f);
    EXPECT_EQ(v.noise_ix, 1);  // one noise draw for the band with code 0
    v.note_body_harms_update();
    EXPECT_FLOAT_EQ(v.frame_db[0], -1.5f);

    // Frame indexes beyond the recording read its last frame; empty tracks read 0.
    v.play_mode = CVoiceOld::kPlayFrames;
    v.frame = 5000;
    v.note_body_harms_update();
    EXPECT_FLOAT_EQ(v.frame_db[0], -6.0f);
    in.level_track.clear();
    in.pitch_track.clear();
    in.band_db = EMatrix<int16_t>();
    v.pitch_update();
    v.note_body_harms_update();
    EXPECT_FLOAT_EQ(v.level_db, 0.0f);
}

// Extension filters of three taps on four bands of different codes: code 1 filters
// without noise, code -1 leaves the band and its history as they are, code 0 adds the
// next Gaussian noise value (drawn in band order) times the band's noise gain. The same
// with the coefficients stored band by band and tap by tap.
TEST(OldVoiceSpectrum, ExtensionFiltersStepEachBandByItsOwnCodeTapsAndNoise)
{
    constexpr int kB = CVoiceOld::kBands;
    const int16_t codes[4] = {1, -1, 0, 0};
    const float noise[4] = {0.0f, 3.0f, 0.5f, 2.0f};
    for (const bool tap_rows : {false, true}) {
        OldVoiceRig rig;
        CVoiceOld& v = *rig.voice;
        sustain_at_note(rig);
        v.mod_depth = 1.0f;
        v.num_bands = 4;
        CNoteDescOld& d = desc0(rig);
        d.band_codes.assign(kB, -1);
        d.band_noise.assign(kB, 0.0f);
        for (int b = 0; b < 4; ++b) {
            d.band_codes[b] = codes[b];
            d.band_noise[b] = noise[b];
        }
        d.ext_noise = 1.0f;
        d.level_code = -1;
        d.band_coefs.alloc_columns(kB, 3);
        if (tap_rows) {
            d.band_coefs.row_stride = 3;
            d.band_coefs.col_stride = 1;
        }
        const auto coef = [](int b, int j) { return -0.25f * static_cast<float>(j + 1) + 0.125f * static_cast<float>(b); };
        for (int b = 0; b < kB; ++b)
            for (int j = 0; j < 3; ++j)
                d.band_coefs.data()[tap_rows ? 3 * b + j : kB * j + b] = coef(b, j);
        v.play_mode = CVoiceOld::kPlayExtend;
        v.init_extend_filters();
        ASSERT_EQ(v.band_order, 3);
        float hist[3][4];
        for (int j = 0; j < 3; ++j)
            for (int b = 0; b < 4; ++b)
                v.band_hist[kB * j + b] = hist[j][b] = static_cast<float>(b + 1) - 2.5f * static_cast<float>(j);
        v.frame_db[1] = -7.0f;
        v.noise_ix = 5;
        v.note_body_harms_update();

        int drawn = 5;
        for (int b = 0; b < 4; ++b) {
            SCOPED_TRACE(testing::Message() << "band " << b << (tap_rows ? ", tap rows" : ", band rows"));
            if (codes[b] == -1) {
                EXPECT_EQ(v.frame_db[b], -7.0f);
                for (int j = 0; j < 3; ++j)
                    EXPECT_EQ(v.band_hist[kB * j + b], hist[j][b]);
                continue;
            }
            double y = 0.0;
            for (int j = 0; j < 3; ++j)
                y -= static_cast<double>(coef(b, j)) * hist[j][b];
            if (codes[b] == 0)
                y += CVoiceOld::_gauss_noise[drawn++] * 9.081927e-5 * noise[b];
            EXPECT_NEAR(v.frame_db[b], y, 1e-5);
            EXPECT_EQ(v.band_hist[b], v.frame_db[b]);
            for (int j = 1; j < 3; ++j)
                EXPECT_EQ(v.band_hist[kB * j + b], hist[j - 1][b]);
        }
        EXPECT_EQ(v.noise_ix, 7);
    }
}

TEST(OldVoiceSpectrum, BreathNoiseAmplitudeFromItsLevelAndTheInstrumentsScale)
{
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    CInstrOld& in = *rig.instr;
    sustain_at_note(rig);
    CNoiseDesc rec;
    in.noise_mode = 2;
    in.noise_scale = 0.5f;
    in.noise_db = -2.0f;
    desc0(rig).noise_db = -1.0f;
    rig.mode->smoothed_params[CVoiceOld::kSustainNoiseTrim] = -3.0f;
    rig.mode->params[CVoiceOld::kSusnoiseOffset] = 1.0f;
    v.gain_db = -10.0f;
    v.noise_ref_db = -5.0f;
    v.noise_amp = 77;

    // Without a noise record nothing changes.
    v.note_body_noise_update();
    EXPECT_EQ(v.noise_amp, 77);
    EXPECT_EQ(v.noise_db, -150.0f);

    v.noise = &rec;
    v.note_body_noise_update();
    const float db = -10.0f + 5.0f - 3.0f + 1.0f - 1.0f - 2.0f;
    EXPECT_FLOAT_EQ(v.noise_db, db);
    EXPECT_EQ(v.noise_amp, static_cast<int16_t>(std::trunc(std::pow(10.0, db / 20.0) * 0.5 * 32767.0)));
    EXPECT_EQ(v.prev_noise_amp, 77);
    // Frame by frame: a new level gives its own amplitude, the first level again its
    // first, and a new scale at the same level the scaled one.
    const struct { float gain_db, scale; } frames[] = {{6.0f, 0.5f}, {-10.0f, 0.5f}, {-10.0f, 0.25f}};
    for (const auto& f : frames) {
        v.gain_db = f.gain_db;
        in.noise_scale = f.scale;
        v.note_body_noise_update();
        const float fdb = f.gain_db + 5.0f - 3.0f + 1.0f - 1.0f - 2.0f;
        EXPECT_EQ(v.noise_amp, static_cast<int16_t>(std::trunc(std::pow(10.0, fdb / 20.0) * f.scale * 32767.0)))
            << f.gain_db << " dB, scale " << f.scale;
    }
    // Without the noise model nothing changes.
    in.noise_mode = 0;
    v.gain_db = 0.0f;
    v.note_body_noise_update();
    EXPECT_FLOAT_EQ(v.noise_db, -10.0f + 5.0f - 3.0f + 1.0f - 1.0f - 2.0f);
}
