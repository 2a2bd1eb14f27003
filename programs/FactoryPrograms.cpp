// The 20 built-in programs with their 101 playing modes, built into the process-wide
// program library by every engine construction from specs made once per process.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/SynthCore.h"
#include "programs/PlayerPlacement.h"

namespace {
// A level in decibels stored as a linear factor: the exponent is formed in single
// precision, the power rounded to single precision.
float db_factor(float db)
{
    // Dividing by 20 is written as a factor of 0.05: -10 dB gives the exponent -0.5 and a factor
    // of about 0.316, -20 dB gives 0.1 and 0 dB gives 1.
    float e = db * 0.05f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(e)));
}

// One playing mode as plain data, copied into a CPlayingMode by init_programs. The specs fill it
// with positional braces, so the order of the members is part of the contract; horn comes last and
// can be left out because it has a default.
struct ModeSpec
{
    const char* name;
    std::string stem;
    // Multiplied by 128 when the mode is built, so 2 is stored as bank 256.
    int bank_msb;
    std::map<int, float> params;
    std::map<int, int> gui;                   // fader slot -> ParamIx
    std::map<int, const char*> display_names;  // ParamIx -> name
    bool horn = false;
};

// One program with its place in the room and its modes. It is filled by position like ModeSpec;
// the two width flags at the end default to false, which leaves x and x_spread as absolute values.
struct ProgramSpec
{
    const char* name;
    int patch;
    float x, y, x_spread, y_spread, players;
    bool horn;
    std::vector<ModeSpec> modes;
    // x and x_spread are fractions of the room's width.
    bool x_of_width = false;
    bool x_spread_of_width = false;
};

const std::map<int, int> kFluteAndArcoGui = {{163, 6}, {164, 7}, {165, 68}, {167, 1}};
const std::map<int, int> kReedGui = {{163, 6}, {165, 68}};
const std::map<int, int> kPlainGui = {{163, 6}};

// The fader map and display names depend on the program's name, not on the file stem. A name not
// tested here, such as clarinet or old_horn, gets the plain map without display names.
ModeSpec single_mode(const char* program, const char* stem)
{
    std::string p = program;
    ModeSpec m{"normal", stem, 0, {{9, 60.0f}, {24, -7.0f}, {25, 70.0f}}, {}, {}};
    if (p == "flute") {
        m.gui = kFluteAndArcoGui;
        m.display_names = {{1, "attack noise"}, {7, "breath noise"}};
    } else if (p == "oboe" || p == "enghorn" || p == "bassoon" || p == "trumpet") {
        m.gui = kReedGui;
    } else {
        m.gui = kPlainGui;
    }
    return m;
}

// All four horn modes play the same stem, "hornb"; they differ by bank, level, parameter 33 and,
// for horns8, detune.
std::vector<ModeSpec> horn_modes(const std::string& program)
{
    static const char* names[4] = {"normal", "mute1", "mute2", "stopped"};
    // The mutes 10 dB under the open horn; their colour (a cut where a horn's strength
    // lies, a boost high up) takes them some 4 dB further down.
    static const float gain_db[4] = {-10, -20, -20, -20};
    std::vector<ModeSpec> modes;
    for (int i = 0; i < 4; ++i) {
        // horns4 has 20 in every mode; horns8 has 30 for mute2 only; everything else has 15.
        float detune = program == "horns4" ? 20.0f : (program == "horns8" && i == 2 ? 30.0f : 15.0f);
        // The normal mode has MSB 0 for the solo horn and 1 for horns4 and horns8. The other modes
        // have 2, 3 and 4 in all three programs.
        int msb = i == 0 ? (program == "horn" ? 0 : 1) : i + 1;
        ModeSpec m{names[i], "hornb", msb, {}, {}, {}};
        m.params = {{9, detune}, {11, 0.25f}, {24, -8.0f}, {25, 50.0f}, {27, 0.5f}, {32, db_factor(gain_db[i])}};
        // mute1, mute2 and stopped get 0, 1 and 2. The normal mode sets no value, so it keeps the
        // one its CPlayingMode comes with.
        if (i > 0)
            m.params[33] = static_cast<float>(i - 1);
        m.horn = true;
        modes.push_back(m);
    }
    return modes;
}

// The string families: violin, viola, cello, bass.
enum Family { kViolin, kViola, kCello, kBass };

// Builds the nine modes of a string program. The family picks the file stem and the level row, the
// program name picks the time spread row, and section changes the arco's bank and, except for
// violins1, its detune and extra parameters.
std::vector<ModeSpec> string_modes(Family family, const std::string& program, bool section)
{
    // Indexed by Family, as are the rows of gain_db, so the enum's order must match both.
    static const char* solo[4] = {"violin", "viola", "cello", "bass"};
    static const char* names[9] = {"arco",    "pizzicato",     "bartok-pizz", "col-legno", "tremolo",
                                   "sul-pont", "sul-pont-trem", "harmonics",   "mute"};
    // Appended to the family's stem: viola with pizzicato gives "violapizz". Arco and mute have no
    // suffix and so share one instrument.
    static const char* suffix[9] = {"", "pizz", "bartokpizz", "collegno", "trem", "sulpont", "sulponttrem", "harmnat", ""};
    static const float gain_db[4][9] = {
        {0, -6, 3, -8, 0, 0, -6, -4, -5},
        {0, -6, 1, -8, 2, 2, -6, -4, -5},
        {0, -5, 2, -10, 2, 0, -10, -1, -5},
        {0, -2, 0, -9, 3, -4, -10, -2, -5},
    };
    // Time spread rows: violin family, viola, violas, cello, cellos, bass, basses.
    static const std::map<std::string, std::vector<float>> time_spread = {
        {"violin", {110, 90, 70, 90, 110, 110, 110, 110, 110}},
        {"violins1", {110, 90, 70, 90, 110, 110, 110, 110, 110}},
        {"violins2", {110, 90, 70, 90, 110, 110, 110, 110, 110}},
        {"viola", {110, 90, 70, 70, 110, 110, 110, 110, 110}},
        {"violas", {120, 90, 70, 70, 110, 110, 110, 110, 110}},
        {"cello", {110, 90, 70, 70, 120, 120, 120, 120, 120}},
        {"cellos", {125, 90, 70, 70, 120, 120, 120, 120, 120}},
        {"bass", {120, 100, 80, 90, 120, 120, 120, 120, 120}},
        {"basses", {130, 100, 80, 90, 120, 120, 120, 120, 120}},
    };
    // violins1 is left out, so its arco keeps the detune of 60 and none of the parameters 18, 19
    // and 26 set below.
    const bool spread_section = section && program != "violins1";
    std::vector<ModeSpec> modes;
    for (int i = 0; i < 9; ++i) {
        // Arco has MSB 0 for a soloist and 1 for a section; the other modes have i + 1 in both,
        // from pizzicato at 2 to mute at 9.
        ModeSpec m{names[i], std::string(solo[family]) + suffix[i], i == 0 ? (section ? 1 : 0) : i + 1, {}, {}, {}};
        float detune = i == 7 ? 40.0f : (i == 0 && spread_section ? 35.0f : 60.0f);
        bool plucked = i >= 1 && i <= 3;
        // at() throws for a program name without a row, so a new string program needs its own
        // entry of nine values in time_spread.
        m.params = {{9, detune}, {24, plucked ? -8.0f : -7.0f}, {25, time_spread.at(program)[i]},
                    {32, db_factor(gain_db[family][i])}};
        if (i == 0 && spread_section) {
            m.params[18] = 20.0f;
            m.params[19] = 20.0f;
            m.params[26] = 15.0f;
        }
        // The mute plays the arco's instrument, so these parameters and its level of -5 dB are
        // what set it apart.
        if (i == 8) {
            m.params[21] = -12.0f;
            m.params[22] = 800.0f;
            m.params[23] = -8.0f;
        }
        switch (i) {
        case 0:
        case 8:
            m.gui = kFluteAndArcoGui;
            m.display_names = {{1, "attack noise"}, {7, "bow noise"}};
            break;
        case 1:
            m.gui = {{163, 11}, {167, 10}};
            break;
        case 2:
        case 3:
            m.gui = {{163, 11}};
            break;
        case 4:
        case 6:
            m.gui = {{163, 11}, {164, 12}, {165, 13}, {167, 1}, {169, 8}};
            m.display_names = {{1, "bow noise"}};
            break;
        default:  // sul-pont, harmonics
            m.gui = {{163, 11}, {164, 7}};
            m.display_names = {{7, "bow noise"}};
            break;
        }
        modes.push_back(m);
    }
    return modes;
}

// The specs come to 20 programs and 101 modes: 8 programs with one mode, 3 horn programs with 4
// each and 9 string programs with 9 each. Their order here is the order in which init_programs
// adds them to the library.
std::vector<ProgramSpec> make_factory_specs()
{
    std::vector<ProgramSpec> specs;
    auto solo_wind = [&](const char* name, int patch, const char* stem, float x_spread) {
        specs.push_back({name, patch, 0, 7, x_spread, 0, 1, false, {single_mode(name, stem)}});
    };
    // The name also selects the time spread row in string_modes, so it must be one that the table
    // holds.
    auto section = [&](const char* name, int patch, float x, float y, float x_spread, float y_spread, float players,
                       Family family, bool x_of_width, bool x_spread_of_width) {
        specs.push_back({name, patch, x, y, x_spread, y_spread, players, false, string_modes(family, name, true),
                         x_of_width, x_spread_of_width});
    };
    solo_wind("flute", 73, "flute", 2);
    solo_wind("oboe", 68, "oboe", 2);
    solo_wind("enghorn", 69, "enghorn", 2);
    solo_wind("clarinet", 71, "clarinet", 2);
    solo_wind("bassoon", 70, "bassoon", 2);
    specs.push_back({"horn", 62, 0, 7, 12, 0, 1, true, horn_modes("horn")});
    specs.push_back({"horns4", 5, 0, 7, 12, 0, 4, true, horn_modes("horns4")});
    specs.push_back({"horns8", 6, 0, 7, 12, 0, 8, true, horn_modes("horns8")});
    solo_wind("trumpet", 56, "trumpet", 2);
    solo_wind("trombone", 57, "trombone", 2);
    specs.push_back({"violin", 40, 0, 7, 12, 1, 1, false, string_modes(kViolin, "violin", false)});
    specs.push_back({"viola", 41, 0, 7, 12, 1, 1, false, string_modes(kViola, "viola", false)});
    specs.push_back({"cello", 42, 0, 7, 12, 1, 1, false, string_modes(kCello, "cello", false)});
    specs.push_back({"bass", 43, 0, 7, 12, 1, 1, false, string_modes(kBass, "bass", false)});
    // The two violin sections mirror each other around x = 0, and their x and spread grow with the
    // room. The violas and cellos below keep fixed values in a room of any width; the basses scale
    // only the spread.
    section("violins1", 0, -0.25f, 7, 0.5f, 2, 10, kViolin, true, true);
    section("violins2", 1, 0.25f, 7, 0.5f, 2, 8, kViolin, true, true);
    section("violas", 2, -4, 4, 10, 6, 8, kViola, false, false);
    section("cellos", 3, 4, 4, 10, 6, 8, kCello, false, false);
    section("basses", 4, 0, 2, 0.5f, 3, 7, kBass, false, true);
    solo_wind("old_horn", 60, "horn", 5);
    return specs;
}

// Constant: made by the first engine of the process.
const std::vector<ProgramSpec>& factory_specs()
{
    // A function-local static is initialised once even when several threads arrive together; later
    // engines read the same specs.
    static const std::vector<ProgramSpec> specs = make_factory_specs();
    return specs;
}
}  // namespace

// Turns each spec into a pooled program with its modes, sets its position and players for this
// room, and hands it to the library. The specs stay unscaled, so each call can apply its own room
// width.
void CSynthCore::init_programs(CReverb& room, CPos room_size, float rate)
{
    // Held to the end of the function, so the whole set goes in under one lock.
    CTalvexMutex lock(_mutex_object);
    const float width = room_size.x;
    for (const ProgramSpec& spec : factory_specs()) {
        // A null program skips only this spec, and a null mode below skips only that mode; the
        // rest are still built.
        CRefcntPtr<CInstrProgram> program = CInstrProgram::get();
        if (!program)
            continue;
        program->name = spec.name;
        if (spec.horn)
            program->expression_name = "expression brassiness";
        for (const ModeSpec& ms : spec.modes) {
            CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
            if (!mode)
                continue;
            mode->name = ms.name;
            mode->instr_name = ms.stem;
            mode->patch = static_cast<int8_t>(spec.patch);
            mode->bank = static_cast<int16_t>(ms.bank_msb * 128);
            // Only the parameters named in the spec are overwritten; the others keep the values
            // the mode came with.
            for (const auto& p : ms.params)
                mode->params[p.first] = p.second;
            for (const auto& g : ms.gui)
                mode->gui_map[static_cast<ParamIx>(g.first)] = static_cast<ParamIx>(g.second);
            for (const auto& d : ms.display_names)
                mode->add_param_name_entry(static_cast<ParamIx>(d.first), d.second);
            if (ms.horn)
                mode->horn_gui_map_setup(this);
            program->playing_modes.push_back(mode);
        }
        // CInstrProgram::init() does not reset the time stamp, so a reused program could otherwise
        // carry an older one.
        program->time_stamp = 1.0;
        program->is_factory = 1;
        program->params[CInstrProgram::kPlayingModeIndex] = 0.0f;
        // In a room 20 wide, violins1 gets x = -0.25 * 20 = -5 and, two lines below, a spread of
        // 0.5 * 20 = 10.
        program->params[51 - kFirstProgramParam] = spec.x_of_width ? spec.x * width : spec.x;
        program->params[52 - kFirstProgramParam] = spec.y;
        program->params[53 - kFirstProgramParam] = spec.x_spread_of_width ? spec.x_spread * width : spec.x_spread;
        program->params[54 - kFirstProgramParam] = spec.y_spread;
        program->params[55 - kFirstProgramParam] = spec.players;
        // Runs after the position, spread and player count are set and before the program enters
        // the library.
        update_players(room, program, rate);
        incorporate_program_globally(program);
    }
    add_remaining_global_programs();
}
