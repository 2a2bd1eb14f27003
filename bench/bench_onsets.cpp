// Real time at the onsets: the CPU time of every block that the engine renders while
// whole sections start at once, as a host drives it. Each run is a fresh process: the
// engine is made, the synthetic instruments are loaded and the rate is set, as the
// plug-in's processor and a host do when a project opens; then every channel chooses
// its program over MIDI (the NRPN that unblocks program changes, bank select and
// program change; the players' NRPN in the next block) and from 0.5 s on plays a
// 4-note chord every 0.5 s on all channels at once, block by block, the MIDI of each
// block handed to the engine before its rendering. The CPU time of the rendering
// thread (CLOCK_THREAD_CPUTIME_ID, so that a block preempted by other work does not
// count) is taken around each block's MIDI and rendering.
//
// Loads (44.1 kHz):
//   trem4x16   4 channels x 16 players, tremolo, 128-sample blocks
//   trem16x16  16 channels x 16 players, tremolo, 256-sample blocks
//   oboe16     16 channels of the oboe (the synthetic set's is an old-engine file),
//              128-sample blocks
//   violin16   16 channels of the solo violin, 128-sample blocks
//   horn16     16 channels of the horn, 128-sample blocks
// (The new engine shares a section's players out among a chord's notes: a chord
// starts 16 voices on a channel of 16 players; the oboe starts one voice per note.
// With the releases of the chord before, up to twice as many sound; the report gives
// the most voices in use.)
//
// Usage: talvex_bench_onsets [--runs N] [--seconds S] [--load NAME] [--instruments DIR]
// (--instruments plays a folder's files, the recorded set say, instead of the
// synthetic instruments written for the runs; the oboe there is an analysed file.)
// Prints per run the thread CPU time of making the engine, of loading the instrument
// files and of making the voices' and events' memory resident (the two steps of the
// processor's load_all_instruments), the median, 99.9th percentile and worst block,
// where the worst block lies, and the worst block of the first chord and of the later
// chords, in ms and as a fraction of the block's duration; then a summary line per
// load over the runs, and the CPU time per voice-second (the blocks' CPU time over the
// voices sounding in each block times its length): what one voice costs, which sets an
// analysed file beside a synthetic one of the same program.
// (--child NAME renders one run in this process and prints its block times, and on
// standard error where its worst block lies on the monotonic clock, for a profile:
//   perf record -k CLOCK_MONOTONIC -g talvex_bench_onsets --child trem16x16 --seconds 1
//   perf report --time FROM,TO
// with TALVEX_DATA_DIR naming a folder of the synthetic instruments.)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/SynthCore.h"
#include "instruments/InstrLoader.h"
#include "tools/NumberArgs.h"
#include "synthetic/SynthInstruments.h"

namespace {

constexpr double kFs = 44100.0;
constexpr double kChordEvery = 0.5;  // seconds
constexpr double kChordHeld = 0.45;  // seconds from a chord's start to its note-offs
constexpr int kPlayersNrpn = 38;     // the program's number of players

struct Load
{
    const char* name;
    int channels;
    int players;  // 0: the program's own
    int block;
    int bank_msb, program;
    int chord[4];
};

const Load kLoads[] = {
    {"trem4x16", 4, 16, 128, 5, 0, {55, 62, 67, 71}},
    {"trem16x16", 16, 16, 256, 5, 0, {55, 62, 67, 71}},
    {"oboe16", 16, 0, 128, 0, 68, {60, 64, 67, 72}},
    {"violin16", 16, 0, 128, 0, 40, {55, 62, 67, 71}},
    {"horn16", 16, 0, 128, 0, 62, {48, 53, 57, 60}},
};

const Load* find_load(const std::string& name)
{
    for (const Load& l : kLoads)
        if (name == l.name)
            return &l;
    return nullptr;
}

double thread_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1e3 * static_cast<double>(ts.tv_sec) + 1e-6 * static_cast<double>(ts.tv_nsec);
}

struct Midi
{
    int offset;
    signed char bytes[4];
};

void add(std::vector<Midi>& m, int offset, int status, int d1, int d2)
{
    m.push_back({offset, {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2), 0}});
}

void add_nrpn(std::vector<Midi>& m, int channel, int number, int data)
{
    const int cc = 0xB0 | channel;
    add(m, 0, cc, 99, number >> 7);
    add(m, 0, cc, 98, number & 0x7f);
    add(m, 0, cc, 6, data >> 7);
    add(m, 0, cc, 38, data & 0x7f);
}

// One run of a load in this process; prints "block ms" per line.
int run_child(const Load& load, double seconds)
{
    // As the processor opens: the engine, the instruments the registry lacks, the
    // instrument pointers; then the host's rate.
    const double open0 = thread_cpu_ms();
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    const double open1 = thread_cpu_ms();
    // load_all_instruments, in its two steps, each timed.
    for (const char* name : kInstrumentNames)
        load_instr_file(name);
    const double open_files = thread_cpu_ms();
    make_voice_memory_resident();
    const double open2 = thread_cpu_ms();
    core->update_instr_ptrs();
    core->set_fs(kFs);
    const double open3 = thread_cpu_ms();

    const int n = load.block;
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    float* outs[2] = {l.data(), r.data()};
    const long blocks = static_cast<long>(seconds * kFs / n);
    std::vector<double> times(static_cast<size_t>(blocks));
    std::vector<int> sounding(static_cast<size_t>(blocks));
    const long chord_samples = static_cast<long>(kChordEvery * kFs);
    const long held_samples = static_cast<long>(kChordHeld * kFs);
    std::vector<Midi> midi;
    int peak_voices = 0;
    double worst = -1.0;
    timespec worst_from{}, worst_to{};
    CTalvexPositionInfo position{};
    position.bpm = 120.0f;
    for (long b = 0; b < blocks; ++b) {
        midi.clear();
        const long t0 = b * n, t1 = t0 + n;
        if (b == 0) {
            for (int c = 0; c < load.channels; ++c) {
                add_nrpn(midi, c, 104 + c, 0);  // program changes unblocked on this channel
                add(midi, 0, 0xB0 | c, 0, load.bank_msb);
                add(midi, 0, 0xB0 | c, 32, 0);
                add(midi, 0, 0xC0 | c, load.program, 0);
            }
        } else if (b == 1 && load.players > 0) {
            for (int c = 0; c < load.channels; ++c)
                add_nrpn(midi, c, kPlayersNrpn, load.players * 128);
        }
        // Chord k (k >= 1) starts at k * 0.5 s and ends kChordHeld later; each chord
        // lies a whole tone above the one before, in a cycle of three.
        for (long k = std::max(1L, (t0 - held_samples) / chord_samples); k * chord_samples < t1; ++k) {
            const long on = k * chord_samples, off = on + held_samples;
            const int shift = 2 * static_cast<int>(k % 3);
            if (off >= t0 && off < t1)
                for (int c = 0; c < load.channels; ++c)
                    for (int note : load.chord)
                        add(midi, static_cast<int>(off - t0), 0x80 | c, note + shift, 0);
            if (on >= t0 && on < t1)
                for (int c = 0; c < load.channels; ++c)
                    for (int note : load.chord)
                        add(midi, static_cast<int>(on - t0), 0x90 | c, note + shift, 96);
        }
        std::stable_sort(midi.begin(), midi.end(), [](const Midi& a, const Midi& c) { return a.offset < c.offset; });
        position.time_in_seconds = static_cast<float>(static_cast<double>(t0) / kFs);
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        timespec w0, w1;
        clock_gettime(CLOCK_MONOTONIC, &w0);
        const double a = thread_cpu_ms();
        for (Midi& m : midi)
            core->process_event(m.bytes, m.offset, 0, &position);
        core->process(outs, n, 2, false, static_cast<double>(t0) / kFs);
        times[static_cast<size_t>(b)] = thread_cpu_ms() - a;
        clock_gettime(CLOCK_MONOTONIC, &w1);
        if (times[static_cast<size_t>(b)] > worst) {
            worst = times[static_cast<size_t>(b)];
            worst_from = w0;
            worst_to = w1;
        }
        const int used = static_cast<int>(__atomic_load_n(&CSynthCore::_voice_pool.used_count, __ATOMIC_RELAXED));
        sounding[static_cast<size_t>(b)] = used;
        peak_voices = std::max(peak_voices, used);
    }
    // Where the worst block lies on the monotonic clock, for a profile recorded with
    // it (perf record -k CLOCK_MONOTONIC, then perf report --time FROM,TO).
    std::fprintf(stderr, "worst block %.3f ms, monotonic %ld.%06ld,%ld.%06ld\n", worst, static_cast<long>(worst_from.tv_sec),
                 worst_from.tv_nsec / 1000, static_cast<long>(worst_to.tv_sec), worst_to.tv_nsec / 1000);
    std::printf("voices %d open %.3f %.3f %.3f\n", peak_voices, (open1 - open0) + (open3 - open2), open_files - open1, open2 - open_files);
    for (size_t b = 0; b < times.size(); ++b)
        std::printf("%.6f %d\n", times[b], sounding[b]);
    return 0;
}

struct RunStats
{
    double median, p999, worst;
    long worst_block;
    double first_chord, later_chords;  // worst block within a chord's first blocks
};

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1);
    return v[i];
}

RunStats stats_of(const Load& load, const std::vector<double>& t)
{
    RunStats s{};
    s.median = quantile(t, 0.5);
    s.p999 = quantile(t, 0.999);
    s.worst_block = static_cast<long>(std::max_element(t.begin(), t.end()) - t.begin());
    s.worst = t[static_cast<size_t>(s.worst_block)];
    // The blocks a chord's start falls into and the one after.
    const long chord_samples = static_cast<long>(kChordEvery * kFs);
    for (long k = 1;; ++k) {
        const long b = k * chord_samples / load.block;
        if (b + 1 >= static_cast<long>(t.size()))
            break;
        const double w = std::max(t[static_cast<size_t>(b)], t[static_cast<size_t>(b + 1)]);
        (k == 1 ? s.first_chord : s.later_chords) = std::max(k == 1 ? s.first_chord : s.later_chords, w);
    }
    return s;
}

bool run_once(const std::string& self, const Load& load, double seconds, std::vector<double>& times, int& voices, double& engine_ms,
              double& load_ms, double& resident_ms, double& voice_seconds)
{
    const std::string cmd = "'" + self + "' --child " + load.name + " --seconds " + std::to_string(seconds) + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    times.clear();
    if (std::fscanf(p, " voices %d open %lf %lf %lf", &voices, &engine_ms, &load_ms, &resident_ms) != 4)
        voices = -1;
    double v;
    int used;
    voice_seconds = 0.0;
    while (std::fscanf(p, "%lf %d", &v, &used) == 2) {
        times.push_back(v);
        voice_seconds += static_cast<double>(used) * load.block / kFs;
    }
    return pclose(p) == 0 && !times.empty();
}

std::string where(const Load& load, long block)
{
    const double s = static_cast<double>(block) * load.block / kFs;
    const long chord_samples = static_cast<long>(kChordEvery * kFs);
    const long first = block * load.block, last = first + load.block;
    long k = (first + load.block) / chord_samples;  // a chord start in this block or the one before
    char text[64];
    if (k >= 1 && k * chord_samples < last && k * chord_samples >= first - load.block)
        std::snprintf(text, sizeof text, "block %ld (%.3f s, chord %ld)", block, s, k);
    else
        std::snprintf(text, sizeof text, "block %ld (%.3f s)", block, s);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    double seconds = 10.0;
    std::string only, child, instruments;
    const std::string usage = std::string("usage: ") + argv[0] +
                              " [--runs N] [--seconds S] [--load trem4x16|trem16x16|oboe16|violin16|horn16] [--instruments DIR]\n"
                              "  --runs N          fresh processes per load, 1 to 100 (5)\n"
                              "  --seconds S       seconds rendered per run, 1 to 600 (10)\n"
                              "  --load NAME       only this load\n"
                              "  --instruments DIR play the instrument files of DIR (the recorded set, say)\n"
                              "                    instead of the synthetic ones written for the runs\n";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(usage.c_str(), stdout);
            return 0;
        }
        if (a == "--runs" && has_value) {
            if (!parse_int(argv[++i], 1, 100, &runs)) {
                std::fprintf(stderr, "%s: --runs takes a whole number from 1 to 100, not \"%s\"\n", argv[0], argv[i]);
                return 2;
            }
        } else if (a == "--seconds" && has_value) {
            if (!parse_double(argv[++i], 1.0, 600.0, &seconds)) {
                std::fprintf(stderr, "%s: --seconds takes a number from 1 to 600, not \"%s\"\n", argv[0], argv[i]);
                return 2;
            }
        } else if (a == "--load" && has_value) {
            only = argv[++i];
        } else if (a == "--instruments" && has_value) {
            instruments = argv[++i];
        } else if (a == "--child" && has_value) {
            child = argv[++i];
        } else {
            std::fputs(usage.c_str(), stderr);
            return 2;
        }
    }
    if (!child.empty()) {
        const Load* load = find_load(child);
        return load ? run_child(*load, seconds) : 2;
    }
    if (!only.empty() && !find_load(only)) {
        std::fprintf(stderr, "%s: no load %s\n", argv[0], only.c_str());
        return 2;
    }

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("talvex_bench_onsets_" + std::to_string(getpid()));
    fs::remove_all(dir);
    std::string err;
    if (instruments.empty()) {
        if (!write_synthetic_instruments(dir.string(), &err)) {
            std::fprintf(stderr, "%s: %s\n", argv[0], err.c_str());
            return 1;
        }
        setenv("TALVEX_DATA_DIR", dir.c_str(), 1);
    } else {
        std::error_code ec;
        if (!fs::is_directory(instruments, ec)) {
            std::fprintf(stderr, "%s: --instruments %s is no folder\n", argv[0], instruments.c_str());
            return 2;
        }
        setenv("TALVEX_DATA_DIR", instruments.c_str(), 1);
    }
    setenv("TALVEX_QUIET", "1", 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    int status = 0;
    std::printf("block CPU time in ms (fraction of the block's duration); %d runs of %.0f s, each a fresh process\n", runs, seconds);
    for (const Load& load : kLoads) {
        if (!only.empty() && only != load.name)
            continue;
        const double dur = 1e3 * load.block / kFs;
        std::printf("%s: %d channels, %d-sample blocks (%.2f ms)\n", load.name, load.channels, load.block, dur);
        std::vector<RunStats> all;
        std::vector<double> times;
        int voices = 0;
        double engine_ms = 0.0, load_ms = 0.0, resident_ms = 0.0;
        std::vector<double> loads, residents, per_voice;
        for (int r = 0; r < runs; ++r) {
            double voice_seconds = 0.0;
            if (!run_once(self, load, seconds, times, voices, engine_ms, load_ms, resident_ms, voice_seconds)) {
                std::fprintf(stderr, "%s: run of %s failed\n", argv[0], load.name);
                status = 1;
                continue;
            }
            const RunStats s = stats_of(load, times);
            double cpu_ms = 0.0;
            for (double t : times)
                cpu_ms += t;
            per_voice.push_back(voice_seconds > 0.0 ? cpu_ms / voice_seconds : 0.0);
            loads.push_back(load_ms);
            residents.push_back(resident_ms);
            all.push_back(s);
            std::printf("  run %d (%d voices at most; engine made in %.1f ms, instrument files loaded in %.1f ms, voice and event memory made resident in %.1f ms): median %.3f (%.3f)  99.9%% %.3f (%.2f)  worst %.3f (%.2f) at %s;  first chord %.3f (%.2f), later chords %.3f (%.2f)\n",
                        r + 1, voices, engine_ms, load_ms, resident_ms, s.median, s.median / dur, s.p999, s.p999 / dur, s.worst, s.worst / dur, where(load, s.worst_block).c_str(),
                        s.first_chord, s.first_chord / dur, s.later_chords, s.later_chords / dur);
            std::fflush(stdout);
        }
        if (all.empty())
            continue;
        auto range = [&](double RunStats::*f, double& lo, double& hi) {
            lo = hi = all[0].*f;
            for (const RunStats& s : all) {
                lo = std::min(lo, s.*f);
                hi = std::max(hi, s.*f);
            }
        };
        double m0, m1, p0, p1, w0, w1;
        range(&RunStats::median, m0, m1);
        range(&RunStats::p999, p0, p1);
        range(&RunStats::worst, w0, w1);
        std::printf("  %s over %zu runs: %.2f ms of CPU per voice-second (median)\n", load.name, all.size(), quantile(per_voice, 0.5));
        std::printf("  %s over %zu runs: files loaded in %.1f ms, voice and event memory made resident in %.1f ms (medians); median %.3f-%.3f (%.3f-%.3f)  99.9%% %.3f-%.3f (%.2f-%.2f)  worst %.3f-%.3f (%.2f-%.2f)\n", load.name,
                    all.size(), quantile(loads, 0.5), quantile(residents, 0.5), m0, m1, m0 / dur, m1 / dur, p0, p1, p0 / dur, p1 / dur, w0, w1, w0 / dur, w1 / dur);
    }
    fs::remove_all(dir);
    return status;
}
