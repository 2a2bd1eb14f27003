/*
 * Keeps the state of a playing mode: modes are taken from a pool and reset, filled by copying or
 * by the stream reader, and read through functions that limit the stored values. Stored parameters
 * stay as they were written; played_value() holds them to a range and apply_off_threshold() then
 * turns low ones into minus infinity. The smoothed copies follow the first 17 parameters and are
 * set along with them on reset and copy.
 */
#include "programs/PlayingMode.h"

#include "programs/ParamScaling.h"

#include <limits>

CPlayingMode::CPlayingMode() : smooth_countdown(0)
{
    reset();
}

CRefcntPtr<CPlayingMode> CPlayingMode::get()
{
    CRefcntPtr<CPlayingMode> mode = _playing_mode_pool.take();
    if (mode)
        mode->reset();  // outside the pool's lock: its count is no longer 0
    return mode;
}

void CPlayingMode::reset()
{
    default_gui_map_setup();
    param_names.clear();
    name = "empty";
    instr_name = "empty";
    instr = nullptr;
    patch = 0;
    bank = 0;
    smooth_coef = 0.82f;
    for (int i = 0; i < kNumParams; ++i)
        params[i] = _params_default[i];
    for (int i = 0; i < kNumSmoothed; ++i)
        smoothed_params[i] = _params_default[i];
    last_tick = 0;
}

void CPlayingMode::default_gui_map_setup()
{
    gui_map.clear();
    gui_map[static_cast<ParamIx>(162)] = static_cast<ParamIx>(2);
    gui_map[static_cast<ParamIx>(166)] = static_cast<ParamIx>(0);
    gui_map[static_cast<ParamIx>(168)] = static_cast<ParamIx>(3);
}

// Starts from the default map, so entries added earlier are dropped. Parameter 33 must already be
// set: its default -1 leaves 162 on 2, while 0 or more moves it to 14.
void CPlayingMode::horn_gui_map_setup(CSynthCore*)
{
    default_gui_map_setup();
    gui_map[static_cast<ParamIx>(163)] = static_cast<ParamIx>(11);
    gui_map[static_cast<ParamIx>(164)] = static_cast<ParamIx>(35);
    gui_map[static_cast<ParamIx>(165)] = kParamVibratoDepth;
    gui_map[static_cast<ParamIx>(167)] = static_cast<ParamIx>(34);
    if (get_param_with_off(kBoostCutIx) >= 0.0f)
        gui_map[static_cast<ParamIx>(162)] = static_cast<ParamIx>(14);
}

void CPlayingMode::add_param_name_entry(ParamIx ix, const std::string& text)
{
    param_names[ix] = text;
}

void CPlayingMode::copy_values_from(const CPlayingMode& other)
{
    // Copying a mode onto itself still resets the passing effects and restarts the smoothing.
    if (&other != this) {
        name = other.name;
        instr_name = other.instr_name;
        instr = other.instr;
        patch = other.patch;
        bank = other.bank;
        smooth_coef = other.smooth_coef;
        last_tick = other.last_tick;
        for (int i = 0; i < kNumParams; ++i)
            params[i] = other.params[i];
        for (int i = 0; i < kNumSmoothed; ++i)
            smoothed_params[i] = other.smoothed_params[i];
    }
    // Indexes 34 and 35 lie beyond the 17 smoothed parameters, so just 14 and 15 have a smoothed
    // copy to reset.
    for (int ix : {14, 15, 34, 35})
        params[ix] = _params_default[ix];
    smoothed_params[14] = _params_default[14];
    smoothed_params[15] = _params_default[15];
    smooth_countdown = 50;
}

void CPlayingMode::deep_copy(const CRefcntPtr<CPlayingMode>& other_ptr)
{
    const CPlayingMode* other = other_ptr.get();
    if (!other)
        return;
    if (other != this) {
        gui_map = other->gui_map;
        param_names = other->param_names;
    }
    copy_values_from(*other);
}

float CPlayingMode::apply_off_threshold(int ix, float value)
{
    if (ix < 0 || ix >= kNumParams)
        return value;
    return value < _params_off[ix] ? -std::numeric_limits<float>::infinity() : value;
}

float CPlayingMode::get_param_with_off(int ix) const
{
    if (ix < 0 || ix >= kNumParams)
        return 0.0f;
    // The range comes first: a stored wah of -1 is held to 0, which is under 0.03 and so reads as
    // off.
    return apply_off_threshold(ix, played(ix));
}

float CPlayingMode::played_value(int ix, float value)
{
    if (ix < 0 || ix >= kNumParams)
        return value;
    // The table range of this parameter is the single point 0.75 and would replace every finite
    // setting.
    if (ix == kVibratoDepthDefault)
        return hold_to_range(value, 0.0f, 1.0f);
    return hold_to_range(value, _params_min[ix], _params_max[ix]);
}
