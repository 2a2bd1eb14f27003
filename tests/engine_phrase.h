#pragma once

// An engine with one channel's program chosen by MIDI, phrases played into it and the
// measures of the rendered output: pitch by the spectral peak, level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "engine/SynthCore.h"
#include "signal_measures.h"

struct PhraseEngine
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    std::vector<float> out;
    double fs;

    explicit PhraseEngine(double rate) : fs(rate)
    {
        core->update_instr_ptrs();
        core->set_fs(rate);
    }

    void midi(int status, int d1, int d2)
    {
        signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
        core->process_event(m, 0, 0, nullptr);
    }

    void nrpn(int msb, int lsb, int data_msb, int data_lsb)
    {
        midi(0xB0, 99, msb);
        midi(0xB0, 98, lsb);
        midi(0xB0, 6, data_msb);
        midi(0xB0, 38, data_lsb);
    }

    // Unblocks program changes on channel 0, then bank select and program change.
    void choose_program(int bank_msb, int program)
    {
        nrpn(0, 104, 0, 0);
        midi(0xB0, 0, bank_msb);
        midi(0xB0, 32, 0);
        midi(0xC0, program, 0);
        render(512);
    }

    // Renders n samples, keeping the sum of both ears.
    void render(int n)
    {
        while (n > 0) {
            const int k = std::min(n, 512);
            std::vector<float> l(static_cast<size_t>(k), 0.0f), r(static_cast<size_t>(k), 0.0f);
            float* outs[2] = {l.data(), r.data()};
            ASSERT_TRUE(core->process(outs, k, 2, false, 0.0));
            for (int i = 0; i < k; ++i)
                out.push_back(l[static_cast<size_t>(i)] + r[static_cast<size_t>(i)]);
            n -= k;
        }
    }

    struct Note
    {
        int note;
        double on, off;  // seconds from the start of the phrase
        int velocity;
        int channel = 0;  // 0 to 15
    };

    // Plays the notes in order of their times and renders tail seconds after the last
    // event; returns where the phrase starts in the output.
    size_t play(const std::vector<Note>& notes, double tail)
    {
        struct Ev
        {
            double t;
            size_t order;
            int status, note, vel;
        };
        std::vector<Ev> evs;
        for (size_t i = 0; i < notes.size(); ++i) {
            const int ch = notes[i].channel & 0x0f;
            evs.push_back({notes[i].on, 2 * i, 0x90 | ch, notes[i].note, notes[i].velocity});
            evs.push_back({notes[i].off, 2 * i + 1, 0x80 | ch, notes[i].note, 0});
        }
        std::sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.t < b.t || (a.t == b.t && a.order < b.order); });
        const size_t start = out.size();
        for (const Ev& e : evs) {
            const size_t at = start + static_cast<size_t>(e.t * fs);
            if (at > out.size())
                render(static_cast<int>(at - out.size()));
            midi(e.status, e.note, e.vel);
        }
        render(static_cast<int>(tail * fs));
        return start;
    }

    size_t at(size_t start, double secs) const { return start + static_cast<size_t>(secs * fs); }

    double spectral_peak(size_t a, size_t b, double f_near) const { return ::spectral_peak(out, a, std::min(b, out.size()), fs, f_near); }
    double rms(size_t a, size_t b) const { return ::rms(out, a, b); }

    bool all_finite() const
    {
        return std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); });
    }
};

// The values of an engine's programs and of their playing modes, put back as they were
// when the scope ends. The library's programs outlive the engines that play them, so a
// test that changes a program's values through a channel (and so, for the room's
// values, where the programs' players stand) leaves them as it found them for the tests
// after it.
class ProgramValuesScope
{
public:
    explicit ProgramValuesScope(CSynthCore& core)
    {
        for (const CRefcntPtr<CInstrProgram>& p : core.program_list) {
            if (!p)
                continue;
            Kept k{p, std::vector<float>(std::begin(p->params), std::end(p->params)),
                   std::vector<CPlayer>(std::begin(p->players), std::end(p->players)), {}};
            for (const CRefcntPtr<CPlayingMode>& m : p->playing_modes)
                if (m)
                    k.modes.push_back({m, std::vector<float>(std::begin(m->params), std::end(m->params))});
            kept_.push_back(std::move(k));
        }
    }
    ~ProgramValuesScope()
    {
        for (Kept& k : kept_) {
            std::copy(k.params.begin(), k.params.end(), std::begin(k.program->params));
            std::copy(k.players.begin(), k.players.end(), std::begin(k.program->players));
            for (auto& [mode, values] : k.modes)
                std::copy(values.begin(), values.end(), std::begin(mode->params));
            CSynthCore::settle_smoothing(*k.program);
        }
    }
    ProgramValuesScope(const ProgramValuesScope&) = delete;
    ProgramValuesScope& operator=(const ProgramValuesScope&) = delete;

private:
    struct Kept
    {
        CRefcntPtr<CInstrProgram> program;
        std::vector<float> params;
        std::vector<CPlayer> players;
        std::vector<std::pair<CRefcntPtr<CPlayingMode>, std::vector<float>>> modes;
    };
    std::vector<Kept> kept_;
};
