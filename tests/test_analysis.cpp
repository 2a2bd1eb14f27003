// The analysis library on tones made in memory at 48 kHz: the pitch tracker and its
// period marks, the period frames, the analysis of single notes, and the names of
// recordings in a folder. The coding and the layout: test_analysis_layout.cpp.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/NoteAnalysis.h"
#include "analysis/PeriodFrames.h"
#include "analysis/PitchTracker.h"
#include "analysis/SoundFontHeader.h"
#include "analysis/SustainLoop.h"
#include "made_sound_font.h"
#include "made_tones.h"
#ifdef TALVEX_TEST_AUDIO_SOURCES
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/AudioSources.h"
#endif

namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

double cents(double ratio)
{
    return 1200.0 * std::log2(ratio);
}

// The fundamental's phase in cycles at the fractional sample position m.
double cycles_at(const MadeSignal& s, double m)
{
    const size_t i = static_cast<size_t>(m);
    const double f = m - static_cast<double>(i);
    return s.cycles[i] + f * (s.cycles[i + 1] - s.cycles[i]);
}

// The true period at m: the time the fundamental takes from m to one cycle later.
double true_period_at(const MadeSignal& s, double m)
{
    const double target = cycles_at(s, m) + 1.0;
    size_t j = static_cast<size_t>(m) + 1;
    while (s.cycles[j] < target)
        ++j;
    const double a = s.cycles[j - 1], b = s.cycles[j];
    return static_cast<double>(j - 1) + (target - a) / (b - a) - m;
}

// The search the note analysis makes: within eight semitones of the note.
CPitchSearch search_near(double f0)
{
    CPitchSearch s;
    s.rate = kRate;
    s.f_min = f0 * std::pow(2.0, -8.0 / 12.0);
    s.f_max = f0 * std::pow(2.0, 8.0 / 12.0);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Pitch tracking

TEST(AnalysisPitch, WeakFundamentalKeepsItsTruePeriod)
{
    // The fundamental 30 dB under equal 2nd to 4th harmonics: the waveform repeats
    // only once a fundamental period, though most of its power repeats twice as often.
    // The default search (20 Hz to 4 kHz) admits the octave above.
    for (double f0 : {98.0, 262.0, 880.0}) {
        MadeTone t;
        t.f0 = f0;
        t.amps = {0.0316, 1.0, 1.0, 1.0};
        t.secs = 1.0;
        const MadeSignal s = make_tone(t);
        CPitchSearch search;
        const std::vector<CPitchPoint> track = yin_track(s.x.data(), s.x.size(), search);
        ASSERT_GT(track.size(), 300u) << f0;
        const double T = kRate / f0;
        int off = 0;
        for (const CPitchPoint& p : track) {
            if (std::fabs(p.period / T - 1.0) > 0.002 || p.aperiodicity > 0.05)
                ++off;
        }
        EXPECT_EQ(off, 0) << f0 << " Hz: estimates off the true period";
        EXPECT_NEAR(period_at(track, 0.5 * kRate, 0.3), T, 0.001 * T) << f0;

        const std::vector<double> marks =
            period_marks(s.x.data(), s.x.size(), track, 0.1 * kRate, 0.9 * kRate, 0.5 * kRate, T, 0.3);
        ASSERT_GT(marks.size(), 2u) << f0;
        double worst = 0.0;
        for (size_t k = 0; k + 1 < marks.size(); ++k)
            worst = std::max(worst, std::fabs(marks[k + 1] - marks[k] - T));
        EXPECT_LT(worst, 0.01 * T) << f0 << " Hz: marks not one period apart";
        EXPECT_NEAR(static_cast<double>(marks.size()), 0.8 * kRate / T, 3.0) << f0;
    }
}

TEST(AnalysisPitch, ADipAtAPartOfThePeriodLeavesTrackAndMarksOnThePeriod)
{
    // A tone whose shape swings once a second to one where a single harmonic (the
    // 3rd, the 4th) carries most of its power: there the waveform is for a while much
    // like itself two thirds or three quarters of a period on, a dip under the
    // threshold before the period's own, much deeper one. Taken, it tore the marks
    // (a mark set between two periods, part of a period lost: a quarter to a third of
    // a period off); every estimate lies on the period and every mark one period on.
    const struct
    {
        double f0;
        std::vector<double> amps_b;
    } cases[] = {{523.0, {0.05, 0.05, 1.0, 0.05, 0.05, 0.3}}, {110.0, {0.05, 0.05, 0.05, 1.0, 0.05, 0.05, 0.05, 0.3}}};
    for (const auto& c : cases) {
        MadeTone t;
        t.f0 = c.f0;
        t.secs = 1.2;
        t.shape_hz = 1.0;
        t.amps_b = c.amps_b;
        t.phases_b.assign(c.amps_b.size(), 0.0);
        const MadeSignal s = make_tone(t);
        const std::vector<CPitchPoint> track = yin_track(s.x.data(), s.x.size(), search_near(c.f0));
        const double T = kRate / c.f0;
        int off = 0;
        for (const CPitchPoint& p : track)
            off += std::fabs(p.period / T - 1.0) > 0.002;
        EXPECT_EQ(off, 0) << c.f0 << " Hz: estimates off the period";
        const std::vector<double> marks = period_marks(s.x.data(), s.x.size(), track, 0.1 * kRate, 1.1 * kRate,
                                                       0.25 * kRate, T, 0.3, true);
        ASSERT_GT(marks.size(), 10u) << c.f0;
        double worst = 0.0;
        for (size_t k = 0; k + 1 < marks.size(); ++k)
            worst = std::max(worst, std::fabs(marks[k + 1] - marks[k] - T));
        EXPECT_LT(worst, 0.005 * T) << c.f0 << " Hz: marks not one period apart";
    }
}

TEST(AnalysisPitch, VibratoMarksAreOneTruePeriodApartAtOnePhase)
{
    // A 5 Hz vibrato of +-30 cents: each mark spacing against the tone's own period at
    // the mark, and the fundamental's phase at every mark (it rises through zero at
    // the reference mark, and every other mark is placed at the reference's phase).
    for (double f0 : {98.0, 262.0, 880.0}) {
        MadeTone t;
        t.f0 = f0;
        t.vibrato_hz = 5.0;
        t.vibrato_cents = 30.0;
        t.secs = 1.2;
        const MadeSignal s = make_tone(t);
        const std::vector<CPitchPoint> track = yin_track(s.x.data(), s.x.size(), search_near(f0));
        const double from = 0.1 * kRate, to = 1.0 * kRate;
        const std::vector<double> marks =
            period_marks(s.x.data(), s.x.size(), track, from, to, 0.5 * kRate, kRate / f0, 0.3);
        ASSERT_GT(marks.size(), 10u) << f0;
        EXPECT_LE(marks.front(), from) << f0;
        EXPECT_GT(marks.front(), from - 1.5 * kRate / f0) << f0;
        EXPECT_GE(marks.back() + 1.5 * kRate / f0, to) << f0;

        double spacing_sq = 0.0, phase_sq = 0.0, phase_sum = 0.0, phase_worst = 0.0;
        for (size_t k = 0; k + 1 < marks.size(); ++k)
            spacing_sq += std::pow(cents((marks[k + 1] - marks[k]) / true_period_at(s, marks[k])), 2);
        for (double m : marks) {
            double p = cycles_at(s, m);
            p -= std::floor(p + 0.5);
            phase_sum += p;
            phase_sq += p * p;
            phase_worst = std::max(phase_worst, std::fabs(p));
        }
        const double n = static_cast<double>(marks.size());
        EXPECT_LT(std::sqrt(spacing_sq / (n - 1.0)), 2.0) << f0 << " Hz: spacing rms in cents";
        EXPECT_LT(std::fabs(phase_sum / n), 0.01) << f0 << " Hz: mean phase in cycles";
        EXPECT_LT(std::sqrt(phase_sq / n), 0.01) << f0 << " Hz: phase rms in cycles";
        EXPECT_LT(phase_worst, 0.03) << f0 << " Hz: worst phase in cycles";
    }
}

TEST(AnalysisPitch, MarksThatFollowAChangingShapeStayOneTruePeriodApart)
{
    // A vibrato whose waveform swings with it between two shapes of other harmonic
    // levels and phases: matched against the shape of the periods before them, the
    // marks hold two true periods between every other mark, where marks matched
    // against the reference's shape alone slide onto another feature of the wave
    // (worst 46, 25 and 22 cents; the lower the note, the more its shape changes from
    // one period to the next).
    const struct
    {
        double f0, rms_cents, worst_cents;
    } cases[] = {{98.0, 16.0, 35.0}, {262.0, 5.0, 12.0}, {880.0, 1.5, 5.0}};
    for (const auto& c : cases) {
        MadeTone t;
        t.f0 = c.f0;
        t.vibrato_hz = t.shape_hz = 5.0;
        t.vibrato_cents = 20.0;
        t.amps_b = {0.3, 1.0, 0.2, 0.8, 0.1, 0.5};
        t.phases_b = {0.0, 0.4, 0.1, 0.35, 0.2, 0.45};
        t.secs = 1.2;
        const MadeSignal s = make_tone(t);
        const std::vector<CPitchPoint> track = yin_track(s.x.data(), s.x.size(), search_near(c.f0));
        const std::vector<double> marks = period_marks(s.x.data(), s.x.size(), track, 0.1 * kRate, 1.0 * kRate,
                                                       0.5 * kRate, kRate / c.f0, 0.3, true);
        ASSERT_GT(marks.size(), 10u) << c.f0;
        double sq = 0.0, worst = 0.0;
        for (size_t k = 0; k + 2 < marks.size(); ++k) {
            const double two = true_period_at(s, marks[k]) + true_period_at(s, marks[k + 1]);
            const double e = cents((marks[k + 2] - marks[k]) / two);
            sq += e * e;
            worst = std::max(worst, std::fabs(e));
        }
        EXPECT_LT(std::sqrt(sq / static_cast<double>(marks.size() - 2)), c.rms_cents) << c.f0 << " Hz: rms in cents";
        EXPECT_LT(worst, c.worst_cents) << c.f0 << " Hz: worst in cents";
    }
}

TEST(AnalysisPitch, WhiteNoiseIsAperiodic)
{
    MadeTone t;
    t.amps.clear();
    t.noise = 1.0;
    t.secs = 1.0;
    const MadeSignal s = make_tone(t);
    for (const CPitchSearch& search : {CPitchSearch(), search_near(262.0)}) {
        const std::vector<CPitchPoint> track = yin_track(s.x.data(), s.x.size(), search);
        ASSERT_GT(track.size(), 300u);
        double least = 1.0;
        for (const CPitchPoint& p : track)
            least = std::min(least, p.aperiodicity);
        EXPECT_GT(least, 0.5) << "f_min " << search.f_min;
        EXPECT_EQ(period_at(track, 0.5 * kRate, 0.3), 0.0) << "f_min " << search.f_min;
    }
}

// ---------------------------------------------------------------------------------
// Period frames

namespace {

// A steady tone and its frames on marks one true period apart.
struct SteadyFrames
{
    MadeTone tone;
    MadeSignal signal;
    double period = 0.0, first_mark = 0.0;
    std::vector<double> marks;
    std::vector<CAnalysedFrame> frames;

    SteadyFrames(double f0, const std::vector<double>& amps, int bins)
    {
        tone.f0 = f0;
        tone.amps = amps;
        tone.secs = 0.6;
        signal = make_tone(tone);
        period = kRate / f0;
        first_mark = 0.1 * kRate + 0.37;
        for (double m = first_mark; m < 0.5 * kRate; m += period)
            marks.push_back(m);
        frames = analyse_frames(signal.x.data(), signal.x.size(), kRate, marks, bins);
    }

    // The tone at u periods after the first mark.
    double at(double u) const
    {
        const double c0 = cycles_at(signal, first_mark);
        double v = 0.0;
        for (size_t h = 0; h < tone.amps.size(); ++h)
            v += tone.amps[h] * std::sin(2.0 * kPi * static_cast<double>(h + 1) * (c0 + u));
        return tone.level * v;
    }
};

double analysis_window(int i)
{
    return std::pow(std::sin(kPi * i / kFrameSize), 1.5);
}

}  // namespace

TEST(AnalysisFrames, PeriodNoiseIsScaledAndWhatThePeriodsShareKept)
{
    // A frame's gain on what differs between its two periods: a steady tone's frames
    // (the same two periods) keep their spectra; a noisy tone's move by that gain on
    // the difference alone, so the spectra at gains 1, 2 and 3 lie on one line, and its
    // frames' level is the recording's whatever the gain.
    for (double noise : {0.0, 0.3}) {
        SCOPED_TRACE(noise);
        MadeTone t;
        t.f0 = 262.0;
        t.secs = 0.6;
        t.noise = noise;
        const MadeSignal sig = make_tone(t);
        std::vector<double> marks;
        for (double m = 0.1 * kRate + 0.37; m < 0.5 * kRate; m += kRate / t.f0)
            marks.push_back(m);
        std::vector<std::vector<CAnalysedFrame>> at;
        for (float g : {1.0f, 2.0f, 3.0f})
            at.push_back(analyse_frames(sig.x.data(), sig.x.size(), kRate, marks, 64, g));
        ASSERT_EQ(at[0].size(), at[2].size());
        double moved = 0.0, off_line = 0.0, power = 0.0;
        for (size_t k = 0; k < at[0].size(); ++k) {
            EXPECT_EQ(at[1][k].rms, at[0][k].rms);
            for (size_t b = 0; b < at[0][k].bins.size(); ++b) {
                const std::complex<double> a = at[0][k].bins[b], c = at[1][k].bins[b], d = at[2][k].bins[b];
                power += std::norm(a);
                moved += std::norm(c - a);
                off_line += std::norm(d - 2.0 * c + a);
            }
        }
        EXPECT_LT(off_line, 1e-8 * power);
        if (noise == 0.0)
            EXPECT_LT(moved, 1e-8 * power) << "a steady tone's frames as they were";
        else
            EXPECT_GT(moved, 1e-3 * power) << "a noisy tone's noise scaled";
    }
}

TEST(AnalysisFrames, SteadyToneFramesHoldItsTwoPeriods)
{
    // Each frame is the spectrum of two periods of the tone, brought to 512 samples a
    // period, under sin^1.5: harmonic h centred on bin 2h, the bins beyond the highest
    // harmonic's main lobe empty. Compared with the transform of the tone itself at
    // those places, at pitches whose periods are shorter and longer than 512 samples.
    const std::vector<double> amps = {1.0, 0.7, 0.5, 0.35, 0.25, 0.18, 0.12, 0.08};
    std::vector<std::complex<double>> turn(kFrameSize);
    for (int i = 0; i < kFrameSize; ++i)
        turn[static_cast<size_t>(i)] = std::polar(1.0, -2.0 * kPi * i / kFrameSize);
    for (double f0 : {65.0, 262.0, 880.0}) {
        const SteadyFrames sf(f0, amps, kFrameMaxBins);
        ASSERT_EQ(sf.frames.size(), sf.marks.size() - 2) << f0;
        double signal = 0.0, error = 0.0, beyond = 0.0, top = 0.0;
        for (size_t k : {size_t(0), size_t(7), sf.frames.size() - 1}) {
            const CAnalysedFrame& f = sf.frames[k];
            ASSERT_EQ(f.bins.size(), static_cast<size_t>(kFrameMaxBins));
            EXPECT_EQ(f.start, sf.marks[k]);
            EXPECT_NEAR(f.pitch, 69.0 + 12.0 * std::log2(f0 / 440.0), 1e-4) << f0;
            double sum_sq = 0.0;
            for (double a : amps)
                sum_sq += a * a;
            EXPECT_NEAR(f.rms, sf.tone.level * std::sqrt(0.5 * sum_sq), 1e-3 * f.rms) << f0;
            // The ideal frame, and the first period's peak.
            std::vector<double> ideal(kFrameSize);
            int peak = 0;
            for (int i = 0; i < kFrameSize; ++i) {
                ideal[static_cast<size_t>(i)] = sf.at(static_cast<double>(k) + i / 512.0);
                if (i < kFramePeriod && ideal[static_cast<size_t>(i)] > ideal[static_cast<size_t>(peak)])
                    peak = i;
            }
            EXPECT_NEAR(f.peak, peak, 1) << f0;
            for (int i = 0; i < kFrameSize; ++i)
                ideal[static_cast<size_t>(i)] *= analysis_window(i);
            for (int b = 0; b < kFrameMaxBins; ++b) {
                std::complex<double> z;
                for (int i = 0; i < kFrameSize; ++i)
                    z += ideal[static_cast<size_t>(i)] * turn[static_cast<size_t>((b * i) % kFrameSize)];
                const std::complex<double> got(f.bins[static_cast<size_t>(b)].real(), f.bins[static_cast<size_t>(b)].imag());
                signal += std::norm(z);
                error += std::norm(got - z);
                if (b == 2 * static_cast<int>(amps.size()))
                    top = std::abs(z);
                if (b > 2 * static_cast<int>(amps.size()) + 8)
                    beyond = std::max(beyond, std::abs(got));
            }
        }
        EXPECT_LT(10.0 * std::log10(error / signal), -70.0) << f0 << " Hz: spectra against the tone's, dB";
        EXPECT_LT(20.0 * std::log10(beyond / top), -40.0) << f0 << " Hz: bins beyond the harmonics, dB";
    }
}

TEST(AnalysisFrames, FramesOverlapAddBackToTheTone)
{
    // Inverse transforms of the frames under sqrt(sin) (analysis times synthesis
    // window sin^2), overlap-added a period apart: the tone at 512 samples a period.
    const std::vector<double> amps = {1.0, 0.5, 0.8, 0.3, 0.4, 0.2};
    for (double f0 : {65.0, 262.0, 880.0}) {
        const SteadyFrames sf(f0, amps, kFrameMaxBins);
        ASSERT_GT(sf.frames.size(), 20u);
        float* buf = fftwf_alloc_real(kFrameSize);
        fftwf_complex* spec = fftwf_alloc_complex(kFrameSize / 2 + 1);
        fftwf_plan plan = fftwf_plan_dft_c2r_1d(kFrameSize, spec, buf, FFTW_ESTIMATE);
        const size_t F = sf.frames.size();
        std::vector<double> out((F + 1) * kFramePeriod, 0.0);
        for (size_t k = 0; k < F; ++k) {
            for (int b = 0; b <= kFrameSize / 2; ++b) {
                const std::complex<float> z = b < kFrameMaxBins ? sf.frames[k].bins[static_cast<size_t>(b)]
                                                                : std::complex<float>();
                spec[b][0] = z.real();
                spec[b][1] = z.imag();
            }
            fftwf_execute(plan);
            for (int i = 0; i < kFrameSize; ++i)
                out[k * kFramePeriod + static_cast<size_t>(i)] +=
                    buf[i] / kFrameSize * std::sqrt(std::sin(kPi * i / kFrameSize));
        }
        fftwf_destroy_plan(plan);
        fftwf_free(buf);
        fftwf_free(spec);
        // Every period but the first and the last has both of its frames.
        double signal = 0.0, error = 0.0;
        for (size_t j = kFramePeriod; j < F * kFramePeriod; ++j) {
            const double want = sf.at(static_cast<double>(j) / kFramePeriod);
            signal += want * want;
            error += (out[j] - want) * (out[j] - want);
        }
        EXPECT_LT(10.0 * std::log10(error / signal), -60.0) << f0 << " Hz";
    }
}

TEST(AnalysisFrames, LongPeriodsHoldNoAliasOfWhatLiesAboveTheirBand)
{
    // A 40 Hz tone's period of 1200 samples is read at 512: the frames' band ends at
    // harmonic 256 (10.24 kHz). Its 400th harmonic (16 kHz), as loud as the
    // fundamental, would fold onto harmonic 112 (bin 224) in a plain reading.
    std::vector<double> amps(400, 0.0);
    amps[0] = 1.0;
    amps[399] = 1.0;
    const SteadyFrames sf(40.0, amps, kFrameMaxBins);
    ASSERT_GT(sf.frames.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const auto& bins = sf.frames[k].bins;
        const double fundamental = std::abs(bins[2]);
        double folded = 0.0;
        for (int b = 220; b <= 228; ++b)
            folded = std::max(folded, static_cast<double>(std::abs(bins[static_cast<size_t>(b)])));
        EXPECT_LT(20.0 * std::log10(folded / fundamental), -50.0) << "frame " << k;
    }
}

// ---------------------------------------------------------------------------------
// Note analysis

namespace {

double tone_rms(const MadeTone& t)
{
    double s = 0.0;
    for (double a : t.amps)
        s += a * a;
    return t.level * std::sqrt(0.5 * s);
}

double frame_secs(const CNoteAnalysis& a, int k)
{
    return a.frames[static_cast<size_t>(k)].start / a.rate;
}

MadeTone held_tone(int note)
{
    MadeTone t;
    t.f0 = made_note_hz(note);
    t.vibrato_hz = 5.0;
    t.vibrato_cents = 20.0;
    t.noise = 0.003;  // 50 dB under the tone
    return t;
}

}  // namespace

TEST(AnalysisNote, FindsOnsetAttackReleaseAndLoopWhereTheyAre)
{
    struct Row
    {
        const char* name;
        MadeTone tone;
        int note;
        double release_at;  // the note-off as the recording tells it, or -1
        bool plucked;
        double onset, attack_end, release;  // seconds; release -1 for none
        double release_tolerance;
        double loop_secs = 0.0;  // the longest loop asked for (0: the whole steady part)
    };
    MadeTone attacked = held_tone(62);
    attacked.delay_secs = 0.1;
    attacked.secs = 1.6;
    attacked.attack_secs = 0.2;  // within 1 dB of the held level after 0.178 s
    attacked.decay_at = 1.2;
    attacked.decay_db_per_sec = 200.0;  // 3 dB under the held level after 15 ms
    MadeTone held_to_end = held_tone(57);
    held_to_end.attack_secs = 0.05;
    held_to_end.secs = 1.0;
    MadeTone long_held = held_tone(57);
    long_held.attack_secs = 0.05;
    long_held.secs = 2.8;
    MadeTone pluck;
    pluck.f0 = made_note_hz(50);
    pluck.attack_secs = 0.02;
    pluck.decay_at = 0.02;
    pluck.decay_db_per_sec = 40.0;
    pluck.secs = 1.0;
    const Row rows[] = {
        {"note-off told", attacked, 62, 1.3, false, 0.1, 0.1 + 0.178, 1.3, 0.006},
        {"note-off from the level", attacked, 62, -1.0, false, 0.1, 0.1 + 0.178, 1.3 + 0.015, 0.008},
        {"held to its end", held_to_end, 57, -1.0, false, 0.0, 0.0445, -1.0, 0.0},
        // A long note loops over the end of its sustain, where a sample loops.
        {"looped over its end", long_held, 57, -1.0, false, 0.0, 0.0445, -1.0, 0.0, 0.6},
        // A pluck's attack ends in its two periods of most power: from its peak at 20 ms
        // into its slow fall, around 27.5 ms.
        {"plucked", pluck, 50, -1.0, true, 0.0, 0.0275, -1.0, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const CRecording rec = made_recording(r.tone, r.note, 100, std::string(r.name) + ".wav", r.release_at);
        CNoteAnalysisOptions options;
        options.plucked = r.plucked;
        options.loop_secs = r.loop_secs;
        CNoteAnalysis a;
        std::string err;
        ASSERT_TRUE(analyse_note(rec, options, &a, &err)) << err;
        const int F = static_cast<int>(a.frames.size());
        const double period = 1.0 / r.tone.f0;
        EXPECT_EQ(a.source, rec.source);
        EXPECT_NEAR(a.pitch, r.note, 0.05);
        EXPECT_NEAR(20.0 * std::log10(a.held_rms / tone_rms(r.tone)), 0.0, r.plucked ? 1.0 : 0.3);
        // Frames start at the onset (within 2 ms of where the level first comes within
        // 40 dB of its loudest), the first of them up to a period before it.
        EXPECT_LT(frame_secs(a, 0), r.onset + 0.005);
        EXPECT_GT(frame_secs(a, 0), r.onset - 0.002 - period);
        // A frame's level is that of its two periods, around its middle a period in.
        EXPECT_NEAR(frame_secs(a, a.attack_end) + period, r.attack_end, 0.005);
        if (r.release < 0.0) {
            EXPECT_EQ(a.release, -1);
        } else {
            ASSERT_GT(a.release, a.attack_end);
            ASSERT_LT(a.release, F);
            EXPECT_NEAR(frame_secs(a, a.release), r.release, r.release_tolerance + period);
            // A note-off told is the frame in which it falls.
            if (r.release_at >= 0.0) {
                EXPECT_LE(frame_secs(a, a.release), r.release_at);
                EXPECT_GT(frame_secs(a, a.release + 1), r.release_at);
            }
        }
        // The loop lies in the sustain, every frame of it within 2 dB of the held level;
        // a held note's loop spans its steady part, from 0.1 s after the attack (or the
        // longest loop asked for before its end) to 0.05 s before the release.
        const int sus_end = a.release >= 0 ? a.release - 1 : F - 1;
        EXPECT_GT(a.loop_start, a.attack_end);
        EXPECT_LE(a.loop_end, sus_end);
        EXPECT_LT(a.loop_start, a.loop_end);
        if (!r.plucked) {
            for (int k = a.loop_start; k <= a.loop_end; ++k)
                EXPECT_LT(std::fabs(frame_level_db(a, k)), 2.0f) << "frame " << k;
            EXPECT_NEAR(frame_secs(a, a.loop_end), frame_secs(a, sus_end) - 0.05, 0.02);
            if (r.loop_secs > 0.0)
                EXPECT_NEAR(frame_secs(a, a.loop_start), frame_secs(a, a.loop_end) - r.loop_secs, 0.02);
            else
                EXPECT_NEAR(frame_secs(a, a.loop_start), frame_secs(a, a.attack_end) + 0.1, 0.02);
        }
        // Frames run to the last within 50 dB of the held level.
        EXPECT_GT(frame_level_db(a, F - 1), -50.5f);
    }
}

// A sustain whose level swings (10 dB down for 40 ms every 0.3 s) over its first part
// and holds steady after it: a loop turned back and forth over a swing would repeat it
// at every pass, so the loop starts in the steady part; a sustain steady throughout
// loops over all of it.
TEST(AnalysisLoop, LoopLiesWhereItsTurnsMeetNoSwingOfLevel)
{
    constexpr int kPeriod = 240;  // 200 Hz
    constexpr int kFrames = 600;  // 3 s
    constexpr int kFrom = 100, kTo = 560, kShortest = 120;
    constexpr int kSteadyFrom = 288;  // after the last swing (frames 280 to 287)
    for (bool swings : {true, false}) {
        SCOPED_TRACE(swings ? "swings, then steady" : "steady");
        std::vector<float> x(static_cast<size_t>(kFrames + 2) * kPeriod);
        std::vector<CAnalysedFrame> frames(kFrames);
        for (int k = 0; k < kFrames; ++k) {
            frames[static_cast<size_t>(k)].start = static_cast<double>(k) * kPeriod;
            const bool dip = swings && k >= kFrom && k < kSteadyFrom && (k - kFrom) % 60 < 8;
            for (int i = 0; i < kPeriod; ++i)
                x[static_cast<size_t>(k * kPeriod + i)] =
                    static_cast<float>((dip ? 0.3 : 1.0) * std::sin(2.0 * kPi * i / kPeriod));
        }
        const int start = choose_sustain_loop_start(x.data(), x.size(), kRate, frames, kFrom, kTo, kShortest);
        if (swings)
            EXPECT_GE(start, kSteadyFrom);
        else
            EXPECT_EQ(start, kFrom);
        EXPECT_LE(start, kTo - kShortest);
        // A loop that would end on the last frame (whose period the frames do not
        // bound) is not modelled: it keeps the shortest loop.
        EXPECT_EQ(choose_sustain_loop_start(x.data(), x.size(), kRate, frames, kFrom, kFrames - 1, kShortest),
                  kFrames - 1 - kShortest);
    }
}

TEST(AnalysisNote, FramesKeepThePitchWhereTheRecordingCutsTheNote)
{
    // Recordings that start and end while the note sounds at its full level: the last
    // periods reach past the recording's end, wherever in a period it falls, and keep
    // the note's pitch (the vibrato is +-20 cents).
    for (int note : {43, 62, 76}) {
        for (double secs : {0.54, 0.58, 0.62}) {
            MadeTone t = held_tone(note);
            t.secs = secs;
            const CRecording rec = made_recording(t, note, 100, "cut.wav");
            CNoteAnalysis a;
            std::string err;
            ASSERT_TRUE(analyse_note(rec, CNoteAnalysisOptions(), &a, &err)) << err;
            ASSERT_GT(a.frames.size(), 40u);
            float worst = 0.0f;
            for (const CAnalysedFrame& f : a.frames)
                worst = std::max(worst, std::fabs(f.pitch - static_cast<float>(note)));
            EXPECT_LT(worst, 0.25f) << "note " << note << ", " << secs << " s";
        }
    }
}

TEST(AnalysisNote, TremoloStrokesAtTheLevelMinima)
{
    // Ten strokes a second, the level falling to a fifth between them: a stroke starts
    // at every minimum, the first at the attack's end.
    MadeTone t;
    t.f0 = made_note_hz(69);
    t.attack_secs = 0.05;
    t.tremolo_hz = 10.0;
    t.tremolo_depth = 0.8;
    t.secs = 1.25;
    const CRecording rec = made_recording(t, 69, 100, "trem.wav", 1.19);
    CNoteAnalysisOptions options;
    options.strokes = true;
    CNoteAnalysis a;
    std::string err;
    ASSERT_TRUE(analyse_note(rec, options, &a, &err)) << err;
    ASSERT_GE(a.strokes.size(), 10u);
    EXPECT_EQ(a.strokes[0], a.attack_end);
    const double half_frame = 1.0 / t.f0;  // a frame's centre lies a period after its start
    for (size_t i = 1; i < a.strokes.size(); ++i) {
        const double at = frame_secs(a, a.strokes[i]) + half_frame;
        EXPECT_NEAR(at, 0.1 * std::round(at / 0.1), 0.006) << "stroke " << i;
        if (i > 1) {
            EXPECT_NEAR(frame_secs(a, a.strokes[i]) - frame_secs(a, a.strokes[i - 1]), 0.1, 0.006) << "stroke " << i;
        }
    }
    // Every minimum from 1/20 s after the attack to 1/20 s before the release has its
    // stroke.
    EXPECT_NEAR(frame_secs(a, a.strokes[1]), 0.1, 0.01);
    EXPECT_NEAR(frame_secs(a, a.strokes.back()), 1.1, 0.01);
}

TEST(AnalysisNote, RefusalsNameTheRecording)
{
    struct Row
    {
        const char* source;
        MadeTone tone;
        int note;
        const char* reason;
    };
    MadeTone silence;
    silence.amps.clear();
    MadeTone faint;
    faint.level = 4e-5;  // -88 dBFS
    MadeTone noise;
    noise.amps.clear();
    noise.noise = 1.0;
    MadeTone g4;
    g4.f0 = made_note_hz(67);
    MadeTone c4;
    c4.f0 = made_note_hz(60);
    MadeTone short_a4;
    short_a4.f0 = 440.0;
    short_a4.secs = 7.0 / 440.0;  // seven periods
    MadeTone c5, c6, quarter_sharp, top;
    c5.f0 = made_note_hz(72);
    c6.f0 = made_note_hz(84);
    quarter_sharp.f0 = made_note_hz(60.7);
    top.f0 = made_note_hz(127);
    top.amps = {1.0};
    const Row rows[] = {
        {"silence.wav", silence, 60, "is silent"},
        {"faint.wav", faint, 60, "is silent"},
        {"noise.wav", noise, 60, "has no steady pitch near note 60"},
        {"a fifth above.wav", g4, 60, "its pitch is 67.00, more than half a semitone from the note it is said to be (60)"},
        {"a fifth below.wav", c4, 67, "its pitch is 60.00, more than half a semitone from the note it is said to be (67)"},
        {"70 cents sharp.wav", quarter_sharp, 60, "its pitch is 60.70, more than half a semitone from the note it is said to be (60)"},
        // An octave or two above the name: a search near the name finds a period that
        // holds two or four of the recording's.
        {"an octave above.wav", c5, 60, "its pitch is 72.00, an octave or more from the note it is said to be (60)"},
        {"two octaves above.wav", c6, 60, "its pitch is 84.00, an octave or more from the note it is said to be (60)"},
        {"an octave below.wav", c4, 72, "its pitch is 60.00, an octave or more from the note it is said to be (72)"},
        {"two octaves below.wav", c4, 84, "its pitch is 60.00, an octave or more from the note it is said to be (84)"},
        {"short.wav", short_a4, 69, "is too short to analyse"},
        {"top note.wav", top, 127, "note 127 at 48000 Hz has periods of 3.8 samples, too short to analyse (8 or more are needed, at 176400 Hz or more)"},
    };
    for (const Row& r : rows) {
        const CRecording rec = made_recording(r.tone, r.note, 100, r.source);
        CNoteAnalysis a;
        std::string err;
        EXPECT_FALSE(analyse_note(rec, CNoteAnalysisOptions(), &a, &err)) << r.source;
        EXPECT_EQ(err.rfind(std::string(r.source) + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(r.reason), std::string::npos) << err;
    }
}

// A note whose fundamental and odd harmonics lie far under its even ones (24 dB) is
// still its own note, not one an octave up; so is one whose harmonics are odd only.
TEST(AnalysisNote, WeakOddHarmonicsAreNoOctave)
{
    for (const std::vector<double>& amps : {std::vector<double>{0.063, 1.0, 0.063, 0.5, 0.04, 0.3},
                                            std::vector<double>{1.0, 0.0, 0.3, 0.0, 0.2}}) {
        MadeTone t;
        t.f0 = made_note_hz(50);
        t.amps = amps;
        CNoteAnalysis a;
        std::string err;
        ASSERT_TRUE(analyse_note(made_recording(t, 50, 100, "even.wav"), CNoteAnalysisOptions(), &a, &err)) << err;
        EXPECT_NEAR(a.pitch, 50.0, 0.02);
    }
}

// ---------------------------------------------------------------------------------
// The SoundFont layout checked before the synthesiser's loader sees a file

TEST(AnalysisSources, SoundFontLayoutRefusalsSayWhatIsWrong)
{
    const std::string whole = made_sound_font::sound_font();
    auto set16 = [](std::string s, const std::string& after, size_t skip, uint32_t v) {
        const size_t at = s.find(after) + skip;
        s[at] = static_cast<char>(v & 0xff);
        s[at + 1] = static_cast<char>(v >> 8);
        return s;
    };
    auto renamed = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    struct Row
    {
        const char* label;
        std::string bytes;
        const char* why;  // "" when it is taken
    };
    const Row rows[] = {
        {"whole", whole, ""},
        {"cut", whole.substr(0, whole.size() / 2), "it is cut short (its header says"},
        {"no form", renamed(whole, "sfbk", "WAVE"), "it is no SoundFont 2 file"},
        {"empty", "", "it is no SoundFont 2 file"},
        {"lists out of order", renamed(whole, "INFO", "sdtx"), "its list 1 is not the INFO list"},
        {"no version", renamed(whole, "ifil", "ifix"), "it has no version chunk"},
        {"chunk past its list", set16(whole, "isng", 4, 4000), "its INFO chunk 'isng' runs past the end of its list"},
        {"a preset-data chunk renamed", renamed(whole, "shdr", "shdx"), "chunk 9 is not a whole shdr chunk"},
        {"zone outside", set16(whole, "EOP", 24, 7), "presets' zone index 7 of record 1 lies outside its chunk"},
        {"generator going back", set16(set16(whole, "pbag", 8, 1), "pbag", 12, 0), "generator index 0 of record 1 goes back"},
        {"sample outside", set16(whole, "Smp", 26, 9), "its sample 0 lies outside its sample data"},
    };
    for (const Row& r : rows) {
        std::string why;
        const bool ok = check_soundfont_bytes(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size(), &why);
        EXPECT_EQ(ok, *r.why == '\0') << r.label << ": " << why;
        EXPECT_NE(why.find(r.why), std::string::npos) << r.label << ": " << why;
    }
}

// ---------------------------------------------------------------------------------
// Names of recordings in a folder

#ifdef TALVEX_TEST_AUDIO_SOURCES
// Recordings are read a block of frames at a time: runs of samples at full scale are
// counted across the blocks' joins and in every channel, and the channels' mean is
// each frame's sample.
TEST(AnalysisSources, StreamedReadCountsClippingAcrossBlocks)
{
    char dir[] = "/tmp/talvex_streamed_read_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Run
    {
        int channel;
        sf_count_t from, length;
    };
    struct Row
    {
        const char* label;
        std::vector<Run> runs;
        bool clipped;
    };
    const Row rows[] = {
        {"eight across a join", {{1, 4092, 8}}, true},
        {"seven across a join", {{1, 4093, 7}}, false},
        {"four in each channel", {{0, 4094, 4}, {1, 8190, 4}}, true},
        {"eight lone samples", {{0, 100, 1}, {0, 4095, 1}, {1, 4097, 1}, {0, 9000, 1}, {1, 9002, 1}, {0, 9004, 1}, {1, 9006, 1}, {0, 9008, 1}}, false},
    };
    const sf_count_t frames = 12000;
    for (const Row& r : rows) {
        std::vector<short> x(static_cast<size_t>(frames) * 2);
        for (sf_count_t i = 0; i < frames; ++i) {
            x[static_cast<size_t>(2 * i)] = static_cast<short>(8000.0 * std::sin(0.05 * static_cast<double>(i)));
            x[static_cast<size_t>(2 * i + 1)] = static_cast<short>(-3000.0 * std::sin(0.07 * static_cast<double>(i)));
        }
        for (const Run& run : r.runs)
            for (sf_count_t i = run.from; i < run.from + run.length; ++i)
                x[static_cast<size_t>(2 * i + run.channel)] = 32767;
        const std::string path = std::string(dir) + "/62.wav";
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(sf_writef_short(f, x.data(), frames), frames);
        sf_close(f);
        CRecording rec;
        std::string err;
        EXPECT_EQ(read_recording(path, &rec, &err), !r.clipped) << r.label << ": " << err;
        if (r.clipped) {
            EXPECT_NE(err.find("is clipped (8 samples at full scale)"), std::string::npos) << r.label << ": " << err;
            continue;
        }
        ASSERT_EQ(rec.samples.size(), static_cast<size_t>(frames)) << r.label;
        for (sf_count_t i : {sf_count_t{0}, sf_count_t{4095}, sf_count_t{4096}, frames - 1}) {
            const float mean = (x[static_cast<size_t>(2 * i)] / 32768.0f + x[static_cast<size_t>(2 * i + 1)] / 32768.0f) / 2.0f;
            EXPECT_FLOAT_EQ(rec.samples[static_cast<size_t>(i)], mean) << r.label << " frame " << i;
        }
    }
    std::filesystem::remove_all(dir);
}

// Float samples that are not numbers, or so far over full scale that the channels'
// mean would not be one, are refused by name.
TEST(AnalysisSources, FloatSamplesBeyondAnyRecordingAreRefused)
{
    char dir[] = "/tmp/talvex_float_samples_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/62.wav";
    for (const auto& [value, reason] : {std::pair<float, const char*>{NAN, "holds samples that are not numbers"},
                                        {3e38f, "holds samples more than 60 dB over full scale"}}) {
        std::vector<float> x(2000, 0.1f);
        x[1001] = value;
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        ASSERT_EQ(sf_writef_float(f, x.data(), 1000), 1000);
        sf_close(f);
        CRecording rec;
        std::string err;
        EXPECT_FALSE(read_recording(path, &rec, &err));
        EXPECT_EQ(err, path + ": " + reason);
    }
    std::filesystem::remove_all(dir);
}

// A recording cut to a third is refused: by its container's length (AIFF, as WAV) or
// by the frames its header says (FLAC, which the library reads up to the cut).
TEST(AnalysisSources, CutRecordingsAreRefused)
{
    char dir[] = "/tmp/talvex_cut_recordings_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const auto& [name, format, reason] :
         {std::tuple<const char*, int, const char*>{"62.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "frames, it holds"},
          {"62.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "bytes, the file holds"}}) {
        const std::string path = std::string(dir) + "/" + name;
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> x(48000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5f * static_cast<float>(std::sin(0.03 * static_cast<double>(i))) + 0.1f * static_cast<float>(std::sin(0.7 * static_cast<double>(i)));
        ASSERT_EQ(sf_writef_float(f, x.data(), 48000), 48000);
        sf_close(f);
        CRecording rec;
        std::string err;
        ASSERT_TRUE(read_recording(path, &rec, &err)) << err;
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
        EXPECT_FALSE(read_recording(path, &rec, &err)) << name;
        EXPECT_EQ(err.rfind(path + ": is cut short (its header says ", 0), 0u) << err;
        EXPECT_NE(err.find(reason), std::string::npos) << err;
    }
    std::filesystem::remove_all(dir);
}

// A file that cannot be read says the system's reason (not "no such file", nor that it
// is no SoundFont); as root every file can be read, so the case needs another user.
TEST(AnalysisSources, UnreadableFilesSayTheSystemsReason)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    char dir[] = "/tmp/talvex_unreadable_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/62.sf2";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("RIFF", f);
    fclose(f);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::string err;
    EXPECT_FALSE(check_soundfont_file(path, &err));
    EXPECT_EQ(err, path + ": cannot be read (Permission denied)");
    CRecording rec;
    EXPECT_FALSE(read_recording(path, &rec, &err));
    EXPECT_EQ(err, path + ": cannot be read (Permission denied)");
    std::filesystem::remove_all(dir);
}

TEST(AnalysisSources, RecordingNamesSayNoteAndVelocity)
{
    struct Row
    {
        const char* name;
        bool says;
        int note, velocity;
    };
    const Row rows[] = {
        {"62_100.wav", true, 62, 100},
        {"62.WAV", true, 62, 100},       // velocity 100 when not named
        {"0_1.flac", true, 0, 1},        // the lowest note and velocity
        {"127_127.aiff", true, 127, 127},
        {"40_90.Aif", true, 40, 90},
        {"128_100.wav", false, 0, 0},    // no MIDI note
        {"62_0.wav", false, 0, 0},       // velocity 0 is a note-off
        {"62_128.wav", false, 0, 0},
        {"x62.wav", false, 0, 0},
        {"62x.wav", false, 0, 0},
        {"62_100.mp3", false, 0, 0},     // not a recording's extension
        {"62_100", false, 0, 0},
        {"62-100.wav", false, 0, 0},
        {"62_.wav", false, 0, 0},
        {"_100.wav", false, 0, 0},
        {"62_100_2.wav", false, 0, 0},
        {"0062.wav", false, 0, 0},
        {"-62.wav", false, 0, 0},
        {".wav", false, 0, 0},
    };
    for (const Row& r : rows) {
        int note = -7, velocity = -7;
        EXPECT_EQ(parse_recording_name(r.name, &note, &velocity), r.says) << r.name;
        if (r.says) {
            EXPECT_EQ(note, r.note) << r.name;
            EXPECT_EQ(velocity, r.velocity) << r.name;
        }
    }
}
#endif
