#pragma once

// The instrument classes: the abstract instrument and the new-format tree below it.
#include "instruments/InstrRoot.h"
#include "instruments/InstrNew.h"
