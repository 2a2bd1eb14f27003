// The text record of one program with its playing modes: written at version 2.7, read
// from every version back to 1.0 (before 2.4 through the legacy record).
#include <charconv>
#include <cmath>
#include <ostream>

#include "engine/SynthCore.h"
#include "engine/TextReader.h"
#include "programs/InstrList.h"
#include "programs/InstrProgram.h"
#include "programs/InstrProgramPre24.h"

namespace {
// Every version limit tested by the reader lies below this number, so a record written here goes
// through none of the fix-ups for older versions.
constexpr float kProgramStreamVersion = 2.7f;
// Bounds of what one record may announce.
constexpr uint32_t kMaxMapEntries = 512;
// The reader takes a playing mode from the pool for each one announced, so the count is checked
// before the loop.
constexpr int32_t kMaxPlayingModes = 256;
constexpr int kMaxGroupValues = 4096;

// Values as the stream writes them by default ("%g", six significant digits), each
// followed by a space, in one piece of text: a saved state carries thousands of them.
void write_values(std::ostream& out, const float* values, size_t count)
{
    // The longest finite value takes 12 characters plus its space, so 16 per value leaves room.
    constexpr size_t kValueChars = 16;  // "-1.23457e+38 "
    constexpr size_t kValues = 64;
    char text[kValues * kValueChars];
    // Writes in blocks of up to 64 values: 130 values go out as 64, 64 and 2. Six digits do not
    // keep a float exactly, so 0.70866144 is stored as 0.708661.
    while (count > 0) {
        const size_t n = count < kValues ? count : kValues;
        char* at = text;
        for (size_t i = 0; i < n; ++i) {
            // The limit is one short of the slot, which keeps a place for the space after the
            // number.
            at = std::to_chars(at, at + kValueChars - 1, static_cast<double>(values[i]), std::chars_format::general, 6).ptr;
            *at++ = ' ';
        }
        out.write(text, at - text);
        values += n;
        count -= n;
    }
}

void write_gui_map(std::ostream& out, const std::map<ParamIx, ParamIx>& map)
{
    out << static_cast<uint32_t>(map.size()) << ' ';
    for (const auto& e : map)
        out << static_cast<int>(e.first) << ' ' << static_cast<int>(e.second) << ' ';
}

void write_names(std::ostream& out, const std::map<ParamIx, std::string>& names)
{
    // The count goes first because the reader loops on it. Each text ends with a newline since it
    // is read back as a line and may contain spaces.
    out << static_cast<uint32_t>(names.size()) << ' ';
    for (const auto& e : names)
        out << static_cast<int>(e.first) << ' ' << e.second << "\n ";
}

bool read_gui_map(CTextReader& r, std::map<ParamIx, ParamIx>& map)
{
    // The old entries go even if the read then fails, which leaves the map empty or partly filled.
    map.clear();
    uint32_t n = 0;
    if (!r.read_count(n, kMaxMapEntries))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        int32_t key = 0, value = 0;
        if (!r.read_int(key) || !r.read_int(value))
            return false;
        // When a key occurs twice, the later entry wins.
        map[static_cast<ParamIx>(key)] = static_cast<ParamIx>(value);
    }
    return true;
}

bool read_names(CTextReader& r, std::map<ParamIx, std::string>& names)
{
    names.clear();
    uint32_t n = 0;
    if (!r.read_count(n, kMaxMapEntries))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        int32_t key = 0;
        std::string text;
        if (!r.read_int(key) || !r.read_line(text))
            return false;
        names[static_cast<ParamIx>(key)] = text;
    }
    return true;
}

// Reads a group of `count` values: the first `keep` go into values (and into smoothed,
// when given) from `first` on, the rest are discarded.
bool read_group(CTextReader& r, int count, int keep, float* values, int first, float* smoothed)
{
    // The caller makes sure that first + keep stays inside the array. A count below keep leaves
    // the remaining values as they were, and one above it is read to the end so that the next
    // field is found.
    if (count > kMaxGroupValues) {
        r.fail();
        return false;
    }
    for (int i = 0; i < count; ++i) {
        float v = 0;
        if (!r.read_float(v))
            return false;
        if (i < keep) {
            values[first + i] = v;
            if (smoothed)
                smoothed[first + i] = v;
        }
    }
    return true;
}

// Gives the position of a section name in the list, 0 for violins1 to 4 for basses, or -1 for
// another name. The match is exact.
int section_patch(const std::string& name)
{
    static const char* sections[] = {"violins1", "violins2", "violas", "cellos", "basses"};
    for (int i = 0; i < 5; ++i)
        if (name == sections[i])
            return i;
    return -1;
}
}  // namespace

// The order of the fields must match read_current_record. Both group sizes come before the values,
// which lets a reader with a different number of parameters step over the surplus. Smoothed copies
// are not written, as the reader refills them from the values.
void CInstrProgram::write_on_stream(std::ostream& out) const
{
    out << kProgramStreamVersion << ' ' << time_stamp << ' ' << name << ' ' << reserved << ' '
        << static_cast<int16_t>(is_factory) << ' ' << smooth_coef << ' ' << static_cast<int16_t>(kNumSmoothed) << ' '
        << static_cast<int16_t>(kNumParams - kNumSmoothed) << ' ';
    write_values(out, params, kNumParams);
    write_gui_map(out, gui_map);
    write_names(out, param_names);
    out << expression_name << "\n ";
    out << static_cast<int>(playing_modes.size()) << ' ';
    // The pointers are used unchecked, so the list must hold no empty one; both readers test a
    // mode before they add it.
    for (const CRefcntPtr<CPlayingMode>& m : playing_modes) {
        out << m->name << ' ' << m->instr_name << ' ' << static_cast<int16_t>(m->patch) << ' ' << m->bank << ' '
            << m->smooth_coef << ' ' << static_cast<int16_t>(CPlayingMode::kNumSmoothed) << ' '
            << static_cast<int16_t>(CPlayingMode::kNumParams - CPlayingMode::kNumSmoothed) << ' ';
        write_values(out, m->params, CPlayingMode::kNumParams);
        write_gui_map(out, m->gui_map);
        write_names(out, m->param_names);
    }
}

// Sends each request to the engine as a parameter change with the assignment flag set in the
// index. Without an engine the requests are dropped.
void CInstrProgram::assign_controllers(CSynthCore* core, const CCcAssignments& assignments)
{
    if (!core)
        return;
    for (const CCcAssignment& a : assignments)
        core->set_param(a.param_ix | kCcAssignFlag, static_cast<float>(a.controller), -1, -1, -1, true);
}

// The version, read first, chooses between the two record readers. A false result can leave the
// program partly overwritten, so the caller should not go on using it as a loaded program.
bool CInstrProgram::read_from_stream(std::istream& in, CSynthCore* core, CCcAssignments* assignments)
{
    CTextReader r(in);
    float v = 0;
    if (!r.read_float(v))
        return false;
    if (v < 2.3999f) {
        // Collected first, so that a caller who passes a list can send the requests later. The
        // legacy reader adds them after its last possible failure, so a failed read yields none.
        CCcAssignments asked;
        const bool ok = read_legacy_record(r, v, asked);
        if (assignments)
            assignments->insert(assignments->end(), asked.begin(), asked.end());
        else
            assign_controllers(core, asked);
        if (!ok)
            return false;
    } else if (!read_current_record(r, v)) {
        return false;
    }
    // Fix-ups for every version.
    if (v < 2.5999f && !playing_modes.empty() && playing_modes.front()->instr_name == "horn")
        name = ("old_" + name).substr(0, CTextReader::kMaxNameLength);  // a longer name would not read back
    // The level fader must control something: a missing or empty entry is pointed at the level
    // itself, while an existing assignment is kept.
    auto it = gui_map.find(kParamLevel);
    if (it == gui_map.end() || it->second == kParamNone)
        gui_map[kParamLevel] = kParamLevel;
    return true;
}

// Reads directly into this program, unlike the legacy reader, so a failure midway keeps what was
// read up to there. The old modes are removed before the new ones arrive, and a record that breaks
// off in its third mode leaves two.
bool CInstrProgram::read_current_record(CTextReader& r, float v)
{
    double stamp = 0;
    std::string word;
    if (!r.read_double(stamp) || !r.read_word(word))
        return false;
    time_stamp = stamp;
    name = word;
    int32_t ignored = 0;
    // Records before 2.5 have one more integer here, which is read and dropped.
    if (v < 2.4999f && !r.read_int(ignored))
        return false;
    uint32_t res = 0;
    int16_t factory = 0;
    float coef = 0;
    if (!r.read_u32(res) || !r.read_i16(factory) || !r.read_float(coef))
        return false;
    reserved = res;
    is_factory = static_cast<int8_t>(factory & 0xff);
    smooth_coef = coef;
    // Before 2.6 the record has a single number in place of the two sizes; it is skipped and these
    // fixed sizes apply.
    int16_t a = 3, b = 17;
    if (v < 2.5999f) {
        int16_t skip = 0;
        if (!r.read_i16(skip))
            return false;
    } else if (!r.read_i16(a) || !r.read_i16(b)) {
        return false;
    }
    // The first group also sets the smoothed copies, so these parameters start at the loaded
    // values instead of gliding from the old ones.
    if (a > 0 && !read_group(r, a, 3, params, 0, smoothed_params))
        return false;
    if (b > 0 && !read_group(r, b, 17, params, 3, nullptr))
        return false;
    params[8] = whole_players(params[8]);
    if (!read_gui_map(r, gui_map) || !read_names(r, param_names))
        return false;
    if (v < 2.5999f) {
        expression_name = "expression";
    } else if (!r.read_line(expression_name)) {
        return false;
    }
    // Taken from the name as read, before read_from_stream may put "old_" in front of it.
    const int section = section_patch(name);
    // Dropping the old modes before taking new ones lets those held nowhere else return to the
    // pool first.
    while (!playing_modes.empty())
        playing_modes.pop_back();
    int32_t m = 0;
    // A count of zero or less is accepted and gives a program without playing modes.
    if (!r.read_int(m) || m > kMaxPlayingModes) {
        r.fail();
        return false;
    }
    for (int32_t i = 0; i < m; ++i) {
        // A mode from get() is at its defaults, so parameters the record does not supply keep the
        // table values. On an early return the counted pointer lets the mode go.
        CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
        if (!mode)
            return false;
        int16_t patch = 0, bank = 0;
        float mcoef = 0;
        if (!r.read_word(mode->name) || !r.read_word(mode->instr_name) || !r.read_i16(patch) || !r.read_i16(bank) ||
            !r.read_float(mcoef))
            return false;
        mode->patch = static_cast<int8_t>(patch & 0xff);
        mode->bank = bank;
        mode->smooth_coef = mcoef;
        mode->instr = nullptr;
        // Before 2.6 a mode has 14 + 16 values, which fill parameters 0 to 13 and 17 to 32. The
        // others stay at their defaults.
        int16_t ma = 14, mb = 16;
        if (v < 2.5999f) {
            int16_t skip = 0;
            if (!r.read_i16(skip))
                return false;
        } else if (!r.read_i16(ma) || !r.read_i16(mb)) {
            return false;
        }
        if (ma > 0 && !read_group(r, ma, 17, mode->params, 0, mode->smoothed_params))
            return false;
        // Starting at 17 and keeping 30 fills the table exactly to its last index, 46.
        if (mb > 0 && !read_group(r, mb, 30, mode->params, 17, nullptr))
            return false;
        // Passing effects are not restored from a record, so a program saved while one was held
        // does not load with it sounding. This must follow both groups, which would overwrite it.
        for (int ix : {14, 15, 34, 35})
            mode->params[ix] = CPlayingMode::_params_default[ix];
        mode->smoothed_params[14] = CPlayingMode::_params_default[14];
        mode->smoothed_params[15] = CPlayingMode::_params_default[15];
        mode->smooth_countdown = 50;
        if (!read_gui_map(r, mode->gui_map) || !read_names(r, mode->param_names))
            return false;
        // Has to come after the parameters and the fader map are read: the map setup looks at
        // parameter 33, and reading the map clears what was there.
        if (v >= 2.5999f && v < 2.6999f && mode->instr_name == "hornb") {
            mode->params[CPlayingMode::kVibratoDepthDefault] = 0.5f;
            mode->smooth_countdown = 50;
            mode->horn_gui_map_setup(nullptr);
        }
        // In a program named after a string section, the section number replaces the patch from
        // the record in each of its modes.
        if (section >= 0)
            mode->patch = static_cast<int8_t>(section);
        if (mode->name == "arco" && name == "cellos")
            mode->bank = 128;
        // The record names the instrument but cannot hold the pointer, so it is looked up here by
        // name.
        mode->instr = CInstrList::find_instr(mode->instr_name);
        // Added once it is complete, so a mode that was cut short does not enter the program.
        playing_modes.push_back(mode);
    }
    return true;
}
