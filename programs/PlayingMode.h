#pragma once

#include "programs/RefcntObj.h"

class CInstr;

// One playing mode (articulation) of a program and the instrument it plays.
class CPlayingMode : public CRefcntObj
{
public:
    CPlayingMode() {}
    ~CPlayingMode() override {}

    CInstr* instr = nullptr;  // not owned; none while its file is not loaded
};

// The empty playing-mode pointer.
extern const CRefcntPtr<CPlayingMode> playing_mode_null;
