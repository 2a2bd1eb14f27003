// Rendering throughput of the new engine's voices: 16 channels of 16 players of a
// synthetic instrument at 44.1 kHz, span by span into the engine's rings. Beside it,
// in the same process, the floor of that work: the same inverse transforms of every
// pitch period and the same 8-tap resampling of every output sample, alone, for the
// same voices; and that floor with the overlap-add of every period and the mixing of
// every sample into the voices' room taps, both by the engine's own kernels. The
// engine and its floor take turns, a slice of spans each, so that both are timed at
// the same speed of this machine, which varies from run to run and within a run; the
// ratios (engine time over floor time) then do not depend on it. Pinned to one core
// (`taskset -c 1`) they vary least.
//
// Then one benchmark per hot kernel: resampler (alone, and with the voice's finiteness check of
// its outputs), tap mixing (one tap's pass, and a player's taps as the engine mixes them),
// frame decoding, period synthesis.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "instruments/VoiceKernels.h"
#include "instruments/VoiceOutput.h"
#include "tests/TestFamily.h"
#include "synthetic/SynthInstruments.h"

namespace {

constexpr double kFs = 44100.0;
constexpr int kMaxN = 1024;  // the largest transform

// Counts the pitch periods and keeps the transform size of each (in a list filled
// ahead, so that keeping them costs the engine's timing no page faults, and narrow, so
// that this bookkeeping of the benchmark's own takes little of the caches the engine
// works in). The list holds many times the periods of a slice of spans; a slice that
// makes more is marked, so that it is never set against the floor of only some of them.
struct CInstrCounted : CInstrTestFamily
{
    std::vector<uint16_t> sizes = std::vector<uint16_t>(1u << 20, 0);
    size_t periods = 0;
    bool overflowed = false;
    void process_period(CVoiceNew* v) override
    {
        CInstrTestFamily::process_period(v);
        static_assert(CSynthWin::kMaxN <= 0xffff, "a transform size fits the list");
        if (periods < sizes.size())
            sizes[periods++] = static_cast<uint16_t>(v->win_cur ? v->win_cur->n : 0);
        else
            overflowed = true;
    }
};

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// An engine whose 16 channels each hold a held note of 16 players of the synthetic
// sul ponticello violin, every player with three room taps per ear.
struct VoiceRig
{
    CInstrCounted instr;
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CRefcntPtr<CInstrProgram> prog = CInstrProgram::get();
    CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
    std::vector<CNoteOnEventNew*> events;
    std::vector<CVoiceNew*> voices;

    explicit VoiceRig(int channels = 16, int players = 16)
    {
        auto built = build_synthetic_instrument(kSynthInstruments[4]);
        static_cast<CInstrFileData&>(instr) = std::move(static_cast<CInstrFileData&>(*built));
        instr.set_version(4.4f);
        core->set_fs(kFs);
        mode->instr = &instr;
        prog->playing_modes.push_back(mode);
        prog->players_gain = 0.25f;
        prog->params[8] = static_cast<float>(players);
        for (CPlayer& p : prog->players) {
            p.num_dests = 3;
            for (int b = 0; b < 3; ++b) {
                p.delay_l[b] = 40 + 97 * b;
                p.delay_r[b] = 55 + 89 * b;
                p.gain_l[b] = p.gain_r[b] = 0.3f;
            }
        }
        for (int c = 0; c < channels; ++c) {
            CChannelNew* chan = &core->channel_at(c)->chan_new;
            for (int p = 0; p < players; ++p) {
                auto* e = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
                e->program = prog;
                e->playing_mode_ix = 0;
                e->note = static_cast<int16_t>(52 + (c * 7 + p * 3) % 28);
                e->time = 0;
                e->length = 0;  // held
                e->player_ix = static_cast<uint8_t>(p);
                e->voice_msg_type = 1;
                CVoiceNew* v = instr.get_voice();
                v->note_event = e;
                e->voice = v;
                v->init(chan, &instr, chan->fs, chan->adv);
                v->note = e->note;
                events.push_back(e);
                voices.push_back(v);
            }
        }
    }

    ~VoiceRig()
    {
        for (size_t i = 0; i < voices.size(); ++i) {
            instr.free_voice(voices[i]);
            events[i]->voice = nullptr;
            CNoteOnEvent::free_note_on_event(events[i]);
        }
    }

    // One span of every voice into the rings, which are then taken as output. The voices
    // are walked as a channel walks its own: the next one's members asked into the
    // caches while one renders.
    void span()
    {
        const int n = core->adv;
        for (size_t i = 0; i < voices.size(); ++i) {
            if (i + 2 < voices.size())
                voices[i + 2]->prefetch_fields();
            if (i + 1 < voices.size())
                voices[i + 1]->prefetch_bins();
            voices[i]->process(n, core->sample_clock);
        }
        CReverb& r = core->reverb;
        for (int i = 0; i < n; ++i) {
            const int p = (r.write_pos + i) & r.ring_mask;
            r.ring_l[p] = r.ring_r[p] = 0.0f;
        }
        r.write_pos = (r.write_pos + n) & r.ring_mask;
        core->sample_clock += static_cast<uint32_t>(n);
    }
};

// The floor's own plans: out of place, in estimate mode, as the engine's.
struct FloorPlans
{
    fftwf_plan plans[4] = {};
    FloorPlans()
    {
        fftwf_complex* in = fftwf_alloc_complex(kMaxN / 2 + 1);
        float* out = fftwf_alloc_real(kMaxN);
        for (int k = 0; k < 4; ++k)
            plans[k] = fftwf_plan_dft_c2r_1d(128 << k, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        fftwf_free(in);
        fftwf_free(out);
    }
    ~FloorPlans()
    {
        for (fftwf_plan p : plans)
            fftwf_destroy_plan(p);
    }
    fftwf_plan of_size(int n) const
    {
        for (int k = 0; k < 4; ++k)
            if ((128 << k) == n)
                return plans[k];
        return nullptr;
    }
};

// The floor's parts, each timed alone over the same work as the engine did.
struct FloorTimes
{
    double transforms = 0.0, resampling = 0.0, overlap_add = 0.0, tap_mixing = 0.0;
};

// What the floor works in, made once: its transform buffers and the rings it mixes into.
struct FloorScratch
{
    float* X = fftwf_alloc_real(kMaxN + 2);
    float* Y = fftwf_alloc_real(kMaxN);
    std::unique_ptr<CReverb> rings = std::make_unique<CReverb>();
    FloorScratch()
    {
        std::fill(X, X + kMaxN + 2, 0.001f);
        std::fill(Y, Y + kMaxN, 0.0f);
    }
    ~FloorScratch()
    {
        fftwf_free(X);
        fftwf_free(Y);
    }
    FloorScratch(const FloorScratch&) = delete;
    FloorScratch& operator=(const FloorScratch&) = delete;
};

// Adds the floor of the periods the rig's voices made since the list was last emptied
// and of the given samples of every voice to t, part by part.
void time_floor(const VoiceRig& rig, long samples, FloorScratch& fs, FloorTimes& t)
{
    float* X = fs.X;
    float* Y = fs.Y;

    // Every period's inverse transform, out of place (what the plan does, no more).
    static const FloorPlans plans;
    double t0 = cpu_seconds();
    for (size_t k = 0; k < rig.instr.periods; ++k) {
        const int n = rig.instr.sizes[k];
        const fftwf_plan plan = plans.of_size(n);
        if (!plan)
            continue;
        X[n] = X[n + 1] = 0.0f;
        fftwf_execute_dft_c2r(plan, reinterpret_cast<fftwf_complex*>(X), Y);
        X[3] = Y[5];  // keep the input alive
    }
    t.transforms += cpu_seconds() - t0;

    // Every output sample of every voice through the 8-tap filter, period by period.
    alignas(32) float period[CVoiceNew::kPeriodBufSize] = {};
    for (int i = 0; i < CVoiceNew::kPeriodBufSize; ++i)
        period[i] = 0.001f * static_cast<float>(i % 97);
    alignas(32) float out[CVoiceNew::kMaxSpan];
    float sink = 0.0f;
    t0 = cpu_seconds();
    for (const CVoiceNew* v : rig.voices) {
        const int q = v->win_cur ? v->win_cur->n / 2 : 256;
        const int32_t end = q << 20, inc = std::max(v->phase_inc, 1);
        int32_t phase = 0;
        for (long left = samples; left > 0;) {
            const int want = static_cast<int>(std::min<long>(left, CVoiceNew::kMaxSpan));
            for (int done = 0; done < want;) {
                const int j = std::min<int>(want - done, static_cast<int>((static_cast<int64_t>(end) - phase + inc - 1) / inc));
                resample_8tap(period, phase, inc, out + done, j);
                done += j;
                if (phase >= end)
                    phase -= end;
            }
            sink += out[want - 1];
            left -= want;
        }
    }
    t.resampling += cpu_seconds() - t0;

    // Every period's overlap-add, by the engine's own.
    const float* syn = CSynthCore::_synthwins.wins.back()->syn_win;
    alignas(32) float tail[kMaxN] = {};
    alignas(32) float J[kMaxN];
    t0 = cpu_seconds();
    for (size_t k = 0; k < rig.instr.periods; ++k) {
        overlap_add_period(J, Y, syn, tail, rig.instr.sizes[k] / 2);
        sink += J[1];
    }
    t.overlap_add += cpu_seconds() - t0;

    // Every sample of every voice into each of its taps, both ears, by the engine's own
    // tap mixing (the voice's taps, gains and ring positions as the engine left them).
    CReverb& rings = *fs.rings;
    t0 = cpu_seconds();
    for (const CVoiceNew* v : rig.voices) {
        int32_t pos_l[CPlayerTaps::kMaxTaps], pos_r[CPlayerTaps::kMaxTaps];
        std::copy(v->tap_pos_l, v->tap_pos_l + CPlayerTaps::kMaxTaps, pos_l);
        std::copy(v->tap_pos_r, v->tap_pos_r + CPlayerTaps::kMaxTaps, pos_r);
        for (long left = samples; left > 0;) {
            const int want = static_cast<int>(std::min<long>(left, CVoiceNew::kMaxSpan));
            CPlayerTaps::add(out, want, rings, v->num_taps, v->tap_gain_l, v->tap_gain_r, pos_l, pos_r);
            left -= want;
        }
    }
    t.tap_mixing += cpu_seconds() - t0;
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(rings.ring_l);
}

void BM_RenderVoices(benchmark::State& state)
{
    // Spans of the engine between the floor's turns (about 40 ms of this machine's time
    // today).
    constexpr int kSlice = 64;
    VoiceRig rig;
    FloorScratch scratch;
    FloorTimes f;
    long samples = 0, slice_samples = 0;
    size_t periods = 0;
    double total = 0.0;
    bool overflowed = false;
    // The floor of the slice the engine just rendered, with the engine's clock stopped.
    const auto floor_turn = [&] {
        overflowed = overflowed || rig.instr.overflowed;
        if (!overflowed)
            time_floor(rig, slice_samples, scratch, f);
        periods += rig.instr.periods;
        rig.instr.periods = 0;
        samples += slice_samples;
        slice_samples = 0;
    };
    rig.instr.periods = 0;
    int in_slice = 0;
    double t0 = cpu_seconds();
    for (auto _ : state) {
        rig.span();
        slice_samples += rig.core->adv;
        if (++in_slice == kSlice) {
            total += cpu_seconds() - t0;
            state.PauseTiming();
            floor_turn();
            state.ResumeTiming();
            in_slice = 0;
            t0 = cpu_seconds();
        }
    }
    total += cpu_seconds() - t0;
    floor_turn();
    if (overflowed) {
        state.SkipWithError("a slice made more periods than the list of their sizes holds");
        return;
    }
    const double floor = f.transforms + f.resampling;
    const double floor_all = floor + f.overlap_add + f.tap_mixing;

    const double voice_secs = static_cast<double>(samples) * static_cast<double>(rig.voices.size()) / kFs;
    state.counters["voice_s_per_cpu_s"] = voice_secs / total;
    state.counters["floor_voice_s_per_cpu_s"] = voice_secs / floor;
    state.counters["ratio"] = total / floor;
    state.counters["ratio_with_ola_and_taps"] = total / floor_all;
    state.counters["ifft_share"] = f.transforms / total;
    state.counters["resample_share"] = f.resampling / total;
    state.counters["voices"] = static_cast<double>(rig.voices.size());
    state.counters["periods"] = static_cast<double>(periods);
    state.counters["cores_for_realtime"] = total / (static_cast<double>(samples) / kFs);
}
BENCHMARK(BM_RenderVoices)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The 8-tap resampler over one span, at a pitch shift that is not a whole step: alone
// (argument 0, as the floor resamples) and with the finiteness check of its outputs (1,
// as a voice resamples its spans).
void BM_Resampler(benchmark::State& state)
{
    alignas(32) static float period[CVoiceNew::kPeriodBufSize];
    for (int i = 0; i < CVoiceNew::kPeriodBufSize; ++i)
        period[i] = 0.001f * static_cast<float>(i % 97);
    alignas(32) static float out[CVoiceNew::kMaxSpan];
    const int n = 512;
    const int32_t inc = static_cast<int32_t>(0.731 * (1 << 20));
    const bool watched = state.range(0) != 0;
    uint32_t watch = 0;
    for (auto _ : state) {
        int32_t phase = 3 << 20;
        if (watched)
            resample_8tap_watched(period, phase, inc, out, n, watch);
        else
            resample_8tap(period, phase, inc, out, n);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(watch);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Resampler)->Arg(0)->Arg(1);

// One span into the six taps of each ear, one of them across the ring's end.
void BM_TapMixing(benchmark::State& state)
{
    std::vector<float> ring(CReverb::kRingSize, 0.0f);
    alignas(32) static float x[CVoiceNew::kMaxSpan];
    std::fill(x, x + CVoiceNew::kMaxSpan, 0.25f);
    const int n = 512;
    const int32_t mask = CReverb::kRingSize - 1;
    for (auto _ : state) {
        for (int b = 0; b < 12; ++b)
            mix_into_ring(x, 0.3f, ring.data(), b == 11 ? mask - 100 : 1000 * b + 4 * b, mask, n);
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetItemsProcessed(state.iterations() * n * 12);
}
BENCHMARK(BM_TapMixing);

// One span of a voice through its player's taps into both rings, as both engines mix
// it: three taps per ear whose stretches overlap (the rig's spacing, 97) or lie apart
// (1000), without (second argument 0) and with (1) the AVX-512 loops where the
// processor has them.
void BM_PlayerTaps(benchmark::State& state)
{
    const bool avx512 = CPlayerTaps::_avx512;
    CPlayerTaps::_avx512 = avx512 && state.range(1) != 0;
    auto rings = std::make_unique<CReverb>();
    alignas(32) static float x[CVoiceNew::kMaxSpan];
    std::fill(x, x + CVoiceNew::kMaxSpan, 0.25f);
    const int n = 512;
    const int32_t spacing = static_cast<int32_t>(state.range(0));
    const float gain[3] = {0.3f, 0.2f, 0.1f};
    for (auto _ : state) {
        int32_t pos_l[3], pos_r[3];
        for (int b = 0; b < 3; ++b) {
            pos_l[b] = 1000 + 40 + spacing * b;
            pos_r[b] = 1000 + 55 + (spacing - 8) * b;
        }
        CPlayerTaps::add(x, n, *rings, 3, gain, gain, pos_l, pos_r);
        benchmark::DoNotOptimize(rings->ring_l);
    }
    state.SetItemsProcessed(state.iterations() * n * 6);
    state.counters["avx512"] = CPlayerTaps::_avx512 ? 1 : 0;
    CPlayerTaps::_avx512 = avx512;
}
BENCHMARK(BM_PlayerTaps)->Args({97, 0})->Args({97, 1})->Args({1000, 0})->Args({1000, 1});

// Decoding one spectral frame into the bins of a 1024-point period.
void BM_FrameDecoding(benchmark::State& state)
{
    VoiceRig rig(1, 1);
    CVoiceNew* v = rig.voices[0];
    for (int i = 0; i < 8; ++i)
        rig.span();  // the voice has its window and pitch
    auto* vd = static_cast<CVoiceDefault*>(v);
    const int fi = std::max(0, std::min(static_cast<int>(vd->frm_pos_a), static_cast<int>(rig.instr.frames.size()) - 1));
    const CSpecFrm* frm = &rig.instr.frames[static_cast<size_t>(fi)];
    alignas(32) static float X[kMaxN + 2];
    for (auto _ : state) {
        const int n = rig.instr.unpack_spec_frm_VQ(v, frm, fi, X, 0.7f, vd->desc_a);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(X);
    }
}
BENCHMARK(BM_FrameDecoding);

// One pitch period of a held note: decoding, note response, smoothing, transform,
// overlap-add.
void BM_PeriodSynthesis(benchmark::State& state)
{
    VoiceRig rig(1, 1);
    CVoiceNew* v = rig.voices[0];
    for (int i = 0; i < 8; ++i)
        rig.span();
    for (auto _ : state) {
        v->phase -= v->period_end;
        rig.instr.process_period(v);
        v->phase = 0;
        rig.instr.periods = 0;
    }
}
BENCHMARK(BM_PeriodSynthesis);

}  // namespace

BENCHMARK_MAIN();
