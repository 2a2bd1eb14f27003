// Every input that ever made a reader fail under the fuzzers is kept in
// tests/data/crashes/<target>/ and read here through the check of the fuzz target that
// found it (fuzz/FuzzChecks.h): each must read or be refused cleanly.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/FuzzChecks.h"
#ifdef TALVEX_TEST_AUDIO_SOURCES
#include "fuzz/AnalyserInputCheck.h"
#endif

namespace {

struct FindingsFolder
{
    const char* target;
    std::function<std::string(const uint8_t*, size_t)> check;
};

void PrintTo(const FindingsFolder& f, std::ostream* os)
{
    *os << f.target;
}

std::string check_bank_chunk_input(const uint8_t* data, size_t size)
{
    CBankChunkCheck check;  // a fresh engine, as when the fuzz target reproduces a finding
    return check.check_input(data, size);
}

const FindingsFolder kFolders[] = {
    {"isr_reader", check_isr_reader_input},
    {"program_stream", check_program_stream_input},
    {"bank_chunk", check_bank_chunk_input},
#ifdef TALVEX_TEST_AUDIO_SOURCES
    {"analyser_inputs", check_analyser_input},
#endif
};

// The files of a folder (hidden ones left out), in name order; false when the folder
// cannot be read.
bool files_in(const std::string& folder, std::vector<std::string>& names)
{
    DIR* d = opendir(folder.c_str());
    if (!d)
        return false;
    while (dirent* entry = readdir(d))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

class FuzzFindings : public testing::TestWithParam<FindingsFolder>
{
};

TEST_P(FuzzFindings, EveryKeptInputReadsOrIsRefusedCleanly)
{
    const FindingsFolder& f = GetParam();
    const std::string folder = std::string(TALVEX_TEST_DATA_DIR) + "/crashes/" + f.target;
    std::vector<std::string> names;
    ASSERT_TRUE(files_in(folder, names)) << folder;
    for (const std::string& name : names) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        ASSERT_TRUE(in) << folder << "/" << name;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(f.check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << f.target << "/" << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzFindings, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<FindingsFolder>& info) { return std::string(info.param.target); });

}  // namespace

namespace {
// A whole saved state in the layout the engine writes, with no programs of its own:
// channel blocks as given (the others without a program), no controller assigned.
std::string compact_state(const std::vector<std::pair<int, std::string>>& blocks)
{
    std::string s = "-22225233 5 0 0 0 \"bank\" ";
    for (int ch = 0; ch < 16; ++ch) {
        std::string block = "-1300 3 -1 -1 0 1 -1 90 0.75 -1 0 ";
        for (const auto& [at, text] : blocks)
            if (at == ch)
                block = text;
        s += block;
    }
    s += "440 0 1 0 1 20 32.3607 12.3607  -0.095 10.7869 0  0.095 10.7869 0   1 0 1 1 1 ";
    for (int i = 0; i < 16 * 132 * 8; ++i)
        s += "-1 ";
    return s + "0\n\n";
}
}  // namespace

TEST(BankChunkCheck, SeedsAndAPatchWithoutAProgramRestoreToThemselvesInOnePass)
{
    // The fuzz runs' seeds and states whose channel names a patch in a bank where it
    // finds no program (bank -1, and a bank no program has), one engine for all as in
    // a fuzz run: each is taken and then reads back byte for byte, or is refused
    // without a change.
    const std::string inputs[] = {
        compact_state({{2, "-1300 3 5 -1 0 0 -1 90 0.5 0 0 "}}),
        compact_state({{2, "-1300 3 5 -1 0 0 -1 90 0.5 3 0 "}, {7, "-1300 3 40 1000 0 0 -1 90 0.5 0 0 "}}),
        compact_state({{2, "-1300 3 62 0 0 0 -1 90 0.5 0 0 "}}),
        "-22225233 5 0 0 0 \"bank\" -1300 3 40 0 0 1 -1 90 0.75 0 0 440 0 1 1 1 20 32.3607 12.3607  -0.095 "
        "10.7869 0  0.095 10.7869 0   1 0 1 1 1 0",
        "0 \"old\" 3 0 0 -1 -1 0 ",
        "2.23 s bass 43 0 1 3 1 2 3 1 1 1 2 3 1 ",
    };
    CBankChunkCheck check;
    for (const std::string& text : inputs)
        EXPECT_EQ(check.check_input(reinterpret_cast<const uint8_t*>(text.data()), text.size()), "")
            << text.substr(0, 120);
}
