#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ChannelNew.h"
#include "engine/Reverb.h"
#include "instruments/ExclusionRecord.h"
#include "programs/InstrProgram.h"

// A saved state is restored in two steps: its text is first read whole into the plain
// data below, without touching any engine, and only a text that read whole is then
// applied to the engine (under its locks).

// A program record read from the state: a program of its own, shared with nobody yet,
// and the controller assignments its (old) record asks for.
struct CStagedProgram
{
    CRefcntPtr<CInstrProgram> program;
    CCcAssignments controllers;
};

// One channel block as read.
struct CChannelBlockData
{
    float version = 1.0f;
    int8_t patch = -1;
    int16_t bank = 0;
    int16_t delay = 0;
    int16_t block = 0;
    bool has_keyswitch = false;
    int16_t keyswitch = 0;
    float level = 90.0f;
    float vibrato = 0.75f;
    int32_t mode = -1;
    std::vector<CStagedProgram> private_programs;
};

// One controller map as read: the parameter (ParamIx, or -1) of each row and slot.
struct CCcMapData
{
    int16_t map[CChannelNew::kCcRows][CChannelNew::kCcSlots];
};

// A whole bank chunk as read; the fields a layout lacks keep the values below or are
// left out by the apply step as that layout's version says.
struct CBankChunkData
{
    static constexpr int kNumChannels = 16;

    float version = 1.0f;
    int16_t midi_enable[2] = {1, 1};
    std::string bank_name;
    std::vector<CStagedProgram> programs;
    CChannelBlockData channels[kNumChannels];
    float tuning = 440.0f;  // Hz, or the semitone offset of the 2.5 to 2.8 layouts
    int32_t current_chan = 0;
    int16_t view = 1;
    int16_t level_on_cc7 = 0;
    CPos room = {20.0f, 32.36068f, 12.360681f};
    CPos l_ear = {0.0f, 0.0f, 0.0f};
    CPos r_ear = {0.0f, 0.0f, 0.0f};
    int32_t golden = 1;
    int32_t constrain = 0;
    int16_t keyswitch_start = -1;  // the one start of all channels of the 3.0 layout
    int16_t keyswitch_all = 1;
    int16_t delay_all = 1;
    int16_t cc_all = 1;
    // 16 maps from 5.0, one shared map from 3.1 to 4.x, none before.
    std::vector<CCcMapData> maps;
    std::vector<CExclusionRecord> exclusions;
};
