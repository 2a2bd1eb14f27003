// Fuzzes the instrument file reader: any bytes either read as an instrument or are
// refused; an instrument that reads is set up and written again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "instruments/Instr.h"
#include "instruments/InstrLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string diag;
    std::unique_ptr<CInstr> instr(create_instr_from_stream(in, &diag));
    if (instr) {
        instr->init_instr_runtime();
        std::ostringstream out;
        instr->write_on_stream(out);
    }
    return 0;
}
