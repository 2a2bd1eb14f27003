/*
 * Checks the grid of channel cells against the engine: where the cells lie, what they show, and
 * what a click or an incoming MIDI event changes. The cells are brought up to date by explicit
 * calls: a test changes the engine, then one of the two helpers passes the engine's state to the
 * cells in turn. Clicks go the other way, from a cell to the engine's current channel, and the
 * mouse handlers are called directly, so no message loop has to run. The last two tests use a
 * single cell outside a grid, one of them without a processor.
 */
#include "gui/ChannelGrid.h"
#include "gui_fixture.h"

namespace {

void refresh(TalvexChannelGrid& grid, TalvexProcessor* processor)
{
    // Read once before the loop, so that the cells are compared with the same channel and at most
    // one ends up selected.
    const int current = processor->engine->get_current_chan_ix();
    for (int i = 0; i < TalvexChannelGrid::kNumCells; ++i)
        grid.cell(i).update_display(current, processor);
}

// A poll shows the activity since the one before and uses it up, so a second poll with no MIDI in
// between puts the lights out.
void poll_lights(TalvexChannelGrid& grid, ISynthCore* engine)
{
    for (int i = 0; i < TalvexChannelGrid::kNumCells; ++i)
        grid.cell(i).update_midi_led(engine);
}

}  // namespace

TEST_F(GuiTest, GridPlacesSixteenNumberedCells)
{
    TalvexChannelGrid grid(processor.get());
    EXPECT_EQ(grid.getWidth(), 408);
    EXPECT_EQ(grid.getHeight(), 142);
    for (int i = 0; i < 16; ++i) {
        TalvexChanGridBox& c = grid.cell(i);
        // The cells are one pixel larger than their spacing, so neighbours overlap by one pixel:
        // cell 5 (column 1, row 1) starts at x 101, y 35, and cell 4 beside it still covers x 101.
        // The last cell ends at 405 by 141, inside the grid.
        EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(101 * (i % 4), 35 * (i / 4), 102, 36)) << i;
        EXPECT_EQ(c._chan_num_label.getText(), juce::String(i + 1));
        EXPECT_EQ(c._midi_led.getWidth(), 7);
        EXPECT_EQ(c._midi_led.getHeight(), 7);
    }
}

TEST_F(GuiTest, GridShowsProgramsModesAndTheCurrentChannel)
{
    // Mode 1 is set below, so the program needs at least two modes.
    const int several = program_with_modes(true);
    ASSERT_GE(several, 0);
    engine->set_channel_program(5, several);
    engine->set_channel_playing_mode(5, 1);
    engine->set_current_chan_ix(5);

    TalvexChannelGrid grid(processor.get());
    refresh(grid, processor.get());
    for (int i = 0; i < 16; ++i) {
        TalvexChanGridBox& c = grid.cell(i);
        int mode = -1;
        const int program = engine->get_program_ix(i, &mode);
        // A negative program means that the channel plays none; both texts are then a single
        // space, not an empty string.
        if (program < 0) {
            EXPECT_EQ(c._program_box.getText(), " ") << i;
            EXPECT_EQ(c._playing_mode_label.getText(), " ") << i;
        } else {
            EXPECT_EQ(c._program_box.getText(), juce::String(program_name(program))) << i;
            EXPECT_EQ(c._playing_mode_label.getText(), juce::String(mode_name(program, mode))) << i;
        }
        EXPECT_EQ(c._selected, i == 5) << i;
    }
    EXPECT_EQ(grid.cell(5)._playing_mode_label.getText(), juce::String(mode_name(several, 1)));
    EXPECT_NE(grid.cell(0)._program_box.getText(), " ");  // the first channel plays the first program

    // The old cell has to lose its selection in the same refresh that gives it to the new one.
    engine->set_current_chan_ix(9);
    refresh(grid, processor.get());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(grid.cell(i)._selected, i == 9) << i;
}

TEST_F(GuiTest, ClickingACellMakesItsChannelCurrent)
{
    TalvexChannelGrid grid(processor.get());
    grid.setBounds(0, 0, 408, 142);
    TalvexChanGridBox& c = grid.cell(7);
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> at(5.0f, 30.0f);
    const juce::MouseEvent click(source, at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(),
                                 at, juce::Time::getCurrentTime(), 1, false);
    c.mouseDown(click);
    EXPECT_EQ(engine->get_current_chan_ix(), 7);
    // The event is translated from cell 7 at (303, 35) to cell 3 at (303, 0), so its y goes from
    // 30 to 65, below a cell 36 pixels high. The release still selects the channel.
    grid.cell(3).mouseUp(click.getEventRelativeTo(&grid.cell(3)));
    EXPECT_EQ(engine->get_current_chan_ix(), 3);
}

TEST_F(GuiTest, ActivityLightLightsAfterMidiAndGoesOutAtTheNextPoll)
{
    TalvexChannelGrid grid(processor.get());
    // This poll gives the starting state, so that a light seen later comes from the event sent
    // below.
    poll_lights(grid, engine);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(grid.cell(i)._midi_led.getState(), juce::Button::buttonNormal) << i;

    // The status byte is 0xB3 (179), which does not fit a signed char; without the cast the braces
    // would reject it as a narrowing conversion. Its low four bits count channels from 0, hence
    // cell 3.
    signed char controller[3] = {static_cast<signed char>(0xB0 | 3), 7, 100};  // volume on channel 4
    engine->process_event(controller, 0, 0, nullptr);
    poll_lights(grid, engine);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(grid.cell(i)._midi_led.getState(), i == 3 ? juce::Button::buttonDown : juce::Button::buttonNormal)
            << i;

    poll_lights(grid, engine);  // no MIDI since the last poll
    EXPECT_EQ(grid.cell(3)._midi_led.getState(), juce::Button::buttonNormal);

    grid.cell(3).update_midi_led(nullptr);  // no engine: nothing happens
}

TEST_F(GuiTest, ACellRewritesItsTextsWhenAsked)
{
    TalvexChanGridBox cell(processor.get(), 0);
    cell.update_display(0, processor.get());
    const juce::String shown = cell._program_box.getText();
    // A marker the engine knows nothing of: if it survives an update, the cell did not rewrite its
    // text.
    cell._program_box.setText("typed", juce::dontSendNotification);
    cell.update_display(0, processor.get());  // nothing changed in the engine
    EXPECT_EQ(cell._program_box.getText(), "typed");
    // The request forces one rewrite although the program and mode are the same, and the update
    // clears it again.
    cell._refresh_requested = true;
    cell.update_display(0, processor.get());
    EXPECT_EQ(cell._program_box.getText(), shown);
    EXPECT_FALSE(cell._refresh_requested);
}

TEST_F(GuiTest, CellWithoutEngineDoesNothing)
{
    TalvexChanGridBox orphan(nullptr, 4);
    orphan.update_display(4, nullptr);
    EXPECT_FALSE(orphan._selected);
    EXPECT_EQ(orphan._program_box.getNumItems(), 1);  // only the empty entry
    orphan._program_box.setSelectedId(-1, juce::sendNotificationSync);
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &orphan, &orphan, juce::Time(), {}, juce::Time(), 1, false);
    orphan.mouseDown(click);
    // Cell 4 was clicked, but without a processor it has no way to the fixture's engine, which
    // stays on channel 0.
    EXPECT_EQ(engine->get_current_chan_ix(), 0);
}
