// Writes every instrument file the factory programs load into the folder named on the
// command line: synthetic test tones, or, with --soundfont, the files that have a
// recorded counterpart analysed from a General MIDI SoundFont and the rest synthetic.
// With --folders, prints the folder the plug-in reads instruments from and the user's
// own instrument folder, each after its label. The files are written whole or not at
// all; a folder that holds the set this program made before from the same sources, as
// it made it, is left as it is.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/DataFolders.h"
#include "instruments/InstrLoader.h"

#include "synthetic/SynthInstruments.h"
#include "synthetic/SynthOldInstruments.h"
#include "tools/InstrumentFolder.h"
#ifdef TALVEX_RECORDED_SET
#include "analysis/AudioSources.h"
#include "recorded_set/RecordedSet.h"
#endif

namespace {

namespace fs = std::filesystem;

void print_usage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s FOLDER [--soundfont FILE] | --install SET | --folders | --help\n"
                 "  FOLDER            write every instrument file the factory programs load into\n"
                 "                    FOLDER, created when missing, and list them: synthetic test\n"
                 "                    tones, each a simple spectrum that takes every path of the\n"
                 "                    synthesis\n"
                 "  --soundfont FILE  instead analyse the files that have a recorded counterpart in\n"
                 "                    FILE, a General MIDI SoundFont (Debian's fluid-soundfont-gm:\n"
                 "                    /usr/share/sounds/sf2/FluidR3_GM.sf2), from its presets, and\n"
                 "                    write the rest synthetic; several at once, with progress\n"
                 "                    lines. A folder that holds the set this program made before\n"
                 "                    from the same sources, unchanged since, is left as it is\n"
                 "  --install SET     put the set this program wrote into the folder SET into the\n"
                 "                    user's own instrument folder, for a DAW, when the folder the\n"
                 "                    plug-in reads holds no instrument file, or holds files a\n"
                 "                    main job put there: those are replaced, a file of the user's\n"
                 "                    (its bytes not those a main job wrote) is kept; whole or not\n"
                 "                    at all, and a copy cut short is completed by the next run\n"
                 "  --folders         print the folder the plug-in reads instruments from and the\n"
                 "                    user's own instrument folder (empty when there is none),\n"
                 "                    each after its label\n"
                 "  --help            print this text\n",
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

// What the set is made from: this program (its own file) and the SoundFont.
std::string sources_of(const std::string& soundfont)
{
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    std::string key = "program " + file_size_and_time(self);
    if (!soundfont.empty())
        key += " soundfont " + fs::weakly_canonical(soundfont, ec).string() + " " + file_size_and_time(soundfont);
    else
        key += " synthetic";
    return key;
}

// The folder holds the set made from these sources, every file with the bytes its
// stamp records.
bool up_to_date(const std::string& folder, const std::string& sources)
{
    const CFolderStamp stamp = read_folder_stamp(folder);
    if (!stamp.present || stamp.sources != sources)
        return false;
    for (const std::string& name : file_names()) {
        CStampedFile f;
        const auto entry = stamp.files.find(name);
        if (stamp.files.count(name) != 1 || !stamp_file(folder + "/" + name, &f) || !(entry->second == f))
            return false;
    }
    return true;
}

// Writes every file into a staging folder inside `folder` first, then moves them to
// their places (commit_staging): a run that fails leaves the files and the stamp that
// were there as they were, and a folder it made for them is removed again.
bool write_whole(const std::string& folder, bool made, const std::string& soundfont, const std::string& sources,
                 std::string* err)
{
    std::error_code ec;
    const std::string staging = make_staging(folder, err);
    if (staging.empty())
        return false;
    bool ok = write_synthetic_instruments(staging, err);
#ifdef TALVEX_RECORDED_SET
    if (ok && !soundfont.empty()) {
        const int jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        ok = write_recorded_instruments(staging, soundfont, jobs, err, [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    }
#else
    (void)soundfont;
#endif
    if (!ok && err->find(staging) != std::string::npos)
        err->replace(err->find(staging), staging.size(), folder);
    std::multimap<std::string, CStampedFile> files;
    for (const std::string& name : file_names()) {
        CStampedFile f;
        if (ok && !stamp_file(staging + "/" + name, &f)) {
            *err = "cannot write " + folder + "/" + name + ": " + std::strerror(errno);
            ok = false;
        }
        files.emplace(name, f);
    }
    ok = ok && commit_staging(staging, folder, file_names(), stamp_text(sources, files), err);
    fs::remove_all(staging, ec);
    if (!ok && made)
        fs::remove_all(folder, ec);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        print_usage(stdout, argv[0]);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--folders") == 0) {
        std::printf("the plug-in reads instruments from: %s\n", instr_data_dir().c_str());
        std::printf("the user's own instrument folder: %s\n", user_data_folder("Instruments").c_str());
        return 0;
    }
    // A file-size limit makes a write fail (and the run say so) rather than kill it.
    signal(SIGXFSZ, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "--install") == 0) {
        std::string set = argv[2];
        while (set.size() > 1 && set.back() == '/')
            set.pop_back();
        return install_set(argv[0], set, file_names());
    }
    std::string soundfont;
    const char* arg = argc >= 2 ? argv[1] : nullptr;
    if (argc == 4 && std::strcmp(argv[2], "--soundfont") == 0) {
        soundfont = argv[3];
    } else if (argc != 2) {
        print_usage(stderr, argv[0]);
        return 2;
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
    std::error_code ec;
    if (argc == 4) {
#ifndef TALVEX_RECORDED_SET
        std::fprintf(stderr, "%s: --soundfont needs the analyser, which this build lacks (libsndfile and libfluidsynth)\n",
                     argv[0]);
        return 2;
#endif
        if (soundfont.empty()) {
            std::fprintf(stderr, "%s: --soundfont needs a file, not an empty name\n", argv[0]);
            return 2;
        }
#ifdef TALVEX_RECORDED_SET
        // No such file, a folder, a file it cannot read (the system's reason) or one whose
        // layout is no SoundFont's: one line, before anything is written.
        std::string why;
        if (!check_soundfont_file(soundfont, &why)) {
            std::fprintf(stderr, "%s: --soundfont %s\n", argv[0], why.c_str());
            return 1;
        }
#endif
    }
    std::string folder = arg;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "%s: %s is not a folder\n", argv[0], folder.c_str());
        return 1;
    }
    const std::string sources = sources_of(soundfont);
    // The folder's lock held while this run looks at it and writes: what a run that
    // died left there is removed.
    const bool made = !fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot write into %s: %s\n", argv[0], folder.c_str(), ec.message().c_str());
        return 1;
    }
    CFolderLock lock(folder);
    if (!lock.ok) {
        std::fprintf(stderr, "%s: %s\n", argv[0], lock.error.c_str());
        return 1;
    }
    remove_stale_staging(folder);
    if (up_to_date(folder, sources)) {
        std::printf("%s holds these instruments already, made from the same sources: nothing to do\n",
                    folder.c_str());
    } else {
        std::string err;
        if (!write_whole(folder, made, soundfont, sources, &err)) {
            std::fprintf(stderr, "%s: %s\n", argv[0], err.c_str());
            return 1;
        }
    }
    const std::string prefix = folder == "/" ? folder : folder + "/";
    for (const std::string& name : file_names())
        std::printf("%s%s\n", prefix.c_str(), name.c_str());
    return 0;
}
