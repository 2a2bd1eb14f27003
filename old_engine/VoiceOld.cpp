#include "old_engine/VoiceOld.h"

#include "engine/SynthCore.h"

EMatrix<int16_t> CVoiceOld::_harmstab;
CHarmstab* CVoiceOld::_harmstab_holder = nullptr;

CHarmstab::~CHarmstab() {}

CVoiceOld::CVoiceOld() {}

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
    frame_left = INT32_MAX;
    if (hop_ != hop) {
        hop = hop_;
        fs = fs_;
    }
}

void CVoiceOld::gen_VEB(float* x, float* y, float* z)
{
    *x = *y = *z = 0.0f;
}
void CVoiceOld::sig_db_env_setup(float) {}
void CVoiceOld::gen_G_db() {}
void CVoiceOld::init_harms_tilt() {}
void CVoiceOld::init_extend_filters() {}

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
