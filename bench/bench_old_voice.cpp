// Rendering throughput of the old engine's band-additive span renderer: one voice's
// frame of 512 samples at 44.1 kHz with its band count, a gliding frequency and three
// room taps, with or without its transient and breath noise. Reports samples per second.
#include <benchmark/benchmark.h>

#include "tests/old_voice_rig.h"

namespace {

void BM_OldVoiceSpan(benchmark::State& state)
{
    const int bands = static_cast<int>(state.range(0));
    const bool extras = state.range(1) != 0;
    OldVoiceRig rig;
    CVoiceOld& v = *rig.voice;
    CPlayer& P = rig.prog->players[0];
    P.num_dests = 3;
    for (int b = 0; b < 3; ++b) {
        P.delay_l[b] = 40 + 97 * b;
        P.delay_r[b] = 55 + 89 * b;
        P.gain_l[b] = P.gain_r[b] = 0.3f;
    }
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
        v.transient = &tr;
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
BENCHMARK(BM_OldVoiceSpan)->Args({24, 0})->Args({8, 0})->Args({24, 1});

}  // namespace
