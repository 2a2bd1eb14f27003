// Rendering throughput of the new engine's voices: 16 channels of 16 players of a
// synthetic instrument at 44.1 kHz, span by span into the engine's rings. Reports the
// voice-seconds rendered per CPU second and the share of the inverse transforms.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "tests/TestFamily.h"
#include "tools/SynthInstruments.h"

namespace {

struct CInstrCounted : CInstrTestFamily
{
    long periods = 0;
    void process_period(CVoiceNew* v) override
    {
        ++periods;
        CInstrTestFamily::process_period(v);
    }
};

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void BM_RenderVoices(benchmark::State& state)
{
    const int channels = 16, players = 16;
    const double fs = 44100.0;
    auto built = build_synthetic_instrument(kSynthInstruments[4]);
    CInstrCounted instr;
    static_cast<CInstrFileData&>(instr) = std::move(static_cast<CInstrFileData&>(*built));
    instr.set_version(4.4f);

    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    core->set_fs(fs);
    CRefcntPtr<CInstrProgram> prog = CInstrProgram::get();
    CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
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

    std::vector<CNoteOnEventNew*> events;
    std::vector<CVoiceNew*> voices;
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
    const int span = core->adv;
    CReverb& r = core->reverb;
    long samples = 0;
    instr.periods = 0;
    const double t0 = cpu_seconds();
    for (auto _ : state) {
        for (CVoiceNew* v : voices)
            v->process(span, core->sample_clock);
        for (int i = 0; i < span; ++i) {
            int p = (r.write_pos + i) & r.ring_mask;
            r.ring_l[p] = r.ring_r[p] = 0.0f;
        }
        r.write_pos = (r.write_pos + span) & r.ring_mask;
        core->sample_clock += static_cast<uint32_t>(span);
        samples += span;
    }
    const double total = cpu_seconds() - t0;

    // The same number of inverse transforms of the voices' sizes, timed on their own.
    std::vector<int> sizes;
    for (CVoiceNew* v : voices)
        sizes.push_back(v->win_cur ? v->win_cur->n : 256);
    float* buf = fftwf_alloc_real(1040);
    std::fill(buf, buf + 1040, 0.001f);
    const long periods = instr.periods;
    const double f0 = cpu_seconds();
    for (long k = 0; k < periods; ++k) {
        const int n = sizes[static_cast<size_t>(k) % sizes.size()];
        for (CSynthWin* w : CSynthCore::_synthwins.wins)
            if (w->n == n) {
                buf[n] = buf[n + 1] = 0.0f;
                fftwf_execute_dft_c2r(w->plan, reinterpret_cast<fftwf_complex*>(buf), buf);
                break;
            }
    }
    const double fft = cpu_seconds() - f0;
    fftwf_free(buf);

    const double voice_secs = static_cast<double>(samples) * static_cast<double>(voices.size()) / fs;
    state.counters["voice_s_per_cpu_s"] = voice_secs / total;
    state.counters["ifft_share"] = total > 0.0 ? fft / total : 0.0;
    state.counters["voices"] = static_cast<double>(voices.size());
    state.counters["cores_for_realtime"] = total / (static_cast<double>(samples) / fs);

    for (size_t i = 0; i < voices.size(); ++i) {
        instr.free_voice(voices[i]);
        events[i]->voice = nullptr;
        CNoteOnEvent::free_note_on_event(events[i]);
    }
}
BENCHMARK(BM_RenderVoices)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
