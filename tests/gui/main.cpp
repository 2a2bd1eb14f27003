#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The widget tests run on the framework's message thread (this thread). Instrument files
// are looked for in a folder that does not exist: the widgets need programs, not sound.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    setenv("TALVEX_DATA_DIR", "/nonexistent/talvex-gui-tests/", 0);
    setenv("TALVEX_QUIET", "1", 0);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
