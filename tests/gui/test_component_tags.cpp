/*
 * Checks the integer tag a component carries and how a tag is turned into a parameter. A tag names
 * either a parameter, which stands for itself, or a fader slot, which the engine's map translates
 * for a program and mode. Extra high bits carry a request and must survive the translation. The
 * last test searches for a mapped slot first, since the map depends on the loaded programs.
 */
#include <climits>

#include "gui/ComponentTags.h"
#include "gui_fixture.h"

TEST(ComponentTags, RoundTripAndDefaults)
{
    juce::Component c;
    EXPECT_EQ(getComponentTag(&c), 0);  // never tagged
    EXPECT_EQ(getComponentTag(nullptr), 0);
    // 0 is also the answer for an untagged component, so the two cannot be told apart; the int
    // limits show that no bits are lost.
    for (int tag : {0, 67, 161, 0x10A1, 88 + 15, static_cast<int>(kParamNone), -5, INT_MAX, INT_MIN}) {
        setComponentTag(&c, tag);
        EXPECT_EQ(getComponentTag(&c), tag);
    }
    setComponentTag(&c, 161);
    setComponentTag(&c, 0x1046);
    EXPECT_EQ(getComponentTag(&c), 0x1046);  // only the last value stays
    setComponentTag(nullptr, 5);             // nothing to tag: no crash
}

TEST(ComponentTags, SlotTags)
{
    // The extra bits are ignored: 0x1000 | 161 is still slot 161. Both ends of the range, 161 and
    // 224, count as slots, and 67 is a slot on its own.
    for (int tag : {67, 161, 224, 0x1000 | 161, 0x1000 | 67, 0x800 | 200})
        EXPECT_TRUE(is_fader_slot_tag(tag)) << tag;
    for (int tag : {0, 66, 68, 70, 160, 225, 227, 88, 0x1000 | 70})
        EXPECT_FALSE(is_fader_slot_tag(tag)) << tag;
}

TEST_F(GuiTest, ResolvingATagGoesThroughTheGuiMapAndKeepsTheRequestBits)
{
    // A slot some program maps, and one no program maps.
    int prog = -1, slot = -1;
    // Both loop conditions test slot, so the search stops at the first hit and prog and slot
    // belong together.
    for (int p = 0; p < engine->get_program_cnt() && slot < 0; ++p)
        for (int s = kFirstFaderSlot; s <= 170 && slot < 0; ++s)
            if (engine->get_param_ix_in_gui_map(static_cast<ParamIx>(s), p, 0) != kParamNone) {
                prog = p;
                slot = s;
            }
    ASSERT_GE(slot, 0);
    const int q = engine->get_param_ix_in_gui_map(static_cast<ParamIx>(slot), prog, 0);
    EXPECT_EQ(resolve_component_tag(engine, slot, prog, 0), q);
    EXPECT_EQ(resolve_component_tag(engine, slot | kCcAssignFlag, prog, 0), q | kCcAssignFlag);

    EXPECT_EQ(resolve_component_tag(engine, 161, -1, -1), kParamNone);  // no program
    EXPECT_EQ(resolve_component_tag(engine, 224, prog, 0), kParamNone);  // a slot no map names
    EXPECT_EQ(resolve_component_tag(engine, 70, prog, 0), 70);           // a parameter stands for itself
    EXPECT_EQ(resolve_component_tag(engine, 0x1046, prog, 0), 0x1046);
    EXPECT_EQ(resolve_component_tag(engine, kParamNone, prog, 0), kParamNone);
    EXPECT_EQ(resolve_component_tag(nullptr, 70, prog, 0), kParamNone);  // no engine
}
