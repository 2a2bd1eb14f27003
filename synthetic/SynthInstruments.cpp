#include "synthetic/SynthInstruments.h"
#include "synthetic/SynthOldInstruments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/IsrFrameCoder.h"
#include "instruments/InstrBase.h"

const SynthInstrumentSpec kSynthInstruments[kNumSynthInstruments] = {
    {"hornb", 3, {41, 48, 55, 62}, kHornTone},
    {"violinpizz", 2, {55, 62, 69, 76}},
    {"violintrem", 6, {55, 62, 69, 76}},
    {"violinharmnat", 7, {67, 74, 81, 88}},
    {"violinsulpont", 8, {55, 62, 69, 76}},
    {"violinsulponttrem", 6, {55, 62, 69, 76}},
    // The further files come after the first six, whose data the tests and the stored
    // renderings know.
    {"violin", 8, {55, 62, 69, 76}, 0},
    {"violinbartokpizz", 2, {55, 62, 69, 76}, kBartokTone, 1},
    {"violincollegno", 2, {55, 62, 69, 76}, kColLegnoTone, 1},
    {"viola", 8, {48, 55, 62, 69}, 0},
    {"violapizz", 2, {48, 55, 62, 69}, -1, 1},
    {"violabartokpizz", 2, {48, 55, 62, 69}, kBartokTone, 1},
    {"violacollegno", 2, {48, 55, 62, 69}, kColLegnoTone, 1},
    {"violatrem", 6, {48, 55, 62, 69}},
    {"violasulpont", 8, {48, 55, 62, 69}},
    {"violasulponttrem", 6, {48, 55, 62, 69}},
    {"violaharmnat", 7, {60, 67, 74, 81}},
    {"cello", 8, {36, 43, 50, 57}, 0},
    {"cellopizz", 2, {36, 43, 50, 57}, -1, 1},
    {"cellobartokpizz", 2, {36, 43, 50, 57}, kBartokTone, 1},
    {"cellocollegno", 2, {36, 43, 50, 57}, kColLegnoTone, 1},
    {"cellotrem", 6, {36, 43, 50, 57}},
    {"cellosulpont", 8, {36, 43, 50, 57}},
    {"cellosulponttrem", 6, {36, 43, 50, 57}},
    {"celloharmnat", 7, {48, 55, 62, 69}},
    {"bass", 8, {28, 35, 42, 49}, 0},
    {"basspizz", 2, {28, 35, 42, 49}, -1, 1},
    {"bassbartokpizz", 2, {28, 35, 42, 49}, kBartokTone, 1},
    {"basscollegno", 2, {28, 35, 42, 49}, kColLegnoTone, 1},
    {"basstrem", 6, {28, 35, 42, 49}},
    {"basssulpont", 8, {28, 35, 42, 49}},
    {"basssulponttrem", 6, {28, 35, 42, 49}},
    {"bassharmnat", 7, {40, 47, 54, 61}},
    {"trumpet", 3, {55, 62, 69, 76}},
    {"trombone", 3, {40, 47, 54, 61}},
};

namespace {

constexpr double kPi = 3.14159265358979323846;
// Two pitch periods of 512 samples under the analysis window sin^1.5 over 1024.
constexpr int kAnalysisN = 1024;
constexpr int kPeriod = kAnalysisN / 2;
constexpr int kHarmonics = 24;
// Frames of a note: attack, sustain, release.
constexpr int kAttackFrms = 6;
constexpr int kSustainFrms = 36;
constexpr int kReleaseFrms = 10;
constexpr int kNoteFrms = kAttackFrms + kSustainFrms + kReleaseFrms;
// The codebook: explicit bins, bins per codeword, codewords per frame.
constexpr int kE = 8;
constexpr int kDim = 8;
constexpr int kWordsPerFrm = 6;
constexpr int kBins = kE + kDim * kWordsPerFrm;
constexpr int kIndexBits = 12;
constexpr float kRangeDb = 48.0f;

// The instruments' own levels in dB (the file header's instrument level, added to every
// voice's level): each recording sits at a level a player gives it at a middle
// velocity, the families balanced against each other with their playing modes' gains,
// plucked and struck notes over their first 150 ms. The plucks sit some 1 dB under
// their instruments' arco, within the headroom of a loud chord; the double bass's col
// legno and harmonics some 1 to 2 dB over it, as the basses' section plays its arco
// louder against its other modes than the solo does.
const struct
{
    const char* name;
    float level_db;
} kInstrumentLevels[] = {
    {"hornb", 3.0f},
    {"violinpizz", 14.4f}, {"violintrem", 4.5f}, {"violinharmnat", 11.9f}, {"violinsulpont", 7.3f},
    {"violinsulponttrem", 10.8f}, {"violin", 8.8f}, {"violinbartokpizz", 4.7f}, {"violincollegno", 17.1f},
    {"viola", 8.9f}, {"violapizz", 14.6f}, {"violabartokpizz", 6.7f}, {"violacollegno", 18.2f},
    {"violatrem", 3.8f}, {"violasulpont", 5.5f}, {"violasulponttrem", 12.2f}, {"violaharmnat", 12.8f},
    {"cello", 9.3f}, {"cellopizz", 15.4f}, {"cellobartokpizz", 7.2f}, {"cellocollegno", 21.2f},
    {"cellotrem", 5.2f}, {"cellosulpont", 9.1f}, {"cellosulponttrem", 17.1f}, {"celloharmnat", 10.8f},
    {"bass", 9.2f}, {"basspizz", 12.7f}, {"bassbartokpizz", 9.5f}, {"basscollegno", 21.2f},
    {"basstrem", 1.2f}, {"basssulpont", 11.8f}, {"basssulponttrem", 15.8f}, {"bassharmnat", 11.5f},
    {"trumpet", -7.3f}, {"trombone", -7.7f},
};


using Spectrum = CExactSpectrum;

// The bowed strings' tones: a bow's sawtooth as the bridge and the body give it out,
// its power spread over the harmonics (their amplitudes as h^slope), in phases that keep
// the period's peaks low. A tone whose power lies mostly in its fundamental makes a
// section of players one sum of a few phasors, its level a draw of their phases that
// moves by several dB wherever two notes meet; with the power spread over the harmonics
// their phases even out.
struct BowedTone
{
    std::vector<double> amp, phase;  // index h from 1
};

// The phases of a tone's harmonics (amp[h], h from 1): chosen so that the period's peaks
// stay low (a flat spectrum in phases that rise with h is a narrow pulse, twice and more
// a sawtooth's peak for its power): from phases that spread the power over the period
// (each harmonic's from the power shares of the ones below it), the wave is clipped at
// 1.3 times its rms and each harmonic takes the phase of the clipped wave, a number of
// rounds over. Its peak ends some 1.5 times its rms, below a sawtooth's 2.
std::vector<double> low_peak_phases(const std::vector<double>& amp)
{
    constexpr int kPoints = 256;
    constexpr int kRounds = 60;
    constexpr double kClip = 1.3;
    std::vector<double> phase(kHarmonics + 1, 0.0);
    double total = 0.0;
    for (int h = 1; h <= kHarmonics; ++h)
        total += amp[h] * amp[h];
    for (int h = 1; h <= kHarmonics; ++h) {
        double sum = 0.0;
        for (int j = 1; j < h; ++j)
            sum += (h - j) * amp[j] * amp[j] / total;
        phase[h] = -2.0 * kPi * sum;
    }
    std::vector<double> x(kPoints);
    for (int round = 0; round < kRounds; ++round) {
        double power = 0.0;
        for (int i = 0; i < kPoints; ++i) {
            double v = 0.0;
            for (int h = 1; h <= kHarmonics; ++h)
                v += amp[h] * std::sin(2.0 * kPi * h * i / kPoints + phase[h]);
            x[i] = v;
            power += v * v;
        }
        const double clip = kClip * std::sqrt(power / kPoints);
        for (double& v : x)
            v = std::fmax(-clip, std::fmin(clip, v));
        for (int h = 1; h <= kHarmonics; ++h) {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < kPoints; ++i) {
                re += x[i] * std::sin(2.0 * kPi * h * i / kPoints);
                im += x[i] * std::cos(2.0 * kPi * h * i / kPoints);
            }
            phase[h] = std::atan2(im, re);
        }
    }
    return phase;
}

// A bowed tone whose amplitudes go as h^slope, at the power (the sum of the squared
// amplitudes) given, in low-peak phases.
BowedTone bowed_tone(double slope, double power)
{
    BowedTone t;
    t.amp.assign(kHarmonics + 1, 0.0);
    double sum = 0.0;
    for (int h = 1; h <= kHarmonics; ++h) {
        t.amp[h] = std::pow(h, slope);
        sum += std::pow(h, 2.0 * slope);
    }
    t.phase = low_peak_phases(t.amp);
    const double scale = std::sqrt(power / sum);
    for (double& a : t.amp)
        a *= scale;
    return t;
}

// Arco: amplitudes falling as h^-0.2, at the power of a plain sawtooth 0.25 / h.
const BowedTone& arco_tone()
{
    static const BowedTone tone = [] {
        double saw = 0.0;
        for (int k = 1; k <= kHarmonics; ++k)
            saw += 1.0 / (static_cast<double>(k) * k);
        return bowed_tone(-0.2, 0.0625 * saw);
    }();
    return tone;
}

// The plucked strings' tones, in low-peak phases as the bowed ones: a pluck is at its
// loudest in its first periods, where all the notes of a chord sound at once, and the
// chord peaks where their periods' peaks meet. Pizzicato: a plucked string's 0.25 / h;
// Bartok pizzicato the same pluck, brighter, 0.25 h^-0.8. Col legno's nearly pure tone
// peaks low in any phases.
BowedTone pluck_tone(double slope)
{
    double power = 0.0;
    for (int k = 1; k <= kHarmonics; ++k)
        power += 0.0625 * std::pow(k, 2.0 * slope);
    return bowed_tone(slope, power);
}

const BowedTone& pizz_tone()
{
    static const BowedTone tone = pluck_tone(-1.0);
    return tone;
}

const BowedTone& bartok_tone()
{
    static const BowedTone tone = pluck_tone(-0.8);
    return tone;
}

// A nearly pure tone, its power almost all in its fundamental: col legno's pluck, and the
// power the harmonics' instruments are set for.
double pure_amp(int h)
{
    return h == 1 ? 0.3 : 0.3 * std::pow(0.12, h - 1);
}

// String harmonics: the glassy, flute-like tone of a natural harmonic, thinner than arco,
// its power spread evenly over its eight lowest partials and falling by some 10 dB a
// partial above them (about 1 % of its power above the 8th partial, where arco holds half
// of its; its centre of power at the 4.6th partial, arco's at the 10th), in low-peak
// phases, at the power of the nearly pure tone (pure_amp).
// A harmonics section is a number of copies of one tone detuned by some cents, which
// shimmers even on a held note; with most of the power in the fundamental, the few
// loudest players add like a few phasors, whose sum takes a level of its own while the
// players are split between two slurred notes and after it (up to 7.5 dB above and
// 11.7 dB below the held notes' shimmer). Over eight partials of like power, whose
// beats each go at their own rate, the sum in 10 ms windows evens out.
constexpr int kHarmonicsEvenPartials = 8;
constexpr double kHarmonicsFall = 0.3;  // the amplitude of each partial above them against the one below

const BowedTone& harmonics_tone()
{
    static const BowedTone tone = [] {
        BowedTone t;
        t.amp.assign(kHarmonics + 1, 0.0);
        double sum = 0.0, pure = 0.0;
        for (int h = 1; h <= kHarmonics; ++h) {
            t.amp[h] = h <= kHarmonicsEvenPartials ? 1.0 : std::pow(kHarmonicsFall, h - kHarmonicsEvenPartials);
            sum += t.amp[h] * t.amp[h];
            pure += pure_amp(h) * pure_amp(h);
        }
        t.phase = low_peak_phases(t.amp);
        const double scale = std::sqrt(pure / sum);
        for (double& a : t.amp)
            a *= scale;
        return t;
    }();
    return tone;
}

// Sul ponticello, the bow near the bridge: thin and glassy, its fundamental weak and
// its power high up, more of it above the 8th harmonic than arco has (amplitudes
// rising as h^0.1: some 3/4 of the power above the 8th harmonic against arco's half),
// at the power of the thin tone 0.15 h^-0.4 whose level its instruments are set for.
constexpr double kSulpontSlope = 0.1;

const BowedTone& sulpont_tone()
{
    static const BowedTone tone = [] {
        double thin = 0.0;
        for (int k = 1; k <= kHarmonics; ++k)
            thin += 0.0225 * std::pow(k, -0.8);
        return bowed_tone(kSulpontSlope, thin);
    }();
    return tone;
}

// The brass tone (trumpet and trombone): bright, its amplitudes as 0.25 h^-0.8.
double brass_amp(int h)
{
    return 0.25 * std::pow(h, -0.8);
}

// The horn: its power spread evenly over its five lowest harmonics and falling by some
// 11 dB an octave above them (amplitudes as (h / 5)^-1.9), at the rms of the brass
// tone. A horn's strength lies in its low partials together rather than in its
// fundamental, and little of its power lies high up: at the top of its range, where its
// eighth harmonic lies above 2 kHz, the partials that the mutes' boost from 2 kHz up
// lifts lie 8 dB and more under its strong ones, which their cut near 800 Hz takes, so
// that the mutes take its level down across its range as they do a recorded horn's (a
// tone falling by only 7 dB an octave keeps so much power above 2 kHz at its high notes
// that the mutes climb there to within a few dB of the open horn). It falls no faster:
// with its strong partials cut, a muted section's sum would rest on too few others and
// swing at its slurred joins (below). The shape follows the harmonic number, not the
// frequency: a section's players are shared out among the recordings nearest the note,
// up to 20 semitones from it, and a recording's spectrum moves with its pitch.
// A section's players are copies of one tone a little apart in time and pitch: with a
// dominant fundamental their sum in 10 ms windows swings with their relative phases
// wherever some players already sound the next note and the others still the last
// one; over several partials of like power those swings even out.
// Its partials above the fourth are spread in phase (0.4 (h - 4)^2 radians more), so
// that they do not peak together with the lower ones: the loudest chords keep the
// headroom of the brass tone.
constexpr int kHornEvenHarmonics = 5;
constexpr double kHornSlope = -1.9;

double horn_shape(int h)
{
    return h <= kHornEvenHarmonics ? 1.0 : std::pow(static_cast<double>(h) / kHornEvenHarmonics, kHornSlope);
}

double horn_amp(int h)
{
    static const double scale = [] {
        double brass = 0.0, horn = 0.0;
        for (int k = 1; k <= kHarmonics; ++k) {
            brass += brass_amp(k) * brass_amp(k);
            horn += horn_shape(k) * horn_shape(k);
        }
        return std::sqrt(brass / horn);
    }();
    return scale * horn_shape(h);
}

// Harmonic amplitude of harmonic h (from 1) for the family (0: the bowed strings' arco;
// 7: the harmonics; 8: sul ponticello; or kHornTone, kBartokTone, kColLegnoTone).
double harmonic_amp(int16_t family, int h)
{
    switch (family) {
    case 0: return arco_tone().amp[static_cast<size_t>(h)];
    case kHornTone: return horn_amp(h);
    case 2: return pizz_tone().amp[static_cast<size_t>(h)];
    case kBartokTone: return bartok_tone().amp[static_cast<size_t>(h)];
    case 3: return brass_amp(h);
    case 7: return harmonics_tone().amp[static_cast<size_t>(h)];
    case kColLegnoTone: return pure_amp(h);
    case 8: return sulpont_tone().amp[static_cast<size_t>(h)];
    default: return 0.25 / h;                                // strings
    }
}

// Phase of harmonic h against the period's start: one law for every recording of a
// tone, so that a voice going from one recording to another keeps its level.
double harmonic_phase(int16_t family, int h)
{
    if (family == 0)
        return arco_tone().phase[static_cast<size_t>(h)];
    if (family == 8)
        return sulpont_tone().phase[static_cast<size_t>(h)];
    if (family == 7)
        return harmonics_tone().phase[static_cast<size_t>(h)];
    if (family == 2)
        return pizz_tone().phase[static_cast<size_t>(h)];
    if (family == kBartokTone)
        return bartok_tone().phase[static_cast<size_t>(h)];
    const int spread = family == kHornTone ? std::max(0, h - 4) : 0;
    return 0.3 * h + 0.4 * spread * spread;
}

// A pluck dies away by 1/e in this time at every note it records: its frames are one a
// period, so the higher the note the more of them. Over the first 150 ms, over which a
// pluck's level is heard, its level stays near its peak, so that a loud chord's peak
// lies as far above the level as a bowed chord's (a pluck dying away in a fixed number
// of periods rang for some 35 ms in the violin's middle, its first periods some 9 dB
// above its level).
constexpr double kPluckDecaySecs = 0.15;

// Level of frame f of a note (0..1) for the family; a pluck's by its recorded note.
double envelope(int16_t family, int f, int note = 69)
{
    if (family == 2) {  // pizzicato: a pluck that dies away
        if (f < 2)
            return 0.5 + 0.5 * f;
        const double periods = kPluckDecaySecs * 440.0 * std::pow(2.0, (note - 69) / 12.0);
        return std::exp(-(f - 1) / periods);
    }
    double e;
    if (f < kAttackFrms)
        e = 0.05 + 0.95 * (f + 1) / kAttackFrms;
    else if (f < kAttackFrms + kSustainFrms)
        e = 1.0;
    else
        e = std::pow(0.02, static_cast<double>(f - kAttackFrms - kSustainFrms + 1) / kReleaseFrms);
    if (family == 6 && f >= kAttackFrms && f < kAttackFrms + kSustainFrms)  // tremolo
        e *= 0.75 + 0.25 * std::cos(2.0 * kPi * (f - kAttackFrms) / 4.0);
    return e;
}

// The analysis spectrum of two periods of a harmonic signal: harmonic h lies at bin 2h.
// Take 0 is the plain notes' recording; take 1 another recording of the same tone, a
// touch darker (its upper harmonics a little weaker), its harmonics in the same phases
// against the period's start: a bowed string's wave keeps its shape, so that a voice
// that goes from one recording to the other over the same periods keeps its level.
Spectrum analyse_now(int16_t family, double level, int take);

// The same, computed once for each family, level and take: the notes of an instrument
// and the instruments of one family share their frames' levels.
const Spectrum& analyse(int16_t family, double level, int take = 0)
{
    static std::mutex lock;
    static std::map<std::tuple<int16_t, double, int>, Spectrum> done;
    std::lock_guard<std::mutex> hold(lock);
    const auto key = std::make_tuple(family, level, take);
    auto it = done.find(key);
    if (it == done.end())
        it = done.emplace(key, analyse_now(family, level, take)).first;
    return it->second;
}

Spectrum analyse_now(int16_t family, double level, int take)
{
    std::vector<double> x(kAnalysisN);
    double best = -1.0;
    Spectrum s;
    std::vector<double> amp(kHarmonics + 1);
    std::vector<double> phase(kHarmonics + 1);
    for (int h = 1; h <= kHarmonics; ++h) {
        amp[h] = level * harmonic_amp(family, h) * (take ? std::pow(h, -0.05) : 1.0);
        phase[h] = harmonic_phase(family, h);
    }
    for (int i = 0; i < kAnalysisN; ++i) {
        double v = 0.0;
        for (int h = 1; h <= kHarmonics; ++h)
            v += amp[h] * std::sin(2.0 * kPi * h * i / kPeriod + phase[h]);
        if (i < kPeriod && v > best) {
            best = v;
            s.peak = i;
        }
        x[i] = v * std::pow(std::sin(kPi * i / kAnalysisN), 1.5);
    }
    static std::vector<double> cos_tab, sin_tab;
    if (cos_tab.empty()) {
        for (int m = 0; m < kAnalysisN; ++m) {
            cos_tab.push_back(std::cos(-2.0 * kPi * m / kAnalysisN));
            sin_tab.push_back(std::sin(-2.0 * kPi * m / kAnalysisN));
        }
    }
    s.re.assign(kBins, 0.0);
    s.im.assign(kBins, 0.0);
    for (int k = 0; k < kBins; ++k) {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < kAnalysisN; ++i) {
            int m = (k * i) % kAnalysisN;
            re += x[i] * cos_tab[m];
            im += x[i] * sin_tab[m];
        }
        s.re[k] = re;
        s.im[k] = im;
    }
    return s;
}

// One recording of a synthetic instrument: which of the spec's notes it records, its
// variant and its sound kind.
struct Take
{
    int note_ix;
    uint8_t variant;
    int32_t sound_kind;
};

// The recordings of an instrument, one per note. The pizzicato strings record the
// spec's takes of every note (a run that repeated notes cycle through) and, after the
// first and the third note's takes, a release sound (kind 3) of that note.
std::vector<Take> takes_of(const SynthInstrumentSpec& spec)
{
    std::vector<Take> takes;
    for (int n = 0; n < 4; ++n) {
        const int count = spec.family == 2 ? spec.takes : 1;
        for (int k = 0; k < count; ++k)
            takes.push_back({n, 0, 0});
        if (spec.family == 2 && n % 2 == 0)
            takes.push_back({n, 1, 3});
    }
    return takes;
}

// A frame of the slur recordings, which have frames of their own after the notes': the
// spec's note it sounds, its level and its take (analyse).
struct OwnFrame
{
    int note_ix;
    double level;
    int take;
};

// Brass: the frames of the note a slur leaves that its recording holds before the slur
// (the lead-in of a take-over, some 0.05 s at the notes' pitches).
constexpr int kSlurLeadFrms = 32;

// Sul ponticello: slur recordings (attribute 0x4, the slur interval in semitones) into
// the notes: an ascending run 55-62-69, a descending run 76-69-62 and an ascending slur
// from 55 again, which turns the descending run.
const struct
{
    int note_ix;   // the note the slur goes into
    int interval;  // recorded slur interval
} kSulpontSlurs[] = {{0, 7}, {1, 7}, {2, 7}, {3, -7}, {2, -7}, {1, -7}, {0, 7}};

// Appends the frames of a note from its sustain on (a slur is recorded within a phrase,
// at the level of the notes it joins, with no attack of its own).
void add_sustain_frames(std::vector<OwnFrame>& out, int16_t family, int note_ix, int take)
{
    for (int f = kAttackFrms; f < kNoteFrms; ++f)
        out.push_back({note_ix, envelope(family, f), take});
}

// The horn's slurs between neighbouring notes in both directions, in the order of their
// descriptors: a plain slur, kind-A slurs that also serve trills, kind-B slurs and rips
// (which go up only).
struct HornSlur
{
    int from, to;
    int32_t kind;
};

std::vector<HornSlur> horn_slurs(int notes)
{
    const int32_t kinds[] = {0, 0x1000010, 0x2000000, 0x8000000};
    std::vector<HornSlur> out;
    for (int b = 0; b + 1 < notes; ++b) {
        for (int dir = 0; dir < 2; ++dir) {
            for (int32_t kind : kinds) {
                if (kind == 0x8000000 && dir == 1)
                    continue;
                out.push_back({dir == 0 ? b : b + 1, dir == 0 ? b + 1 : b, kind});
            }
        }
    }
    return out;
}

// The frames of the slur recordings of a spec, in the order of their descriptors. Sul
// ponticello slurs are another take of the note from its sustain on; a brass slur
// begins with the end of the note it leaves, sustained, then the note it goes into.
std::vector<OwnFrame> slur_frames(const SynthInstrumentSpec& spec)
{
    std::vector<OwnFrame> out;
    if (spec.family == 8) {
        for (const auto& s : kSulpontSlurs)
            add_sustain_frames(out, spec.family, s.note_ix, 1);
    } else if (spec.family == 3) {
        for (const HornSlur& s : horn_slurs(4)) {
            for (int f = 0; f < kSlurLeadFrms; ++f)
                out.push_back({s.from, 1.0, 0});
            add_sustain_frames(out, spec.family, s.to, 0);
        }
    }
    return out;
}

// A slur recording into a note, on its own frames from `own_first` on: `lead` frames of
// the note it leaves, then the note from its sustain on, its frame marks those of the
// note moved along. Its first frames (as many as an attack has) are its transition.
void start_slur_at_sustain(CNoteDescNew& slur, int16_t family, int32_t own_first, int32_t lead)
{
    const int32_t shift = own_first + lead - (slur.first_frm + kAttackFrms);
    auto move = [shift](int32_t& f) {
        if (f >= 0)
            f += shift;
    };
    move(slur.last_sus_frm);
    move(slur.release_frm);
    move(slur.last_frm);
    move(slur.loop_start_frm);
    move(slur.loop_end_frm);
    for (int32_t& p : slur.loop_points)
        p += shift;
    slur.first_frm = own_first + lead;
    slur.block_start_frm = own_first;
    slur.frm_mark_c = own_first;
    slur.attack_end_frm = slur.first_frm + kAttackFrms - 1;
    slur.frm_mark_b = slur.attack_end_frm;
    slur.level_track.clear();
    for (int f = kAttackFrms; f < kNoteFrms; f += 4)
        slur.level_track.push_back(static_cast<float>(20.0 * std::log10(envelope(family, f))));
}

// Sul ponticello's slur recordings (kSulpontSlurs), on their frames from own_first on.
void add_sulpont_slurs(CInstrBase& instr, int32_t own_first)
{
    for (const auto& s : kSulpontSlurs) {
        auto d = std::make_unique<CNoteDescNew>(*instr.note_descs[static_cast<size_t>(s.note_ix)]);
        d->attributes |= 0x4;
        d->slur_interval = static_cast<int16_t>(s.interval);
        d->linked_descs.clear();
        start_slur_at_sustain(*d, instr.family_code, own_first, 0);
        own_first += kSustainFrms + kReleaseFrms;
        d->wav_path += s.interval > 0 ? "_slur_up" : "_slur_down";
        d->wav_note_ix = static_cast<int16_t>(instr.note_descs.size());
        instr.note_descs.push_back(std::move(d));
    }
}

// The horn's recordings are note bodies (attribute 0x80), recorded at a middle
// dynamic: a plain attack plays them at kAttackGainDb, a soft and dark tone; the
// accented recordings, which a strong velocity mixes in, at kAccentGainDb, loud and
// bright. Slurs and quick attacks play at the level of the notes they join.
constexpr float kAttackGainDb = -8.0f;
constexpr float kAccentGainDb = 15.0f;
// The horn's plain attack: its tone's even partials put more of its power where a soft
// attack's darker response cuts, so it plays 1.5 dB above the brass tone's to stay as far
// below the slurs as that (some 3 dB at velocities up to 80).
constexpr float kHornAttackGainDb = -6.5f;

void add_horn_fields(CNoteDescNew& d, float attack_gain_db)
{
    d.attributes |= 0x80;
    d.brass_params[1] = attack_gain_db;
}

// The horn's other material: a quick-attack and an accent recording of each note (their
// reference note the body), and its slurs (horn_slurs) on their frames from own_first
// on, each standing after the end of the note it leaves (a descriptor of type 0 that no
// list takes, on the slur's lead-in frames). The slurs play at the level of the notes.
void add_horn_descriptors(CInstrBase& instr, int32_t own_first)
{
    const int bodies = static_cast<int>(instr.note_descs.size());
    auto copy_of = [&](int body, int32_t attributes, int type) {
        auto d = std::make_unique<CNoteDescNew>(*instr.note_descs[static_cast<size_t>(body)]);
        d->attributes = attributes;
        d->type = type;
        d->linked_descs.clear();
        instr.note_descs.push_back(std::move(d));
        return instr.note_descs.back().get();
    };
    for (int b = 0; b < bodies; ++b) {
        copy_of(b, 0x40000, 0)->ref_note_ix = static_cast<int16_t>(b);
        CNoteDescNew* accent = copy_of(b, 0x800000, 0);
        accent->ref_note_ix = static_cast<int16_t>(b);
        accent->brass_params[1] = kAccentGainDb;
    }
    for (const HornSlur& s : horn_slurs(bodies)) {
        CNoteDescNew* leaving = copy_of(s.from, 0, 0);
        leaving->first_frm = leaving->block_start_frm = leaving->frm_mark_c = own_first;
        leaving->attack_end_frm = own_first;
        leaving->frm_mark_b = -1;
        leaving->last_sus_frm = own_first + kSlurLeadFrms - 2;
        leaving->release_frm = leaving->last_frm = own_first + kSlurLeadFrms - 1;
        leaving->loop_start_frm = own_first;
        leaving->loop_end_frm = leaving->last_sus_frm;
        leaving->loop_points = {leaving->loop_start_frm, leaving->loop_end_frm};
        leaving->level_track.assign((kSlurLeadFrms + 3) / 4, 0.0f);
        CNoteDescNew* slur = copy_of(s.to, s.kind, 1);
        slur->slur_interval = static_cast<int16_t>(slur->note - instr.note_descs[static_cast<size_t>(s.from)]->note);
        start_slur_at_sustain(*slur, instr.family_code, own_first, kSlurLeadFrms);
        own_first += kSlurLeadFrms + kSustainFrms + kReleaseFrms;
    }
}

}  // namespace

float synthetic_instrument_level_db(const char* name)
{
    for (const auto& l : kInstrumentLevels)
        if (std::strcmp(l.name, name) == 0)
            return l.level_db;
    return 0.0f;
}

std::unique_ptr<CInstrBase> build_synthetic_instrument(const SynthInstrumentSpec& spec)
{
    std::unique_ptr<CInstrBase> instr(new CInstrBase());
    instr->set_version(4.4f);
    instr->set_instr_family(spec.family);
    instr->pow2_size = kAnalysisN;
    instr->log2_size = 10;
    instr->level_db = synthetic_instrument_level_db(spec.name);
    instr->range_note1 = static_cast<int8_t>(spec.notes[0]);
    instr->range_note2 = static_cast<int8_t>(spec.notes[3]);

    // Analyse every frame first: the codebook's scales follow from all of them.
    const std::vector<Take> takes = takes_of(spec);
    std::vector<const Spectrum*> spectra;
    const int16_t tone = spec.tone >= 0 ? spec.tone : spec.family;
    for (size_t t = 0; t < takes.size(); ++t)
        for (int f = 0; f < kNoteFrms; ++f)
            spectra.push_back(&analyse(tone, envelope(spec.family, f, spec.notes[takes[t].note_ix])));
    const int32_t own_first = static_cast<int32_t>(spectra.size());
    const std::vector<OwnFrame> own = slur_frames(spec);
    for (const OwnFrame& f : own)
        spectra.push_back(&analyse(tone, f.level, f.take));
    // The codewords of each frame: the notes' frames have words of their own; a slur's
    // frame shares those of the first frame of the same spectrum.
    std::vector<int> words_of(spectra.size(), -1);
    std::map<const Spectrum*, int> first_frame;
    for (size_t j = 0; j < spectra.size(); ++j) {
        const auto seen = first_frame.find(spectra[j]);
        if (static_cast<int32_t>(j) >= own_first && seen != first_frame.end()) {
            words_of[j] = seen->second;
            continue;
        }
        first_frame.emplace(spectra[j], static_cast<int>(j));
    }
    CExactCoding coding;
    coding.E = kE;
    coding.dim = kDim;
    coding.words_per_frame = kWordsPerFrm;
    coding.min_index_bits = kIndexBits;  // wide enough for every codeword (the pizzicato strings hold more frames)
    coding.range_db = kRangeDb;
    code_frames_exact(*instr, spectra, words_of, coding);

    // The first recording of every note: the links between neighbouring notes.
    int first_take[4] = {};
    for (size_t t = takes.size(); t-- > 0;)
        first_take[takes[t].note_ix] = static_cast<int>(t);
    for (size_t t = 0; t < takes.size(); ++t) {
        const int n = takes[t].note_ix;
        auto d = std::make_unique<CNoteDescNew>();
        int first = static_cast<int>(t) * kNoteFrms;
        d->first_frm = first;
        d->block_start_frm = first;
        d->frm_mark_b = -1;
        d->frm_mark_c = first;
        d->attack_end_frm = first + kAttackFrms - 1;
        d->last_sus_frm = first + kAttackFrms + kSustainFrms - 1;
        d->release_frm = first + kAttackFrms + kSustainFrms;
        d->last_frm = first + kNoteFrms - 1;
        d->release_secs = 0.3f;
        d->start_secs = 2.0f * static_cast<float>(t);
        d->loop_start_frm = first + kAttackFrms + 4;
        d->loop_end_frm = first + kAttackFrms + kSustainFrms - 5;
        d->loop_points = {d->loop_start_frm, d->loop_end_frm};
        // Harmonics: the first and third recordings are natural harmonics (type 2),
        // the others ordinary recordings, so that both kinds of choice have material.
        if (spec.family == 7 && n % 2 == 0)
            d->type = 2;
        // Tremolo: a stroke begins at every swell of the sustain (every 4 frames), and
        // the second and fourth recordings are accented ones.
        if (spec.family == 6) {
            d->loop_points.clear();
            for (int f = kAttackFrms; f < kAttackFrms + kSustainFrms; f += 4)
                d->loop_points.push_back(first + f);
            d->f0 = static_cast<float>(440.0 * std::pow(2.0, (spec.notes[n] - 69) / 12.0));
            if (n % 2 == 1)
                d->attributes |= 0x2;
        }
        d->note = static_cast<int16_t>(spec.notes[n]);
        d->pitch = static_cast<float>(spec.notes[n]);
        d->pitch_offset = d->pitch;
        d->level_value = 0.0f;
        d->note_length_secs = 1.5f;
        d->note_separation_secs = 0.5f;
        d->sustain_cb = 0;
        d->attack_cb = 0;
        d->release_cb = 0;
        d->variant = takes[t].variant;
        d->sound_kind = takes[t].sound_kind;
        if (n > 0)
            d->linked_descs.push_back(static_cast<int16_t>(first_take[n - 1]));
        if (n + 1 < 4)
            d->linked_descs.push_back(static_cast<int16_t>(first_take[n + 1]));
        for (int f = 0; f < kNoteFrms; f += 4)
            d->level_track.push_back(static_cast<float>(20.0 * std::log10(envelope(spec.family, f, spec.notes[n]))));
        d->brass_params.assign(16, -std::numeric_limits<float>::infinity());
        if (spec.family == 3)
            add_horn_fields(*d, tone == kHornTone ? kHornAttackGainDb : kAttackGainDb);
        d->wav_path = std::string("synthetic/") + spec.name + "_" + std::to_string(spec.notes[n]) + ".wav";
        d->wav_note_ix = static_cast<int16_t>(t);
        instr->note_descs.push_back(std::move(d));
        for (int f = 0; f < kNoteFrms; ++f)
            instr->pitch_track.push_back(static_cast<float>(spec.notes[n]));
    }
    for (const OwnFrame& f : own)
        instr->pitch_track.push_back(static_cast<float>(spec.notes[f.note_ix]));
    if (spec.family == 8)
        add_sulpont_slurs(*instr, own_first);
    if (spec.family == 3)
        add_horn_descriptors(*instr, own_first);
    return instr;
}

bool save_synthetic(CInstr& instr, const std::string& dir, const char* name, std::string* err)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += std::string(name) + ".isr";
    instr.set_path(path);
    if (instr.save())
        return true;
    if (err)
        *err = "cannot write " + path;
    return false;
}

bool write_synthetic_instruments(const std::string& dir, std::string* err)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const SynthInstrumentSpec& spec : kSynthInstruments) {
        if (!save_synthetic(*build_synthetic_instrument(spec), dir, spec.name, err))
            return false;
    }
    return write_synthetic_old_instruments(dir, err);
}
