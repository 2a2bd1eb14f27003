#pragma once

#include <cstdint>

#include "instruments/Env.h"
#include "instruments/VoiceDefault.h"

// The voice of the brass family: two frame streams (body and attack or slur), the
// envelopes of level, mix and frame speed, and the modulation oscillator that moves
// level and pitch.
class CVoiceBrass : public CVoiceDefault
{
public:
    // Frame modes.
    enum : uint8_t {
        kFrmSustain = 2,
        kFrmSlur = 3,
        kFrmSlurXfade = 4,
        kFrmQuick = 5,
        kFrmQuickBody = 6,
        kFrmLeadIn = 7,
        kFrmPlainSlur = 8,
        kFrmAccent = 9,
        kFrmReleaseOsc = 10,
        kFrmFrozen = 11,
        kFrmNaturalRelease = 12,
    };

    uint8_t frm_mode = 0;
    int32_t end_frm = 0;
    int32_t start_samp = 0;
    float level = 0.0f;  // dB, or a linear gain in the linear part of a release
    float gain_db = 0.0f;
    float mix = 0.0f;
    CEnv level_env;
    CEnv mix_env;
    CEnv speed_env;
    float b_factor = 1.0f;
    float slur_gain = 1.0f;
    float voice_release_secs = -1.0f;
    // A lead-in on the frames its partner plays: the frames it reads lie this many
    // after its position (0: its own lead-in frames), and their recording's pitch.
    float lead_offset = 0.0f;
    float lead_pitch = 0.0f;
    // A hand-over's fade (handover_fade set): the voice's amplitude falls linearly as
    // its successor's lead-in rises, its colour kept at the level it had
    // (fade_level_db): the two voices of one player sum to its level.
    uint8_t handover_fade = 0;
    float fade_level_db = 0.0f;
    float mod_out = 0.0f;
    float mod_phase = 0.0f;
    float mod_rate = 0.0f;
    float mod_rate_base = 0.0f;
    float mod_amp = 0.0f;
    float mod_depth = 0.0f;
    float mod_depth_step = 0.0f;
    float mod_level_scale = 0.0f;
    float mod_pitch_scale = 0.0f;
    uint8_t mod_stage = 0;
    // The playing mode's tilt-and-parity response, rebuilt when resp_dirty is set.
    float tilt_resp[kRespSize] = {};
};
