#include "instruments/InstrAltStrings.h"

void CInstrPizz::init_instr_runtime()
{
    CInstrBase::init_instr_runtime();
}
