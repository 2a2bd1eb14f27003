#pragma once

// An engine, a channel, a program and a note event around one voice of a test family:
// the voice renders span by span straight into the engine's rings, which the rig reads
// and clears like the engine's output stage.
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "tests/TestFamily.h"
#include "synthetic/SynthInstruments.h"

struct VoiceRig
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CChannelNew* chan = nullptr;
    CRefcntPtr<CInstrProgram> prog = CInstrProgram::get();
    CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
    CInstr* instr = nullptr;

    VoiceRig(CInstr* instrument, double fs) : instr(instrument)
    {
        core->set_fs(fs);
        chan = &core->channel_at(0)->chan_new;
        mode->instr = instrument;
        prog->playing_modes.push_back(mode);
        prog->players_gain = 1.0f;
        for (CPlayer& p : prog->players)
            p.num_dests = 0;  // pan placement
        core->sample_clock = 0;
        core->reverb.write_pos = 0;
    }

    // A player event of the rig's program for a note starting at time t.
    CNoteOnEventNew* make_event(int note, uint32_t t, uint32_t length)
    {
        auto* e = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
        e->program = prog;
        e->playing_mode_ix = 0;
        e->note = static_cast<int16_t>(note);
        e->velocity = 100;
        e->time = t;
        e->length = length;
        e->player_ix = 0;
        return e;
    }

    // Takes a voice of the instrument for the event, as the channel's attack set-up does.
    CVoiceNew* start_voice(CNoteOnEventNew* e)
    {
        auto* in = static_cast<CInstrNew*>(instr);
        e->voice_msg_type = 1;
        CVoiceNew* v = in->get_voice();
        if (!v)
            return nullptr;
        v->note_event = e;
        e->voice = v;
        ++e->active_voices;
        v->init(chan, in, chan->fs, chan->adv);
        v->note = e->note;
        return v;
    }

    // Renders n samples of the voice from the engine's clock and appends both ears'
    // sum to out.
    void render(CVoiceNew* v, int n, std::vector<float>* out)
    {
        CReverb& r = core->reverb;
        if (v)
            v->process(n, core->sample_clock);
        for (int i = 0; i < n; ++i) {
            int p = (r.write_pos + i) & r.ring_mask;
            if (out)
                out->push_back(r.ring_l[p] + r.ring_r[p]);
            r.ring_l[p] = r.ring_r[p] = 0.0f;
        }
        r.write_pos = (r.write_pos + n) & r.ring_mask;
        core->sample_clock += static_cast<uint32_t>(n);
    }

    void finish(CVoiceNew* v, CNoteOnEventNew* e)
    {
        if (v)
            static_cast<CInstrNew*>(instr)->free_voice(v);
        e->voice = nullptr;
        CNoteOnEvent::free_note_on_event(e);
    }
};

// The synthetic sul ponticello strings (steady sustain, recorded notes 55, 62, 69, 76)
// of the instrument-file tools as a test family.
inline std::unique_ptr<CInstrTestFamily> synthetic_strings()
{
    return make_test_family(build_synthetic_instrument(kSynthInstruments[4]));
}
