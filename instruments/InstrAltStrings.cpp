/*
 * Both set-ups add nothing of their own to the base runtime initialisation.
 */
#include "instruments/InstrAltStrings.h"

void CInstrTrem::init_instr_runtime()
{
    CInstrBase::init_instr_runtime();
}

void CInstrSulpont::init_instr_runtime()
{
    CInstrBase::init_instr_runtime();
}
