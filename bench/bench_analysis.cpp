// The analyser's time on notes made in memory: 10 notes of 2 s at 48 kHz across a
// range of three octaves (G2 to G5, a vibrato, a little noise, an attack and a
// release), analysed into a sustained instrument as talvex_analyse does it; then its
// stages alone: the codebook training on those notes' frames, the analysis of one
// note (pitch track, period marks, frames) and the frame analysis of one note on its
// marks. Run it pinned to one core (`taskset -c 3 build/bench/talvex_bench_analysis`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/Analyser.h"
#include "analysis/CodebookTrainer.h"
#include "analysis/IsrFrameCoder.h"
#include "analysis/NoteAnalysis.h"
#include "analysis/PeriodFrames.h"
#include "analysis/PitchTracker.h"
#include "instruments/InstrBase.h"
#include "tests/made_tones.h"

namespace {

constexpr int kNoteCount = 10;
constexpr double kSecs = 2.0;

CRecording made_note(int note)
{
    MadeTone t;
    t.f0 = made_note_hz(note);
    t.amps = {1.0, 0.7, 0.5, 0.4, 0.3, 0.25, 0.2, 0.15, 0.1, 0.08, 0.06, 0.04};
    t.level = 0.2;
    t.secs = kSecs;
    t.attack_secs = 0.08;
    t.decay_at = 1.7;
    t.decay_db_per_sec = 150.0;
    t.vibrato_hz = 5.5;
    t.vibrato_cents = 15.0;
    t.noise = 0.005;
    t.seed = static_cast<uint32_t>(note);
    return made_recording(t, note, 100, std::to_string(note) + "_100.wav", 1.7);
}

// The recordings, made once: notes 43 to 79, four semitones apart.
const std::vector<CRecording>& recordings()
{
    static const std::vector<CRecording> recs = [] {
        std::vector<CRecording> out;
        for (int i = 0; i < kNoteCount; ++i)
            out.push_back(made_note(43 + 4 * i));
        return out;
    }();
    return recs;
}

const std::vector<CNoteAnalysis>& analysed_notes()
{
    static const std::vector<CNoteAnalysis> notes = [] {
        std::vector<CNoteAnalysis> out;
        for (const CRecording& r : recordings()) {
            CNoteAnalysis a;
            std::string err;
            if (!analyse_note(r, CNoteAnalysisOptions(), &a, &err)) {
                std::fprintf(stderr, "%s\n", err.c_str());
                std::exit(1);
            }
            out.push_back(std::move(a));
        }
        return out;
    }();
    return notes;
}

void BM_AnalyseInstrument(benchmark::State& state)
{
    const std::vector<CRecording>& recs = recordings();
    CLayoutOptions options;
    options.name = "bench";
    options.family = 8;
    size_t frames = 0;
    for (auto _ : state) {
        CAnalysis analysis;
        std::string err;
        if (!analyse_instrument(recs, options, &analysis, &err, nullptr)) {
            state.SkipWithError(err.c_str());
            return;
        }
        frames = analysis.instr->frames.size();
        benchmark::DoNotOptimize(analysis.instr.get());
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["recorded_s"] = kNoteCount * kSecs;
}

void BM_TrainCodebook(benchmark::State& state)
{
    // The codeword parts of every frame, two bins a vector above the 16 explicit ones,
    // as the frame coder gives them to the trainer, for its 2048 codewords.
    const CTrainedCoding coding;
    const int d = 2 * coding.dim;
    std::vector<float> vecs;
    size_t n = 0;
    for (const CNoteAnalysis& a : analysed_notes()) {
        for (const CAnalysedFrame& f : a.frames) {
            for (size_t k = static_cast<size_t>(coding.E); k < f.bins.size(); k += static_cast<size_t>(coding.dim)) {
                for (int i = 0; i < coding.dim; ++i) {
                    const size_t b = k + static_cast<size_t>(i);
                    vecs.push_back(b < f.bins.size() ? f.bins[b].real() : 0.0f);
                    vecs.push_back(b < f.bins.size() ? f.bins[b].imag() : 0.0f);
                }
                ++n;
            }
        }
    }
    const int words = 1 << coding.index_bits, branches = 1 << (coding.index_bits / 2);
    for (auto _ : state) {
        CCodebookTrainer trainer;
        trainer.train(vecs, n, d, branches, words / branches, coding.seed);
        benchmark::DoNotOptimize(trainer.word(0));
    }
    state.counters["vectors"] = static_cast<double>(n);
}

void BM_AnalyseNote(benchmark::State& state)
{
    const CRecording& rec = recordings()[4];  // note 59
    for (auto _ : state) {
        CNoteAnalysis a;
        std::string err;
        benchmark::DoNotOptimize(analyse_note(rec, CNoteAnalysisOptions(), &a, &err));
    }
}

void BM_AnalyseFrames(benchmark::State& state)
{
    // One note's frames on its period marks, with the bins up to 16 kHz.
    const CRecording& rec = recordings()[4];
    const double f0 = made_note_hz(rec.note);
    CPitchSearch search;
    search.f_min = f0 * std::pow(2.0, -8.0 / 12.0);
    search.f_max = f0 * std::pow(2.0, 8.0 / 12.0);
    const float* x = rec.samples.data();
    const size_t n = rec.samples.size();
    const std::vector<CPitchPoint> track = yin_track(x, n, search);
    const std::vector<double> marks = period_marks(x, n, track, 0.0, static_cast<double>(n), 0.5 * n, rec.rate / f0, 0.3);
    const int bins = std::min(kFrameMaxBins, 2 * static_cast<int>(16000.0 / f0) + 2);
    size_t frames = 0;
    for (auto _ : state) {
        const std::vector<CAnalysedFrame> out = analyse_frames(x, n, rec.rate, marks, bins);
        frames = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}

}  // namespace

BENCHMARK(BM_AnalyseInstrument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrainCodebook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseFrames)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
