// Makes an instrument file from recordings of single notes: a folder of sound files, or
// the notes of a SoundFont preset rendered through libfluidsynth. The file it writes,
// OUT/NAME.isr, is one the plug-in loads like any other: a factory program that plays
// NAME plays it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/Analyser.h"
#include "analysis/AudioSources.h"
#include "instruments/InstrBase.h"
#include "instruments/InstrLoader.h"
#include "instruments/IsrCheck.h"
#include "recorded_set/RecordedSet.h"
#include "tools/NumberArgs.h"
#include "tools/SyncedWrite.h"

namespace {

// The values after the format follow its placeholders in order: the program name once for each of
// the three usage lines, then the reference level for the one in the --level-db text. A literal
// percent sign added to the text must be doubled.
void print_usage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s --soundfont FILE.sf2 --preset PROGRAM [--bank B] --notes N,N,...\n"
                 "           [--velocities V,V,...] [--family F] --name NAME --out DIR [options]\n"
                 "       %s --recordings DIR --name NAME --out DIR2 [--family F] [options]\n"
                 "       %s --help\n"
                 "\n"
                 "Analyses recordings of single notes into an instrument file of the current\n"
                 "layout, DIR/NAME.isr, which the plug-in loads like any other: a factory program\n"
                 "that plays NAME plays it (violin, viola, cello, bass and their articulations\n"
                 "violinpizz, violintrem, violinsulpont, ...; hornb, trumpet, trombone; flute,\n"
                 "oboe, enghorn, clarinet, bassoon).\n"
                 "\n"
                 "  --soundfont FILE  render the notes of a SoundFont 2 preset through libfluidsynth,\n"
                 "                    dry (its reverb and chorus off): each note held --hold seconds\n"
                 "                    (default 2), then 1 s of its release\n"
                 "  --preset P        the preset's program number as the SoundFont counts it, 0-127;\n"
                 "                    --bank B its bank (0). General MIDI tables count from 1: GM 41\n"
                 "                    Violin is --preset 40, GM 59 Tuba --preset 58\n"
                 "  --notes LIST      MIDI notes to render, as 55,62,69,76\n"
                 "  --velocities LIST velocities to render every note at (default 100); brass and\n"
                 "                    tremolo take the loudest as their accented attacks\n"
                 "  --recordings DIR  analyse a folder of recordings of single notes (WAV, FLAC or\n"
                 "                    AIFF), each named by its MIDI note and velocity:\n"
                 "                    NOTE_VELOCITY.wav (say 62_100.wav), or NOTE.wav for velocity\n"
                 "                    100; .flac, .aif and .aiff as well\n"
                 "  --name NAME       the instrument's name (letters, digits, '_' and '-')\n"
                 "  --out DIR         the folder to write NAME.isr into (it must exist)\n"
                 "  --family F        the note model: sustained (8), brass (3), tremolo (6),\n"
                 "                    pizzicato (2) or harmonics (7); without it the family that\n"
                 "                    NAME's factory programs play\n"
                 "  --level-db DB     shift the instrument's level by DB (default 0). The file plays\n"
                 "                    at the level of the recorded set (talvex_make_instruments\n"
                 "                    --soundfont) whatever the recordings' own level: NAME takes the\n"
                 "                    level the set gives its file of that name (violin, cello,\n"
                 "                    flute, ...); an articulation of one of those (violinpizz,\n"
                 "                    cellotrem, ...) that one's level and the step the set's own\n"
                 "                    (synthetic) file of the articulation takes from it; any other\n"
                 "                    name the reference level %.1f dB, the median of the set's levels\n"
                 "  --attack-gain-db DB, --accent-gain-db DB\n"
                 "                    brass: the level of plain and of accented attacks against the\n"
                 "                    recordings (default: the recorded set's for NAME, else 0)\n"
                 "  --rate HZ         the rendering rate (default 48000)\n"
                 "  --hold SECS       how long a rendered note is held (default 2)\n"
                 "  --quiet           print only errors\n"
                 "  --help            print this text\n"
                 "\n"
                 "It prints what it does as it goes, then each note's pitch, attack, loop and\n"
                 "release and how closely the file's coded frames hold the analysed spectra. A\n"
                 "recording that is silent, clipped, has no steady pitch, lies more than half a\n"
                 "semitone (or an octave) from the note its name says, is cut short, longer than\n"
                 "60 s or too high for its rate (a period under 8 samples); an unreadable file,\n"
                 "link, folder or pipe named as a recording; a damaged SoundFont, a missing preset\n"
                 "or note, or an output that cannot be written is refused with one line that\n"
                 "names it and says why, exit code 1, and nothing written. Files of the folder\n"
                 "that are no recordings are named as skipped. The file is\n"
                 "written beside its place (NAME.isr.XXXXXX.partial) and takes its name only\n"
                 "when it is whole and synced; such a file left by a run that was stopped is\n"
                 "removed by a later run once it is 10 minutes old.\n",
                 program, program, program, static_cast<double>(recorded_set_reference_level_db()));
}

// Cuts the text at its commas and has parse_int read each item, so an empty item, as in "55,,62",
// a letter or a number outside lo to hi refuses the whole list. The items keep the order in which
// they were given.
bool parse_list(const std::string& s, int lo, int hi, std::vector<int>* out)
{
    // Drops what the vector held, so that a given list replaces the default velocity of 100, and a
    // repeated option replaces the earlier list rather than adding to it.
    out->clear();
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        int v = 0;
        if (!parse_int(item, lo, hi, &v))
            return false;
        // A value given twice is refused: main renders each note at each velocity, and a repeat
        // would render the same pair again. Both callers stay within 0 to 127, so this search is
        // short.
        for (int o : *out)
            if (o == v)
                return false;
        out->push_back(v);
    }
    // An empty text yields no items at all and is refused here.
    return !out->empty();
}

// The name becomes a file name in the output folder, so it may hold neither '/' nor '.': it cannot
// lead out of the folder, and is_partial_name can rely on the dots it finds being those of the
// endings.
bool valid_name(const std::string& n)
{
    if (n.empty() || n.size() > 64 || n[0] == '-')
        return false;
    // The cast is needed because isalnum is undefined for negative values, which a char above 0x7f
    // may have.
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

// A message as one line, whatever the names in it hold: control characters as '?'.
std::string one_line(std::string s)
{
    // The cast keeps bytes of 0x80 and above, as in UTF-8 names: as negative chars they would
    // count as below 0x20 and turn into '?'.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return s;
}

// Prints the reason to stderr and gives exit code 1. Where the command line itself is wrong, main
// drops this value with a comma expression and returns 2 instead.
int refuse(const std::string& why)
{
    std::fprintf(stderr, "talvex_analyse: %s\n", one_line(why).c_str());
    return 1;
}

// The output goes first into a temporary of its own beside its place, NAME.isr.XXXXXX.partial
// (XXXXXX letters and digits no other run has), and takes its name only when it is whole
// and on the disk. A run that is killed leaves its temporary; a later run removes those
// (of any name) that have not changed for kStaleSecs, longer than any run spends writing.
constexpr const char* kPartialEnd = ".partial";
constexpr int kStaleSecs = 600;

// Zero is no failure, and strerror would put a text such as "Success" behind a message that says
// something failed.
std::string system_reason(int error)
{
    return error != 0 ? std::strerror(error) : "unknown reason";
}

// Accepts a valid name, ".isr", possibly a dot with six letters or digits, then ".partial". From
// "violin.isr.a1B2c3.partial" the ending goes first, then ".a1B2c3", and "violin.isr" is left for
// the last test; "violin.isr.partial" passes as well. It has to be strict, since
// remove_stale_partials deletes what it accepts.
bool is_partial_name(const std::string& file)
{
    const std::string end = kPartialEnd;
    // The length test comes first, as the subtraction in the compare would wrap around for a
    // shorter name.
    if (file.size() <= end.size() || file.compare(file.size() - end.size(), end.size(), end) != 0)
        return false;
    std::string stem = file.substr(0, file.size() - end.size());  // NAME.isr[.XXXXXX]
    const size_t dot = stem.rfind('.');
    // When the last dot already starts ".isr" there is no unique part to take off.
    if (dot != std::string::npos && stem.compare(dot, std::string::npos, ".isr") != 0) {
        const std::string unique = stem.substr(dot + 1);
        if (unique.size() != 6)
            return false;
        for (char c : unique)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                return false;
        stem.erase(dot);
    }
    // More than 4 characters means that something stands before ".isr"; valid_name then refuses
    // what is left if it holds a further dot, as in "a.b.isr".
    return stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".isr") == 0 && valid_name(stem.substr(0, stem.size() - 4));
}

// Clears up as far as it can and reports nothing: a folder that cannot be opened gives an empty
// loop, and a file that cannot be removed simply stays.
void remove_stale_partials(const std::string& dir)
{
    std::error_code ec;
    const time_t now = std::time(nullptr);
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string file = e.path().filename().string();
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link with a matching name is no regular
        // file and is left alone. A file changed 599 seconds ago stays, one changed 600 seconds
        // ago goes; a time in the future gives a negative age and stays too.
        if (!is_partial_name(file) || lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            now - st.st_mtime < kStaleSecs)
            continue;
        unlink(e.path().c_str());
    }
}

// Writes bytes as dir/NAME.isr: into a temporary of its own, synced, then renamed, and
// the folder synced. False with the system's reason (errno as it was when the step
// failed, before any clean-up) and nothing left behind.
bool write_whole_file(const std::string& dir, const std::string& name, const std::string& bytes, std::string* err)
{
    // Target and temporary lie in the same folder because rename cannot move a file from one file
    // system to another.
    const std::string target = (std::filesystem::path(dir) / (name + ".isr")).string();
    const std::string pattern = (std::filesystem::path(dir) / (name + ".isr.XXXXXX")).string() + kPartialEnd;
    bool made = false;
    // The length of ".partial", 8, tells mkstemps how many characters follow the XXXXXX it is to
    // fill in.
    const int error = write_synced_file(pattern, static_cast<int>(std::strlen(kPartialEnd)), target, bytes, &made);
    // If not even the temporary could be made, the message names the folder, otherwise the file
    // that was to be written.
    if (error != 0) {
        *err = (made ? "cannot write " + target : "cannot write into " + dir) + ": " + system_reason(error);
        return false;
    }
    return true;
}

}  // namespace

// Reads the options, checks them together, tries the output folder, gathers the recordings from
// one of the two sources, analyses them, reads the result back from memory and writes it last.
// Returns 0 when the file is written or help was asked for, 2 for a wrong command line and 1 for
// the other refusals.
int main(int argc, char** argv)
{
    std::string soundfont, recordings, name, out_dir, family_text;
    int preset = -1, bank = 0;
    std::vector<int> notes, velocities = {100};
    double level_db = 0.0, rate = 48000.0, hold = 2.0, attack_gain_db = 0.0, accent_gain_db = 0.0;
    bool quiet = false, have_preset = false, have_notes = false, have_attack_gain = false, have_accent_gain = false,
         out_dir_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // A value may start with '-', as "--level-db -6" needs; false only when no argument is
        // left.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc)
                return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        // Ends the run at once: arguments after it are not looked at, while a wrong one before it
        // has already been refused.
        if (a == "--help" || a == "-h") {
            print_usage(stdout, argv[0]);
            return 0;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--soundfont" || a == "--recordings" || a == "--name" || a == "--out" || a == "--family" ||
                   a == "--preset" || a == "--bank" || a == "--notes" || a == "--velocities" || a == "--level-db" ||
                   a == "--rate" || a == "--hold" || a == "--attack-gain-db" || a == "--accent-gain-db") {
            if (!value(&v))
                return refuse(a + " needs a value"), 2;
            if (a == "--soundfont")
                soundfont = v;
            else if (a == "--recordings")
                recordings = v;
            else if (a == "--name")
                name = v;
            else if (a == "--out") {
                out_dir = v;
                // Lets the check below tell an empty folder given with --out from an option left
                // out, which both leave out_dir empty.
                out_dir_given = true;
            }
            else if (a == "--family")
                family_text = v;
            else if (a == "--preset") {
                if (!parse_int(v, 0, 127, &preset))
                    return refuse("--preset takes a program number 0 to 127, not '" + v + "'"), 2;
                have_preset = true;
            } else if (a == "--bank") {
                if (!parse_int(v, 0, 16383, &bank))
                    return refuse("--bank takes a bank number 0 to 16383, not '" + v + "'"), 2;
            } else if (a == "--notes") {
                if (!parse_list(v, 0, 127, &notes))
                    return refuse("--notes takes different MIDI notes 0 to 127 as 55,62,69, not '" + v + "'"), 2;
                have_notes = true;
            } else if (a == "--velocities") {
                if (!parse_list(v, 1, 127, &velocities))
                    return refuse("--velocities takes different velocities 1 to 127 as 50,100, not '" + v + "'"), 2;
            } else if (a == "--level-db") {
                if (!parse_double(v, -60.0, 60.0, &level_db))
                    return refuse("--level-db takes a level from -60 to 60 dB, not '" + v + "'"), 2;
            } else if (a == "--attack-gain-db" || a == "--accent-gain-db") {
                // Both options share this branch, and a picks the variable and the flag. The flag
                // is needed because 0 dB is a valid choice: given explicitly, it has to override
                // the recorded set's gain, which the default of 0 does not.
                if (!parse_double(v, -40.0, 40.0, a == "--attack-gain-db" ? &attack_gain_db : &accent_gain_db))
                    return refuse(a + " takes a level from -40 to 40 dB, not '" + v + "'"), 2;
                (a == "--attack-gain-db" ? have_attack_gain : have_accent_gain) = true;
            } else if (a == "--rate") {
                if (!parse_double(v, 22050.0, 192000.0, &rate))
                    return refuse("--rate takes a rate from 22050 to 192000 Hz, not '" + v + "'"), 2;
            } else if (a == "--hold") {
                if (!parse_double(v, 0.3, 20.0, &hold))
                    return refuse("--hold takes 0.3 to 20 seconds, not '" + v + "'"), 2;
            }
        } else {
            return refuse("unknown option " + a + " (try --help)"), 2;
        }
    }
    // Everything is checked before any work is done.
    if (soundfont.empty() == recordings.empty())
        return refuse("give either --soundfont FILE or --recordings DIR (try --help)"), 2;
    // Exactly one source is set from here on. Recordings tell their notes by their file names; for
    // a SoundFont the options have to say what to render.
    if (!soundfont.empty() && (!have_preset || !have_notes))
        return refuse("--soundfont needs --preset and --notes"), 2;
    if (recordings.empty() == false && (have_preset || have_notes))
        return refuse("--preset and --notes go with --soundfont, not with --recordings"), 2;
    // A --name left out also ends up here, as an empty name. This has to precede the paths built
    // from the name below.
    if (!valid_name(name))
        return refuse(name.empty() ? "--name needs a name, not an empty one"
                                   : "--name '" + name + "' is not a name (letters, digits, '_' and '-')"),
               2;
    if (out_dir.empty())
        return refuse(out_dir_given ? "--out needs a folder, not an empty one"
                                    : "--out is missing: give the folder to write NAME.isr into (try --help)"),
               2;
    std::error_code ec;
    // With ec given, a path that is missing or cannot be examined yields false instead of an
    // exception.
    if (!std::filesystem::is_directory(out_dir, ec))
        return refuse("--out " + out_dir + " is not a folder");
    // Either lookup gives a negative value when it finds no family, and the message then follows
    // the one that was used. --family wins over what the name would give.
    int16_t family = family_text.empty() ? family_of_instrument_name(name) : parse_family(family_text);
    if (family < 0)
        return refuse(family_text.empty() ? "no factory program plays '" + name + "': give its --family"
                                           : "--family '" + family_text +
                                                 "' is none of sustained, brass, tremolo, pizzicato, harmonics"),
               2;
    const std::string target = (std::filesystem::path(out_dir) / (name + ".isr")).string();
    // A file size limit makes a write fail with its reason rather than end the run.
    std::signal(SIGXFSZ, SIG_IGN);
    // Comes after the option checks, so that a run refused for its command line removes nothing.
    remove_stale_partials(out_dir);
    {
        // Before the analysis: the folder takes a temporary of this name's.
        std::string probe = (std::filesystem::path(out_dir) / (name + ".isr.XXXXXX")).string() + kPartialEnd;
        // mkstemps writes the characters it chose into probe, so the buffer must be writable, and
        // the unlink below removes exactly the file made here.
        const int fd = mkstemps(probe.data(), static_cast<int>(std::strlen(kPartialEnd)));
        if (fd < 0)
            return refuse("cannot write into " + out_dir + ": " + system_reason(errno));
        close(fd);
        unlink(probe.c_str());
    }

    // Counts from after the checks, so the time printed at the end covers loading, analysis and
    // writing. A steady clock does not jump when the system time is set.
    const auto started = std::chrono::steady_clock::now();
    // Prints progress unless --quiet is given; errors go through refuse and still show. The flush
    // makes each line appear at once even when stdout is a pipe. analyse_instrument gets this
    // function too, so its reports obey --quiet as well.
    auto say = [&](const std::string& line) {
        if (!quiet) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    };
    std::string err;
    std::vector<CRecording> recs;
    if (!soundfont.empty()) {
        // Lives only in this branch, so the renderer is gone before the analysis begins.
        CSoundFontRenderer sf;
        say("loading " + soundfont);
        if (!sf.open(soundfont, bank, preset, rate, &err))
            return refuse(err);
        // Every note is rendered at every velocity: 4 notes at 2 velocities make 8.
        say("rendering " + std::to_string(notes.size() * velocities.size()) + " notes of preset " +
            std::to_string(preset) + " (" + sf.preset_name() + ")");
        // The recordings are ordered by note, then by velocity, as the lists give them: 55,62 at
        // 50,100 gives 55 at 50, 55 at 100, 62 at 50, 62 at 100.
        for (int note : notes) {
            for (int velocity : velocities) {
                CRecording r;
                // One note that fails ends the run, so no instrument is made from only part of the
                // notes asked for.
                if (!sf.render(note, velocity, hold, 0.6, &r, &err))
                    return refuse(err);
                recs.push_back(std::move(r));
            }
        }
    } else {
        say("reading " + recordings);
        std::vector<std::string> skipped;
        if (!read_recordings_folder(recordings, &recs, &err, &skipped))
            return refuse(err);
        // say prints its text as it stands, so these lines pass through one_line first, as refuse
        // does for its own.
        for (const std::string& line : skipped)
            say(one_line(line));
    }

    // The level the recorded set gives a file of this name, shifted by --level-db.
    CLayoutOptions options;
    options.name = name;
    options.family = family;
    std::string level_from;
    // level_from receives the name the level was taken from and is empty for the reference level;
    // the line printed below depends on that.
    const float set_level_db = recorded_set_level_db(name, &level_from);
    // The option shifts the set's level and does not replace it: a set level of -20 dB with
    // --level-db 3 gives -17 dB.
    options.level_db = set_level_db + static_cast<float>(level_db);
    // Null when the set has no instrument of this name, so the two lines below test it before they
    // read a gain.
    const RecordedInstrumentSpec* in_set = recorded_instrument(name);
    // A gain from the command line comes first, then the set's gain for this name; with neither,
    // the variable still holds its initial 0.
    options.attack_gain_db = have_attack_gain || !in_set ? static_cast<float>(attack_gain_db) : in_set->attack_gain_db;
    options.accent_gain_db = have_accent_gain || !in_set ? static_cast<float>(accent_gain_db) : in_set->accent_gain_db;
    {
        char line[200];
        const std::string whose = level_from.empty() ? "the recorded set's reference level"
                                  : level_from == name
                                      ? "the recorded set's " + name + "'s level"
                                      : "the recorded set's " + level_from + "'s level and the step its " + name +
                                            " takes from it";
        // snprintf cuts a text that is too long for the buffer instead of writing past it. whose
        // is a named string so that its characters still exist during this call.
        snprintf(line, sizeof line, "level %+.1f dB: %s%s", static_cast<double>(options.level_db), whose.c_str(),
                 level_db != 0.0 ? ", shifted by --level-db" : "");
        say(line);
    }
    CAnalysis analysis;
    // Fills analysis, which holds the notes and layout figures reported below as well as the
    // instrument that is written. Up to the write at the end a refusal leaves an existing NAME.isr
    // untouched.
    if (!analyse_instrument(recs, options, &analysis, &err, say))
        return refuse(err);

    for (const CNoteAnalysis& a : analysis.notes) {
        // The frequency of the measured pitch in Hz: 69 gives 440, and 57, an octave lower, 220.
        // Attack, loop and release are counted in periods, so dividing by it gives seconds: 44
        // periods at 220 Hz are 0.2 s, printed as 200 ms.
        const double f0 = 440.0 * std::pow(2.0, (a.pitch - 69.0) / 12.0);
        char line[300];
        // The cents are the distance of the measured pitch from the named note: 69.05 for note 69
        // prints as +5.0. A negative release means none was found. The release time is cut to four
        // characters, not rounded, so 2.347 shows as 2.34; its temporary string lasts until the
        // call returns.
        snprintf(line, sizeof line,
                 "  note %3d velocity %3d: pitch %+.1f cents, %zu periods, attack %.0f ms, loop %.2f-%.2f s, %s",
                 a.note, a.velocity, 100.0 * (a.pitch - a.note), a.frames.size(), 1000.0 * a.attack_end / f0,
                 a.loop_start / f0, a.loop_end / f0,
                 a.release >= 0 ? ("release at " + std::to_string(a.release / f0).substr(0, 4) + " s").c_str()
                                : "no release");
        say(line);
    }
    for (const std::string& l : analysis.layout.lines)
        say("  " + l);
    char line[300];
    snprintf(line, sizeof line,
             "  %d descriptors, %d frames, %d codewords: the coded frames hold the spectra at %.1f dB "
             "signal to error, each codeword's power within %.2f dB",
             analysis.layout.descriptors, analysis.layout.frames, analysis.layout.coding.codewords,
             analysis.layout.coding.snr_db, analysis.layout.coding.band_error_db);
    say(line);

    // Read back as the plug-in reads it, then written with its check beside its place
    // and renamed.
    std::ostringstream bytes;
    // Laid out in memory first, so that a failure here or in the read-back leaves no file to clean
    // up.
    if (!analysis.instr->write_on_stream(bytes))
        return refuse(target + " cannot be laid out");
    std::string data = bytes.str();
    {
        std::istringstream in(data);
        std::string diag;
        // Only whether an instrument comes back matters here; the object is ours and is deleted at
        // once, and diag carries the reason if there is none.
        CInstr* back = create_instr_from_stream(in, &diag);
        const bool ok = back != nullptr;
        delete back;
        if (!ok)
            return refuse(target + " did not read back: " + diag);
    }
    // Extends data in place, after the read-back, which has seen the bytes just as write_on_stream
    // gave them. Nothing may alter data between this and the write, or the check would no longer
    // belong to it.
    isr_append_check(data);
    // An older file of this name is replaced only by the rename at the end of this call; if a step
    // fails before that, it stays as it was.
    if (!write_whole_file(out_dir, name, data, &err))
        return refuse(err);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The size is taken from the file on disk and so includes the appended check; 51200 bytes
    // print as 50.0 KiB.
    snprintf(line, sizeof line, "wrote %s (%s family, %.1f KiB) in %.1f s", target.c_str(), family_name(family),
             static_cast<double>(std::filesystem::file_size(target, ec)) / 1024.0, secs);
    say(line);
    return 0;
}
