#pragma once

#include <cstddef>
#include <vector>

// The pitch of a recording, found with the YIN difference function (its cumulative
// mean normalised form, an absolute threshold and a parabolic refinement) in hops, and
// then period by period: every period mark is placed at the same phase of the
// recording's own waveform, so that the marks are one true period apart and frames of
// one note, and of neighbouring notes, start alike.

struct CPitchPoint
{
    double time = 0.0;          // window centre, in samples
    double period = 0.0;        // in samples; 0 where no period was found
    double aperiodicity = 1.0;  // the normalised difference at the period (0 a pure tone, 1 noise)
};

struct CPitchSearch
{
    double rate = 48000.0;
    double f_min = 20.0, f_max = 4000.0;  // Hz
    double hop = 0.0025;                  // seconds between estimates
    double threshold = 0.15;              // YIN's absolute threshold
};

// The estimates of x[0 .. n) in hops. Of the dips under the threshold the first is
// the period, unless a later one, less than half as deep, lies at no whole multiple
// of its lag (the first then lies at a part of the period).
std::vector<CPitchPoint> yin_track(const float* x, size_t n, const CPitchSearch& search);

// The period at sample t, from the track's nearest periodic estimates (0 when none).
double period_at(const std::vector<CPitchPoint>& track, double t, double max_aperiodicity);

// Period marks covering [from, to): the first at `from`, each next one a period later,
// then every mark moved to the phase of the waveform at the reference mark (the mark
// nearest `reference`), which is itself turned so that the fundamental rises through
// zero there when it is strong enough to tell. With `follow`, outwards from it each
// mark is matched against the shape of the periods just before it, which follows the
// waveform as it changes, within a sixth of a period of where the period before it
// predicts it; else against the reference mark's own shape, within three tenths. `fallback` is the period (samples) used
// where the track has none.
std::vector<double> period_marks(const float* x, size_t n, const std::vector<CPitchPoint>& track, double from,
                                 double to, double reference, double fallback, double max_aperiodicity,
                                 bool follow = false);
