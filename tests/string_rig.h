#pragma once

// A string-articulation instrument of hand-made descriptors (by default frames 0..99
// each, no release) on channel 0 of an engine: notes are queued, connected and their
// transitions chosen as the channel does, and voices set up for their player events.
#include <functional>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/InstrAltStrings.h"
#include "queued_note.h"

struct StringDescSpec
{
    int note;
    int type = 0;
    int slur = 0;      // 0 plain; otherwise a slur recording of this interval sign...
    int interval = 0;  // ...and recorded interval
};

template <class Instr>
struct StringRig
{
    static constexpr int kPlayersParam = 55 - 47;
    Instr instr;
    CPlayingMode mode;
    CInstrProgram program;
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CChannelNew& ch = core->channels[0]->chan_new;
    std::vector<CVoiceNew*> taken;

    StringRig(const std::vector<StringDescSpec>& descs, int players)
        : StringRig(players, [&](Instr& in) {
              for (const StringDescSpec& s : descs) {
                  auto d = std::make_unique<CNoteDescNew>();
                  d->first_frm = 0;
                  d->last_frm = 99;
                  d->release_frm = -1;
                  d->note = static_cast<int16_t>(s.note);
                  d->type = s.type;
                  if (s.slur)
                      d->attributes |= 0x4;
                  d->slur_interval = static_cast<int16_t>(s.interval);
                  in.note_descs.push_back(std::move(d));
              }
          })
    {
    }
    // An instrument whose data fill() makes, played by `players`.
    StringRig(int players, const std::function<void(Instr&)>& fill)
    {
        fill(instr);
        instr.init_instr_runtime();
        mode.instr = &instr;
        for (int i = 28; i < 32; ++i)
            mode.params[i] = 0.0f;  // note level 0 dB at every pitch and velocity
        program.playing_modes.push_back(CRefcntPtr<CPlayingMode>(&mode));
        program.params[kPlayersParam] = static_cast<float>(players);
        ch.program = CRefcntPtr<CInstrProgram>(&program);
        ch.playing_mode_ix = 0;
    }
    ~StringRig()
    {
        for (CVoiceNew* v : taken)
            instr.free_voice(v);
    }

    CNoteOnEventNew* note(uint32_t t, int n, uint32_t length = 0)
    {
        CNoteOnEventNew* e = queue_note_on(ch, t, n, length);
        for (auto it = ch.note_ons.begin(); it != ch.note_ons.end(); ++it)
            if (*it == e) {
                instr.connect(&ch, it);
                instr.transition_select(&ch, e, it);
            }
        return e;
    }

    // A voice set up for player event e at its start.
    CVoiceAltStrings* voice_for(CNoteOnEventNew* e)
    {
        CVoiceAltStrings* v = new_voice(e);
        instr.note_setup(v);
        return v;
    }

    // A voice of player event e started by its attack, as the channel starts it.
    CVoiceAltStrings* voice_on_attack(CNoteOnEventNew* e)
    {
        CVoiceAltStrings* v = new_voice(e);
        v->note = e->note;
        e->voice_msg_type = 1;
        instr.note_state_machine(v);
        return v;
    }

    CVoiceAltStrings* new_voice(CNoteOnEventNew* e)
    {
        auto* v = static_cast<CVoiceAltStrings*>(instr.get_voice());
        taken.push_back(v);
        v->init(&ch, &instr, ch.fs, ch.adv);
        v->note_event = e;
        v->samp_pos = static_cast<int32_t>(e->time);
        return v;
    }
};
