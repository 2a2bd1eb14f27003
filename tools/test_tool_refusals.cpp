// Every command-line tool and script, asked for its help or given what it cannot use:
// --help prints the usage and exits 0; an empty or unusable path, an unsupported rate
// and a state the plug-in refuses are each refused with one line on standard error and
// a non-zero exit. Either way no file is written, and none that was there is changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/made_sound_font.h"
#include "tools/host_test_support.h"

namespace {

using namespace talvex_test;

// The host's state files: the framework's XML of a VST3 plug-in's state, after a
// 32-bit magic number and the text's length, the component state inside it in the
// framework's own base-64 ("SIZE." then 6 bits a character, lowest first).
const char kBase64[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string decode64(const std::string& text)
{
    const size_t dot = text.find('.');
    std::string out(std::stoul(text.substr(0, dot)), '\0');
    for (size_t i = dot + 1; i < text.size(); ++i) {
        const size_t value = std::string(kBase64).find(text[i]);
        for (size_t b = 0; b < 6; ++b) {
            const size_t bit = (i - dot - 1) * 6 + b;
            if (bit < out.size() * 8 && ((value >> b) & 1) != 0)
                out[bit / 8] = static_cast<char>(out[bit / 8] | (1 << (bit % 8)));
        }
    }
    return out;
}

std::string encode64(const std::string& bytes)
{
    std::string out = std::to_string(bytes.size()) + ".";
    for (size_t i = 0; i < (bytes.size() * 8 + 5) / 6; ++i) {
        size_t value = 0;
        for (size_t b = 0; b < 6; ++b) {
            const size_t bit = i * 6 + b;
            if (bit < bytes.size() * 8 && ((static_cast<unsigned char>(bytes[bit / 8]) >> (bit % 8)) & 1) != 0)
                value |= size_t{1} << b;
        }
        out += kBase64[value];
    }
    return out;
}

// A state file of the host's with its component state changed by `change`.
std::string with_component(const std::string& state, std::string (*change)(std::string))
{
    const std::string open = "<IComponent>", close = "</IComponent>";
    const size_t from = state.find(open) + open.size(), to = state.find(close);
    std::string xml = state.substr(8, state.size() - 9);
    const std::string text = xml.substr(from - 8, to - from);
    xml.replace(from - 8, to - from, encode64(change(decode64(text))));
    std::string out = state.substr(0, 4);
    put_le(out, static_cast<uint32_t>(xml.size()), 4);
    return out + xml + std::string(1, '\0');
}

// The files each case's folder holds before the command runs: a file's bytes, or
// "(folder)" for an empty folder, "(link to)TARGET" for a symbolic link, "(fifo)" for
// a named pipe.
const std::string kLinkTo = "(link to)";
struct Fixture
{
    std::map<std::string, std::string> files;
};

struct ToolCase
{
    const char* label;
    std::string command;     // run in a folder of its own holding the fixture's files
    int status;              // the exit code expected (-1: any but 0)
    const char* out;         // expected in the standard output ("" for nothing asked)
    const char* err;         // expected as the one line of the standard error ("" for none)
    const char* written;     // the one file the command writes ("" for none)
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

// A folder's files by their paths under it, its empty folders, links and pipes (a
// link is not followed).
void add_folder_files(const std::filesystem::path& dir, const std::filesystem::path& top,
                      std::map<std::string, std::string>& files)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string path = entry.path().lexically_relative(top).string();
        const std::filesystem::file_status st = entry.symlink_status();
        if (std::filesystem::is_symlink(st))
            files[path] = kLinkTo + std::filesystem::read_symlink(entry.path()).string();
        else if (std::filesystem::is_fifo(st))
            files[path] = "(fifo)";
        else if (std::filesystem::is_regular_file(st))
            files[path] = read_file(entry.path().string());
        else if (std::filesystem::is_directory(st)) {
            if (std::filesystem::is_empty(entry.path()))
                files[path] = "(folder)";
            else
                add_folder_files(entry.path(), top, files);
        }
    }
}

std::map<std::string, std::string> folder_files(const std::string& dir)
{
    std::map<std::string, std::string> files;
    add_folder_files(dir, dir, files);
    return files;
}

// A recorded note for the analyser: ten harmonics of f at 48 kHz with a 30 ms attack
// and release, `gain` times over, clipped at full scale.
std::string note_wav(const std::string& dir, double f, double secs, double gain)
{
    const size_t n = static_cast<size_t>(secs * 48000);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += 0.3 / h * std::sin(2.0 * kPi * h * f * t);
        const double env = std::min({1.0, t / 0.03, (secs - t) / 0.03});
        x[i] = static_cast<float>(std::clamp(gain * env * v, -1.0, 1.0));
    }
    const std::string path = dir + "/note.wav";
    write_float_wav(path, {x}, 48000);
    const std::string bytes = read_file(path);
    std::filesystem::remove(path);
    return bytes;
}

class ToolRefusalTest : public testing::TestWithParam<ToolCase>
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/talvex_tool_refusals_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root + "/instruments");  // none: no instrument plays
        // A state the host saved; the same with the plug-in's text damaged (its first
        // word, the layout's magic number, changed; the framework's wrapping intact, so
        // the plug-in itself refuses it); the same with one more space in the text (a
        // state in other bytes that the plug-in takes, reading back as the one it had);
        // and 4000 random bytes.
        const std::string saved = root + "/saved.state";
        ASSERT_EQ(std::system((host() + " --save " + shell_quote(saved) + " >/dev/null 2>&1").c_str()), 0);
        const std::string state = read_file(saved);
        ASSERT_NE(state.find("<IComponent>"), std::string::npos);
        ASSERT_EQ(decode64(encode64(state)), state);
        const std::string damaged = with_component(state, [](std::string c) { return c.replace(0, 3, "-99"); });
        const std::string spaced = with_component(state, [](std::string c) { return c.replace(c.find(' '), 1, "  "); });
        std::mt19937 rng(54);
        std::string random(4000, '\0');
        for (char& c : random)
            c = static_cast<char>(rng() & 0xff);
        fixture.files = {{"saved.state", state},         {"damaged.state", damaged}, {"spaced.state", spaced},
                         {"random.bin", random},         {"old.wav", "an older render"},
                         {"a_file", "not a folder"}};
        write_midi_file(root + "/phrase.mid");
        fixture.files["phrase.mid"] = read_file(root + "/phrase.mid");
        // A short render for the picture tool.
        ASSERT_EQ(std::system((host() + " --render " + shell_quote(root + "/in.wav") + " --samples 4410 --quiet >/dev/null 2>&1").c_str()),
                  0);
        fixture.files["in.wav"] = read_file(root + "/in.wav");
#ifdef TALVEX_ANALYSE_PATH
        // Recordings for the analyser: two good notes, and one of each kind it refuses.
        const double d4 = 293.66, a4 = 440.0, d5 = 587.33;
        fixture.files["good/62_100.wav"] = note_wav(root, d4, 1.5, 1.0);
        fixture.files["good/69_100.wav"] = note_wav(root, a4, 1.5, 1.0);
        fixture.files["silent/62_100.wav"] = note_wav(root, d4, 1.5, 0.0);
        fixture.files["clipped/62_100.wav"] = note_wav(root, d4, 1.5, 4.0);
        fixture.files["wrong/62_100.wav"] = note_wav(root, d5 * 1.5, 1.5, 1.0);
        fixture.files["named/violin.wav"] = note_wav(root, d4, 1.5, 1.0);
        fixture.files["broken/62_100.wav"] = random;
        std::vector<float> noise(48000);
        for (float& v : noise)
            v = static_cast<float>(static_cast<int>(rng() % 20001) - 10000) / 40000.0f;
        write_float_wav(root + "/noise.wav", {noise}, 48000);
        fixture.files["noise/62_100.wav"] = read_file(root + "/noise.wav");
        fixture.files["empty"] = "(folder)";
        // Named an octave off what they play, and 70 cents off; a note too high for its
        // rate; a recording cut to a third of its data; one longer than is read (61 s
        // of 8-bit samples at 8 kHz); entries that are no sound file; a file beside the
        // recordings that is no recording.
        fixture.files["octave_above/62_100.wav"] = note_wav(root, d5, 1.5, 1.0);
        fixture.files["octave_below/74_100.wav"] = note_wav(root, d4, 1.5, 1.0);
        fixture.files["sharp/62_100.wav"] = note_wav(root, d4 * std::pow(2.0, 0.7 / 12.0), 1.5, 1.0);
        fixture.files["top/127_100.wav"] = note_wav(root, 12543.85, 0.5, 1.0);
        const std::string whole = fixture.files["good/62_100.wav"];
        fixture.files["cut/62_100.wav"] = whole.substr(0, 44 + (whole.size() - 44) / 3);
        std::string long_wav = "RIFF";
        const uint32_t long_bytes = 61 * 8000;
        put_le(long_wav, 36 + long_bytes, 4);
        long_wav += "WAVEfmt ";
        for (uint32_t v : {16u, 1u, 1u, 8000u, 8000u, 1u, 8u})
            put_le(long_wav, v, v == 16u || v == 8000u ? 4 : 2);
        long_wav += "data";
        put_le(long_wav, long_bytes, 4);
        long_wav += std::string(long_bytes, static_cast<char>(128));
        fixture.files["long/62_100.wav"] = long_wav;
        fixture.files["dangling/62_100.wav"] = kLinkTo + "nowhere.wav";
        fixture.files["loop/62_100.wav"] = kLinkTo + "62_100.wav";
        fixture.files["device/62_100.wav"] = kLinkTo + "/dev/zero";
        fixture.files["fifo/62_100.wav"] = "(fifo)";
        fixture.files["folder/62.wav"] = "(folder)";
        fixture.files["beside/62_100.wav"] = whole;
        fixture.files["beside/notes.txt"] = "where the recordings came from";
        // SoundFonts: the General MIDI one cut short, and a small one whose layout is
        // whole but whose preset names an instrument it lacks (the synthesiser's loader
        // refuses it, and the loaders it tries next talk through GLib).
        fixture.files["cut.sf2"] = read_file(TALVEX_GM_SOUNDFONT).substr(0, 65536);
        fixture.files["no_instrument.sf2"] = made_sound_font::sound_font(5);
#endif
    }

    static void TearDownTestSuite()
    {
        if (!root.empty())
            std::system(("rm -rf " + shell_quote(root)).c_str());
    }

    static std::string host()
    {
        return "TALVEX_DATA_DIR=" + shell_quote(root + "/instruments") + " " + shell_quote(TALVEX_HOST_PATH) + " " +
               shell_quote(TALVEX_BUNDLE_PATH);
    }

    static std::string root;
    static Fixture fixture;
};

std::string ToolRefusalTest::root;
Fixture ToolRefusalTest::fixture;

TEST_P(ToolRefusalTest, HelpOrOneLineRefusalAndNoFileWrittenButTheOneAskedFor)
{
    const ToolCase& c = GetParam();
    const std::string dir = root + "/" + c.label;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& f : fixture.files) {
        const std::filesystem::path path = dir + "/" + f.first;
        if (f.second == "(folder)") {
            std::filesystem::create_directories(path);
            continue;
        }
        std::filesystem::create_directories(path.parent_path());
        if (f.second.rfind(kLinkTo, 0) == 0) {
            std::filesystem::create_symlink(f.second.substr(kLinkTo.size()), path);
            continue;
        }
        if (f.second == "(fifo)") {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            continue;
        }
        write_file(path.string(), f.second);
    }
    const std::string out_file = root + "/" + c.label + ".out", err_file = root + "/" + c.label + ".err";
    std::string command = c.command;
    for (const auto& [name, value] : std::map<std::string, std::string>{{"{host}", host()},
                                                                        {"{make_instruments}", shell_quote(TALVEX_MAKE_INSTRUMENTS_PATH)},
                                                                        {"{demo_piece}", shell_quote(TALVEX_DEMO_PIECE_PATH)},
                                                                        {"{engine_demo}", shell_quote(TALVEX_ENGINE_DEMO_PATH)},
                                                                        {"{spectrogram}", shell_quote(TALVEX_SPECTROGRAM_PATH)},
#ifdef TALVEX_BENCH_ONSETS_PATH
                                                                        {"{bench_onsets}", shell_quote(TALVEX_BENCH_ONSETS_PATH)},
#endif
                                                                        {"{bench}", shell_quote(TALVEX_SOURCE_DIR "/bench")},
#ifdef TALVEX_ANALYSE_PATH
                                                                        {"{analyse}", shell_quote(TALVEX_ANALYSE_PATH)},
                                                                        {"{soundfont}", shell_quote(TALVEX_GM_SOUNDFONT)},
#endif
                                                                        {"{scripts}", shell_quote(TALVEX_SOURCE_DIR "/scripts")}})
        for (size_t at; (at = command.find(name)) != std::string::npos;)
            command.replace(at, name.size(), value);
    const int status = std::system(
        ("cd " + shell_quote(dir) + " && " + command + " >" + shell_quote(out_file) + " 2>" + shell_quote(err_file)).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    const std::string out = read_file(out_file), err = read_file(err_file);
    if (c.status >= 0) {
        EXPECT_EQ(WEXITSTATUS(status), c.status) << command << "\n" << err;
    } else {
        EXPECT_NE(WEXITSTATUS(status), 0) << command << "\n" << err;
    }
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    if (*c.err == '\0') {
        EXPECT_EQ(err, "") << command;
    } else {
        // One line, ending with its newline, that says what is wrong.
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.back(), '\n') << err;
    }
    // Only the file asked for is new; every fixture file is as it was.
    std::map<std::string, std::string> after = folder_files(dir);
    if (*c.written != '\0') {
        EXPECT_EQ(after.count(c.written), 1u) << c.written << " was not written";
        after.erase(c.written);
    }
    EXPECT_EQ(after, fixture.files) << command;
    std::filesystem::remove_all(dir);
}

const char* const kRates = "it plays at 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000 Hz";

// clang-format off
const ToolCase kToolCases[] = {
    // talvex_host
    {"host_help", "{host} --help", 0, "usage: talvex_host", "", ""},
    {"host_unsupported_rate", "{host} --render r.wav --rate 12345", 1, "", kRates, ""},
    {"host_rate_out_of_any_range", "{host} --render r.wav --rate 1e9", 1, "", kRates, ""},
    {"host_any_rate", "{host} --render r.wav --rate 12345 --any-rate --samples 100 --quiet", 0, "", "", "r.wav"},
    {"host_rate_not_a_number", "{host} --render r.wav --rate fast", 1, "", "--rate needs a number", ""},
    {"host_random_state", "{host} --restore random.bin --save s.state", 1, "", "is not a saved plug-in state", ""},
    {"host_refused_state", "{host} --restore damaged.state --save s.state", 1, "", "the plug-in refused the state", ""},
    {"host_refused_state_keeps_render", "{host} --restore damaged.state --render old.wav", 1, "", "the plug-in refused the state", ""},
    {"host_saved_state", "{host} --restore saved.state --save s.state", 0, "", "", "s.state"},
    {"host_state_in_other_bytes", "{host} --restore spaced.state --save s.state", 0, "", "", "s.state"},
    {"host_empty_render", "{host} --render ''", 1, "", "--render needs a path, not an empty one", ""},
    {"host_empty_save", "{host} --save ''", 1, "", "--save needs a path", ""},
    {"host_empty_component", "{host} --save-component ''", 1, "", "--save-component needs a path", ""},
    {"host_empty_restore", "{host} --restore '' --save s.state", 1, "", "--restore needs a path", ""},
    {"host_empty_midi", "{host} --render r.wav --midi ''", 1, "", "--midi needs a path", ""},
    {"host_midi_not_midi", "{host} --render r.wav --midi random.bin --save s.state", 1, "", "not a standard MIDI file", ""},
    {"host_input_not_audio", "{host} --render r.wav --input random.bin", 1, "", "cannot read input audio", ""},
    {"host_input_at_another_rate", "{host} --render r.wav --input in.wav --rate 48000", 1, "", "input audio is at 44100 Hz", ""},
    {"host_missing_state", "{host} --restore missing.state --save s.state", 1, "", "--restore: no such file", ""},
    {"host_missing_midi", "{host} --render r.wav --midi missing.mid", 1, "", "--midi: no such file", ""},
    {"host_missing_folder", "{host} --restore-each missing --render r.wav", 1, "", "--restore-each: no such folder", ""},
    {"host_render_into_missing_folder", "{host} --render missing/r.wav", 1, "", "--render: no such folder", ""},
    {"host_render_into_a_file", "{host} --render a_file/r.wav --save s.state", 1, "", "--render: no such folder", ""},
    {"host_render_onto_a_folder", "{host} --render . --save s.state", 1, "", "is a folder, not a file", ""},
    {"host_save_into_missing_folder", "{host} --render r.wav --save missing/s.state", 1, "", "--save: no such folder", ""},
    // talvex_make_instruments
    {"make_instruments_help", "{make_instruments} --help", 0, "usage: ", "", ""},
    {"make_instruments_folders", "{make_instruments} --folders", 0, "the plug-in reads instruments from: ", "", ""},
    {"make_instruments_folders_user", "{make_instruments} --folders", 0, "the user's own instrument folder: ", "", ""},
    {"make_instruments_empty", "{make_instruments} ''", 2, "", "the folder name is empty", ""},
    {"make_instruments_onto_a_file", "{make_instruments} a_file", 1, "", "a_file is not a folder", ""},
    {"make_instruments_into_a_file", "{make_instruments} a_file/sub", 1, "", "cannot write into a_file/sub", ""},
    {"make_instruments_install_no_set", "{make_instruments} --install missing", 1, "", "missing holds no whole set of instruments", ""},
    // talvex_demo_piece
    {"demo_piece_help", "{demo_piece} --help", 0, "usage: ", "", ""},
    {"demo_piece_empty", "{demo_piece} ''", 2, "", "the file name is empty", ""},
    {"demo_piece_option", "{demo_piece} --bogus", 2, "", "unknown option '--bogus'", ""},
    {"demo_piece_into_missing_folder", "{demo_piece} missing/d.mid", 1, "", "cannot write missing/d.mid", ""},
    {"demo_piece_onto_a_folder", "{demo_piece} .", 1, "", "cannot write .", ""},
    {"demo_piece_writes", "{demo_piece} d.mid", 0, "harmonics", "", "d.mid"},
    // talvex_spectrogram
    {"spectrogram_help", "{spectrogram} --help", 0, "usage: talvex_spectrogram", "", ""},
    {"spectrogram_empty_picture", "{spectrogram} in.wav ''", 1, "", "a path is empty", ""},
    {"spectrogram_empty_slots", "{spectrogram} in.wav p.png --slots ''", 1, "", "a path is empty", ""},
    {"spectrogram_into_missing_folder", "{spectrogram} in.wav missing/p.png", 1, "", "cannot write", ""},
    {"spectrogram_onto_a_folder", "{spectrogram} in.wav .", 1, "", "is a folder, not a file", ""},
    {"spectrogram_missing_audio", "{spectrogram} missing.wav p.png", 1, "", "cannot read", ""},
    {"spectrogram_not_audio", "{spectrogram} random.bin p.png", 1, "", "cannot read", ""},
    // talvex_engine_demo
    {"engine_demo_help", "{engine_demo} --help", 0, "usage: ", "", ""},
    {"engine_demo_argument", "{engine_demo} out.txt", 2, "", "takes no arguments but --help", ""},
    // the scripts
    {"run_demo_help", "{scripts}/run-demo.sh --help", 0, "scripts/run-demo.sh [--verbose]", "", ""},
    {"run_demo_option", "{scripts}/run-demo.sh --bogus", 2, "", "unknown option --bogus", ""},
    {"test_help", "{scripts}/test.sh --help", 0, "scripts/test.sh [--help]", "", ""},
    {"test_option", "{scripts}/test.sh --bogus", 2, "", "unknown option --bogus", ""},
    {"install_deps_help", "{scripts}/install-deps.sh --help", 0, "--demo", "", ""},
    {"install_deps_option", "{scripts}/install-deps.sh --bogus", 2, "", "unknown option --bogus", ""},
    {"ardour_render_help", "{scripts}/ardour-render.sh --help", 0, "usage: scripts/ardour-render.sh", "", ""},
    {"ardour_render_empty_out", "{scripts}/ardour-render.sh --midi phrase.mid --out ''", 2, "", "--out needs a value", ""},
    {"ardour_render_missing_value", "{scripts}/ardour-render.sh --midi phrase.mid --out", 2, "", "--out needs a value", ""},
    {"ardour_render_unsupported_rate", "{scripts}/ardour-render.sh --midi phrase.mid --out r.wav --rate 12345", 2, "", kRates, ""},
    {"ardour_render_missing_midi", "{scripts}/ardour-render.sh --midi missing.mid --out r.wav", 2, "", "--midi: no such file", ""},
    {"ardour_render_into_missing_folder", "{scripts}/ardour-render.sh --midi phrase.mid --out missing/r.wav", 2, "", "cannot write missing/r.wav", ""},
    {"make_logo_help", "python3 {scripts}/make_logo.py --help", 0, "usage: scripts/make_logo.py", "", ""},
    {"make_logo_empty", "python3 {scripts}/make_logo.py ''", 2, "", "the file name is empty", ""},
    {"make_logo_into_missing_folder", "python3 {scripts}/make_logo.py missing/l.png", 1, "", "cannot write missing/l.png", ""},
    {"put_phrase_help", "python3 {scripts}/ardour/put_phrase.py --help", 0, "usage: put_phrase.py", "", ""},
    // the benchmarks' own front doors
    {"open_times_help", "sh {bench}/open-times.sh --help", 0, "usage: bench/open-times.sh", "", ""},
    {"open_times_option", "sh {bench}/open-times.sh --bogus", 2, "", "unknown option --bogus", ""},
    {"open_times_missing_build", "sh {bench}/open-times.sh missing", 2, "", "no build folder missing", ""},
    {"open_times_not_a_number", "sh {bench}/open-times.sh . many", 2, "", "N and RUNS are whole numbers from 1, not \"many\"", ""},
#ifdef TALVEX_BENCH_ONSETS_PATH
    {"bench_onsets_help", "{bench_onsets} --help", 0, "usage: ", "", ""},
    {"bench_onsets_runs_not_a_number", "{bench_onsets} --runs abc", 2, "", "--runs takes a whole number from 1 to 100, not \"abc\"", ""},
    {"bench_onsets_seconds_out_of_range", "{bench_onsets} --seconds 0", 2, "", "--seconds takes a number from 1 to 600", ""},
    {"bench_onsets_missing_instruments", "{bench_onsets} --instruments missing", 2, "", "--instruments missing is no folder", ""},
#endif
#ifdef TALVEX_ANALYSE_PATH
    // talvex_analyse
    {"analyse_help", "{analyse} --help", 0, "NOTE_VELOCITY.wav", "", ""},
    {"analyse_recordings", "{analyse} --recordings good --name violin --out .", 0, "wrote ./violin.isr", "", "violin.isr"},
    {"analyse_no_source", "{analyse} --name violin --out .", 2, "", "give either --soundfont FILE or --recordings DIR", ""},
    {"analyse_empty_out", "{analyse} --recordings good --name violin --out ''", 2, "", "--out needs a folder, not an empty one", ""},
    {"analyse_no_out", "{analyse} --recordings good --name violin", 2, "", "--out is missing", ""},
    {"analyse_out_a_file", "{analyse} --recordings good --name violin --out a_file", 1, "", "--out a_file is not a folder", ""},
    {"analyse_out_missing", "{analyse} --recordings good --name violin --out missing", 1, "", "--out missing is not a folder", ""},
    {"analyse_empty_name", "{analyse} --recordings good --name '' --out .", 2, "", "--name needs a name, not an empty one", ""},
    {"analyse_name_a_path", "{analyse} --recordings good --name ../violin --out .", 2, "", "--name '../violin' is not a name", ""},
    {"analyse_unknown_name", "{analyse} --recordings good --name kazoo --out .", 2, "", "no factory program plays 'kazoo': give its --family", ""},
    {"analyse_unknown_family", "{analyse} --recordings good --name kazoo --family kazoo --out .", 2, "", "--family 'kazoo' is none of", ""},
    {"analyse_silent", "{analyse} --recordings silent --name violin --out .", 1, "", "silent/62_100.wav: is silent", ""},
    {"analyse_clipped", "{analyse} --recordings clipped --name violin --out .", 1, "", "clipped/62_100.wav: is clipped", ""},
    {"analyse_pitchless", "{analyse} --recordings noise --name violin --out .", 1, "", "noise/62_100.wav: has no steady pitch near note 62", ""},
    {"analyse_mislabelled", "{analyse} --recordings wrong --name violin --out .", 1, "", "wrong/62_100.wav: its pitch is 81.02, an octave or more from the note it is said to be (62)", ""},
    {"analyse_octave_above", "{analyse} --recordings octave_above --name violin --out .", 1, "", "octave_above/62_100.wav: its pitch is 74.00, an octave or more from the note it is said to be (62)", ""},
    {"analyse_octave_below", "{analyse} --recordings octave_below --name violin --out .", 1, "", "octave_below/74_100.wav: its pitch is 62.00, an octave or more from the note it is said to be (74)", ""},
    {"analyse_70_cents_sharp", "{analyse} --recordings sharp --name violin --out .", 1, "", "sharp/62_100.wav: its pitch is 62.70, more than half a semitone from the note it is said to be (62)", ""},
    {"analyse_too_high_for_rate", "{analyse} --recordings top --name violin --out .", 1, "", "top/127_100.wav: note 127 at 48000 Hz has periods of 3.8 samples, too short to analyse", ""},
    {"analyse_cut_recording", "{analyse} --recordings cut --name violin --out .", 1, "", "cut/62_100.wav: is cut short (its header says 288044 bytes, the file holds 96044)", ""},
    {"analyse_too_long", "{analyse} --recordings long --name violin --out .", 1, "", "long/62_100.wav: is 61.0 s long; a recording of one note may be at most 60 s", ""},
    {"analyse_dangling_link", "{analyse} --recordings dangling --name violin --out .", 1, "", "dangling/62_100.wav: is a link to nothing (nowhere.wav does not exist)", ""},
    {"analyse_link_loop", "{analyse} --recordings loop --name violin --out .", 1, "", "loop/62_100.wav: is a link that loops", ""},
    {"analyse_link_to_device", "{analyse} --recordings device --name violin --out .", 1, "", "device/62_100.wav: is a device, not a file", ""},
    {"analyse_fifo", "timeout 20 {analyse} --recordings fifo --name violin --out .", 1, "", "fifo/62_100.wav: is a FIFO, not a file", ""},
    {"analyse_folder_named_as_recording", "{analyse} --recordings folder --name violin --out .", 1, "", "folder/62.wav: is a folder, not a file", ""},
    {"analyse_file_size_limit", "(ulimit -f 16; {analyse} --recordings good --name violin --out .)", 1, "", "cannot write ./violin.isr: File too large", ""},
    {"analyse_names_what_it_skips", "{analyse} --recordings beside --name violin --out .", 0, "beside/notes.txt: skipped, it is no recording", "", "violin.isr"},
    {"analyse_unreadable", "{analyse} --recordings broken --name violin --out .", 1, "", "broken/62_100.wav: cannot be read as a sound file", ""},
    {"analyse_unnamed_note", "{analyse} --recordings named --name violin --out .", 1, "", "named/violin.wav: its name says no note", ""},
    {"analyse_empty_folder", "{analyse} --recordings empty --name violin --out .", 1, "", "empty: holds no recording", ""},
    {"analyse_missing_folder", "{analyse} --recordings missing --name violin --out .", 1, "", "missing: is not a folder", ""},
    {"analyse_bad_notes", "{analyse} --soundfont {soundfont} --preset 40 --notes 62,x --name violin --out .", 2, "", "--notes takes different MIDI notes", ""},
    {"analyse_not_a_soundfont", "{analyse} --soundfont random.bin --preset 40 --notes 62 --name violin --out .", 1, "", "random.bin: cannot be loaded as a SoundFont", ""},
    {"analyse_missing_soundfont", "{analyse} --soundfont missing.sf2 --preset 40 --notes 62 --name violin --out .", 1, "", "missing.sf2: no such file", ""},
    {"analyse_soundfont_a_folder", "{analyse} --soundfont empty --preset 40 --notes 62 --name violin --out .", 1, "", "empty: is a folder, not a file", ""},
    {"analyse_soundfont_cut", "{analyse} --soundfont cut.sf2 --preset 40 --notes 62 --name violin --out .", 1, "", "cut.sf2: cannot be loaded as a SoundFont: it is cut short (its header says", ""},
    {"analyse_soundfont_the_synthesiser_refuses", "{analyse} --soundfont no_instrument.sf2 --preset 0 --notes 62 --name violin --out .", 1, "", "no_instrument.sf2: cannot be loaded as a SoundFont", ""},
    {"make_instruments_soundfont_a_folder", "{make_instruments} out --soundfont empty", 1, "", "--soundfont empty: is a folder, not a file", ""},
    {"make_instruments_soundfont_the_synthesiser_refuses", "{make_instruments} out --soundfont no_instrument.sf2", 1, "", "no_instrument.sf2: cannot be loaded as a SoundFont", ""},
    {"analyse_missing_preset", "{analyse} --soundfont {soundfont} --preset 40 --bank 5 --notes 62 --name violin --out .", 1, "", "has no preset 40 in bank 5", ""},
    {"analyse_missing_note", "{analyse} --soundfont {soundfont} --preset 40 --notes 62,94 --name violin --out .", 1, "", "note 94 at velocity 100: is silent", ""},
#endif
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Tools, ToolRefusalTest, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.label); });

#ifdef TALVEX_ANALYSE_PATH
// The analyser's output: two runs writing one NAME into one folder at once each leave
// their own whole file (the one renamed last stays) or fail with one line, and leave
// no temporary; a temporary a killed run left is removed by a later run once it is old,
// and one of a run still writing is not.
class AnalyserOutputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/talvex_analyser_output_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root + "/low");
        std::filesystem::create_directories(root + "/high");
        std::filesystem::create_directories(root + "/out");
        write_file(root + "/low/62_100.wav", note_wav(root, 293.66, 1.5, 1.0));
        write_file(root + "/high/69_100.wav", note_wav(root, 440.0, 1.5, 1.0));
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string analyse(const std::string& recordings, const std::string& out, const std::string& tag) const
    {
        return "timeout 120 " + shell_quote(TALVEX_ANALYSE_PATH) + " --recordings " + shell_quote(root + "/" + recordings) +
               " --name violin --out " + shell_quote(out) + " --quiet 2>" + shell_quote(root + "/" + tag + ".err") +
               "; echo $? >" + shell_quote(root + "/" + tag + ".status");
    }

    std::string root;
};

TEST_F(AnalyserOutputTest, TwoRunsWritingOneNameEachLeaveAWholeFileOrFailClearly)
{
    // Each alone, for the file it writes.
    for (const char* which : {"low", "high"}) {
        std::filesystem::create_directories(root + "/alone_" + which);
        ASSERT_EQ(std::system(analyse(which, root + "/alone_" + which, which).c_str()), 0);
        ASSERT_EQ(read_file(root + "/" + which + ".status"), "0\n") << read_file(root + "/" + which + ".err");
    }
    const std::string low = read_file(root + "/alone_low/violin.isr"), high = read_file(root + "/alone_high/violin.isr");
    // Each takes the mode a new file takes, as a host run by another user must read it.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((root + "/alone_low/violin.isr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    ASSERT_NE(low, high);
    // Each ends with the check the plug-in verifies: its marker and the length it covers.
    for (const std::string* file : {&low, &high}) {
        ASSERT_GT(file->size(), 20u);
        EXPECT_EQ(file->compare(file->size() - 20, 8, "TVXCRC32"), 0);
        uint64_t covered = 0;
        for (int i = 7; i >= 0; --i)
            covered = covered << 8 | static_cast<unsigned char>((*file)[file->size() - 12 + i]);
        EXPECT_EQ(covered, file->size() - 20);
    }
    const std::string out = root + "/out";
    for (int run = 0; run < 6; ++run) {
        const std::string both = "(" + analyse("low", out, "low") + ") & (" + analyse("high", out, "high") + ") & wait";
        ASSERT_EQ(std::system(both.c_str()), 0);
        int succeeded = 0;
        for (const char* which : {"low", "high"}) {
            const std::string err = read_file(root + "/" + which + ".err");
            if (read_file(root + "/" + which + ".status") == "0\n") {
                ++succeeded;
                EXPECT_EQ(err, "") << which;
            } else {
                EXPECT_NE(err.find("talvex_analyse: cannot write"), std::string::npos) << which << ": " << err;
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            }
        }
        const std::map<std::string, std::string> files = folder_files(out);
        if (succeeded == 0) {
            EXPECT_TRUE(files.empty()) << "run " << run;
            continue;
        }
        ASSERT_EQ(files.size(), 1u) << "run " << run << ": " << files.begin()->first;
        ASSERT_EQ(files.count("violin.isr"), 1u);
        const std::string& left = files.at("violin.isr");
        EXPECT_TRUE(left == low || left == high) << "run " << run << ": the file is neither run's whole file";
    }
}

TEST_F(AnalyserOutputTest, OldTemporariesOfKilledRunsAreRemovedNewOnesKept)
{
    const std::string out = root + "/out";
    const std::vector<std::pair<std::string, bool>> temporaries = {
        {"violin.isr.Ab12Cd.partial", true},   // a killed run's, an hour old
        {"viola.isr.x9Y8z7.partial", true},    // of another name
        {"violin.isr.partial", true},          // of an earlier analyser
        {"cello.isr.Q1w2E3.partial", false},   // a run still writing
        {"notes.partial", false},              // none of the analyser's
        {"violin.isr.toolong1.partial", false},
    };
    for (const auto& [name, old] : temporaries) {
        write_file(out + "/" + name, "part of a file");
        if (old) {
            const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
            std::filesystem::last_write_time(out + "/" + name, hour_ago);
        }
    }
    ASSERT_EQ(std::system(analyse("low", out, "low").c_str()), 0);
    ASSERT_EQ(read_file(root + "/low.status"), "0\n") << read_file(root + "/low.err");
    for (const auto& [name, old] : temporaries)
        EXPECT_EQ(std::filesystem::exists(out + "/" + name), !old) << name;
    EXPECT_TRUE(std::filesystem::exists(out + "/violin.isr"));
}
#endif

}  // namespace
