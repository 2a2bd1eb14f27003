#include "instruments/Instr.h"

#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/VoiceNew.h"

CInstr::CInstr() : version(0.0f) {}

CInstr::~CInstr() {}

void CInstr::write_exclusions_on_stream(std::ostream&) {}

void CInstr::read_exclusions_from_stream(std::istream&) {}

bool CInstrNew::read_from_stream(FILE*)
{
    return false;
}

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

void destroy_voice_new(CVoiceNew* voice)
{
    if (!voice)
        return;
    if (!CSynthCore::_voice_pool.is_handed_out(voice)) {
        CSynthCore::_voice_pool.free_block(voice);  // counts and reports the refusal
        return;
    }
    voice->~CVoiceNew();
    CSynthCore::_voice_pool.free_block(voice);
}

void CInstrNew::T_frm_reached(CVoiceNew*) {}

void CInstrNew::note_resp_update(CVoiceNew*) {}
