// The control panel in this process, built from the plug-in's own code: its window,
// keyboard and version label, its painting, its refresh timer, the user's guide and the
// keyboard's notes reaching the engine. Needs an X display: without one the program
// runs itself again under xvfb-run, and skips every test when that is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "engine/open_document.h"
#include "gui/EditorHelp.h"
#include "gui/TalvexEditor.h"
#include "plugin/TalvexProcessor.h"
#include "tools/SynthInstruments.h"

namespace {

bool g_no_display = false;

class EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (g_no_display)
            GTEST_SKIP() << "no display and no xvfb-run";
        processor = std::make_unique<TalvexProcessor>();
        editor.reset(dynamic_cast<TalvexEditor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        engine = processor->engine;
    }

    void TearDown() override
    {
        editor = nullptr;  // the framework deletes the editor before the processor
        processor = nullptr;
    }

    juce::Component* child(const juce::String& name) const
    {
        for (juce::Component* c : editor->getChildren())
            if (c->getName() == name)
                return c;
        return nullptr;
    }

    // Channel 1 plays the horn (a synthetic instrument of this program) and is current.
    void play_horn_on_first_channel()
    {
        int horn = -1;
        for (int p = 0; p < engine->get_program_cnt() && horn < 0; ++p) {
            char name[256] = {};
            engine->get_program_name(p, name);
            if (std::string(name) == "horn")
                horn = p;
        }
        ASSERT_GE(horn, 0);
        engine->set_channel_program(0, horn);
        engine->set_channel_playing_mode(0, 0);
        engine->set_current_chan_ix(0);
        processor->prepareToPlay(44100.0, 512);
    }

    // Renders the given number of 512-sample blocks; the peak level of the output.
    float render(int blocks)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            buffer.clear();
            processor->processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    peak = std::isfinite(buffer.getSample(ch, i)) ? std::max(peak, std::fabs(buffer.getSample(ch, i)))
                                                                  : INFINITY;
        }
        return peak;
    }

    std::unique_ptr<TalvexProcessor> processor;
    std::unique_ptr<TalvexEditor> editor;
    ISynthCore* engine = nullptr;
};

TEST_F(EditorTest, WindowKeyboardAndVersionLabel)
{
    EXPECT_EQ(editor->getName(), "TalvexEditor");
    EXPECT_EQ(editor->getWidth(), 674);
    EXPECT_EQ(editor->getHeight(), 631);

    auto* keyboard = dynamic_cast<juce::MidiKeyboardComponent*>(child("_midi_keyboard"));
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->getBounds(), juce::Rectangle<int>(0, 542, 674, 89));
    EXPECT_TRUE(keyboard->isVisible());
    EXPECT_EQ(keyboard->getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);
    EXPECT_EQ(keyboard->getOctaveForMiddleC(), 4);
    EXPECT_EQ(juce::MidiMessage::getMidiNoteName(60, true, true, keyboard->getOctaveForMiddleC()), "C4");
    EXPECT_EQ(keyboard->getLowestVisibleKey(), 24);
    EXPECT_FLOAT_EQ(keyboard->getKeyWidth(), 13.0f);

    // The processors of this program are made as the VST3 wrapper makes them.
    auto* version = dynamic_cast<juce::Label*>(child("_version_number_text"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getText(), "v2.7.1 VST3");
    EXPECT_EQ(version->getBounds(), juce::Rectangle<int>(575, 104, 71, 10));
    EXPECT_EQ(version->getJustificationType(), juce::Justification::centredRight);

    auto* help = dynamic_cast<juce::TextButton*>(child("_help_button"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->getButtonText(), "help");
    EXPECT_EQ(help->getBounds(), juce::Rectangle<int>(621, 124, 35, 18));
    EXPECT_EQ(help->getTooltip(), "Open users guide. ");
}

// Colour arithmetic of the panel's background, per channel, to compare with the pixels
// the editor draws.
struct Rgb
{
    double r, g, b;
};

Rgb rgb(juce::uint32 argb) { return {double((argb >> 16) & 0xff), double((argb >> 8) & 0xff), double(argb & 0xff)}; }

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// A vertical gradient between two rows, evaluated at the centre of row y.
Rgb vertical(juce::uint32 c1, double y1, juce::uint32 c2, double y2, int y)
{
    const double t = std::clamp((y + 0.5 - y1) / (y2 - y1), 0.0, 1.0);
    return mix(rgb(c1), rgb(c2), t);
}

Rgb over(Rgb under, juce::uint32 argb) { return mix(under, rgb(argb), ((argb >> 24) & 0xff) / 255.0); }

// What lies under every control: the panel gradient, the top band, the dark overlay.
Rgb background(int y)
{
    Rgb c = y < 141 ? vertical(0xffc1c1c1, 141, 0xffdfdfdf, 0, y) : vertical(0xff7b7b7b, 739, 0xfff7f7f7, 0, y);
    return over(c, 0xd2343030);
}

// A translucent gradient panel (both ends of alpha 0x20).
Rgb panel(Rgb under, juce::uint32 c1, double y1, juce::uint32 c2, double y2, int y)
{
    return mix(under, vertical(c1, y1, c2, y2, y), 0x20 / 255.0);
}

void expect_pixel(const juce::Image& image, int x, int y, Rgb want, const char* what)
{
    const juce::Colour got = image.getPixelAt(x, y);
    const double tolerance = 3.0;
    EXPECT_NEAR(got.getRed(), want.r, tolerance) << what << " at " << x << ", " << y;
    EXPECT_NEAR(got.getGreen(), want.g, tolerance) << what << " at " << x << ", " << y;
    EXPECT_NEAR(got.getBlue(), want.b, tolerance) << what << " at " << x << ", " << y;
    EXPECT_EQ(got.getAlpha(), 0xff) << what << " at " << x << ", " << y;
}

TEST_F(EditorTest, SnapshotShowsTheBackgroundBarsAndLogo)
{
    const juce::Image with_logo = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ(with_logo.getWidth(), 674);
    ASSERT_EQ(with_logo.getHeight(), 631);

    struct Pixel
    {
        int x, y;
        Rgb want;
        const char* what;
    };
    const Pixel pixels[] = {
        {410, 60, background(60), "top band under the overlay"},
        {300, 445, background(445), "panel under the overlay"},
        {300, 540, rgb(0xffff0000), "red line above the keyboard"},
        {104, 520, panel(background(520), 0xffffffff, 509, 0xffa3a3a3, 540, 520), "bottom strip"},
        {20, 470, panel(background(470), 0xffffffff, 334, 0xffa3a3a3, 495, 470), "room size panel"},
        {650, 360, background(360), "right of the section panel"},
        {470, 490, panel(background(490), 0xffffffff, 334, 0xffa3a3a3, 495, 490), "section panel"},
        {665, 125, vertical(0xff797070, 124, 0xff4e4141, 142, 125), "top of the top-right bar"},
        {665, 140, vertical(0xff797070, 124, 0xff4e4141, 142, 140), "bottom of the top-right bar"},
        {605, 130, rgb(0xff747474), "separator in the top-right bar"},
        {308, 470, rgb(0xff616161), "separator between localization buttons"},
        // The middle of the logo's gold bar, drawn at opacity 0xe2 over the background.
        {541, 84, over(background(84), 0xe2d2a600), "logo's gold bar"},
    };
    for (const Pixel& p : pixels)
        expect_pixel(with_logo, p.x, p.y, p.want, p.what);

    // Without a logo its place shows the background; the drawing reads nothing else.
    editor->logo = juce::Image();
    const juce::Image without_logo = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    expect_pixel(without_logo, 541, 84, background(84), "logo's place without a logo");
    int differing = 0;
    for (int y = 0; y < 631; ++y)
        for (int x = 0; x < 674; ++x)
            differing += with_logo.getPixelAt(x, y) != without_logo.getPixelAt(x, y);
    EXPECT_GT(differing, 2000);
    for (int y = 0; y < 631; ++y) {
        for (int x = 0; x < 674; ++x) {
            if (!juce::Rectangle<int>(413, 32, 258, 89).contains(x, y)) {
                ASSERT_EQ(with_logo.getPixelAt(x, y), without_logo.getPixelAt(x, y)) << x << ", " << y;
            }
        }
    }
}

TEST_F(EditorTest, TimerRefreshesOnlyWhenTheEngineReportsAChange)
{
    // Construction asks for a first refresh and starts the 100 ms timer.
    EXPECT_EQ(engine->get_dirty(), 1);
    EXPECT_TRUE(editor->isTimerRunning());
    EXPECT_EQ(editor->getTimerInterval(), 100);

    std::vector<std::string> ran;
    int dirty_seen = -1;
    editor->add_refresh_step([&](ISynthCore& e) {
        ran.push_back("first");
        dirty_seen = e.get_dirty();
    });
    editor->add_refresh_step([&](ISynthCore&) { ran.push_back("second"); });

    struct Case
    {
        int dirty_before;
        bool refreshes;
        int dirty_after;
    };
    for (const Case& c : {Case{1, true, 0}, Case{0, false, 0}, Case{2, false, 2}, Case{1, true, 0}}) {
        ran.clear();
        dirty_seen = -1;
        engine->set_dirty(c.dirty_before);
        editor->timerCallback();
        if (c.refreshes) {
            EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"})) << c.dirty_before;
            EXPECT_EQ(dirty_seen, 0);  // cleared before anything is read
        } else {
            EXPECT_TRUE(ran.empty()) << c.dirty_before;
        }
        EXPECT_EQ(engine->get_dirty(), c.dirty_after) << c.dirty_before;
    }
}

TEST_F(EditorTest, KeyboardPlaysTheCurrentChannel)
{
    play_horn_on_first_channel();
    EXPECT_EQ(render(10), 0.0f);

    // The keyboard's channel and velocity do not matter: the note goes to the current
    // channel, which has no program on channel 2 (nothing sounds) and the horn on 1.
    engine->set_current_chan_ix(1);
    editor->keyboard_state.noteOn(5, 55, 0.1f);
    EXPECT_EQ(render(40), 0.0f);
    editor->keyboard_state.noteOff(5, 55, 0.0f);
    render(10);

    engine->set_current_chan_ix(0);
    editor->keyboard_state.noteOn(5, 55, 0.1f);
    const float peak = render(40);
    EXPECT_GT(peak, 1.0e-3f);
    EXPECT_LE(peak, 4.0f);
    editor->keyboard_state.noteOff(5, 55, 0.0f);
    processor->releaseResources();
}

TEST_F(EditorTest, AHeldKeyIsReleasedOnItsOwnChannel)
{
    // A held key's note ends when the panel closes, and when the current channel
    // changes before the key is let go, on the channel where it started.
    for (const bool close_panel : {true, false}) {
        SCOPED_TRACE(close_panel ? "panel closed" : "channel changed");
        TearDown();
        SetUp();
        play_horn_on_first_channel();
        editor->keyboard_state.noteOn(1, 55, 1.0f);
        const float held = render(40);
        ASSERT_GT(held, 1.0e-3f);
        if (close_panel) {
            editor = nullptr;
        } else {
            engine->set_current_chan_ix(1);
            editor->keyboard_state.noteOff(1, 55, 0.0f);
        }
        render(400);  // the release dies away
        EXPECT_LT(render(20), held * 1.0e-3f);
        processor->releaseResources();
    }
}

TEST_F(EditorTest, OpeningAndClosingWhileTheAudioThreadRenders)
{
    play_horn_on_first_channel();
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        while (!stop) {
            buffer.clear();
            processor->processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (!std::isfinite(buffer.getSample(ch, i)))
                        finite = false;
        }
    });
    for (int round = 0; round < 20; ++round) {
        editor = nullptr;
        editor.reset(dynamic_cast<TalvexEditor*>(processor->createEditorIfNeeded()));
        if (editor == nullptr) {
            ADD_FAILURE() << "no editor";
            break;
        }
        editor->add_refresh_step([](ISynthCore& e) { e.get_current_chan_ix(); });
        editor->keyboard_state.noteOn(1, 48 + round % 12, 1.0f);
        engine->set_dirty(1);
        editor->timerCallback();
        editor->createComponentSnapshot(editor->getLocalBounds());
        editor = nullptr;  // closed with the key still held
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(finite);
    processor->releaseResources();
}

std::vector<std::string> g_opened;
void record_opened(const char* url) { g_opened.push_back(url ? url : ""); }

TEST_F(EditorTest, HelpOpensOnlyAnInstalledGuide)
{
    DocumentOpener previous = set_document_opener(&record_opened);
    const bool was_quiet = debug_printf_set_quiet(false);

    char pattern[] = "/tmp/talvex_guide_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string guide = dir + "/guide.pdf";
    juce::File(guide).replaceWithText("guide");

    struct Case
    {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {dir + "/missing.pdf", false}, {dir, false}, {"guide.pdf", false}, {"", false}, {guide, true}};
    for (const Case& c : cases) {
        g_opened.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(open_users_guide(engine, c.path.c_str()), c.opens) << c.path;
        debug_printf_flush();
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.opens) {
            // open_help opens the guide at its installed place.
            EXPECT_EQ(g_opened, std::vector<std::string>{file_url_from_path(CSynthCore::kHelpPath)});
        } else {
            EXPECT_TRUE(g_opened.empty()) << c.path;
            EXPECT_NE(said.find("no user's guide installed at " + c.path), std::string::npos) << said;
        }
    }

    // The button opens nothing where no guide is installed.
    if (!juce::File(CSynthCore::kHelpPath).exists()) {
        g_opened.clear();
        testing::internal::CaptureStderr();
        editor->buttonClicked(editor->help_button);
        debug_printf_flush();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(g_opened.empty());
        EXPECT_NE(said.find("no user's guide installed"), std::string::npos) << said;
    }

    juce::File(dir).deleteRecursively();
    debug_printf_set_quiet(was_quiet);
    set_document_opener(previous);
}

}  // namespace

int main(int argc, char** argv)
{
    // Without a display the program runs itself again on a virtual one (listing the
    // tests needs none).
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    const char* display = std::getenv("DISPLAY");
    if (!listing && (display == nullptr || *display == '\0')) {
        if (std::getenv("TALVEX_UNDER_XVFB") == nullptr &&
            std::system("command -v xvfb-run >/dev/null 2>&1") == 0) {
            setenv("TALVEX_UNDER_XVFB", "1", 1);
            std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                       const_cast<char*>("-s"), const_cast<char*>("-screen 0 1024x768x24"),
                                       const_cast<char*>("/proc/self/exe")};
            char self[4096];
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            if (n > 0) {
                self[n] = '\0';
                args[4] = self;
            }
            for (int i = 1; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            execvp("xvfb-run", args.data());
        }
        g_no_display = true;
    }
    testing::InitGoogleTest(&argc, argv);

    // The synthetic instruments, read by the first processor; processors are made as
    // the VST3 wrapper makes them.
    char pattern[] = "/tmp/talvex_editor_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string data_dir = std::string(pattern) + "/instruments";
    std::string err;
    if (!listing && !write_synthetic_instruments(data_dir, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    setenv("TALVEX_DATA_DIR", data_dir.c_str(), 1);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce_init;
        result = RUN_ALL_TESTS();
    }
    juce::File(pattern).deleteRecursively();
    return result;
}
