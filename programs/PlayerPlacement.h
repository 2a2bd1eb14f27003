#pragma once

#include "programs/InstrProgram.h"

class CReverb;

// Places the players of a program in the room from its placement parameters, sets
// their destination counts by its localization mode and computes their taps; the
// section gain goes into the program's players_gain.
void update_players(CReverb& room, const CRefcntPtr<CInstrProgram>& program, float fs);
