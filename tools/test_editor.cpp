// The control panel in this process, built from the plug-in's own code: its window,
// keyboard and version label, its painting, its refresh timer, the user's guide and the
// keyboard's notes reaching the engine. Needs an X display: without one the program
// runs itself again on an Xvfb server of its own (tests/with_display.sh), and skips
// every test when Xvfb is missing.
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

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "engine/open_document.h"
#include "gui/ChannelGrid.h"
#include "gui/ComponentTags.h"
#include "gui/EditorHelp.h"
#include "gui/FaderRow.h"
#include "gui/KeyswitchComboBox.h"
#include "gui/TalvexTooltipWindow.h"
#include "gui/TalvexEditor.h"
#include "plugin/TalvexProcessor.h"
#include "synthetic/SynthInstruments.h"

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

bool g_no_display = false;

// Runs the framework's messages (timers among them) on this thread, the message
// thread, for the given time.
void dispatch_messages_for(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

class EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (g_no_display)
            GTEST_SKIP() << "no display and no Xvfb";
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

// The version label is read whole: its text's ink keeps the label's top and bottom rows
// free (the glyphs are not cut off at its edges), it has the text's own width (not
// squeezed), and the logo's artwork leaves the label's place alone.
TEST_F(EditorTest, VersionLabelIsReadable)
{
    juce::Label* version = editor->version_label;
    ASSERT_NE(version, nullptr);
    const juce::Rectangle<int> bounds = version->getBounds();
    const juce::Image with_text = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    const juce::String text = version->getText();
    version->setText({}, juce::dontSendNotification);
    const juce::Image without_text = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    const juce::Image logo = editor->logo;
    editor->logo = juce::Image();
    const juce::Image without_logo = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    editor->logo = logo;
    version->setText(text, juce::dontSendNotification);

    juce::Rectangle<int> ink;
    for (int y = bounds.getY(); y < bounds.getBottom(); ++y) {
        for (int x = bounds.getX(); x < bounds.getRight(); ++x) {
            // Ink: a pixel the text changes by more than a faint edge of a glyph does.
            const juce::Colour a = with_text.getPixelAt(x, y), b = without_text.getPixelAt(x, y);
            const int change = std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                         std::abs(a.getBlue() - b.getBlue())});
            if (change > 48)
                ink = ink.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : ink.getUnion({x, y, 1, 1});
            EXPECT_EQ(without_text.getPixelAt(x, y), without_logo.getPixelAt(x, y)) << "the logo at " << x << ", " << y;
        }
    }
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GT(ink.getY(), bounds.getY()) << "cut off at the top";
    EXPECT_LT(ink.getBottom(), bounds.getBottom()) << "cut off at the bottom";
    EXPECT_GE(ink.getWidth(), version->getFont().getStringWidth(text) - 3) << "squeezed";
    EXPECT_LE(ink.getRight(), bounds.getRight());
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

// The panel's components in the order they are added, as a musician sees them.
struct ComponentRow
{
    const char* name;
    int x, y, w, h;
    int tag;           // 0: none
    const char* text;  // button or label text; null: not checked
    int initial;       // toggle state before the first refresh; -1: not a toggle
};

const ComponentRow kPanel[] = {
    {"_keyswitch_start_all_chans", 0, 509, 13, 30, 147, "A\nL\nL", 1},
    {"_delay_for_expression_all_chans", 105, 509, 13, 30, 146, "A\nL\nL", 1},
    {"_delay_for_expression", 118, 509, 105, 31, 79, "delay for expr", 1},
    {"TalvexChannelGrid", 0, 0, 408, 142, 0, nullptr, -1},
    {"_fader_slot_67", 337, 157, 324, 38, 67, nullptr, -1},
    {"_fader_slot_161", 18, 157, 324, 38, 161, nullptr, -1},
    {"_fader_slot_162", 18, 187, 324, 38, 162, nullptr, -1},
    {"_fader_slot_163", 18, 217, 324, 38, 163, nullptr, -1},
    {"_fader_slot_164", 18, 247, 324, 38, 164, nullptr, -1},
    {"_fader_slot_165", 18, 277, 324, 38, 165, nullptr, -1},
    {"_fader_slot_166", 337, 187, 324, 38, 166, nullptr, -1},
    {"_fader_slot_167", 337, 217, 324, 38, 167, nullptr, -1},
    {"_fader_slot_168", 337, 247, 324, 38, 168, nullptr, -1},
    {"_fader_slot_169", 337, 277, 324, 38, 169, nullptr, -1},
    {"_fader_slot_170", 337, 307, 324, 38, 170, nullptr, -1},
    {"_keyswitch_start_box", 14, 509, 89, 31, 0, nullptr, -1},
    {"_room_size_w_knob", 21, 373, 40, 50, 138, nullptr, -1},
    {"_room_size_h_knob", 105, 373, 40, 50, 140, nullptr, -1},
    {"_room_size_w_label", 31, 413, 19, 24, 0, "W", -1},
    {"_room_size_l_label", 74, 413, 19, 24, 0, "L", -1},
    {"_room_size_h_label", 116, 413, 19, 24, 0, "H", -1},
    {"_golden_ratio", 40, 436, 86, 15, 143, "golden ratio", 1},
    {"_constrain_ratio", 40, 454, 86, 15, 144, " constrain ratio", 0},
    {"_player_loc_x_knob", 274, 373, 40, 50, 51, nullptr, -1},
    {"_player_loc_y_knob", 318, 373, 40, 50, 52, nullptr, -1},
    {"_player_loc_x_label", 284, 413, 19, 24, 0, "X", -1},
    {"_player_loc_y_label", 328, 413, 19, 24, 0, "Y", -1},
    {"_absorb_knob", 390, 373, 40, 50, 24, nullptr, -1},
    {"_room_size_l_knob", 63, 373, 40, 50, 139, nullptr, -1},
    {"_listener_loc_x_knob", 169, 373, 40, 50, 141, nullptr, -1},
    {"_listener_loc_y_knob", 213, 373, 40, 50, 142, nullptr, -1},
    {"_listener_loc_x_label", 180, 413, 19, 24, 0, "X", -1},
    {"_listener_loc_y_label", 223, 413, 19, 24, 0, "Y", -1},
    {"_load_default", 406, 509, 100, 31, 77, "load default", -1},
    {"_save_default", 506, 509, 98, 31, 78, "save default", -1},
    {"_program_delete", 604, 509, 68, 31, 76, "delete", -1},
    {"_help_button", 621, 124, 35, 18, 80, "help", -1},
    {"_version_number_text", 575, 104, 71, 10, 0, "v2.7.1 VST3", -1},
    {"_midi_pan", 171, 453, 68, 29, 155, "midi pan", 0},
    {"_direct", 240, 453, 68, 29, 151, "direct", 0},
    {"_two_walls", 309, 453, 68, 29, 152, "2 walls", 0},
    {"_four_walls", 378, 453, 68, 29, 153, "4 walls", 0},
    {"_num_players_knob", 466, 373, 40, 50, 55, nullptr, -1},
    {"_y_spread_knob", 556, 373, 40, 50, 54, nullptr, -1},
    {"_time_spread_knob", 598, 373, 40, 50, 25, nullptr, -1},
    {"_fader_slot_70", 19, 307, 314, 38, 70, nullptr, -1},
    {"_detune_knob", 466, 436, 40, 50, 9, nullptr, -1},
    {"_vel_spread_knob", 511, 436, 40, 50, 26, nullptr, -1},
    {"_ht_spread_knob", 556, 436, 40, 50, 18, nullptr, -1},
    {"_mod_spread_knob", 598, 436, 40, 50, 19, nullptr, -1},
    {"_x_spread_knob", 511, 373, 40, 50, 53, nullptr, -1},
    {"_talvex_pitch_wheel", 223, 509, 95, 31, 58, "talvex pitch", 1},
    {"_num_players_label", 461, 419, 53, 12, 0, "num players", -1},
    {"_x_spread_label", 510, 420, 43, 11, 0, "X spread", -1},
    {"_y_spread_label", 554, 420, 43, 10, 0, "Y spread", -1},
    {"_time_spread_label", 592, 419, 53, 12, 0, "time spread", -1},
    {"_detune_label", 463, 483, 43, 11, 0, "detune", -1},
    {"_vel_spread_label", 505, 483, 50, 11, 0, "vel spread", -1},
    {"_ht_spread_label", 551, 483, 50, 11, 0, "ht spread", -1},
    {"_mod_spread_label", 596, 483, 53, 11, 0, "mod spread", -1},
    {"_midi_keyboard", 0, 542, 674, 89, 0, nullptr, -1},
    {"_section_controls_label", 492, 350, 115, 24, 0, "Section Controls", -1},
    {"_room_size_label", 50, 350, 78, 24, 0, "Room Size", -1},
    {"_listener_loc_label", 175, 350, 78, 24, 0, "Listener Loc", -1},
    {"_player_loc_label", 281, 350, 78, 24, 0, "Player Loc", -1},
    {"_absorb_label", 384, 350, 54, 24, 0, "Absorb", -1},
    {"_block_midi_program_changes", 407, 124, 85, 17, 0, "no pgm chngs", 1},
    {"_all_notes_off", 492, 123, 76, 19, 0, "notes off", -1},
    {"_midi_cc_all", 318, 509, 88, 31, 150, " midi cc all", 1},
    {"_tool_tips", 573, 124, 32, 18, 0, "tips", 1},
    {"_notice_button", 448, 1, 157, 17, 0, nullptr, -1},
};

TEST_F(EditorTest, EveryComponentHasItsNameBoundsTagTextAndInitialState)
{
    ASSERT_EQ(editor->getNumChildComponents(), int(std::size(kPanel)));
    ASSERT_EQ(std::size(kPanel), 71u);
    for (int i = 0; i < editor->getNumChildComponents(); ++i) {
        const ComponentRow& row = kPanel[i];
        juce::Component* c = editor->getChildComponent(i);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(c->getName(), row.name);
        EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(row.x, row.y, row.w, row.h));
        EXPECT_TRUE(c->isVisible());
        if (auto* fader = dynamic_cast<TalvexFader*>(c)) {
            EXPECT_EQ(getComponentTag(&fader->_slider), row.tag);
            EXPECT_EQ(getComponentTag(&fader->_midicc), row.tag | 0x1000);
        } else {
            EXPECT_EQ(getComponentTag(c), row.tag);
        }
        if (row.text != nullptr) {
            if (auto* b = dynamic_cast<juce::Button*>(c)) {
                EXPECT_EQ(b->getButtonText(), row.text);
            } else if (auto* l = dynamic_cast<juce::Label*>(c)) {
                EXPECT_EQ(l->getText(), row.text);
            } else {
                ADD_FAILURE() << "neither button nor label";
            }
        }
        auto* toggle = dynamic_cast<juce::ToggleButton*>(c);
        EXPECT_EQ(toggle != nullptr, row.initial >= 0);
        if (toggle != nullptr) {
            EXPECT_EQ(toggle->getToggleState(), row.initial == 1);
        }
        if (auto* knob = dynamic_cast<juce::Slider*>(c)) {
            EXPECT_EQ(knob->getSliderStyle(), juce::Slider::Rotary);
            EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::TextBoxAbove);
            EXPECT_EQ(knob->getInterval(), 1.0);
        }
    }
    // Radio group 1 holds the four localization buttons.
    for (const char* name : {"_midi_pan", "_direct", "_two_walls", "_four_walls"})
        EXPECT_EQ(dynamic_cast<juce::Button*>(child(name))->getRadioGroupId(), 1) << name;
    // The channel cells: four rows of four, program boxes tagged 88 to 103.
    auto* grid = dynamic_cast<TalvexChannelGrid*>(child("TalvexChannelGrid"));
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(grid->cell(i).getBounds(), juce::Rectangle<int>(101 * (i % 4), 35 * (i / 4), 102, 36)) << i;
        EXPECT_EQ(getComponentTag(&grid->cell(i)._program_box), 88 + i) << i;
        EXPECT_EQ(grid->cell(i)._chan_num_label.getText(), juce::String(i + 1));
    }
    // The keyswitch box's eight choices.
    auto* keyswitch = dynamic_cast<CTalvexKeyswitchBox*>(child("_keyswitch_start_box"));
    ASSERT_NE(keyswitch, nullptr);
    const char* items[] = {"keyswitch off", "C-1 (0)", "A0 (21)", "E1 (28)", "C2 (36)", "C2 (36)", "C3 (48)", "C3 (48)"};
    ASSERT_EQ(keyswitch->getNumItems(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(keyswitch->getItemText(i), items[i]);
        EXPECT_EQ(keyswitch->getItemId(i), i + 1);
    }
    // Fixed knob ranges; the others follow the engine's.
    struct Range
    {
        const char* name;
        double lo, hi;
    };
    for (const Range& r : {Range{"_room_size_w_knob", 1, 99}, Range{"_room_size_l_knob", 1, 99},
                           Range{"_room_size_h_knob", 1, 99}, Range{"_listener_loc_x_knob", -49, 49},
                           Range{"_listener_loc_y_knob", 1, 99}}) {
        auto* k = dynamic_cast<juce::Slider*>(child(r.name));
        EXPECT_EQ(k->getMinimum(), r.lo) << r.name;
        EXPECT_EQ(k->getMaximum(), r.hi) << r.name;
    }
    auto* players = dynamic_cast<juce::Slider*>(child("_num_players_knob"));
    EXPECT_EQ(players->getMinimum(), engine->get_param_min(55));
    EXPECT_EQ(players->getMaximum(), engine->get_param_max(55));
}

// What a knob (or slider) of step 1 shows for an engine value: snapped to its steps
// within its range.
double shown(const juce::Slider& knob, double value)
{
    const double lo = knob.getMinimum(), step = knob.getInterval();
    return std::clamp(lo + step * std::floor((value - lo) / step + 0.5), lo, knob.getMaximum());
}

// Controls of the panel, looked up by name.
template <class T>
T* control(TalvexEditor& editor, const char* name)
{
    for (juce::Component* c : editor.getChildren())
        if (c->getName() == name)
            return dynamic_cast<T*>(c);
    return nullptr;
}

TEST_F(EditorTest, NextTickShowsWhatTheEngineChanged)
{
    // A current channel without a program: the fader rows show nothing and take nothing.
    editor->timerCallback();
    int mode = -1;
    ASSERT_EQ(engine->get_program_ix(5, &mode), -1);
    engine->set_current_chan_ix(5);
    editor->timerCallback();
    for (TalvexFader* row : editor->fader_rows) {
        if (row->_last_tag != 70) {  // the engine-wide row stands for its parameter alone
            EXPECT_FALSE(row->_slider.isEnabled()) << row->getName();
        }
    }
    play_horn_on_first_channel();
    editor->timerCallback();  // the refresh construction asked for
    auto& cell = dynamic_cast<TalvexChannelGrid*>(child("TalvexChannelGrid"))->cell(0);
    EXPECT_EQ(cell._shown_program, engine->get_program_ix(0, &mode));
    EXPECT_TRUE(cell._selected);
    EXPECT_TRUE(cell._program_box.getText().contains("horn")) << cell._program_box.getText();
    // A channel without a program shows an empty box.
    auto& empty_cell = dynamic_cast<TalvexChannelGrid*>(child("TalvexChannelGrid"))->cell(5);
    EXPECT_EQ(empty_cell._shown_program, -1);
    EXPECT_EQ(empty_cell._program_box.getText().trim(), "");

    // Parameter changes as the host makes them; each shows at the next tick.
    auto* level = control<TalvexFader>(*editor, "_fader_slot_67");
    ASSERT_NE(level, nullptr);
    auto* room_w = control<juce::Slider>(*editor, "_room_size_w_knob");
    auto* players = control<juce::Slider>(*editor, "_num_players_knob");
    const float level_value = 0.5f * (engine->get_param_min(67) + engine->get_param_max(67));
    engine->set_param(67, level_value, -1, -1, -1, true);
    engine->set_param(138, 30.0f, -1, -1, -1, true);
    engine->set_param(79, 0.0f, -1, -1, -1, true);
    engine->set_keyswitch_start(21);
    editor->timerCallback();
    EXPECT_EQ(level->_slider.getValue(), shown(level->_slider, engine->get_param(67, -1, -1, -1)));
    EXPECT_EQ(room_w->getValue(), engine->get_param(138, -1, -1, -1));
    EXPECT_EQ(room_w->getValue(), 30.0);
    EXPECT_FALSE(control<juce::Button>(*editor, "_delay_for_expression")->getToggleState());
    EXPECT_EQ(control<juce::ComboBox>(*editor, "_keyswitch_start_box")->getText(), "A0 (21)");

    // The number of players: halves round down; the section knobs follow.
    struct PlayersCase
    {
        float value;
        int shown;
        bool section_enabled;
    };
    for (const PlayersCase& c : {PlayersCase{1.0f, 1, false}, PlayersCase{2.5f, 2, true}, PlayersCase{1.5f, 1, false},
                                 PlayersCase{4.0f, 4, true}}) {
        engine->set_param(55, c.value, -1, -1, -1, true);
        const float kept = engine->get_param(55, -1, -1, -1);
        if (kept != c.value)
            continue;  // the engine keeps only whole numbers
        editor->timerCallback();
        EXPECT_EQ(players->getValue(), c.shown) << c.value;
        for (juce::Slider* k : editor->section_knobs)
            EXPECT_EQ(k->isEnabled(), c.section_enabled) << c.value << " " << k->getName();
    }
    for (const float n : {1.0f, 3.0f}) {
        engine->set_param(55, n, -1, -1, -1, true);
        editor->timerCallback();
        EXPECT_EQ(players->getValue(), n);
        for (juce::Slider* k : editor->section_knobs)
            EXPECT_EQ(k->isEnabled(), n >= 2.0f) << n << " " << k->getName();
    }

    // Localization: the radio buttons and the room knobs.
    struct LocCase
    {
        float mode;
        const char* on;  // the radio button that is on
        bool room_enabled;
    };
    const LocCase loc_cases[] = {
        {4, "_midi_pan", false}, {0, "_direct", true},   {4, "_midi_pan", false},
        {3, "_midi_pan", false}, {1, "_two_walls", true}, {2, "_four_walls", true},
    };
    for (const LocCase& c : loc_cases) {
        engine->set_param(56, c.mode, -1, -1, -1, true);
        editor->timerCallback();
        for (const char* name : {"_midi_pan", "_direct", "_two_walls", "_four_walls"})
            EXPECT_EQ(control<juce::Button>(*editor, name)->getToggleState(), std::string(name) == c.on)
                << c.mode << " " << name;
        for (juce::Slider* k : editor->room_knobs)
            EXPECT_EQ(k->isEnabled(), c.room_enabled) << c.mode << " " << k->getName();
    }

    // A program change by MIDI on an unblocked channel shows in the cell.
    engine->set_param(122, 0.0f, -1, -1, -1, true);
    const int before = engine->get_program_ix(0, &mode);
    signed char change[3] = {static_cast<signed char>(0xC0), 0, 0};
    engine->process_event(change, 0, 0, nullptr);
    render(2);
    editor->timerCallback();
    EXPECT_EQ(cell._shown_program, engine->get_program_ix(0, &mode)) << "before " << before;
    processor->releaseResources();
}

TEST_F(EditorTest, KnobsShowOutOfRangeValuesClampedAndNeverWriteThemBack)
{
    play_horn_on_first_channel();
    auto* room_w = control<juce::Slider>(*editor, "_room_size_w_knob");
    auto* listener_x = control<juce::Slider>(*editor, "_listener_loc_x_knob");
    struct Case
    {
        juce::Slider* knob;
        int id;
        float value;
    };
    for (const Case& c : {Case{room_w, 138, 150.0f}, Case{room_w, 138, 0.5f}, Case{listener_x, 141, -80.0f}}) {
        engine->set_param(c.id, c.value, -1, -1, -1, true);
        const float kept = engine->get_param(c.id, -1, -1, -1);
        editor->timerCallback();
        EXPECT_EQ(c.knob->getValue(), shown(*c.knob, kept));
        EXPECT_EQ(engine->get_param(c.id, -1, -1, -1), kept) << c.id << " " << c.value;
    }
    processor->releaseResources();
}

TEST_F(EditorTest, TogglesAndRadioButtonsSetTheEngine)
{
    play_horn_on_first_channel();
    editor->timerCallback();
    struct Case
    {
        const char* name;
        bool state;
        int id;
        float want;
    };
    const Case cases[] = {
        {"_keyswitch_start_all_chans", false, 147, 0}, {"_keyswitch_start_all_chans", true, 147, 1},
        {"_delay_for_expression_all_chans", false, 146, 0}, {"_delay_for_expression_all_chans", true, 146, 1},
        {"_delay_for_expression", false, 79, 0},       {"_delay_for_expression", true, 79, 1},
        {"_golden_ratio", false, 143, 0},              {"_golden_ratio", true, 143, 1},
        {"_constrain_ratio", true, 144, 1},            {"_constrain_ratio", false, 144, 0},
        {"_talvex_pitch_wheel", false, 58, 0},         {"_talvex_pitch_wheel", true, 58, 1},
        {"_midi_cc_all", false, 150, 0},               {"_midi_cc_all", true, 150, 1},
        {"_midi_pan", true, 56, 4},                    {"_direct", true, 56, 0},
        {"_two_walls", true, 56, 1},                   {"_four_walls", true, 56, 2},
    };
    for (const Case& c : cases) {
        auto* b = control<juce::Button>(*editor, c.name);
        ASSERT_NE(b, nullptr) << c.name;
        b->setToggleState(!c.state, juce::dontSendNotification);
        b->setToggleState(c.state, juce::sendNotificationSync);
        EXPECT_EQ(engine->get_param(c.id, -1, -1, -1), c.want) << c.name << " " << c.state;
    }
    // "no pgm chngs" switches the blocking of all sixteen channels.
    auto* block = control<juce::Button>(*editor, "_block_midi_program_changes");
    for (const bool state : {false, true, false}) {
        block->setToggleState(!state, juce::dontSendNotification);
        block->setToggleState(state, juce::sendNotificationSync);
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(engine->get_param(122 + c, -1, -1, -1), state ? 1.0f : 0.0f) << c;
    }
    // "tips" switches the tooltips of every panel.
    auto* tips = control<juce::Button>(*editor, "_tool_tips");
    for (const bool state : {false, true}) {
        tips->setToggleState(state, juce::sendNotificationSync);
        EXPECT_EQ(CTalvexTooltipWindow::_enabled, state);
        // A panel opened afterwards shows the process-wide switch.
        auto other = std::unique_ptr<juce::AudioProcessorEditor>(processor->createEditor());
        EXPECT_EQ(control<juce::Button>(*dynamic_cast<TalvexEditor*>(other.get()), "_tool_tips")->getToggleState(),
                  state);
    }
    processor->releaseResources();
}

TEST_F(EditorTest, KnobsSetTheEngineAndShowWhatItKept)
{
    play_horn_on_first_channel();
    engine->set_param(55, 3.0f, -1, -1, -1, true);  // section knobs take part
    engine->set_param(143, 0.0f, -1, -1, -1, true);  // the room's sides are set one by one
    engine->set_param(144, 0.0f, -1, -1, -1, true);
    editor->timerCallback();
    for (juce::Slider* k : editor->knobs) {
        const int id = getComponentTag(k);
        SCOPED_TRACE(k->getName());
        // One step from what the knob shows, inside its range.
        const double target = k->getValue() + (k->getValue() + 1.0 <= k->getMaximum() ? 1.0 : -1.0);
        k->setValue(target, juce::sendNotificationSync);
        const float kept = engine->get_param(id, -1, -1, -1);
        EXPECT_NEAR(kept, target, 0.5);
        EXPECT_EQ(k->getValue(), shown(*k, kept));
    }
    processor->releaseResources();
}

TEST_F(EditorTest, KeyswitchBoxSetsTheStartNote)
{
    play_horn_on_first_channel();
    auto* box = control<juce::ComboBox>(*editor, "_keyswitch_start_box");
    const int item_notes[] = {-1, 0, 21, 28, 36, 36, 48, 48};
    for (int id = 1; id <= 8; ++id) {
        box->setSelectedId(id == 1 ? 2 : 1, juce::dontSendNotification);
        box->setSelectedId(id, juce::sendNotificationSync);
        EXPECT_EQ(engine->get_keyswitch_start(), item_notes[id - 1]) << id;
    }
    struct Typed
    {
        const char* text;
        int note;
    };
    const Typed typed[] = {{"C4", 60},  {"c-1", 0},  {"A0", 21},  {"Bb3", 58}, {"B#3", 48}, {"Cb4", 71},
                           {"F#", 66},  {"C10", 21}, {"200", 21}, {"Off", 21}, {"off", -1}, {"OFF", -1},
                           {"64", 64},  {"", 21}};
    for (const Typed& t : typed) {
        engine->set_keyswitch_start(5);
        EXPECT_EQ(typed_keyswitch_note(t.text), t.note) << t.text;
        box->setText(t.text, juce::dontSendNotification);
        editor->comboBoxChanged(box);
        EXPECT_EQ(engine->get_keyswitch_start(), t.note) << t.text;
    }
    // The refresh shows the start note.
    struct Shown
    {
        int note;
        const char* text;
    };
    for (const Shown& s : {Shown{-1, "keyswitch off"}, Shown{21, "A0 (21)"}, Shown{127, "G9 (127)"},
                           Shown{-5, "OFF (-5)"}, Shown{60, "C4 (60)"}}) {
        engine->set_keyswitch_start(static_cast<signed char>(s.note));
        engine->set_dirty(1);
        editor->timerCallback();
        EXPECT_EQ(box->getText(), s.text) << s.note;
        EXPECT_EQ(box->getSelectedId(), 0) << s.note;
    }
    // The item whose text is shown still reaches the engine when chosen.
    engine->set_keyswitch_start(21);
    engine->set_dirty(1);
    editor->timerCallback();
    engine->set_keyswitch_start(5);
    box->setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(engine->get_keyswitch_start(), 21);
    processor->releaseResources();
}

// A host's block with a modulation controller on the first channel, then the panel's
// timer tick. Controllers make the engine report a change, so every tick refreshes.
void host_block_and_tick(TalvexProcessor& processor, TalvexEditor& editor, int value)
{
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, value & 0x7f), 100);
    buffer.clear();
    processor.processBlock(buffer, midi);
    EXPECT_EQ(processor.engine->get_dirty(), 1) << "the controller made no change to show";
    editor.timerCallback();
}

TEST_F(EditorTest, KeyswitchBoxKeepsWhatIsTypedWhileControllersStream)
{
    play_horn_on_first_channel();
    auto* box = control<CTalvexKeyswitchBox>(*editor, "_keyswitch_start_box");
    juce::Label* label = box->text_label();
    ASSERT_NE(label, nullptr);
    engine->set_keyswitch_start(21);
    host_block_and_tick(*processor, *editor, 0);
    EXPECT_EQ(box->getText(), "A0 (21)");

    // Typed key by key, with a controller and a refresh before and after each key.
    box->showEditor();
    juce::TextEditor* typing = label->getCurrentTextEditor();
    ASSERT_NE(typing, nullptr);
    typing->setText({}, false);
    int value = 1;
    juce::String typed;
    for (const char key : std::string("D5")) {
        host_block_and_tick(*processor, *editor, value++);
        ASSERT_EQ(label->getCurrentTextEditor(), typing) << "the editor closed after \"" << typed << "\"";
        typing->keyPressed(juce::KeyPress(key, 0, static_cast<juce::juce_wchar>(key)));
        typed += key;
        host_block_and_tick(*processor, *editor, value++);
        ASSERT_EQ(label->getCurrentTextEditor(), typing) << "the editor closed after \"" << typed << "\"";
        EXPECT_EQ(typing->getText(), typed);
    }

    // Committed as the return key commits it: the box hands the text to its listener
    // from a message of its own; a refresh that comes first leaves the text, and the
    // typed note reaches the engine.
    label->hideEditor(false);
    host_block_and_tick(*processor, *editor, value++);
    EXPECT_EQ(box->getText(), "D5");
    for (int i = 0; i < 200 && engine->get_keyswitch_start() != 74; ++i)
        dispatch_messages_for(10);
    EXPECT_EQ(engine->get_keyswitch_start(), 74);
    host_block_and_tick(*processor, *editor, value++);
    EXPECT_EQ(box->getText(), "D5 (74)");

    // The same with the return key itself.
    box->showEditor();
    typing = label->getCurrentTextEditor();
    ASSERT_NE(typing, nullptr);
    typing->setText({}, false);
    for (const char key : std::string("E2")) {
        typing->keyPressed(juce::KeyPress(key, 0, static_cast<juce::juce_wchar>(key)));
        host_block_and_tick(*processor, *editor, value++);
        ASSERT_EQ(label->getCurrentTextEditor(), typing);
    }
    typing->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    for (int i = 0; i < 200 && engine->get_keyswitch_start() != 40; ++i)
        dispatch_messages_for(10);
    EXPECT_EQ(engine->get_keyswitch_start(), 40);
    host_block_and_tick(*processor, *editor, value++);
    EXPECT_EQ(box->getText(), "E2 (40)");

    // A note set while the user types is shown once the typing is abandoned, at the
    // next tick even when nothing else changed.
    box->showEditor();
    ASSERT_NE(label->getCurrentTextEditor(), nullptr);
    engine->set_keyswitch_start(28);
    host_block_and_tick(*processor, *editor, value++);
    EXPECT_TRUE(label->isBeingEdited());
    label->getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    for (int i = 0; i < 200 && label->isBeingEdited(); ++i)
        dispatch_messages_for(10);
    EXPECT_FALSE(label->isBeingEdited());
    EXPECT_EQ(engine->get_dirty(), 0);
    editor->timerCallback();
    EXPECT_EQ(box->getText(), "E1 (28)");
    EXPECT_EQ(engine->get_keyswitch_start(), 28);

    // An item chosen whose text is the one shown ("keyswitch off" while it is off), with
    // a refresh before the box hands the choice over: the choice is taken as it is, and
    // later refreshes follow the engine again.
    engine->set_keyswitch_start(-1);
    host_block_and_tick(*processor, *editor, value++);
    const juce::String off = box->getText();
    EXPECT_EQ(off, keyswitch_text(-1));
    box->setSelectedId(1);
    host_block_and_tick(*processor, *editor, value++);
    dispatch_messages_for(50);
    EXPECT_EQ(engine->get_keyswitch_start(), -1);
    engine->set_keyswitch_start(36);
    host_block_and_tick(*processor, *editor, value++);
    EXPECT_EQ(box->getText(), keyswitch_text(36));
    processor->releaseResources();
}

TEST_F(EditorTest, ProgramButtonsAndNotesOff)
{
    play_horn_on_first_channel();
    int mode = -1;
    const int horn = engine->get_program_ix(0, &mode);
    const int programs = engine->get_program_cnt();
    const float players = engine->get_param(55, -1, -1, -1);
    auto click = [&](const char* name) { editor->buttonClicked(control<juce::Button>(*editor, name)); };

    // "load default" brings back the library's settings of the program.
    engine->set_param(55, players + 1.0f, -1, -1, -1, true);
    click("_load_default");
    EXPECT_EQ(engine->get_param(55, -1, -1, -1), players);

    // A user program: "save default" keeps its settings, "delete" removes it.
    engine->set_program_name(0, "my_horn");
    ASSERT_EQ(engine->get_program_cnt(), programs + 1);
    // Every program menu follows the library at the next tick: an item names its program
    // by its place, so a menu left as it was would choose the wrong program.
    juce::ComboBox& menu = dynamic_cast<TalvexChannelGrid*>(child("TalvexChannelGrid"))->cell(3)._program_box;
    const auto entries = [&] {
        engine->set_dirty(1);
        editor->timerCallback();
        return menu.getRootMenu()->getNumItems();
    };
    const int listed = entries();
    engine->set_param(55, players + 2.0f, -1, -1, -1, true);
    click("_save_default");
    engine->set_param(55, players, -1, -1, -1, true);
    click("_load_default");
    EXPECT_EQ(engine->get_param(55, -1, -1, -1), players + 2.0f);
    click("_program_delete");
    EXPECT_EQ(engine->get_program_cnt(), programs);
    EXPECT_EQ(engine->get_program_ix(0, &mode), -1);
    EXPECT_EQ(entries(), listed - 1);

    // "notes off" silences a held note.
    engine->set_channel_program(0, horn);
    engine->set_channel_playing_mode(0, 0);
    editor->keyboard_state.noteOn(1, 55, 1.0f);
    ASSERT_GT(render(40), 1.0e-3f);
    click("_all_notes_off");
    render(400);
    EXPECT_LT(render(10), 1.0e-4f);
    editor->keyboard_state.noteOff(1, 55, 0.0f);
    // The notice button does nothing.
    engine->set_dirty(0);
    click("_notice_button");
    EXPECT_EQ(engine->get_dirty(), 0);
    processor->releaseResources();
}

std::vector<std::string> g_opened;
void record_opened(const char* url) { g_opened.push_back(url ? url : ""); }

// A controller that changes a program parameter after a MIDI program change makes the
// channel's private copy in storage prepared ahead; the processor's message thread
// prepares it again, so the next program change and controller on that channel, a
// moment later in the same playback, make their copy too (no other message-thread
// call comes in between).
TEST_F(EditorTest, EachProgramChangeAndControllerMakesItsCopy)
{
    processor->prepareToPlay(44100.0, 512);
    auto* core = static_cast<CSynthCore*>(engine);
    auto index_of = [&](const std::string& wanted) {
        for (int p = 0; p < engine->get_program_cnt(); ++p) {
            char name[256] = {};
            engine->get_program_name(p, name);
            if (wanted == name)
                return p;
        }
        return -1;
    };
    juce::AudioBuffer<float> buffer(2, 512);
    auto block = [&](juce::MidiBuffer& midi) {
        buffer.clear();
        processor->processBlock(buffer, midi);
        midi.clear();
    };
    juce::MidiBuffer midi;
    for (const int cc : {99, 98, 6, 38})
        midi.addEvent(juce::MidiMessage::controllerEvent(1, cc, cc == 98 ? 104 : 0), 0);
    block(midi);
    const char* const programs[] = {"horns4", "horn", "horns4"};
    int value = 10;
    for (const char* name : programs) {
        SCOPED_TRACE(name);
        const int p = index_of(name);
        ASSERT_GE(p, 0);
        const int bank = engine->get_bank(p, 0);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, (bank >> 7) & 0x7F), 0);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 32, bank & 0x7F), 1);
        midi.addEvent(juce::MidiMessage::programChange(1, engine->get_patch(p, 0)), 2);
        block(midi);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 10, value), 0);
        value += 50;
        block(midi);
        const CRefcntPtr<CInstrProgram>& program = core->channel_at(0)->chan_new.program;
        ASSERT_TRUE(program);
        EXPECT_EQ(program->name, name);
        EXPECT_TRUE(program->is_modified_copy);
        // A moment of the message thread, as a host's playback has between such changes.
        dispatch_messages_for(200);
    }
}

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
            EXPECT_EQ(g_opened, std::vector<std::string>{file_url_from_path(CSynthCore::help_path())});
        } else {
            EXPECT_TRUE(g_opened.empty()) << c.path;
            EXPECT_NE(said.find("no user's guide installed at " + c.path), std::string::npos) << said;
        }
    }

    // The button opens nothing where no guide is installed.
    if (!juce::File(CSynthCore::help_path()).exists()) {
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
        if (std::getenv("TALVEX_UNDER_XVFB") == nullptr && std::system("command -v Xvfb >/dev/null 2>&1") == 0) {
            setenv("TALVEX_UNDER_XVFB", "1", 1);
            std::vector<char*> args = {const_cast<char*>(TALVEX_WITH_DISPLAY_PATH), const_cast<char*>("/proc/self/exe")};
            char self[4096];
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            if (n > 0) {
                self[n] = '\0';
                args[1] = self;
            }
            for (int i = 1; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            execv(TALVEX_WITH_DISPLAY_PATH, args.data());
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
