// Fuzzes the analyser's inputs (fuzz/AnalyserInputCheck.h says what is checked).
#include <cstdio>
#include <cstdlib>

#include "fuzz/AnalyserInputCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string fault = check_analyser_input(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_analyser_inputs: %s\n", fault.c_str());
        abort();
    }
    return 0;
}
