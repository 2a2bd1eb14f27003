// The plug-in in a real DAW: Ardour 7, driven headless by scripts/ardour-render.sh,
// renders a MIDI region through the built bundle with a saved plug-in state, as the
// project's own host renders the same state and notes. Skipped where Ardour is not
// installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tools/host_test_support.h"

#ifndef TALVEX_HOST_PATH
#error "TALVEX_HOST_PATH must name the host program"
#endif

namespace {

using namespace talvex_test;

constexpr double kFs = 44100.0;
constexpr double kTicksPerSecond = 960.0;  // 480 per quarter note at 120 beats per minute

bool ardour_installed()
{
    return std::system("command -v ardour7-lua >/dev/null 2>&1 && command -v ardour7-export >/dev/null 2>&1") == 0;
}

struct Note
{
    int note;
    double on, off;
};

// The phrase: a note at the state's level, a note after the level controller (11), a
// note after an NRPN that sets the channel's level (external number 50, native
// value 100), then two more pitches. Controllers are a quarter of a second apart.
const Note kNotes[] = {{69, 0.5, 1.3}, {69, 2.0, 2.8}, {69, 4.5, 5.3}, {72, 5.8, 6.6}, {76, 7.1, 7.9}};

std::vector<MidiEvent> phrase_events()
{
    struct Timed
    {
        double at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Timed> timed = {{1.5, {0xb0, 11, 40}}};
    double at = 3.0;
    for (const MidiEvent& e : nrpn(0, 50, 100 * 128)) {
        timed.push_back({at, e.bytes});
        at += 0.25;
    }
    for (const Note& n : kNotes) {
        timed.push_back({n.on, {0x90, static_cast<uint8_t>(n.note), 100}});
        timed.push_back({n.off, {0x80, static_cast<uint8_t>(n.note), 64}});
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    std::vector<MidiEvent> events;
    uint32_t now = 0;
    for (const Timed& t : timed) {
        const uint32_t tick = static_cast<uint32_t>(std::lround(t.at * kTicksPerSecond));
        events.push_back({tick - now, t.bytes});
        now = tick;
    }
    return events;
}

// The end of a log, where the step that failed wrote last.
std::string tail_of(const std::string& text, size_t bytes)
{
    return text.size() > bytes ? "...\n" + text.substr(text.size() - bytes) : text;
}

std::vector<float> mono(const Wav& wav)
{
    std::vector<float> sum(wav.frames());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = wav.samples[0][i] + (wav.channels > 1 ? wav.samples[1][i] : 0.0f);
    return sum;
}

class ArdourTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!ardour_installed())
            return;
        char pattern[] = "/tmp/talvex_ardour_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        data_dir = dir + "/instruments";
        ASSERT_EQ(std::system((shell_quote(TALVEX_MAKE_INSTRUMENTS_PATH) + " " + shell_quote(data_dir) + " >/dev/null").c_str()), 0);
        // Ardour keeps its settings, plug-in cache and VST3 folder under the home folder:
        // the tests use one of their own.
        ASSERT_EQ(mkdir((dir + "/home").c_str(), 0700), 0);
        // The engine's diagnostic lines go to Ardour's log: they tell where the
        // transport played from.
        environment = "HOME=" + shell_quote(dir + "/home") + " TALVEX_DATA_DIR=" + shell_quote(data_dir) + " TALVEX_QUIET=0 ";

        // The state: channel 1 on the violin's harmonics (bank 8, program 40), program
        // changes unblocked, made through MIDI in the project's host.
        std::vector<MidiEvent> setup = nrpn(0, 104, 0);
        setup.push_back({240, {0xb0, 0, 8}});
        setup.push_back({240, {0xb0, 32, 0}});
        setup.push_back({240, {0xc0, 40}});
        write_midi_events(dir + "/setup.mid", setup);
        write_midi_events(dir + "/phrase.mid", phrase_events());
        ASSERT_EQ(host("--midi " + shell_quote(dir + "/setup.mid") + " --render " + shell_quote(dir + "/setup.wav") +
                       " --save " + shell_quote(dir + "/host.state") + " --save-component " +
                       shell_quote(dir + "/plugin.state")),
                  0);
    }

    static void TearDownTestSuite()
    {
        if (!dir.empty())
            std::system(("rm -rf " + shell_quote(dir)).c_str());
        dir.clear();
    }

    void SetUp() override
    {
        if (!ardour_installed())
            GTEST_SKIP() << "Ardour 7 is not installed";
    }

    static int run(const std::string& command)
    {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Ardour can hang on a heavily loaded machine (its main thread waits for its
    // butler), and now and then aborts as its export ends: a run that has not ended
    // after 60 s (an export takes 5 to 11 s), or that a signal ended, is run again,
    // three runs at most, as the render script does.
    static int run_ardour(const std::string& command)
    {
        int status = 124;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const int raw = std::system((environment + "timeout -k 10 60 " + command).c_str());
            if (WIFEXITED(raw) && WEXITSTATUS(raw) != 124 && WEXITSTATUS(raw) <= 128)
                return WEXITSTATUS(raw);
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            std::fprintf(stderr, "Ardour %s (run %d of 3): %s\n", status == 124 || status == 137 ? "hung" : "crashed",
                         attempt, command.c_str());
        }
        return status;
    }

    static int host(const std::string& args)
    {
        return run(environment + shell_quote(TALVEX_HOST_PATH) + " " + shell_quote(TALVEX_BUNDLE_PATH) + " " + args +
                   " --float >/dev/null 2>>" + shell_quote(dir + "/host.log"));
    }

    static int ardour_render(const std::string& args)
    {
        return run(environment + shell_quote(TALVEX_ARDOUR_RENDER_PATH) + " --bundle " + shell_quote(TALVEX_BUNDLE_PATH) +
                   " " + args + " >>" + shell_quote(dir + "/render.log") + " 2>&1");
    }

    static std::vector<float> read_mono(const std::string& path)
    {
        Wav wav;
        EXPECT_TRUE(read_wav(path, wav)) << path;
        EXPECT_EQ(wav.rate, 44100u);
        return mono(wav);
    }

    static std::string dir;
    static std::string data_dir;
    static std::string environment;
};

std::string ArdourTest::dir;
std::string ArdourTest::data_dir;
std::string ArdourTest::environment;

TEST_F(ArdourTest, RendersTheStateAndTheRegionAsTheProjectsHostDoesAndAgainAfterReopening)
{
    ASSERT_EQ(ardour_render("--midi " + shell_quote(dir + "/phrase.mid") + " --state " + shell_quote(dir + "/plugin.state") +
                            " --session " + shell_quote(dir + "/session/talvex") + " --out " +
                            shell_quote(dir + "/ardour.wav") + " --reopen " + shell_quote(dir + "/reopened.wav")),
              0)
        << read_file(dir + "/render.log") << tail_of(read_file(dir + "/session/ardour.log"), 6000);
    ASSERT_EQ(host("--restore " + shell_quote(dir + "/host.state") + " --midi " + shell_quote(dir + "/phrase.mid") +
                   " --render " + shell_quote(dir + "/host.wav") + " --samples " + std::to_string(9 * 44100)),
              0)
        << read_file(dir + "/host.log");
    const std::vector<float> ardour = read_mono(dir + "/ardour.wav");
    const std::vector<float> reference = read_mono(dir + "/host.wav");
    ASSERT_GE(ardour.size(), static_cast<size_t>(8.5 * kFs));
    ASSERT_GE(reference.size(), static_cast<size_t>(8.5 * kFs));

    // Every note sounds at its pitch in both renders, and nothing sounds before the first.
    std::vector<double> rms_ardour, rms_host;
    for (const Note& n : kNotes) {
        const size_t a = static_cast<size_t>((n.on + 0.25) * kFs), b = static_cast<size_t>((n.off - 0.05) * kFs);
        const double expect = 440.0 * std::pow(2.0, (n.note - 69) / 12.0);
        for (const std::vector<float>* x : {&ardour, &reference}) {
            const double f = host_spectral_peak(*x, a, b, kFs, expect);
            ASSERT_GT(f, 0.0) << n.note << " at " << n.on << (x == &ardour ? " in Ardour" : " in the host");
            EXPECT_LT(std::fabs(1200.0 * std::log2(f / expect)), 10.0) << n.note << " at " << n.on << ": " << f;
        }
        rms_ardour.push_back(host_rms(ardour, a, b));
        rms_host.push_back(host_rms(reference, a, b));
        EXPECT_GT(rms_ardour.back(), 1e-3) << n.note << " at " << n.on;
    }
    EXPECT_LT(host_rms(ardour, 0, static_cast<size_t>(0.45 * kFs)), 1e-6);

    // The level controller and the NRPN took effect, in Ardour as in the project's host.
    const auto db = [](double x, double y) { return 20.0 * std::log10(x / y); };
    EXPECT_LT(db(rms_ardour[1], rms_ardour[0]), -3.0);
    EXPECT_GT(db(rms_ardour[2], rms_ardour[1]), 3.0);
    for (size_t i = 1; i < rms_ardour.size(); ++i)
        EXPECT_NEAR(db(rms_ardour[i], rms_ardour[0]), db(rms_host[i], rms_host[0]), 0.5) << "note " << i;

    // Saved and reopened, the session renders the same samples. Ardour runs the
    // plug-in with its transport stopped for a while before each export, longer or
    // shorter from one run to the next; it reports its transport, and the plug-in
    // follows the timeline from where the export plays: no alignment, bit for bit but
    // for rounding.
    const std::string log = read_file(dir + "/session/ardour.log");
    size_t starts = 0;
    for (size_t at = log.find("timeline: the transport plays from sample 0"); at != std::string::npos;
         at = log.find("timeline: the transport plays from sample 0", at + 1))
        ++starts;
    EXPECT_GE(starts, 2u) << "Ardour reported no playing transport to the plug-in in each export";
    const std::vector<float> reopened = read_mono(dir + "/reopened.wav");
    ASSERT_EQ(reopened.size(), ardour.size());
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < ardour.size(); ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(ardour[i])));
        worst = std::max(worst, static_cast<double>(std::fabs(ardour[i] - reopened[i])));
    }
    EXPECT_LT(worst, 1e-5 * peak) << "largest difference " << worst << " against the peak " << peak;
}

TEST_F(ArdourTest, PluginWritesNothingToArdoursStandardOutput)
{
    ASSERT_EQ(ardour_render("--midi " + shell_quote(dir + "/phrase.mid") + " --state " + shell_quote(dir + "/plugin.state") +
                            " --session " + shell_quote(dir + "/quiet/talvex") + " --out " + shell_quote(dir + "/quiet.wav")),
              0)
        << read_file(dir + "/render.log");
    // The scan, a session run and an export, each with its standard output kept apart.
    const std::string out = dir + "/quiet/stdout.txt";
    EXPECT_EQ(run(environment + "LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f " +
                  shell_quote(dir + "/home/.vst3/TalvexEnsemble.vst3") + " >" + shell_quote(out) + " 2>/dev/null"),
              0);
    EXPECT_EQ(run_ardour("ardour7-export " + shell_quote(dir + "/quiet/talvex") + " talvex -o " +
                         shell_quote(dir + "/quiet/again.wav") + " >>" + shell_quote(out) + " 2>/dev/null"),
              0);
    const std::string text = read_file(out);
    for (const char* line : {"SynthCore", "get_instr_path", "set_chunk", "get_chunk", "note_on_event"})
        EXPECT_EQ(text.find(line), std::string::npos) << line << " in:\n" << text.substr(0, 2000);
}

// A hung Ardour (here a stand-in that never ends) is stopped after the limit, and a
// crashed one (a stand-in that aborts) is run again at once; three runs at most, each
// reported, and the script then fails with a reason instead of waiting. Needs no
// Ardour.
struct FailingArdour
{
    const char* name;
    const char* lua;     // the stand-in ardour7-lua
    const char* report;  // what each run's line on standard error starts with
};

void PrintTo(const FailingArdour& f, std::ostream* os)
{
    *os << "an Ardour that " << f.name;
}

class ArdourRenderScript : public testing::TestWithParam<FailingArdour>
{
};

TEST_P(ArdourRenderScript, RunsAHungOrCrashedArdourAgainAndThenSaysSo)
{
    char pattern[] = "/tmp/talvex_ardour_hang_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/home").c_str(), 0700), 0);
    write_file(dir + "/bin/ardour7-lua", GetParam().lua);
    write_file(dir + "/bin/ardour7-export", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(chmod((dir + "/bin/ardour7-lua").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir + "/bin/ardour7-export").c_str(), 0700), 0);
    write_midi_events(dir + "/phrase.mid", {{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}});
    const std::string command = "PATH=" + shell_quote(dir + "/bin") + ":\"$PATH\" HOME=" + shell_quote(dir + "/home") +
                                " TALVEX_ARDOUR_LIMIT=1 " + shell_quote(TALVEX_ARDOUR_RENDER_PATH) + " --bundle " +
                                shell_quote(TALVEX_BUNDLE_PATH) + " --midi " + shell_quote(dir + "/phrase.mid") +
                                " --out " + shell_quote(dir + "/out.wav") + " --session " +
                                shell_quote(dir + "/session/talvex") + " >" + shell_quote(dir + "/stdout.txt") + " 2>" +
                                shell_quote(dir + "/stderr.txt");
    const int status = std::system(command.c_str());
    const std::string err = read_file(dir + "/stderr.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err;
    for (const char* run : {"(run 1 of 3); running it again", "(run 2 of 3); running it again", "(run 3 of 3)\n"})
        EXPECT_NE(err.find(std::string(GetParam().report) + run), std::string::npos) << run << " in:\n" << err;
    if (std::string(GetParam().name) == "hung")
        EXPECT_NE(err.find("ardour-render: Ardour hung on each run making the session"), std::string::npos) << err;
    else
        EXPECT_NE(err.find("ardour-render: Ardour did not make the session"), std::string::npos) << err;
    EXPECT_FALSE(std::ifstream(dir + "/out.wav").good());
    std::system(("rm -rf " + shell_quote(dir)).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Stand_ins, ArdourRenderScript,
    testing::Values(FailingArdour{"hung", "#!/bin/sh\nexec sleep 600\n",
                                  "ardour-render: Ardour hung: ardour7-lua did not end within 1 s, stopped "},
                    FailingArdour{"crashed", "#!/bin/sh\nkill -ABRT $$\n",
                                  "ardour-render: Ardour crashed: ardour7-lua ended by signal 6 "}),
    [](const testing::TestParamInfo<FailingArdour>& info) { return std::string(info.param.name); });

}  // namespace
