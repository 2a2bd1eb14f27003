// The plug-in's instrument files as a user meets them in a host: with every file sound
// the plug-in writes nothing on standard error; each file it refuses is named there in
// one line with the reason, without any request for diagnostics.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tools/host_test_support.h"

using namespace talvex_test;

namespace {

struct HostRun
{
    int code = -1;
    std::string err;
};

HostRun run_host_info(const std::string& data_dir, const std::string& err_file, const std::string& environment)
{
    const std::string command = environment + " TALVEX_DATA_DIR=" + shell_quote(data_dir) + " " +
                                shell_quote(TALVEX_HOST_PATH) + " " + shell_quote(TALVEX_BUNDLE_PATH) +
                                " --info >/dev/null 2>" + shell_quote(err_file);
    const int status = std::system(command.c_str());
    HostRun run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = read_file(err_file);
    return run;
}

}  // namespace

TEST(HostInstruments, QuietWithSoundFilesAndOneLineForEachRefusedFile)
{
    char pattern[] = "/tmp/talvex_host_instr_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string data = dir + "/instruments";
    ASSERT_EQ(std::system(("mkdir -p " + shell_quote(data) + " && " + shell_quote(TALVEX_MAKE_INSTRUMENTS_PATH) + " " +
                           shell_quote(data) + " >/dev/null")
                              .c_str()),
              0);

    // Every file sound: not a line, whether the environment says nothing or asks for
    // quiet.
    for (const char* environment : {"env -u TALVEX_QUIET", "TALVEX_QUIET=1"}) {
        const HostRun run = run_host_info(data, dir + "/err.txt", environment);
        EXPECT_EQ(run.code, 0) << environment;
        EXPECT_EQ(run.err, "") << environment;
    }

    // A file cut short, an old-layout file whose last KiB was zeroed (its band
    // levels) and one with 16 bytes flipped in its middle, which only its check shows:
    // each refused, named in one line, also when quiet was asked for.
    std::string enghorn = read_file(data + "/enghorn.isr");
    for (size_t i = enghorn.size() / 2; i < enghorn.size() / 2 + 16; ++i)
        enghorn[i] = static_cast<char>(~enghorn[i]);
    write_file(data + "/enghorn.isr", enghorn);
    std::string cello = read_file(data + "/cello.isr");
    write_file(data + "/cello.isr", cello.substr(0, cello.size() / 2));
    std::string flute = read_file(data + "/flute.isr");
    ASSERT_GT(flute.size(), 1024u);
    flute.replace(flute.size() - 1024, 1024, std::string(1024, '\0'));
    write_file(data + "/flute.isr", flute);
    for (const char* environment : {"env -u TALVEX_QUIET", "TALVEX_QUIET=1"}) {
        SCOPED_TRACE(environment);
        const HostRun run = run_host_info(data, dir + "/err.txt", environment);
        EXPECT_EQ(run.code, 0);
        const std::string expected[] = {"TalvexEnsemble: instrument file " + data + "/cello.isr refused: ",
                                        "TalvexEnsemble: instrument file " + data + "/flute.isr refused: no band levels",
                                        "TalvexEnsemble: instrument file " + data +
                                            "/enghorn.isr refused: damaged: its bytes do not match its check (CRC-32)\n"};
        size_t lines = 0;
        for (char c : run.err)
            lines += c == '\n';
        EXPECT_EQ(lines, 3u) << run.err;
        for (const std::string& line : expected)
            EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    }
    std::system(("rm -rf " + shell_quote(dir)).c_str());
}
