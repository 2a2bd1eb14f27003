#pragma once

// A small note model of the tests' own over the period synthesis: it plays the
// recorded note nearest to the played one through its attack, loops its sustain frames
// and plays its release frames after the note's length, cross-fading each frame into
// the next. Used by the voice tests and the benchmark.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "engine/VoicePool.h"
#include "instruments/InstrNew.h"
#include "instruments/Pitch2Freq.h"
#include "instruments/VoiceDefault.h"
#include "instruments/VoiceKernels.h"
#include "instruments/WinChoice.h"

struct CVoiceTestFamily : CVoiceDefault
{
};

struct CInstrTestFamily : CInstrDefault
{
    enum : int32_t { kSustain = 2, kRelease = 5 };
    // Frames by which a voice advances per pitch period.
    float frm_rate = 0.25f;

    CVoiceNew* get_voice() override { return new_voice_in_pool<CVoiceTestFamily>(CSynthCore::_voice_pool); }
    void free_voice(CVoiceNew* v) override { destroy_voice_new(v); }

    const CNoteDescNew* desc_of(const CVoiceDefault* v) const
    {
        return v->desc_a >= 0 && v->desc_a < static_cast<int>(note_descs.size()) ? note_descs[v->desc_a].get() : nullptr;
    }

    void note_setup(CVoiceNew* vn) override
    {
        auto* v = static_cast<CVoiceDefault*>(vn);
        int best = -1;
        for (size_t i = 0; i < note_descs.size(); ++i)
            if (best < 0 || std::abs(note_descs[i]->note - v->note) < std::abs(note_descs[best]->note - v->note))
                best = static_cast<int>(i);
        v->desc_a = v->desc_b = static_cast<int16_t>(best);
        const CNoteDescNew* d = desc_of(v);
        v->frm_pos_a = d ? static_cast<float>(d->first_frm) : 0.0f;
        v->frm_pos_b = v->frm_pos_a + 1.0f;
        v->second_frm_active = 1;
        v->frm_rate_a = v->frm_rate_b = frm_rate;
        v->note_f0 = pitch2freq.note_f0(v->note);
        CSynthWin* w = choose_synth_win(CSynthCore::_synthwins, v->note_f0, v->fs);
        v->win_new = v->win_next = v->win_cur = w;
        v->period_mode = kPeriodAttack;
        v->state = kSustain;
        v->resp_dirty = 1;
        v->smooth_restart = 1;
        gen_spec_resp_smooth_params(v, 0.5f, 0.95f);
    }

    void note_state_machine(CVoiceNew* vn) override
    {
        auto* v = static_cast<CVoiceDefault*>(vn);
        shift_period_pipeline(v);
        if (v->state == CVoiceNew::kNotStarted) {
            note_setup(v);
            return;
        }
        const CNoteDescNew* d = desc_of(v);
        if (!d) {
            end_note(v);
            return;
        }
        const CNoteOnEventNew* e = v->note_event;
        const bool ended = v->release_req || (e && e->length && static_cast<int32_t>(v->samp_pos - e->time) >= static_cast<int32_t>(e->length));
        if (v->state == kSustain && ended) {
            v->state = kRelease;
            v->frm_pos_a = static_cast<float>(d->release_frm);
        }
        v->frm_pos_a += v->frm_rate_a;
        if (v->state == kSustain && d->loop_end_frm > d->loop_start_frm && v->frm_pos_a >= d->loop_end_frm)
            v->frm_pos_a -= static_cast<float>(d->loop_end_frm - d->loop_start_frm);
        v->frm_pos_b = floor_of(v->frm_pos_a) + 1.0f;
        if (v->state == kRelease && v->frm_pos_a >= d->last_frm)
            end_note(v);
    }

    // The last period fades out the second half of the last transform.
    static void end_note(CVoiceNew* v)
    {
        v->state = CVoiceNew::kFinished;
        v->period_mode = v->prev_period_mode = kPeriodTail;
    }

    void update_pitch(CVoiceNew* v) override
    {
        float p = static_cast<float>(v->note) + v->calc_detune() / 100.0f;
        if (v->channel)
            p += v->channel->bend_smoothed + v->channel->core->tuning_offset;
        v->pitch = p;
    }

    void get_g(CVoiceDefault* v, float* g1, float* g2) override
    {
        float f = v->frm_pos_a - floor_of(v->frm_pos_a);
        *g1 = 1.0f - f;
        *g2 = f;
    }
};

// Moves the instrument data of a built instrument into a test family.
inline std::unique_ptr<CInstrTestFamily> make_test_family(std::unique_ptr<CInstrBase> built)
{
    auto f = std::make_unique<CInstrTestFamily>();
    static_cast<CInstrFileData&>(*f) = std::move(static_cast<CInstrFileData&>(*built));
    f->set_version(built->get_version());
    f->set_name(built->get_name());
    f->init_instr_runtime();
    return f;
}
