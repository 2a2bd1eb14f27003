// Writes the synthetic test instruments into the folder named on the command line;
// with --folders, prints the folder the plug-in reads instruments from and the user's
// own instrument folder ("" when there is none), a line each.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/DataFolders.h"
#include "instruments/InstrLoader.h"

#include "tools/SynthInstruments.h"
#include "tools/SynthOldInstruments.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER | --folders\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "--folders") == 0) {
        std::printf("%s\n%s\n", instr_data_dir().c_str(), user_data_folder("Instruments").c_str());
        return 0;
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
