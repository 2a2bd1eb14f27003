/*
 * Holds what instruments share outside their own formats: reloading from and writing to their
 * file, the choice of engine by version, the return of voices to the pool and a velocity curve. A
 * written file ends in a check, which a reload verifies and cuts off before parsing.
 */
#include "instruments/Instr.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "instruments/IsrCheck.h"
#include "instruments/VoiceNew.h"

CInstr::CInstr() : version(0.0f) {}

CInstr::~CInstr() {}

void CInstr::reload_from_isr_file(CSynthCore*)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return;
    // Read without its check, and not at all when the check says it is damaged.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    const CIsrCheck check = isr_read_check(bytes.data(), bytes.size());
    if (!check.intact) {
        debug_printf("reload_from_isr_file: %s: %s\n", path.c_str(), check.fault.c_str());
        return;
    }
    bytes.resize(check.body_size);
    std::istringstream in(bytes);
    unsigned char head[4];
    if (!in.read(reinterpret_cast<char*>(head), 4))
        return;
    // Assembled byte by byte, least significant first, so the host's byte order does not matter.
    // The top byte is widened to unsigned because shifting it as an int could reach the sign bit.
    uint32_t bits = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    float v;
    std::memcpy(&v, &bits, 4);
    // From version 3.1 on, two family bytes follow the version; they are skipped so that the
    // sections start at the right place.
    if (v >= 3.0999f) {
        char family[2];
        if (!in.read(family, 2))
            return;
    }
    // A file that no longer reads leaves the instrument as it was.
    float old_version = version;
    // read_from_stream receives only the stream, so the version is set before the call and put
    // back if it fails.
    set_version(v);
    if (!read_from_stream(in)) {
        debug_printf("reload_from_isr_file: %s: %s\n", path.c_str(), read_error.c_str());
        set_version(old_version);
        return;
    }
    init_instr_runtime();
}

bool plays_in_new_engine(CInstr* instr)
{
    // An instrument of version 3.1 or later that is not a CInstrNew plays in neither engine, and
    // neither does null.
    return instr && instr->get_version() >= 3.0999f && dynamic_cast<CInstrNew*>(instr) != nullptr;
}

bool plays_in_old_engine(CInstr* instr)
{
    return instr && instr->get_version() < 3.0999f;
}

void destroy_voice_new(CVoiceNew* voice)
{
    if (!voice)
        return;
    // Asked before the destructor runs, so that a voice already returned is not destroyed twice.
    if (!CSynthCore::_voice_pool.is_handed_out(voice)) {
        CSynthCore::_voice_pool.free_block(voice);  // counts and reports the refusal
        return;
    }
    voice->~CVoiceNew();
    CSynthCore::_voice_pool.free_block(voice);
}

// Scaled so that velocity 0 gives 0 and 127 gives 1. Family 3 bends more strongly: velocity 64
// gives about 0.19 there and 0.38 elsewhere.
float family_velocity_curve(int family, signed char velocity)
{
    float c = family == 3 ? -3.0f : -1.0f;
    float x = 1.0f - static_cast<float>(velocity) / 127.0f;
    float ec = std::exp(c);
    return (std::exp(x * c) - ec) / (1.0f - ec);
}

bool CInstr::write_file()
{
    // The file's sections, then the check of every byte before it that the loader
    // verifies.
    std::ostringstream sections;
    // Everything is built in memory first, because opening the file below truncates it; a failure
    // here leaves the old file untouched.
    if (!write_on_stream(sections))
        return false;
    std::string bytes = sections.str();
    isr_append_check(bytes);
    std::ofstream file(get_path(), std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        return false;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the state is read, so that errors in writing buffered bytes show up in the
    // result.
    file.flush();
    bool ok = file.good();
    file.close();
    return ok && !file.fail();
}
