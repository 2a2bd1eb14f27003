#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/ParamIx.h"
#include "programs/RefcntObj.h"

class CInstr;
class CSynthCore;

// One playing mode (articulation) of a program: the instrument it plays, the MIDI
// patch and bank that select it, its 47 parameters with smoothed copies of the first
// 17, its control-panel fader map and display names.
class CPlayingMode : public CRefcntObj
{
public:
    static constexpr int kNumParams = kNumPlayingModeParams;
    static constexpr int kNumSmoothed = 17;
    static constexpr int kVelocitySpread = 26;
    static constexpr int kVibratoDepthDefault = 27;
    static constexpr int kBoostCutIx = 33;

    // Constructed by the pool (and by tests); users take modes from get().
    CPlayingMode();
    ~CPlayingMode() override {}

    // A free playing mode from the pool, counted once and reset to its defaults.
    static CRefcntPtr<CPlayingMode> get();

    void default_gui_map_setup();
    void horn_gui_map_setup(CSynthCore* core);
    void add_param_name_entry(ParamIx ix, const std::string& text);
    // Makes this mode a copy of another; passing effects (wah, flutter, trill, gliss
    // rip) go back to their defaults and the smoothing starts again.
    void deep_copy(const CRefcntPtr<CPlayingMode>& other);
    // The part of deep_copy without the maps: names, instrument, selection, parameters
    // (with the passing effects back at their defaults) and the smoothing restart.
    void copy_values_from(const CPlayingMode& other);

    // The value of a parameter as its readers see it: minus infinity (off) when it lies
    // below the parameter's off threshold.
    float get_param_with_off(int ix) const;
    static float apply_off_threshold(int ix, float value);

    // What the engine plays a value of parameter ix with: the value held to the range the
    // parameter plays in (its table range; for the vibrato depth default the range of
    // the channel's vibrato depth, 0 to 1, which is what the depth control stores there).
    // The stored value is not changed: the editor shows it and the state writer writes it.
    static float played_value(int ix, float value);
    float played(int ix) const { return played_value(ix, params[ix]); }
    float played_smoothed(int ix) const { return played_value(ix, smoothed_params[ix]); }

    std::string name;
    std::string instr_name;
    int8_t patch;
    int16_t bank;
    std::map<ParamIx, ParamIx> gui_map;
    std::map<ParamIx, std::string> param_names;
    alignas(32) float params[kNumParams];
    alignas(32) float smoothed_params[kNumSmoothed];
    int8_t smooth_countdown;
    float smooth_coef;
    int32_t last_tick;
    CInstr* instr;  // not owned; none while its file is not loaded

    // The parameter table (names, unit labels, ranges, defaults, off thresholds,
    // scaling styles), indexed by ParamIx 0-46.
    static std::string _params_name[kNumParams];
    static std::string _params_label[kNumParams];
    static float _params_min[kNumParams];
    static float _params_max[kNumParams];
    static float _params_default[kNumParams];
    static float _params_off[kNumParams];
    static int16_t _params_style[kNumParams];

    static CRefcntObjPool<CPlayingMode> _playing_mode_pool;

private:
    void reset();
};

// The empty playing-mode pointer.
extern const CRefcntPtr<CPlayingMode> playing_mode_null;
