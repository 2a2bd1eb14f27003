#include "old_engine/VoiceOld.h"

#include "engine/SynthCore.h"

CVoiceOld::~CVoiceOld()
{
    channel = nullptr;
    event = nullptr;
}

void CVoiceOld::init(CChannelOld* channel_, CNoteOnEventOld* event_, double fs_, int hop_)
{
    channel = channel_;
    event = event_;
    state = kIdle;
    if (hop_ != hop) {
        hop = hop_;
        fs = fs_;
    }
}

void CVoiceOld::process(int, unsigned) {}

void CVoiceOld::destroy(CVoiceOld* voice)
{
    if (!voice)
        return;
    if (!CSynthCore::_voice_pool.is_handed_out(voice)) {
        CSynthCore::_voice_pool.free_block(voice);  // counts and reports the refusal
        return;
    }
    voice->~CVoiceOld();
    CSynthCore::_voice_pool.free_block(voice);
}
