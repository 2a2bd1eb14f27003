// The parameter tables, the empty playing-mode pointer and the two object pools,
// built in this order when the module is loaded: constructing a pooled object copies
// the table defaults, so the tables come first.
#include <limits>

#include "programs/InstrProgram.h"
#include "programs/InstrProgramPre24.h"
#include "programs/PlayingMode.h"

namespace {
// Used negated as an off threshold. No value is less than minus infinity, so a row with -kInf has
// no switched-off region.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One row of the playing-mode table. A played value strictly below off reads as minus infinity,
// and style selects the conversion to and from the normalised value in scale_by_style and
// unscale_by_style.
struct PlayingModeRow
{
    const char* name;
    const char* label;
    float min, max, def, off;
    int16_t style;
};

const PlayingModeRow kPlayingModeRows[kNumPlayingModeParams] = {
    {"gain", "db", -100, 18, 0, -kInf, 3},
    {"transient gain", "db", -18, 18, 0, -kInf, 0},
    {"harms tilt", "db", -160, 60, 0, -kInf, 0},
    {"harms parity", "db", -50, 50, 0, -kInf, 0},
    {"attack mod", "linear", 0, 1.5f, 1, -kInf, 0},
    {"mod time", "linear", 0.6f, 0.9999f, 0.96f, -kInf, 0},
    {"release trim", "db", -6, 0, 0, -kInf, 1},
    {"sustain noise trim", "db", -18, 18, 0, -kInf, 0},
    {"sfz strength", "linear", 0, 1, 0.5f, -kInf, 3},
    {"detune section", "linear", 0, 100, 0, -kInf, 3},
    {"release noise level", "db", -25, 25, 0, -kInf, 1},
    {"release time", "secs", 0.05f, 5, 0.4f, -kInf, 1},
    {"tremolo rate adjust", "linear", -1, 1, 0, -kInf, 0},
    {"tremolo rate spread", "linear", 0, 1, 0.2f, -kInf, 1},
    {"wah", "linear", 0, 1, 0, 0.03f, 3},
    {"flutter", "linear", 0, 1, 0, 0.03f, 3},
    {"flutter speed", "linear", 0, 1, 0.5f, -kInf, 3},
    {"", "", 0, 0, 0, -kInf, 0},
    {"harmonic tilt spread", "linear", 0, 100, 0, -kInf, 3},
    {"expression spread", "linear", 0, 127, 0, -kInf, 3},
    {"hidden_volume", "linear", 0, 1, 0.70866144f, -kInf, 3},
    {"harms notch dbgain", "db", -24, 12, 0, -kInf, 3},
    {"harms notch freq", "hz", 50, 8000, 600, -kInf, 3},
    {"susnoise offset", "db", -18, 6, 0, -kInf, 3},
    {"absorb", "linear", -30, 0, -6, -kInf, 5},
    {"time spread", "linear", 0, 500, 0, -kInf, 3},
    {"velocity spread", "linear", 0, 100, 0, -kInf, 3},
    {"vibrato depth default", "linear", 0.75f, 0.75f, 0.75f, -kInf, 3},
    {"min pitch min vel db", "linear", -100, 10, -35, -kInf, 3},
    {"max pitch min vel db", "linear", -100, 10, -35, -kInf, 3},
    {"min pitch max vel db", "linear", -100, 10, 0, -kInf, 3},
    {"max pitch max vel db", "linear", -100, 10, 0, -kInf, 3},
    {"gain_trim", "lin", 0, 3, 1, -kInf, 3},
    {"boost cut ix", "linear", -1, 32768, -1, -kInf, 3},
    {"trill", "linear", 0, 1, 0, 0.02f, 3},
    {"gliss rip", "linear", 0, 1, 0, 0.02f, 3},
    {"extended type", "linear", 0, 127, 64, -kInf, 8},
    {"falloff", "linear", 0, 127, 0, -kInf, 1},
    {"release type", "linear", 0, 127, 64, -kInf, 8},
    {"attack type", "linear", 0, 127, 64, -kInf, 8},
    {"tempo", "linear", 0, 381, 120, -kInf, 1},
    {"release time", "secs", 0, 500, 100, -kInf, 8},
    {"attack level", "db", -10, 10, 0, -kInf, 8},
    {"attack time", "secs", 0, 200, 0, -kInf, 8},
    {"spec norm strength", "linear", 0, 127, 0, -kInf, 1},
    {"thump", "secs", 0, 127, 0, -kInf, 1},
    {"extended ctrl", "linear", 0, 127, 0, -kInf, 8},
};

// Like the playing-mode row but without an off threshold: program parameters have no switched-off
// region in this table.
struct ProgramRow
{
    const char* name;
    const char* label;
    float min, max, def;
    int16_t style;
};

// Again the position is the index, and the stream reader relies on it: it puts its first group in
// 0 to 2 and its second in 3 to 19. The source location X row shows a straight line with style 5:
// 0 in -49 to 49 normalises to 49 / 98 = 0.5. The placement code reads rows 4 to 9, and the legacy
// conversion addresses rows by fixed numbers too, so a moved row must be followed in both.
const ProgramRow kProgramRows[kNumProgramParams] = {
    {"", "", 0, 0, 0, 0},
    {"tune instrument", "linear", -100, 100, 0, 0},
    {"pan", "linear", 0, 1, 0.5f, 5},
    {"pitch wheel range", "linear", 0, 12, 4, 1},
    {"source location X", "linear", -49, 49, 0, 5},
    {"source location Y", "linear", 1, 49, 7, 5},
    {"X spread", "linear", 0, 99, 0, 5},
    {"Y spread", "linear", 0, 99, 0, 5},
    {"number of players", "linear", 1, 16, 1, 5},
    {"localization mode", "linear", 0, 4, 1, 5},
    {"playing mode index", "linear", 0, 4095, 0, 1},
    {"Talvex pitch wheel", "linear", 0, 1, 1, 2},
    {"midi_enable", "linear", 0, 1, 1, 3},
    {"midi_enable", "linear", 0, 1, 1, 3},
    {"midi_enable", "linear", 0, 1, 1, 3},
    {"midi_enable", "linear", 0, 1, 1, 3},
    {"midi_enable", "linear", 0, 1, 1, 3},
    {"midi_enable", "linear", 0, 1, 1, 3},
    {"midi_enable", "linear", 0, 1, 1, 3},
    {"midi_enable", "linear", 0, 1, 1, 3},
};

// Legacy rows have no range, since converted values are clamped, where they are clamped, against
// the table of the parameter they end up in.
struct LegacyRow
{
    const char* name;
    const char* label;
    float def;
};

// Positions are the value numbers of the legacy record. The CInstrProgramPre24 constructor copies
// these defaults first, so a record that supplies fewer than 31 values keeps them for the rest,
// unless a version step in the conversion overrides them. They can differ from the current tables:
// the pitch wheel range defaults to 12 here and to 4 in a new program. The midi enable rows
// default to 0, so a switch missing from a record does not ask for a controller.
const LegacyRow kLegacyRows[CInstrProgramPre24::kNumParams] = {
    {"gain", "db", 0},
    {"transient gain", "db", 0},
    {"harms tilt", "db", 0},
    {"harms parity", "db", 0},
    {"attack mod", "linear", 1},
    {"mod time", "linear", 0.96f},
    {"release trim", "db", 0},
    {"sustain noise trim", "db", 0},
    {"pitch wheel range", "linear", 12},
    {"Talvex pitch wheel", "linear", 1},
    {"tune instrument", "linear", 0},
    {"pitch wheel range_midi_enable", "linear", 0},
    {"harms tilt_midi_enable", "linear", 0},
    {"release trim midi enable", "linear", 0},
    {"sustain noise trim_midi_enable", "linear", 0},
    {"gain_midi_enable", "linear", 0},
    {"transient gain_midi_enable", "linear", 0},
    {"harms parity_midi_enable", "linear", 0},
    {"tune instrument_midi_enable", "linear", 0},
    {"source location X", "linear", 0},
    {"source location Y", "linear", 7},
    {"localization mode", "linear", 1},
    {"number of players", "linear", 1},
    {"X spread", "linear", 0},
    {"Y spread", "linear", 0},
    {"time spread", "linear", 0},
    {"detune section", "linear", 0},
    {"velocity spread", "linear", 0},
    {"harmonic tilt spread", "linear", 0},
    {"expression spread", "linear", 0},
    {"absorb", "linear", -6},
};

// Its constructor splits the row tables into the separate static arrays that the classes index. It
// does the work at load time through one static object, with no call needed from elsewhere.
struct TablesInit
{
    TablesInit()
    {
        // The row arrays are constexpr-sized by the same constants as the targets. A row left out
        // at the end would be zero-filled, with null name pointers, and assigning one to a
        // std::string is undefined.
        for (int i = 0; i < kNumPlayingModeParams; ++i) {
            const PlayingModeRow& r = kPlayingModeRows[i];
            CPlayingMode::_params_name[i] = r.name;
            CPlayingMode::_params_label[i] = r.label;
            CPlayingMode::_params_min[i] = r.min;
            CPlayingMode::_params_max[i] = r.max;
            CPlayingMode::_params_default[i] = r.def;
            CPlayingMode::_params_off[i] = r.off;
            CPlayingMode::_params_style[i] = r.style;
        }
        for (int i = 0; i < kNumProgramParams; ++i) {
            const ProgramRow& r = kProgramRows[i];
            CInstrProgram::_params_name[i] = r.name;
            CInstrProgram::_params_label[i] = r.label;
            CInstrProgram::_params_min[i] = r.min;
            CInstrProgram::_params_max[i] = r.max;
            CInstrProgram::_params_default[i] = r.def;
            CInstrProgram::_params_style[i] = r.style;
        }
        // Legacy records are converted before they are played, so this table fills in names,
        // labels and defaults without ranges or styles.
        for (int i = 0; i < CInstrProgramPre24::kNumParams; ++i) {
            CInstrProgramPre24::_params_name[i] = kLegacyRows[i].name;
            CInstrProgramPre24::_params_label[i] = kLegacyRows[i].label;
            CInstrProgramPre24::_params_default[i] = kLegacyRows[i].def;
        }
    }
};
}  // namespace

// The definitions must stay above s_tables_init. Dynamic initialisation within one source file
// runs in order of definition, and assigning to a std::string that is not yet constructed is
// undefined behaviour.
std::string CPlayingMode::_params_name[kNumParams];
std::string CPlayingMode::_params_label[kNumParams];
// The numeric arrays are zero until s_tables_init runs. A static object in another source file may
// be constructed earlier and would then read zeros as ranges and defaults.
float CPlayingMode::_params_min[kNumParams];
float CPlayingMode::_params_max[kNumParams];
float CPlayingMode::_params_default[kNumParams];
float CPlayingMode::_params_off[kNumParams];
int16_t CPlayingMode::_params_style[kNumParams];
std::string CInstrProgram::_params_name[kNumParams];
std::string CInstrProgram::_params_label[kNumParams];
float CInstrProgram::_params_min[kNumParams];
float CInstrProgram::_params_max[kNumParams];
float CInstrProgram::_params_default[kNumParams];
int16_t CInstrProgram::_params_style[kNumParams];
std::string CInstrProgramPre24::_params_name[kNumParams];
std::string CInstrProgramPre24::_params_label[kNumParams];
float CInstrProgramPre24::_params_default[kNumParams];

// Constructing this object fills the tables. It has to stand between the string arrays above and
// the pools below.
static TablesInit s_tables_init;

// A const object at namespace scope would be local to this source file; the extern declaration in
// PlayingMode.h is what lets others link to it.
const CRefcntPtr<CPlayingMode> playing_mode_null;
// Static objects are destroyed in reverse order, so the pools go before the table arrays and the
// empty pointer defined above them.
CRefcntObjPool<CPlayingMode> CPlayingMode::_playing_mode_pool(256);
CRefcntObjPool<CInstrProgram> CInstrProgram::_program_pool(256);
