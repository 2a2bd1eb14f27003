#include "analysis/SustainLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "instruments/InstrAltStrings.h"

namespace {

// The long note modelled: held 8 s.
constexpr double kHeldSecs = 8.0;
// A dip: a run of 10 ms windows more than 3.5 dB from the median of the 21 around them.
constexpr double kWindowSecs = 0.01;
constexpr size_t kMedianSpan = 21;
constexpr double kDipDb = 3.5;
// Each region is played with this many sequences of random turns, its dips averaged.
constexpr int kPlaybacks = 16;
// The recording led into the loop over this long (the running median's context), and
// the dips counted from this far into it on.
constexpr double kLeadSecs = 0.3;
constexpr double kCountFromSecs = 0.2;
// The starts tried: on a grid of 20 ms.
constexpr double kGridSecs = 0.02;

// The periods of the recording that the frames hold: frame k's first period, from its
// mark to the next frame's, as sample bounds within the recording.
struct CPeriods
{
    std::vector<size_t> from, to;
};

CPeriods periods_of(const std::vector<CAnalysedFrame>& frames, size_t n)
{
    CPeriods p;
    const size_t F = frames.size();
    auto at = [&](double s) { return static_cast<size_t>(std::clamp(std::lround(s), 0L, static_cast<long>(n))); };
    for (size_t k = 0; k < F; ++k) {
        const size_t a = at(frames[k].start);
        size_t b = k + 1 < F ? at(frames[k + 1].start) : a + (k > 0 ? a - at(frames[k - 1].start) : 0);
        b = std::clamp(b, a, n);
        p.from.push_back(a);
        p.to.push_back(b);
    }
    return p;
}

// The next value of a sequence of random values in [-1, 1), as the voices draw them.
float next_random(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
}

// The runs of the levels that lie more than kDipDb from the running median of the
// kMedianSpan values around them (fewer at the ends).
int dips_of(const std::vector<double>& level, size_t from)
{
    const size_t half = kMedianSpan / 2;
    std::vector<double> around;
    int runs = 0;
    bool in_run = false;
    for (size_t i = 0; i < level.size(); ++i) {
        const size_t a = i < half ? 0 : i - half, b = std::min(level.size(), i + half + 1);
        around.assign(level.begin() + static_cast<std::ptrdiff_t>(a), level.begin() + static_cast<std::ptrdiff_t>(b));
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        const bool out = std::fabs(level[i] - around[around.size() / 2]) > kDipDb;
        if (out && !in_run && i >= from)
            ++runs;
        in_run = out;
    }
    return runs;
}

// The levels in 10 ms windows of a long note's loop: the recording's periods played
// forwards over kLeadSecs up to E, then back and forth between S and E (turns drawn
// from `seed`) until the note has sounded kHeldSecs. `energy` holds the recording's
// running sum of squares.
std::vector<double> played_levels(const std::vector<double>& energy, const CPeriods& p, double rate, int S, int E,
                                  uint32_t seed)
{
    const size_t window = std::max<size_t>(1, static_cast<size_t>(kWindowSecs * rate));
    const size_t at_E = p.from[static_cast<size_t>(E)];
    const size_t lead = static_cast<size_t>(kLeadSecs * rate);
    // From the lead-in to the note's end (or half its time at least).
    const size_t held = static_cast<size_t>(kHeldSecs * rate);
    const size_t total = held - std::min(at_E, held / 2) + lead;
    std::vector<double> sum(total / window, 0.0);
    size_t t = 0;
    int pos = E, dir = 1, turn = E;
    while (pos > 0 && p.from[static_cast<size_t>(pos)] + lead > at_E)
        --pos;
    bool started = false;
    // Bounded whatever periods of no length the loop holds.
    size_t steps = 2 * (total + p.from.size());
    while (t < sum.size() * window && steps-- > 0) {
        const size_t k = static_cast<size_t>(pos);
        // The period into the windows it spans.
        for (size_t at = p.from[k]; at < p.to[k] && t < sum.size() * window;) {
            const size_t w = t / window;
            const size_t m = std::min(p.to[k] - at, (w + 1) * window - t);
            sum[w] += energy[at + m] - energy[at];
            at += m;
            t += m;
        }
        pos += dir;
        if ((dir > 0 && pos >= turn) || (dir < 0 && pos <= turn)) {
            turn = CInstrAltStrings::next_loop_turn(S, E, dir > 0, started, next_random(seed));
            started = true;
            dir = -dir;
        }
    }
    std::vector<double> level(sum.size());
    for (size_t w = 0; w < sum.size(); ++w)
        level[w] = 10.0 * std::log10(sum[w] / static_cast<double>(window) + 1e-20);
    return level;
}

}  // namespace

int choose_sustain_loop_start(const float* x, size_t n, double rate, const std::vector<CAnalysedFrame>& frames,
                              int from, int to, int min_frames)
{
    const int F = static_cast<int>(frames.size());
    const int latest = std::max(from, to - min_frames);
    if (from < 0 || to >= F - 1 || to - from < min_frames || min_frames < 1 || !(rate > 0.0))
        return latest;
    std::vector<double> energy(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        energy[i + 1] = energy[i] + static_cast<double>(x[i]) * x[i];
    // A period of no length (two marks in one place) plays nothing; a loop over no
    // length at all is not modelled.
    const CPeriods periods = periods_of(frames, n);
    size_t loop_length = 0;
    for (int k = latest; k <= to; ++k)
        loop_length += periods.to[static_cast<size_t>(k)] - periods.from[static_cast<size_t>(k)];
    if (loop_length == 0)
        return latest;
    const size_t count_from = static_cast<size_t>(kCountFromSecs / kWindowSecs);
    // The grid in frames: the region's periods' mean length.
    const double secs =
        static_cast<double>(periods.to[static_cast<size_t>(to)] - periods.from[static_cast<size_t>(from)]) / rate;
    const int step = std::max(1, static_cast<int>(kGridSecs * (to - from + 1) / std::max(secs, 1e-9)));
    int best = from;
    double best_dips = -1.0;  // summed over the playbacks
    for (int start = from; start + min_frames <= to; start += step) {
        // Given up once it passes the best so far.
        double dips = 0.0;
        for (int k = 0; k < kPlaybacks && (best_dips < 0.0 || dips <= best_dips); ++k)
            dips += dips_of(played_levels(energy, periods, rate, start, to, 0x9e3779b9u * static_cast<uint32_t>(k + 1)),
                            count_from);
        if (best_dips < 0.0 || dips < best_dips) {
            best_dips = dips;
            best = start;
        }
    }
    return best;
}
