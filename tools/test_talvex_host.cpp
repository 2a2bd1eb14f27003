// Host-level tests: the console host loads the built VST3 bundle as a host does, and
// these tests check what the host sees. Instrument files are read from an empty
// folder, so no note makes a sound and the output must be the input audio.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef TALVEX_HOST_PATH
#error "TALVEX_HOST_PATH must name the host program"
#endif
#ifndef TALVEX_BUNDLE_PATH
#error "TALVEX_BUNDLE_PATH must name the built VST3 bundle"
#endif

namespace {

const double kPi = 3.14159265358979323846;

std::string shell_quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void put_le(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_be(std::string& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t get_le(const std::string& in, size_t pos, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    return value;
}

struct Wav
{
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;
    bool is_float = false;
    std::vector<std::vector<float>> samples;  // [channel][frame]
    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

// Reads a PCM 16-bit or IEEE float 32-bit WAV file (plain or extensible format).
bool read_wav(const std::string& path, Wav& wav)
{
    const std::string in = read_file(path);
    if (in.size() < 12 || in.compare(0, 4, "RIFF") != 0 || in.compare(8, 4, "WAVE") != 0)
        return false;
    int format = 0;
    bool have_fmt = false;
    for (size_t pos = 12; pos + 8 <= in.size();) {
        const std::string id = in.substr(pos, 4);
        const uint32_t size = get_le(in, pos + 4, 4);
        const size_t body = pos + 8;
        if (body + size > in.size())
            return false;
        if (id == "fmt " && size >= 16) {
            format = static_cast<int>(get_le(in, body, 2));
            wav.channels = static_cast<int>(get_le(in, body + 2, 2));
            wav.rate = get_le(in, body + 4, 4);
            wav.bits = static_cast<int>(get_le(in, body + 14, 2));
            if (format == 0xfffe && size >= 26)
                format = static_cast<int>(get_le(in, body + 24, 2));
            have_fmt = true;
        } else if (id == "data" && have_fmt && wav.channels > 0) {
            wav.is_float = format == 3;
            const bool pcm16 = format == 1 && wav.bits == 16;
            const bool float32 = format == 3 && wav.bits == 32;
            if (!pcm16 && !float32)
                return false;
            const size_t bytes = static_cast<size_t>(wav.bits / 8);
            const size_t frames = size / (bytes * static_cast<size_t>(wav.channels));
            wav.samples.assign(static_cast<size_t>(wav.channels), std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f) {
                for (int c = 0; c < wav.channels; ++c) {
                    const size_t at = body + (f * static_cast<size_t>(wav.channels) + static_cast<size_t>(c)) * bytes;
                    const uint32_t raw = get_le(in, at, static_cast<int>(bytes));
                    float value;
                    if (float32)
                        std::memcpy(&value, &raw, sizeof value);
                    else
                        value = static_cast<float>(static_cast<int16_t>(raw)) / 32768.0f;
                    wav.samples[static_cast<size_t>(c)][f] = value;
                }
            }
            return true;
        }
        pos = body + size + (size & 1);
    }
    return false;
}

void write_float_wav(const std::string& path, const std::vector<std::vector<float>>& samples, uint32_t rate)
{
    const uint32_t channels = static_cast<uint32_t>(samples.size());
    const uint32_t frames = static_cast<uint32_t>(samples[0].size());
    const uint32_t data_size = frames * channels * 4;
    std::string out = "RIFF";
    put_le(out, 36 + data_size, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 3, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, rate * channels * 4, 4);
    put_le(out, channels * 4, 2);
    put_le(out, 32, 2);
    out += "data";
    put_le(out, data_size, 4);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t raw;
            std::memcpy(&raw, &samples[c][f], sizeof raw);
            put_le(out, raw, 4);
        }
    }
    write_file(path, out);
}

// A format-0 standard MIDI file at 480 ticks per quarter note and the default tempo
// of 120: a note on each of two channels, a controller, pitch bend and a note-off
// given as velocity 0.
void write_midi_file(const std::string& path)
{
    struct Event
    {
        uint32_t delta;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Event> events = {
        {0, {0x90, 62, 100}}, {10, {0x91, 45, 80}},  {230, {0xb0, 1, 64}}, {100, {0xe0, 0x00, 0x48}},
        {140, {0x90, 62, 0}}, {0, {0x90, 65, 90}},   {480, {0x81, 45, 64}}, {0, {0x80, 65, 64}},
        {0, {0xff, 0x2f, 0x00}},
    };
    std::string track;
    for (const Event& e : events) {
        // Variable-length delta time.
        uint32_t d = e.delta;
        std::string vlq(1, static_cast<char>(d & 0x7f));
        while ((d >>= 7) != 0)
            vlq.insert(vlq.begin(), static_cast<char>((d & 0x7f) | 0x80));
        track += vlq;
        track.append(e.bytes.begin(), e.bytes.end());
    }
    std::string out = "MThd";
    put_be(out, 6, 4);
    put_be(out, 0, 2);
    put_be(out, 1, 2);
    put_be(out, 480, 2);
    out += "MTrk";
    put_be(out, static_cast<uint32_t>(track.size()), 4);
    out += track;
    write_file(path, out);
}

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
    int run_host(const std::string& args)
    {
        const std::string out_file = dir + "/stdout.txt";
        const std::string err_file = dir + "/stderr.txt";
        const std::string command = "TALVEX_DATA_DIR=" + shell_quote(data_dir) + " " + shell_quote(TALVEX_HOST_PATH) +
                                    " " + shell_quote(TALVEX_BUNDLE_PATH) + " " + args + " >" + shell_quote(out_file) +
                                    " 2>" + shell_quote(err_file);
        const int status = std::system(command.c_str());
        out = read_file(out_file);
        err = read_file(err_file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    static std::string dir;
    static std::string data_dir;
    std::string out;
    std::string err;
};

std::string TalvexHostTest::dir;
std::string TalvexHostTest::data_dir;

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

TEST_F(TalvexHostTest, RefusesBadRequestsWithMessage)
{
    const std::vector<std::string> requests = {
        "--restore " + shell_quote(path("no-such.state")),
        "--render " + shell_quote(path("x.wav")) + " --midi " + shell_quote(path("no-such.mid")),
        "--render " + shell_quote(path("x.wav")) + " --block 0",
        "--unknown-option",
    };
    for (const std::string& request : requests) {
        EXPECT_NE(run_host(request), 0) << request;
        EXPECT_NE(err.find("talvex_host: "), std::string::npos) << request << "\n" << err;
    }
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
    {"block512_refused_rate", 512, 32000, 12345, true, true, true},
    {"block4096_96k", 4096, 96000, 200000, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TalvexHostRenderTest, testing::ValuesIn(kRenderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.label); });

}  // namespace
