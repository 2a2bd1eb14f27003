// Reading and writing parameters by id through the engine interface, and the
// conversion between native and normalised values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "engine/rounding.h"
#include "programs/ParamScaling.h"

namespace {
const float kGainPivot = 0.70866144f;  // 90/127 in single precision
const float kGainUpper = 1.0f - kGainPivot;

// Two parabolas that meet at 0 on the pivot, which gives fine control around it: position 1 gives
// 18, the pivot 0, position 0.5 about -8.7 and position 0 gives -100.
float gain_unscale(float x)
{
    if (x >= kGainPivot) {
        float r = (x - kGainPivot) / kGainUpper;
        return 18.0f * r * r;
    }
    float r = (x - kGainPivot) / kGainPivot;
    return -100.0f * r * r;
}

// Inverse of gain_unscale. The sign of v picks the branch, so each square root gets a non-negative
// argument: 4.5 gives r = 0.5 and position 0.854, -25 gives r = 0.5 on the lower side and position
// 0.354.
float gain_scale(float v)
{
    if (v >= 0.0f)
        return kGainPivot + kGainUpper * std::sqrt(v / 18.0f);
    return kGainPivot - kGainPivot * std::sqrt(v / -100.0f);
}

// These indexes share one linear range of 1 to 99, so position 0.5 is 50.
bool is_room_metres(int ix)
{
    return ix == 138 || ix == 139 || ix == 140 || ix == 142;
}

// The engine-wide and type-4/5 fixed curves, normalised to native.
float synth_unscale(int ix, float x)
{
    // Position 0.5 is 413 + 27 = 440. The value is held to 413 to 467 before rounding, so a
    // position outside 0 to 1 cannot leave the range.
    if (ix == 70) {
        float hz = std::max(413.0f, std::min(413.0f + 54.0f * x, 467.0f));
        return static_cast<float>(round_half_down(hz, 440));
    }
    if (ix == 72 || (ix >= 88 && ix <= 103))
        return 4096.0f * x;
    if (ix == 74)
        return 16.0f * x;
    if (is_room_metres(ix))
        return 1.0f + 98.0f * x;
    // Covers -1 to 127 in 128 steps: position 0 is -1 and position 0.5 is 63.
    if (ix == 145)
        return 128.0f * x - 1.0f;
    if (ix >= 146 && ix <= 150)
        return 0.0f;
    return x;  // other indexes 71-144
}

// Inverse of synth_unscale for the curves listed here, without clamping: a native value outside
// its range gives a position outside 0 to 1.
float synth_scale(int ix, float v)
{
    if (ix == 70)
        return (v - 413.0f) / 54.0f;
    if (ix == 72 || (ix >= 88 && ix <= 103))
        return v / 4096.0f;
    if (ix == 74)
        return v / 16.0f;
    if (is_room_metres(ix))
        return (v - 1.0f) / 98.0f;
    if (ix == 145)
        return (v + 1.0f) / 128.0f;
    return v;
}

// Only the level has a native range other than 0 to 1, so 0.5 becomes 63.5; the other channel
// parameters pass through.
float channel_unscale(int ix, float x)
{
    return ix == kParamLevel ? 127.0f * x : x;
}

float channel_scale(int ix, float v)
{
    return ix == kParamLevel ? v / 127.0f : v;
}

// Cuts at 255 bytes and always terminates, so out must have room for kNameBufferSize bytes
// whatever the text's length.
void copy_text(char* out, const std::string& text)
{
    if (!out)
        return;
    size_t n = std::min(text.size(), kNameBufferSize - 1);
    memcpy(out, text.data(), n);
    out[n] = '\0';
}
}  // namespace

// Controller numbers, invalid and engine-wide types are answered before the channel is looked up,
// so they convert with any channel argument. The rest need a channel, and mode and program
// parameters also need its current program; without them x is returned as it came.
float CSynthCore::unscale_param(int ix, ParamIxType type, int chan, float x)
{
    ix = param_ix_of(ix);
    // Controller rows run from -1 to 127, so row 64 sits at position 65/128 = 0.5078.
    if (type == kCcNumberParam)
        return 128.0f * x - 1.0f;
    if (type == kInvalidParam)
        return 0.0f;
    if (type == kSynthParam)
        return synth_unscale(ix, x);
    CChannel* c = channel_at(chan);
    if (!c)
        return x;
    if (type == kChannelParam)
        return channel_unscale(ix, x);
    CChannelNew& n = c->chan_new;
    if (type == kPlayingModeParam) {
        if (!n.program || n.playing_mode_ix < 0 || ix < 0 || ix >= kNumPlayingModeParams)
            return x;
        // Index 0 has the two-sided gain curve; its entry in the style table is not consulted.
        if (ix == 0)
            return gain_unscale(x);
        return unscale_by_style(CPlayingMode::_params_style[ix], x, CPlayingMode::_params_min[ix],
                                CPlayingMode::_params_max[ix], CPlayingMode::_params_default[ix]);
    }
    // The program tables start at zero, while program indexes start at kFirstProgramParam; the
    // range check below keeps an index of another kind out of the tables.
    int i = ix - kFirstProgramParam;
    if (!n.program || i < 0 || i >= kNumProgramParams)
        return x;
    return unscale_by_style(CInstrProgram::_params_style[i], x, CInstrProgram::_params_min[i],
                            CInstrProgram::_params_max[i], CInstrProgram::_params_default[i]);
}

// Mirrors unscale_param branch by branch, so a curve changed in one must be changed in the other
// or a value read back normalised will not match the one written. Unlike its counterpart it
// answers 0 until the engine is initialised.
float CSynthCore::scale_param(int ix, ParamIxType type, int chan, float v)
{
    if (!inited)
        return 0.0f;
    ix = param_ix_of(ix);
    if (type == kCcNumberParam)
        return (v + 1.0f) / 128.0f;
    if (type == kInvalidParam)
        return 0.0f;
    if (type == kSynthParam)
        return synth_scale(ix, v);
    CChannel* c = channel_at(chan);
    if (!c)
        return v;
    if (type == kChannelParam)
        return channel_scale(ix, v);
    CChannelNew& n = c->chan_new;
    if (type == kPlayingModeParam) {
        if (!n.program || n.playing_mode_ix < 0 || ix < 0 || ix >= kNumPlayingModeParams)
            return v;
        if (ix == 0)
            return gain_scale(v);
        return scale_by_style(CPlayingMode::_params_style[ix], v, CPlayingMode::_params_min[ix],
                              CPlayingMode::_params_max[ix], CPlayingMode::_params_default[ix]);
    }
    int i = ix - kFirstProgramParam;
    if (!n.program || i < 0 || i >= kNumProgramParams)
        return v;
    return scale_by_style(CInstrProgram::_params_style[i], v, CInstrProgram::_params_min[i], CInstrProgram::_params_max[i],
                          CInstrProgram::_params_default[i]);
}

// Splits the id into request mode, index and type, brings the value to native units, then hands it
// to the channel or the engine-wide setter. The two unnamed arguments, mode and program, have no
// effect.
void CSynthCore::set_param(int id, float value, int chan, int, int, bool clip)
{
    // The id is passed before it is split because it decides how many engines are locked. This
    // must come first: taking every engine's lock while already holding this one's would invert
    // the lock order.
    CParamWriteLock lock(*this, id);
    if (!inited || !std::isfinite(value))
        return;
    const int mode = param_request_mode(id);
    const int32_t ix = param_ix_of(id);
    const ParamIxType type = param_ix_type(id);
    // A controller assignment carries a row number, not a parameter value, so it leaves before any
    // scaling or range check.
    if (mode == kRequestMidiCc) {
        set_param_midi_cc(ix, value, chan);
        return;
    }
    // A level of 1.2 becomes 152.4 and is held to 127. The caller's clip flag therefore counts
    // only for native requests.
    if (mode == kRequestNormalised) {
        value = hold_to_range(ix, type, unscale_param(ix, type, chan, value));
        clip = true;
    } else if (mode != kRequestNative) {
        return;
    }
    if (type == kPlayingModeParam || type == kProgramParam || type == kChannelParam)
        set_channel_param_unscaled(static_cast<ParamIx>(ix), type, value, chan, clip);
    else if (type == kSynthParam)
        set_synth_param_unscaled(static_cast<ParamIx>(ix), value);
}

// Takes a native value; set_param reaches it with the engine's lock already held.
void CSynthCore::set_channel_param_unscaled(ParamIx ix, ParamIxType type, float v, int chan, bool clip)
{
    CChannel* c = channel_at(chan);
    if (!c || !std::isfinite(v))
        return;
    if (ix == 55)
        v = CInstrProgram::whole_players(v);
    c->chan_new.set_param(ix, type, v, false, clip);
    // Style stays 0 for channel parameters and for indexes outside the tables, so none of them can
    // start the room check below.
    int16_t style = 0;
    if (type == kPlayingModeParam && ix >= 0 && ix < kNumPlayingModeParams)
        style = CPlayingMode::_params_style[ix];
    else if (type == kProgramParam && ix - kFirstProgramParam >= 0 && ix - kFirstProgramParam < kNumProgramParams)
        style = CInstrProgram::_params_style[ix - kFirstProgramParam];
    // Runs after the value is stored, and only for parameters whose style is 5.
    if (style == 5)
        enforce_room_constraints(kListenerMoved, v);
    dirty = 1;
}

// Engine-wide values pass unchanged because get_param_max has no entry for most of them and
// answers 0; clamping would flatten index 74, for example, to 0.
float CSynthCore::hold_to_range(int32_t ix, ParamIxType type, float v)
{
    if (type != kPlayingModeParam && type != kProgramParam && type != kChannelParam)
        return v;
    if (ix == kParamSustain)
        return v;  // the raw pedal value, read by no voice
    return std::max(get_param_min(ix), std::min(v, get_param_max(ix)));
}

// Answers in the form the request mode asks for: the native value, its normalised position, or the
// controller row assigned to the parameter. An unknown mode gives 0.
float CSynthCore::get_param(int id, int chan, int, int)
{
    CTalvexMutex lock(engine_mutex);
    if (!inited)
        return 0.0f;
    const int mode = param_request_mode(id);
    const int32_t ix = param_ix_of(id);
    const ParamIxType type = param_ix_type(id);
    // Reads the stored target rather than the smoothed value, so a caller sees what was last set
    // and not a point on the way there.
    auto native = [&]() -> float {
        if (type == kPlayingModeParam || type == kProgramParam || type == kChannelParam) {
            CChannel* c = channel_at(chan);
            return c ? c->chan_new.get_param(static_cast<ParamIx>(ix), false) : 0.0f;
        }
        if (type == kSynthParam)
            return get_synth_param_unscaled(static_cast<ParamIx>(ix));
        return 0.0f;
    };
    if (mode == kRequestNative)
        return native();
    if (mode == kRequestNormalised)
        return scale_param(ix, type, chan, native());
    if (mode == kRequestMidiCc) {
        // A controller query looks at the current channel; the chan argument is not used here.
        CChannel* c = channel_at(current_chan_ix);
        if (!c)
            return -1.0f;
        const int16_t wanted = static_cast<int16_t>(id & 0x7FF);
        int row = -1;
        // The scan does not stop at a match, so the highest row wins: a parameter assigned to rows
        // 7 and 11 reports 11.
        for (int r = 0; r < CChannelNew::kCcRows; ++r)
            for (int16_t slot : c->chan_new.cc_map[r])
                if (slot == wanted)
                    row = r;
        // With both switches on, a parameter whose own enable flag is 0 reports -1, as if
        // unassigned. A negative flag index means it has no such flag, and the row stands.
        if (midi_enable_pair[0] && midi_enable_pair[1] && row >= 0) {
            int flag = CInstrProgram::get_param_ix_midi_enable_for(id & 0x7FF);
            if (flag >= 0 && c->chan_new.get_param(static_cast<ParamIx>(flag), false) == 0.0f)
                return -1.0f;
        }
        return static_cast<float>(row);
    }
    return 0.0f;
}

// Serves both views of a parameter: with smoothed set it returns the gliding value where one
// exists, otherwise the target. A missing program or playing mode reads as 0 instead of failing.
float CChannelNew::get_param(ParamIx ix_, bool smoothed)
{
    const int32_t ix = param_ix_of(ix_);
    if (ix >= 0 && ix < kNumPlayingModeParams) {
        if (!program)
            return 0.0f;
        const CRefcntPtr<CPlayingMode>& m = program->playing_mode_at(playing_mode_ix);
        if (!m)
            return 0.0f;
        // Only the first kNumSmoothed entries have a smoothed copy; beyond them the stored value
        // is returned even when smoothed is asked for. The off threshold is applied on reading, so
        // the stored value stays as it was.
        float v = smoothed && ix < CPlayingMode::kNumSmoothed ? m->smoothed_params[ix] : m->params[ix];
        return CPlayingMode::apply_off_threshold(ix, v);
    }
    if (ix >= kFirstProgramParam && ix < kFirstProgramParam + kNumProgramParams) {
        if (!program)
            return 0.0f;
        int i = ix - kFirstProgramParam;
        return smoothed && i < CInstrProgram::kNumSmoothed ? program->smoothed_params[i] : program->params[i];
    }
    // The pedal has no smoothed copy, so both views are the same.
    if (ix == kParamSustain)
        return sustain;
    if (ix == kParamVibratoDepth)
        return smoothed ? vibrato : vibrato_target;
    if (ix == kParamLevel)
        return smoothed ? level : level_target;
    return 0.0f;
}

// Expects a bare index, as hold_to_range passes it: request-mode bits are not removed here.
float CSynthCore::get_param_min(int ix)
{
    if (ix >= 0 && ix < kNumPlayingModeParams)
        return CPlayingMode::_params_min[ix];
    if (ix >= kFirstProgramParam && ix < kFirstProgramParam + kNumProgramParams)
        return CInstrProgram::_params_min[ix - kFirstProgramParam];
    if (ix == 70)
        return 413.0f;
    return 0.0f;
}

float CSynthCore::get_param_max(int ix)
{
    if (ix >= 0 && ix < kNumPlayingModeParams)
        return CPlayingMode::_params_max[ix];
    if (ix >= kFirstProgramParam && ix < kFirstProgramParam + kNumProgramParams)
        return CInstrProgram::_params_max[ix - kFirstProgramParam];
    if (ix == kParamLevel)
        return 127.0f;
    if (ix == kParamVibratoDepth || ix == kParamSustain)
        return 1.0f;
    if (ix == 70)
        return 467.0f;
    // Reached by indexes without a recorded range, so this 0 is a fallback and not a real upper
    // limit.
    return 0.0f;
}

// Both maps are keyed by the bare index. A hit in the program's map wins over one in the playing
// mode's map.
ParamIx CSynthCore::get_param_ix_in_gui_map(ParamIx ix, int prog, int mode)
{
    if (prog < 0 || static_cast<size_t>(prog) >= program_list.size())
        return kParamNone;
    const ParamIx key = static_cast<ParamIx>(param_ix_of(ix));
    const CInstrProgram& p = *program_list[static_cast<size_t>(prog)];
    auto it = p.gui_map.find(key);
    if (it != p.gui_map.end())
        return it->second;
    // Checked only after the program's map has missed, so a program-wide slot resolves even with a
    // mode of -1.
    if (mode < 0 || static_cast<size_t>(mode) >= p.playing_modes.size())
        return kParamNone;
    const CPlayingMode& m = *p.playing_modes[static_cast<size_t>(mode)];
    auto mt = m.gui_map.find(key);
    return mt != m.gui_map.end() ? mt->second : kParamNone;
}

void CSynthCore::get_param_name(ParamIx ix, char* out, int mode, int prog)
{
    if (!out)
        return;
    // Emptied first, so each early return and each index without a name leaves a valid string.
    out[0] = '\0';
    if (!inited || mode < 0 || prog < 0 || static_cast<size_t>(prog) >= program_list.size())
        return;
    const CInstrProgram& p = *program_list[static_cast<size_t>(prog)];
    if (ix == kParamSustain) {
        copy_text(out, "sustain pedal");
    } else if (ix == kParamVibratoDepth) {
        copy_text(out, "vibrato depth");
    } else if (ix == kParamLevel) {
        // The level's label belongs to the program, so it can differ from one program to the next.
        copy_text(out, p.expression_name);
    } else if (ix >= 0 && ix < kNumPlayingModeParams) {
        const CRefcntPtr<CPlayingMode>& m = p.playing_mode_at(mode);
        // A name given by the playing mode replaces the general one; without a mode or an entry
        // the shared table supplies it.
        if (m) {
            auto it = m->param_names.find(ix);
            if (it != m->param_names.end()) {
                copy_text(out, it->second);
                return;
            }
        }
        copy_text(out, CPlayingMode::_params_name[ix]);
    } else if (ix >= kFirstProgramParam && ix < kFirstProgramParam + kNumProgramParams) {
        auto it = p.param_names.find(ix);
        copy_text(out, it != p.param_names.end() ? it->second : CInstrProgram::_params_name[ix - kFirstProgramParam]);
    } else if (ix == 70) {
        copy_text(out, "tune ensemble");
    }
}
