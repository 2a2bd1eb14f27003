// Test runner: every test also fails when it made any of the process-wide pools refuse
// a block (a record or voice returned twice, or a foreign pointer returned) or released
// a counted object whose count was already 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "engine/TalvexEvent.h"

namespace {
unsigned refused_total()
{
    return CSimpleEvent::_simple_event_pool.get_refused_returns() +
           CNoteOnEvent::_note_on_event_pool.get_refused_returns() + CSynthCore::_voice_pool.get_refused_returns() +
           CRefcntObj::_zero_releases.load();
}

class PoolReturnChecker : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo&) override { before = refused_total(); }
    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (refused_total() > before) {
            fprintf(stderr, "%s.%s returned a pool block that was not handed out or released a free object\n",
                    info.test_suite_name(),
                    info.name());
            failed = true;
        }
    }
    unsigned before = 0;
    bool failed = false;
};
}  // namespace

int main(int argc, char** argv)
{
    // As a child of the diagnostic-line tests: queue numbered lines and exit at once, so
    // that only the writer's stop at exit can write them.
    if (argc == 3 && std::strcmp(argv[1], "--print-debug-lines") == 0) {
        for (int i = 0, n = std::atoi(argv[2]); i < n; ++i)
            debug_printf("exit line %d\n", i);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    auto* checker = new PoolReturnChecker;
    testing::UnitTest::GetInstance()->listeners().Append(checker);
    int result = RUN_ALL_TESTS();
    return (result != 0 || checker->failed) ? 1 : 0;
}
