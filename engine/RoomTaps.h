#pragma once

#include "engine/Reverb.h"

struct CPlayer;

// Computes the delay-and-gain taps of the players [first, last) of a program from the
// process-wide room, removes their common latency, normalises their loudest direct
// path and applies the section gain, which it returns (linear).
float init_players(CReverb& room, CPlayer* first, CPlayer* last, int count, float spread, float fs);
