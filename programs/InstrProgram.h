#pragma once

#include "programs/RefcntObj.h"

// An instrument program: its playing modes, players and parameters. The engine core
// refers to programs only through counted pointers so far.
class CInstrProgram : public CRefcntObj
{
public:
    CInstrProgram() {}
    ~CInstrProgram() override {}
};

// The empty program pointer: a channel without a program holds it, and look-ups that
// find nothing return it.
extern const CRefcntPtr<CInstrProgram> NULL_INSTR_PROGRAM_PTR;
