/*
 * Resets, copies and merges instrument programs and looks up what they play. get() takes a program
 * from the pool and init() brings it back to defaults, after which deep_copy or
 * reconcile_playing_modes can fill it from another program. Playing modes are copied as objects of
 * their own, so changing a copy leaves its source alone. resolve_instruments stores instrument
 * pointers in the modes, and instrument_of reads them later without searching the registry.
 */
#include "programs/InstrProgram.h"

#include "programs/InstrList.h"
#include "programs/ParamScaling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// time_stamp and smooth_countdown get their values only here; init() leaves both as they are when
// a program is reused.
CInstrProgram::CInstrProgram()
    : name("empty"), is_factory(0), reserved(0), players_gain(1.0f), is_modified_copy(0), smooth_countdown(0),
      smooth_coef(0.82f), last_tick(0), time_stamp(1.0), expression_name("expression")
{
    init();
}

CInstrProgram::~CInstrProgram()
{
    while (!playing_modes.empty())
        playing_modes.pop_back();
}

CRefcntPtr<CInstrProgram> CInstrProgram::get()
{
    CRefcntPtr<CInstrProgram> program = _program_pool.take();
    if (program)
        program->init();  // outside the pool's lock: its count is no longer 0
    return program;
}

void CInstrProgram::init()
{
    gui_map.clear();
    gui_map[kParamLevel] = kParamLevel;
    gui_map[static_cast<ParamIx>(161)] = static_cast<ParamIx>(50);
    gui_map[static_cast<ParamIx>(170)] = static_cast<ParamIx>(48);
    param_names.clear();
    while (!playing_modes.empty())
        playing_modes.pop_back();  // last first
    name = "empty";
    players_gain = 1.0f;
    is_factory = 0;
    is_modified_copy = 0;
    reserved = 0;
    smooth_coef = 0.82f;
    for (int i = 0; i < kNumParams; ++i)
        params[i] = _params_default[i];
    // The smoothed values start at the defaults of the first kNumSmoothed parameters, equal to the
    // targets set above.
    for (int i = 0; i < kNumSmoothed; ++i)
        smoothed_params[i] = _params_default[i];
    last_tick = 0;
    expression_name = "expression";
}

// The players and smooth_countdown are not copied; this program keeps its own.
void CInstrProgram::copy_values_from(const CInstrProgram& other)
{
    if (&other == this)
        return;
    name = other.name;
    time_stamp = other.time_stamp;
    is_factory = other.is_factory;
    is_modified_copy = other.is_modified_copy;
    reserved = other.reserved;
    players_gain = other.players_gain;
    smooth_coef = other.smooth_coef;
    expression_name = other.expression_name;
    last_tick = other.last_tick;
    for (int i = 0; i < kNumParams; ++i)
        params[i] = other.params[i];
    for (int i = 0; i < kNumSmoothed; ++i)
        smoothed_params[i] = other.smoothed_params[i];
}

void CInstrProgram::deep_copy(const CRefcntPtr<CInstrProgram>& other_ptr)
{
    const CInstrProgram* other = other_ptr.get();
    if (!other || other == this)
        return;
    copy_values_from(*other);
    gui_map = other->gui_map;
    param_names = other->param_names;

    const size_t n = playing_modes.size();
    const size_t m = other->playing_modes.size();
    // With equal counts the modes are paired by position, not by name, and the existing mode
    // objects are overwritten in place.
    if (n == m) {
        for (size_t i = 0; i < n; ++i)
            playing_modes[i]->deep_copy(other->playing_modes[i]);
    } else if (n == 0) {
        // A program without modes takes copies of all the other's modes; a program with
        // modes of its own keeps them when the counts differ.
        for (const CRefcntPtr<CPlayingMode>& source : other->playing_modes) {
            CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
            if (!mode)
                continue;
            mode->deep_copy(source);
            playing_modes.push_back(mode);
        }
    }
}

void CInstrProgram::reconcile_playing_modes(const CRefcntPtr<CInstrProgram>& other_ptr, bool map_flag)
{
    const CInstrProgram* other = other_ptr.get();
    if (!other || playing_modes.empty() || other->playing_modes.empty())
        return;
    if (playing_modes.front()->instr_name != other->playing_modes.front()->instr_name)
        return;
    if (map_flag && other != this) {
        gui_map = other->gui_map;
        param_names = other->param_names;
    }
    // The count is taken before anything is appended, so the search covers only the modes this
    // program had at the start. When other is this program, every name is found and the deque does
    // not grow while it is iterated.
    const size_t n = playing_modes.size();
    for (const CRefcntPtr<CPlayingMode>& o : other->playing_modes) {
        CPlayingMode* found = nullptr;
        for (size_t i = 0; i < n && !found; ++i)
            if (playing_modes[i]->name == o->name)
                found = playing_modes[i].get();
        if (!found) {
            CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
            if (!mode)
                continue;
            mode->deep_copy(o);
            playing_modes.push_back(mode);
        } else if (map_flag && found != o.get()) {
            found->gui_map = o->gui_map;
            found->param_names = o->param_names;
        }
    }
}

// The flags do not follow the order of the parameters, hence a table: 48 gives 66 but 50 gives 59.
int CInstrProgram::get_param_ix_midi_enable_for(int ix)
{
    switch (ix) {
    case 0:
        return 63;
    case 1:
        return 64;
    case 2:
        return 60;
    case 3:
        return 65;
    case 6:
        return 61;
    case 7:
        return 62;
    case 48:
        return 66;
    case 50:
        return 59;
    default:
        return -1;
    }
}

// The result refers to an element of playing_modes, so it must not be used after that mode is
// removed.
const CRefcntPtr<CPlayingMode>& CInstrProgram::playing_mode_at(int ix) const
{
    if (playing_modes.empty())
        return playing_mode_null;
    if (ix < 0 || static_cast<size_t>(ix) >= playing_modes.size())
        return playing_modes.front();
    return playing_modes[static_cast<size_t>(ix)];
}

// A mode whose instrument is not registered gets null; calling this again after loading fills it
// in. The pointers are not owned here, the registry keeps the instruments.
void CInstrProgram::resolve_instruments()
{
    for (const CRefcntPtr<CPlayingMode>& m : playing_modes)
        m->instr = CInstrList::find_instr(m->instr_name);
}

CInstr* instrument_of(const CRefcntPtr<CInstrProgram>& program, int mode_ix)
{
    if (!program)
        return nullptr;
    // An index out of range falls back to the first mode, so it yields that mode's instrument and
    // not null.
    const CRefcntPtr<CPlayingMode>& mode = program->playing_mode_at(mode_ix);
    return mode ? mode->instr : nullptr;
}

float CInstrProgram::played_value(int i, float value)
{
    // An index outside the table has no range to hold to, so the value passes through unchanged.
    if (i < 0 || i >= kNumParams)
        return value;
    return hold_to_range(value, _params_min[i], _params_max[i]);
}

// 2.5 gives 2, 2.6 gives 3, 0 gives 1 and 40 gives 16. The work is done in double without a cast
// to int, so a huge count cannot overflow before it is limited.
float CInstrProgram::whole_players(float v)
{
    double r = std::floor(static_cast<double>(v));
    if (static_cast<double>(v) - r > 0.5)
        r += 1.0;
    return static_cast<float>(std::min(static_cast<double>(kNumPlayers), std::max(1.0, r)));
}
