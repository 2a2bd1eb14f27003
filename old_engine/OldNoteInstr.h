#pragma once

#include "engine/TalvexEvent.h"
#include "old_engine/InstrOld.h"

// The old instrument a note plays: the instrument of the note's playing mode (the
// program's first mode for an index outside its modes); null without a program, a mode
// or an old instrument.
inline CInstrOld* old_instr_of(const CNoteOnEvent* e)
{
    return dynamic_cast<CInstrOld*>(instrument_of(e->program, e->playing_mode_ix));
}

// A descriptor of an old instrument by an index taken from a note or a file; null for
// an index outside the descriptor list (-1 for none included).
inline const CNoteDescOld* old_desc_at(const CInstrOld* instr, int ix)
{
    if (!instr || ix < 0 || static_cast<size_t>(ix) >= instr->note_descs.size())
        return nullptr;
    return instr->note_descs[static_cast<size_t>(ix)].get();
}

// The head of a player event's chain.
inline CNoteOnEventOld* old_head_of(CNoteOnEvent* e)
{
    return static_cast<CNoteOnEventOld*>(e->head ? e->head : e);
}
