// Host-level tests: the console host loads the built VST3 bundle as a host does, and
// these tests check what the host sees. Instrument files are read from an empty
// folder, so no note makes a sound and the output must be the input audio.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef TALVEX_HOST_PATH
#error "TALVEX_HOST_PATH must name the host program"
#endif
#ifndef TALVEX_BUNDLE_PATH
#error "TALVEX_BUNDLE_PATH must name the built VST3 bundle"
#endif

#include "tests/tsv.h"
#include "tools/host_test_support.h"
#include "tools/synthetic_instruments_fixture.h"

namespace {

using namespace talvex_test;

class TalvexHostTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/talvex_host_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // An empty instrument folder: no instrument plays.
        data_dir = dir + "/instruments";
        ASSERT_EQ(mkdir(data_dir.c_str(), 0700), 0);
    }

    static void TearDownTestSuite()
    {
        if (!dir.empty())
            std::system(("rm -rf " + shell_quote(dir)).c_str());
    }

    // Runs the host on the built bundle; returns its exit code and keeps its output.
    int run_host(const std::string& args, const std::string& environment = "")
    {
        const std::string out_file = dir + "/stdout.txt";
        const std::string err_file = dir + "/stderr.txt";
        const std::string command = environment + " TALVEX_DATA_DIR=" + shell_quote(instruments.empty() ? data_dir : instruments) + " " +
                                    shell_quote(TALVEX_HOST_PATH) +
                                    " " + shell_quote(TALVEX_BUNDLE_PATH) + " " + args + " >" + shell_quote(out_file) +
                                    " 2>" + shell_quote(err_file);
        const int status = std::system(command.c_str());
        out = read_file(out_file);
        err = read_file(err_file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Restores `count` damaged states through the host (its extra options `host_args`),
    // failing where a phrase plays above `peak_limit_db`.
    void restore_damaged_states(bool after_any, int count, double peak_limit_db, const std::string& host_args = "");

    static std::string dir;
    static std::string data_dir;
    std::string instruments;  // the folder the host reads instruments from, when not data_dir
    std::string out;
    std::string err;
};

std::string TalvexHostTest::dir;
std::string TalvexHostTest::data_dir;

TEST_F(TalvexHostTest, EngineLinesGoToStandardErrorOnlyWhenAskedFor)
{
    // The host is quiet unless --verbose or TALVEX_QUIET=0 asks for the engine's lines;
    // asked for, they reach standard error by the time the plug-in is unloaded and leave
    // the host's standard output alone.
    const struct
    {
        const char* environment;
        const char* args;
        bool lines;
    } cases[] = {
        {"env -u TALVEX_QUIET", "--info", false},
        {"TALVEX_QUIET=", "--info", false},
        {"TALVEX_QUIET=1", "--info", false},
        {"TALVEX_QUIET=0", "--info", true},
        {"env -u TALVEX_QUIET", "--info --verbose", true},
        {"TALVEX_QUIET=1", "--verbose --info", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.environment) + " " + c.args);
        ASSERT_EQ(run_host(c.args, c.environment), 0) << err;
        if (c.lines)
            EXPECT_NE(err.find("SynthCoreCreateInstance\nSynthCore constructore\n"), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("SynthCore"), std::string::npos) << err;
        EXPECT_EQ(out.find("SynthCore"), std::string::npos) << out;
    }
}

TEST_F(TalvexHostTest, ReportsIdentityBusesAndPrograms)
{
    ASSERT_EQ(run_host("--info"), 0) << err;
    std::map<std::string, std::string> info;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            info[line.substr(0, colon)] = line.substr(colon + 2);
    }
    const std::map<std::string, std::string> expected = {
        {"name", "TalvexEnsemble"},
        {"vendor", "Talvex"},
        {"version", "2.7.1"},
        {"category", "Instrument|Synth"},
        {"instrument", "yes"},
        {"accepts midi", "yes"},
        {"produces midi", "no"},
        {"input buses", "1"},
        {"input bus 0", "Input, 2 channels"},
        {"output buses", "1"},
        {"output bus 0", "Output, 2 channels"},
        {"programs", "128"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(info[key], value) << key;
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(info["program " + std::to_string(i)], "TalvexEnsemble") << "program " << i;
    EXPECT_EQ(info.count("program 128"), 0u);
}

// VST3 hosts deliver MIDI controllers as parameter changes: after the bypass and the
// program come one parameter per controller (128, then aftertouch and pitch bend) of
// each of the 16 channels, channel by channel, with consecutive IDs, as the host sees
// them: name, no unit, default 0, not automatable, and the value and its text as a
// plain parameter gives them.
TEST_F(TalvexHostTest, ReportsAParameterForEveryMidiControllerOfEveryChannel)
{
    ASSERT_EQ(run_host("--info"), 0) << err;
    std::vector<std::string> params;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("parameter ", 0) == 0)
            params.push_back(line);
    const size_t first = 2;
    ASSERT_EQ(params.size(), first + 16 * 130) << out.substr(0, 2000);
    EXPECT_NE(params[0].find(": Bypass |"), std::string::npos) << params[0];
    EXPECT_NE(params[1].find(": Program |"), std::string::npos) << params[1];
    auto id_of = [](const std::string& line) {
        const size_t at = line.find("| id ");
        return at == std::string::npos ? -1LL : std::atoll(line.c_str() + at + 5);
    };
    const long long first_id = id_of(params[first]);
    for (int channel = 0; channel < 16; ++channel) {
        for (int controller = 0; controller < 130; ++controller) {
            const size_t k = static_cast<size_t>(channel * 130 + controller);
            const std::string expected = "parameter " + std::to_string(first + k) + ": MIDI CC " +
                                         std::to_string(channel) + "|" + std::to_string(controller) + " | id " +
                                         std::to_string(first_id + static_cast<long long>(k)) +
                                         " | unit \"\" | default 0 | steps 2147483647 | automatable no"
                                         " | text of 0.25 0.2500 | value of \"0.5\" 0.5";
            ASSERT_EQ(params[first + k], expected);
        }
    }
}

TEST_F(TalvexHostTest, StateRestoredIntoNewInstanceSavesSameBytes)
{
    ASSERT_EQ(run_host("--save " + shell_quote(path("first.state"))), 0) << err;
    ASSERT_EQ(run_host("--restore " + shell_quote(path("first.state")) + " --save " + shell_quote(path("second.state"))), 0)
        << err;
    const std::string first = read_file(path("first.state"));
    const std::string second = read_file(path("second.state"));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

// The host's current program travels in the saved state, after the engine's chunk; a
// state without it (as older versions saved) restores as before and leaves the program.
TEST_F(TalvexHostTest, CurrentProgramSurvivesARestore)
{
    auto current_program = [&]() {
        const size_t at = out.find("current program: ");
        return at == std::string::npos ? std::string() : out.substr(at + 17, out.find('\n', at) - at - 17);
    };
    ASSERT_EQ(run_host("--program 57 --save " + shell_quote(path("program.state")) + " --save-component " +
                       shell_quote(path("program.component"))),
              0)
        << err;
    ASSERT_EQ(run_host("--restore " + shell_quote(path("program.state")) + " --info"), 0) << err;
    EXPECT_EQ(current_program(), "57");

    // The engine's chunk ends at the zero byte; without the processor's part that
    // follows it (the framework's own trailer stays) the state is one an older version
    // saved: restored after the first, it changes nothing, the program included.
    const std::string component = read_file(path("program.component"));
    const std::string own = std::string(1, '\0') + "TalvexProcessor program 57\n";
    const size_t zero = component.find('\0');
    ASSERT_NE(zero, std::string::npos);
    ASSERT_EQ(component.compare(zero, own.size(), own), 0);
    const std::string cases_dir = path("program_cases");
    std::system(("rm -rf " + shell_quote(cases_dir)).c_str());
    ASSERT_EQ(mkdir(cases_dir.c_str(), 0700), 0);
    write_file(cases_dir + "/a_saved", component);
    write_file(cases_dir + "/b_older", component.substr(0, zero) + component.substr(zero + own.size()));
    // An engine text that the engine refuses, followed by the processor's program line:
    // the whole state is refused, and the instance keeps its program too.
    const std::string program5 = std::string(1, '\0') + "TalvexProcessor program 5\n";
    const std::string framework = component.substr(zero + own.size());
    std::string older_version = component.substr(0, zero);
    ASSERT_EQ(older_version.compare(0, 12, "-22225233 5 "), 0);
    older_version[10] = '4';
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"c_empty", ""},
        {"d_garbage", "garbage"},
        {"e_cut", component.substr(0, zero / 2)},
        {"f_version_4", older_version},
    };
    for (const auto& r : refused)
        write_file(cases_dir + "/" + r.first, r.second + program5 + framework);
    ASSERT_EQ(run_host("--restore-each " + shell_quote(cases_dir) + " --info"), 0) << err;
    std::system(("rm -rf " + shell_quote(cases_dir)).c_str());
    EXPECT_NE(out.find("case b_older: unchanged"), std::string::npos) << out.substr(0, 300);
    for (const auto& r : refused)
        EXPECT_NE(out.find("case " + r.first + ": unchanged"), std::string::npos) << r.first << "\n" << out.substr(0, 600);
    EXPECT_EQ(current_program(), "57");

    ASSERT_EQ(run_host("--restore " + shell_quote(path("program.state")) + " --program 3 --save " +
                       shell_quote(path("program3.state"))),
              0)
        << err;
    ASSERT_EQ(run_host("--restore " + shell_quote(path("program3.state")) + " --info"), 0) << err;
    EXPECT_EQ(current_program(), "3");
}

TEST_F(TalvexHostTest, StateCarriesProgramsChannelsParametersAndRoom)
{
    // Driven by MIDI alone: channel 4 takes program changes (engine parameter 125,
    // external number 107), plays violin, changes its harms tilt (number 2: a private
    // copy of the program) and sets the room width (number 120) to 40 m.
    std::vector<MidiEvent> events;
    for (const auto& part : {nrpn(3, 107, 0), nrpn(3, 120, 40 * 128)})
        events.insert(events.end(), part.begin(), part.end());
    events.push_back({10, {0xc3, 40}});
    const auto tilt = nrpn(3, 2, 10 * 128);
    events.insert(events.end(), tilt.begin(), tilt.end());
    write_midi_events(path("settings.mid"), events);
    ASSERT_EQ(run_host("--render " + shell_quote(path("settings.wav")) + " --midi " + shell_quote(path("settings.mid")) +
                       " --save " + shell_quote(path("settings.state")) + " --save-component " +
                       shell_quote(path("settings.component"))),
              0)
        << err;
    const std::string first = read_file(path("settings.state"));
    const std::string chunk = read_file(path("settings.component"));
    // Channel 4: violin (patch 40), takes program changes, one private copy.
    EXPECT_NE(chunk.find("-1300 3 40 0 0 0 -1 90 0.75 0 1 2.7 "), std::string::npos);
    EXPECT_NE(chunk.find(" 1 40 64.7214 24.7214 "), std::string::npos);  // the room, golden ratio

    // A new process restores it and saves the same bytes.
    ASSERT_EQ(run_host("--restore " + shell_quote(path("settings.state")) + " --save " +
                       shell_quote(path("settings2.state")) + " --save-component " +
                       shell_quote(path("settings2.component"))),
              0)
        << err;
    EXPECT_EQ(read_file(path("settings2.state")), first);
    EXPECT_EQ(read_file(path("settings2.component")), chunk);
}

TEST_F(TalvexHostTest, RefusesBadRequestsWithMessage)
{
    const std::vector<std::string> requests = {
        "--restore " + shell_quote(path("no-such.state")),
        "--render " + shell_quote(path("x.wav")) + " --midi " + shell_quote(path("no-such.mid")),
        "--render " + shell_quote(path("x.wav")) + " --block 0",
        "--unknown-option",
        "--open-times 0",
        "--open-times 2 --info",
        "--real-time --info",
    };
    for (const std::string& request : requests) {
        EXPECT_NE(run_host(request), 0) << request;
        EXPECT_NE(err.find("talvex_host: "), std::string::npos) << request << "\n" << err;
    }
}

// The framework's VST3 wrapper ends every state the plug-in saves with a trailer: 8 zero
// bytes, its private data, the private data's size (64 bits, little-endian) and this
// identifier.
const std::string kTrailerId = "JUCEPrivateData";
const size_t kTrailerFixed = 8 + 8 + 15;

uint64_t trailer_size(const std::string& state)
{
    const size_t at = state.size() - kTrailerId.size() - 8;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | static_cast<unsigned char>(state[at + static_cast<size_t>(i)]);
    return size;
}

std::string with_trailer_size(std::string state, uint64_t size)
{
    const size_t at = state.size() - kTrailerId.size() - 8;
    for (int i = 0; i < 8; ++i)
        state[at + static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
    return state;
}

bool has_trailer_id(const std::string& state)
{
    return state.size() >= kTrailerId.size() && state.compare(state.size() - kTrailerId.size(), kTrailerId.size(), kTrailerId) == 0;
}

// FNV-1a 64 in hex, as the host prints it.
std::string digest(const std::string& bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

struct StateCase
{
    std::string kind;
    std::string bytes;
    bool must_refuse = false;       // the trailer does not fit: nothing may change
    const std::string* valid = nullptr;  // a state the plug-in saved: restores byte for byte
};

std::string random_bytes(std::mt19937& rng, size_t count)
{
    std::string out(count, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xff);
    return out;
}

size_t pick(std::mt19937& rng, size_t lo, size_t hi)  // inclusive
{
    return std::uniform_int_distribution<size_t>(lo, hi)(rng);
}

// Damaged states made from a saved one: each kind damages it in its own way.
struct CaseKind
{
    const char* name;
    StateCase (*make)(const std::string& saved, std::mt19937& rng);
};

StateCase flip_anywhere(const std::string& saved, std::mt19937& rng)
{
    StateCase c{"flip", saved};
    for (size_t n = pick(rng, 1, 4); n > 0; --n)
        c.bytes[pick(rng, 0, c.bytes.size() - 1)] ^= static_cast<char>(1 << pick(rng, 0, 7));
    return c;
}

StateCase flip_near_end(const std::string& saved, std::mt19937& rng)
{
    StateCase c{"flip_end", saved};
    const size_t from = saved.size() > 96 ? saved.size() - 96 : 0;
    for (size_t n = pick(rng, 1, 3); n > 0; --n)
        c.bytes[pick(rng, from, c.bytes.size() - 1)] ^= static_cast<char>(1 << pick(rng, 0, 7));
    return c;
}

StateCase truncate_anywhere(const std::string& saved, std::mt19937& rng)
{
    return {"truncate", saved.substr(0, pick(rng, 0, saved.size() - 1))};
}

StateCase truncate_end(const std::string& saved, std::mt19937& rng)
{
    return {"truncate_end", saved.substr(0, saved.size() - pick(rng, 1, 48))};
}

StateCase insert_anywhere(const std::string& saved, std::mt19937& rng)
{
    StateCase c{"insert", saved};
    c.bytes.insert(pick(rng, 0, saved.size()), random_bytes(rng, pick(rng, 1, 16)));
    return c;
}

StateCase insert_end(const std::string& saved, std::mt19937& rng)
{
    StateCase c{"insert_end", saved};
    c.bytes.insert(pick(rng, saved.size() - std::min<size_t>(saved.size(), 64), saved.size() - kTrailerId.size()),
                   random_bytes(rng, pick(rng, 1, 8)));
    return c;
}

// A trailer size that points before the start of the state, or wraps around.
StateCase trailer_size_outside(const std::string& saved, std::mt19937& rng)
{
    const uint64_t room = saved.size() - kTrailerFixed;  // the largest size that fits
    const uint64_t sizes[] = {room + 1,
                              room + 1 + pick(rng, 0, 1000),
                              saved.size(),
                              0x7fffffffull,
                              0x80000000ull,
                              0xffffffffull,
                              1ull << 63,
                              ~0ull,
                              ~0ull - pick(rng, 0, 64),
                              static_cast<uint64_t>(rng()) << 32 | rng()};
    uint64_t size = sizes[pick(rng, 0, std::size(sizes) - 1)];
    if (size <= room)
        size = room + 1 + (size & 0xffff);
    StateCase c{"trailer_outside", with_trailer_size(saved, size)};
    c.must_refuse = true;
    return c;
}

// A trailer size that fits but does not match the private data.
StateCase trailer_size_inside(const std::string& saved, std::mt19937& rng)
{
    const uint64_t room = saved.size() - kTrailerFixed;
    const uint64_t real = trailer_size(saved);
    const uint64_t size = pick(rng, 0, 1) != 0 ? pick(rng, 0, static_cast<size_t>(room))
                                               : std::min(room, real + pick(rng, 0, 8) - std::min<uint64_t>(real, 4));
    return {"trailer_inside", with_trailer_size(saved, size)};
}

// The saved private data replaced by random bytes of a random length, the size
// matching them: the framework parses whatever it finds there.
StateCase random_private_data(const std::string& saved, std::mt19937& rng)
{
    const size_t start = saved.size() - kTrailerId.size() - 8 - static_cast<size_t>(trailer_size(saved));
    std::string priv = random_bytes(rng, pick(rng, 0, 64));
    if (!priv.empty() && pick(rng, 0, 1) != 0)
        priv[0] = 'J';  // a named tree, so the counts that follow are read
    if (priv.size() > 1 && pick(rng, 0, 1) != 0)
        priv[1] = '\0';
    std::string bytes = saved.substr(0, start) + priv + std::string(8, '\0') + kTrailerId;
    return {"random_private", with_trailer_size(bytes, priv.size())};
}

StateCase random_string(const std::string&, std::mt19937& rng)
{
    return {"random", random_bytes(rng, pick(rng, 0, 512))};
}

// Random bytes that end like a saved state: the identifier and a size that may or may
// not fit.
StateCase random_with_trailer(const std::string&, std::mt19937& rng)
{
    std::string bytes = random_bytes(rng, pick(rng, 0, 200)) + std::string(8, '\0') + kTrailerId;
    const uint64_t room = bytes.size() >= kTrailerFixed ? bytes.size() - kTrailerFixed : 0;
    const bool fits = bytes.size() >= kTrailerFixed && pick(rng, 0, 1) != 0;
    const uint64_t size = fits ? pick(rng, 0, static_cast<size_t>(room)) : room + 1 + (rng() & 0xffffff);
    StateCase c{"random_trailer", with_trailer_size(bytes, size)};
    c.must_refuse = !fits;
    return c;
}

const CaseKind kCaseKinds[] = {
    {"flip", flip_anywhere},
    {"flip_end", flip_near_end},
    {"truncate", truncate_anywhere},
    {"truncate_end", truncate_end},
    {"insert", insert_anywhere},
    {"insert_end", insert_end},
    {"trailer_outside", trailer_size_outside},
    {"trailer_inside", trailer_size_inside},
    {"random_private", random_private_data},
    {"random", random_string},
    {"random_trailer", random_with_trailer},
};

int corruption_case_count()
{
    const char* text = std::getenv("TALVEX_STATE_CASES");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 2200;
}

// Damaged and random states are restored one after another into one instance through
// the host, with saved states mixed in so that the state before a case varies (bypass
// on or off). The host itself checks that the output stays finite, that no state plays
// its phrase above the limit given and that a changed state restores to itself; here every case must be reported, the state must carry on
// from case to case, a state whose trailer does not fit must change nothing, and a
// saved state must restore byte for byte: always when `after_any` is set, otherwise
// when every state since the last saved one was refused or changed nothing.
void TalvexHostTest::restore_damaged_states(bool after_any, int count, double peak_limit_db, const std::string& host_args)
{
    ASSERT_EQ(run_host("--save-component " + shell_quote(path("off.component"))), 0) << err;
    ASSERT_EQ(run_host("--bypass on --save-component " + shell_quote(path("on.component"))), 0) << err;
    const std::string off = read_file(path("off.component"));
    const std::string on = read_file(path("on.component"));
    ASSERT_TRUE(has_trailer_id(off) && has_trailer_id(on));
    ASSERT_NE(off, on) << "the bypass state is not part of the saved state";
    ASSERT_LE(trailer_size(off), off.size() - kTrailerFixed);

    const std::string cases_dir = path("cases");
    std::system(("rm -rf " + shell_quote(cases_dir)).c_str());
    ASSERT_EQ(mkdir(cases_dir.c_str(), 0700), 0);
    std::mt19937 rng(20240613);
    std::vector<StateCase> cases;
    for (int i = 0; i < count; ++i) {
        const std::string& saved = (i / 40) % 2 == 0 ? on : off;
        StateCase c;
        if (i % 20 == 0) {
            c = {"saved", saved};
            c.valid = &saved;
        } else {
            const CaseKind& kind = kCaseKinds[static_cast<size_t>(i) % std::size(kCaseKinds)];
            c = kind.make(saved, rng);
        }
        char name[64];
        std::snprintf(name, sizeof name, "%06d_%s", i, c.kind.c_str());
        write_file(cases_dir + "/" + name, c.bytes);
        c.kind = name;
        cases.push_back(c);
    }

    char limit[32];
    std::snprintf(limit, sizeof limit, "%.3f", peak_limit_db);
    const int code = run_host(host_args + " --restore-each " + shell_quote(cases_dir) + " --peak-limit " + limit);
    std::system(("rm -rf " + shell_quote(cases_dir)).c_str());
    ASSERT_EQ(code, 0) << err.substr(0, 4000);

    struct Report
    {
        std::string name, status, before, after;
    };
    std::vector<Report> reports;
    double loudest = -HUGE_VAL;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("case ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(5));
        Report r;
        std::string before, after, peak;
        fields >> r.name >> r.status >> before >> after >> peak;
        if (peak.rfind("peak=", 0) == 0)
            loudest = std::max(loudest, std::strtod(peak.c_str() + 5, nullptr));
        if (!r.name.empty() && r.name.back() == ':')
            r.name.pop_back();
        r.before = before.substr(before.find('=') + 1);
        r.after = after.substr(after.find('=') + 1);
        reports.push_back(r);
    }
    ASSERT_EQ(reports.size(), cases.size());
    std::printf("loudest damaged state: %.2f dBFS (limit %.2f)\n", loudest, peak_limit_db);

    int refused_checked = 0;
    bool untouched = true;  // only refused or unchanged cases since the last saved state
    for (size_t i = 0; i < cases.size(); ++i) {
        const StateCase& c = cases[i];
        const Report& r = reports[i];
        ASSERT_EQ(r.name, c.kind);
        EXPECT_EQ(r.status == "changed", r.before != r.after) << c.kind;
        if (i == 0) {
            EXPECT_EQ(r.before, digest(off)) << "a new instance's state";
        } else {
            EXPECT_EQ(r.before, reports[i - 1].after) << c.kind << ": the state moved between restores";
        }
        if (c.must_refuse) {
            EXPECT_EQ(r.after, r.before) << c.kind << ": a state whose trailer does not fit was restored";
            ++refused_checked;
        }
        if (c.valid != nullptr) {
            if (after_any || untouched) {
                EXPECT_EQ(r.after, digest(*c.valid)) << c.kind << ": a saved state did not restore byte for byte";
            }
            untouched = r.after == digest(*c.valid);
        } else if (r.status == "changed") {
            untouched = false;
        }
    }
    EXPECT_GT(refused_checked, 0);
}

// No instrument plays here, so the loudest setting of the host's phrase inside the ranges
// is silence: no damaged state may make a sound.
TEST_F(TalvexHostTest, DamagedStatesRestoredIntoOneInstanceAreSafe)
{
    restore_damaged_states(false, corruption_case_count(), -200.0);
}

// The engine's bank restore keeps parts of an earlier state that a damaged one added
// (an extra playing mode, for one), so a saved state restored after such a state does
// not give back its own bytes yet. Enable once a bank restore replaces the whole state.
TEST_F(TalvexHostTest, DISABLED_SavedStateRestoresExactlyAfterDamagedOnes)
{
    restore_damaged_states(true, corruption_case_count(), -200.0);
}

// The damaged states again, with the synthetic instruments: every program sounds, so the
// host's limit checks a level. The loudest the phrase plays inside the ranges is measured
// first, in the same way the damaged states are played: a new instance's state with every
// level parameter of every program at the top of its range (each mode's gains, trims,
// boosts and velocity levels, each program's players) and channel 1 at full level on one
// playing mode after another (a damaged channel block can name any patch and bank).
class TalvexHostSoundingDamagedStatesTest : public TalvexHostTest
{
protected:
    static void SetUpTestSuite()
    {
        TalvexHostTest::SetUpTestSuite();
        synth_dir = dir + "/synth";
        ASSERT_EQ(std::system(synthetic_set_command(synth_dir).c_str()), 0);
    }

    void SetUp() override { instruments = synth_dir; }

    // The peak in dBFS of the host's phrase after the loudest settings inside the ranges,
    // the loudest of all playing modes; the state the cases start from is `base`.
    double loudest_inside_ranges(const std::string& base, const std::string& host_args);

    static std::string synth_dir;
};

std::string TalvexHostSoundingDamagedStatesTest::synth_dir;

// The tokens of a text up to its first zero byte: (start, end) of each.
std::vector<std::pair<size_t, size_t>> state_tokens(const std::string& text)
{
    std::vector<std::pair<size_t, size_t>> tokens;
    const size_t end = std::min(text.size(), text.find('\0'));
    for (size_t at = 0; at < end;) {
        while (at < end && (text[at] == ' ' || text[at] == '\n'))
            ++at;
        const size_t start = at;
        while (at < end && text[at] != ' ' && text[at] != '\n')
            ++at;
        if (at > start)
            tokens.emplace_back(start, at);
    }
    return tokens;
}

bool is_number(const std::string& token)
{
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    return !token.empty() && end == token.c_str() + token.size();
}

double TalvexHostSoundingDamagedStatesTest::loudest_inside_ranges(const std::string& base, const std::string& host_args)
{
    // The tops of the level parameters: a mode's (ParamIx 0-46) from its table, and the
    // number of players (ParamIx 55, the ninth of a program's 20 values).
    const std::vector<std::vector<std::string>> mode_rows = read_tsv("playing_mode_params.tsv");
    EXPECT_EQ(mode_rows.size(), 47u);
    std::vector<std::pair<size_t, std::string>> mode_tops;
    for (int ix : {0, 1, 6, 7, 10, 20, 21, 23, 24, 28, 29, 30, 31, 32, 42})
        mode_tops.emplace_back(static_cast<size_t>(ix), mode_rows[static_cast<size_t>(ix)][4]);
    const std::vector<std::vector<std::string>> program_rows = read_tsv("program_params.tsv");
    const std::string most_players = program_rows[55 - 47][4];

    // A mode record: patch, bank, coefficient, then "17 30" and its 47 values; a program
    // record: reserved, factory flag, coefficient, then "3 17" and its 20 values.
    const auto tokens = state_tokens(base);
    auto text = [&](size_t i) { return base.substr(tokens[i].first, tokens[i].second - tokens[i].first); };
    auto record_at = [&](size_t i, const char* a, const char* b, size_t values) {
        return i >= 3 && i + 2 + values <= tokens.size() && text(i) == a && text(i + 1) == b && is_number(text(i - 1)) &&
               is_number(text(i - 2)) && is_number(text(i - 3));
    };
    std::vector<std::pair<size_t, std::string>> edits;  // token index, new text
    size_t modes = 0, programs = 0, channel = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (record_at(i, "17", "30", 47)) {
            ++modes;
            for (const auto& top : mode_tops)
                edits.emplace_back(i + 2 + top.first, top.second);
            i += 48;
        } else if (record_at(i, "3", "17", 20)) {
            ++programs;
            edits.emplace_back(i + 2 + 8, most_players);
            i += 21;
        } else if (channel == 0 && text(i) == "-1300" && i + 10 < tokens.size() && text(i + 1) == "3") {
            channel = i;  // channel 1's block comes first
        }
    }
    const std::vector<std::vector<std::string>> factory_modes = read_tsv("factory_modes.tsv");
    const std::vector<std::vector<std::string>> factory_programs = read_tsv("factory_programs.tsv");
    EXPECT_EQ(modes, factory_modes.size()) << "not every playing mode found in a new instance's state";
    EXPECT_EQ(programs, factory_programs.size()) << "not every program found in a new instance's state";
    EXPECT_GT(channel, 0u) << "no block of channel 1";
    if (modes != factory_modes.size() || programs != factory_programs.size() || channel == 0)
        return HUGE_VAL;
    // Channel 1's block: magic, version, patch, bank, delay, block, keyswitch, level.
    edits.emplace_back(channel + 7, "127");

    const std::string cases_dir = path("loudest");
    std::system(("rm -rf " + shell_quote(cases_dir)).c_str());
    EXPECT_EQ(mkdir(cases_dir.c_str(), 0700), 0);
    for (const std::vector<std::string>& m : factory_modes) {
        std::vector<std::pair<size_t, std::string>> all = edits;
        all.emplace_back(channel + 2, m[4]);  // patch
        all.emplace_back(channel + 3, m[5]);  // bank
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::string state = base;
        for (const auto& e : all)
            state.replace(tokens[e.first].first, tokens[e.first].second - tokens[e.first].first, e.second);
        write_file(cases_dir + "/" + m[0] + "_" + m[1] + "_" + m[2], state);
    }
    const int code = run_host(host_args + " --restore-each " + shell_quote(cases_dir));
    std::system(("rm -rf " + shell_quote(cases_dir)).c_str());
    EXPECT_EQ(code, 0) << err.substr(0, 4000);

    double loudest = -HUGE_VAL;
    size_t reported = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.rfind(" peak=");
        if (line.rfind("case ", 0) != 0 || at == std::string::npos)
            continue;
        ++reported;
        const double peak = std::strtod(line.c_str() + at + 6, nullptr);
        EXPECT_GT(peak, -60.0) << line << ": the mode does not sound";
        loudest = std::max(loudest, peak);
    }
    EXPECT_EQ(reported, factory_modes.size()) << out.substr(0, 2000);
    return loudest;
}

TEST_F(TalvexHostSoundingDamagedStatesTest, PlayNoLouderThanTheLoudestSettingInsideTheRanges)
{
    ASSERT_EQ(run_host("--save-component " + shell_quote(path("base.component"))), 0) << err;
    const double loudest = loudest_inside_ranges(read_file(path("base.component")), "");
    ASSERT_TRUE(std::isfinite(loudest));
    std::printf("loudest phrase inside the ranges: %.2f dBFS\n", loudest);
    // 0.5 dB for the rounding of what the ranges allow, as the states outside one range.
    restore_damaged_states(false, std::min(600, corruption_case_count()), loudest + 0.5);
}

struct RenderCase
{
    const char* label;
    int block;
    uint32_t rate;
    int samples;
    bool with_input;
    bool midi_file;    // otherwise the host's built-in phrase
    bool float_output; // otherwise 16-bit
    bool any_rate = false;  // a rate the plug-in does not play at, which the host then takes
};

void PrintTo(const RenderCase& c, std::ostream* os)
{
    *os << c.label << " (block " << c.block << ", " << c.rate << " Hz, " << c.samples << " samples)";
}

class TalvexHostRenderTest : public TalvexHostTest, public testing::WithParamInterface<RenderCase>
{
};

// Every block size delivers exactly the requested length, and with no instrument the
// input reaches the output unchanged (silence when there is no input).
TEST_P(TalvexHostRenderTest, DeliversRequestedLengthAndPassesInputThrough)
{
    const RenderCase& c = GetParam();
    std::vector<std::vector<float>> input(2, std::vector<float>(static_cast<size_t>(c.samples), 0.0f));
    if (c.with_input) {
        for (int i = 0; i < c.samples; ++i) {
            const double t = static_cast<double>(i) / c.rate;
            input[0][static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 440.0 * t));
            input[1][static_cast<size_t>(i)] = static_cast<float>(0.25 * std::sin(2.0 * kPi * 660.0 * t) + 0.1);
        }
    }
    std::string args = "--render " + shell_quote(path(std::string(c.label) + ".wav")) + " --block " +
                       std::to_string(c.block) + " --rate " + std::to_string(c.rate) + " --samples " +
                       std::to_string(c.samples);
    if (c.with_input) {
        write_float_wav(path("input.wav"), input, c.rate);
        args += " --input " + shell_quote(path("input.wav"));
    }
    if (c.midi_file) {
        write_midi_file(path("phrase.mid"));
        args += " --midi " + shell_quote(path("phrase.mid"));
    }
    if (c.float_output)
        args += " --float";
    if (c.any_rate)
        args += " --any-rate";
    ASSERT_EQ(run_host(args), 0) << err;

    Wav wav;
    ASSERT_TRUE(read_wav(path(std::string(c.label) + ".wav"), wav));
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_EQ(wav.is_float, c.float_output);
    ASSERT_EQ(wav.frames(), static_cast<size_t>(c.samples));
    const float tolerance = c.float_output ? 0.0f : 1.5f / 32768.0f;
    for (int ch = 0; ch < 2; ++ch) {
        int mismatches = 0;
        int first = -1;
        for (int i = 0; i < c.samples; ++i) {
            const size_t s = static_cast<size_t>(i);
            const size_t k = static_cast<size_t>(ch);
            if (!(std::fabs(wav.samples[k][s] - input[k][s]) <= tolerance)) {
                if (first < 0)
                    first = i;
                ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "channel " << ch << ", first at sample " << first;
    }
}

const RenderCase kRenderCases[] = {
    // label               block rate    samples with_input midi_file float
    {"block1", 1, 44100, 9000, true, false, true},
    {"block2", 2, 44100, 9001, true, false, true},
    {"block441", 441, 44100, 100000, true, false, true},
    {"block512_midi_48k", 512, 48000, 60001, true, true, true},
    {"block4096_16bit", 4096, 44100, 100003, true, false, false},
    {"block512_silence", 512, 44100, 100000, false, false, true},
    {"block512_refused_rate", 512, 32000, 12345, true, true, true, true},
    {"block4096_96k", 4096, 96000, 200000, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostRenderTest, testing::ValuesIn(kRenderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.label); });

// The synthetic instruments in a folder of their own: a phrase on the harmonics mode
// of the factory violin, chosen by bank select and program change as a user would.
struct HarmonicsCase
{
    const char* label;
    uint32_t rate;
    int players;
    int bank = 8;  // bank MSB of the violin's mode: 8 harmonics, 6 sul ponticello, 5 tremolo, 2 pizzicato
};

void PrintTo(const HarmonicsCase& c, std::ostream* os)
{
    *os << c.label;
}

// A phrase of notes (seconds) after the set-up events, written as a MIDI file (960
// ticks per second), rendered through the host at the rate into dir/label.wav; the sum
// of both ears, empty when the host fails (the failure is recorded).
struct PhraseNote
{
    int note;
    double on, off;
};

// A MIDI message at an absolute tick (960 ticks a second).
struct TimedMessage
{
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

// Appends the messages, in the order of their ticks (those of one tick as given), to
// events that end at tick `now`.
void append_timed(std::vector<MidiEvent>& events, uint32_t now, std::vector<TimedMessage> timed)
{
    std::stable_sort(timed.begin(), timed.end(), [](const TimedMessage& a, const TimedMessage& b) { return a.tick < b.tick; });
    for (const TimedMessage& t : timed) {
        events.push_back({t.tick - now, t.bytes});
        now = t.tick;
    }
}

std::vector<float> host_render_events(const std::string& dir, const std::string& data_dir, const std::string& label,
                                      uint32_t rate, double secs, const std::vector<MidiEvent>& events,
                                      const std::string& blocks = "--block 512");

std::vector<float> host_render_phrase(const std::string& dir, const std::string& data_dir, const std::string& label,
                                      uint32_t rate, double secs, std::vector<MidiEvent> events,
                                      const std::vector<PhraseNote>& notes, const std::string& blocks = "--block 512")
{
    uint32_t now = 0;
    for (const MidiEvent& e : events)
        now += e.delta;
    std::vector<TimedMessage> timed;
    for (const PhraseNote& n : notes) {
        timed.push_back({static_cast<uint32_t>(std::lround(n.on * 960.0)), {0x90, static_cast<uint8_t>(n.note), 100}});
        timed.push_back({static_cast<uint32_t>(std::lround(n.off * 960.0)), {0x80, static_cast<uint8_t>(n.note), 0}});
    }
    append_timed(events, now, std::move(timed));
    return host_render_events(dir, data_dir, label, rate, secs, events, blocks);
}

// Renders the events as a MIDI file through the host at the rate, with the host's block
// options `blocks` (by default blocks of 512 samples, notes falling inside them), into
// dir/label.wav; the sum of both ears, empty when the host fails (the failure is recorded).
std::vector<float> host_render_events(const std::string& dir, const std::string& data_dir, const std::string& label,
                                      uint32_t rate, double secs, const std::vector<MidiEvent>& events,
                                      const std::string& blocks)
{
    write_midi_events(dir + "/" + label + ".mid", events);
    const int samples = static_cast<int>(secs * rate);
    const std::string wav_path = dir + "/" + label + ".wav";
    const std::string args = "--rate " + std::to_string(rate) + " --samples " + std::to_string(samples) + " " + blocks + " --float";
    EXPECT_EQ(exit_code_of(host_render_command(data_dir, wav_path, dir + "/" + label + ".mid", args, dir + "/" + label + ".err")), 0)
        << read_file(dir + "/" + label + ".err");
    Wav wav;
    if (!read_wav(wav_path, wav) || wav.frames() != static_cast<size_t>(samples)) {
        ADD_FAILURE() << "no rendering of " << samples << " frames";
        return {};
    }
    std::vector<float> sum(wav.frames());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = wav.samples[0][i] + wav.samples[1][i];
    return sum;
}

// The set-up a user sends to play a program on channel 1: the NRPN that unblocks program
// changes, bank select MSB and LSB, the program change, and, for players above 1, the
// number of players.
std::vector<MidiEvent> choose_program(int bank, int program, int players)
{
    std::vector<MidiEvent> events = nrpn(0, 104, 0);
    events.push_back({240, {0xb0, 0, static_cast<uint8_t>(bank)}});
    events.push_back({240, {0xb0, 32, 0}});
    events.push_back({240, {0xc0, static_cast<uint8_t>(program)}});
    if (players > 1)
        for (const MidiEvent& e : nrpn(0, 38, players * 128))
            events.push_back(e);
    return events;
}

// Each of the first `measured` notes sounds from `settle` seconds after its start to just
// before its end (or the next note's start), within `cents` of its pitch: the spectral
// peak near the note, or for a section (whose players are detuned against each other)
// the power-weighted mean near it.
void expect_notes_at_pitches(const std::vector<float>& sum, const std::vector<PhraseNote>& notes, size_t measured,
                             double fs, double settle, double cents, bool section)
{
    for (size_t i = 0; i < measured; ++i) {
        const PhraseNote& n = notes[i];
        const double end = std::min(n.off, notes[i + 1].on);
        const size_t a = static_cast<size_t>((n.on + settle) * fs), b = static_cast<size_t>((end - 0.05) * fs);
        const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
        const double f =
            section ? host_spectral_centroid(sum, a, b, fs, expect) : host_spectral_peak(sum, a, b, fs, expect);
        EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), cents) << n.note << " " << f;
        EXPECT_GT(host_rms(sum, a, b), 1e-3) << n.note;
    }
}

// The middle half of a note's own time: from its start to its end or to the start of
// the next note that begins after it (a chord's notes begin within 50 ms of each other
// and share their time).
void note_middle_half(const std::vector<PhraseNote>& notes, size_t i, double fs, size_t* a, size_t* b)
{
    const PhraseNote& n = notes[i];
    double end = n.off;
    for (const PhraseNote& m : notes)
        if (m.on > n.on + 0.05)
            end = std::min(end, m.on);
    const double quarter = (end - n.on) / 4.0;
    *a = static_cast<size_t>((n.on + quarter) * fs);
    *b = static_cast<size_t>((end - quarter) * fs);
}

// No note carries a DC offset: over its middle half the mean stays below a tenth of the
// rms of the sound about it. An offset there is switched on and off with the note, a
// click at both ends, and misleads a pitch reading by zero crossings.
void expect_notes_without_dc(const std::vector<float>& sum, const std::vector<PhraseNote>& notes, double fs)
{
    for (size_t i = 0; i < notes.size(); ++i) {
        size_t a, b;
        note_middle_half(notes, i, fs, &a, &b);
        const HostDc d = host_dc(sum, a, b);
        EXPECT_LT(std::fabs(d.mean), 0.1 * d.ac) << "note " << notes[i].note << " at " << notes[i].on << " s: mean "
                                                 << d.mean << ", rms about it " << d.ac;
    }
}

// Phrases on the factory violin in the mode of the case's bank.
class TalvexHostHarmonicsTest : public SyntheticInstrumentsTest<HarmonicsCase>
{
protected:
    using Note = PhraseNote;
    // Renders `seconds` of the notes on the factory violin in the mode of the case's
    // bank MSB, chosen by bank select and program change after the NRPN unblock, with
    // the case's players at its rate; *sum receives both ears' sum.
    static void render_violin_phrase(const HarmonicsCase& c, const Note* notes, size_t count, double seconds,
                                     std::vector<float>* sum);
};

void TalvexHostHarmonicsTest::render_violin_phrase(const HarmonicsCase& c, const Note* notes, size_t count,
                                                   double seconds, std::vector<float>* sum)
{
    const std::vector<MidiEvent> events = choose_program(c.bank, 40, c.players);
    *sum = host_render_phrase(dir, data_dir, c.label, c.rate, seconds, events, std::vector<PhraseNote>(notes, notes + count));
    ASSERT_FALSE(sum->empty());
}

TEST_P(TalvexHostHarmonicsTest, PhraseSoundsAtPlayedPitchesAndStopsAfterReleases)
{
    const HarmonicsCase& c = GetParam();
    // The phrase starts at 3 s: detached notes, a legato line, a chord.
    const Note notes[] = {{69, 3.0, 3.8}, {76, 5.0, 5.8}, {72, 7.0, 8.05}, {74, 8.0, 9.05}, {71, 9.0, 9.8},
                          {69, 11.0, 11.8}, {73, 11.0, 11.8}, {76, 11.01, 11.8}};
    const double fs = c.rate;
    std::vector<float> sum;
    ASSERT_NO_FATAL_FAILURE(render_violin_phrase(c, notes, std::size(notes), 13.5, &sum));

    // Nothing before the phrase.
    EXPECT_LT(host_rms(sum, 0, static_cast<size_t>(2.9 * fs)), 1e-6);
    const double cents = c.players == 1 ? 10.0 : 30.0;
    for (int i = 0; i < 5; ++i) {
        const Note& n = notes[i];
        const double end = i < 4 ? std::min(n.off, notes[i + 1].on) : n.off;
        const size_t a = static_cast<size_t>((n.on + 0.3) * fs), b = static_cast<size_t>((end - 0.05) * fs);
        const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
        // Measured at the spectral peak near the note (the tones' partials cross zero
        // several times a period), a tremolo section at the centre of its strokes'
        // sidebands.
        const double f = c.bank == 5 && c.players > 1 ? host_spectral_centroid(sum, a, b, fs, expect)
                                                      : host_spectral_peak(sum, a, b, fs, expect);
        ASSERT_GT(f, 0.0) << n.note;
        EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), cents) << n.note << " " << f;
        EXPECT_GT(host_rms(sum, a, b), 1e-3) << n.note;
    }
    EXPECT_GT(host_rms(sum, static_cast<size_t>(11.3 * fs), static_cast<size_t>(11.75 * fs)), 1e-3);
    expect_notes_without_dc(sum, std::vector<PhraseNote>(std::begin(notes), std::end(notes)), fs);
    // Silence once each release (0.4 s) is over.
    for (double off : {3.8, 5.8, 9.8, 11.8})
        EXPECT_LT(host_rms(sum, static_cast<size_t>((off + 0.7) * fs), static_cast<size_t>((off + 1.1) * fs)), 1e-6) << off;
}

const HarmonicsCase kHarmonicsCases[] = {
    {"harm_44k", 44100, 1}, {"harm_48k", 48000, 1}, {"harm_96k", 96000, 1},
    {"harm_section_44k", 44100, 16}, {"harm_section_48k", 48000, 16}, {"harm_section_96k", 96000, 16},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostHarmonicsTest, testing::ValuesIn(kHarmonicsCases),
                         [](const testing::TestParamInfo<HarmonicsCase>& info) { return std::string(info.param.label); });

struct SetUpOrderCase
{
    const char* label;
    int block;
    uint32_t spacing;  // ticks between the set-up messages (960 ticks a second)
};

void PrintTo(const SetUpOrderCase& c, std::ostream* os)
{
    *os << c.label;
}

using TalvexHostSetUpOrderTest = SyntheticInstrumentsTest<SetUpOrderCase>;

// A file sends the NRPN that unblocks program changes, a bank select and a program
// change, all at one tick as most files do (or 1 ms apart), then a note: the violin's
// harmonics must sound, whatever order the controllers reach the plug-in in and
// wherever the blocks fall.
TEST_P(TalvexHostSetUpOrderTest, SetUpAtOneInstantChoosesTheProgramAndTheNoteSounds)
{
    const SetUpOrderCase& c = GetParam();
    std::vector<MidiEvent> events;
    for (const MidiEvent& e : nrpn(0, 104, 0))
        events.push_back({0, e.bytes});
    events.push_back({0, {0xb0, 0, 8}});
    events.push_back({0, {0xb0, 32, 0}});
    events.push_back({0, {0xc0, 40}});
    for (size_t i = 1; i < events.size(); ++i)
        events[i].delta = c.spacing;
    events.push_back({480, {0x90, 69, 100}});
    events.push_back({960, {0x80, 69, 64}});
    write_midi_events(dir + "/" + c.label + ".mid", events);
    const double fs = 44100.0;
    ASSERT_EQ(render(c.label, "--samples 88200 --float --block " + std::to_string(c.block)), 0)
        << read_file(dir + "/" + c.label + ".err");
    Wav wav;
    ASSERT_TRUE(read_wav(dir + "/" + c.label + ".wav", wav));
    std::vector<float> sum(wav.frames());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = wav.samples[0][i] + wav.samples[1][i];
    const double on = (480.0 + 6.0 * c.spacing) / 960.0;
    const size_t a = static_cast<size_t>((on + 0.25) * fs), b = static_cast<size_t>((on + 0.95) * fs);
    EXPECT_GT(host_rms(sum, a, b), 1e-3);
    const double f = host_spectral_peak(sum, a, b, fs, 440.0);
    EXPECT_LT(std::fabs(1200.0 * std::log2(f / 440.0)), 10.0) << f;
}

const SetUpOrderCase kSetUpOrderCases[] = {
    {"one_tick_block_1", 1, 0}, {"one_tick_block_37", 37, 0}, {"one_tick_block_512", 512, 0},
    {"one_ms_apart_block_512", 512, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostSetUpOrderTest, testing::ValuesIn(kSetUpOrderCases),
                         [](const testing::TestParamInfo<SetUpOrderCase>& info) { return std::string(info.param.label); });

// A long render streams to its file: the host's memory stays small, and it reports the
// peak level and the count of non-finite samples at the end.
TEST_F(TalvexHostTest, LongRenderStreamsToItsFileAndReportsItsPeak)
{
    const std::string wav_path = path("long.wav");
    ASSERT_EQ(run_host("--render " + shell_quote(wav_path) + " --rate 96000 --block 4096 --samples " +
                       std::to_string(10 * 60 * 96000)),
              0)
        << err.substr(0, 4000);
    // The host's own high-water mark (the children's figure of getrusage is the largest
    // of every child this test program has had, and so depends on the tests before).
    const size_t at = err.find(" kB memory at most");
    ASSERT_NE(at, std::string::npos) << err.substr(0, 2000);
    const long max_rss_kb = std::atol(err.c_str() + err.rfind(' ', at - 1) + 1);
    EXPECT_GT(max_rss_kb, 0);
    EXPECT_LT(max_rss_kb, 100 * 1024) << "kB";
    struct stat st;
    ASSERT_EQ(stat(wav_path.c_str(), &st), 0);
    EXPECT_GE(st.st_size, 10LL * 60 * 96000 * 2 * 2);
    EXPECT_NE(err.find("non-finite samples"), std::string::npos) << err.substr(0, 2000);
    EXPECT_NE(err.find("talvex_host: rendered 600.00 s"), std::string::npos) << err.substr(0, 2000);
    std::remove(wav_path.c_str());
    ASSERT_EQ(run_host("--render " + shell_quote(wav_path) + " --samples 4410 --quiet"), 0);
    EXPECT_EQ(err.find("talvex_host: rendered"), std::string::npos);
}

// The same phrase on the violin's sul ponticello mode (bank MSB 6): plain recordings for
// the detached notes and the chord, slur recordings cross-fading into plain ones for
// the legato line.
const HarmonicsCase kSulpontCases[] = {
    {"sulpont_44k", 44100, 1, 6},          {"sulpont_48k", 48000, 1, 6},          {"sulpont_96k", 96000, 1, 6},
    {"sulpont_section_44k", 44100, 16, 6}, {"sulpont_section_48k", 48000, 16, 6}, {"sulpont_section_96k", 96000, 16, 6},
};

INSTANTIATE_TEST_SUITE_P(SulPonticello, TalvexHostHarmonicsTest, testing::ValuesIn(kSulpontCases),
                         [](const testing::TestParamInfo<HarmonicsCase>& info) { return std::string(info.param.label); });

// The horn programs on the synthetic brass instrument, chosen by NRPN unblock, bank
// select and program change: detached notes, a slurred line, a fast alternation, a
// chord.
struct BrassCase
{
    const char* label;
    uint32_t rate;
    int bank;
    int program;
    int players;
};

void PrintTo(const BrassCase& c, std::ostream* os)
{
    *os << c.label;
}

using TalvexHostBrassTest = SyntheticInstrumentsTest<BrassCase>;

TEST_P(TalvexHostBrassTest, PhraseSoundsAtPlayedPitchesAndStopsAfterReleases)
{
    const BrassCase& c = GetParam();
    // The section programs bring their own players.
    const std::vector<MidiEvent> events = choose_program(c.bank, c.program, 1);
    // Detached notes, a slurred line, a fast alternation of a whole tone, a chord; the
    // first five are measured.
    std::vector<PhraseNote> notes = {{53, 3.0, 3.8}, {60, 5.0, 5.8}, {55, 7.0, 8.05}, {57, 8.0, 9.05}, {53, 9.0, 9.8}};
    const size_t measured = notes.size();
    for (int i = 0; i < 8; ++i)
        notes.push_back({i % 2 ? 57 : 55, 11.0 + 0.125 * i, 11.0 + 0.125 * (i + 1) + 0.01});
    notes.push_back({48, 13.0, 13.8});
    notes.push_back({55, 13.0, 13.8});
    notes.push_back({60, 13.01, 13.8});
    const double fs = c.rate;
    const std::vector<float> sum = host_render_phrase(dir, data_dir, c.label, c.rate, 15.5, events, notes);
    ASSERT_FALSE(sum.empty());

    EXPECT_LT(host_rms(sum, 0, static_cast<size_t>(2.9 * fs)), 1e-6);
    // The horn is bright: its pitch is read from the spectral peak near the played note.
    expect_notes_at_pitches(sum, notes, measured, fs, 0.3, c.players == 1 ? 10.0 : 30.0, false);
    // Sound through the alternation and the chord.
    EXPECT_GT(host_rms(sum, static_cast<size_t>(11.1 * fs), static_cast<size_t>(11.95 * fs)), 1e-3);
    EXPECT_GT(host_rms(sum, static_cast<size_t>(13.3 * fs), static_cast<size_t>(13.75 * fs)), 1e-3);
    expect_notes_without_dc(sum, notes, fs);
    // Silence once each release is over.
    for (double off : {3.8, 5.8, 9.8, 12.01, 13.8})
        EXPECT_LT(host_rms(sum, static_cast<size_t>((off + 0.55) * fs), static_cast<size_t>((off + 0.9) * fs)), 1e-6) << off;
}

// "horn" is program 62 of bank 0 ("normal"; bank 2 is its first mute); "horns8" is
// program 6 of bank 1.
const BrassCase kBrassCases[] = {
    {"horn_44k", 44100, 0, 62, 1},      {"horn_48k", 48000, 0, 62, 1},   {"horn_96k", 96000, 0, 62, 1},
    {"horn_mute_48k", 48000, 2, 62, 1}, {"horns8_44k", 44100, 1, 6, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostBrassTest, testing::ValuesIn(kBrassCases),
                         [](const testing::TestParamInfo<BrassCase>& info) { return std::string(info.param.label); });

// Horn phrasing through the plug-in, with the channel's delay for expression on (so
// that each note is connected before the one before it ends, and everything sounds one
// second later): a legato line has no level bump where one note takes over from the
// next, and detached notes a short gap apart hold through the gap.
using TalvexHostHornPhrasingTest = SyntheticInstrumentsTest<BrassCase>;

// The levels in dB of the 10 ms windows of x that start every `step` seconds (5 ms
// unless given) from a to b seconds.
std::vector<double> levels_10ms(const std::vector<float>& x, double a, double b, double fs, double step = 0.005)
{
    std::vector<double> out;
    for (double t = a; t + 0.01 <= b; t += step) {
        const size_t i = static_cast<size_t>(t * fs);
        out.push_back(20.0 * std::log10(std::max(1e-12, host_rms(x, i, i + static_cast<size_t>(0.01 * fs)))));
    }
    return out;
}

double loudest(const std::vector<double>& l)
{
    return l.empty() ? -240.0 : *std::max_element(l.begin(), l.end());
}

double quietest(const std::vector<double>& l)
{
    return l.empty() ? 240.0 : *std::min_element(l.begin(), l.end());
}

TEST_P(TalvexHostHornPhrasingTest, LegatoJoinsWithoutABumpAndDetachedNotesHoldThroughTheirGaps)
{
    const BrassCase& c = GetParam();
    const double fs = c.rate;
    // A slurred fifth (57 down to 50) and a 2-semitone slur (50 up to 52), each note
    // released 0.05 s after the next one starts; then detached notes 0.05 s apart.
    const std::vector<PhraseNote> legato = {{57, 3.0, 4.05}, {50, 4.0, 5.05}, {52, 5.0, 6.0}};
    const std::vector<PhraseNote> detached = {{53, 8.0, 8.25}, {55, 8.3, 8.55}, {57, 8.6, 8.85}};
    std::vector<PhraseNote> notes = legato;
    notes.insert(notes.end(), detached.begin(), detached.end());
    std::vector<MidiEvent> events = choose_program(c.bank, c.program, 1);
    for (const MidiEvent& e : nrpn(0, 61, 128))  // delay for expression on
        events.push_back(e);
    const std::vector<float> sum = host_render_phrase(dir, data_dir, c.label, c.rate, 12.0, events, notes);
    ASSERT_FALSE(sum.empty());
    const double late = 1.0;  // the delay for expression

    // Over each join no 10 ms window rises more than 1 dB above the louder of the two
    // notes' sustained levels (their loudest 10 ms windows while they sustain).
    for (size_t i = 0; i + 1 < legato.size(); ++i) {
        const PhraseNote& a = legato[i];
        const PhraseNote& b = legato[i + 1];
        const double la = loudest(levels_10ms(sum, late + a.on + 0.3, late + b.on - 0.05, fs));
        const double lb = loudest(levels_10ms(sum, late + b.on + 0.25, late + b.off - 0.1, fs));
        const double join = loudest(levels_10ms(sum, late + b.on - 0.1, late + b.on + 0.4, fs));
        EXPECT_LT(join, std::max(la, lb) + 1.0) << a.note << " to " << b.note << ": " << la << " dB, " << lb << " dB";
        EXPECT_GT(lb, -60.0) << b.note;
    }
    // Through each gap the note before it holds: no 10 ms window falls more than 1.5 dB
    // below the quietest of its last 0.1 s (a release would fade out in the gap).
    for (size_t i = 0; i + 1 < detached.size(); ++i) {
        const PhraseNote& a = detached[i];
        const PhraseNote& b = detached[i + 1];
        const double held = quietest(levels_10ms(sum, late + a.off - 0.1, late + a.off, fs));
        const double gap = quietest(levels_10ms(sum, late + a.off, late + b.on, fs));
        EXPECT_GT(gap, held - 1.5) << a.note << " at " << a.off << " s: " << held << " dB";
        EXPECT_GT(held, -60.0) << a.note;
    }
    // Silence once the last release is over.
    EXPECT_LT(host_rms(sum, static_cast<size_t>((late + 8.85 + 0.6) * fs), static_cast<size_t>((late + 8.85 + 0.9) * fs)), 1e-6);
}

const BrassCase kHornPhrasingCases[] = {{"horn_phrasing_44k", 44100, 0, 62, 1}};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostHornPhrasingTest, testing::ValuesIn(kHornPhrasingCases),
                         [](const testing::TestParamInfo<BrassCase>& info) { return std::string(info.param.label); });

// The instrument writer's command line: --help prints the usage and writes nothing; an
// unknown option is refused with a message naming it and status 2, and writes nothing
// either (no folder named after it appears where the writer runs).
TEST(TalvexMakeInstruments, HelpPrintsItsUsageAndUnknownOptionsAreRefusedWritingNothing)
{
    char pattern[] = "/tmp/talvex_make_instruments_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    struct Case
    {
        const char* arg;
        int status;
        const char* out;  // expected in the standard output
        const char* err;  // expected in the standard error
    };
    const Case cases[] = {
        {"--help", 0, "usage: ", ""},
        {"--bogus", 2, "", "unknown option '--bogus'"},
        {"-o", 2, "", "unknown option '-o'"},
        {"-", 2, "", "unknown option '-'"},
    };
    for (const Case& c : cases) {
        const int status = std::system(("cd " + shell_quote(dir) + " && " + shell_quote(TALVEX_MAKE_INSTRUMENTS_PATH) + " " +
                                        shell_quote(c.arg) + " >out.txt 2>err.txt")
                                           .c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.arg;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arg;
        const std::string out = read_file(dir + "/out.txt"), err = read_file(dir + "/err.txt");
        EXPECT_NE(out.find(c.out), std::string::npos) << c.arg << ": " << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.arg << ": " << err;
        if (c.status != 0) {
            EXPECT_NE(err.find("usage: "), std::string::npos) << c.arg << ": " << err;
        }
        // Nothing but the two captured outputs.
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 2u) << c.arg;
    }
    std::system(("rm -rf " + shell_quote(dir)).c_str());
}

// Whole phrases on the factory programs, several programs in one host run.
class TalvexHostFactoryProgramsTest : public SyntheticInstrumentsTest<int>
{
};

// The horn's slurred notes keep the level of its detached ones: 45 and 52 detached, then
// slurred 45-52-45 (each note released 50 ms after the next starts), on the open horn,
// a muted one and a section, each on a channel of its own in one host run, in blocks of
// two sizes. Each slurred note's level (the rms over the middle half of its own time) is
// within 2 dB of the same note detached; so is the line's first note, an attack.
TEST_F(TalvexHostFactoryProgramsTest, HornSlurredNotesKeepTheLevelOfDetachedOnes)
{
    struct Case
    {
        const char* label;
        int bank, program;
    };
    const Case cases[] = {{"horn", 0, 62}, {"horn mute1", 2, 62}, {"horns4", 1, 5}};
    constexpr double kFirst = 2.0, kCase = 8.0;
    const PhraseNote phrase[] = {{45, 0.0, 0.8}, {52, 1.5, 2.3}, {45, 3.5, 4.55}, {52, 4.5, 5.55}, {45, 5.5, 6.3}};
    std::vector<TimedMessage> timed;
    auto tick = [](double t) { return static_cast<uint32_t>(std::lround(t * 960.0)); };
    std::vector<MidiEvent> events;
    for (int k = 0; k < 4; ++k) {
        for (uint8_t ch = 0; ch < 3; ++ch) {
            const MidiEvent e = nrpn(ch, 104 + ch, 0)[static_cast<size_t>(k)];
            events.push_back({ch == 0 ? e.delta : 0u, e.bytes});
        }
    }
    for (uint8_t ch = 0; ch < 3; ++ch) {
        const Case& c = cases[ch];
        timed.push_back({tick(1.0), {static_cast<uint8_t>(0xb0 | ch), 0, static_cast<uint8_t>(c.bank)}});
        timed.push_back({tick(1.25), {static_cast<uint8_t>(0xb0 | ch), 32, 0}});
        timed.push_back({tick(1.5), {static_cast<uint8_t>(0xc0 | ch), static_cast<uint8_t>(c.program)}});
        for (const PhraseNote& n : phrase) {
            const double at = kFirst + kCase * ch;
            timed.push_back({tick(at + n.on), {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(n.note), 100}});
            timed.push_back({tick(at + n.off), {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(n.note), 0}});
        }
    }
    append_timed(events, 4 * 240, std::move(timed));
    const double fs = 44100.0;
    const std::vector<PhraseNote> notes(std::begin(phrase), std::end(phrase));
    // Blocks of 512 and of 1000 samples, the notes inside them.
    for (int block : {512, 1000}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        const std::vector<float> sum =
            host_render_events(dir, data_dir, "horn_slurs_" + std::to_string(block), 44100, kFirst + 3 * kCase, events,
                               "--block " + std::to_string(block) + " --events-in-blocks");
        ASSERT_FALSE(sum.empty());
        for (int ch = 0; ch < 3; ++ch) {
            const double at = kFirst + kCase * ch;
            double level[5];
            for (size_t i = 0; i < 5; ++i) {
                size_t a, b;
                note_middle_half(notes, i, fs, &a, &b);
                const size_t shift = static_cast<size_t>(at * fs);
                level[i] = 20.0 * std::log10(std::max(1e-12, host_rms(sum, a + shift, b + shift)));
            }
            const char* label = cases[ch].label;
            EXPECT_GT(level[0], -60.0) << label;
            if (cases[ch].program == 62) {
                EXPECT_NEAR(level[2], level[0], 2.0) << label << ": the line's first 45 against 45 detached";
                EXPECT_NEAR(level[3], level[1], 2.0) << label << ": 52 slurred against detached";
                EXPECT_NEAR(level[4], level[0], 2.0) << label << ": 45 slurred back against detached";
            } else {
                // A section's detuned players beat against each other, a note's level
                // over its middle half by up to about 3 dB either way: the two slurred
                // notes together against the two detached ones.
                EXPECT_NEAR(level[3] + level[4], level[0] + level[1], 4.0) << label << ": slurred against detached";
            }
        }
    }
}

// MIDI parameter changes that each need a private copy of a program: six programs
// chosen one after another on channel 1, each changed by an NRPN (harms tilt) and
// played. Rendered as fast as the host can, twice, and at real-time pace, where the
// plug-in's message thread comes round between the changes: the same samples every
// time, and no change dropped.
struct CopiesCase
{
    const char* label;
    uint32_t rate;
    int block;
};

void PrintTo(const CopiesCase& c, std::ostream* os)
{
    *os << c.label;
}

using TalvexHostCopiesTest = SyntheticInstrumentsTest<CopiesCase>;

TEST_P(TalvexHostCopiesTest, ParameterChangesNeedingCopiesSoundAlikeAtAnyRenderSpeed)
{
    const CopiesCase& c = GetParam();
    constexpr uint32_t kGap = 8;          // ticks between the messages of a set-up
    constexpr uint32_t kSegment = 192;    // ticks per program (0.2 s)
    auto nrpn_set = [&](uint8_t channel, int number, int data) {
        const uint8_t cc = static_cast<uint8_t>(0xb0 | channel);
        return std::vector<MidiEvent>{{kGap, {cc, 99, static_cast<uint8_t>(number >> 7)}},
                                      {kGap, {cc, 98, static_cast<uint8_t>(number & 0x7f)}},
                                      {kGap, {cc, 6, static_cast<uint8_t>(data >> 7)}},
                                      {kGap, {cc, 38, static_cast<uint8_t>(data & 0x7f)}}};
    };
    // (bank MSB, program): horn, horns4, horns8, violin pizzicato, violins1 pizzicato,
    // violins2 tremolo.
    const int programs[6][2] = {{0, 62}, {1, 5}, {1, 6}, {2, 40}, {2, 0}, {5, 1}};
    std::vector<MidiEvent> events = nrpn_set(0, 104, 0);  // program changes unblocked
    for (int i = 0; i < 6; ++i) {
        std::vector<MidiEvent> part = {{kGap, {0xb0, 0, static_cast<uint8_t>(programs[i][0])}},
                                       {kGap, {0xb0, 32, 0}},
                                       {kGap, {0xc0, static_cast<uint8_t>(programs[i][1])}}};
        const std::vector<MidiEvent> tilt = nrpn_set(0, 2, (8 + 4 * i) * 128);
        part.insert(part.end(), tilt.begin(), tilt.end());
        part.push_back({kGap, {0x90, 55, 100}});
        part.push_back({kSegment - 9 * kGap, {0x80, 55, 0}});
        events.insert(events.end(), part.begin(), part.end());
    }
    const std::string mid = dir + "/" + c.label + ".mid";
    ASSERT_TRUE(write_midi_events(mid, events));
    const double seconds = 0.05 + 6 * kSegment / 960.0 + 0.25;
    const int samples = static_cast<int>(seconds * c.rate);
    std::vector<std::vector<float>> renders;
    for (const char* pace : {"", "", "--real-time"}) {
        const std::string label = std::string(c.label) + "_" + std::to_string(renders.size());
        const std::string wav = dir + "/" + label + ".wav";
        const int code = render_midi(mid, label,
                                     "--rate " + std::to_string(c.rate) + " --block " + std::to_string(c.block) +
                                         " --samples " + std::to_string(samples) + " --float " + pace,
                                     "TALVEX_QUIET=0 ");
        const std::string lines = read_file(dir + "/" + label + ".err");
        ASSERT_EQ(code, 0) << lines;
        const size_t dropped = lines.find("dropped");
        EXPECT_EQ(dropped, std::string::npos) << label << "\n" << lines.substr(dropped < 200 ? 0 : dropped - 200, 400);
        Wav w;
        ASSERT_TRUE(read_wav(wav, w));
        ASSERT_EQ(w.frames(), static_cast<size_t>(samples));
        std::vector<float> both = w.samples[0];
        both.insert(both.end(), w.samples[1].begin(), w.samples[1].end());
        renders.push_back(both);
    }
    // Every program sounds.
    for (int i = 0; i < 6; ++i) {
        const size_t a = static_cast<size_t>((0.05 + (i * kSegment + 9 * kGap) / 960.0 + 0.02) * c.rate);
        EXPECT_GT(host_rms(renders[0], a, a + static_cast<size_t>(0.08 * c.rate)), 1e-4) << i;
    }
    EXPECT_TRUE(renders[1] == renders[0]) << "a second fast render differs";
    EXPECT_TRUE(renders[2] == renders[0]) << "the render at real-time pace differs";
}

const CopiesCase kCopiesCases[] = {
    {"copies_44k_block512", 44100, 512},
    {"copies_96k_block37", 96000, 37},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostCopiesTest, testing::ValuesIn(kCopiesCases),
                         [](const testing::TestParamInfo<CopiesCase>& info) { return std::string(info.param.label); });

// The same phrase on the violin's tremolo mode (bank 5).
const HarmonicsCase kTremoloCases[] = {
    {"trem_44k", 44100, 1, 5}, {"trem_48k", 48000, 1, 5}, {"trem_96k", 96000, 1, 5},
    {"trem_section_44k", 44100, 16, 5}, {"trem_section_48k", 48000, 16, 5}, {"trem_section_96k", 96000, 16, 5},
};

INSTANTIATE_TEST_SUITE_P(Tremolo, TalvexHostHarmonicsTest, testing::ValuesIn(kTremoloCases),
                         [](const testing::TestParamInfo<HarmonicsCase>& info) { return std::string(info.param.label); });

// The pizzicato mode of the factory violin (bank MSB 2) on the synthetic instruments:
// every note is plucked at its start at the played pitch, and dies away.
class TalvexHostPizzicatoTest : public TalvexHostHarmonicsTest
{
};

TEST_P(TalvexHostPizzicatoTest, PhrasePluckedAtPlayedPitchesThenSilence)
{
    const HarmonicsCase& c = GetParam();
    // From 3 s: detached notes (one repeated), a legato line, a chord.
    const Note notes[] = {{69, 3.0, 3.3},   {69, 4.5, 4.8},    {76, 6.0, 6.3},    {62, 7.5, 7.8},
                          {72, 9.0, 9.55},  {74, 9.5, 10.05},  {71, 10.0, 10.5},  {69, 12.0, 12.8},
                          {73, 12.0, 12.8}, {76, 12.01, 12.8}};
    const double fs = c.rate;
    std::vector<float> sum;
    ASSERT_NO_FATAL_FAILURE(render_violin_phrase(c, notes, std::size(notes), 14.0, &sum));

    EXPECT_LT(host_rms(sum, 0, static_cast<size_t>(2.9 * fs)), 1e-6);
    // One player: within 10 cents over the pluck's first 60 ms. A section's players
    // are detuned by up to 30 cents either way and start up to 90 ms apart: within 75
    // cents once all have started.
    const double cents = c.players == 1 ? 10.0 : 75.0;
    for (const Note& n : notes) {
        const size_t a = static_cast<size_t>((n.on + (c.players == 1 ? 0.005 : 0.1)) * fs);
        const size_t b = static_cast<size_t>((n.on + (c.players == 1 ? 0.065 : 0.3)) * fs);
        EXPECT_GT(host_rms(sum, static_cast<size_t>(n.on * fs), static_cast<size_t>((n.on + 0.05) * fs)), 1e-3) << n.note;
        if (n.on >= 12.0)
            continue;  // the chord: its sound only
        const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
        const double f = host_spectral_peak(sum, a, b, fs, expect);
        EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), cents) << n.note << " " << f;
    }
    expect_notes_without_dc(sum, std::vector<PhraseNote>(std::begin(notes), std::end(notes)), fs);
    // Silence once each pluck has died away, before the next note.
    for (double on : {3.0, 4.5, 6.0, 7.5, 10.0, 12.0})
        EXPECT_LT(host_rms(sum, static_cast<size_t>((on + 1.0) * fs), static_cast<size_t>((on + 1.45) * fs)), 1e-6) << on;
}

const HarmonicsCase kPizzicatoCases[] = {
    {"pizz_44k", 44100, 1, 2}, {"pizz_48k", 48000, 1, 2}, {"pizz_96k", 96000, 1, 2},
    {"pizz_section_44k", 44100, 16, 2}, {"pizz_section_48k", 48000, 16, 2}, {"pizz_section_96k", 96000, 16, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostPizzicatoTest, testing::ValuesIn(kPizzicatoCases),
                         [](const testing::TestParamInfo<HarmonicsCase>& info) { return std::string(info.param.label); });


// The main job's demo piece, written by its tool and rendered as the main job renders
// it: the families sound in their time slots, no sample is non-finite, the whole is
// under 30 s, and its spectrogram with the slots named is a PNG picture of 1000 x 500
// pixels (its axes, labels and names are checked on the pixels by the picture's own
// tests).
class TalvexHostDemoTest : public SyntheticInstrumentsTest<int>
{
};

// On each set: the synthetic one and the recorded set that the main job renders it with.
using TalvexHostDemoOnSetsTest = SyntheticInstrumentsTest<InstrumentSet>;

TEST_P(TalvexHostDemoOnSetsTest, EachFamilySoundsInItsSlotAndThePictureIsDrawn)
{
    const std::string slots_file = dir + "/demo.slots";
    ASSERT_EQ(std::system((shell_quote(TALVEX_DEMO_PIECE_PATH) + " " + shell_quote(dir + "/demo.mid") + " >" +
                           shell_quote(slots_file))
                              .c_str()),
              0);
    struct Slot
    {
        double from = 0.0, to = 0.0;
    };
    std::map<std::string, Slot> slots;
    std::istringstream lines(read_file(slots_file));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Slot s;
        std::string name;
        fields >> s.from >> s.to >> std::ws;
        std::getline(fields, name);
        slots[name] = s;
    }

    ASSERT_EQ(render_with(GetParam(), "demo", ""), 0) << read_file(dir + "/demo.err");
    EXPECT_NE(read_file(dir + "/demo.err").find(", 0 non-finite samples"), std::string::npos) << read_file(dir + "/demo.err");
    Wav wav;
    ASSERT_TRUE(read_wav(dir + "/demo.wav", wav));
    const double fs = wav.rate;
    EXPECT_LT(static_cast<double>(wav.frames()) / fs, 30.0);
    std::vector<float> sum(wav.frames());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = wav.samples[0][i] + wav.samples[1][i];
    // One note of each slot, held alone on its channel (tools/demo_piece.cpp), in
    // seconds from the slot's start: it sounds at its pitch, within 40 cents (a section's
    // or a tremolo's players read by the mean frequency of their spread), so that each
    // slot plays its own instrument at its time. The recorded orchestra comes first, the
    // synthetic articulations after it.
    struct Held
    {
        const char* slot;
        int note;
        double from, to;
        bool spread;
    };
    const Held kHeld[] = {
        {"solo violin, slurred", 74, 1.95, 2.5, false},
        {"cello", 50, 1.85, 2.3, false},
        {"string section in chords", 71, 0.8, 1.25, true},
        {"horns section", 64, 1.6, 2.05, true},
        {"trumpet", 79, 1.35, 1.85, false},
        {"trombone", 48, 1.47, 1.85, false},
        {"flute", 74, 1.55, 1.88, false},
        {"oboe", 69, 0.15, 0.48, false},
        {"clarinet", 72, 0.75, 1.08, false},
        {"bassoon", 57, 1.15, 1.42, false},
        {"pizzicato (synthetic)", 69, 0.6, 0.78, false},
        {"tremolo (synthetic)", 69, 0.2, 0.65, true},
        {"harmonics (synthetic)", 81, 0.55, 0.85, false},
        {"sul ponticello (synthetic)", 69, 0.55, 0.85, false},
    };
    EXPECT_EQ(slots.size(), std::size(kHeld));
    double synthetic_from = 1e9, recorded_to = 0.0;
    for (const Held& h : kHeld) {
        ASSERT_EQ(slots.count(h.slot), 1u) << h.slot;
        const Slot& s = slots[h.slot];
        if (std::string(h.slot).find("(synthetic)") != std::string::npos)
            synthetic_from = std::min(synthetic_from, s.from);
        else
            recorded_to = std::max(recorded_to, s.to);
        const size_t a = static_cast<size_t>((s.from + 0.1) * fs), b = static_cast<size_t>((s.to - 0.3) * fs);
        EXPECT_GT(host_rms(sum, a, b), 1e-3) << h.slot;
        // No offset rides on the slot's notes.
        const HostDc d = host_dc(sum, a, b);
        EXPECT_LT(std::fabs(d.mean), 0.1 * d.ac) << h.slot << ": mean " << d.mean << ", rms about it " << d.ac;
        const double expect = 440.0 * std::pow(2.0, (h.note - 69) / 12.0);
        const size_t ha = static_cast<size_t>((s.from + h.from) * fs), hb = static_cast<size_t>((s.from + h.to) * fs);
        const double f = h.spread ? host_spectral_centroid(sum, ha, hb, fs, expect) : host_spectral_peak(sum, ha, hb, fs, expect);
        const double cents = 1200.0 * std::log2(f / expect);
        std::printf("  %-38s note %d: %+.1f cents\n", h.slot, h.note, cents);
        EXPECT_LE(std::fabs(cents), 40.0) << h.slot << ": note " << h.note << " heard at " << f << " Hz";
    }
    EXPECT_LE(recorded_to, synthetic_from + 1e-6) << "the synthetic articulations come after the recorded orchestra";

    const std::string png = dir + "/demo.png";
    ASSERT_EQ(std::system((shell_quote(TALVEX_SPECTROGRAM_PATH) + " " + shell_quote(dir + "/demo.wav") + " " +
                           shell_quote(png) + " --slots " + shell_quote(slots_file) + " >/dev/null")
                              .c_str()),
              0);
    const std::string picture = read_file(png);
    ASSERT_GT(picture.size(), 33u);
    EXPECT_EQ(picture.substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(picture[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 1000u);
    EXPECT_EQ(be32(20), 500u);
}

INSTANTIATE_TEST_SUITE_P(Sets, TalvexHostDemoOnSetsTest, testing::ValuesIn(instrument_sets()),
                         [](const testing::TestParamInfo<InstrumentSet>& info) { return set_label(info.param); });

// Without TALVEX_DATA_DIR, as in a DAW after the main job: the plug-in reads the
// instruments from the user's data folder, and plays nothing when the folders it looks
// in hold none.
TEST_F(TalvexHostDemoTest, ReadsTheInstrumentsFromTheUsersDataFolder)
{
    const std::string user = dir + "/xdg-home";
    ASSERT_EQ(std::system(("mkdir -p " + shell_quote(user + "/TalvexEnsemble") + " " + shell_quote(dir + "/xdg-empty") +
                           " && cp -r " + shell_quote(data_dir) + " " + shell_quote(user + "/TalvexEnsemble/Instruments") +
                           " && " + shell_quote(TALVEX_DEMO_PIECE_PATH) + " " + shell_quote(dir + "/user.mid") + " >/dev/null")
                              .c_str()),
              0);
    for (const bool with_instruments : {true, false}) {
        const std::string err = dir + "/user.err";
        const std::string command = "env -u TALVEX_DATA_DIR XDG_DATA_HOME=" +
                                    shell_quote(with_instruments ? user : dir + "/xdg-empty") + " XDG_DATA_DIRS=" +
                                    shell_quote(dir + "/xdg-empty") + " TALVEX_QUIET=1 " + shell_quote(TALVEX_HOST_PATH) +
                                    " " + shell_quote(TALVEX_BUNDLE_PATH) + " --render " + shell_quote(dir + "/user.wav") +
                                    " --midi " + shell_quote(dir + "/user.mid") + " >/dev/null 2>" + shell_quote(err);
        ASSERT_EQ(std::system(command.c_str()), 0) << read_file(err);
        Wav wav;
        ASSERT_TRUE(read_wav(dir + "/user.wav", wav));
        std::vector<float> sum(wav.frames());
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] = wav.samples[0][i] + wav.samples[1][i];
        const double rms = host_rms(sum, 0, sum.size());
        if (with_instruments)
            EXPECT_GT(rms, 1e-3);
        else
            EXPECT_EQ(rms, 0.0);
    }
}

// The old-engine programs on the synthetic old instruments, chosen by NRPN unblock,
// bank select and program change: detached notes, a legato line, a repeated note, a
// chord.
struct OldEngineCase
{
    const char* label;
    uint32_t rate;
    int program;
    int players;
};

void PrintTo(const OldEngineCase& c, std::ostream* os)
{
    *os << c.label;
}

using TalvexHostOldEngineTest = SyntheticInstrumentsTest<OldEngineCase>;

TEST_P(TalvexHostOldEngineTest, PhraseSoundsAtPlayedPitchesAndStopsAfterReleases)
{
    const OldEngineCase& c = GetParam();
    const std::vector<MidiEvent> events = choose_program(0, c.program, c.players);
    // Detached notes, a legato line, a repeated note; the first six are measured.
    std::vector<PhraseNote> notes = {{62, 3.0, 3.8}, {67, 5.0, 5.8}, {64, 7.0, 8.05},
                                     {66, 8.0, 9.05}, {64, 10.0, 10.6}, {64, 10.7, 11.4}};
    const size_t measured = notes.size();
    notes.push_back({60, 13.0, 13.8});
    notes.push_back({67, 13.0, 13.8});
    const double fs = c.rate;
    const std::vector<float> sum = host_render_phrase(dir, data_dir, c.label, c.rate, 15.0, events, notes);
    ASSERT_FALSE(sum.empty());

    EXPECT_LT(host_rms(sum, 0, static_cast<size_t>(2.9 * fs)), 1e-6);
    float peak = 0.0f;
    for (float x : sum)
        peak = std::max(peak, std::fabs(x));
    // Velocity 100 and the channel's default level: a sensible level, for one player
    // and for a section.
    EXPECT_GT(peak, 0.03f);
    EXPECT_LT(peak, 1.0f);
    expect_notes_at_pitches(sum, notes, measured, fs, 0.2, c.players == 1 ? 10.0 : 30.0, c.players > 1);
    EXPECT_GT(host_rms(sum, static_cast<size_t>(13.2 * fs), static_cast<size_t>(13.75 * fs)), 1e-3);
    expect_notes_without_dc(sum, notes, fs);
    // Each note of the legato line reads within 10 cents of its pitch over its middle
    // half, for a section too: one player at the peak of its spectrum near the note, a
    // section (whose players are detuned against each other) at the power-weighted mean
    // of its spectrum near the note.
    for (size_t i : {size_t(2), size_t(3)}) {
        size_t a, b;
        note_middle_half(notes, i, fs, &a, &b);
        const double expect = 440.0 * std::pow(2.0, (notes[i].note - 69) / 12.0);
        const double f = c.players == 1 ? host_spectral_peak(sum, a, b, fs, expect)
                                        : host_spectral_centroid(sum, a, b, fs, expect);
        ASSERT_GT(f, 0.0) << notes[i].note;
        EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), 10.0) << notes[i].note << " " << f;
    }
    for (double off : {3.8, 5.8, 9.05, 11.4, 13.8})
        EXPECT_LT(host_rms(sum, static_cast<size_t>((off + 0.55) * fs), static_cast<size_t>((off + 0.9) * fs)), 1e-6) << off;
}

// "old_horn" is program 60 of bank 0, the old "oboe" program 68.
const OldEngineCase kOldEngineCases[] = {
    {"old_horn_44k", 44100, 60, 1}, {"old_horn_48k", 48000, 60, 1}, {"old_horn_96k", 96000, 60, 1},
    {"oboe_44k", 44100, 68, 1},     {"oboe_48k", 48000, 68, 1},     {"oboe_96k", 96000, 68, 1},
    {"oboes16_48k", 48000, 68, 16}, {"old_horns16_44k", 44100, 60, 16},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostOldEngineTest, testing::ValuesIn(kOldEngineCases),
                         [](const testing::TestParamInfo<OldEngineCase>& info) { return std::string(info.param.label); });

// What a listener notices in the old-engine programs, every case in one phrase per
// program and rate: a long held note, slurs of 1, 2, 5 and 7 semitones up and down (the
// notes overlapping by 20 ms), a legato line of five, detached notes 200 ms apart. The
// phrase is rendered with its notes inside blocks of 1024 samples, as a DAW delivers
// them, and again with every block split at every event.
//
// A solo player's slurred note goes on in the voice of the note it continues, however
// far ahead the channel learns of it (a section's player without a player to spare is
// joined by a copy of its voice, both at half level and back to full level by a factor
// of 0.9999 a sample, some 0.4 s at 44.1 kHz). A slurred note is read from 0.5 s after
// its start, past any such swell.
struct OldListeningCase
{
    const char* label;
    uint32_t rate;
    int program;
    int note;  // the phrase's middle note, within the instrument's range
};

void PrintTo(const OldListeningCase& c, std::ostream* os)
{
    *os << c.label;
}

using TalvexHostOldListeningTest = SyntheticInstrumentsTest<OldListeningCase>;

double level_db(const std::vector<float>& x, double a, double b, double fs)
{
    return 20.0 * std::log10(std::max(1e-12, host_rms(x, static_cast<size_t>(a * fs), static_cast<size_t>(b * fs))));
}

double note_freq(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// The power in dB of the harmonics of `of` against those of `against` over the
// Hann-windowed x[a, a + T): the same harmonic numbers for both, each far enough (four
// bins) from every harmonic of the other note to be told apart.
double harmonic_power_ratio_db(const std::vector<float>& x, double a, double T, double fs, double of, double against)
{
    const std::vector<double> xw = host_hann(x, static_cast<size_t>(a * fs), static_cast<size_t>((a + T) * fs));
    const auto clear_of = [T](double f, double other) {
        const double k = std::round(f / other);
        return std::fabs(f - k * other) >= 4.0 / T;
    };
    double p_of = 0.0, p_against = 0.0;
    for (int k = 1; k <= 24; ++k) {
        const double fa = k * of, fb = k * against;
        if (std::max(fa, fb) > std::min(5000.0, 0.45 * fs))
            break;
        if (!clear_of(fa, against) || !clear_of(fb, of))
            continue;
        p_of += host_power_at(xw, fa, fs);
        p_against += host_power_at(xw, fb, fs);
    }
    return 10.0 * std::log10(std::max(1e-30, p_of) / std::max(1e-30, p_against));
}

TEST_P(TalvexHostOldListeningTest, HeldReleasedSlurredAndDetachedNotesSoundAsPlayed)
{
    const OldListeningCase& c = GetParam();
    const double fs = c.rate;
    const int n0 = c.note;
    std::vector<PhraseNote> notes;
    // The held note.
    const PhraseNote held = {n0, 3.0, 7.0};
    notes.push_back(held);
    // The slurs: the earlier note released 20 ms after the later one starts.
    struct Slur
    {
        PhraseNote from, to;
    };
    std::vector<Slur> slurs;
    double t = 8.0;
    for (int interval : {1, 2, 5, 7}) {
        for (int dir : {1, -1}) {
            slurs.push_back({{n0, t, t + 0.52}, {n0 + dir * interval, t + 0.5, t + 1.3}});
            notes.push_back(slurs.back().from);
            notes.push_back(slurs.back().to);
            t += 1.8;
        }
    }
    // The legato line of five.
    std::vector<PhraseNote> line;
    for (int step : {0, 2, 4, 5, 7}) {
        line.push_back({n0 + step, t, t + 0.82});
        notes.push_back(line.back());
        t += 0.8;
    }
    // Detached notes with rests of 200 ms.
    t += 1.0;
    std::vector<PhraseNote> detached;
    for (int step : {0, 2, 4}) {
        detached.push_back({n0 + step, t, t + 0.4});
        notes.push_back(detached.back());
        t += 0.6;
    }
    const double seconds = t + 0.5;
    // The room's mirrored images of the player go down to their floor (the mode's
    // "absorb", external number 21, set normalised to 0: -30 dB), as a user may set
    // them, so that what is measured is the instrument: at the program's -7 dB an image
    // 10 to 30 ms late combs the levels of notes by pitch (up to 2.2 dB apart in a
    // line) and, outliving a release that falls 30 dB in 0.1 s, lifts it by up to
    // 1.9 dB where it had cancelled the direct sound.
    std::vector<MidiEvent> events = choose_program(0, c.program, 1);
    for (const MidiEvent& e : nrpn(0, (1 << 11) | 21, 0))
        events.push_back(e);
    const std::vector<float> sum = host_render_phrase(dir, data_dir, c.label, c.rate, seconds, events, notes, "--block 1024 --events-in-blocks");
    ASSERT_FALSE(sum.empty());
    const std::vector<float> split = host_render_phrase(dir, data_dir, std::string(c.label) + "_split", c.rate, seconds,
                                                        events, notes, "--block 1024");
    ASSERT_FALSE(split.empty());

    // The note ends that no slur carries on: each falls 30 dB within 0.1 s of its
    // note-off, and no 10 ms window after it (up to the next note) is more than 1 dB
    // above the one before, nor ends the sound from above -80 dBFS.
    std::vector<PhraseNote> ends = {held, line.back()};
    for (const Slur& s : slurs)
        ends.push_back(s.to);
    ends.insert(ends.end(), detached.begin(), detached.end());
    double worst_fall = -1e9, worst_rise = -1e9, worst_cut = -1e9;
    for (const PhraseNote& n : ends) {
        double next_on = seconds;
        for (const PhraseNote& m : notes)
            if (m.on >= n.off)
                next_on = std::min(next_on, m.on);
        const double before = level_db(sum, n.off - 0.02, n.off - 0.01, fs);
        const double fall = level_db(sum, n.off + 0.09, n.off + 0.1, fs) - before;
        EXPECT_LT(fall, -30.0) << n.note << " released at " << n.off << " s";
        worst_fall = std::max(worst_fall, fall);
        const std::vector<double> after = levels_10ms(sum, n.off, std::min(n.off + 0.45, next_on), fs, 0.01);
        // From the window in which the release has begun (a slurred note counts its
        // length from its onset in the transition, so it may sustain for a frame or two
        // past its note-off, where 10 ms windows of a low note differ by their phase).
        size_t released = 0;
        while (released + 1 < after.size() && after[released] > before - 1.5)
            ++released;
        for (size_t k = std::max<size_t>(1, released); k < after.size(); ++k) {
            if (after[k] > -120.0) {
                EXPECT_LT(after[k] - after[k - 1], 1.0) << n.note << " released at " << n.off << " s, window " << k;
                worst_rise = std::max(worst_rise, after[k] - after[k - 1]);
            } else {
                EXPECT_LT(after[k - 1], -80.0) << n.note << " released at " << n.off << " s, window " << k;
                worst_cut = std::max(worst_cut, after[k - 1]);
            }
        }
    }

    // Each attacked note sounds within 10 dB of its sustained level 50 ms after its
    // note-on.
    std::vector<PhraseNote> attacks = {held, line.front()};
    for (const Slur& s : slurs)
        attacks.push_back(s.from);
    attacks.insert(attacks.end(), detached.begin(), detached.end());
    double worst_onset = 1e9;
    for (const PhraseNote& n : attacks) {
        const double sustained = level_db(sum, n.on + 0.2, std::min(n.off, n.on + 0.45), fs);
        const double onset = level_db(sum, n.on + 0.05, n.on + 0.06, fs) - sustained;
        EXPECT_GT(onset, -10.0) << n.note << " at " << n.on << " s";
        worst_onset = std::min(worst_onset, onset);
    }

    // The held note stays within 2 dB of its level at 0.5 s, and from its attack on no
    // 10 ms window is more than 1.5 dB above the one before it.
    const double at_half = level_db(sum, held.on + 0.5, held.on + 0.51, fs);
    const std::vector<double> held_levels = levels_10ms(sum, held.on + 0.1, held.off, fs, 0.01);
    double held_spread = 0.0, held_rise = -1e9;
    for (size_t k = 0; k < held_levels.size(); ++k) {
        if (k >= 40)  // from 0.5 s on
            held_spread = std::max(held_spread, std::fabs(held_levels[k] - at_half));
        if (k > 0)
            held_rise = std::max(held_rise, held_levels[k] - held_levels[k - 1]);
    }
    EXPECT_LT(held_spread, 2.0) << "at 0.5 s " << at_half << " dB";
    EXPECT_LT(held_rise, 1.5);

    // In each slur the earlier note lies 20 dB below the later one from 0.1 s after its
    // note-off, read at the two notes' harmonics over 150 ms.
    double worst_slur = -1e9;
    for (const Slur& s : slurs) {
        const double r =
            harmonic_power_ratio_db(sum, s.from.off + 0.1, 0.15, fs, note_freq(s.from.note), note_freq(s.to.note));
        EXPECT_LT(r, -20.0) << s.from.note << " to " << s.to.note;
        worst_slur = std::max(worst_slur, r);
    }

    // The notes of the legato line lie within 2 dB.
    double lo = 1e9, hi = -1e9;
    for (const PhraseNote& n : line) {
        const double l = level_db(sum, n.on + 0.5, n.on + 0.75, fs);
        lo = std::min(lo, l);
        hi = std::max(hi, l);
    }
    EXPECT_LT(hi - lo, 2.0) << lo << " to " << hi << " dB";

    // Each 200 ms rest falls 30 dB below the notes around it.
    double worst_rest = -1e9;
    for (size_t i = 0; i + 1 < detached.size(); ++i) {
        const double notes_level = std::min(level_db(sum, detached[i].on + 0.1, detached[i].off - 0.05, fs),
                                            level_db(sum, detached[i + 1].on + 0.1, detached[i + 1].off - 0.05, fs));
        const double rest = quietest(levels_10ms(sum, detached[i].off, detached[i + 1].on, fs)) - notes_level;
        EXPECT_LT(rest, -30.0) << "rest after " << detached[i].off << " s";
        worst_rest = std::max(worst_rest, rest);
    }

    // Notes inside blocks and blocks split at every event: every note's level alike.
    double worst_split = 0.0;
    for (const PhraseNote& n : notes) {
        bool slurred = false;
        for (const PhraseNote& m : notes)
            slurred = slurred || (m.on < n.on && m.off > n.on);
        const double from = n.on + (slurred ? 0.5 : 0.1);
        const double a = level_db(sum, from, n.off - 0.05, fs), b = level_db(split, from, n.off - 0.05, fs);
        EXPECT_LT(std::fabs(a - b), 0.5) << n.note << " at " << n.on << " s";
        worst_split = std::max(worst_split, std::fabs(a - b));
    }
    std::printf("%s: held spread %.2f dB, rise %.2f dB; release fall %.1f dB, rise %.2f dB, cut from %.1f dB; onset %.1f dB; "
                "slur %.1f dB; line %.2f dB; rest %.1f dB; split %.3f dB\n",
                c.label, held_spread, held_rise, worst_fall, worst_rise, worst_cut, worst_onset, worst_slur, hi - lo,
                worst_rest, worst_split);
}

// Slurred lines as a player phrases them: notes 0.5 s apart, each released 20 ms after
// the next one starts, at velocity 80, with slurs of 1 to 7 semitones up and down from
// the middle note and back. Where two notes meet, no 10 ms window from 50 ms before to
// 150 ms after the join lies more than 2 dB above the louder of the two notes' own
// levels (each read from 0.2 to 0.42 s after its note-on), nor more than 3 dB below the
// quieter. The line is played with its notes inside blocks of 1024 samples, shifted by
// a few milliseconds (so that each join falls at other places of the blocks and of the
// control hops), and with every block split at every event: each slurred note's level
// is the same in all of them, within 0.3 dB.
TEST_P(TalvexHostOldListeningTest, SlurredJoinsKeepTheNotesLevels)
{
    const OldListeningCase& c = GetParam();
    const double fs = c.rate;
    std::vector<int> pitches = {c.note};
    for (int interval = 1; interval <= 7; ++interval) {
        pitches.push_back(c.note + interval);  // up, and back down
        pitches.push_back(c.note);
    }
    struct Take
    {
        const char* name;
        double shift;
        const char* blocks;
    };
    const Take takes[] = {{"in_blocks", 0.0, "--block 1024 --events-in-blocks"},
                          {"in_blocks_5ms", 0.005, "--block 1024 --events-in-blocks"},
                          {"in_blocks_11ms", 0.011, "--block 1024 --events-in-blocks"},
                          {"split", 0.0, "--block 512"}};
    const double start = 3.0, step = 0.5;
    const double seconds = start + step * static_cast<double>(pitches.size()) + 0.6;
    std::vector<std::vector<double>> own(std::size(takes));
    double worst_above = -1e9, worst_below = 1e9;
    for (size_t k = 0; k < std::size(takes); ++k) {
        const Take& tk = takes[k];
        std::vector<MidiEvent> events = choose_program(0, c.program, 1);
        for (const MidiEvent& e : nrpn(0, (1 << 11) | 21, 0))
            events.push_back(e);
        uint32_t now = 0;
        for (const MidiEvent& e : events)
            now += e.delta;
        std::vector<TimedMessage> timed;
        const auto tick = [](double t) { return static_cast<uint32_t>(std::lround(t * 960.0)); };
        for (size_t i = 0; i < pitches.size(); ++i) {
            const double on = start + tk.shift + step * static_cast<double>(i);
            const double off = on + step + (i + 1 < pitches.size() ? 0.02 : 0.0);
            const auto key = static_cast<uint8_t>(pitches[i]);
            timed.push_back({tick(on), {0x90, key, 80}});
            timed.push_back({tick(off), {0x80, key, 0}});
        }
        append_timed(events, now, std::move(timed));
        const std::vector<float> sum =
            host_render_events(dir, data_dir, std::string(c.label) + "_joins_" + tk.name, c.rate, seconds, events, tk.blocks);
        ASSERT_FALSE(sum.empty());
        // The 960-tick MIDI grid: the times the notes are played at.
        const auto at = [&](size_t i) {
            return static_cast<double>(tick(start + tk.shift + step * static_cast<double>(i))) / 960.0;
        };
        for (size_t i = 0; i < pitches.size(); ++i)
            own[k].push_back(level_db(sum, at(i) + 0.2, at(i) + 0.42, fs));
        for (size_t i = 1; i < pitches.size(); ++i) {
            const double t = at(i);
            const double louder = std::max(own[k][i - 1], own[k][i]), quieter = std::min(own[k][i - 1], own[k][i]);
            const std::vector<double> l = levels_10ms(sum, t - 0.05, t + 0.15, fs);
            const double above = loudest(l) - louder, below = quietest(l) - quieter;
            EXPECT_LT(above, 2.0) << tk.name << ": " << pitches[i - 1] << " to " << pitches[i] << " at " << t << " s";
            EXPECT_GT(below, -3.0) << tk.name << ": " << pitches[i - 1] << " to " << pitches[i] << " at " << t << " s";
            worst_above = std::max(worst_above, above);
            worst_below = std::min(worst_below, below);
        }
    }
    double worst_spread = 0.0;
    for (size_t i = 1; i < pitches.size(); ++i) {
        double lo = 1e9, hi = -1e9;
        for (const std::vector<double>& o : own) {
            lo = std::min(lo, o[i]);
            hi = std::max(hi, o[i]);
        }
        EXPECT_LT(hi - lo, 0.3) << pitches[i] << ", note " << i << ": " << lo << " to " << hi << " dB";
        worst_spread = std::max(worst_spread, hi - lo);
    }
    std::printf("%s joins: above the louder note %+.2f dB, below the quieter %+.2f dB; a slurred note's level over "
                "the takes %.2f dB\n",
                c.label, worst_above, worst_below, worst_spread);
}

// The old-engine programs: "old_horn" 60, "oboe" 68, "enghorn" 69, "bassoon" 70,
// "clarinet" 71, "flute" 73, each at 44.1, 48 and 96 kHz.
const OldListeningCase kOldListeningCases[] = {
    {"old_horn_44k", 44100, 60, 55}, {"old_horn_48k", 48000, 60, 55}, {"old_horn_96k", 96000, 60, 55},
    {"oboe_44k", 44100, 68, 67},     {"oboe_48k", 48000, 68, 67},     {"oboe_96k", 96000, 68, 67},
    {"enghorn_44k", 44100, 69, 60},  {"enghorn_48k", 48000, 69, 60},  {"enghorn_96k", 96000, 69, 60},
    {"bassoon_44k", 44100, 70, 45},  {"bassoon_48k", 48000, 70, 45},  {"bassoon_96k", 96000, 70, 45},
    {"clarinet_44k", 44100, 71, 60}, {"clarinet_48k", 48000, 71, 60}, {"clarinet_96k", 96000, 71, 60},
    {"flute_44k", 44100, 73, 69},    {"flute_48k", 48000, 73, 69},    {"flute_96k", 96000, 73, 69},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostOldListeningTest, testing::ValuesIn(kOldListeningCases),
                         [](const testing::TestParamInfo<OldListeningCase>& info) { return std::string(info.param.label); });


// Every factory program in every playing mode, chosen over MIDI as a user would, in one
// host run on each set of instruments: each mode plays two short notes of the
// program's range on a channel of its own (the modes take the 16 channels in turn), set
// up by bank select and program change while the other channels play. Each note sounds
// at its pitch once its attack is over (a recorded horn comes in some 10 cents flat for
// its first 160 ms), with no DC and no click: one player within 10 cents at the peak of
// its spectrum near the note, a section (whose players are detuned up to half its
// mode's "detune section" either way) within that spread, and at least 10 cents, at the
// power-weighted mean of its spectrum near the note; a recorded instrument further by
// as much as its recording lies off the note there (the SoundFont's bassoon plays note
// 46 some 15 cents flat, its viola note 60 as far sharp while its vibrato sets in).
struct FactoryProgram
{
    const char* name;
    int program;
    std::vector<int> banks;  // bank MSB of each playing mode, in order
    int notes[2];            // within the range of every mode's instrument
    bool section;
    bool strings;            // modes 2-4 (banks 2-4) are plucked or struck
};

// Half the "detune section" of a section's mode in cents: its players are detuned up to
// that either way.
double section_spread_cents(const FactoryProgram& p, int bank)
{
    const std::string name = p.name;
    if (name == "horns4")
        return 10.0;
    if (name == "horns8")
        return bank == 3 ? 15.0 : 7.5;
    if (bank == 8)
        return 20.0;
    if (bank == 1 && name != "violins1")
        return 17.5;
    return 30.0;
}

const std::vector<int> kStringSoloBanks = {0, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<int> kStringSectionBanks = {1, 2, 3, 4, 5, 6, 7, 8, 9};

const FactoryProgram kFactoryPrograms[] = {
    {"flute", 73, {0}, {67, 72}, false, false},
    {"oboe", 68, {0}, {65, 70}, false, false},
    {"enghorn", 69, {0}, {57, 62}, false, false},
    {"clarinet", 71, {0}, {55, 60}, false, false},
    {"bassoon", 70, {0}, {41, 46}, false, false},
    {"horn", 62, {0, 2, 3, 4}, {48, 53}, false, false},
    {"horns4", 5, {1, 2, 3, 4}, {48, 53}, true, false},
    {"horns8", 6, {1, 2, 3, 4}, {48, 53}, true, false},
    {"trumpet", 56, {0}, {62, 67}, false, false},
    {"trombone", 57, {0}, {47, 52}, false, false},
    {"violin", 40, kStringSoloBanks, {67, 72}, false, true},
    {"viola", 41, kStringSoloBanks, {60, 65}, false, true},
    {"cello", 42, kStringSoloBanks, {48, 53}, false, true},
    {"bass", 43, kStringSoloBanks, {40, 45}, false, true},
    {"violins1", 0, kStringSectionBanks, {67, 72}, true, true},
    {"violins2", 1, kStringSectionBanks, {67, 72}, true, true},
    {"violas", 2, kStringSectionBanks, {60, 65}, true, true},
    {"cellos", 3, kStringSectionBanks, {48, 53}, true, true},
    {"basses", 4, kStringSectionBanks, {40, 45}, true, true},
    {"old_horn", 60, {0}, {50, 55}, false, false},
};

// The General MIDI program whose recordings a factory program's files are analysed
// from; -1 for none.
int gm_counterpart(const std::string& name)
{
    static const std::pair<const char*, int> kCounterparts[] = {
        {"flute", 73},    {"oboe", 68},     {"enghorn", 69},  {"clarinet", 71}, {"bassoon", 70},
        {"horn", 60},     {"horns4", 60},   {"horns8", 60},   {"old_horn", 60}, {"trumpet", 56},
        {"trombone", 57}, {"violin", 40},   {"violins1", 40}, {"violins2", 40}, {"viola", 41},
        {"violas", 41},   {"cello", 42},    {"cellos", 42},   {"bass", 43},     {"basses", 43},
    };
    for (const auto& c : kCounterparts)
        if (name == c.first)
            return c.second;
    return -1;
}

// A recording's pitch over x[a, b) in cents from f, read as a single player's is (the
// peak of its spectrum near f); 0 where it is silent there.
double recording_cents(const std::vector<float>& x, size_t a, size_t b, double f)
{
    if (host_rms(x, a, b) < 1e-4)
        return 0.0;
    return 1200.0 * std::log2(std::max(host_spectral_peak(x, a, b, 44100.0, f), 1.0) / f);
}

using TalvexHostFactoryProgramsOnSetsTest = SyntheticInstrumentsTest<InstrumentSet>;

TEST_P(TalvexHostFactoryProgramsOnSetsTest, EveryProgramSoundsAtItsPitchesInEveryPlayingMode)
{
    struct Slot
    {
        const FactoryProgram* program;
        int bank;
        PhraseNote notes[2];
        bool plucked;
    };
    // Each mode's slot: set-up 1 s before it, two notes 0.45 s apart; a slot every 1.0 s.
    constexpr double kFirst = 2.0, kSlot = 1.0;
    std::vector<Slot> slots;
    std::vector<TimedMessage> timed;
    auto tick = [](double t) { return static_cast<uint32_t>(std::lround(t * 960.0)); };
    for (const FactoryProgram& p : kFactoryPrograms) {
        for (int bank : p.banks) {
            const int i = static_cast<int>(slots.size());
            const uint8_t ch = static_cast<uint8_t>(i % 16);
            const double on = kFirst + kSlot * i;
            const bool plucked = p.strings && bank >= 2 && bank <= 4;
            const double len = plucked ? 0.2 : 0.4;
            Slot s{&p, bank, {{p.notes[0], on, on + len}, {p.notes[1], on + 0.45, on + 0.45 + len}}, plucked};
            timed.push_back({tick(on - 1.0), {static_cast<uint8_t>(0xb0 | ch), 0, static_cast<uint8_t>(bank)}});
            timed.push_back({tick(on - 0.75), {static_cast<uint8_t>(0xb0 | ch), 32, 0}});
            timed.push_back({tick(on - 0.5), {static_cast<uint8_t>(0xc0 | ch), static_cast<uint8_t>(p.program)}});
            for (const PhraseNote& n : s.notes) {
                timed.push_back({tick(n.on), {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(n.note), 100}});
                timed.push_back({tick(n.off), {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(n.note), 0}});
            }
            slots.push_back(s);
        }
    }
    ASSERT_EQ(slots.size(), 101u);
    // Program changes are unblocked on all 16 channels at once.
    std::vector<MidiEvent> events;
    for (int k = 0; k < 4; ++k) {
        for (uint8_t ch = 0; ch < 16; ++ch) {
            const MidiEvent e = nrpn(ch, 104 + ch, 0)[static_cast<size_t>(k)];
            events.push_back({ch == 0 ? e.delta : 0u, e.bytes});
        }
    }
    append_timed(events, 4 * 240, std::move(timed));
    const double fs = 44100.0;
    const double secs = kFirst + kSlot * slots.size() + 1.5;
    const std::vector<float> sum =
        host_render_events(dir, folder_of(GetParam()), std::string("factory_programs_") + set_label(GetParam()), 44100,
                           secs, events);
    ASSERT_FALSE(sum.empty());

    // On the recorded set, the recordings of the programs that have one: the SoundFont's
    // render of the same notes at the same times (each slot on one of two channels, the
    // percussion channel aside), in which a recording's own intonation is read.
    std::vector<float> recording;
#if defined(TALVEX_RECORDED_SET_DIR) && defined(TALVEX_GM_SOUNDFONT)
    if (GetParam() == InstrumentSet::kRecorded) {
        std::vector<TimedBytes> played;
        for (size_t i = 0; i < slots.size(); ++i) {
            const int gm = gm_counterpart(slots[i].program->name);
            if (gm < 0)
                continue;
            const uint8_t ch = static_cast<uint8_t>(i % 2);
            played.push_back({slots[i].notes[0].on - 0.5, {static_cast<uint8_t>(0xc0 | ch), static_cast<uint8_t>(gm)}});
            for (const PhraseNote& n : slots[i].notes) {
                played.push_back({n.on, {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(n.note), 100}});
                played.push_back({n.off, {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(n.note), 0}});
            }
        }
        const std::string label = dir + "/factory_programs_recording";
        ASSERT_TRUE(write_midi_events(label + ".mid", timed_events(played)));
        ASSERT_EQ(exit_code_of(fluidsynth_command(label, TALVEX_GM_SOUNDFONT, 44100)), 0);
        Wav w;
        ASSERT_TRUE(read_wav(label + ".wav", w));
        recording.resize(w.frames());
        for (size_t i = 0; i < w.frames(); ++i)
            recording[i] = w.samples[0][i] + w.samples[1][i];
    }
#endif

    // Nothing before the first note, and every voice of every channel has ended 2.2 s
    // after the last slot began (its last note ends at 0.85 s).
    EXPECT_LT(host_rms(sum, 0, static_cast<size_t>((kFirst - 0.1) * fs)), 1e-6);
    EXPECT_LT(host_rms(sum, static_cast<size_t>((secs - 0.3) * fs), sum.size()), 1e-6);
    for (const Slot& s : slots) {
        for (const PhraseNote& n : s.notes) {
            // A plucked note over the pluck's first 60 ms (a section's once its players
            // have started), a bowed or blown one while it sustains.
            double a_s = n.on + 0.2, b_s = n.off - 0.02;
            if (s.plucked) {
                a_s = n.on + (s.program->section ? 0.1 : 0.005);
                b_s = n.on + (s.program->section ? 0.2 : 0.065);
            }
            const size_t a = static_cast<size_t>(a_s * fs), b = static_cast<size_t>(b_s * fs);
            const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
            const double f = s.program->section ? host_spectral_centroid(sum, a, b, fs, expect)
                                                : host_spectral_peak(sum, a, b, fs, expect);
            const double cents = 1200.0 * std::log2(std::max(f, 1.0) / expect);
            // A section sounds within its players' detune, give or take what the centroid
            // of beating players reads off (5 cents); a recorded instrument as far off
            // again as its recording is there.
            const double own = recording.empty() ? 0.0 : std::fabs(recording_cents(recording, a, b, expect));
            EXPECT_LT(std::fabs(cents),
                      (s.program->section ? std::max(10.0, section_spread_cents(*s.program, s.bank) + 5.0) : 10.0) + own)
                << s.program->name << " bank " << s.bank << " note " << n.note << ": " << f << " Hz (the recording "
                << own << " cents off)";
            // It sounds over its length (a section's short plucks have mostly died away
            // where their pitch is read).
            EXPECT_GT(host_rms(sum, static_cast<size_t>(n.on * fs), static_cast<size_t>(n.off * fs)), 1e-3)
                << s.program->name << " bank " << s.bank << " note " << n.note;
            const HostDc d = host_dc(sum, a, b);
            EXPECT_LT(std::fabs(d.mean), 0.1 * d.ac)
                << s.program->name << " bank " << s.bank << " note " << n.note << ": mean " << d.mean << ", rms " << d.ac;
            // No click where it starts or ends: its largest step from one sample to the
            // next over its first 30 ms and the 50 ms after its release no more than 6 dB
            // over its largest where it sounds steadily (a pluck's own, over its length).
            const double steady = s.plucked ? host_largest_step(sum, static_cast<size_t>(n.on * fs), static_cast<size_t>(n.off * fs))
                                            : host_largest_step(sum, a, b);
            const double onset =
                host_largest_step(sum, static_cast<size_t>((n.on - 0.005) * fs), static_cast<size_t>((n.on + 0.03) * fs));
            const double release =
                host_largest_step(sum, static_cast<size_t>(n.off * fs), static_cast<size_t>((n.off + 0.05) * fs));
            if (!s.plucked) {
                EXPECT_LE(onset, 2.0 * steady) << s.program->name << " bank " << s.bank << " note " << n.note << " onset";
            }
            EXPECT_LE(release, 2.0 * steady) << s.program->name << " bank " << s.bank << " note " << n.note << " release";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, TalvexHostFactoryProgramsOnSetsTest, testing::ValuesIn(instrument_sets()),
                         [](const testing::TestParamInfo<InstrumentSet>& info) { return set_label(info.param); });

// Instances opened one after another in one process through the host: the module's
// time and one time per instance. With one file of the synthetic set taken away, every
// instance looks for the missing one again, while a file that was there is read once.
class TalvexHostOpenTest : public SyntheticInstrumentsTest<int>
{
};

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST_F(TalvexHostOpenTest, OpensInstancesOneAfterAnotherAndPrintsTheirTimes)
{
    ASSERT_EQ(std::remove((data_dir + "/cello.isr").c_str()), 0);
    const std::string out_file = dir + "/open.out", err_file = dir + "/open.err";
    const int status =
        std::system(("env TALVEX_QUIET=0 TALVEX_DATA_DIR=" + shell_quote(data_dir) + " " + shell_quote(TALVEX_HOST_PATH) + " " +
                     shell_quote(TALVEX_BUNDLE_PATH) + " --open-times 3 --rate 48000 --block 256 >" + shell_quote(out_file) +
                     " 2>" + shell_quote(err_file))
                        .c_str());
    const std::string out = read_file(out_file), err = read_file(err_file);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;

    std::istringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    double ms = -1.0;
    char rest = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "module: %lf%c", &ms, &rest), 1) << line;
    EXPECT_TRUE(std::isfinite(ms) && ms >= 0.0) << line;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << out;
        int index = 0;
        double create = -1.0, prepare = -1.0, release = -1.0;
        ASSERT_EQ(std::sscanf(line.c_str(), "open %d: %lf (create %lf, prepare %lf, release and delete %lf)", &index, &ms,
                              &create, &prepare, &release),
                  5)
            << line;
        EXPECT_EQ(index, i);
        for (double t : {ms, create, prepare, release})
            EXPECT_TRUE(std::isfinite(t) && t >= 0.0) << line;
        EXPECT_GE(ms * 1.001 + 0.01, create + prepare + release) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << out;

    // The scan in the child may have looked, too; its lines may be lost at its end. (The
    // engine's diagnostic lines are on: TALVEX_QUIET=0 in the host's environment.)
    ASSERT_FALSE(std::ifstream(data_dir + "/cello.isr").good());
    ASSERT_TRUE(std::ifstream(data_dir + "/horn.isr").good());
    const size_t missing = count_of(err, "get_instr_path::" + data_dir + "/cello.isr\n");
    EXPECT_GE(missing, 3u) << err;
    EXPECT_LE(missing, 4u) << err;
    const size_t present = count_of(err, "get_instr_path::" + data_dir + "/horn.isr\n");
    EXPECT_GE(present, 1u) << err;
    EXPECT_LE(present, 2u) << err;
}

// Without DISPLAY and without the local socket of display :0 no X display can be opened:
// the first instance then opens without loading the X libraries only to find none (the
// dynamic linker's own report of the files it loads shows it).
TEST_F(TalvexHostTest, FirstInstanceWithoutAnyDisplayLoadsNoXLibrary)
{
    if (access("/tmp/.X11-unix/X0", F_OK) == 0)
        GTEST_SKIP() << "display :0 has a socket here";
    ASSERT_EQ(run_host("--open-times 1", "env -u DISPLAY LD_DEBUG=files"), 0) << err;
    EXPECT_NE(err.find("file="), std::string::npos) << "the dynamic linker reported nothing";
    EXPECT_EQ(err.find("libX11"), std::string::npos) << err.substr(0, 4000);
}

}  // namespace

namespace {

// The places of the values of ParamIx 0-66 in a saved state: the flute's program record
// (20 program values after "flute RESERVED FACTORY COEF 3 17") and its "normal" mode
// (47 values after "normal flute PATCH BANK COEF 17 30"); empty when not found.
std::vector<std::pair<size_t, size_t>> flute_value_places(const std::string& state)
{
    auto token_after = [&](size_t& at) {
        while (at < state.size() && (state[at] == ' ' || state[at] == '\n'))
            ++at;
        const size_t start = at;
        while (at < state.size() && state[at] != ' ' && state[at] != '\n' && state[at] != '\0')
            ++at;
        return std::make_pair(start, at);
    };
    auto values_after = [&](size_t at, int skip, int count, std::vector<std::pair<size_t, size_t>>& out) {
        for (int i = 0; i < skip; ++i)
            token_after(at);
        for (int i = 0; i < count; ++i)
            out.push_back(token_after(at));
    };
    std::vector<std::pair<size_t, size_t>> mode, program;
    const size_t m = state.find(" normal flute ");
    const size_t p = state.find(" flute ");
    if (m == std::string::npos || p == std::string::npos || p == m + 7)
        return {};
    values_after(m + 14, 5, 47, mode);           // patch, bank, coefficient and the two counts
    values_after(p + 7, 5, 20, program);         // reserved, factory flag, coefficient and the two counts
    if (state.compare(mode[0].first - 6, 6, "17 30 ") != 0 || state.compare(program[0].first - 5, 5, "3 17 ") != 0)
        return {};
    mode.insert(mode.end(), program.begin(), program.end());
    return mode;
}

std::string g_text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

// A saved state whose playing-mode or program parameter lies far outside its range
// (1e6, 1e30 and their negatives) or just past either end of it plays the phrase, with
// finite output, no louder than the loudest value inside the range plays it (0.5 dB),
// and reads back byte for byte as it was stored. Every value of ParamIx 0-66 of the
// flute (the program of a new instance's channel 1) in one host process that restores
// the states one after another.
using TalvexHostHeldRangesTest = SyntheticInstrumentsTest<int>;

TEST_F(TalvexHostHeldRangesTest, StatesWithValuesOutsideTheRangesPlayNoLouderAndReadBackAsStored)
{
    const std::string base_file = dir + "/held_base.component";
    const std::string host = "TALVEX_DATA_DIR=" + shell_quote(data_dir) + " " + shell_quote(TALVEX_HOST_PATH) + " " +
                             shell_quote(TALVEX_BUNDLE_PATH);
    ASSERT_EQ(std::system((host + " --save-component " + shell_quote(base_file) + " >/dev/null 2>&1").c_str()), 0);
    const std::string base = read_file(base_file);
    const std::vector<std::pair<size_t, size_t>> places = flute_value_places(base);
    ASSERT_EQ(places.size(), 67u) << "no flute record in a new instance's state";
    // Channel 1's block: patch 73 (the flute), level 90, vibrato depth 0.75; it follows
    // the program records.
    const size_t block = base.find(" -1300 3 73 0 0 1 -1 90 0.75 ", places.back().second);
    ASSERT_NE(block, std::string::npos) << "no block of channel 1 after the flute's record";
    const size_t vibrato_at = block + 24;

    struct Range
    {
        float min, max, def;
    };
    std::vector<Range> ranges;
    for (const char* table : {"playing_mode_params.tsv", "program_params.tsv"}) {
        for (const std::vector<std::string>& row : read_tsv(table)) {
            const size_t n = row.size();
            const bool mode_row = std::string(table) == "playing_mode_params.tsv";
            // Mode rows end with default, off and style; program rows with default and style.
            const size_t def = mode_row ? n - 3 : n - 2;
            ranges.push_back({tsv_float(row[def - 2]), tsv_float(row[def - 1]), tsv_float(row[def])});
        }
    }
    ASSERT_EQ(ranges.size(), 67u);
    // The vibrato depth default stores the channel's vibrato depth control, 0 to 1.
    ranges[27] = {0.0f, 1.0f, 0.75f};

    const std::string cases_dir = dir + "/held_cases";
    std::system(("rm -rf " + shell_quote(cases_dir)).c_str());
    ASSERT_EQ(mkdir(cases_dir.c_str(), 0700), 0);
    struct Case
    {
        int ix;
        bool inside;
        std::string name, bytes, read_back;
    };
    std::vector<Case> cases;
    for (int ix = 0; ix < 67; ++ix) {
        const Range& r = ranges[static_cast<size_t>(ix)];
        const double past = r.max > r.min ? 0.01 * (r.max - r.min) : 0.01;
        const std::vector<std::pair<std::string, double>> values = {
            {"in_min", r.min}, {"in_max", r.max}, {"in_default", r.def}, {"in_middle", 0.5 * (r.min + r.max)},
            {"out_1e6", 1e6},  {"out_-1e6", -1e6}, {"out_1e30", 1e30},  {"out_-1e30", -1e30},
            {"out_below", r.min - past}, {"out_above", r.max + past}};
        for (const auto& v : values) {
            Case c{ix, v.first.compare(0, 3, "in_") == 0, "", base, base};
            const std::pair<size_t, size_t>& at = places[static_cast<size_t>(ix)];
            c.bytes.replace(at.first, at.second - at.first, g_text(v.second));
            // What the state reads back as: the value as stored, except where the reader
            // or the channel has a value of its own.
            double kept = v.second;
            if (ix == 14 || ix == 15 || ix == 34 || ix == 35)
                kept = r.def;  // the reader starts the passing effects at their defaults
            else if (ix == 55)
                kept = std::min(16.0, std::max(1.0, std::floor(v.second) + (v.second - std::floor(v.second) > 0.5)));
            else if (ix == 57)
                kept = 0;  // the channel writes the mode it plays into its program
            if (ix == 27) {
                // Channel 1 takes the vibrato depth of the mode it is given: its block
                // (after the record) follows, with the depth the mode plays.
                c.read_back.replace(vibrato_at, 4, g_text(std::min(1.0, std::max(0.0, v.second))));
            }
            c.read_back.replace(at.first, at.second - at.first, g_text(kept));
            char name[64];
            std::snprintf(name, sizeof name, "p%02d_%s", ix, v.first.c_str());
            c.name = name;
            write_file(cases_dir + "/" + c.name, c.bytes);
            cases.push_back(c);
        }
    }
    write_file(cases_dir + "/base", base);

    const std::string out_file = dir + "/held_out.txt", err_file = dir + "/held_err.txt";
    const int status = std::system((host + " --rate 22050 --block 2048 --restore-each " + shell_quote(cases_dir) + " >" + shell_quote(out_file) +
                                    " 2>" + shell_quote(err_file))
                                       .c_str());
    std::system(("rm -rf " + shell_quote(cases_dir)).c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err_file).substr(0, 4000);

    std::map<std::string, std::pair<std::string, double>> reports;  // name: after digest, peak dBFS
    std::istringstream lines(read_file(out_file));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("case ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(5));
        std::string name, status_word, before, after, peak;
        fields >> name >> status_word >> before >> after >> peak;
        name.pop_back();
        reports[name] = {after.substr(after.find('=') + 1), std::strtod(peak.c_str() + peak.find('=') + 1, nullptr)};
    }
    ASSERT_EQ(reports.size(), cases.size() + 1);
    EXPECT_GT(reports["base"].second, -60.0) << "the flute does not sound: the test measures nothing";

    std::vector<double> loudest_inside(67, -HUGE_VAL);
    for (const Case& c : cases)
        if (c.inside)
            loudest_inside[static_cast<size_t>(c.ix)] = std::max(loudest_inside[static_cast<size_t>(c.ix)], reports[c.name].second);
    for (const Case& c : cases) {
        const auto& r = reports[c.name];
        EXPECT_EQ(r.first, digest(c.read_back)) << c.name << ": the state does not read back as stored";
        if (!c.inside) {
            EXPECT_LE(r.second, loudest_inside[static_cast<size_t>(c.ix)] + 0.5)
                << c.name << ": plays at " << r.second << " dBFS, louder than any value inside the range ("
                << loudest_inside[static_cast<size_t>(c.ix)] << " dBFS)";
        }
    }
}
