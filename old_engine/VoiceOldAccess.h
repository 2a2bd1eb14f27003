#pragma once

#include <cstdint>
#include <typeinfo>

#include "engine/TalvexEvent.h"
#include "old_engine/InstrOld.h"
#include "programs/InstrProgram.h"

// How the old engine reaches a note's instrument, playing mode and descriptors through
// its note event. Every look-up gives null when the link is missing or the index lies outside the
// instrument's lists, so callers test once and read safely.

// The playing mode the event plays; null without a program or modes.
inline const CPlayingMode* old_mode_of(const CNoteOnEvent* e)
{
    if (!e || !e->program)
        return nullptr;
    return e->program->playing_mode_at(e->playing_mode_ix).get();
}

// The old instrument a playing mode plays; null when there is none or it is not an old one.
// The voices ask for it several times a frame: an instrument of exactly the old class
// is recognised by its type alone, without the search of a dynamic cast.
inline CInstrOld* old_instr_of_mode(const CPlayingMode* m)
{
    CInstr* i = m ? m->instr : nullptr;
    if (!i)
        return nullptr;
    if (typeid(*i) == typeid(CInstrOld))
        return static_cast<CInstrOld*>(i);
    return dynamic_cast<CInstrOld*>(i);
}

// The old instrument a note event plays.
inline CInstrOld* old_instr_of(const CNoteOnEvent* e)
{
    return old_instr_of_mode(old_mode_of(e));
}

// The instrument's note descriptor at an index; null outside its list.
inline const CNoteDescOld* old_desc_at(const CInstrOld* instr, int64_t ix)
{
    if (!instr || ix < 0 || ix >= static_cast<int64_t>(instr->note_descs.size()))
        return nullptr;
    return instr->note_descs[static_cast<size_t>(ix)].get();
}

// The head of the event's player chain (a head without a head link is its own).
inline CNoteOnEventOld* old_head_of(CNoteOnEvent* e)
{
    return static_cast<CNoteOnEventOld*>(e && e->head ? e->head : e);
}

// A smoothed playing-mode parameter as its readers see it (off rule applied); 0 without
// a mode.
inline float old_mode_smoothed(const CPlayingMode* m, int ix)
{
    if (!m || ix < 0 || ix >= CPlayingMode::kNumSmoothed)
        return 0.0f;
    return CPlayingMode::apply_off_threshold(ix, m->played_smoothed(ix));
}

// A raw playing-mode parameter as its readers see it (off rule applied); 0 without a mode.
inline float old_mode_raw(const CPlayingMode* m, int ix)
{
    return m ? m->get_param_with_off(ix) : 0.0f;
}
