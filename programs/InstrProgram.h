#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ParamIx.h"
#include "programs/Player.h"
#include "programs/PlayingMode.h"
#include "programs/RefcntObj.h"

class CInstr;
class CSynthCore;
class CTextReader;

// A controller assignment that an old program record asks for: the parameter and the
// controller row that drives it on the current channel.
struct CCcAssignment
{
    int param_ix;
    int controller;
};
using CCcAssignments = std::vector<CCcAssignment>;

// An instrument program: a named instrument or section with its playing modes, 20
// program parameters, 16 players, its own fader map and display names.
class CInstrProgram : public CRefcntObj
{
public:
    static constexpr int kNumParams = kNumProgramParams;
    static constexpr int kNumSmoothed = 3;
    static constexpr int kNumPlayers = 16;
    // Indexes into params (ParamIx minus 47).
    static constexpr int kPlayingModeIndex = 10;
    static constexpr int kTalvexPitchWheel = 11;

    // Constructed by the pool (and by tests); users take programs from get().
    CInstrProgram();
    ~CInstrProgram() override;

    // A free program from the pool, counted once and reset by init().
    static CRefcntPtr<CInstrProgram> get();
    void init();
    // Makes this program a copy of another, with playing modes of its own.
    void deep_copy(const CRefcntPtr<CInstrProgram>& other);
    // The part of deep_copy without the maps and the playing modes: names, flags and
    // parameters.
    void copy_values_from(const CInstrProgram& other);
    // Adds the other program's playing modes that this one lacks (by name) as deep
    // copies; with map_flag, takes over the other's maps and display names too. Nothing
    // when either has no modes or their first modes play different instruments.
    void reconcile_playing_modes(const CRefcntPtr<CInstrProgram>& other, bool map_flag);
    // Looks every playing mode's instrument up in the registry by its file stem.
    void resolve_instruments();
    // Appends the program's text record (the newest layout).
    void write_on_stream(std::ostream& out) const;
    // Reads one text record of any version into this program; false when the text
    // ended or held a value that could not be read (the fields read so far stay). The
    // controller assignments an old record asks for go to `assignments` when given,
    // otherwise they are made on the engine's current channel (none without an engine).
    bool read_from_stream(std::istream& in, CSynthCore* core, CCcAssignments* assignments = nullptr);
    // Makes the assignments that old records asked for, on the engine's current channel.
    static void assign_controllers(CSynthCore* core, const CCcAssignments& assignments);
    // The flag among 59-66 that enables MIDI control of a parameter; -1 none.
    static int get_param_ix_midi_enable_for(int ix);

    // What the engine plays a value of program parameter i (ParamIx - 47) with: the
    // value held to the parameter's table range. The stored value is not changed.
    static float played_value(int i, float value);
    float played(int i) const { return played_value(i, params[i]); }
    float played_smoothed(int i) const { return played_value(i, smoothed_params[i]); }
    // A number of players as a program keeps it: the nearest whole number (a fraction of
    // exactly .5 rounds down), 1 to 16, also for counts beyond the integers.
    static float whole_players(float v);

    // The playing mode at an index; an index outside the program's modes gives its
    // first mode, a program without modes gives the empty pointer.
    const CRefcntPtr<CPlayingMode>& playing_mode_at(int ix) const;

    std::string name;
    int8_t is_factory;
    std::deque<CRefcntPtr<CPlayingMode>> playing_modes;
    uint32_t reserved;
    float players_gain;
    std::map<ParamIx, ParamIx> gui_map;
    std::map<ParamIx, std::string> param_names;
    alignas(32) float params[kNumParams];
    alignas(32) float smoothed_params[kNumSmoothed];
    int8_t is_modified_copy;
    int8_t smooth_countdown;
    float smooth_coef;
    int32_t last_tick;
    double time_stamp;
    CPlayer players[kNumPlayers];
    std::string expression_name;

    // The parameter table, indexed by ParamIx minus 47.
    static std::string _params_name[kNumParams];
    static std::string _params_label[kNumParams];
    static float _params_min[kNumParams];
    static float _params_max[kNumParams];
    static float _params_default[kNumParams];
    static int16_t _params_style[kNumParams];

    static CRefcntObjPool<CInstrProgram> _program_pool;

private:
    bool read_current_record(CTextReader& r, float version);
    bool read_legacy_record(CTextReader& r, float version, CCcAssignments& assignments);
};

// The empty program pointer: a channel without a program holds it, and look-ups that
// find nothing return it.
extern const CRefcntPtr<CInstrProgram> NULL_INSTR_PROGRAM_PTR;

// The instrument that a program plays in a playing mode; null without a program, a
// playing mode or a loaded instrument.
CInstr* instrument_of(const CRefcntPtr<CInstrProgram>& program, int mode_ix);
