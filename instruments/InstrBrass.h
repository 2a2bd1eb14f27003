#pragma once

#include "instruments/InstrNew.h"

// The brass family (family code 3).
class CInstrBrass : public CInstrDefault
{
public:
    void init_instr_runtime() override;
};
