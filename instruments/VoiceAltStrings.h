#pragma once

#include "instruments/Env.h"
#include "instruments/VoiceDefault.h"

// The voice of the string articulations: two gain envelopes over the frame weights,
// the release countdown and the note level. The sustain loop keeps its turn frame in
// family_frm and its started flag in family_byte.
class CVoiceAltStrings : public CVoiceDefault
{
public:
    float frm_weight_a = 0.0f;
    float frm_weight_b = 0.0f;
    CEnv gain_env_a;
    CEnv gain_env_b;
    int32_t release_periods = 0;
    float vel_dbgain = 0.0f;
};
