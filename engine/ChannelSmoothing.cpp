// Parameter changes on a channel (with its private program copy) and the smoothing of
// the channel's controls at every control tick.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "instruments/Instr.h"
#include "instruments/VoiceNew.h"
#include "instruments/vtal.h"
#include "programs/PlayerPlacement.h"

namespace {
// A change on a channel goes into the channel's private copy of its program, unless the
// first byte of the MIDI-enable pair asks for changes to the shared program itself.
// False when the copy could not be made: the change is dropped.
bool copy_program_unless_shared(CChannelNew& n)
{
    return n.core->midi_enable_pair[0] || n.copy_program_on_modify();
}
}  // namespace

void CChannelNew::set_param(ParamIx ix, ParamIxType type, float v, bool from_midi, bool clip)
{
    if (type == kChannelParam) {
        if (ix == kParamSustain) {
            sustain = v;
        } else if (ix == kParamVibratoDepth) {
            vibrato_target = v;
            if (!from_midi && program && copy_program_unless_shared(*this)) {
                const CRefcntPtr<CPlayingMode>& m = program->playing_mode_at(playing_mode_ix);
                if (m)
                    m->params[CPlayingMode::kVibratoDepthDefault] = v;
            }
        } else if (ix == kParamLevel) {
            level_target = v;
        }
        return;
    }
    if (type != kProgramParam && type != kPlayingModeParam)
        return;
    if (!program)
        return;
    if (type == kProgramParam) {
        int i = ix - kFirstProgramParam;
        if (i < 0 || i >= kNumProgramParams)
            return;
        if (clip)
            v = std::max(CInstrProgram::_params_min[i], std::min(v, CInstrProgram::_params_max[i]));
        if (!copy_program_unless_shared(*this))
            return;
        program->params[i] = v;
        program->smooth_countdown = 50;
        return;
    }
    if (ix < 0 || ix >= kNumPlayingModeParams)
        return;
    if (clip && playing_mode_ix >= 0 && ix != 0)
        v = std::max(CPlayingMode::_params_min[ix], std::min(v, CPlayingMode::_params_max[ix]));
    if (!copy_program_unless_shared(*this))
        return;
    const CRefcntPtr<CPlayingMode>& m = program->playing_mode_at(playing_mode_ix);
    if (!m)
        return;
    m->params[ix] = v;
    m->smooth_countdown = 50;
    if (ix == 2 || ix == 3) {
        for (auto it = voices.begin(); it != voices.end(); ++it) {
            CVoiceNew* voice = *it;
            CNoteOnEventNew* e = voice->note_event;
            if (e && e->program == program && e->playing_mode_ix == playing_mode_ix)
                voice->resp_dirty = 1;
        }
    }
}

CProgramCopyStorage* CChannelNew::storage_for(const CInstrProgram& source)
{
    for (CNamedCopyStorage& s : program_storages)
        if (s.name == source.name && s.storage.fits(source))
            return &s.storage;
    if (copy_storage.fits(source))
        return &copy_storage;
    for (CNamedCopyStorage& s : program_storages)
        if (s.storage.fits(source))
            return &s.storage;
    return nullptr;
}

bool CChannelNew::copy_program_on_modify()
{
    if (!program || program->is_modified_copy)
        return true;
    CRefcntPtr<CInstrProgram> source(program);
    CRefcntPtr<CInstrProgram> copy;
    // One private copy per name: an older copy of the name gives way, so the list grows
    // only for a name it does not hold.
    size_t held = 0;
    while (held < private_programs.size() && private_programs[held]->name != source->name)
        ++held;
    const bool block_processing = in_block_processing_of(core);
    if (block_processing) {
        // The list grows only on the message thread: a copy of a new name needs room
        // kept ahead.
        if (held == private_programs.size() && private_programs.size() >= private_programs.capacity()) {
            debug_printf("CChannelNew::copy_program_on_modify: no room for another private copy on channel %d; "
                         "change dropped\n",
                         channel_ix + 1);
            copy_storage_wanted.store(true, std::memory_order_release);
            return false;
        }
        // No heap and no lock here: the storage prepared ahead, whatever program the
        // channel plays by now (a MIDI program change may have chosen it this block).
        if (CProgramCopyStorage* storage = storage_for(*source))
            copy = storage->take_copy(*source);
        // Used or too small (the program grew since): the message thread prepares anew.
        copy_storage_wanted.store(true, std::memory_order_release);
        if (!copy) {
            debug_printf("CChannelNew::copy_program_on_modify: no prepared storage for a copy of %s on channel %d; "
                         "change dropped\n",
                         source->name.c_str(), channel_ix + 1);
            return false;
        }
    } else {
        copy = CInstrProgram::get();
        if (!copy)
            return false;
        copy->deep_copy(source);
        copy->resolve_instruments();
    }
    update_players(core->reverb, copy, static_cast<float>(core->get_fs()));
    copy->is_modified_copy = 1;
    if (held < private_programs.size())
        private_programs[held] = copy;
    else
        private_programs.push_back(copy);
    // Room for block processing's next copies of new names, kept here on the message
    // thread (block processing's own copies ask the message thread for it).
    if (!block_processing)
        keep_private_copy_room();
    set_program(copy, playing_mode_ix, false);
    copy.release();

    auto move_chain = [&](CNoteOnEvent* head) {
        if (head->program != source)
            return;
        int8_t mode = head->playing_mode_ix;
        for (CNoteOnEvent* p = head; p; p = p->next) {
            p->program = program;
            p->playing_mode_ix = mode;
        }
    };
    for (auto it = note_ons.begin(); it != note_ons.end(); ++it)
        move_chain(*it);
    for (auto it = old_part->note_ons.begin(); it != old_part->note_ons.end(); ++it)
        move_chain(*it);
    return true;
}

namespace {
// One smoothing step of the first n values, once per tick per object. The smoothed
// copies glide between played values (each held to its parameter's range), so a stored
// value far outside its range neither plays nor leaves a copy that never arrives.
template <typename T>
void smooth_object(T& obj, int n, unsigned tick, CSynthCore* core)
{
    if (obj.smooth_countdown > 0 && obj.last_tick != static_cast<int32_t>(tick)) {
        const float c = obj.smooth_coef;
        alignas(32) float target[CPlayingMode::kNumSmoothed];
        for (int i = 0; i < n; ++i) {
            obj.smoothed_params[i] = obj.played_smoothed(i);
            target[i] = obj.played(i);
        }
        vtalMulC_32f_I(c, obj.smoothed_params, static_cast<unsigned>(n));
        vtalAddProductC_32f(target, 1.0f - c, obj.smoothed_params, static_cast<unsigned>(n));
        --obj.smooth_countdown;
        obj.last_tick = static_cast<int32_t>(tick);
    }
    if (obj.smooth_countdown != 0)
        core->set_dirty(1);
}

float flush_tiny(float s)
{
    return std::fabs(s) < 1.2621774e-29f ? 0.0f : s;  // below 2^-96 counts as 0
}

// One tick of a pitch-bend group: target t (about -1..1), smoothed s (semitones).
void smooth_bend(int16_t& state, int32_t& glide_mode, float t, float& s, float& c, float range, bool wheel_mode)
{
    s = flush_tiny(s);
    auto free_step = [&](float coef) {
        s = coef * s + (1.0f - coef) * range * t;
        c = 0.95f * coef + 0.005f;
    };
    if (!wheel_mode) {
        state = 2;
        s = 0.1f * s + 0.9f * range * t;
        return;
    }
    switch (state) {
    case 2:
        glide_mode = 0;
        state = 0;
        free_step(0.1f);
        break;
    case 0:
        free_step(c);
        break;
    case 1:
        c = 0.1f;
        s = glide_mode == 1 ? 0.95f * s : 0.0f;
        if (glide_mode == 3 ? range * t > -0.125f : range * t < 0.125f)
            state = 0;
        break;
    default:
        break;
    }
}
}  // namespace

void CChannel::smooth_controls(unsigned tick)
{
    CChannelNew& n = chan_new;
    // The pitch-wheel captures of the hand-overs since the last tick, before the bend
    // is smoothed.
    n.apply_hand_overs();
    CSynthCore* core = n.core;
    float range = 0.0f;
    bool wheel_mode = false;
    if (n.program) {
        CInstrProgram& p = *n.program;
        smooth_object(p, CInstrProgram::kNumSmoothed, tick, core);
        const float c = p.smooth_coef;
        n.level = c * n.level + (1.0f - c) * n.level_target;
        const CRefcntPtr<CPlayingMode>& m = p.playing_mode_at(n.playing_mode_ix);
        float mod = m ? m->played(5) : 0.0f;
        n.vibrato = mod * n.vibrato + (1.0f - mod) * n.vibrato_target;
        if (m)
            smooth_object(*m, CPlayingMode::kNumSmoothed, tick, core);
        range = p.played(3);
        wheel_mode = p.params[CInstrProgram::kTalvexPitchWheel] != 0.0f;
    }
    if (n.channel_ix == 0) {
        float target = CSynthCore::tuning_semitones(CSynthCore::_tuning_hz_target);
        // An offset read from an old state is taken as stored; it plays within the
        // range of the tuning parameter.
        float offset = std::max(-100.0f, std::min(core->tuning_offset, 100.0f));
        core->tuning_offset = 0.82f * offset + 0.18f * target;
    }
    smooth_bend(n.bend_state, n.bend_glide_mode, n.bend, n.bend_smoothed, n.bend_coef, range, wheel_mode);

    CChannelOld& o = chan_old;
    o.bend = flush_tiny(o.bend);
    switch (o.wheel_state) {
    case 2:
        o.bend = 0.1f * o.bend + 0.9f * range * o.wheel;
        break;
    case 0:
    case 1:
        smooth_bend(o.wheel_state, o.capture_mode, o.wheel, o.bend, o.bend_coef, range, true);
        break;
    default:
        break;
    }
}
