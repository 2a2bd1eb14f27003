#include "instruments/Instr.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "instruments/VoiceNew.h"

CInstr::CInstr() : version(0.0f) {}

CInstr::~CInstr() {}

void CInstr::reload_from_isr_file(CSynthCore*)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    unsigned char head[4];
    if (!in.read(reinterpret_cast<char*>(head), 4))
        return;
    uint32_t bits = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    float v;
    std::memcpy(&v, &bits, 4);
    if (v >= 3.0999f) {
        char family[2];
        if (!in.read(family, 2))
            return;
    }
    // A file that no longer reads leaves the instrument as it was.
    float old_version = version;
    set_version(v);
    if (!read_from_stream(in)) {
        debug_printf("reload_from_isr_file: %s: %s\n", path.c_str(), read_error.c_str());
        set_version(old_version);
        return;
    }
    in.close();
    init_instr_runtime();
}

bool plays_in_new_engine(CInstr* instr)
{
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
    if (!CSynthCore::_voice_pool.is_handed_out(voice)) {
        CSynthCore::_voice_pool.free_block(voice);  // counts and reports the refusal
        return;
    }
    voice->~CVoiceNew();
    CSynthCore::_voice_pool.free_block(voice);
}

float family_velocity_curve(int family, signed char velocity)
{
    float c = family == 3 ? -3.0f : -1.0f;
    float x = 1.0f - static_cast<float>(velocity) / 127.0f;
    float ec = std::exp(c);
    return (std::exp(x * c) - ec) / (1.0f - ec);
}

bool CInstr::write_file()
{
    std::ofstream file(get_path(), std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        return false;
    bool ok = write_on_stream(file);
    file.flush();
    ok = ok && file.good();
    file.close();
    return ok && !file.fail();
}
