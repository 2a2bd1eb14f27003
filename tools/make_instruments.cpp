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

namespace {

void print_usage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s FOLDER | --folders | --help\n"
                 "  FOLDER     write every instrument file the factory programs load (synthetic\n"
                 "             test tones) into FOLDER, created when missing, and list them\n"
                 "  --folders  print the folder the plug-in reads instruments from and the user's\n"
                 "             own instrument folder (an empty line when there is none)\n"
                 "  --help     print this text\n",
                 program);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        print_usage(stderr, argv[0]);
        return 2;
    }
    const char* arg = argv[1];
    if (std::strcmp(arg, "--help") == 0) {
        print_usage(stdout, argv[0]);
        return 0;
    }
    if (std::strcmp(arg, "--folders") == 0) {
        std::printf("%s\n%s\n", instr_data_dir().c_str(), user_data_folder("Instruments").c_str());
        return 0;
    }
    // Any other option is refused before anything is written (a folder whose name begins
    // with '-' can be given as ./-name).
    if (arg[0] == '-') {
        std::fprintf(stderr, "%s: unknown option '%s' (a folder name that begins with '-' can be given as ./%s)\n",
                     argv[0], arg, arg);
        print_usage(stderr, argv[0]);
        return 2;
    }
    std::string err;
    if (!write_synthetic_instruments(arg, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    for (const SynthInstrumentSpec& spec : kSynthInstruments)
        std::printf("%s/%s.isr\n", arg, spec.name);
    for (const SynthOldInstrumentSpec& spec : kSynthOldInstruments)
        std::printf("%s/%s.isr\n", arg, spec.name);
    return 0;
}
