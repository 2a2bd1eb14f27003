#pragma once

#include <deque>

#include "programs/PlayingMode.h"
#include "programs/RefcntObj.h"

// An instrument program: its playing modes, players and parameters.
class CInstrProgram : public CRefcntObj
{
public:
    CInstrProgram() {}
    ~CInstrProgram() override {}

    // The playing mode at an index; an index outside the program's modes gives its
    // first mode, a program without modes gives the empty pointer.
    const CRefcntPtr<CPlayingMode>& playing_mode_at(int ix) const;

    std::deque<CRefcntPtr<CPlayingMode>> playing_modes;
};

// The empty program pointer: a channel without a program holds it, and look-ups that
// find nothing return it.
extern const CRefcntPtr<CInstrProgram> NULL_INSTR_PROGRAM_PTR;

// The instrument that a program plays in a playing mode; null without a program, a
// playing mode or a loaded instrument.
CInstr* instrument_of(const CRefcntPtr<CInstrProgram>& program, int mode_ix);
