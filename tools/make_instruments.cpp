// Writes the synthetic test instruments into the folder named on the command line.
#include <cstdio>
#include <string>

#include "tools/SynthInstruments.h"
#include "tools/SynthOldInstruments.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string err;
    if (!write_synthetic_instruments(argv[1], &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    for (const SynthInstrumentSpec& spec : kSynthInstruments)
        std::printf("%s/%s.isr\n", argv[1], spec.name);
    for (const SynthOldInstrumentSpec& spec : kSynthOldInstruments)
        std::printf("%s/%s.isr\n", argv[1], spec.name);
    return 0;
}
