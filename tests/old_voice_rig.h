#pragma once

// An engine, its first channel's old half, a program with one playing mode and a small
// old instrument held in memory, and one note event bound to one old voice: the voice's
// set-up steps, its per-frame values and its span renderer run on them directly, and
// the renderer adds into the engine's real output rings, which the rig reads back.
#include <cmath>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "old_engine/InstrOld.h"
#include "old_engine/VoiceOld.h"

// A small old instrument: one descriptor (note 69, note part from frame 2) over 20
// frames of flat tracks and bands at 0 dB, a spectral model that adds nothing, a level
// range of 0 to 127, no transients and no noise records.
inline std::unique_ptr<CInstrOld> small_old_instrument()
{
    auto in = std::make_unique<CInstrOld>();
    in->set_version(3.0f);
    in->hop = 256;
    in->log2_hop = 8;
    in->rate = 44100.0;
    in->family = 1;
    in->num_frames = 20;
    in->pitch_track.assign(20, 0.0f);
    in->level_track.assign(20, 0.0f);
    in->gain_track.assign(20, 0.0f);
    auto d = std::make_unique<CNoteDescOld>();
    d->body_frame = 2;
    d->type = 2;
    d->last_frame = 19;
    d->pitch = 69;
    d->length = 18;
    d->band_codes.assign(CNoteDescOld::kBands, -1);
    in->note_descs.push_back(std::move(d));
    in->max_bands = CVoiceOld::kBands;
    in->band_db.alloc_columns(CVoiceOld::kBands, 20);
    in->model_weights.alloc_columns(CVoiceOld::kBands, 4);
    in->model_bias.assign(CVoiceOld::kBands, 0.0f);
    in->model_gain.assign(CVoiceOld::kBands, 0.0f);
    in->model_offset.assign(CVoiceOld::kBands, 0.0f);
    in->input_scale.assign(4, 1.0f);
    in->input_offset.assign(4, 0.0f);
    in->noise_scale = 1.0f;
    in->value_lo = 0.0f;
    in->value_hi = 127.0f;
    in->gain_map = {0.0f, 0.0f, -60.0f, 0.0f};
    in->veb_coefs = {1.0f, 0.0f, 1.0f, 1.0f};
    in->transient_map = {0.0f, 1.0f, -60.0f, 0.0f};
    in->dominance = {1.0f, 0.0f};
    in->kind_weights = {1.0f, 0.0f};
    in->init_instr_runtime();
    return in;
}

struct OldVoiceRig
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CChannelOld* chan = nullptr;
    CRefcntPtr<CInstrProgram> prog = CInstrProgram::get();
    CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
    std::unique_ptr<CInstrOld> instr = small_old_instrument();
    CNoteOnEventOld* event = nullptr;
    std::unique_ptr<CVoiceOld> voice = std::make_unique<CVoiceOld>();

    explicit OldVoiceRig(double fs = 44100.0)
    {
        core->set_fs(fs);
        chan = &core->channel_at(0)->chan_old;
        mode->instr = instr.get();
        prog->playing_modes.push_back(mode);
        prog->players_gain = 1.0f;
        prog->smoothed_params[CVoiceOld::kPan] = 0.5f;
        for (CPlayer& p : prog->players)
            p.num_dests = 0;  // pan placement
        core->sample_clock = 0;
        core->reverb.write_pos = 0;
        event = static_cast<CNoteOnEventOld*>(CNoteOnEvent::get_note_on_event());
        event->program = prog;
        event->playing_mode_ix = 0;
        event->note = 69;
        event->velocity = 100;
        event->player_ix = 0;
        event->old_desc_ix = 0;
        voice->init(chan, event, chan->fs, chan->adv);
    }
    ~OldVoiceRig()
    {
        CNoteOnEvent::free_note_on_event(event);
        mode->instr = nullptr;
        prog->playing_modes.clear();
    }

    // A sounding frame start: frame_left at the hop, the voice's clock at the engine's.
    void frame_start()
    {
        voice->frame_left = voice->hop;
        voice->time = static_cast<int32_t>(core->sample_clock);
    }

    // Renders k samples of the current frame and returns the left and right ring
    // samples it wrote (and clears them).
    void render(int k, std::vector<float>* left, std::vector<float>* right = nullptr)
    {
        voice->render_span(k);
        CReverb& r = core->reverb;
        for (int i = 0; i < k; ++i) {
            const int p = (r.write_pos + i) & r.ring_mask;
            if (left)
                left->push_back(r.ring_l[p]);
            if (right)
                right->push_back(r.ring_r[p]);
            r.ring_l[p] = r.ring_r[p] = 0.0f;
        }
        r.write_pos = (r.write_pos + k) & r.ring_mask;
        core->sample_clock += static_cast<uint32_t>(k);
        voice->time += k;
        voice->frame_left -= k;
    }

    // Both ears summed, for n samples.
    std::vector<float> render_sum(int k)
    {
        std::vector<float> l, r;
        render(k, &l, &r);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] += r[i];
        return l;
    }
};

// The sum of |x| over a signal.
inline double abs_sum(const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += std::fabs(v);
    return s;
}
