// Every command-line tool and script, asked for its help or given what it cannot use:
// --help prints the usage and exits 0; an empty or unusable path, an unsupported rate
// and a state the plug-in refuses are each refused with one line on standard error and
// a non-zero exit. Either way no file is written, and none that was there is changed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// The files each case's folder holds before the command runs.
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

// A folder's files by their paths under it, and its empty folders.
std::map<std::string, std::string> folder_files(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = std::filesystem::relative(entry.path(), dir).string();
        if (entry.is_regular_file())
            files[path] = read_file(entry.path().string());
        else if (std::filesystem::is_empty(entry.path()))
            files[path] = "(folder)";
    }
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
    {"analyse_mislabelled", "{analyse} --recordings wrong --name violin --out .", 1, "", "more than a semitone from the note it is said to be (62)", ""},
    {"analyse_unreadable", "{analyse} --recordings broken --name violin --out .", 1, "", "broken/62_100.wav: cannot be read as a sound file", ""},
    {"analyse_unnamed_note", "{analyse} --recordings named --name violin --out .", 1, "", "named/violin.wav: its name says no note", ""},
    {"analyse_empty_folder", "{analyse} --recordings empty --name violin --out .", 1, "", "empty: holds no recording", ""},
    {"analyse_missing_folder", "{analyse} --recordings missing --name violin --out .", 1, "", "missing: is not a folder", ""},
    {"analyse_bad_notes", "{analyse} --soundfont {soundfont} --preset 40 --notes 62,x --name violin --out .", 2, "", "--notes takes different MIDI notes", ""},
    {"analyse_not_a_soundfont", "{analyse} --soundfont random.bin --preset 40 --notes 62 --name violin --out .", 1, "", "random.bin: cannot be loaded as a SoundFont", ""},
    {"analyse_missing_soundfont", "{analyse} --soundfont missing.sf2 --preset 40 --notes 62 --name violin --out .", 1, "", "missing.sf2: no such file", ""},
    {"analyse_missing_preset", "{analyse} --soundfont {soundfont} --preset 40 --bank 5 --notes 62 --name violin --out .", 1, "", "has no preset 40 in bank 5", ""},
    {"analyse_missing_note", "{analyse} --soundfont {soundfont} --preset 40 --notes 62,94 --name violin --out .", 1, "", "note 94 at velocity 100: is silent", ""},
#endif
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Tools, ToolRefusalTest, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.label); });

}  // namespace
