// What the host tests that play the synthetic instruments share: the command that
// renders a MIDI file through the project's host on the built bundle, and a suite
// fixture with a folder of the synthetic instruments, made once per suite (a copy of
// the set the build writes, TALVEX_SYNTHETIC_SET_DIR, where the target names it). The test
// target names the host, the bundle and the instrument writer (TALVEX_HOST_PATH,
// TALVEX_BUNDLE_PATH, TALVEX_MAKE_INSTRUMENTS_PATH).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "tools/host_test_support.h"

#ifndef TALVEX_HOST_PATH
#error "TALVEX_HOST_PATH must name the host program"
#endif
#ifndef TALVEX_BUNDLE_PATH
#error "TALVEX_BUNDLE_PATH must name the built VST3 bundle"
#endif
#ifndef TALVEX_MAKE_INSTRUMENTS_PATH
#error "TALVEX_MAKE_INSTRUMENTS_PATH must name the instrument writer"
#endif

namespace talvex_test {

// The instruments a test plays: the synthetic set, or the recorded set the main job
// makes (the files that have a counterpart in the General MIDI SoundFont analysed from
// it, the rest synthetic), which the build makes where the analyser and the SoundFont
// are there (TALVEX_RECORDED_SET_DIR).
enum class InstrumentSet { kSynthetic, kRecorded };

inline const char* set_label(InstrumentSet s)
{
    return s == InstrumentSet::kSynthetic ? "synthetic" : "recorded";
}

// The sets the tests that run on both play.
inline std::vector<InstrumentSet> instrument_sets()
{
#ifdef TALVEX_RECORDED_SET_DIR
    return {InstrumentSet::kSynthetic, InstrumentSet::kRecorded};
#else
    return {InstrumentSet::kSynthetic};
#endif
}

// The name of a case of a suite run at a rate on a set: "44100_synthetic".
inline std::string rate_and_set_name(const testing::TestParamInfo<std::tuple<uint32_t, InstrumentSet>>& info)
{
    return std::to_string(std::get<0>(info.param)) + "_" + set_label(std::get<1>(info.param));
}

// The shell command that renders the MIDI file `mid` through the host, with the
// instruments of `data_dir`, into `wav`: `args` are the host's further options,
// `environment` variables set before the data folder (each followed by a space), and
// the host's diagnostics go to `err`.
inline std::string host_render_command(const std::string& data_dir, const std::string& wav, const std::string& mid,
                                       const std::string& args, const std::string& err,
                                       const std::string& environment = "")
{
    return environment + "TALVEX_DATA_DIR=" + shell_quote(data_dir) + " " + shell_quote(TALVEX_HOST_PATH) + " " +
           shell_quote(TALVEX_BUNDLE_PATH) + " --render " + shell_quote(wav) + " --midi " + shell_quote(mid) + " " +
           args + " >/dev/null 2>" + shell_quote(err);
}

// The exit code of a command run by std::system, -1 when it did not exit.
inline int exit_code_of(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shell command that puts the synthetic instruments into the new folder `to`: a
// copy of the set the build wrote (which a test may then change), or the set written
// anew where the build wrote none.
inline std::string synthetic_set_command(const std::string& to)
{
#ifdef TALVEX_SYNTHETIC_SET_DIR
    return "cp -R " + shell_quote(TALVEX_SYNTHETIC_SET_DIR) + " " + shell_quote(to);
#else
    return shell_quote(TALVEX_MAKE_INSTRUMENTS_PATH) + " " + shell_quote(to) + " >/dev/null";
#endif
}

// A parameterised suite with a folder of the synthetic instruments, made once.
template <typename Param>
class SyntheticInstrumentsTest : public testing::TestWithParam<Param>
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/talvex_host_synth_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        data_dir = dir + "/instruments";
        ASSERT_EQ(std::system(synthetic_set_command(data_dir).c_str()), 0);
    }

    static void TearDownTestSuite()
    {
        if (!dir.empty())
            std::system(("rm -rf " + shell_quote(dir)).c_str());
    }

    // Renders the MIDI file `mid` through the host into dir/NAME.wav (its diagnostics
    // into dir/NAME.err); the host's exit code.
    static int render_midi(const std::string& mid, const std::string& name, const std::string& args,
                           const std::string& environment = "")
    {
        return exit_code_of(host_render_command(data_dir, dir + "/" + name + ".wav", mid, args,
                                                dir + "/" + name + ".err", environment));
    }

    // Renders dir/NAME.mid through the host into dir/NAME.wav.
    static int render(const std::string& name, const std::string& args)
    {
        return render_midi(dir + "/" + name + ".mid", name, args);
    }

    // The folder of a set's instruments: the suite's synthetic ones, or the build's
    // recorded set (which no test changes).
    static std::string folder_of(InstrumentSet set)
    {
#ifdef TALVEX_RECORDED_SET_DIR
        if (set == InstrumentSet::kRecorded)
            return TALVEX_RECORDED_SET_DIR;
#endif
        (void)set;
        return data_dir;
    }

    // Renders dir/NAME.mid through the host with a set's instruments into dir/NAME.wav.
    static int render_with(InstrumentSet set, const std::string& name, const std::string& args)
    {
        return render_midi_with(set, dir + "/" + name + ".mid", name, args);
    }

    // Renders the MIDI file `mid` through the host with a set's instruments into
    // dir/NAME.wav (its diagnostics into dir/NAME.err); the host's exit code.
    static int render_midi_with(InstrumentSet set, const std::string& mid, const std::string& name,
                                const std::string& args, const std::string& environment = "")
    {
        return exit_code_of(host_render_command(folder_of(set), dir + "/" + name + ".wav", mid, args,
                                                dir + "/" + name + ".err", environment));
    }

    static std::string dir;
    static std::string data_dir;
};

template <typename Param>
std::string SyntheticInstrumentsTest<Param>::dir;
template <typename Param>
std::string SyntheticInstrumentsTest<Param>::data_dir;

}  // namespace talvex_test
