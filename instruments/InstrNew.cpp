#include "instruments/InstrNew.h"

#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/VoiceNew.h"

void CInstrNew::connect(CChannelNew*, CTalQueue<CNoteOnEventNew*>::iterator it)
{
    (*it)->connected = 1;
}

void CInstrNew::transition_select(CChannelNew*, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator)
{
    note->transition_selected = 1;
}

void CInstrNew::schedule_voices(CChannelNew*, CNoteOnEventNew* note)
{
    note->scheduled = 1;
}

void CInstrNew::process_note_off(CChannelNew*, CNoteOnEventNew* note, CSimpleEvent* note_off)
{
    note->active_players = 0;
    for (CNoteOnEvent* p = note; p; p = p->next) {
        p->length = note_off->time - p->time;
        p->length_open = 0;
    }
}

CVoiceNew* CInstrNew::get_voice()
{
    return nullptr;
}

void CInstrNew::free_voice(CVoiceNew* voice)
{
    destroy_voice_new(voice);
}

void CInstrNew::T_frm_reached(CVoiceNew*) {}
