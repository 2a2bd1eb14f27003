// Fuzz target: any text read as a program record. Reading must end without a crash;
// what it leaves writes a record that reads back, and after one more pass (the reader's
// fix-ups applied) writing and reading no longer change it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "programs/InstrProgram.h"

namespace {
// Reads a record into a fresh program and writes it again; aborts when the record
// written by the program itself does not read.
std::string pass(const std::string& text, bool must_read)
{
    CRefcntPtr<CInstrProgram> p = CInstrProgram::get();
    if (!p)
        abort();
    std::istringstream in(text);
    if (!p->read_from_stream(in, nullptr) && must_read)
        abort();
    std::ostringstream out;
    p->write_on_stream(out);
    return out.str();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string first = pass(std::string(reinterpret_cast<const char*>(data), size), false);
    const std::string second = pass(first, true);
    if (pass(second, true) != second)
        abort();
    return 0;
}
