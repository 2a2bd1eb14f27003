/*
 * Checks the program menu from its item ids up to the channel grid: how an id packs program and
 * mode, how the library becomes entries and submenus, and how a choice or a typed name reaches the
 * engine. entries_of flattens a menu into a list that the tests compare or search. Tests on the
 * GuiTest fixture build their widgets over its processor and read the outcome back from its
 * engine. Widget changes are sent with sendNotificationSync, so their effect can be checked on the
 * following line.
 */
#include <string>
#include <vector>

#include "gui/ChannelGrid.h"
#include "gui/ProgramComboBox.h"
#include "gui/ProgramMenu.h"
#include "gui_fixture.h"

namespace {

struct MenuEntry
{
    // 0 for a submenu title, -1 for the empty entry, otherwise program and mode packed by
    // program_menu_item_id.
    int id;
    juce::String text;
    bool ticked;
};

// The entries of a menu in order, submenus walked in place; a submenu contributes its
// title (id 0) before its entries.
std::vector<MenuEntry> entries_of(const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    // The iterator stays on one level (false); the recursion below descends instead, so that a
    // title can be put ahead of its submenu's entries.
    for (juce::PopupMenu::MenuItemIterator it(menu, false); it.next();) {
        const auto& item = it.getItem();
        if (item.subMenu) {
            out.push_back({0, item.text, false});
            for (const MenuEntry& e : entries_of(*item.subMenu))
                out.push_back(e);
        } else {
            out.push_back({item.itemID, item.text, item.isTicked});
        }
    }
    return out;
}

}  // namespace

TEST(ProgramMenu, ItemIdsAndSuffixes)
{
    // Mode + 1 sits above the low 16 bits and program + 1 within them: (0, 0) gives 65536 + 1, and
    // program 2, mode 3 gives 4 * 65536 + 3 = 262147. Real entries thus never get id 0, which JUCE
    // keeps for "nothing chosen".
    EXPECT_EQ(program_menu_item_id(0, 0), 65537);
    EXPECT_EQ(program_menu_item_id(2, 3), 262147);
    int p = 0, m = 0;
    decode_program_menu_item_id(262147, &p, &m);
    EXPECT_EQ(p, 2);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(program_menu_suffix(73, 0), " patch=(73) bank=(0,0)");
    // 255 and -1 both print as patch -1.
    EXPECT_EQ(program_menu_suffix(255, 0), " patch=(-1) bank=(0,0)");
    // The bank prints as its part above the low 7 bits, then those 7 bits: 130 = 1 * 128 + 2, and
    // 4101 = 32 * 128 + 5. A bank of -1 keeps its sign in the first part and gives 127 in the
    // second.
    EXPECT_EQ(program_menu_suffix(-1, 130), " patch=(-1) bank=(1,2)");
    EXPECT_EQ(program_menu_suffix(0, -1), " patch=(0) bank=(-1,127)");
    EXPECT_EQ(program_menu_suffix(127, 4096 + 5), " patch=(127) bank=(32,5)");
}

TEST_F(GuiTest, ProgramMenuListsEveryProgramWithItsModesInLibraryOrder)
{
    // Without both kinds of program in the library, one branch of the expected layout below would
    // go untested.
    ASSERT_GE(program_with_modes(true), 0);   // a program with several modes
    ASSERT_GE(program_with_modes(false), 0);  // and one with a single mode
    juce::PopupMenu menu;
    fill_program_menu(menu, engine, nullptr);

    std::vector<MenuEntry> expected = {{-1, " ", false}};
    for (int i = 0; i < engine->get_program_cnt(); ++i) {
        const int modes = engine->get_playing_mode_cnt(i);
        // A program with a single mode is a plain entry under its own name; with more, its name
        // becomes a submenu title and the modes are the entries.
        if (modes < 2) {
            expected.push_back({program_menu_item_id(i, 0),
                                juce::String(program_name(i)) + program_menu_suffix(engine->get_patch(i, 0), engine->get_bank(i, 0)),
                                false});
            continue;
        }
        expected.push_back({0, program_name(i), false});
        for (int j = 0; j < modes; ++j)
            expected.push_back({program_menu_item_id(i, j),
                                juce::String(mode_name(i, j)) + program_menu_suffix(engine->get_patch(i, j), engine->get_bank(i, j)),
                                false});
    }
    const std::vector<MenuEntry> got = entries_of(menu);
    // Must stop the test on a mismatch, since the loop indexes both lists by one counter.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].id, expected[k].id) << k;
        EXPECT_EQ(got[k].text, expected[k].text) << k;
    }

    juce::PopupMenu empty;
    fill_program_menu(empty, nullptr, nullptr);  // no engine: only the empty entry
    ASSERT_EQ(entries_of(empty).size(), 1u);
    EXPECT_EQ(entries_of(empty)[0].id, -1);
}

TEST_F(GuiTest, ProgramBoxTicksTheChannelsEntryAndRebuildsWithoutDoubling)
{
    CTalvexProgramBox box("_program_box");
    box.fill_program_menu(processor.get());
    const size_t count = entries_of(*box.getRootMenu()).size();
    // Filling again has to replace the old entries; appending would double the count.
    box.fill_program_menu(processor.get());
    EXPECT_EQ(entries_of(*box.getRootMenu()).size(), count);

    const int several = program_with_modes(true);
    const int single = program_with_modes(false);
    // The last case is a channel without a program, which ticks the empty entry. The cases share
    // one box, so a tick left over from the case before would show up as a second tick or a wrong
    // id.
    const struct { int program, mode, ticked_id; } cases[] = {
        {several, 1, program_menu_item_id(several, 1)},
        {single, 0, program_menu_item_id(single, 0)},
        {-1, -1, -1},
    };
    for (const auto& c : cases) {
        box.show_program("shown", c.program, c.mode);
        EXPECT_EQ(box.getText(), "shown");
        int ticks = 0;
        for (const MenuEntry& e : entries_of(box.menu_to_show()))
            if (e.ticked) {
                ++ticks;
                EXPECT_EQ(e.id, c.ticked_id);
            }
        EXPECT_EQ(ticks, 1) << c.program;
    }
}

TEST_F(GuiTest, ChoosingAnEntrySelectsItOnTheChannel)
{
    const int several = program_with_modes(true);
    const int modes = engine->get_playing_mode_cnt(several);
    TalvexChanGridBox cell(processor.get(), 2);
    int mode = 0;
    ASSERT_EQ(engine->get_program_ix(2, &mode), -1);

    // The last mode is at least 1 here, so a choice that dropped the mode and fell back to 0 would
    // be caught.
    cell._program_box.setSelectedId(program_menu_item_id(several, modes - 1), juce::sendNotificationSync);
    EXPECT_EQ(engine->get_program_ix(2, &mode), several);
    EXPECT_EQ(mode, modes - 1);
    // The cell shows the choice at once.
    EXPECT_EQ(cell._program_box.getText(), juce::String(program_name(several)));
    EXPECT_EQ(cell._playing_mode_label.getText(), juce::String(mode_name(several, modes - 1)));

    cell._program_box.setSelectedId(-1, juce::sendNotificationSync);  // the empty entry
    EXPECT_EQ(engine->get_program_ix(2, &mode), -1);
    EXPECT_EQ(cell._program_box.getText(), " ");
    EXPECT_EQ(cell._playing_mode_label.getText(), " ");

    // An id that names no library program changes nothing.
    choose_program_item(engine, 2, program_menu_item_id(engine->get_program_cnt() + 3, 0));
    // Id 0 carries neither a program nor a mode, as a submenu title does.
    choose_program_item(engine, 2, 0);
    choose_program_item(engine, 99, program_menu_item_id(0, 0));
    EXPECT_EQ(engine->get_program_ix(2, &mode), -1);
}

TEST_F(GuiTest, ProgramNamesAtTheirLongestShowWhole)
{
    // One character short of the buffer, leaving room for the terminating zero.
    const std::string longest(kNameBufferSize - 1, 'x');
    engine->set_program_name(0, longest.c_str());
    int at = -1;
    // The renamed program is looked up by name, not assumed to be still at index 0.
    for (int i = 0; i < engine->get_program_cnt(); ++i)
        if (program_name(i) == longest)
            at = i;
    ASSERT_GE(at, 0);

    juce::PopupMenu menu;
    fill_program_menu(menu, engine, nullptr);
    bool listed = false;
    for (const MenuEntry& e : entries_of(menu))
        if (e.text.startsWith(juce::String(longest)))
            listed = true;
    EXPECT_TRUE(listed);

    // No program is chosen here: channel 0 has to be playing the renamed one already.
    TalvexChanGridBox cell(processor.get(), 0);
    cell.update_display(0, processor.get());
    EXPECT_EQ(cell._program_box.getText(), juce::String(longest));
}

TEST_F(GuiTest, ATypedNameSavesTheChannelsProgramUnderAStreamSafeName)
{
    TalvexChannelGrid grid(processor.get());
    const int programs = engine->get_program_cnt();
    // A plain entry has the suffix after its name, and that suffix starts with a space; a submenu
    // title is the bare name. Matching name + " " keeps a longer name with the same beginning from
    // counting.
    auto listed_in_every_menu = [&](const juce::String& name) {
        for (int i = 0; i < TalvexChannelGrid::kNumCells; ++i) {
            bool found = false;
            for (const MenuEntry& e : entries_of(*grid.cell(i)._program_box.getRootMenu()))
                found = found || e.text.startsWith(name + " ") || e.text == name;
            if (!found)
                return false;
        }
        return true;
    };

    // Names the engine refuses save nothing: a quote, a line break, a name too long for
    // the stream, the channel's own name, and a channel without a program.
    const juce::String refused[] = {"a\"b", "two\nlines", juce::String::repeatedString("y", 256),
                                    juce::String(program_name(0))};
    for (const juce::String& typed : refused) {
        grid.cell(0)._program_box.setText(typed, juce::sendNotificationSync);
        EXPECT_EQ(engine->get_program_cnt(), programs) << typed;
    }
    grid.cell(1)._program_box.setText("orphan", juce::sendNotificationSync);
    EXPECT_EQ(engine->get_program_cnt(), programs);

    // Blanks become underscores; every cell's menu lists the new program.
    grid.cell(0)._program_box.setText("my warm flute", juce::sendNotificationSync);
    // Saving adds a program and leaves the old one in place; the channel then plays the new one,
    // as the index read back below shows.
    ASSERT_EQ(engine->get_program_cnt(), programs + 1);
    int mode = -1;
    EXPECT_EQ(program_name(engine->get_program_ix(0, &mode)), "my_warm_flute");
    EXPECT_TRUE(listed_in_every_menu("my_warm_flute"));
    EXPECT_EQ(grid.cell(0)._program_box.getText(), "my_warm_flute");
}
