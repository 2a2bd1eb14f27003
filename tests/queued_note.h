#pragma once

// Queues a new-engine note-on on a channel the way the MIDI entry does: open for
// connection, no gap or interval yet, playing the channel's program in mode 0; a length
// of 0 while the key is down.
#include <climits>
#include <cstdint>

#include "engine/ChannelNew.h"
#include "engine/TalvexEvent.h"

// Takes a note-on from the pool and fills it as the MIDI entry does for either engine.
inline CNoteOnEvent* entry_note_on(const CRefcntPtr<CInstrProgram>& program, uint32_t t, int note, uint32_t length,
                                   int velocity = 100)
{
    CNoteOnEvent* e = CNoteOnEvent::get_note_on_event();
    e->time = t;
    e->note = static_cast<int16_t>(note);
    e->velocity = static_cast<int8_t>(velocity);
    e->length = length;
    e->length_open = length == 0 ? 1 : 0;
    e->open_for_connect = 1;
    e->gap_after_prev = INT32_MAX;
    e->interval = -128;
    e->head = e;
    e->program = program;
    e->playing_mode_ix = 0;
    return e;
}

inline CNoteOnEventNew* queue_note_on(CChannelNew& ch, uint32_t t, int note, uint32_t length = 0)
{
    auto* e = static_cast<CNoteOnEventNew*>(entry_note_on(ch.program, t, note, length));
    ch.note_ons.push_back(e);
    return e;
}
