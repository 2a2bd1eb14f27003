// Fuzzes the instrument file reader (fuzz/FuzzChecks.h says what is checked).
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string fault = check_isr_reader_input(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_isr_reader: %s\n", fault.c_str());
        abort();
    }
    return 0;
}
