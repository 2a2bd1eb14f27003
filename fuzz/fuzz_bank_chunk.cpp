// Fuzz target: any text restored as an engine's saved state, one engine for all inputs
// so that states pile up. The engine must not crash, must still render, and what it
// then saves must restore and save again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/SynthCore.h"

namespace {
CSynthCore* engine()
{
    static CSynthCore* core = CSynthCore::create_instance(nullptr);
    return core;
}

std::string saved(CSynthCore* core)
{
    void* data = nullptr;
    int n = core->get_chunk(&data, false);
    return n > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(n)) : std::string();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSynthCore* core = engine();
    core->update_instr_ptrs();
    std::string text(reinterpret_cast<const char*>(data), size);  // ends at its first NUL
    core->set_chunk(text.c_str(), size > 0 && data[0] == '2');
    std::vector<float> l(300), r(300);
    float* outs[2] = {l.data(), r.data()};
    if (!core->process(outs, 300, 2, false, 0.0))
        abort();
    std::string again = saved(core);
    if (again.empty())
        abort();
    core->set_chunk(again.c_str(), false);
    if (saved(core).empty() || !core->process(outs, 300, 2, false, 0.0))
        abort();
    return 0;
}
