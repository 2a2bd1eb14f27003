#pragma once

// What a test of the new engine's phrases asks of it between blocks: which of channel
// 0's voices still sound, and the process-wide state a line depends on, reset as a
// fresh process has it.
#include "engine/Channel.h"
#include "engine/RandTab.h"
#include "engine/Reverb.h"
#include "engine/SynthCore.h"
#include "instruments/InstrAltStrings.h"

// Channel 0's voices that still sound: of note `note` (any note: -1), and of those how
// many are in their release.
struct Sounding
{
    int voices = 0, releasing = 0;
};

inline Sounding sounding(CSynthCore& core, int note = -1)
{
    Sounding s;
    CChannelNew& ch = core.channels[0]->chan_new;
    for (uint32_t i = 0; i < ch.voices.size(); ++i) {
        const CVoiceNew* v = ch.voices.at_offset(i);
        if (v->state == CVoiceNew::kFinished || v->state == CVoiceNew::kNotStarted || !v->note_event)
            continue;
        if (note >= 0 && v->note_event->note != note)
            continue;
        ++s.voices;
        if (v->state == CInstrAltStrings::kRelease)
            ++s.releasing;
    }
    return s;
}

// The random draws, the tuning and the room as a fresh process has them.
inline void reset_process_state()
{
    _rand_tab_ix = 0;
    CSynthCore::_tuning_hz_target = 440.0f;
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();
}
