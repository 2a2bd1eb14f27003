// Rendering throughput of the old engine's voices.
// BM_OldVoiceSpan: the band-additive span renderer alone, one voice's frame of 512
// samples at 44.1 kHz with its band count, a gliding frequency and three room taps,
// without extras (0), with its transient and breath noise (1) or with the breath noise
// alone (2); reports samples per second.
// BM_OldVoices: 256 old voices (16 sections of 16 players) of sustained notes, each
// re-attacked every two seconds or so, rendered block by block through the frame state
// machine, the per-frame spectrum and the renderer; beside them, in the same process and
// interleaved block by block, their floor: the 24-band additive sum per sample alone for
// the same voices and samples. Reports voice-seconds per CPU second of both and the
// ratio floor / engine. The floor's kernel is the SSE2 sum; the engine's band sums are
// the SSE2 ones too with argument 0 (the like-for-like ratio), and the AVX2 ones where
// the processor has them with argument 1, and the AVX-512 ones where it has those with
// argument 2 (wide_band_sums says which ran: 0, 1 or 2).
// BM_OldVoiceFloor and BM_OldVoiceSpectrum: the floor's kernel and the per-frame
// spectrum update alone. BM_OldBandWaveTable: building the band-wave table, which the
// library does once when it is loaded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "old_engine/OldBandWaves.h"
#include "tests/old_voice_rig.h"

namespace {

constexpr int kSections = 16, kPlayers = 16, kVoices = kSections * kPlayers;
constexpr int kBlock = 512;
constexpr double kFs = 44100.0;

double thread_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Three room taps on every player.
void room_taps(CInstrProgram& prog)
{
    for (CPlayer& p : prog.players) {
        p.num_dests = 3;
        for (int b = 0; b < 3; ++b) {
            p.delay_l[b] = 40 + 97 * b;
            p.delay_r[b] = 55 + 89 * b;
            p.gain_l[b] = p.gain_r[b] = 0.3f;
        }
    }
}

// An old instrument of one descriptor (note part at frame 2, extension from frame 12
// with band and pitch filters) over 40 frames of a falling, moving spectrum and a
// slight vibrato track, with a transient of a quarter second and a breath-noise loop.
std::unique_ptr<CInstrOld> sustain_instrument()
{
    auto in = small_old_instrument();
    const int frames = 40;
    in->num_frames = frames;
    in->pitch_track.resize(frames);
    in->level_track.assign(frames, 0.0f);
    in->gain_track.assign(frames, 0.0f);
    for (int f = 0; f < frames; ++f)
        in->pitch_track[static_cast<size_t>(f)] = 0.1f * std::sin(0.7 * f);
    in->band_db.alloc_columns(CVoiceOld::kBands, frames);
    for (int f = 0; f < frames; ++f)
        for (int b = 0; b < CVoiceOld::kBands; ++b)
            in->band_db.data()[static_cast<size_t>(f * CVoiceOld::kBands + b)] =
                static_cast<int16_t>(256.0 * (-2.5 * b + 1.5 * std::sin(0.3 * f + b)));
    in->noise_mode = 2;
    in->noise_db = 30.0f;

    CNoteDescOld& d = *in->note_descs[0];
    d.pitch = 43;
    d.last_frame = frames - 1;
    d.length = frames - 2;
    d.mod_factor = 1.0f;
    d.has_transient = 1;
    d.transient_ix = 0;
    d.transient_frame = d.body_frame;
    d.glide_frame = d.body_frame;
    d.ext_frame = 12;
    d.can_extend = 1;
    d.ext_noise = 1.0f;
    d.band_codes.assign(CNoteDescOld::kBands, 0);
    d.band_coefs.alloc_columns(CVoiceOld::kBands, 2);
    for (int b = 0; b < CVoiceOld::kBands; ++b) {
        d.band_coefs.data()[b] = -0.9f;
        d.band_coefs.data()[CVoiceOld::kBands + b] = 0.05f;
    }
    d.band_noise.assign(CNoteDescOld::kBands, 0.4f);
    d.pitch_code = 0;
    d.pitch_coefs = {-0.9f};
    d.pitch_noise = 0.02f;

    auto tr = std::make_unique<CTransientDesc>();
    tr->count = 11024;
    tr->samples.resize(static_cast<size_t>(tr->count));
    for (int i = 0; i < tr->count; ++i)
        tr->samples[static_cast<size_t>(i)] = static_cast<int16_t>(12000.0 * std::sin(0.05 * i) * std::exp(-i / 3000.0));
    in->transients.push_back(std::move(tr));
    auto nz = std::make_unique<CNoiseDesc>();
    nz->samples.resize(8192);
    uint32_t r = 12345;
    for (int8_t& s : nz->samples) {
        r = r * 1664525u + 1013904223u;
        s = static_cast<int8_t>(r >> 24);
    }
    nz->loop_end = 8192;
    nz->loop_starts = {4};
    nz->note = 43;
    nz->levels = {-20.0f};
    in->noises.push_back(std::move(nz));
    in->init_instr_runtime();
    return in;
}

// The floor of one voice over n samples: 24 bands of 16-bit amplitude times the band
// waves of the table row its phase reaches, the phase moving by a fixed increment.
inline uint32_t floor_voice(const int16_t* table, const int16_t* amp, uint32_t ph, uint32_t inc, int n, float* out)
{
#if defined(__SSE2__)
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(amp));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(amp) + 1);
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(amp) + 2);
    for (int s = 0; s < n; ++s) {
        const __m128i* row = reinterpret_cast<const __m128i*>(table + static_cast<size_t>(ph >> 16) * CVoiceOld::kTableCols);
        ph = (ph + inc) & 0x3fffffffu;
        __m128i acc = _mm_add_epi32(_mm_madd_epi16(a0, _mm_load_si128(row)), _mm_madd_epi16(a1, _mm_load_si128(row + 1)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(a2, _mm_load_si128(row + 2)));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
        out[s] = static_cast<float>(_mm_cvtsi128_si32(acc));
    }
#else
    for (int s = 0; s < n; ++s) {
        const int16_t* row = table + static_cast<size_t>(ph >> 16) * CVoiceOld::kTableCols;
        ph = (ph + inc) & 0x3fffffffu;
        int32_t acc = 0;
        for (int b = 0; b < CVoiceOld::kBands; ++b)
            acc += static_cast<int32_t>(amp[b]) * row[b];
        out[s] = static_cast<float>(acc);
    }
#endif
    return ph;
}

// 256 old voices of one engine, sections of 16 players on notes spread over 31 to 55
// (every voice keeps its 24 bands), each note re-attacked at its own period.
struct COldEnsemble
{
    // The rig's engine, channel, program and mode, playing the sustained instrument.
    OldVoiceRig rig;
    std::unique_ptr<CInstrOld> instr = sustain_instrument();
    CSynthCore* core = rig.core.get();
    std::vector<CNoteOnEventOld*> events;
    std::vector<std::unique_ptr<CVoiceOld>> voices;
    std::vector<int> restart_blocks;
    unsigned clock = 0;
    long block_ix = 0;

    COldEnsemble() : rig(kFs)
    {
        rig.mode->instr = instr.get();
        rig.prog->players_gain = 0.25f;
        room_taps(*rig.prog);
        for (int i = 0; i < kVoices; ++i) {
            auto* e = static_cast<CNoteOnEventOld*>(CNoteOnEvent::get_note_on_event());
            const int section = i / kPlayers, player = i % kPlayers;
            e->program = rig.prog;
            e->playing_mode_ix = 0;
            e->note = static_cast<int16_t>(31 + (section * 3) % 25);
            e->velocity = static_cast<int16_t>(70 + section);
            e->player_ix = static_cast<int8_t>(player);
            e->player_pos = static_cast<int8_t>(player);
            e->old_desc_ix = 0;
            e->desc_ix = 0;
            e->desc_slots[0] = 0;
            for (int s = 1; s < 16; ++s)
                e->desc_slots[s] = -1;
            e->length_open = 1;
            e->head = player == 0 ? e : events[static_cast<size_t>(i - player)];
            e->nm_old.voice_count = kPlayers;
            events.push_back(e);
            voices.push_back(std::make_unique<CVoiceOld>());
            voices.back()->init(rig.chan, e, rig.chan->fs, rig.chan->adv);
            voices.back()->frame_left = voices.back()->hop;
            // Notes last between 1.9 and 2.5 seconds.
            restart_blocks.push_back(164 + (i * 37) % 52);
            attack(i);
        }
    }
    ~COldEnsemble()
    {
        voices.clear();
        for (CNoteOnEvent* e : events)
            CNoteOnEvent::free_note_on_event(e);
    }

    void attack(int i)
    {
        CNoteOnEventOld* e = events[static_cast<size_t>(i)];
        e->nm_old.onset_reached = 0;
        e->nm_old.transient_reached = 0;
        e->voice_msg_type = 1;
    }

    // Renders one block of every voice and moves the engine's clock on.
    void render_block()
    {
        for (int i = 0; i < kVoices; ++i)
            if (block_ix % restart_blocks[static_cast<size_t>(i)] == restart_blocks[static_cast<size_t>(i)] - 1)
                attack(i);
        for (auto& v : voices)
            v->process(kBlock, clock);
        CReverb& r = core->reverb;
        for (int s = 0; s < kBlock; ++s) {
            const int p = (r.write_pos + s) & r.ring_mask;
            r.ring_l[p] = r.ring_r[p] = 0.0f;
        }
        r.write_pos = (r.write_pos + kBlock) & r.ring_mask;
        core->sample_clock += kBlock;
        clock += kBlock;
        ++block_ix;
    }
};

// The floor's state of one voice: its amplitudes, phase and increment as the voice
// has them.
struct CFloorVoice
{
    alignas(16) int16_t amp[CVoiceOld::kTableCols] = {};
    uint32_t phase = 0;
    uint32_t inc = 0;
};

CFloorVoice floor_of(const CVoiceOld& v)
{
    CFloorVoice f;
    for (int b = 0; b < CVoiceOld::kBands; ++b)
        f.amp[b] = v.amp[b];
    f.phase = v.phase & 0x3fffffffu;
    f.inc = static_cast<uint32_t>(std::trunc(v.freq * CVoiceOld::kPhaseRows / kFs * 65536.0));
    return f;
}

void BM_OldVoices(benchmark::State& state)
{
    const bool wide_available = CVoiceOld::_wide_band_sums, widest_available = CVoiceOld::_avx512_band_sums;
    CVoiceOld::_wide_band_sums = wide_available && state.range(0) != 0;
    CVoiceOld::_avx512_band_sums = widest_available && state.range(0) == 2;
    COldEnsemble ens;
    for (int b = 0; b < 100; ++b)  // past the first attacks
        ens.render_block();
    int sounding = 0;
    for (auto& v : ens.voices)
        sounding += v->state == CVoiceOld::kSustain && v->num_bands == CVoiceOld::kBands;
    std::vector<CFloorVoice> floor;
    for (auto& v : ens.voices)
        floor.push_back(floor_of(*v));
    const int16_t* table = CVoiceOld::_harmstab.data();
    alignas(32) float out[kBlock];

    double engine_s = 0.0, floor_s = 0.0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        ens.render_block();
        const double t1 = thread_cpu_seconds();
        for (CFloorVoice& f : floor) {
            f.phase = floor_voice(table, f.amp, f.phase, f.inc, kBlock, out);
            benchmark::DoNotOptimize(out);
        }
        const double t2 = thread_cpu_seconds();
        engine_s += t1 - t0;
        floor_s += t2 - t1;
    }
    const double voice_s = static_cast<double>(state.iterations()) * kVoices * kBlock / kFs;
    const double engine_rate = engine_s > 0.0 ? voice_s / engine_s : 0.0;
    const double floor_rate = floor_s > 0.0 ? voice_s / floor_s : 0.0;
    state.counters["engine_voice_s_per_cpu_s"] = engine_rate;
    state.counters["floor_voice_s_per_cpu_s"] = floor_rate;
    state.counters["floor_over_engine"] = engine_rate > 0.0 ? floor_rate / engine_rate : 0.0;
    state.counters["sounding_voices"] = sounding;
    state.counters["wide_band_sums"] = CVoiceOld::_avx512_band_sums ? 2 : CVoiceOld::_wide_band_sums ? 1 : 0;
    CVoiceOld::_wide_band_sums = wide_available;
    CVoiceOld::_avx512_band_sums = widest_available;
}
BENCHMARK(BM_OldVoices)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_OldVoiceFloor(benchmark::State& state)
{
    CFloorVoice f;
    for (int b = 0; b < CVoiceOld::kBands; ++b)
        f.amp[b] = static_cast<int16_t>(3000 - 80 * b);
    f.inc = static_cast<uint32_t>(150.0 * CVoiceOld::kPhaseRows / kFs * 65536.0);
    alignas(32) float out[kBlock];
    for (auto _ : state) {
        f.phase = floor_voice(CVoiceOld::_harmstab.data(), f.amp, f.phase, f.inc, kBlock, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_OldVoiceFloor);

// One frame's spectrum of a sustained voice playing its extension filters, without
// (argument 0) and with (1) its AVX-512 exponentials.
void BM_OldVoiceSpectrum(benchmark::State& state)
{
    const bool avx512 = CVoiceOld::_avx512_spectrum;
    CVoiceOld::_avx512_spectrum = avx512 && state.range(0) != 0;
    COldEnsemble ens;
    for (int b = 0; b < 40; ++b)
        ens.render_block();
    CVoiceOld& v = *ens.voices[0];
    for (auto _ : state) {
        v.note_body_harms_update();
        benchmark::DoNotOptimize(v.amp);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["avx512"] = CVoiceOld::_avx512_spectrum ? 1 : 0;
    CVoiceOld::_avx512_spectrum = avx512;
}
BENCHMARK(BM_OldVoiceSpectrum)->Arg(0)->Arg(1);

void BM_OldVoiceSpan(benchmark::State& state)
{
    const int bands = static_cast<int>(state.range(0));
    const bool extras = state.range(1) != 0, with_transient = state.range(1) == 1;
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    room_taps(*rig.prog);
    rig.mode->smoothed_params[CVoiceOld::kGain] = 0.0f;
    v.body_state = CVoiceOld::kBodySustaining;
    v.prev_freq = 440.0f;
    v.freq = 446.0f;
    v.num_bands = static_cast<int16_t>(bands);
    for (int b = 0; b < bands; ++b) {
        v.prev_amp[b] = static_cast<int16_t>(4000 - 100 * b);
        v.amp[b] = static_cast<int16_t>(3000 - 80 * b);
    }
    CTransientDesc tr;
    tr.samples.assign(1 << 20, 300);
    tr.count = static_cast<int32_t>(tr.samples.size());
    CNoiseDesc nz;
    nz.samples.assign(4096, 7);
    nz.loop_end = 4096;
    nz.loop_starts = {1};
    if (extras) {
        v.transient = with_transient ? &tr : nullptr;
        v.transient_amp = 2000;
        v.noise = &nz;
        v.noise_state = 2;
        v.noise_amp = 900;
        v.prev_noise_amp = 800;
        rig.instr->noise_mode = 2;
    }
    rig.frame_start();
    const int k = v.hop;
    for (auto _ : state) {
        if (extras) {
            v.transient_state = 2;
            v.transient_pos = 0;
        }
        v.render_span(k);
        benchmark::DoNotOptimize(rig.core->reverb.ring_l[40]);
    }
    state.SetItemsProcessed(state.iterations() * k);
}
BENCHMARK(BM_OldVoiceSpan)->Args({24, 0})->Args({8, 0})->Args({24, 1})->Args({24, 2});

void BM_OldBandWaveTable(benchmark::State& state)
{
    std::vector<int16_t> table(static_cast<size_t>(CVoiceOld::kPhaseRows) * CVoiceOld::kTableCols);
    for (auto _ : state) {
        fill_band_waves(CVoiceOld::_band_ranges, CVoiceOld::kBands, CVoiceOld::_harms_phase, CVoiceOld::kPhaseRows,
                        CVoiceOld::kTableCols, table.data());
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_OldBandWaveTable)->Unit(benchmark::kMillisecond);

}  // namespace
