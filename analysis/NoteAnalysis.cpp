#include "analysis/NoteAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "analysis/PitchTracker.h"
#include "analysis/SustainLoop.h"

namespace {

double note_hz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Below this a recording is silence (-80 dBFS).
constexpr double kSilentPeak = 1e-4;
// The onset: where the level first comes within 40 dB of its loudest; the end: where
// it last lies within 60 dB.
constexpr double kOnsetDb = -40.0;
constexpr double kEndDb = -60.0;
// A period is found where the normalised difference lies below this.
constexpr double kVoiced = 0.3;

// The recording without its DC and what lies under 10 Hz (a sample's offset, which a
// mute or a section's players would lay bare): a second-order Butterworth high-pass,
// run forwards and then backwards so that no phase moves.
std::vector<float> without_dc(const std::vector<float>& in, double fs)
{
    const double w = std::tan(M_PI * 10.0 / fs), q = std::sqrt(2.0);
    const double n = 1.0 / (1.0 + q * w + w * w);
    const double b0 = n, b1 = -2.0 * n, b2 = n;
    const double a1 = 2.0 * (w * w - 1.0) * n, a2 = (1.0 - q * w + w * w) * n;
    std::vector<double> y(in.begin(), in.end());
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (size_t k = 0; k < y.size(); ++k) {
            const size_t i = pass == 0 ? k : y.size() - 1 - k;
            const double x0 = y[i];
            const double y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x0;
            y2 = y1;
            y1 = y0;
            y[i] = y0;
        }
    }
    return std::vector<float>(y.begin(), y.end());
}

// Below this, against the note's strongest bin in any frame, a bin holds nothing of
// the recording that a listener hears (-70 dB).
constexpr double kBinFloor = 1e-7;

// The frames of a note keep the bins up to the last that holds the recording in some
// frame (and the two harmonics' spread of the window above it): a voice decodes every
// bin its frames hold, and a recording's top harmonics lie far under the floor.
void trim_to_held_bins(std::vector<CAnalysedFrame>& frames)
{
    size_t width = 0;
    for (const CAnalysedFrame& f : frames)
        width = std::max(width, f.bins.size());
    std::vector<double> most(width, 0.0);
    double top = 0.0;
    for (const CAnalysedFrame& f : frames) {
        for (size_t b = 0; b < f.bins.size(); ++b) {
            most[b] = std::max(most[b], static_cast<double>(std::norm(f.bins[b])));
            top = std::max(top, most[b]);
        }
    }
    size_t last = 0;
    for (size_t b = 0; b < width; ++b)
        if (most[b] >= top * kBinFloor)
            last = b;
    const size_t keep = std::min(width, last + 5);
    for (CAnalysedFrame& f : frames)
        if (f.bins.size() > keep)
            f.bins.resize(keep);
}

// A frame whose pitch lies more than half a semitone from the median of the five
// frames around it (a period mark that a transient or a weak period misplaced: one
// frame a semitone or more off, where a vibrato moves a few cents a period) takes that
// median: played, the track would jump for one period.
void mend_pitch_outliers(std::vector<CAnalysedFrame>& frames)
{
    const size_t n = frames.size();
    std::vector<float> pitch(n);
    for (size_t k = 0; k < n; ++k)
        pitch[k] = frames[k].pitch;
    for (size_t k = 0; k < n; ++k) {
        const size_t a = k < 2 ? 0 : k - 2, b = std::min(n, k + 3);
        std::vector<float> around(pitch.begin() + static_cast<std::ptrdiff_t>(a), pitch.begin() + static_cast<std::ptrdiff_t>(b));
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        const float m = around[around.size() / 2];
        if (std::fabs(pitch[k] - m) > 0.5f)
            frames[k].pitch = m;
    }
}

// The noise that changes from one period to the next, as the frames hold it against
// the recording: a voice lays each period's frame over the one before it, and above
// 200 Hz smooths the lowest bins from period to period as well (at the neutral
// sustain noise trim, more as the note rises), both of which average that noise away
// where the harmonics add up whole. Held notes came out 1 to 3 dB short of their
// recordings' noise between the harmonics from about 300 Hz up and as their
// recordings' under 200 Hz: kept 2.5 dB up from 300 Hz, none under 200, in dB between.
float period_noise_gain(double f0)
{
    const double db = 2.5 * std::clamp((f0 - 200.0) / 100.0, 0.0, 1.0);
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

// The shortest period, in samples, whose pitch and harmonics the analysis can hold:
// above it a note's frames keep hardly a harmonic but the fundamental, and its pitch
// comes out tens of cents off.
constexpr double kMinPeriodSamples = 8.0;

// The harmonics of a pitch found in a recording, over a few windows of the held part:
// when those whose number is no multiple of k hold almost nothing (30 dB under the
// rest), the recording repeats k times a period and plays k times higher: a pitch
// search near a note that the recording lies an octave or more above finds a period
// that holds several of its own. The largest such k from 2 to 8 (1 when none).
int repeats_within_period(const float* x, size_t n, double from, double to, double period)
{
    const int harmonics = std::min(48, static_cast<int>(0.45 * period));
    if (harmonics < 4 || !(period > 1.0) || !(to > from) || from < 0.0)
        return 1;
    const size_t len = static_cast<size_t>(std::min(to - from, 8.0 * period));
    if (len < 2 * static_cast<size_t>(period) || to > static_cast<double>(n))
        return 1;
    std::vector<double> power(static_cast<size_t>(harmonics) + 1, 0.0), hann(len);
    for (size_t i = 0; i < len; ++i)
        hann[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(len));
    constexpr int kWindows = 5;
    for (int w = 0; w < kWindows; ++w) {
        const size_t at = static_cast<size_t>(from + (to - from - static_cast<double>(len)) * w / (kWindows - 1));
        for (int h = 1; h <= harmonics; ++h) {
            std::complex<double> sum(0.0, 0.0);
            const double step = 2.0 * M_PI * h / period;
            for (size_t i = 0; i < len; ++i)
                sum += std::polar(hann[i] * x[at + i], -step * static_cast<double>(i));
            power[static_cast<size_t>(h)] += std::norm(sum);
        }
    }
    double all = 0.0;
    for (int h = 1; h <= harmonics; ++h)
        all += power[static_cast<size_t>(h)];
    int repeats = 1;
    for (int k = 2; k <= 8 && 2 * k <= harmonics; ++k) {
        double off = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            if (h % k != 0)
                off += power[static_cast<size_t>(h)];
        if (all > 0.0 && off < 1e-3 * all)
            repeats = k;
    }
    return repeats;
}

// The pitch of the held part (its middle two seconds at most) with the search open over
// the whole audible range (a recording named far from what it plays), corrected for a
// period that repeats; -1 when it has none.
double pitch_anywhere(const float* x, size_t n, double fs, double from, double to)
{
    CPitchSearch wide;
    wide.rate = fs;
    wide.f_min = 20.0;
    wide.f_max = 0.45 * fs;
    const double mid = 0.5 * (from + to);
    from = std::max({0.0, from, mid - fs});
    to = std::min({static_cast<double>(n), to, mid + fs});
    if (!(to > from))
        return -1.0;
    const size_t a = static_cast<size_t>(from), b = static_cast<size_t>(to);
    std::vector<double> pitches;
    size_t points = 0;
    for (const CPitchPoint& p : yin_track(x + a, b - a, wide)) {
        ++points;
        if (p.period > 0.0 && p.aperiodicity < kVoiced)
            pitches.push_back(fs / p.period);
    }
    if (points == 0 || pitches.size() * 2 < points)
        return -1.0;
    const double period = fs / median(pitches);
    const double hz = fs / period * repeats_within_period(x, n, from, to, period);
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

// The refusal of a recording whose pitch lies away from its note.
std::string off_pitch(const CRecording& rec, double pitch)
{
    char text[200];
    snprintf(text, sizeof text, ": its pitch is %.2f, %s from the note it is said to be (%d)", pitch,
             std::fabs(pitch - rec.note) >= 11.5 ? "an octave or more" : "more than half a semitone", rec.note);
    return rec.source + text;
}

}  // namespace

float frame_level_db(const CNoteAnalysis& a, int frame)
{
    if (frame < 0 || frame >= static_cast<int>(a.frames.size()) || !(a.held_rms > 0.0f))
        return -120.0f;
    const float r = a.frames[static_cast<size_t>(frame)].rms;
    return r > 0.0f ? static_cast<float>(20.0 * std::log10(r / a.held_rms)) : -120.0f;
}

bool analyse_note(const CRecording& rec, const CNoteAnalysisOptions& opt, CNoteAnalysis* out, std::string* err)
{
    const double fs = rec.rate;
    if (fs / note_hz(rec.note) < kMinPeriodSamples) {
        const double needed = kMinPeriodSamples * note_hz(rec.note);
        double rate = 0.0;
        for (double r : {88200.0, 96000.0, 176400.0, 192000.0, 384000.0})
            if (rate == 0.0 && r >= needed)
                rate = r;
        char text[240];
        snprintf(text, sizeof text,
                 ": note %d at %.0f Hz has periods of %.1f samples, too short to analyse (%.0f or more are needed, "
                 "at %.0f Hz or more)",
                 rec.note, fs, fs / note_hz(rec.note), kMinPeriodSamples, rate > 0.0 ? rate : needed);
        *err = rec.source + text;
        return false;
    }
    const std::vector<float> clean = without_dc(rec.samples, fs);
    const float* x = clean.data();
    const size_t n = clean.size();
    out->source = rec.source;
    out->note = rec.note;
    out->velocity = rec.velocity;
    out->rate = fs;
    out->plucked = opt.plucked;
    double peak = 0.0;
    for (size_t i = 0; i < n; ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
    if (!(peak >= kSilentPeak)) {
        *err = rec.source + ": is silent (its peak lies below -80 dBFS)";
        return false;
    }
    // Level in 5 ms windows.
    const size_t win = std::max<size_t>(1, static_cast<size_t>(0.005 * fs));
    std::vector<double> env;
    for (size_t at = 0; at < n; at += win) {
        double e = 0.0;
        const size_t to = std::min(n, at + win);
        for (size_t i = at; i < to; ++i)
            e += static_cast<double>(x[i]) * x[i];
        env.push_back(std::sqrt(e / static_cast<double>(to - at)));
    }
    const double env_max = *std::max_element(env.begin(), env.end());
    size_t on = 0;
    while (on < env.size() && env[on] < env_max * std::pow(10.0, kOnsetDb / 20.0))
        ++on;
    size_t end = env.size();
    while (end > on + 1 && env[end - 1] < env_max * std::pow(10.0, kEndDb / 20.0))
        --end;
    const double onset = std::max(0.0, static_cast<double>(on) * static_cast<double>(win) - 0.002 * fs);
    const double stop = std::min(static_cast<double>(n), static_cast<double>(end) * static_cast<double>(win));
    const double release_at = rec.release_at >= 0.0 ? rec.release_at * fs : -1.0;

    // The pitch, within eight semitones of the note.
    const double f_note = note_hz(rec.note);
    CPitchSearch search;
    search.rate = fs;
    search.f_min = f_note * std::pow(2.0, -8.0 / 12.0);
    search.f_max = std::min(0.45 * fs, f_note * std::pow(2.0, 8.0 / 12.0));
    const std::vector<CPitchPoint> track = yin_track(x, n, search);
    // The held part: from a fifth of the way between the onset and the release (or the
    // end) to nine tenths of it.
    const double held_to = release_at > onset ? release_at : stop;
    const double from = onset + 0.2 * (held_to - onset), to = onset + 0.9 * (held_to - onset);
    std::vector<double> pitches, aps;
    size_t in_held = 0;
    for (const CPitchPoint& p : track) {
        if (p.time < from || p.time > to)
            continue;
        ++in_held;
        aps.push_back(p.aperiodicity);
        if (p.period > 0.0 && p.aperiodicity < kVoiced)
            pitches.push_back(69.0 + 12.0 * std::log2(fs / p.period / 440.0));
    }
    if (in_held == 0 || pitches.size() * 2 < in_held) {
        const double anywhere = pitch_anywhere(x, n, fs, from, to);
        *err = anywhere > 0.0 && std::fabs(anywhere - rec.note) > 0.5
                   ? off_pitch(rec, anywhere)
                   : rec.source + ": has no steady pitch near note " + std::to_string(rec.note);
        return false;
    }
    const double found = median(pitches);
    // A period found near the note that holds several of the recording's own: it plays
    // an octave (or more) above.
    const double pitch = found + 12.0 * std::log2(repeats_within_period(x, n, from, to, fs / note_hz(found)));
    out->aperiodicity = median(aps);
    if (std::fabs(pitch - rec.note) > 0.5) {
        *err = off_pitch(rec, pitch);
        return false;
    }
    out->pitch = static_cast<float>(pitch);
    const double period = fs / note_hz(pitch);
    std::vector<double> marks =
        period_marks(x, n, track, onset, stop, 0.5 * (from + to), period, kVoiced, opt.follow_shape);
    // Frames hold the bins up to max_bin_hz, within the recording's own band and the
    // frame's size.
    const double f0 = note_hz(pitch);
    const double top = std::min(opt.max_bin_hz, 0.5 * fs);
    const int bins = std::min(kFrameMaxBins, 2 * static_cast<int>(top / f0) + 2);
    out->frames = analyse_frames(x, n, fs, marks, bins, opt.keep_period_noise ? period_noise_gain(f0) : 1.0f);
    if (out->frames.size() < 8) {
        *err = rec.source + ": is too short to analyse (fewer than 8 periods)";
        return false;
    }
    trim_to_held_bins(out->frames);
    mend_pitch_outliers(out->frames);
    const int F = static_cast<int>(out->frames.size());
    auto frame_at = [&](double t) {
        int k = 0;
        while (k + 1 < F && out->frames[static_cast<size_t>(k + 1)].start <= t)
            ++k;
        return k;
    };
    // The held level: the median frame over the held part (the peak for a pluck).
    std::vector<double> held;
    for (int k = frame_at(from); k <= frame_at(to); ++k)
        held.push_back(out->frames[static_cast<size_t>(k)].rms);
    double peak_rms = 0.0;
    int peak_frame = 0;
    for (int k = 0; k < F; ++k) {
        if (out->frames[static_cast<size_t>(k)].rms > peak_rms) {
            peak_rms = out->frames[static_cast<size_t>(k)].rms;
            peak_frame = k;
        }
    }
    out->held_rms = static_cast<float>(opt.plucked ? peak_rms : median(held));
    if (!(out->held_rms > 0.0f)) {
        *err = rec.source + ": is silent where it should hold";
        return false;
    }
    // The attack ends where the level has come within 1 dB of the held level and stays
    // within 1.5 dB of it for the next 50 ms: after an attack's overshoot, not inside it
    // (a model that dwells on its attack's last frames must not dwell on a peak).
    int ae = 0;
    if (opt.plucked) {
        ae = peak_frame;
    } else {
        while (ae + 1 < F && frame_level_db(*out, ae) < -1.0f)
            ++ae;
        const int first_within = ae;
        const int settle = std::max(2, static_cast<int>(0.05 * f0));
        const int limit = (release_at > 0.0 ? frame_at(release_at) : F) - settle;
        for (int k = first_within; k < limit; ++k) {
            bool steady = true;
            for (int j = k; j < k + settle && steady; ++j)
                steady = std::fabs(frame_level_db(*out, j)) <= 1.5f;
            if (steady) {
                ae = k;
                break;
            }
        }
    }
    out->attack_end = std::max(1, ae);
    // The release: at the note-off when it is known, else after the last frame within
    // 3 dB of the held level; none when the recording ends while still held.
    int rel = -1;
    if (release_at > 0.0) {
        rel = frame_at(release_at);
    } else if (!opt.plucked) {
        int k = F - 1;
        while (k > out->attack_end && frame_level_db(*out, k) < -3.0f)
            --k;
        rel = k + 1 < F - 2 ? k + 1 : -1;
    }
    if (rel >= 0 && rel <= out->attack_end + 2)
        rel = std::min(F - 2, out->attack_end + 3);
    out->release = rel;
    // Frames kept: up to the last within 50 dB of the held level, and of a held note's
    // release its first 0.15 s (the note models release a held note from its own
    // sustain; what they take of the recorded release is its start).
    int last = F - 1;
    while (last > std::max(out->attack_end + 4, rel + 1) && frame_level_db(*out, last) < -50.0f)
        --last;
    if (rel >= 0 && !opt.plucked)
        last = std::min(last, rel + std::max(4, static_cast<int>(0.15 * f0)));
    out->frames.resize(static_cast<size_t>(last + 1));
    // The steady part of the sustain: from 0.1 s after the attack to 0.05 s before the
    // release, trimmed to where the frames lie within 2 dB of the held level and within
    // half a semitone of its pitch for 20 ms (a note that speaks with a glide, or
    // whose first periods the marks do not yet hold, must not turn its loop there: the
    // loop would play the glide again at every turn).
    // Of a long sustain, at most its last loop_secs (what a sampled note sustains on
    // lies at its end: a sample's loop, after the recorded start that leads into it).
    const int sus_end = (rel >= 0 ? rel : last + 1) - 1;
    int s = std::min(sus_end, out->attack_end + static_cast<int>(0.1 * f0));
    int e = std::max(s, sus_end - static_cast<int>(0.05 * f0));
    if (opt.loop_secs > 0.0)
        s = std::max(s, e - static_cast<int>(opt.loop_secs * f0));
    const int run = std::max(2, static_cast<int>(0.02 * f0));
    auto steady = [&](int k) {
        return std::fabs(frame_level_db(*out, k)) <= 2.0f &&
               std::fabs(out->frames[static_cast<size_t>(k)].pitch - out->pitch) <= 0.5f;
    };
    auto steady_run = [&](int k, int dir) {
        for (int j = 0; j < run; ++j) {
            const int i = k + dir * j;
            if (i < 0 || i > sus_end || !steady(i))
                return false;
        }
        return true;
    };
    while (s < e && !steady_run(s, 1))
        ++s;
    while (e > s && !steady_run(e, -1))
        --e;
    if (e - s < 8) {
        s = std::min(sus_end, out->attack_end + 1);
        e = sus_end;
    }
    out->steady_start = s;
    out->loop_start = s;
    out->loop_end = e;
    // The loop, no shorter than the steady part, may start earlier in the steady
    // sustain, where a voice's back-and-forth playback of it dips less.
    if (opt.loop_reach_secs > 0.0 && e - s >= 8) {
        int reach = std::max(std::min(sus_end, out->attack_end + static_cast<int>(0.1 * f0)),
                             e - static_cast<int>(opt.loop_reach_secs * f0));
        while (reach < s && !steady_run(reach, 1))
            ++reach;
        out->loop_start = choose_sustain_loop_start(x, n, fs, out->frames, std::min(reach, s), e, e - s);
    }
    // Strokes: the level's minima between the attack and the release, at least 1/20 s
    // apart, each some 3 dB under the maxima around it.
    out->strokes.clear();
    if (opt.strokes) {
        const int gap = std::max(2, static_cast<int>(f0 / 20.0));
        std::vector<float> lv(static_cast<size_t>(last + 1));
        for (int k = 0; k <= last; ++k) {
            // Smoothed over a few periods.
            double sum = 0.0;
            int cnt = 0;
            for (int j = std::max(0, k - 2); j <= std::min(last, k + 2); ++j, ++cnt)
                sum += frame_level_db(*out, j);
            lv[static_cast<size_t>(k)] = static_cast<float>(sum / cnt);
        }
        out->strokes.push_back(out->attack_end);
        for (int k = out->attack_end + gap; k < sus_end - gap; ++k) {
            bool minimum = true;
            float left = lv[static_cast<size_t>(k)], right = lv[static_cast<size_t>(k)];
            for (int j = k - gap; j <= k + gap; ++j) {
                if (lv[static_cast<size_t>(j)] < lv[static_cast<size_t>(k)])
                    minimum = false;
                if (j < k)
                    left = std::max(left, lv[static_cast<size_t>(j)]);
                if (j > k)
                    right = std::max(right, lv[static_cast<size_t>(j)]);
            }
            if (minimum && left - lv[static_cast<size_t>(k)] > 3.0f && right - lv[static_cast<size_t>(k)] > 3.0f &&
                k - out->strokes.back() >= gap)
                out->strokes.push_back(k);
        }
    }
    return true;
}
