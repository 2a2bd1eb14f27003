/*
 * Checks a fader row, which joins a label, a slider and a controller box for one parameter. A test
 * gives the row a tag, then calls update_display, which resolves the tag for a program and mode
 * and loads name, range, value and controller from the engine. Moving the slider or choosing a
 * controller writes back through the processor's engine pointer. Several tests swap that pointer
 * for a wrapper or null and put the real engine back before they end. The rest covers rows with
 * nothing to control, which must be disabled and write nothing.
 */
#include <cmath>
#include <limits>

#include "ForwardingEngine.h"
#include "gui/ComponentTags.h"
#include "gui/FaderRow.h"
#include "gui_fixture.h"

namespace {

// The first fader slot that the current channel's program maps to a parameter with a
// range of its own; the parameter through *param.
int mapped_slot(ISynthCore* engine, int* param)
{
    // Program and mode come from the current channel, so the caller selects the channel first.
    // With no program, prog is negative and the map gives no parameter.
    int mode = -1;
    const int prog = engine->get_program_ix(engine->get_current_chan_ix(), &mode);
    for (int s = kFirstFaderSlot; s <= 170; ++s) {
        const int q = engine->get_param_ix_in_gui_map(static_cast<ParamIx>(s), prog, mode);
        // An empty range would leave the slider disabled, and parameters from kFirstSynthParam on
        // are left out, so the slot returned can be moved by a test.
        if (q != kParamNone && q < kFirstSynthParam && engine->get_param_max(q) > engine->get_param_min(q)) {
            *param = q;
            return s;
        }
    }
    // *param is left as it was when nothing matches.
    return -1;
}

}  // namespace

// Fader rows on the first channel, which plays the first program.
class FaderRowTest : public GuiTest
{
protected:
    // Tags the row with the first slot the first channel maps and shows it; the
    // parameter through *param. False when no slot is mapped.
    bool show_mapped_slot(TalvexFader& row, int* param)
    {
        // This has to come before the search, which asks the engine for its current channel.
        engine->set_current_chan_ix(0);
        const int slot = mapped_slot(engine, param);
        if (slot < 0)
            return false;
        // The tag only says what to show; the range and value arrive with the update that follows.
        row.set_tag(slot);
        row.update_display(processor.get(), -1, -1);
        return true;
    }
};

TEST_F(GuiTest, FaderRowShowsTheSlotsParameterForTheChannelsProgramAndMode)
{
    engine->set_current_chan_ix(0);
    int q = -1;
    const int slot = mapped_slot(engine, &q);
    ASSERT_GE(slot, 0);
    int mode = -1;
    const int prog = engine->get_program_ix(0, &mode);

    TalvexFader row(processor.get());
    row.set_tag(slot);
    EXPECT_EQ(getComponentTag(&row._slider), slot);
    // Slider and controller box share the slot number; the flag tells a controller assignment from
    // a value.
    EXPECT_EQ(getComponentTag(&row._midicc), slot | kCcAssignFlag);
    row.update_display(processor.get(), prog, mode);

    char name[kNameBufferSize] = {};
    engine->get_param_name(static_cast<ParamIx>(q), name, mode, prog);
    // The row remembers the resolved parameter, not the slot it was tagged with.
    EXPECT_EQ(row._last_tag, q);
    EXPECT_EQ(row._label.getText(), juce::String(name));
    EXPECT_TRUE(row._label.isVisible());
    EXPECT_TRUE(row._slider.isEnabled());
    EXPECT_FLOAT_EQ(static_cast<float>(row._slider.getMinimum()), engine->get_param_min(q));
    EXPECT_FLOAT_EQ(static_cast<float>(row._slider.getMaximum()), engine->get_param_max(q));
    // The slider snaps to its step, so it may differ from the engine's value by up to one
    // interval.
    EXPECT_NEAR(row._slider.getValue(), engine->get_param(q, -1, -1, -1), row._slider.getInterval());
    EXPECT_EQ(row._midicc.getText(), "off");

    // Negative indices mean the current channel's program and mode: the same display.
    TalvexFader current(processor.get());
    current.set_tag(slot);
    current.update_display(processor.get(), -1, -1);
    EXPECT_EQ(current._label.getText(), row._label.getText());
}

TEST_F(FaderRowTest, WritesAMovedValueAndShowsWhatTheEngineKept)
{
    int q = -1;
    TalvexFader row(processor.get());
    ASSERT_TRUE(show_mapped_slot(row, &q));

    const double lo = row._slider.getMinimum(), hi = row._slider.getMaximum();
    // Snapped beforehand, so that the slider keeps exactly this value and the comparison with the
    // engine does not have to allow for a step. On a range of 0 to 100 with step 1 the target is
    // 30.
    const double target = row._slider.snapValue(lo + 0.3 * (hi - lo), juce::Slider::notDragging);
    row._slider.setValue(target, juce::sendNotificationSync);
    // The tolerance grows with the range, since the engine keeps a float: for a range of 100 it is
    // 0.01.
    EXPECT_NEAR(engine->get_param(q, -1, -1, -1), target, 1e-4 * (hi - lo));
    EXPECT_NEAR(row._slider.getValue(), engine->get_param(q, -1, -1, -1), 1e-6);

    // The number of players is kept as a whole number (halves round down): the slider
    // shows the engine's value after the move.
    TalvexFader players(processor.get());
    // 55 is a parameter number, not a slot, so it resolves to itself and needs no map entry.
    players.set_tag(55);
    players.update_display(processor.get(), -1, -1);
    ASSERT_TRUE(players._slider.isEnabled());
    players._slider.setValue(2.5, juce::sendNotificationSync);
    EXPECT_EQ(engine->get_param(55, -1, -1, -1), 2.0f);
    // 2.5 was sent and the engine kept 2, so the slider must have read the value back after
    // writing it.
    EXPECT_EQ(players._slider.getValue(), 2.0);

    // A refresh sets the value without writing back.
    engine->set_param(55, 7.0f, -1, -1, -1, true);
    players.update_display(processor.get(), -1, -1);
    EXPECT_EQ(players._slider.getValue(), 7.0);
    EXPECT_EQ(engine->get_param(55, -1, -1, -1), 7.0f);
}

TEST_F(GuiTest, FaderRowStepFollowsTheParametersRange)
{
    // Parameters by their limits: -1..1, -18..18, 0..127, -100..100, 50..8000, 413..467.
    const struct { int param; double step; } cases[] = {
        {12, 0.01}, {1, 0.1}, {kParamLevel, 1.0}, {48, 1.0}, {22, 10.0}, {70, 1.0},
    };
    // The step grows with the width of the range: a width of 2 gives 0.01, 36 gives 0.1, 54 to 200
    // give 1, and 7950 gives 10.
    for (const auto& c : cases) {
        TalvexFader row(processor.get());
        row.set_tag(c.param);
        row.update_display(processor.get(), -1, -1);
        EXPECT_EQ(row._slider.getInterval(), c.step) << c.param;
        EXPECT_FLOAT_EQ(static_cast<float>(row._slider.getMinimum()), engine->get_param_min(c.param)) << c.param;
    }
}

TEST_F(FaderRowTest, ControllerBoxAssignsClearsAndShowsTheEnginesAssignment)
{
    int q = -1;
    TalvexFader row(processor.get());
    ASSERT_TRUE(show_mapped_slot(row, &q));
    // Reads the assignment straight from the engine, so the checks do not depend on what the box
    // shows. -1 means no controller.
    auto assigned = [&] { return engine->get_param(q | kCcAssignFlag, -1, -1, -1); };

    row._midicc.setSelectedId(1, juce::sendNotificationSync);  // "mod"
    EXPECT_EQ(assigned(), 1.0f);
    // Blanked without a notification, so the assignment stays and "mod" can only come back through
    // the update.
    row._midicc.setText("", juce::dontSendNotification);
    row.update_display(processor.get(), -1, -1);
    EXPECT_EQ(row._midicc.getText(), "mod");

    row._midicc.setText("3", juce::sendNotificationSync);  // typed
    EXPECT_EQ(assigned(), 3.0f);
    row.update_display(processor.get(), -1, -1);
    EXPECT_EQ(row._midicc.getText(), "3");

    row._midicc.setText("10", juce::sendNotificationSync);  // reserved: clears
    EXPECT_EQ(assigned(), -1.0f);

    row._midicc.setSelectedId(129, juce::sendNotificationSync);
    EXPECT_EQ(assigned(), 129.0f);
    row._midicc.setSelectedId(-1, juce::sendNotificationSync);  // "off"
    EXPECT_EQ(assigned(), -1.0f);
    row.update_display(processor.get(), -1, -1);
    EXPECT_EQ(row._midicc.getText(), "off");
}

TEST_F(GuiTest, FaderRowShowsNothingForAnUnmappedSlotOrAChannelWithoutProgram)
{
    engine->set_current_chan_ix(1);  // a fresh channel plays no program
    int mode = 0;
    ASSERT_EQ(engine->get_program_ix(1, &mode), -1);
    ISynthCore* real = processor->engine;
    CCountingEngine counting(real);
    // The row looks the engine up through the processor, so swapping the pointer is enough to
    // count its writes. Until it is put back, only EXPECT checks are used: a failed ASSERT would
    // return early and leave the processor pointing at a dead local.
    processor->engine = &counting;
    TalvexFader row(processor.get());
    row.set_tag(161);
    row.update_display(processor.get(), -1, -1);
    EXPECT_EQ(row._last_tag, kParamNone);
    EXPECT_FALSE(row._slider.isEnabled());
    EXPECT_FALSE(row._midicc.isEnabled());
    EXPECT_FALSE(row._label.isVisible());
    // Without a parameter the slider falls back to 0 on a range of 0 to 100, so it still has a
    // valid range to draw.
    EXPECT_EQ(row._slider.getValue(), 0.0);
    EXPECT_EQ(row._slider.getMaximum(), 100.0);
    EXPECT_EQ(row._midicc.getText(), "off");
    row.update_display(processor.get(), -1, -1);  // still nothing: unchanged
    EXPECT_EQ(row._last_tag, kParamNone);

    // Moving the greyed slider or choosing a controller writes nothing.
    row._slider.setValue(50.0, juce::sendNotificationSync);
    row._midicc.setSelectedId(1, juce::sendNotificationSync);
    // Counted over both actions, the slider move and the controller choice.
    EXPECT_EQ(counting.writes, 0);
    processor->engine = real;

    // Back on a channel with a program the row shows its parameter again.
    engine->set_current_chan_ix(0);
    int q = -1;
    const int slot = mapped_slot(engine, &q);
    ASSERT_GE(slot, 0);
    row.set_tag(slot);
    row.update_display(processor.get(), -1, -1);
    EXPECT_EQ(row._last_tag, q);
    EXPECT_TRUE(row._label.isVisible());
}

TEST_F(GuiTest, FaderRowOfAParameterWithoutRangeOrOutsideTheTablesMovesNothing)
{
    for (int tag : {100, 500, 2047}) {
        TalvexFader row(processor.get());
        row.set_tag(tag);
        row.update_display(processor.get(), -1, -1);
        // These tags do resolve, unlike an unmapped slot; the row is disabled because there is no
        // range to move in.
        EXPECT_EQ(row._last_tag, tag);
        EXPECT_FALSE(row._slider.isEnabled()) << tag;
        EXPECT_TRUE(std::isfinite(row._slider.getValue()));
        const float before = engine->get_param(tag, -1, -1, -1);
        // Disabling only stops the mouse and keys; setValue still moves the slider and notifies,
        // so the row itself must refuse to write.
        row._slider.setValue(row._slider.getMaximum(), juce::sendNotificationSync);
        EXPECT_EQ(engine->get_param(tag, -1, -1, -1), before) << tag;
    }
}

namespace {
// An engine that answers NaN and infinity where a real one answers numbers.
class CBrokenNumbersEngine : public CCountingEngine
{
public:
    using CCountingEngine::CCountingEngine;
    float get_param(int id, int, int, int) override
    {
        // The same call serves values and controller assignments; the flag bit picks which bad
        // number comes back, so both paths of the row are tested.
        return (id & kCcAssignFlag) ? std::numeric_limits<float>::infinity() : std::nanf("");
    }
    float get_param_min(int) override { return -std::numeric_limits<float>::infinity(); }
    // Comparisons with NaN are false, so a check such as max > min fails here, while max <= min
    // would fail as well and let the range through.
    float get_param_max(int) override { return std::nanf(""); }
};
}  // namespace

TEST_F(GuiTest, FaderRowShowsSaneValuesWhenTheEngineAnswersNaN)
{
    ISynthCore* real = processor->engine;
    CBrokenNumbersEngine broken(real);
    processor->engine = &broken;
    {
        // The inner scope destroys the row while the wrapper is still in place, before the real
        // engine returns.
        TalvexFader row(processor.get());
        row.set_tag(kParamLevel);
        row.update_display(processor.get(), -1, -1);
        EXPECT_TRUE(std::isfinite(row._slider.getValue()));
        EXPECT_TRUE(std::isfinite(row._slider.getMinimum()));
        EXPECT_TRUE(std::isfinite(row._slider.getMaximum()));
        EXPECT_FALSE(row._slider.isEnabled());
        // The infinite assignment must count as none; converting it to an int would be undefined
        // behaviour.
        EXPECT_EQ(row._midicc.getText(), "off");
        row._slider.setValue(row._slider.getMaximum(), juce::sendNotificationSync);
        EXPECT_EQ(broken.writes, 0);
    }
    processor->engine = real;
}

TEST_F(GuiTest, FaderRowWithoutEngineDoesNothing)
{
    TalvexFader row(processor.get());
    row.set_tag(kParamLevel);
    // Shown once with a working engine, so that the row holds a real parameter and an enabled
    // slider when the engine goes away.
    row.update_display(processor.get(), -1, -1);
    const float level = engine->get_param(kParamLevel, -1, -1, -1);
    const float level_cc = engine->get_param(kParamLevel | kCcAssignFlag, -1, -1, -1);

    ISynthCore* real = processor->engine;
    // The fixture's own engine pointer stays valid, so the values can still be compared
    // afterwards. The processor gets its pointer back before TearDown destroys it.
    processor->engine = nullptr;  // as while the processor lets its engine go
    row._slider.setValue(row._slider.getMinimum(), juce::sendNotificationSync);
    row._midicc.setSelectedId(1, juce::sendNotificationSync);
    row.update_display(processor.get(), -1, -1);
    row.update_display(nullptr, -1, -1);
    processor->engine = real;
    EXPECT_EQ(engine->get_param(kParamLevel, -1, -1, -1), level);
    EXPECT_EQ(engine->get_param(kParamLevel | kCcAssignFlag, -1, -1, -1), level_cc);

    TalvexFader orphan;  // no processor at all
    orphan.set_tag(kParamLevel);
    orphan._slider.setValue(50.0, juce::sendNotificationSync);
    orphan.update_display(nullptr, -1, -1);
    // With no processor the tag is never resolved, so this is still -1 and not kParamLevel.
    EXPECT_EQ(orphan._last_tag, -1);
}
