// Writes the synthetic test instruments into the folder named on the command line;
// with --folders, prints the folder the plug-in reads instruments from and the user's
// own instrument folder ("" when there is none), a line each. The files are written
// whole or not at all.
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// The instrument files' names, each FOLDER/<name>.isr.
std::vector<std::string> file_names()
{
    std::vector<std::string> names;
    for (const SynthInstrumentSpec& spec : kSynthInstruments)
        names.push_back(std::string(spec.name) + ".isr");
    for (const SynthOldInstrumentSpec& spec : kSynthOldInstruments)
        names.push_back(std::string(spec.name) + ".isr");
    return names;
}

// Writes every file into a new folder inside `folder` first, then moves each to its
// place: a run that fails leaves no file half-written, and a folder it made for them
// is removed again.
bool write_whole(const std::string& folder, std::string* err)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool made = !fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    std::string pattern = folder + "/.talvex_make_instruments_XXXXXX";
    if (ec || mkdtemp(pattern.data()) == nullptr) {
        *err = "cannot write into " + folder + (ec ? ": " + ec.message() : ": " + std::string(std::strerror(errno)));
        return false;
    }
    const std::string staging = pattern;
    bool ok = write_synthetic_instruments(staging, err);
    if (!ok && err->find(staging) != std::string::npos)
        err->replace(err->find(staging), staging.size(), folder);
    for (const std::string& name : file_names()) {
        if (!ok)
            break;
        fs::rename(staging + "/" + name, folder + "/" + name, ec);
        if (ec) {
            *err = "cannot write " + folder + "/" + name + ": " + ec.message();
            ok = false;
        }
    }
    fs::remove_all(staging, ec);
    if (!ok && made)
        fs::remove_all(folder, ec);
    return ok;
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
    if (arg[0] == '\0') {
        std::fprintf(stderr, "%s: the folder name is empty (give a folder, . for this one)\n", argv[0]);
        return 2;
    }
    std::string folder = arg;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "%s: %s is not a folder\n", argv[0], folder.c_str());
        return 1;
    }
    std::string err;
    if (!write_whole(folder, &err)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], err.c_str());
        return 1;
    }
    const std::string prefix = folder == "/" ? folder : folder + "/";
    for (const SynthInstrumentSpec& spec : kSynthInstruments)
        std::printf("%s%s.isr\n", prefix.c_str(), spec.name);
    for (const SynthOldInstrumentSpec& spec : kSynthOldInstruments)
        std::printf("%s%s.isr\n", prefix.c_str(), spec.name);
    return 0;
}
