#pragma once

#include "instruments/VoiceNew.h"

// The members that the period synthesis and the new-engine families share: the two
// frame positions of a period, their rates and descriptors.
class CVoiceDefault : public CVoiceNew
{
public:
    void trace_msg(CNoteOnEventNew* e) override;
    int16_t get_desc_ix() override { return desc_a; }

    int32_t second_frm_active = 0;
    float frm_pos_a = 0.0f;
    float frm_pos_b = 0.0f;
    float frm_rate_a = 0.0f;
    float frm_rate_b = 0.0f;
    int16_t desc_a = -1;
    int16_t desc_b = -1;
};
