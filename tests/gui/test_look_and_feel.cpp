/*
 * Checks how the widgets are drawn by the look and feel that the processors share and that is
 * installed as JUCE's default. Widgets are painted into images without a window, and single pixels
 * or areas are compared with fixed colours. Creating the processor in the fixture comes first, as
 * it makes the look and feel the default that the widgets pick up. The last test works on the
 * tooltip window which that look and feel owns, and on the switch that keeps it hidden.
 */
#include "gui/ChannelGrid.h"
#include "gui/ControllerComboBox.h"
#include "gui/FaderRow.h"
#include "gui/KeyswitchComboBox.h"
#include "gui/TalvexLookAndFeel.h"
#include "gui/TalvexTooltipWindow.h"
#include "gui_fixture.h"

TEST_F(GuiTest, ProcessorsShareOneLookAndFeelAsTheDefault)
{
    ASSERT_NE(TalvexProcessor::_talvex_look_and_feel, nullptr);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), TalvexProcessor::_talvex_look_and_feel);
    CTalvexLookAndFeel& lf = *TalvexProcessor::_talvex_look_and_feel;
    EXPECT_EQ(lf.findColour(juce::TextButton::buttonOnColourId), juce::Colour(0x60f0f0f0));
    EXPECT_EQ(lf.findColour(juce::TextEditor::highlightColourId), juce::Colour(0xffcfcfcf));
    juce::Slider slider;
    EXPECT_EQ(lf.getSliderThumbRadius(slider), 5);

    juce::TextButton button("b");
    button.setSize(40, 38);
    // The height follows the button's size, 15 for a height of 38 and 9 for 12, until a "FontSize"
    // property overrides it: the same 12-pixel button then gets 13.
    EXPECT_EQ(CTalvexLookAndFeel::button_text_height(button), 15.0f);
    button.setSize(40, 12);
    EXPECT_EQ(CTalvexLookAndFeel::button_text_height(button), 9.0f);
    button.getProperties().set("FontSize", 13);
    EXPECT_EQ(CTalvexLookAndFeel::button_text_height(button), 13.0f);
}

TEST_F(GuiTest, EveryWidgetPaintsAtItsSize)
{
    TalvexChannelGrid grid(processor.get());
    TalvexFader row(processor.get());
    row.set_tag(kParamLevel);
    row.update_display(processor.get(), -1, -1);
    CTalvexKeyswitchBox keyswitch;
    keyswitch.setSize(89, 31);
    keyswitch.fill_keyswitch_items();
    juce::TextButton empty_button("zero");  // no size: draws no background
    juce::ToggleButton toggle("toggle");
    toggle.setSize(68, 29);
    toggle.setToggleState(true, juce::dontSendNotification);
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxAbove);
    knob.setSize(40, 50);
    juce::TextEditor editor;
    editor.setSize(60, 20);

    juce::Component* widgets[] = {&grid, &grid.cell(0), &row, &row._midicc, &keyswitch, &empty_button, &toggle, &knob,
                                  &editor};
    for (juce::Component* w : widgets) {
        // An empty area gives a null image of 0 by 0, so the button without a size passes the same
        // checks.
        juce::Image image = w->createComponentSnapshot(w->getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getWidth(), w->getWidth()) << w->getName();
        EXPECT_EQ(image.getHeight(), w->getHeight()) << w->getName();
    }
}

TEST_F(GuiTest, FixedColoursShowWhereTheyBelong)
{
    // A cell's light: red when lit, see-through when out.
    TalvexChanGridBox cell(processor.get(), 3);
    // The light is 7 pixels wide and high, so an offset of 3 hits its centre, away from any
    // softened edge.
    const int lx = cell._midi_led.getX() + 3, ly = cell._midi_led.getY() + 3;
    EXPECT_EQ(pixel_of(cell, lx, ly).getAlpha(), 0);
    cell._midi_led.setState(juce::Button::buttonDown);
    EXPECT_EQ(pixel_of(cell, lx, ly), juce::Colour(0xffff0000));

    // A cell's highlight fills its free corner; the plain cell leaves it clear.
    EXPECT_EQ(pixel_of(cell, 5, 25).getAlpha(), 0);
    // Set directly, with no repaint request: the snapshot paints the cell anew.
    cell._selected = true;
    const juce::Colour lit = pixel_of(cell, 5, 25);
    // The image stores colours multiplied by alpha, which loses precision: 0x80 (128) at alpha
    // 0x70 (112) is kept as 56 and comes back as about 127. Hence the small tolerances.
    EXPECT_NEAR(lit.getAlpha(), 0x70, 1);
    EXPECT_NEAR(lit.getRed(), 0x80, 2);

    // A knob's fill (drawn by the framework at 0.7 of its alpha while the mouse is
    // elsewhere), a fader's thumb and track, a controller box's background.
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xffd2a600));
    knob.setRange(0.0, 1.0);
    knob.setValue(1.0);
    knob.setSize(40, 40);
    // 0.7 of 255 is about 178, so the lowest accepted alpha, 0xb0 (176), sits just under it.
    EXPECT_TRUE(has_rgb(knob.createComponentSnapshot(knob.getLocalBounds()), knob.getLocalBounds(),
                        juce::Colour(0xffd2a600), 0xb0));

    TalvexFader row(processor.get());
    row.set_tag(kParamLevel);
    row.update_display(processor.get(), -1, -1);
    // One snapshot serves both searches; the slider's bounds are relative to the row, as are the
    // image's pixels.
    juce::Image fader = row.createComponentSnapshot(row.getLocalBounds());
    EXPECT_TRUE(has_colour(fader, row._slider.getBounds(), juce::Colour(0xffd2a600)));  // thumb
    EXPECT_TRUE(has_colour(fader, row._slider.getBounds(), juce::Colour(0xff2c2c2c)));  // track
    EXPECT_EQ(pixel_of(row._midicc, 1, 1), juce::Colour(0xff404040));
}

TEST_F(GuiTest, TooltipSwitchKeepsTheWindowHidden)
{
    CTalvexTooltipWindow& tips = TalvexProcessor::_talvex_look_and_feel->tooltip_window;
    // The switch is static and outlives this test, so it is turned on again below.
    CTalvexTooltipWindow::_enabled = false;
    tips.setVisible(true);
    EXPECT_FALSE(tips.isVisible());
    CTalvexTooltipWindow::_enabled = true;
    tips.setVisible(true);
    EXPECT_TRUE(tips.isVisible());
    // Hiding works with the switch on and leaves no tooltip window open after the test.
    tips.setVisible(false);
    EXPECT_FALSE(tips.isVisible());
}
