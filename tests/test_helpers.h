#pragma once

// Small instruments and voices of the tests' own, built in the real voice pool.
#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "engine/VoicePool.h"
#include "instruments/Instr.h"
#include "instruments/VoiceNew.h"

struct TestVoice : CVoiceNew
{
    inline static int constructed = 0;
    inline static int destroyed = 0;
    TestVoice() { ++constructed; }
    ~TestVoice() override { ++destroyed; }
    int16_t get_desc_ix() override { return -1; }
};

struct TestInstr : CInstrNew
{
    TestInstr() { version = 4.0f; }
    CVoiceNew* get_voice() override { return new_voice_in_pool<TestVoice>(CSynthCore::_voice_pool); }
};

// An instrument whose notes get one voice of class V each, sounding from the note on.
template <typename V>
struct OneVoiceInstr : TestInstr
{
    CVoiceNew* get_voice() override { return new_voice_in_pool<V>(CSynthCore::_voice_pool); }
    void schedule_voices(CChannelNew* channel, CNoteOnEventNew* note) override
    {
        note->scheduled = 1;
        CVoiceNew* v = get_voice();
        if (!v)
            return;
        v->init(channel, this, channel->fs, channel->adv);
        v->note_event = note;
        v->state = 1;
        note->voice = v;
        note->voice_msg_type = 1;
        note->note_state = CNoteOnEvent::kSounding;
        channel->voices.push_back(v);
    }
};
