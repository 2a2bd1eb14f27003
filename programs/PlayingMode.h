#pragma once

#include <cstdint>

#include "programs/RefcntObj.h"

class CInstr;

// One playing mode (articulation) of a program and the instrument it plays.
class CPlayingMode : public CRefcntObj
{
public:
    CPlayingMode() {}
    ~CPlayingMode() override {}

    static constexpr int kNumParams = 47;
    static constexpr int kVelocitySpread = 26;

    int8_t patch = 0;
    int16_t bank = 0;
    CInstr* instr = nullptr;  // not owned; none while its file is not loaded
    float params[kNumParams] = {};
};

// The empty playing-mode pointer.
extern const CRefcntPtr<CPlayingMode> playing_mode_null;
