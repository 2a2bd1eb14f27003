#pragma once

#include "engine/TalQueue.h"
#include "instruments/InstrBase.h"

class CChannelNew;
class CVoiceNew;
struct CNoteOnEventNew;
struct CSimpleEvent;

// The note model of the new engine: voices, note connection, transitions and the
// hooks of the period synthesis. Only its families are loaded from files.
class CInstrNew : public CInstrBase
{
public:
    // Takes a block from the voice pool and constructs the family's voice in it; null
    // when the pool gives no block or the instrument has no voice family.
    virtual CVoiceNew* get_voice();
    // Ends the voice and returns its block to the voice pool.
    virtual void free_voice(CVoiceNew* voice);
    virtual void connect(CChannelNew* channel, CTalQueue<CNoteOnEventNew*>::iterator it);
    virtual void schedule_voices(CChannelNew* channel, CNoteOnEventNew* note);
    virtual void transition_select(CChannelNew* channel, CNoteOnEventNew* note,
                                   CTalQueue<CNoteOnEventNew*>::iterator it);
    virtual void process_note_off(CChannelNew* channel, CNoteOnEventNew* note, CSimpleEvent* note_off);
    virtual void T_frm_reached(CVoiceNew* voice);
    virtual void note_resp_update(CVoiceNew* voice);
};

// The period synthesis and the frame weights shared by the brass and string families.
class CInstrDefault : public CInstrNew
{
};
