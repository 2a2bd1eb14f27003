// The plug-in's editor opened by the project's host on the built bundle, in a window on
// an X display (where none is set, an Xvfb server of each run's own, started by
// tests/with_display.sh, so runs at the same time never wait for one another's), while
// an audio thread renders: opened, closed and opened again, with sound, finite output
// and no object left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Part of the host tests: their target names the host, the bundle and the instrument
// writer (TALVEX_HOST_PATH, TALVEX_BUNDLE_PATH, TALVEX_MAKE_INSTRUMENTS_PATH).

#include "tools/host_test_support.h"
#include "tools/synthetic_instruments_fixture.h"

namespace {

using namespace talvex_test;

bool on_path(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

class HostEditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        has_display = display != nullptr && *display != '\0';
        if (!has_display && !on_path("Xvfb"))
            GTEST_SKIP() << "no display and no Xvfb";
        char pattern[] = "/tmp/talvex_host_editor_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string data_dir = dir + "/instruments";
        ASSERT_EQ(std::system(talvex_test::synthetic_set_command(data_dir).c_str()), 0);
        environment = "TALVEX_DATA_DIR=" + shell_quote(data_dir) + " ";
    }

    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf " + shell_quote(dir)).c_str());
    }

    int run_host(const std::string& args)
    {
        const std::string out_file = dir + "/stdout.txt";
        const std::string err_file = dir + "/stderr.txt";
        const std::string display = has_display ? "" : shell_quote(TALVEX_WITH_DISPLAY_PATH) + " ";
        const std::string command = environment + display + shell_quote(TALVEX_HOST_PATH) + " " +
                                    shell_quote(TALVEX_BUNDLE_PATH) + " " + args + " >" + shell_quote(out_file) + " 2>" +
                                    shell_quote(err_file);
        const int status = std::system(command.c_str());
        out = read_file(out_file);
        err = read_file(err_file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string line_after(const std::string& key) const
    {
        const size_t at = out.find(key);
        if (at == std::string::npos)
            return "";
        const size_t end = out.find('\n', at);
        return out.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }

    bool has_display = false;
    std::string dir;
    std::string environment;
    std::string out;
    std::string err;
};

TEST_F(HostEditorTest, OpensClosesAndReopensTheEditorWhileRendering)
{
    // The horn on channel 1 (program changes unblocked, bank 0, program 62), one note.
    std::vector<MidiEvent> events = nrpn(0, 104, 0);
    events.push_back({240, {0xb0, 0, 0}});
    events.push_back({240, {0xb0, 32, 0}});
    events.push_back({240, {0xc0, 62}});
    events.push_back({240, {0x90, 55, 100}});
    events.push_back({480, {0x80, 55, 64}});
    write_midi_events(dir + "/horn.mid", events);

    ASSERT_EQ(run_host("--editor --midi " + shell_quote(dir + "/horn.mid")), 0) << out << err;
    // The plug-in's own panel was shown (its size reached the host's window) twice.
    EXPECT_EQ(line_after("editor: "), "674 x 631, opened 2 times") << out;

    double seconds = 0.0, peak = 0.0;
    long long non_finite = -1;
    ASSERT_EQ(std::sscanf(line_after("editor render: ").c_str(), "%lf s, peak %lf, %lld non-finite", &seconds, &peak,
                          &non_finite),
              3)
        << out;
    EXPECT_GT(seconds, 1.5);   // the audio thread ran the whole time, about in real time
    EXPECT_GT(peak, 1.0e-3);   // the horn sounded
    EXPECT_LE(peak, 4.0);
    EXPECT_EQ(non_finite, 0);

    // The framework's leak detector and its check of deletions speak at unload (in
    // builds with JUCE's debug checks); nothing may be reported.
    EXPECT_EQ(err.find("Leaked objects detected"), std::string::npos) << err;
    EXPECT_EQ(err.find("Dangling pointer deletion"), std::string::npos) << err;
}

TEST_F(HostEditorTest, WithoutADisplayTheEditorIsRefusedCleanly)
{
    environment += "DISPLAY= ";
    has_display = true;  // run the host as it is, without a display
    EXPECT_EQ(run_host("--editor"), 1) << out << err;
    EXPECT_NE(err.find("needs a display"), std::string::npos) << err;
}

}  // namespace
