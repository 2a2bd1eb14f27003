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
    // Tremolo: the stroke the voice plays towards, its step, the stroke at which it
    // loops back and the stroke counter of the accented recording.
    float stroke_ix = 0.0f;
    float stroke_step = 1.0f;
    int32_t last_stroke = 0;
    float stroke_ix_b = 0.0f;
    // Set when the voice carries on from the voice of the note before it (a legato
    // join played on in one voice): its first period continues that voice's periods in
    // the transform window they were made with.
    uint8_t carries_on = 0;
    CSynthWin* carried_win = nullptr;
    CSynthWin* carried_prev_win = nullptr;
    int32_t carried_mode = 0, carried_prev_mode = 0;
};
