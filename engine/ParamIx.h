#pragma once

#include <cstdint>

// One flat index space for every parameter: 0-46 playing-mode parameters, 47-66
// program parameters, 67-69 channel parameters, 70-150 engine-wide parameters,
// 151-160 tags the engine ignores, 161 and up control-panel fader slots, 227 none.
enum ParamIx : int32_t {
    kFirstProgramParam = 47,
    kParamLevel = 67,
    kParamVibratoDepth = 68,
    kParamSustain = 69,
    kFirstSynthParam = 70,
    kFirstFaderSlot = 161,
    kParamNone = 227,
};

constexpr int kNumPlayingModeParams = 47;
constexpr int kNumProgramParams = 20;

// The kind of a parameter index.
enum ParamIxType : int32_t {
    kPlayingModeParam = 0,
    kProgramParam = 1,
    kSynthParam = 2,
    kChannelParam = 3,
    kInvalidParam = 4,
    kCcNumberParam = 5,
};

// Request modes carried in bits 11-15 of a parameter id.
enum ParamRequestMode : int32_t {
    kRequestNative = 0,
    kRequestNormalised = 1,
    kRequestMidiCc = 2,
};

constexpr int32_t kNormalisedFlag = 0x800;
constexpr int32_t kCcAssignFlag = 0x1000;
constexpr int32_t kRequestModeMask = 0xF800;

// The stable external parameter numbers (NRPN, saved controller maps); -1 none.
enum GlobalParamId : int32_t {
    kGlobalParamNone = -1,
};

// The request mode of a parameter id (bits 11-15).
inline int param_request_mode(int32_t id)
{
    return (id >> 11) & 31;
}

// The index of a parameter id: the id with bits 11-15 cleared (higher bits stay).
inline int32_t param_ix_of(int32_t id)
{
    return id & ~kRequestModeMask;
}

// The kind of a parameter id, after its request-mode bits are cleared.
inline ParamIxType param_ix_type(int32_t id)
{
    uint32_t ix = static_cast<uint32_t>(param_ix_of(id));
    if (ix < 47)
        return kPlayingModeParam;
    if (ix - 47 < 20)
        return kProgramParam;
    if (ix - 67 < 3)
        return kChannelParam;
    if (ix - 70 < 81)
        return kSynthParam;
    return kInvalidParam;
}
