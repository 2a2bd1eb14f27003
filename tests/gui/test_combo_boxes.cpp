/*
 * Checks the texts behind the two kinds of combo box and the boxes filled from them. The
 * controller tests go both ways, from a number to its short text and from typed text back to a
 * number, with -1 for no controller. The box tests then fill a controller box and a keyswitch box
 * and compare ids and texts entry by entry. The last test covers the box class itself, whose text
 * label is replaced whenever the look and feel changes.
 */
#include <climits>
#include <string>
#include <utility>

#include "gui/ControllerComboBox.h"
#include "gui/ControllerNames.h"
#include "gui/KeyswitchComboBox.h"
#include "gui/TalvexComboBox.h"
#include "gui_fixture.h"

TEST(ControllerNames, TextOfControllerNumbers)
{
    // Lower-case "off" belongs to -1 alone; other numbers without a text, negative or too large,
    // give "OFF". The int limits are there to show that no number is used as an index unchecked.
    const std::pair<int, const char*> cases[] = {
        {-1, "off"},  {0, "OFF"},    {10, "OFF"},   {3, "3"},     {64, "sus"},    {130, "OFF"},  {131, "OFF"},
        {132, "OFF"}, {-2, "OFF"},   {1, "mod"},    {2, "brth"},  {128, "chpr"},  {129, "aftr"}, {32, "OFF"},
        {33, "33"},   {120, "120"},  {121, "OFF"},  {127, "OFF"}, {111, "111"},   {110, "tuno"}, {84, "pctrl"},
        {INT_MIN, "OFF"}, {INT_MAX, "OFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMidiStringText::midi2string(c.first), c.second) << c.first;
}

TEST(ControllerNames, TablesHoldTheirNamesAtTheEdges)
{
    EXPECT_EQ(_midi_string_text.size(), 28u);
    EXPECT_EQ(_midi_string_menu.size(), 30u);
    const std::pair<const char*, int> menu[] = {
        {"off", -1}, {"mod_wheel (1)", 1}, {"release_noise_level (111)", 111}, {"channel_pressure", 128},
        {"after_touch", 129}, {"port_ctrl ()", 84},
    };
    for (const auto& m : menu)
        EXPECT_EQ(_midi_string_menu.at(m.first), m.second) << m.first;
    EXPECT_EQ(_midi_string_text.at("off"), -1);
    EXPECT_EQ(_midi_string_text.at("aftr"), 129);
}

TEST(ControllerNames, TypedControllers)
{
    // Numbers that cannot be assigned, such as 10 or 32, give -1 just like unknown names, empty
    // text and a number too long for an int. Leading space and trailing letters are tolerated: "
    // 7" is 7 and "+3x" is 3.
    const std::pair<const char*, int> cases[] = {
        {"10", -1},  {"0", -1},   {"32", -1},  {"125", -1}, {"128", 128}, {"129", 129}, {" 7", 7},
        {"-1", -1},  {"131", -1}, {"sus", 64}, {"off", -1}, {"xyz", -1},  {"", -1},     {"99999999999999", -1},
        {"+3x", 3},  {"aftr", 129},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed_controller(c.first), c.second) << '"' << c.first << '"';
}

TEST_F(GuiTest, ControllerBoxListsTheShortNamesInControllerOrder)
{
    CTalvexMidiCCBox box;
    box.fill_controller_items();
    box.fill_controller_items();  // refilling does not double the list
    ASSERT_EQ(box.getNumItems(), 28);
    // An item id of 0 means "nothing selected" in a JUCE combo box, so "off" can keep its own
    // value -1 as id.
    EXPECT_EQ(box.getItemId(0), -1);
    EXPECT_EQ(box.getItemText(0), "off");
    EXPECT_EQ(box.getItemId(1), 1);
    EXPECT_EQ(box.getItemText(1), "mod");
    EXPECT_EQ(box.getItemId(27), 129);
    EXPECT_EQ(box.getItemText(27), "aftr");
    // Strictly rising ids also rule out duplicates.
    for (int i = 1; i < box.getNumItems(); ++i)
        EXPECT_LT(box.getItemId(i - 1), box.getItemId(i));
    box.show_controller(3);
    EXPECT_EQ(box.getText(), "3");
    box.show_controller(64);
    EXPECT_EQ(box.getText(), "sus");
}

TEST_F(GuiTest, KeyswitchBoxListsItsNotes)
{
    CTalvexKeyswitchBox box;
    box.fill_keyswitch_items();
    box.fill_keyswitch_items();
    // C2 and C3 appear twice, so neither the text nor the note identifies an entry; the id is its
    // position plus one.
    const char* const texts[] = {"keyswitch off", "C-1 (0)", "A0 (21)", "E1 (28)", "C2 (36)", "C2 (36)", "C3 (48)", "C3 (48)"};
    ASSERT_EQ(box.getNumItems(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(box.getItemId(i), i + 1);
        EXPECT_EQ(box.getItemText(i), texts[i]);
    }
    // The octave is the note divided by 12, less one: 60 gives C4, and 58 gives 4 - 1 = 3 with
    // remainder 10, so Bb3. Only -1 reads "keyswitch off"; lower values show their number.
    const std::pair<int, const char*> notes[] = {
        {-1, "keyswitch off"}, {21, "A0 (21)"}, {127, "G9 (127)"}, {-5, "OFF (-5)"}, {60, "C4 (60)"},
        {0, "C-1 (0)"}, {58, "Bb3 (58)"}, {-128, "OFF (-128)"},
    };
    for (const auto& n : notes)
        EXPECT_EQ(keyswitch_text(n.first), n.second) << n.first;
}

TEST_F(GuiTest, ComboBoxKeepsItsLabelEditingAcrossLookAndFeelChanges)
{
    CTalvexComboBox box("box");
    box.setBounds(0, 0, 80, 20);
    box.set_double_click_editing();
    // Set before the look changes, because the border is checked on the label made by that change.
    box._label_border = 2;
    juce::LookAndFeel_V4 other;
    box.setLookAndFeel(&other);
    juce::Label* label = box.text_label();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isEditableOnDoubleClick());
    EXPECT_FALSE(label->isEditableOnSingleClick());
    EXPECT_FALSE(label->doesLossOfFocusDiscardChanges());
    EXPECT_EQ(label->getBorderSize(), juce::BorderSize<int>(2));
    // The box has to let go of the local look and feel, which is destroyed first as it is declared
    // later. This change builds another label, so the pointer is fetched again.
    box.setLookAndFeel(nullptr);
    label = box.text_label();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isEditableOnDoubleClick());
    EXPECT_FALSE(label->isEditableOnSingleClick());
}
