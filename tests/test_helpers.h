#pragma once

// Small instruments and voices of the tests' own, built in the real voice pool.
#include "engine/SynthCore.h"
#include "engine/VoicePool.h"
#include "instruments/Instr.h"
#include "instruments/VoiceNew.h"

struct TestVoice : CVoiceNew
{
    static int constructed;
    static int destroyed;
    TestVoice() { ++constructed; }
    ~TestVoice() override { ++destroyed; }
    int16_t get_desc_ix() override { return -1; }
};

struct TestInstr : CInstrNew
{
    TestInstr() { version = 4.0f; }
    CVoiceNew* get_voice() override { return new_voice_in_pool<TestVoice>(CSynthCore::_voice_pool); }
};
