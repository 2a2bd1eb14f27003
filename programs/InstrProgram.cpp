#include "programs/InstrProgram.h"

#include <cstddef>

const CRefcntPtr<CPlayingMode> playing_mode_null;

const CRefcntPtr<CPlayingMode>& CInstrProgram::playing_mode_at(int ix) const
{
    if (playing_modes.empty())
        return playing_mode_null;
    if (ix < 0 || static_cast<size_t>(ix) >= playing_modes.size())
        return playing_modes.front();
    return playing_modes[static_cast<size_t>(ix)];
}

CInstr* instrument_of(const CRefcntPtr<CInstrProgram>& program, int mode_ix)
{
    if (!program)
        return nullptr;
    const CRefcntPtr<CPlayingMode>& mode = program->playing_mode_at(mode_ix);
    return mode ? mode->instr : nullptr;
}
