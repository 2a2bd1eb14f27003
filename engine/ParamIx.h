#pragma once

#include <cstdint>

// One flat index space for every parameter: 0-46 playing-mode parameters, 47-66
// program parameters, 67-69 channel parameters, 70-150 engine-wide parameters,
// 161 and up control-panel fader slots, 227 none.
enum ParamIx : int32_t {
    kParamNone = 227,
};

// The kind of a parameter index.
enum ParamIxType : int32_t {
    kPlayingModeParam = 0,
    kProgramParam = 1,
    kSynthParam = 2,
    kChannelParam = 3,
    kInvalidParam = 4,
    kCcNumberParam = 5,
};

// The stable external parameter numbers (NRPN, saved controller maps); -1 none.
enum GlobalParamId : int32_t {
    kGlobalParamNone = -1,
};
