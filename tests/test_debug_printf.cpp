// The diagnostic lines: standard error, order, many writers at once, a full ring that
// drops instead of waiting, silence on request, and the lines still queued at exit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "engine/LineRing.h"
#include "engine/debug_printf.h"

namespace {
// Line i of writer t: its numbers, then a body long enough to show a torn line.
std::string numbered_line(int t, int i)
{
    return "writer " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(300, 'a' + (t + i) % 26) +
           "\n";
}

// Runs this test program as a child that prints count lines and exits at once (see
// main.cpp); returns what the child wrote to standard error.
std::string child_lines(int count, const char* environment)
{
    char exe[4096];
    // readlink does not end the text with a zero, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    // Failures come back as text that no test expects, so the comparison in the caller fails and
    // shows the reason.
    if (n <= 0)
        return "no test program path";
    exe[n] = '\0';
    // The environment text goes in front of the command, so it can be an assignment or an env
    // call. The order of the redirections matters: standard error is joined to the pipe first,
    // then standard output is thrown away; the other way round both would be lost.
    std::string command = std::string(environment) + " '" + exe + "' --print-debug-lines " + std::to_string(count) +
                          " 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "no child";
    std::string out;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        out.append(buffer, got);
    int status = pclose(pipe);
    // The exit status means something only if the child ended normally. The added text also fails
    // the tests that expect no output at all.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "child failed";
    return out;
}
}  // namespace

TEST(DebugLines, ArriveOnStandardErrorInOrderAndNeverOnStandardOutput)
{
    std::string expected;
    testing::internal::CaptureStdout();
    std::string err = capture_debug_lines([&] {
        for (int i = 0; i < 300; ++i) {
            debug_printf("line %d of %s\n", i, "one writer");
            expected += "line " + std::to_string(i) + " of one writer\n";
        }
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, expected);
}

TEST(DebugLines, ConcurrentWritersNeitherLoseNorTearLines)
{
    constexpr int kWriters = 4, kLines = 200;  // fewer than the ring holds
    std::string out = capture_debug_lines([] {
        std::vector<std::thread> writers;
        for (int t = 0; t < kWriters; ++t)
            writers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    debug_printf("%s", numbered_line(t, i).c_str());
            });
        // Joining inside the captured function makes sure that every line has been queued before
        // the capture ends.
        for (std::thread& w : writers)
            w.join();
    });
    // The line number due next from each writer. Lines of different writers may mix in any order,
    // but those of one writer must count up without a gap.
    std::vector<int> next(kWriters, 0);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d", &t, &i), 2) << line;
        // The writer number is used as an index below, so a bad one has to end the test here.
        ASSERT_TRUE(t >= 0 && t < kWriters) << line;
        EXPECT_EQ(i, next[t]) << "lines of one writer keep their order";
        EXPECT_EQ(line + "\n", numbered_line(t, i));
        next[t] = i + 1;
    }
    // Catches lines missing at the end of a writer's run, which no later line would reveal.
    for (int t = 0; t < kWriters; ++t)
        EXPECT_EQ(next[t], kLines) << t;
}

TEST(DebugLines, QuietPrintsNothing)
{
    std::string out = capture_debug_lines([] {
        debug_printf_set_quiet(true);
        debug_printf("not shown\n");
        debug_printf_set_quiet(false);
    });
    EXPECT_EQ(out, "");

    const char* before = std::getenv("TALVEX_QUIET");
    // Copied because the setenv calls below may invalidate the pointer from getenv.
    const std::string kept = before ? before : "";
    // Off unless asked for: only TALVEX_QUIET=0 switches the lines on.
    for (auto [value, quiet] : {std::pair{"1", true}, {"yes", true}, {"0", false}, {"", true}, {"00", true}}) {
        // "00" stays quiet although its number is zero: the value is compared as text, and only a
        // plain "0" matches.
        setenv("TALVEX_QUIET", value, 1);
        EXPECT_EQ(debug_printf_quiet_requested(), quiet) << value;
    }
    unsetenv("TALVEX_QUIET");
    EXPECT_TRUE(debug_printf_quiet_requested());
    // If the variable was not set before, the unsetenv above has already restored that state.
    if (before)
        setenv("TALVEX_QUIET", kept.c_str(), 1);
}

TEST(DebugLines, EveryLineEndsWithItsNewline)
{
    // Longer than a line may be: the first 510 characters stay and a newline is added, 511 in all.
    const std::string long_text(600, 'x');
    std::string out = capture_debug_lines([&] {
        debug_printf("%s", "path without a line break");
        debug_printf("%s", long_text.c_str());
        // An empty text writes nothing, not even a newline.
        debug_printf("%s", "");
        debug_printf("ends\n");
    });
    EXPECT_EQ(out, "path without a line break\n" + std::string(510, 'x') + "\nends\n");
}

TEST(DebugLines, ProblemLinesAreWrittenEvenWhenQuiet)
{
    const bool was_quiet = debug_printf_set_quiet(true);
    // Lines queued by earlier tests are written out before the capture starts, or they would end
    // up in it.
    debug_printf_flush();
    testing::internal::CaptureStderr();
    debug_printf("not shown\n");
    problem_printf("talvex: %s refused: %s", "/x/cello.isr", "why");
    // Lines are queued and written later, so the capture may be read only after a flush.
    debug_printf_flush();
    const std::string out = testing::internal::GetCapturedStderr();
    debug_printf_set_quiet(was_quiet);
    EXPECT_EQ(out, "talvex: /x/cello.isr refused: why\n");
}

TEST(DebugLines, ProcessWritesItsQueuedLinesAtExitUnlessQuiet)
{
    // The child exits right after queuing its lines: the writer's stop at exit writes them.
    std::string expected;
    for (int i = 0; i < 500; ++i)
        expected += "exit line " + std::to_string(i) + "\n";
    // The child inherits this process's environment, so each case states the variable itself, the
    // last one by removing it.
    EXPECT_EQ(child_lines(500, "TALVEX_QUIET=0"), expected);
    EXPECT_EQ(child_lines(500, "TALVEX_QUIET=1"), "");
    EXPECT_EQ(child_lines(500, "env -u TALVEX_QUIET"), "");
}

TEST(LineRing, FullRingDropsWithoutWaitingAndReportsTheGap)
{
    // Room for 8 lines of at most 16 bytes each.
    CLineRing<8, 16> ring;
    for (int i = 0; i < 8; ++i) {
        std::string line = "line " + std::to_string(i);
        EXPECT_TRUE(ring.push(line.data(), line.size())) << i;
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(ring.push("lost", 4));  // full and nobody reading: returns at once
    EXPECT_EQ(ring.dropped_total(), 3u);

    std::vector<std::string> got;
    std::vector<uint32_t> gaps;
    // The text comes with its length, which is why it is copied by length and not as a
    // zero-terminated string.
    auto take = [&](const char* text, size_t len, uint32_t dropped_before) {
        got.emplace_back(text, len);
        gaps.push_back(dropped_before);
    };
    // Taking one line frees one place. The gap belongs to the line pushed after the loss, so the
    // eight lines queued before it must still report 0.
    ASSERT_TRUE(ring.pop(take));
    const std::string longer(40, 'x');
    EXPECT_TRUE(ring.push(longer.data(), longer.size()));  // room again; cut to 16 bytes
    while (ring.pop(take)) {
    }
    ASSERT_EQ(got.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(got[i], "line " + std::to_string(i));
        EXPECT_EQ(gaps[i], 0u);
    }
    EXPECT_EQ(got[8], std::string(16, 'x'));
    EXPECT_EQ(gaps[8], 3u);  // the three lost lines lie before this one
    // The ninth line already reported the three drops, so none are left over.
    EXPECT_EQ(ring.take_unreported_drops(), 0u);
}

TEST(LineRing, ManyWritersAndAReaderAtOnceAccountForEveryLine)
{
    // 80000 lines go through 64 places, so drops are allowed here; what must hold is that each
    // line is either received or counted as dropped.
    constexpr int kWriters = 4, kLines = 20000;
    CLineRing<64, 32> ring;
    std::atomic<int> done{0};
    // Each writer adds only to its own element, and the sums are read after the joins, so no
    // atomics are needed.
    std::vector<uint64_t> accepted(kWriters, 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // The longest line, "3 19999 20020", has 13 characters and is not cut. The third
                // number is computed from the other two, so a line mixed from two others is likely
                // to be noticed.
                char line[32];
                int n = snprintf(line, sizeof(line), "%d %d %d", t, i, t * 7 + i);
                accepted[t] += ring.push(line, static_cast<size_t>(n));
            }
            // Raised after the writer's last push. Once all four have done so nothing more can
            // arrive, and the drain that follows ends on a ring that stays empty.
            ++done;
        });

    std::vector<int> last(kWriters, -1);
    uint64_t received = 0, gaps = 0;
    bool intact = true;
    auto take = [&](const char* text, size_t len, uint32_t dropped_before) {
        int t = -1, i = -1, check = -1;
        std::string line(text, len);
        if (sscanf(line.c_str(), "%d %d %d", &t, &i, &check) != 3 || t < 0 || t >= kWriters || check != t * 7 + i ||
            i <= last[t])
            intact = false;
        else
            last[t] = i;
        ++received;
        gaps += dropped_before;
    };
    while (done.load() < kWriters)
        ring.pop(take);
    while (ring.pop(take)) {
    }
    for (std::thread& w : writers)
        w.join();
    // Drops after the last accepted line have no later line to report them, so they are fetched
    // separately.
    gaps += ring.take_unreported_drops();

    EXPECT_TRUE(intact);
    uint64_t total_accepted = 0;
    for (uint64_t a : accepted)
        total_accepted += a;
    EXPECT_EQ(received, total_accepted);
    // If 79000 of the 80000 lines were accepted, 1000 must be counted as dropped, and the gaps
    // reported to the reader must also add up to 1000.
    EXPECT_EQ(ring.dropped_total(), uint64_t(kWriters) * kLines - total_accepted);
    EXPECT_EQ(gaps, ring.dropped_total());
}
