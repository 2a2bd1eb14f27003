// The project's own console VST3 host: loads a .vst3 bundle by path through the
// framework's VST3 hosting, exactly as a host does, and prints its identity, renders
// MIDI to a WAV file, and saves and restores its state. Only --editor needs a display.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/SampleRates.h"

namespace {

// Printed whole on stdout by --help. The step order in its second paragraph is the order of the
// tests in run(), and the ranges it quotes are enforced in parse_options, so a change in either
// place has to be made here as well.
const char* const kUsage =
    "usage: talvex_host BUNDLE.vst3 [options]\n"
    "\n"
    "Loads the VST3 plug-in and runs these steps in this order: --bypass, --restore,\n"
    "--restore-each, --program, --info, --editor, --render, --save, --save-component.\n"
    "Exit code 0 on success, 1 with a message on stderr otherwise: an unknown option,\n"
    "an empty or unusable path, an unsupported rate or a state the plug-in refuses\n"
    "stops the run before any file is written (a file is written whole or not at all).\n"
    "\n"
    "  --info             print identity, buses, programs, the current program and the\n"
    "                     parameters as the host sees them, one \"key: value\" per line\n"
    "  --program N        select the host program N (0 to the number of programs - 1)\n"
    "  --bypass on|off    switch the plug-in's bypass parameter\n"
    "  --restore FILE     restore the plug-in state from FILE (as --save writes it);\n"
    "                     fails when the plug-in refuses it\n"
    "  --save FILE        save the plug-in state to FILE\n"
    "  --save-component FILE\n"
    "                     save the state the plug-in itself writes (its VST3\n"
    "                     component state, without this host's wrapping)\n"
    "  --restore-each DIR restore every file in DIR, in name order, as the plug-in's\n"
    "                     own state into the one instance; after each, render a\n"
    "                     phrase on channel 1 (the built-in one's line there, without\n"
    "                     its controllers, 2.5 s with its release), check the output\n"
    "                     is finite and the state either what it was before (refused)\n"
    "                     or one that restores to itself. One line per file:\n"
    "                     \"case NAME: unchanged|changed before=DIGEST after=DIGEST\n"
    "                     peak=DB\" (FNV-1a 64 of the state bytes; DB the peak in\n"
    "                     dBFS of what the plug-in adds to its input over the whole\n"
    "                     phrase, -inf for silence)\n"
    "  --peak-limit DB    with --restore-each: fail when the phrase after a restore\n"
    "                     plays above DB dBFS\n"
    "  --editor           open the plug-in's editor in a window (needs a display), keep\n"
    "                     it open for a second while an audio thread renders the MIDI\n"
    "                     (--midi or the built-in phrase, repeated) at about real\n"
    "                     time, close it, open and close it once more; then print\n"
    "                     \"editor: W x H, opened N times\" and \"editor render: S s,\n"
    "                     peak P, N non-finite samples\" (fails on a non-finite sample)\n"
    "  --render OUT.wav   render audio into OUT.wav (output bus channels)\n"
    "  --midi FILE.mid    standard MIDI file to render (default: a built-in phrase)\n"
    "  --input IN.wav     audio fed to the input bus (same rate; mono goes to every\n"
    "                     input channel; shorter input is followed by silence)\n"
    "  --rate HZ          sample rate (default 44100): 11025, 22050, 44100, 48000,\n"
    "                     88200, 96000, 176400 or 192000 (any other is refused)\n"
    "  --any-rate         take any --rate, as a host set to a rate the plug-in does\n"
    "                     not play at would (the plug-in then keeps its own rate)\n"
    "  --block N          block size in samples (default 512); each block is split\n"
    "                     where an event falls, so that every event reaches the\n"
    "                     plug-in at the start of a block\n"
    "  --events-in-blocks deliver the events inside the blocks at their sample\n"
    "                     positions instead of splitting the blocks, as DAWs do\n"
    "  --random-blocks SEED\n"
    "                     cut the render into blocks of random lengths from 1 to\n"
    "                     --block samples, drawn from SEED (a whole number)\n"
    "  --idle N           before the render, process N samples with the transport\n"
    "                     stopped at position 0, as a DAW does before play\n"
    "  --samples N        length to render in samples (default: last MIDI event plus\n"
    "                     one second, or the input's length when that is longer)\n"
    "  --float            write 32-bit float samples (default 16-bit integer)\n"
    "  --real-time        hand each block to the plug-in no sooner than its time from\n"
    "                     the start of the render, as a host playing live does\n"
    "                     (default: as fast as the plug-in renders)\n"
    "  --quiet            no progress line and no closing report on stderr (a render\n"
    "                     longer than 5 s shows its progress when stderr is a terminal;\n"
    "                     every render ends with its length, speed, peak level,\n"
    "                     count of non-finite samples and the most memory held)\n"
    "  --open-times N     only this: in one process, open N instances one after\n"
    "                     another as a host does (create, prepare at --rate and\n"
    "                     --block, release, delete) and print the times in ms:\n"
    "                     \"module: T\" (loading the bundle's library) and one line\n"
    "                     \"open I: T (create C, prepare P, release and delete D)\"\n"
    "                     per instance. The bundle is described by a scan in a child\n"
    "                     process, so the first instance here is the process's first\n"
    "  --verbose          show the engine's diagnostic lines on stderr (as\n"
    "                     TALVEX_QUIET=0 does; without either they are off)\n"
    "  --help             print this text\n";

// Filled once by parse_options and then passed around as const. Each step reads whether it was
// asked for from the value itself: an empty string, -1 or 0 stands for "not given", so a default
// may not be changed to a value that a user could also pass.
struct Options
{
    juce::String bundle;
    bool info = false;
    bool editor = false;
    juce::String restore_file;
    juce::String save_file;
    juce::String save_component_file;
    juce::String restore_each_dir;
    // Infinity stands for no limit: the test in restore_each is peak_db > limit, which no level
    // can meet, so no separate flag is needed.
    double peak_limit_db = std::numeric_limits<double>::infinity();
    int bypass = -1;   // -1 leaves it alone
    int program = -1;  // -1 leaves it alone
    juce::String render_file;
    juce::String midi_file;
    juce::String input_file;
    double rate = 44100.0;
    bool any_rate = false;
    int block = 512;
    bool events_in_blocks = false;
    // The type is wider than 32 bits because it has to hold both -1 and every seed the parser
    // takes, 0 to 4294967295.
    long long random_blocks_seed = -1;  // -1: fixed blocks
    // -1 makes render() work out the length from the events and the input; 0 is a real request and
    // gives a WAV file without samples.
    juce::int64 samples = -1;
    juce::int64 idle = 0;
    bool write_float = false;
    bool real_time = false;
    bool quiet = false;
    bool verbose = false;
    int open_times = 0;  // 0: not asked
};

// An event at an absolute position, counted in samples from the start of the render at the chosen
// rate. The render loops place it by `sample` and not by the time stamp the message itself
// carries.
struct TimedMessage
{
    juce::int64 sample;
    juce::MidiMessage message;
};

// Returns false whatever the text, so that a caller can report and give up in one statement
// (return fail(...)) or record the failure and go on (ok = fail(...)). Messages go to stderr,
// which leaves stdout to the printed results.
bool fail(const juce::String& text)
{
    std::fprintf(stderr, "talvex_host: %s\n", text.toRawUTF8());
    return false;
}

// Takes the text only when strtod uses it to its last character: "512x" stops at the x, and an
// empty text leaves `end` at the start. The isfinite test turns away "inf", "nan" and overflowing
// numbers such as 1e999. `out` is overwritten even when the result is false.
bool parse_number(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// The options whose value names a file or a folder.
bool is_path_option(const std::string& arg)
{
    // An option that stores a path belongs in this list too. Without it an empty argument would be
    // stored as an empty string, which the rest of the program reads as "option not given", and
    // the step would be skipped in silence.
    for (const char* option : {"--restore", "--save", "--save-component", "--restore-each", "--render", "--midi", "--input"})
        if (arg == option)
            return true;
    return false;
}

// Walks the arguments once, from left to right; an option given twice keeps its last value. --help
// returns true at once, so neither a bundle nor the checks after the loop are needed, though a
// mistake further left has already failed. An option that takes a value takes the next argument
// whatever it looks like.
bool parse_options(int argc, char** argv, Options& opt, bool& help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // False for the last argument. The branches that need a value then do not match, and the
        // option falls through to the "unknown option or missing value" message.
        const bool has_value = i + 1 < argc;
        // Steps `i` past the value as it reads it, so it must be called exactly once for an
        // option; a second call would swallow the next argument.
        auto value = [&]() { return juce::String::fromUTF8(argv[++i]); };
        double number = 0.0;
        if (has_value && argv[i + 1][0] == '\0' && is_path_option(arg))
            return fail(juce::String(arg) + " needs a path, not an empty one");
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        } else if (arg == "--info") {
            opt.info = true;
        } else if (arg == "--editor") {
            opt.editor = true;
        } else if (arg == "--float") {
            opt.write_float = true;
        } else if (arg == "--real-time") {
            opt.real_time = true;
        } else if (arg == "--quiet") {
            opt.quiet = true;
        } else if (arg == "--verbose") {
            opt.verbose = true;
        } else if (arg == "--any-rate") {
            opt.any_rate = true;
        } else if (arg == "--restore" && has_value) {
            opt.restore_file = value();
        } else if (arg == "--save" && has_value) {
            opt.save_file = value();
        } else if (arg == "--save-component" && has_value) {
            opt.save_component_file = value();
        } else if (arg == "--restore-each" && has_value) {
            opt.restore_each_dir = value();
        } else if (arg == "--peak-limit" && has_value) {
            if (!parse_number(argv[++i], number))
                return fail("--peak-limit needs a level in dBFS");
            opt.peak_limit_db = number;
        } else if (arg == "--bypass" && has_value) {
            const std::string mode = argv[++i];
            if (mode != "on" && mode != "off")
                return fail("--bypass needs on or off");
            opt.bypass = mode == "on" ? 1 : 0;
        } else if (arg == "--program" && has_value) {
            // The range test comes before the cast, so the conversion to int is defined, and the
            // floor test refuses fractions such as 1.5. Whether the program exists can be told
            // only with the plug-in loaded, so run() tests that.
            if (!parse_number(argv[++i], number) || number < 0.0 || number > 65535.0 || number != std::floor(number))
                return fail("--program needs a whole number from 0");
            opt.program = static_cast<int>(number);
        } else if (arg == "--render" && has_value) {
            opt.render_file = value();
        } else if (arg == "--midi" && has_value) {
            opt.midi_file = value();
        } else if (arg == "--input" && has_value) {
            opt.input_file = value();
        } else if (arg == "--rate" && has_value) {
            if (!parse_number(argv[++i], number))
                return fail("--rate needs a number of samples a second (see --help)");
            opt.rate = number;
        } else if (arg == "--block" && has_value) {
            if (!parse_number(argv[++i], number) || number < 1.0 || number > 65536.0 || number != std::floor(number))
                return fail("--block needs a whole number from 1 to 65536");
            opt.block = static_cast<int>(number);
        } else if (arg == "--events-in-blocks") {
            opt.events_in_blocks = true;
        } else if (arg == "--random-blocks" && has_value) {
            // 4294967295 is the largest 32-bit unsigned value, the most the generator in render()
            // takes as a seed. A double holds each whole number up to there exactly.
            if (!parse_number(argv[++i], number) || number < 0.0 || number > 4294967295.0 || number != std::floor(number))
                return fail("--random-blocks needs a whole number from 0 to 4294967295");
            opt.random_blocks_seed = static_cast<long long>(number);
        } else if (arg == "--open-times" && has_value) {
            if (!parse_number(argv[++i], number) || number < 1.0 || number > 1000.0 || number != std::floor(number))
                return fail("--open-times needs a whole number from 1 to 1000");
            opt.open_times = static_cast<int>(number);
        } else if (arg == "--idle" && has_value) {
            if (!parse_number(argv[++i], number) || number < 0.0 || number > 1.0e9 || number != std::floor(number))
                return fail("--idle needs a whole number from 0 to 1000000000");
            opt.idle = static_cast<juce::int64>(number);
        } else if (arg == "--samples" && has_value) {
            if (!parse_number(argv[++i], number) || number < 0.0 || number > 1.0e9 || number != std::floor(number))
                return fail("--samples needs a whole number from 0 to 1000000000");
            opt.samples = static_cast<juce::int64>(number);
        } else if (arg.rfind("--", 0) == 0) {
            // Reached by an unknown name and by a known option that stands last without its value.
            // rfind with position 0 looks only at the start of the argument, so a text with "--"
            // further inside still counts as the bundle's path.
            return fail("unknown option or missing value: " + juce::String(arg));
        } else if (opt.bundle.isEmpty()) {
            opt.bundle = juce::String::fromUTF8(arg.c_str());
        } else {
            return fail("more than one bundle given: " + juce::String(arg));
        }
    }
    if (opt.bundle.isEmpty())
        return fail("no bundle given (see --help)");
    // main() calls either open_times() or run(), so any step of run() given along with
    // --open-times would not be carried out; it is refused instead. --rate, --block and --any-rate
    // stay allowed, since the timing uses the rate and the block size.
    if (opt.open_times > 0 && (opt.info || opt.editor || opt.restore_file.isNotEmpty() || opt.save_file.isNotEmpty() ||
                               opt.save_component_file.isNotEmpty() || opt.restore_each_dir.isNotEmpty() ||
                               opt.bypass >= 0 || opt.program >= 0 || opt.render_file.isNotEmpty()))
        return fail("--open-times runs alone");
    // This and the next two tests refuse options that would have no effect because the step that
    // uses them was not asked for. --midi serves two steps, the render and the editor's audio
    // thread, so either one is enough.
    if (opt.render_file.isEmpty() && opt.input_file.isNotEmpty())
        return fail("--input needs --render");
    if (opt.real_time && opt.render_file.isEmpty())
        return fail("--real-time needs --render");
    if (opt.render_file.isEmpty() && !opt.editor && opt.midi_file.isNotEmpty())
        return fail("--midi needs --render or --editor");
    return true;
}

// getChildFile returns an absolute path unchanged, so relative and absolute arguments both work.
// Every path option goes through here, which makes the file checked by validate_options the same
// one that a later step opens.
juce::File file_from_arg(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// What can be checked before the plug-in is loaded: a rate it plays at, every file to
// read there, every file to write in a folder that can be written. A run that cannot
// finish thus stops before it starts, with nothing written.
bool validate_options(const Options& opt)
{
    // A negative index means the rate is not among those the engine lists. --any-rate skips only
    // this test; the rate then goes to the plug-in as it was given.
    if (sample_rate_index(opt.rate) < 0 && !opt.any_rate) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", opt.rate);
        return fail("--rate " + juce::String(rate) + ": not a rate the plug-in plays at (it plays at " +
                    juce::String(sample_rates_text()) + " Hz)");
    }
    // The option names are kept beside the paths for the messages. `path` is a reference into
    // `opt`, so the tables copy no strings and must not outlive it.
    const struct
    {
        const char* option;
        const juce::String& path;
    } inputs[] = {{"--restore", opt.restore_file}, {"--midi", opt.midi_file}, {"--input", opt.input_file}},
      outputs[] = {{"--render", opt.render_file}, {"--save", opt.save_file}, {"--save-component", opt.save_component_file}};
    for (const auto& in : inputs)
        if (in.path.isNotEmpty() && !file_from_arg(in.path).existsAsFile())
            return fail(juce::String(in.option) + ": no such file " + file_from_arg(in.path).getFullPathName());
    if (opt.restore_each_dir.isNotEmpty() && !file_from_arg(opt.restore_each_dir).isDirectory())
        return fail("--restore-each: no such folder " + file_from_arg(opt.restore_each_dir).getFullPathName());
    for (const auto& out : outputs) {
        if (out.path.isEmpty())
            continue;
        const juce::File file = file_from_arg(out.path);
        const juce::File folder = file.getParentDirectory();
        if (file.isDirectory())
            return fail(juce::String(out.option) + ": " + file.getFullPathName() + " is a folder, not a file");
        if (!folder.isDirectory())
            return fail(juce::String(out.option) + ": no such folder " + folder.getFullPathName());
        // A file that does not exist yet needs only a folder that can be written; one that exists
        // must be writable itself as well.
        if (!folder.hasWriteAccess() || (file.exists() && !file.hasWriteAccess()))
            return fail(juce::String(out.option) + ": cannot write " + file.getFullPathName());
    }
    return true;
}

// A short phrase over two channels: a legato line with a controller, pitch bend and a
// velocity-0 note-off on channel 1, a two-note chord on channel 2.
std::vector<TimedMessage> builtin_phrase(double rate)
{
    struct Step
    {
        double seconds;
        juce::MidiMessage message;
    };
    // Each new note on channel 1 starts 0.05 s before the old one ends (64 at 0.45, 60 off at
    // 0.50), which makes the line legato. The order of entries with equal times matters: at 1.50
    // note 67 ends before note 72 starts. The bend goes from the centre 0x2000 (8192) to 9392 and
    // back.
    const std::vector<Step> steps = {
        {0.00, juce::MidiMessage::controllerEvent(1, 7, 100)},
        {0.00, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(90))},
        {0.01, juce::MidiMessage::noteOn(2, 48, static_cast<juce::uint8>(70))},
        {0.01, juce::MidiMessage::noteOn(2, 55, static_cast<juce::uint8>(70))},
        {0.45, juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(100))},
        {0.50, juce::MidiMessage::noteOff(1, 60, static_cast<juce::uint8>(64))},
        {0.70, juce::MidiMessage::controllerEvent(1, 1, 80)},
        {0.95, juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(110))},
        {1.00, juce::MidiMessage::noteOff(1, 64, static_cast<juce::uint8>(64))},
        {1.10, juce::MidiMessage::pitchWheel(1, 0x2000 + 1200)},
        {1.30, juce::MidiMessage::pitchWheel(1, 0x2000)},
        {1.50, juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(0))},
        {1.50, juce::MidiMessage::noteOn(1, 72, static_cast<juce::uint8>(95))},
        {1.60, juce::MidiMessage::noteOff(2, 48, static_cast<juce::uint8>(64))},
        {1.60, juce::MidiMessage::noteOff(2, 55, static_cast<juce::uint8>(64))},
        {2.00, juce::MidiMessage::noteOff(1, 72, static_cast<juce::uint8>(64))},
    };
    // Seconds become the nearest sample: 0.45 s is sample 19845 at 44100 Hz, and 4961 (from
    // 4961.25) at 11025 Hz.
    std::vector<TimedMessage> out;
    for (const Step& s : steps)
        out.push_back({static_cast<juce::int64>(std::llround(s.seconds * rate)), s.message});
    return out;
}

// Appends to `out` without clearing it, and leaves the final ordering to load_events, which does
// both. All tracks are merged into one list, since the plug-in gets a single stream of events.
bool read_midi_file(const juce::File& file, double rate, std::vector<TimedMessage>& out)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return fail("cannot open MIDI file " + file.getFullPathName());
    juce::MidiFile midi;
    if (!midi.readFrom(in))
        return fail("not a standard MIDI file: " + file.getFullPathName());
    // The conversion reads the tempo events in the file, so it has to run while they are still
    // there, before the loop below drops the meta events.
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence all;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        all.addSequence(*midi.getTrack(t), 0.0);
    for (const juce::MidiMessageSequence::MidiEventHolder* e : all) {
        // Tempo is already worked into the times by now. Leaving out meta events also keeps an
        // end-of-track mark from counting as the last event, from which the default render length
        // is taken.
        if (e->message.isMetaEvent())
            continue;
        // A time below zero becomes 0, so that no event lies before the first sample.
        const double seconds = std::max(0.0, e->message.getTimeStamp());
        out.push_back({static_cast<juce::int64>(std::llround(seconds * rate)), e->message});
    }
    return true;
}

bool read_input_audio(const juce::File& file, double rate, juce::AudioBuffer<float>& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return fail("cannot read input audio " + file.getFullPathName());
    // There is no resampling here, so the rates must be equal; a file at another rate would play
    // at the wrong pitch and length.
    if (reader->sampleRate != rate)
        return fail("input audio is at " + juce::String(reader->sampleRate) + " Hz, rendering at " + juce::String(rate) +
                    " Hz");
    // The upper bound keeps the length within an int, which the cast below and AudioBuffer need;
    // render() likewise relies on it when it casts a position in the input to int.
    if (reader->numChannels < 1 || reader->lengthInSamples > 1000000000)
        return fail("input audio has no channels or is too long");
    const int length = static_cast<int>(reader->lengthInSamples);
    out.setSize(static_cast<int>(reader->numChannels), length);
    if (!reader->read(&out, 0, length, 0, true, true))
        return fail("cannot read the samples of " + file.getFullPathName());
    return true;
}

// Opens a WAV file for writing as the render goes.
std::unique_ptr<juce::AudioFormatWriter> open_wav(const juce::File& file, int channels, double rate, bool write_float)
{
    // FileOutputStream opens an existing file at its end, so without this the WAV header would
    // follow the old bytes.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk()) {
        fail("cannot write " + file.getFullPathName());
        return nullptr;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), write_float ? 32 : 16, {}, 0));
    // The writer takes over the stream only when it was created. Here `stream` still owns it and
    // closes it on return; after a success it has to let go, or the stream would be deleted twice.
    if (writer == nullptr) {
        fail("cannot write a WAV file with " + juce::String(channels) + " channels at " + juce::String(rate) + " Hz");
        return nullptr;
    }
    stream.release();  // the writer owns it now
    return writer;
}

// The largest resident size of this process so far, in kB (-1 where the system does not
// tell): the high-water mark of its own memory, counted from its start.
long peak_memory_kb()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    long kb = -1;
    char line[256];
    // Reads line by line until the label matches and a number follows it. If the file ends first,
    // kb is still -1, the value that says "not known".
    while (kb < 0 && std::fgets(line, sizeof(line), status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) != 1)
            kb = -1;
    std::fclose(status);
    return kb;
}

// What a render prints on standard error: a progress line while a long render runs on a
// terminal, and at the end the length, the peak level, any non-finite samples and the
// most memory the host held.
class RenderReport
{
public:
    // The clock starts here, not at the first block. render() constructs the report before
    // prepareToPlay and the --idle blocks, so their time counts in the speed it prints.
    RenderReport(juce::int64 total_, double rate_, bool quiet_)
        : total(total_), rate(rate_), quiet(quiet_), start(juce::Time::getMillisecondCounterHiRes())
    {
        // The length must exceed five seconds of audio, for example 220500 samples at 44100 Hz.
        // The terminal test keeps the rewritten line out of a stderr that goes to a file or a
        // pipe.
        progress = !quiet && isatty(fileno(stderr)) && static_cast<double>(total) > 5.0 * rate;
    }

    // Counts the first `n` samples of the first `channels` channels, so a partly filled last block
    // is counted right. A non-finite sample is only counted and stays out of the peak, which
    // therefore remains a finite number.
    void add(const juce::AudioBuffer<float>& audio, int channels, int n)
    {
        for (int ch = 0; ch < channels; ++ch) {
            const float* x = audio.getReadPointer(ch);
            for (int i = 0; i < n; ++i) {
                if (!std::isfinite(x[i]))
                    ++non_finite;
                else
                    peak = std::max(peak, std::fabs(x[i]));
            }
        }
        done += n;
        const double now = juce::Time::getMillisecondCounterHiRes();
        // At most four updates a second. The carriage return puts each one over the line before
        // it, and the flush is needed because the text has no newline.
        if (progress && now - last_print >= 250.0) {
            last_print = now;
            std::fprintf(stderr, "\rrendering %3d%% (%.1f x real time)", static_cast<int>(100 * done / std::max<juce::int64>(total, 1)),
                         speed(now));
            std::fflush(stderr);
        }
    }

    // Wipes the progress line with 60 spaces before the closing text takes its place. A peak of 0
    // is given as -inf directly instead of through log10(0); a peak of 0.5 gives -6.0 dBFS.
    void finish()
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (progress)
            std::fprintf(stderr, "\r%60s\r", "");
        if (!quiet) {
            const double db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
            std::fprintf(stderr,
                         "talvex_host: rendered %.2f s at %.1f x real time, peak %.1f dBFS, %lld non-finite samples, "
                         "%ld kB memory at most\n",
                         static_cast<double>(done) / rate, speed(now), db, static_cast<long long>(non_finite),
                         peak_memory_kb());
        }
    }

    juce::int64 rendered() const { return done; }
    juce::int64 non_finite_count() const { return non_finite; }
    float peak_level() const { return peak; }

private:
    // Seconds of audio done for each second passed: 441000 samples at 44100 Hz after 2 s give 5.0.
    // It returns 0 when no time has passed, to avoid the division.
    double speed(double now) const
    {
        const double seconds = (now - start) / 1000.0;
        return seconds > 0.0 ? static_cast<double>(done) / rate / seconds : 0.0;
    }

    juce::int64 total;
    double rate;
    bool quiet;
    bool progress = false;
    double start;
    double last_print = 0.0;
    juce::int64 done = 0;
    juce::int64 non_finite = 0;
    float peak = 0.0f;
};

// A transport that plays from 0 at 120 beats per minute in 4/4 (or stands stopped).
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    explicit RenderPlayHead(double rate_) : rate(rate_) {}
    // Called by the plug-in while it processes, and worked out afresh from `position` each time.
    // At 120 beats a minute a second holds two quarter notes, so 5 s is quarter note 10, and the
    // bar it lies in began at 8.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double seconds = static_cast<double>(position) / rate;
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(position);
        info.setTimeInSeconds(seconds);
        info.setPpqPosition(seconds * 2.0);
        info.setPpqPositionOfLastBarStart(std::floor(seconds * 2.0 / 4.0) * 4.0);
        info.setIsPlaying(playing);
        return info;
    }
    double rate;
    // The loop that calls processBlock sets this just before the call. Neither field is locked, so
    // they should be written only on the thread that processes the audio.
    juce::int64 position = 0;
    bool playing = true;
};

// Reads from two sources: the identity from the scan's description, the rest from the live
// instance. It returns true in every case, so that it fits the chain of steps in run().
bool print_info(const juce::PluginDescription& desc, juce::AudioPluginInstance& plugin)
{
    std::printf("name: %s\n", desc.name.toRawUTF8());
    std::printf("vendor: %s\n", desc.manufacturerName.toRawUTF8());
    std::printf("version: %s\n", desc.version.toRawUTF8());
    std::printf("category: %s\n", desc.category.toRawUTF8());
    std::printf("instrument: %s\n", desc.isInstrument ? "yes" : "no");
    std::printf("accepts midi: %s\n", plugin.acceptsMidi() ? "yes" : "no");
    std::printf("produces midi: %s\n", plugin.producesMidi() ? "yes" : "no");
    for (const bool is_input : {true, false}) {
        const char* kind = is_input ? "input" : "output";
        const int count = plugin.getBusCount(is_input);
        std::printf("%s buses: %d\n", kind, count);
        for (int i = 0; i < count; ++i) {
            const juce::AudioProcessor::Bus* bus = plugin.getBus(is_input, i);
            std::printf("%s bus %d: %s, %d channels\n", kind, i, bus->getName().toRawUTF8(), bus->getNumberOfChannels());
        }
    }
    const int programs = plugin.getNumPrograms();
    std::printf("programs: %d\n", programs);
    for (int i = 0; i < programs; ++i)
        std::printf("program %d: %s\n", i, plugin.getProgramName(i).toRawUTF8());
    std::printf("current program: %d\n", plugin.getCurrentProgram());
    // Each parameter as a host sees it: its name, ID, unit, default, steps and
    // automation, the text the plug-in gives for the value 0.25 and the value it reads
    // from the text "0.5".
    const juce::Array<juce::AudioProcessorParameter*>& params = plugin.getParameters();
    std::printf("parameters: %d\n", params.size());
    for (int i = 0; i < params.size(); ++i) {
        const juce::AudioProcessorParameter* p = params[i];
        // A parameter's ID is available only through this derived class; a parameter of another
        // kind is printed with "-" in its place.
        const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(p);
        std::printf("parameter %d: %s | id %s | unit \"%s\" | default %g | steps %d | automatable %s | text of 0.25 %s | "
                    "value of \"0.5\" %g\n",
                    i, p->getName(128).toRawUTF8(), hosted ? hosted->getParameterID().toRawUTF8() : "-",
                    p->getLabel().toRawUTF8(), static_cast<double>(p->getDefaultValue()), p->getNumSteps(),
                    p->isAutomatable() ? "yes" : "no", p->getText(0.25f, 128).toRawUTF8(),
                    static_cast<double>(p->getValueForText("0.5")));
    }
    // stdout is buffered in full when it goes to a pipe or a file. Flushing here puts these lines
    // out before the next step, so they are not lost if that step ends the process.
    std::fflush(stdout);
    return true;
}

// The MIDI to render, in time order: the --midi file or the built-in phrase.
bool load_events(const Options& opt, std::vector<TimedMessage>& events)
{
    // read_midi_file only appends, so the list has to start empty.
    events.clear();
    if (opt.midi_file.isNotEmpty()) {
        if (!read_midi_file(file_from_arg(opt.midi_file), opt.rate, events))
            return false;
    } else {
        events = builtin_phrase(opt.rate);
    }
    // Both loops that play these events walk the list with one index that moves forward, so it
    // must be in order. The sort must be stable: events on the same sample keep their order, such
    // as the note-off before the next note-on at 1.50 s in the built-in phrase.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.sample < b.sample; });
    return true;
}

// Reads the events and the input first, so that a bad file ends the render before any output is
// opened. Each turn of the main loop fills one block from the input, runs it through the plug-in
// in place, in one piece or several, and hands the result to the report and the writer.
bool render(const Options& opt, juce::AudioPluginInstance& plugin)
{
    std::vector<TimedMessage> events;
    if (!load_events(opt, events))
        return false;

    juce::AudioBuffer<float> input;
    if (opt.input_file.isNotEmpty() && !read_input_audio(file_from_arg(opt.input_file), opt.rate, input))
        return false;

    juce::int64 total = opt.samples;
    if (total < 0) {
        // The rate is the number of samples in one second. The built-in phrase ends at 2 s, so at
        // 44100 Hz the length is 88200 + 44100 = 132300 samples. With --samples the length is
        // taken as given, and events beyond it are not sent.
        total = (events.empty() ? 0 : events.back().sample) + static_cast<juce::int64>(opt.rate);
        total = std::max(total, static_cast<juce::int64>(input.getNumSamples()));
    }

    // Input and output share one buffer, because processBlock overwrites its input with its
    // output. The buffer therefore needs the larger of the two channel counts, while the file gets
    // only the output channels.
    const int ins = plugin.getTotalNumInputChannels();
    const int outs = plugin.getTotalNumOutputChannels();
    if (outs < 1)
        return fail("the plug-in has no output channels");

    // The samples go to a file of another name beside OUT.wav, which takes its name only
    // when the render is whole: a render that fails leaves no half-written file.
    const juce::File target = file_from_arg(opt.render_file);
    const juce::TemporaryFile partial(target, juce::TemporaryFile::useHiddenFile);
    auto writer = open_wav(partial.getFile(), outs, opt.rate, opt.write_float);
    if (writer == nullptr)
        return false;
    RenderReport report(total, opt.rate, opt.quiet);

    // The plug-in holds a bare pointer to this local object from the next line on. Each return
    // after this point has to call setPlayHead(nullptr) first, because the instance outlives the
    // function and is used by later steps.
    RenderPlayHead head(opt.rate);
    plugin.setPlayHead(&head);
    // Tells the plug-in that this is an offline render. It stays set with --real-time too, which
    // only spaces out the calls.
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(opt.rate, opt.block);

    // A block is split where an event falls inside it, so each event reaches the
    // plug-in at the start of a block (the framework's VST3 hosting carries one value
    // per controller and block); with --events-in-blocks the events go inside the blocks
    // at their sample positions, as DAWs deliver them.
    juce::AudioBuffer<float> block(std::max(ins, outs), opt.block);
    juce::MidiBuffer midi;
    // --idle: blocks with the transport stopped at 0 before play; nothing is written.
    head.playing = false;
    // `n` is declared in the loop's head because the step needs the size just processed. An idle
    // of 1000 samples with blocks of 512 runs as 512 and 488. The position stays at 0 throughout.
    for (juce::int64 done = 0, n = 0; done < opt.idle; done += n) {
        n = std::min<juce::int64>(opt.block, opt.idle - done);
        // A view on the memory of `block` with its length cut to n, so nothing is copied or
        // allocated. It is cleared each time because the last call left its output there.
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), block.getNumChannels(), 0, static_cast<int>(n));
        view.clear();
        plugin.processBlock(view, midi);
    }
    head.playing = true;
    size_t next_event = 0;
    // The seed is -1 with fixed blocks, and max turns that into a valid seed for a generator that
    // is then not used. The C++ standard fixes the numbers this generator gives, so the same seed
    // cuts the render at the same places.
    std::mt19937 block_lengths(static_cast<std::mt19937::result_type>(std::max(0LL, opt.random_blocks_seed)));
    const auto started = std::chrono::steady_clock::now();
    for (juce::int64 pos = 0, n = 0; pos < total; pos += n) {
        // The remainder lies in 0 to block - 1 and the added 1 makes it 1 to block, so a random
        // block is not empty and fits the buffer. The next line shortens the last block: 132300
        // samples in blocks of 512 are 258 full ones and one of 204.
        n = opt.random_blocks_seed >= 0 ? 1 + static_cast<int>(block_lengths() % static_cast<unsigned>(opt.block)) : opt.block;
        n = std::min<juce::int64>(n, total - pos);
        // Each wait is measured from the common start, not from the block before, so small delays
        // do not add up. The block at sample 44100 waits for the one-second mark at 44100 Hz; a
        // block that is already late goes at once.
        if (opt.real_time)
            std::this_thread::sleep_until(started + std::chrono::duration<double>(static_cast<double>(pos) / opt.rate));
        // The block still holds the last output, which would otherwise be fed back as input.
        // Clearing it also supplies the silence after the end of a short input.
        block.clear();
        for (int ch = 0; ch < ins && input.getNumChannels() > 0; ++ch) {
            // The last channel of the input stands in for those it lacks: a mono file feeds every
            // input, and a stereo file gives its second channel to a third input as well.
            const int src = std::min(ch, input.getNumChannels() - 1);
            // How much input is left for this block, never below 0. With 1000 input samples and
            // blocks of 512 it is 512, then 488, then 0 for the rest of the render.
            const int available = static_cast<int>(std::clamp<juce::int64>(input.getNumSamples() - pos, 0, n));
            if (available > 0)
                block.copyFrom(ch, 0, input, src, static_cast<int>(pos), available);
        }
        int start = 0;
        // Each turn handles one piece, from `start` to `end`. With n = 512 and events at 0, 100
        // and 300 the pieces are 0-100, 100-300 and 300-512: an event at the start of a piece is
        // added to it, and the first one further on ends the piece and stays in the list for the
        // next turn.
        while (start < n) {
            int end = static_cast<int>(n);
            midi.clear();
            while (next_event < events.size() && events[next_event].sample < pos + end) {
                const int at = static_cast<int>(events[next_event].sample - pos);
                if (at > start && !opt.events_in_blocks) {
                    end = at;
                    break;
                }
                // When blocks are split, `at` equals `start` here and the offset is 0. With
                // --events-in-blocks the block stays whole, `start` is 0, and the offset is the
                // event's position in the block.
                midi.addEvent(events[next_event].message, std::max(at, start) - start);
                ++next_event;
            }
            juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), block.getNumChannels(), start, end - start);
            // Moves with each piece and not only with each block, so that the transport the
            // plug-in reads matches the first sample it is about to render.
            head.position = pos + start;
            plugin.processBlock(view, midi);
            start = end;
        }
        // By now every piece has been rendered into `block`, so it holds n samples of finished
        // output; the report and the writer see whole blocks however they were split.
        report.add(block, outs, static_cast<int>(n));
        // On this return the writer is destroyed before `partial`, as it was declared later, so
        // the file is closed by the time the temporary file is deleted.
        if (!writer->writeFromAudioSampleBuffer(block, 0, static_cast<int>(n))) {
            plugin.releaseResources();
            plugin.setPlayHead(nullptr);
            return fail("writing " + target.getFullPathName() + " failed");
        }
    }
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    // Destroying the writer completes the WAV header, whose sizes are known only now, and closes
    // the file. It must come before the rename, or the target would get an unfinished file.
    writer.reset();
    if (!partial.overwriteTargetFileWithTemporary())
        return fail("cannot write " + target.getFullPathName());
    // Printed only once the file has its final name, so the closing line is not seen for a render
    // that failed.
    report.finish();
    return true;
}

// Renders the events over and over on its own thread, at about real time, as a host's
// audio thread does while the editor is open.
class EditorAudioThread : public juce::Thread
{
public:
    EditorAudioThread(juce::AudioPluginInstance& plugin_, std::vector<TimedMessage> events_, const Options& opt)
        : juce::Thread("talvex_host audio"), plugin(plugin_), events(std::move(events_)), rate(opt.rate),
          block(opt.block), head(opt.rate)
    {
        // The length of one round: up to the last event and a second more for its release. The
        // built-in phrase repeats every 132300 samples at 44100 Hz.
        period = (events.empty() ? 0 : events.back().sample) + static_cast<juce::int64>(rate);
    }

    // Expects the plug-in to be prepared already. It keeps its own count of samples and compares
    // it with the clock before each block, so a slow block is made up for by the next ones running
    // without a wait.
    void run() override
    {
        const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        const int outs = plugin.getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer(channels, block);
        juce::MidiBuffer midi;
        plugin.setPlayHead(&head);
        const double start = juce::Time::getMillisecondCounterHiRes();
        size_t next = 0;
        while (!threadShouldExit()) {
            const juce::int64 ahead = rendered - static_cast<juce::int64>((juce::Time::getMillisecondCounterHiRes() - start) * rate / 1000.0);
            // Lets the rendering run up to one block ahead of the clock and sleeps off the rest.
            // With blocks of 512 at 44100 Hz and a lead of 1536 samples it sleeps 1024 samples, 23
            // ms. The minimum of 1 ms keeps it from spinning, and the loop then looks at the stop
            // request again.
            if (ahead > block) {
                juce::Thread::sleep(std::max(1, static_cast<int>(1000.0 * static_cast<double>(ahead - block) / rate)));
                continue;
            }
            buffer.clear();
            midi.clear();
            const juce::int64 in_period = rendered % period;
            // True for the first block that starts inside a new round, which need not start at its
            // sample 0. With a period of 132300 and blocks of 512, block 258 starts at 132096 and
            // runs over the end, and the next one starts at 308 of the new round.
            if (in_period < block)
                next = 0;
            while (next < events.size() && events[next].sample < in_period + block) {
                // In that block events at samples 0 to 307 of the round have a negative offset,
                // since their place was in the block before; they are moved to the block's first
                // sample instead of being lost.
                midi.addEvent(events[next].message, static_cast<int>(std::max<juce::int64>(0, events[next].sample - in_period)));
                ++next;
            }
            head.position = rendered;
            plugin.processBlock(buffer, midi);
            report.add(buffer, outs, block);
            rendered += block;
        }
        plugin.setPlayHead(nullptr);
    }

    juce::AudioPluginInstance& plugin;
    std::vector<TimedMessage> events;
    double rate;
    int block;
    RenderPlayHead head;
    juce::int64 period = 0;
    juce::int64 rendered = 0;
    // Uses `rate`, so it must stay declared after it: members are set up in the order of their
    // declaration. The thread writes to it without a lock, and editor_session reads it only after
    // the thread was stopped.
    RenderReport report{0, rate, true};  // counts; prints nothing
};

// Opens the editor in a window, keeps it open while the message loop runs (so its
// timer runs), closes it, and does so twice; then stops the message loop.
class EditorRounds : public juce::Timer
{
public:
    static constexpr int kRounds = 2;
    static constexpr double kOpenMs = 1000.0;
    static constexpr double kClosedMs = 200.0;

    explicit EditorRounds(juce::AudioPluginInstance& plugin_) : plugin(plugin_) {}

    // Returns at once; the work happens in timerCallback, which needs the message loop to be
    // running. The first editor opens about 200 ms later, because the rounds begin in the closed
    // phase.
    void start()
    {
        phase_start = juce::Time::getMillisecondCounterHiRes();
        startTimer(20);
    }

    // Switches between two phases, told apart by whether `window` is set, with phase_start as the
    // time of the last switch. Two rounds run as 200 ms closed, 1000 open, 200 closed, 1000 open
    // and 200 closed, about 2.6 s. The message loop thus still runs for a moment after the last
    // close, before it is told to stop.
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (window == nullptr && now - phase_start >= kClosedMs) {
            if (opened == kRounds) {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
                return;
            }
            if (!open())
                return;
            phase_start = now;
        } else if (window != nullptr && now - phase_start >= kOpenMs) {
            // The size is read while the editor still exists; editor_session prints it after the
            // rounds are over.
            width = editor->getWidth();
            height = editor->getHeight();
            window = nullptr;  // the window goes first, then the editor it shows
            editor = nullptr;
            phase_start = now;
        }
    }

    bool open()
    {
        editor.reset(plugin.createEditorIfNeeded());
        // Without an editor no phase would ever end in the normal way, so the loop is stopped
        // here; otherwise runDispatchLoop in editor_session would not return. `failed` carries the
        // reason back to it.
        if (editor == nullptr) {
            failed = true;
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return false;
        }
        window = std::make_unique<juce::DocumentWindow>("talvex_host", juce::Colours::black, 0);
        window->setUsingNativeTitleBar(true);
        // Non-owned: the window only shows the editor, and the unique_ptr keeps it and deletes it.
        // The flag makes the window take the editor's size.
        window->setContentNonOwned(editor.get(), true);
        window->setVisible(true);
        ++opened;
        return true;
    }

    juce::AudioPluginInstance& plugin;
    // Declared before `window` because members are destroyed in reverse order: if this object goes
    // while a window is open, the window still goes before the editor it shows.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    double phase_start = 0.0;
    int opened = 0;
    int width = 0;
    int height = 0;
    bool failed = false;
};

// A desktop application built on the framework ignores X errors (a window property the
// window manager has not defined, for one) instead of taking Xlib's default, which ends
// the process; a console program gets no such handler from the framework, so the host
// installs one of its own. Xlib is the one the framework loaded.
std::atomic<int> x_errors{0};

// Stands in for Xlib's handler type, whose two arguments are pointers, so no X header is needed.
// Xlib ignores the returned value. The count is atomic because an error can be reported on
// whichever thread is talking to the display.
int count_x_error(void*, void*)
{
    ++x_errors;
    return 0;
}

void ignore_x_errors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    // With RTLD_NOLOAD this only finds a library that is already in the process and loads nothing.
    // A null result means there is no Xlib here whose handler could be set.
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr)
        return;
    if (auto set_handler = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler")))
        set_handler(&count_x_error);
    // Gives back only the reference that the dlopen above added. The handler is set for the whole
    // process and stays after the editor session.
    dlclose(xlib);
}

// Three parties share the plug-in: this thread runs the message loop, the timer on it opens and
// closes the editor, and the audio thread calls processBlock. What can fail early is checked
// before the plug-in is prepared and the thread started.
bool editor_session(const Options& opt, juce::AudioPluginInstance& plugin)
{
    if (!plugin.hasEditor())
        return fail("the plug-in has no editor");
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return fail("--editor needs a display (run it under Xvfb where there is none)");
    ignore_x_errors();
    std::vector<TimedMessage> events;
    if (!load_events(opt, events))
        return false;

    // Must come before startThread, since the thread calls processBlock as soon as it runs.
    plugin.prepareToPlay(opt.rate, opt.block);
    EditorAudioThread audio(plugin, std::move(events), opt);
    EditorRounds rounds(plugin);
    audio.startThread();
    rounds.start();
    // Blocks here until EditorRounds ends the loop, after its last round or when no editor could
    // be made.
    juce::MessageManager::getInstance()->runDispatchLoop();
    // The thread has to be stopped before releaseResources, or the plug-in could be released in
    // the middle of a block. The ten seconds are the longest wait for a block in progress to end.
    // Only after this may the report be read.
    audio.stopThread(10000);
    plugin.releaseResources();

    if (x_errors > 0 && !opt.quiet)
        std::fprintf(stderr, "talvex_host: %d X errors ignored\n", x_errors.load());
    if (rounds.failed)
        return fail("the plug-in gave no editor");
    std::printf("editor: %d x %d, opened %d times\n", rounds.width, rounds.height, rounds.opened);
    std::printf("editor render: %.2f s, peak %g, %lld non-finite samples\n",
                static_cast<double>(audio.report.rendered()) / opt.rate, static_cast<double>(audio.report.peak_level()),
                static_cast<long long>(audio.report.non_finite_count()));
    std::fflush(stdout);
    // Tested after the printing, so that a run that fails for this reason still shows how many
    // samples there were.
    if (audio.report.non_finite_count() != 0)
        return fail("non-finite output while the editor was open");
    return true;
}

// Writes the state in the wrapped form that restore_state expects. replaceWithData writes a
// temporary file and then swaps it in, so a failed write does not leave half a state in the old
// file's place.
bool save_state(const juce::File& file, juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    if (!file.replaceWithData(state.getData(), state.getSize()))
        return fail("cannot write state file " + file.getFullPathName());
    return true;
}

// The component state inside the framework's XML wrapping of a VST3 plug-in's state
// (what --save writes); false when the bytes are no such wrapping.
bool unwrap_component_state(const juce::MemoryBlock& wrapped, juce::MemoryBlock& out)
{
    out.reset();
    // The size is passed on as an int below, so a larger block is refused before the cast could
    // change it.
    if (wrapped.getSize() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    const std::unique_ptr<juce::XmlElement> xml =
        juce::AudioProcessor::getXmlFromBinary(wrapped.getData(), static_cast<int>(wrapped.getSize()));
    // Both bytes that are not the framework's binary XML and XML without this element end as a
    // null pointer here, and so as false. The text is the framework's own Base64 form, the one
    // set_component_state writes.
    const juce::XmlElement* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    return component != nullptr && out.fromBase64Encoding(component->getAllSubText());
}

// The state the plug-in itself writes: the component state inside the framework's
// XML wrapping of a VST3 plug-in's state.
bool get_component_state(juce::AudioPluginInstance& plugin, juce::MemoryBlock& out)
{
    // The result includes the trailer that processor_part describes. Callers that compare only
    // what the plug-in wrote have to pass it through that function.
    juce::MemoryBlock wrapped;
    plugin.getStateInformation(wrapped);
    if (!unwrap_component_state(wrapped, out))
        return fail("the plug-in gave no component state");
    return true;
}

// The plug-in's own part of a component state: without the trailer the framework's
// plug-in wrapper appends (8 zero bytes, its private data with the bypass state, the
// private data's size in 64 bits, little-endian, and "JUCEPrivateData"). The wrapper
// takes the trailer even when the plug-in refuses what comes before it.
juce::MemoryBlock processor_part(const juce::MemoryBlock& component)
{
    static const char kId[] = "JUCEPrivateData";
    const size_t id_size = sizeof kId - 1;
    const size_t size = component.getSize();
    const auto* bytes = static_cast<const juce::uint8*>(component.getData());
    // The shortest trailer is 31 bytes: 8 zeros, no private data, 8 bytes of size and the 15
    // letters of the ID. The length is tested first, so the memcmp does not read before the start
    // of the block. Anything without the ID is returned whole.
    if (size < id_size + 16 || std::memcmp(bytes + size - id_size, kId, id_size) != 0)
        return component;
    juce::uint64 private_size = 0;
    // Puts the number together from its highest byte down, so the result does not depend on the
    // byte order of the machine: 28 00 00 00 00 00 00 00 gives 0x28, which is 40.
    for (int i = 7; i >= 0; --i)
        private_size = (private_size << 8) | bytes[size - id_size - 8 + static_cast<size_t>(i)];
    // A size larger than what is left would make the subtraction below wrap round, so such a block
    // counts as one without a trailer. For a block of 171 bytes with 40 private bytes the
    // plug-in's part is 171 - 15 - 16 - 40 = 100 bytes.
    if (private_size > size - id_size - 16)
        return component;
    return juce::MemoryBlock(bytes, size - id_size - 16 - static_cast<size_t>(private_size));
}

// Moves the plug-in's own state by MIDI, as a musician would: the room's width (NRPN
// 120) to `metres`. The plug-in is prepared and released around it.
void move_state(juce::AudioPluginInstance& plugin, const Options& opt, int metres)
{
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, opt.block);
    juce::MidiBuffer midi;
    // Controllers 99 and 98 choose the NRPN by its high and low part (0 and 120), and 6 and 38
    // then give the value the same way. The choice has to arrive before the value.
    const int nrpn[][2] = {{99, 0}, {98, 120}, {6, metres}, {38, 0}};
    // The four go to samples 0 to 3 to keep them in order. A shorter block puts the rest on its
    // last sample, where the buffer keeps the order in which they were added; a block of 2 gives
    // 0, 1, 1, 1.
    for (int i = 0; i < 4; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(1, nrpn[i][0], nrpn[i][1]), std::min(i, opt.block - 1));
    plugin.prepareToPlay(opt.rate, opt.block);
    buffer.clear();
    plugin.processBlock(buffer, midi);
    plugin.releaseResources();
}

// Restores the state a file holds (as --save writes it) and finds whether the plug-in
// took it: a host is not told (the framework's restore returns nothing), but a state the
// plug-in refuses leaves its own state as it was. When the restore leaves it as it was
// and the file holds another state, the state is restored once more into a second
// instance (`new_instance`) whose state was moved first: refused, it changes nothing
// there either. (Should the move fail, the state counts as taken: nothing shows it was
// refused.)
bool restore_state(const juce::File& file, juce::AudioPluginInstance& plugin, const Options& opt,
                   const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& new_instance)
{
    juce::MemoryBlock state, component;
    if (!file.existsAsFile() || !file.loadFileAsData(state))
        return fail("cannot read state file " + file.getFullPathName());
    if (!unwrap_component_state(state, component))
        return fail(file.getFullPathName() + " is not a saved plug-in state (as --save writes it)");
    juce::MemoryBlock before, after;
    if (!get_component_state(plugin, before))
        return false;
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    if (!get_component_state(plugin, after))
        return false;
    const juce::MemoryBlock own_before = processor_part(before);
    // No second instance is needed when the plug-in's own part changed, as the state was then
    // taken, or when the file holds the very state it had before. The comparison leaves out the
    // trailer, because that changes even for a refused state.
    if (processor_part(after) != own_before || processor_part(component) == own_before)
        return true;

    // The check runs on an instance of its own, so that moving the state does not disturb the one
    // that the later steps use.
    const std::unique_ptr<juce::AudioPluginInstance> probe = new_instance();
    juce::MemoryBlock moved, probe_after;
    if (probe == nullptr)
        return fail("cannot create a second instance to check the restore of " + file.getFullPathName());
    // A width the room has already would leave the state where it was: another then.
    for (const int metres : {3, 7}) {
        move_state(*probe, opt, metres);
        if (!get_component_state(*probe, moved))
            return false;
        // Stops at the first width that gives a state other than the one `plugin` had. If the room
        // is 3 metres wide already, the first try changes nothing and 7 is tried.
        if (processor_part(moved) != own_before)
            break;
    }
    probe->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    if (!get_component_state(*probe, probe_after))
        return false;
    // Say the plug-in had state A and the file restored without a visible change. The probe was
    // moved to M: if it is still at M after the restore, the file was refused; if it went to A,
    // the file was taken and merely led to the same state. The first condition drops the verdict
    // when M could not be told from A.
    if (processor_part(moved) != own_before && processor_part(probe_after) == processor_part(moved))
        return fail("the plug-in refused the state in " + file.getFullPathName() + " (restoring it changed nothing)");
    return true;
}

// The reverse of unwrap_component_state: puts bare component bytes into the wrapping that
// setStateInformation expects. The element name and the Base64 form must stay the same in both.
// The plug-in's verdict on the bytes is not reported, so callers compare the state before and
// after.
void set_component_state(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    juce::XmlElement xml("VST3PluginState");
    xml.createNewChildElement("IComponent")->addTextElement(state.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary(xml, wrapped);
    plugin.setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
}

// Writes the component bytes without the wrapping. Such a file suits --restore-each, which adds
// the wrapping itself, but not --restore, which looks for it in the file.
bool save_component_state(const juce::File& file, juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    if (!get_component_state(plugin, state))
        return false;
    if (!file.replaceWithData(state.getData(), state.getSize()))
        return fail("cannot write state file " + file.getFullPathName());
    return true;
}

juce::String digest(const juce::MemoryBlock& bytes)
{
    juce::uint64 hash = 14695981039346656037ull;
    for (size_t i = 0; i < bytes.getSize(); ++i) {
        // FNV-1a takes in the byte first and multiplies after; the other order is a different
        // hash. The product is meant to wrap at 64 bits, which unsigned arithmetic does by
        // definition.
        hash ^= static_cast<juce::uint8>(bytes[i]);
        hash *= 1099511628211ull;
    }
    // Hex text drops leading zeros, so it is filled up to 16 digits and all digests have the same
    // width.
    return juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 16);
}

// The phrase played after each restore of --restore-each, whole: channel 1's line of the
// built-in phrase (its notes, legato joins, pitch bend and releases) without its
// controllers, so that the channel plays at the levels the state gives it and leaves
// them as they were, after the notes of an earlier phrase were ended, then half a
// second of its release.
std::vector<TimedMessage> restore_phrase(double rate)
{
    // All-notes-off is itself a controller message, so it is put in here directly and does not
    // pass the filter below, which drops controllers.
    std::vector<TimedMessage> phrase = {{0, juce::MidiMessage::allNotesOff(1)}};
    for (const TimedMessage& m : builtin_phrase(rate))
        if (m.message.getChannel() == 1 && !m.message.isController())
            phrase.push_back(m);
    // Two events share sample 0, the all-notes-off and the first note. The stable sort keeps the
    // first ahead of the second; the other way round it would end the note just started.
    std::stable_sort(phrase.begin(), phrase.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.sample < b.sample; });
    return phrase;
}

// Renders `messages` (sorted by sample) for `total` samples with noise at the input (the
// plug-in is prepared), each event inside its block at its position; false when any
// output sample is not finite. `peak` (when given) is the highest magnitude, over the
// whole render, of what the plug-in adds to its input.
bool render_messages_finite(juce::AudioPluginInstance& plugin, int block, const std::vector<TimedMessage>& messages,
                            juce::int64 total, juce::Random& random, float* peak = nullptr)
{
    // As in render(), the plug-in works in place, so the buffers have room for the larger number
    // of channels.
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, block);
    juce::AudioBuffer<float> input(channels, block);
    juce::MidiBuffer midi;
    bool finite = true;
    if (peak != nullptr)
        *peak = 0.0f;
    size_t next = 0;
    // Runs whole blocks only, so the length is rounded up: 110250 samples in blocks of 512 take
    // 216 blocks, or 110592 samples.
    for (juce::int64 pos = 0; pos < total; pos += block) {
        // Noise between -0.25 and 0.25. The generator belongs to the caller and runs on from call
        // to call, so two renders in one session get different noise, while the whole session
        // repeats with the same seed.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample(ch, i, random.nextFloat() * 0.5f - 0.25f);
        midi.clear();
        for (; next < messages.size() && messages[next].sample < pos + block; ++next)
            midi.addEvent(messages[next].message,
                          static_cast<int>(std::max<juce::int64>(0, messages[next].sample - pos)));
        // Keeps the input, because processBlock writes its output over it and the peak below needs
        // both.
        input.makeCopyOf(buffer, true);
        plugin.processBlock(buffer, midi);
        for (int ch = 0; ch < plugin.getTotalNumOutputChannels(); ++ch)
            for (int i = 0; i < block; ++i) {
                const float s = buffer.getSample(ch, i);
                // Stays false once a bad sample was found, but the render runs to its end, so the
                // plug-in gets every event and the peak covers the full length.
                finite = finite && std::isfinite(s);
                // An output channel without an input channel of the same number has nothing to
                // subtract. A plug-in that hands its input on unchanged thus has a peak of 0.
                const float in = ch < plugin.getTotalNumInputChannels() ? input.getSample(ch, i) : 0.0f;
                if (peak != nullptr && std::isfinite(s))
                    *peak = std::max(*peak, std::fabs(s - in));
            }
    }
    return finite;
}

// Three blocks with a note on channel 1, which starts after the channel's earlier notes
// were ended.
bool render_blocks_finite(juce::AudioPluginInstance& plugin, int block, juce::Random& random)
{
    // The note ends in the middle of the third block, at sample 1280 with blocks of 512, so it
    // does not go on sounding into whatever is rendered next.
    const std::vector<TimedMessage> note = {
        {0, juce::MidiMessage::allNotesOff(1)},
        {0, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100))},
        {2 * block + block / 2, juce::MidiMessage::noteOff(1, 60, static_cast<juce::uint8>(64))}};
    return render_messages_finite(plugin, block, note, 3 * block, random);
}

// The phrase of --restore-each, whole, with its release.
bool render_phrase_finite(juce::AudioPluginInstance& plugin, int block, double rate, juce::Random& random,
                          float* peak = nullptr)
{
    const std::vector<TimedMessage> phrase = restore_phrase(rate);
    // The phrase holds at least the all-notes-off, so back() is valid. Its last event is the
    // release at 2 s, which makes 2.5 s in all: 110250 samples at 44100 Hz.
    const juce::int64 total = phrase.back().sample + static_cast<juce::int64>(0.5 * rate);
    return render_messages_finite(plugin, block, phrase, total, random, peak);
}

bool set_bypass(juce::AudioPluginInstance& plugin, bool on, const Options& opt)
{
    juce::AudioProcessorParameter* bypass = plugin.getBypassParameter();
    if (bypass == nullptr)
        return fail("the plug-in has no bypass parameter");
    bypass->setValueNotifyingHost(on ? 1.0f : 0.0f);
    // The new value reaches the plug-in with the next block.
    juce::Random random(1);
    plugin.prepareToPlay(opt.rate, opt.block);
    // The result is left unused: the blocks are rendered only to carry the parameter to the
    // plug-in, and their sound is not judged here.
    render_blocks_finite(plugin, opt.block, random);
    plugin.releaseResources();
    return true;
}

// Restores every file in the folder into the one instance. A state the plug-in refuses
// must leave its state as it was; a state it takes must be one that restores to itself.
bool restore_each(const juce::File& dir, juce::AudioPluginInstance& plugin, const Options& opt)
{
    if (!dir.isDirectory())
        return fail("no such folder " + dir.getFullPathName());
    // Takes the files of this folder only, not of its subfolders. They are sorted because the
    // search promises no order, and the order matters: each file is restored onto the state the
    // one before it left.
    juce::Array<juce::File> files = dir.findChildFiles(juce::File::findFiles, false);
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    juce::Random random(7);
    // Prepared once for the whole series, so the files are restored into a plug-in that is ready
    // to play.
    plugin.prepareToPlay(opt.rate, opt.block);
    bool ok = true;
    for (const juce::File& file : files) {
        const juce::String name = file.getFileName();
        juce::MemoryBlock bytes;
        // Half the int range leaves room for the wrapping: Base64 makes four characters out of
        // three bytes, and the wrapped size is passed on as an int.
        if (!file.loadFileAsData(bytes) || bytes.getSize() > static_cast<size_t>(std::numeric_limits<int>::max() / 2)) {
            ok = fail("cannot read state file " + file.getFullPathName());
            // A file that cannot be read, or fails one of the checks below, only clears `ok`, and
            // the rest are still tried. Only a plug-in that gives no component state ends the
            // series at once.
            continue;
        }
        juce::MemoryBlock before, after;
        if (!get_component_state(plugin, before))
            return false;
        set_component_state(plugin, bytes);
        // Playback starts from the top after a restore, as when a host opens a project:
        // the phrase plays the same take whatever was restored and played before it.
        plugin.reset();
        float peak = 0.0f;
        if (!render_phrase_finite(plugin, opt.block, opt.rate, random, &peak))
            ok = fail(name + ": output not finite after the restore");
        // Silence becomes minus infinity, which printf writes as -inf and which lies above no
        // limit.
        const double peak_db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -HUGE_VAL;
        if (peak_db > opt.peak_limit_db)
            ok = fail(name + ": the phrase plays at " + juce::String(peak_db, 2) + " dBFS, above the limit " +
                      juce::String(opt.peak_limit_db, 2));
        // Read after the phrase, not before it, so a change that the phrase itself made would show
        // as "changed". This is why restore_phrase leaves out the controllers.
        if (!get_component_state(plugin, after))
            return false;
        // Compares the whole component state with its trailer, unlike restore_state, so a change
        // in the private data alone counts as a change too.
        const bool changed = after != before;
        if (changed) {
            juce::MemoryBlock again;
            // The state found after the restore is given back to the plug-in and must come out the
            // same once the phrase has played again. The file itself is not compared, so a plug-in
            // may correct what it reads as long as the result is stable.
            set_component_state(plugin, after);
            if (!render_phrase_finite(plugin, opt.block, opt.rate, random))
                ok = fail(name + ": output not finite after restoring the state it left");
            if (!get_component_state(plugin, again))
                return false;
            if (again != after)
                ok = fail(name + ": the state it left does not restore to itself");
        }
        std::printf("case %s: %s before=%s after=%s peak=%.3f\n", name.toRawUTF8(), changed ? "changed" : "unchanged",
                    digest(before).toRawUTF8(), digest(after).toRawUTF8(), peak_db);
    }
    plugin.releaseResources();
    std::fflush(stdout);
    return ok;
}

bool run(const Options& opt)
{
    const juce::File bundle = file_from_arg(opt.bundle);
    if (!bundle.exists())
        return fail("no such bundle: " + bundle.getFullPathName());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // Asks the framework to describe the plug-ins in the bundle. Only the first one found is used,
    // and its description is copied because the list owns the original.
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
        return fail("no VST3 plug-in found in " + bundle.getFullPathName());
    const juce::PluginDescription desc = *types[0];

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin =
        format.createInstanceFromDescription(desc, opt.rate, opt.block, error);
    if (plugin == nullptr)
        return fail("cannot create an instance of " + desc.name + ": " + error);

    // Each step below runs only if those before it succeeded, so the first failure skips the rest,
    // the saving included. The order decides the result: --program comes after --restore and acts
    // on the restored state, and --info, --render and the saves see both.
    bool ok = true;
    if (ok && opt.bypass >= 0)
        ok = set_bypass(*plugin, opt.bypass == 1, opt);
    if (ok && opt.restore_file.isNotEmpty())
        ok = restore_state(file_from_arg(opt.restore_file), *plugin, opt, [&]() {
            // The text is dropped, because restore_state gives its own message when it gets no
            // instance. The lambda refers to local variables and may be called only while
            // restore_state runs.
            juce::String probe_error;
            return format.createInstanceFromDescription(desc, opt.rate, opt.block, probe_error);
        });
    if (ok && opt.restore_each_dir.isNotEmpty())
        ok = restore_each(file_from_arg(opt.restore_each_dir), *plugin, opt);
    if (ok && opt.program >= 0) {
        if (opt.program >= plugin->getNumPrograms())
            ok = fail("--program: the plug-in has " + juce::String(plugin->getNumPrograms()) + " programs");
        else
            plugin->setCurrentProgram(opt.program);
    }
    if (ok && opt.info)
        ok = print_info(desc, *plugin);
    if (ok && opt.editor)
        ok = editor_session(opt, *plugin);
    if (ok && opt.render_file.isNotEmpty())
        ok = render(opt, *plugin);
    if (ok && opt.save_file.isNotEmpty())
        ok = save_state(file_from_arg(opt.save_file), *plugin);
    if (ok && opt.save_component_file.isNotEmpty())
        ok = save_component_state(file_from_arg(opt.save_component_file), *plugin);
    plugin = nullptr;  // the instance goes before the framework shuts down
    return ok;
}


// The bundle's description, as a scan in a child process gives it (a host keeps the
// descriptions of an earlier scan): the scan opens an instance, and this process's
// first instance is to be its first one. The XML text of the description, or empty.
juce::String describe_in_child(const juce::File& bundle)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // The caller has not started the framework in this process yet, so the child starts its own
    // below instead of using a copy of the parent's.
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        // Counts as failed until a description is found, so a bundle without a plug-in ends with
        // status 1 and no text.
        int status = 1;
        {
            // The inner scope makes the scan's objects and the framework go away before _exit,
            // which runs no destructors.
            juce::ScopedJuceInitialiser_GUI juce_init;
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile(types, bundle.getFullPathName());
            if (!types.isEmpty()) {
                const juce::String xml = types[0]->createXml()->toString();
                const char* bytes = xml.toRawUTF8();
                size_t left = std::strlen(bytes);
                status = 0;
                // A write to a pipe may take only part of the bytes, so the loop goes on from
                // where the last one stopped. A result of 0 or less ends it with status 1, and the
                // parent then drops the partial text.
                while (left > 0 && status == 0) {
                    const ssize_t n = write(fds[1], bytes, left);
                    status = n > 0 ? 0 : 1;
                    bytes += n > 0 ? n : 0;
                    left -= n > 0 ? static_cast<size_t>(n) : 0;
                }
            }
        }
        close(fds[1]);
        // _exit and not exit: the child has a copy of the parent's output buffers and exit
        // handlers, and must neither flush the one nor run the other.
        _exit(status);
    }
    // The parent has to close its own writing end, or read() would not report the end of the data
    // after the child is gone.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reads until the end of the data (0) before waiting for the child. A pipe holds a limited
    // amount, so waiting first could leave the child stuck in write() and the parent in waitpid().
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that was ended by a signal or returned another status than 0 yields an empty text.
    // The caller cannot parse that and reports that no plug-in was found.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The shared library inside a bundle for this machine: Contents/<arch>-linux/NAME.so.
juce::File bundle_library(const juce::File& bundle)
{
    // NAME.vst3 is expected to hold NAME.so. The first folder ending in -linux that has it is
    // taken; otherwise the result is an empty File, for which existsAsFile() is false.
    const juce::String name = bundle.getFileNameWithoutExtension() + ".so";
    for (const juce::File& dir : bundle.getChildFile("Contents").findChildFiles(juce::File::findDirectories, false, "*-linux"))
        if (dir.getChildFile(name).existsAsFile())
            return dir.getChildFile(name);
    return {};
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Opens the plug-in opt.open_times times in this process, one instance after another,
// and prints the time of loading the module and of each instance.
bool open_times(const Options& opt)
{
    using Clock = std::chrono::steady_clock;
    const juce::File bundle = file_from_arg(opt.bundle);
    if (!bundle.exists())
        return fail("no such bundle: " + bundle.getFullPathName());
    // Has to come before the framework is started below, because it forks, and because the scan's
    // instance must not be made in this process.
    const juce::String xml_text = describe_in_child(bundle);
    const std::unique_ptr<juce::XmlElement> xml = juce::parseXML(xml_text);
    juce::PluginDescription desc;
    if (xml == nullptr || !desc.loadFromXml(*xml))
        return fail("no VST3 plug-in found in " + bundle.getFullPathName());
    const juce::File library = bundle_library(bundle);
    if (!library.existsAsFile())
        return fail("no shared library for this machine in " + bundle.getFullPathName());

    juce::ScopedJuceInitialiser_GUI juce_init;
    // The library is loaded as the framework loads it; the framework's own load then
    // finds it loaded.
    Clock::time_point t0 = Clock::now();
    // RTLD_NOW resolves every symbol here, so that cost falls into the "module" time and not into
    // the first instance. The handle is kept until all instances are done, which keeps the library
    // loaded between them.
    void* module = dlopen(library.getFullPathName().toRawUTF8(), RTLD_LOCAL | RTLD_NOW);
    if (module == nullptr)
        return fail("cannot load " + library.getFullPathName() + ": " + juce::String(dlerror()));
    std::printf("module: %.3f\n", ms_between(t0, Clock::now()));
    std::fflush(stdout);

    juce::VST3PluginFormat format;
    bool ok = true;
    for (int i = 1; i <= opt.open_times && ok; ++i) {
        t0 = Clock::now();
        juce::String error;
        std::unique_ptr<juce::AudioPluginInstance> plugin = format.createInstanceFromDescription(desc, opt.rate, opt.block, error);
        // Taken before the null test, so the test and its message are outside the time for
        // creating. The three parts share their end points and add up to the total, t0 to t3.
        const Clock::time_point t1 = Clock::now();
        if (plugin == nullptr) {
            ok = fail("cannot create instance " + juce::String(i) + " of " + desc.name + ": " + error);
            break;
        }
        plugin->prepareToPlay(opt.rate, opt.block);
        const Clock::time_point t2 = Clock::now();
        plugin->releaseResources();
        // Deletes the instance inside the timed span; leaving it to the end of the scope would put
        // the deletion after t3 and out of the figures.
        plugin = nullptr;
        const Clock::time_point t3 = Clock::now();
        std::printf("open %d: %.3f (create %.3f, prepare %.3f, release and delete %.3f)\n", i, ms_between(t0, t3),
                    ms_between(t0, t1), ms_between(t1, t2), ms_between(t2, t3));
        std::fflush(stdout);
    }
    dlclose(module);
    return ok;
}

}  // namespace

// The order matters: the options are checked before anything is loaded, the environment is set
// before the plug-in or the scan's child can read it, and --open-times branches off before the
// framework starts, since it forks first and starts the framework itself.
int main(int argc, char** argv)
{
    Options opt;
    bool help = false;
    if (!parse_options(argc, argv, opt, help))
        return 1;
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!validate_options(opt))
        return 1;
    // The engine in the plug-in reads TALVEX_QUIET when it first speaks: its diagnostic
    // lines are off unless asked for (this process and the scan's child inherit it).
    const char* quiet = std::getenv("TALVEX_QUIET");
    // --verbose wins over the environment. Without it a value the user has set is kept, and only a
    // missing or empty one becomes "1".
    if (opt.verbose)
        setenv("TALVEX_QUIET", "0", 1);
    else if (quiet == nullptr || *quiet == '\0')
        setenv("TALVEX_QUIET", "1", 1);
    if (opt.open_times > 0)
        return open_times(opt) ? 0 : 1;
    // Lives until main returns, and so longer than the plug-in instance, which run() deletes
    // before it returns.
    juce::ScopedJuceInitialiser_GUI juce_init;
    return run(opt) ? 0 : 1;
}
