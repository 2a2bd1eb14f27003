#pragma once

#include <deque>

#include "programs/InstrProgram.h"

// An engine's program library: counted pointers to programs in library order.
class CInstrProgramList : public std::deque<CRefcntPtr<CInstrProgram>>
{
};
