// Fuzzes the saved-state reader: any text restored as an engine's saved state, one
// engine for all inputs so that states pile up (fuzz/FuzzChecks.h says what is checked).
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CBankChunkCheck* check = new CBankChunkCheck();
    const std::string fault = check->check_input(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_bank_chunk: %s\n", fault.c_str());
        abort();
    }
    return 0;
}
