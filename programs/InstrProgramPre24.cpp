// Reading a legacy program record (versions 1.0 to 2.3) and converting it into a
// program with one playing mode.
#include <algorithm>
#include <cmath>

#include "engine/SynthCore.h"
#include "engine/TextReader.h"
#include "engine/debug_printf.h"
#include "programs/InstrProgram.h"
#include "programs/InstrProgramPre24.h"

namespace {
// These bound what a record may announce about itself, so that a damaged count fails the read
// instead of driving a very long loop.
constexpr uint32_t kMaxLegacyPlayers = 256;
constexpr int kMaxLegacyValues = 4096;

// Both comparisons are false for a value that is not a number, which would come back unchanged.
// The caller therefore replaces non-finite values before it clamps. clamp_program behaves the same
// way.
float clamp_mode(int ix, float v)
{
    if (v > CPlayingMode::_params_max[ix])
        return CPlayingMode::_params_max[ix];
    if (v < CPlayingMode::_params_min[ix])
        return CPlayingMode::_params_min[ix];
    return v;
}

float clamp_program(int i, float v)
{
    if (v > CInstrProgram::_params_max[i])
        return CInstrProgram::_params_max[i];
    if (v < CInstrProgram::_params_min[i])
        return CInstrProgram::_params_min[i];
    return v;
}
}  // namespace

CInstrProgramPre24::CInstrProgramPre24() : version(2.2f), name("empty"), instr_name("empty"), patch(0), bank(0)
{
    for (int i = 0; i < kNumParams; ++i)
        values[i] = _params_default[i];
}

// Works in two stages. The record is first read completely into rec, so a read that fails there
// leaves this program as it was. The conversion then runs on rec.values, and controller
// assignments are appended to the caller's list instead of being sent to an engine. The version
// number has already been taken from the stream and arrives as v.
bool CInstrProgram::read_legacy_record(CTextReader& r, float v, CCcAssignments& assignments)
{
    CInstrProgramPre24 rec;
    rec.version = v;
    int16_t patch = 0, bank = 0, flag = 0;
    if (!r.read_word(rec.name) || !r.read_word(rec.instr_name) || !r.read_i16(patch) || !r.read_i16(bank) ||
        !r.read_i16(flag))
        return false;
    // Just the low byte is kept, as a signed number: a stored 200 becomes -56.
    rec.patch = static_cast<int8_t>(patch & 0xff);
    rec.bank = bank;
    // Records before 1.01 carry no count and hold 7 values, so values 7 to 30 start from the
    // legacy defaults.
    int16_t c = 7;
    if (v >= 1.0099f && !r.read_i16(c))
        return false;
    if (c > kMaxLegacyValues) {
        r.fail();
        return false;
    }
    // Fills rec.values from index 0 on every call. Values past the 31st are still consumed,
    // because the fields that follow would otherwise be read from the wrong place.
    auto read_values = [&](int count) -> bool {
        for (int i = 0; i < count; ++i) {
            float x = 0;
            if (!r.read_float(x))
                return false;
            if (i < CInstrProgramPre24::kNumParams)
                rec.values[i] = x;
        }
        return true;
    };
    // Version 2.03 stores four values, then the counted group, then one more for index 5. The
    // counted group starts at index 0 again, so with a count of 31 it replaces the first four, and
    // the last value replaces its sixth.
    if (v >= 2.0299f && v < 2.0399f) {
        if (!read_values(4) || (c > 0 && !read_values(c)) || !r.read_float(rec.values[5]))
            return false;
    } else if (c > 0 && !read_values(c)) {
        return false;
    }
    // The player entries are logged and dropped, but they must be read to bring the stream to the
    // end of the record.
    if (v >= 2.2299f) {
        uint32_t n = 0;
        if (!r.read_count(n, kMaxLegacyPlayers))
            return false;
        debug_printf("prog_name:%s player_cnt:%d\n", rec.name.c_str(), static_cast<int>(n));
        for (uint32_t i = 0; i < n; ++i) {
            float pv = 0, x = 0, y = 0, z = 0;
            uint32_t mode = 0;
            if (!r.read_float(pv) || !r.read_float(x) || !r.read_float(y) || !r.read_float(z) || !r.read_u32(mode))
                return false;
            debug_printf("player_num:%d version:%f x:%f y:%f z:%f loc_mode:%d\n", static_cast<int>(i), pv, x, y, z,
                         static_cast<int>(mode));
        }
    }

    // Bringing the values up to date.
    float* val = rec.values;
    // The limits lie just under the version they stand for, so that a version such as 1.01 passes
    // despite float rounding. An old record falls through several of these steps, in order.
    if (v < 1.0099f)
        val[7] = 0;
    if (v < 1.1099f)
        val[8] = 12;
    if (v < 1.2099f)
        val[9] = 1;
    if (v < 1.3099f)
        val[10] = 0;
    // Turns an offset in hertz from 440 into cents: 10 gives 1200 * log2(450 / 440), about 38.9.
    // An offset of -440 or less has no finite result and becomes 0 in the loop below.
    if (v < 2.0299f)
        val[10] = static_cast<float>(1200.0 * std::log2((static_cast<double>(val[10]) + 440.0) / 440.0));
    // With these switches at 0, the conversion below asks for no controller assignments.
    if (v < 2.2099f)
        for (int i = 11; i <= 18; ++i)
            val[i] = 0;
    if (v < 2.2999f)
        val[21] = 4;
    for (float& x : rec.values)
        if (!std::isfinite(x))
            x = 0.0f;

    // Converting into this program.
    name = rec.name;
    time_stamp = 0.0;
    CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
    // At this point the name and time stamp have changed, while the parameters and playing modes
    // are still the old ones.
    if (!mode)
        return false;
    mode->instr_name = rec.instr_name;
    const std::string& s = rec.instr_name;
    mode->name = (s == "violin" || s == "viola" || s == "cello" || s == "bass") ? "arco" : "normal";
    mode->instr = nullptr;
    mode->patch = rec.patch;
    mode->bank = rec.bank;
    mode->params[0] = val[0];
    // Gain, index 0, is stored as read, and played() holds it to its range when it is used. The
    // other seven are clamped in the stored value itself.
    for (int i = 1; i <= 7; ++i)
        mode->params[i] = clamp_mode(i, val[i]);
    mode->smooth_countdown = 50;

    auto assign_controller = [&](int param_ix, int controller) { assignments.push_back({param_ix, controller}); };
    struct Flag
    {
        int value, program_param, param_ix, controller;
    };
    // With value 12 at 1, the first row sets program parameter 13 to 1 and asks for controller 103
    // on parameter 2. The row order is also the order of the requests.
    static const Flag flags[] = {{12, 13, 2, 103}, {13, 14, 6, 104}, {14, 15, 7, 105},
                                 {16, 17, 1, 107}, {17, 18, 3, 108}, {15, 16, 0, 106}};
    for (const Flag& f : flags) {
        params[f.program_param] = val[f.value];
        if (val[f.value] != 0.0f)
            assign_controller(f.param_ix, f.controller);
    }
    smooth_countdown = 50;

    // Values 25 to 30 go to these mode parameters in turn; value 26, the detune, lands in
    // parameter 9.
    static const int mode_targets[6] = {25, 9, 26, 18, 19, 24};
    for (int i = 0; i < 6; ++i)
        mode->params[mode_targets[i]] = clamp_mode(mode_targets[i], val[25 + i]);
    mode->params[28] = -35.0f;
    mode->params[29] = -35.0f;
    mode->params[30] = 0.0f;
    mode->params[31] = 0.0f;
    mode->smooth_countdown = 50;

    while (!playing_modes.empty())
        playing_modes.pop_back();
    playing_modes.push_back(mode);

    params[3] = clamp_program(3, val[8]);
    params[11] = val[9];
    params[1] = clamp_program(1, val[10]);
    params[12] = val[11];
    if (val[11] != 0.0f)
        assign_controller(50, 102);
    params[19] = val[18];
    if (val[18] != 0.0f)
        assign_controller(48, 109);
    // Values 19 to 24 go to these program parameters; value 21, the localization mode, lands in
    // parameter 9 and value 22, the number of players, in 8.
    static const int placement[6] = {4, 5, 9, 8, 6, 7};
    for (int i = 0; i < 6; ++i)
        params[placement[i]] = clamp_program(placement[i], val[19 + i]);
    smooth_countdown = 50;

    mode->params[CPlayingMode::kVibratoDepthDefault] = CPlayingMode::_params_default[CPlayingMode::kVibratoDepthDefault];
    mode->params[8] = CPlayingMode::_params_default[8];
    mode->smooth_countdown = 50;
    return true;
}
