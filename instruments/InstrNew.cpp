/*
 * Fallback note model for families without their own: it supplies no voice, and selection chooses
 * no recording.
 */
#include "instruments/InstrNew.h"

#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "instruments/VoiceNew.h"

void CInstrNew::transition_select(CChannelNew*, CNoteOnEventNew* note, CTalQueue<CNoteOnEventNew*>::iterator)
{
    // Marks the note selected but leaves its descriptor slots untouched.
    note->transition_selected = 1;
}

CVoiceNew* CInstrNew::get_voice()
{
    return nullptr;
}

void CInstrNew::free_voice(CVoiceNew* voice)
{
    destroy_voice_new(voice);
}
