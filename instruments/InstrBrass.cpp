#include "instruments/InstrBrass.h"

void CInstrBrass::init_instr_runtime()
{
    CInstrBase::init_instr_runtime();
}
