#pragma once

// Tones made in memory for the analysis tests and benchmark: harmonic tones with a
// vibrato, a linear attack, a held part, an exponential release or a pluck's decay, a
// tremolo's level swings and white noise, each with the fundamental's phase known at
// every sample.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Recording.h"

struct MadeTone
{
    double rate = 48000.0;
    double f0 = 262.0;
    std::vector<double> amps = {1.0, 0.6, 0.45, 0.3, 0.2, 0.12};  // harmonics 1, 2, ...
    double level = 0.3;          // peak of the held waveform, roughly
    double secs = 1.0;           // length of the whole recording
    double delay_secs = 0.0;     // silence before the tone starts
    double attack_secs = 0.0;    // linear rise from silence
    double decay_at = -1.0;      // seconds at which the held level starts to fall (-1: never)
    double decay_db_per_sec = 0.0;  // fall from decay_at on (a pluck: decay_at 0)
    double vibrato_hz = 0.0, vibrato_cents = 0.0;
    double tremolo_hz = 0.0, tremolo_depth = 0.0;  // level times 1 - depth (1 + cos) / 2
    double noise = 0.0;          // white noise rms, against level
    uint32_t seed = 1;
    // A waveform whose shape swings at shape_hz between amps (in sine phase) and
    // amps_b at phases_b (cycles), as a bowed string's harmonics move with its vibrato.
    double shape_hz = 0.0;
    std::vector<double> amps_b, phases_b;
};

struct MadeSignal
{
    std::vector<float> x;
    std::vector<double> cycles;  // the fundamental's phase in cycles at each sample (0 at sample 0)
};

inline double made_uniform(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return (static_cast<double>(s >> 8) + 0.5) / 16777216.0;
}

// White noise of unit rms, the same for a seed.
inline double made_gauss(uint32_t& s)
{
    const double kPi = 3.14159265358979323846;
    const double u = made_uniform(s), v = made_uniform(s);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
}

// The instantaneous fundamental frequency at t seconds.
inline double made_frequency(const MadeTone& t, double secs)
{
    const double kPi = 3.14159265358979323846;
    return t.f0 * std::pow(2.0, t.vibrato_cents / 1200.0 * std::sin(2.0 * kPi * t.vibrato_hz * secs));
}

inline MadeSignal make_tone(const MadeTone& t)
{
    const double kPi = 3.14159265358979323846;
    const size_t n = static_cast<size_t>(t.secs * t.rate);
    MadeSignal s;
    s.x.resize(n);
    s.cycles.resize(n);
    uint32_t seed = t.seed;
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double secs = static_cast<double>(i) / t.rate - t.delay_secs;
        s.cycles[i] = phase;
        if (secs < 0.0) {
            s.x[i] = static_cast<float>(t.noise > 0.0 ? t.noise * t.level * made_gauss(seed) : 0.0);
            continue;
        }
        double v = 0.0;
        const double w = t.shape_hz > 0.0 ? 0.5 - 0.5 * std::cos(2.0 * kPi * t.shape_hz * secs) : 0.0;
        for (size_t h = 0; h < t.amps.size(); ++h) {
            const double f = t.f0 * static_cast<double>(h + 1);
            if (t.amps[h] != 0.0 && f < 0.45 * t.rate)
                v += (1.0 - w) * t.amps[h] * std::sin(2.0 * kPi * static_cast<double>(h + 1) * phase);
        }
        for (size_t h = 0; w > 0.0 && h < t.amps_b.size(); ++h) {
            const double f = t.f0 * static_cast<double>(h + 1);
            const double turn = h < t.phases_b.size() ? t.phases_b[h] : 0.0;
            if (f < 0.45 * t.rate)
                v += w * t.amps_b[h] * std::sin(2.0 * kPi * (static_cast<double>(h + 1) * phase + turn));
        }
        double g = t.level;
        if (t.attack_secs > 0.0 && secs < t.attack_secs)
            g *= secs / t.attack_secs;
        if (t.decay_at >= 0.0 && secs > t.decay_at)
            g *= std::pow(10.0, -t.decay_db_per_sec * (secs - t.decay_at) / 20.0);
        if (t.tremolo_hz > 0.0)
            g *= 1.0 - t.tremolo_depth * 0.5 * (1.0 + std::cos(2.0 * kPi * t.tremolo_hz * secs));
        v *= g;
        if (t.noise > 0.0)
            v += t.noise * t.level * made_gauss(seed);
        s.x[i] = static_cast<float>(v);
        // The phase advances by the frequency at the middle of the sample step.
        phase += made_frequency(t, secs + 0.5 / t.rate) / t.rate;
    }
    return s;
}

inline CRecording made_recording(const MadeTone& t, int note, int velocity, const std::string& source,
                                 double release_at = -1.0)
{
    CRecording r;
    r.source = source;
    r.note = note;
    r.velocity = velocity;
    r.rate = t.rate;
    r.samples = make_tone(t).x;
    r.release_at = release_at;
    return r;
}

inline double made_note_hz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}
