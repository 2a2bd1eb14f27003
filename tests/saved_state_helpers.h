#pragma once

#include <memory>
#include <string>

#include "engine/Reverb.h"
#include "engine/SynthCore.h"

// Engines, their saved states and the process-wide state a chunk carries, for the tests
// of the saved state.
namespace saved_state {
inline std::unique_ptr<CSynthCore> engine()
{
    return std::unique_ptr<CSynthCore>(CSynthCore::create_instance(nullptr));
}

inline std::string chunk_of(CSynthCore& core, bool program_only = false)
{
    void* data = nullptr;
    int n = core.get_chunk(&data, program_only);
    return n > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(n)) : std::string();
}

inline void restore(CSynthCore& core, const std::string& text, bool program_only = false)
{
    std::string copy = text;  // a terminated copy, as the processor hands it over
    core.set_chunk(copy.c_str(), program_only);
}

// Puts the process-wide state that a chunk carries back to its defaults.
struct ProcessDefaults
{
    ~ProcessDefaults()
    {
        CReverb::set_room_defaults();
        CReverb::update_virtual_dests();
        CSynthCore::_tuning_hz_target = 440.0f;
        CSynthCore::_golden_ratio = true;
        CSynthCore::_constrain_ratio = false;
    }
};
}  // namespace saved_state
