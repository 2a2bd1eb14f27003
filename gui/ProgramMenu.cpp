/*
 * Packs a program and a playing mode into one menu item id, builds the library menu from such ids
 * and unpacks a chosen id to set the channel. Saving under a typed name is a separate path that
 * goes straight to the engine.
 */
#include "gui/ProgramMenu.h"

#include <cstdint>

#include "gui/EngineAccess.h"

namespace {
// Equal to 1 << 16, which is why decoding gets the mode back by shifting 16 bits.
constexpr int kModeIdUnit = 65536;
}

// The smallest id, for program 0 in mode 0, is 65537, so entries never collide with 0 or the blank
// entry's -1.
int program_menu_item_id(int program, int mode)
{
    return (program + 1) + (mode + 1) * kModeIdUnit;
}

// Reverses program_menu_item_id for programs up to 32766, the most the 15-bit mask holds. 196613
// is 3 * 65536 + 5, so program 4, mode 2; an id below 65536 gives mode -1.
void decode_program_menu_item_id(int id, int* program, int* mode)
{
    *program = (id & 0x7FFF) - 1;
    *mode = (id >> 16) - 1;
}

juce::String program_menu_suffix(int patch, int bank)
{
    // Bank 300 prints as (2,44); bank -1 keeps its sign in the high part and prints as (-1,127).
    const int16_t b = static_cast<int16_t>(bank);
    return juce::String::formatted(" patch=(%d) bank=(%d,%d)", static_cast<int>(static_cast<int8_t>(patch)),
                                   static_cast<int>(b >> 7), static_cast<int>(b & 0x7F));
}

void fill_program_menu(juce::PopupMenu& menu, ISynthCore* engine, juce::LookAndFeel* look)
{
    menu.clear();
    menu.addItem(kNoProgramItemId, " ");
    if (!engine)
        return;
    const int programs = engine->get_program_cnt();
    for (int i = 0; i < programs; ++i) {
        const juce::String name = engine_name([&](char* out) { engine->get_program_name(i, out); });
        const int modes = engine->get_playing_mode_cnt(i);
        // A program reporting no modes at all also gets a single entry, under mode 0.
        if (modes < 2) {
            menu.addItem(program_menu_item_id(i, 0),
                         name + program_menu_suffix(engine->get_patch(i, 0), engine->get_bank(i, 0)));
            continue;
        }
        juce::PopupMenu sub;
        sub.setLookAndFeel(look);
        for (int j = 0; j < modes; ++j) {
            const juce::String mode_name = engine_name([&](char* out) { engine->get_playing_mode_name(i, j, out); });
            // Entries are enabled but unticked; menu_to_show sets the ticks when the menu opens.
            sub.addItem(program_menu_item_id(i, j),
                        mode_name + program_menu_suffix(engine->get_patch(i, j), engine->get_bank(i, j)), true, false);
        }
        menu.addSubMenu(name, sub, true);
    }
}

void choose_program_item(ISynthCore* engine, int channel, int id)
{
    if (!engine || channel < 0 || channel > 15)
        return;
    int current_mode = -1;
    const int current = engine->get_program_ix(channel, &current_mode);
    if (id == kNoProgramItemId) {
        if (current != -1 || current_mode != -1) {
            engine->set_channel_program(channel, -1);
            engine->set_channel_playing_mode(channel, -1);
        }
        return;
    }
    if (id <= 0)
        return;
    int program = -1, mode = -1;
    decode_program_menu_item_id(id, &program, &mode);
    // The library may have shrunk since the menu was built, so the program is checked against the
    // present count.
    if (program < 0 || program >= engine->get_program_cnt() || mode < 0)
        return;
    if (program == current && mode == current_mode)
        return;
    // The mode is an index within the program, so the program is set first.
    engine->set_channel_program(channel, program);
    engine->set_channel_playing_mode(channel, mode);
}

juce::String typed_program_name(const juce::String& typed)
{
    return typed.replaceCharacter(' ', '_');
}

bool save_typed_program_name(ISynthCore* engine, int channel, const juce::String& typed)
{
    if (!engine || channel < 0 || channel > 15)
        return false;
    int mode = -1;
    const int program = engine->get_program_ix(channel, &mode);
    const juce::String current = engine_name([&](char* out) { engine->get_program_name(program, out); });
    const juce::String name = typed_program_name(typed);
    // Compared after blanks are replaced, so typing "my pad" over "my_pad" saves nothing.
    if (name == current)
        return false;
    // Success is judged by the program count: a refused name leaves it unchanged.
    const int before = engine->get_program_cnt();
    engine->set_program_name(channel, name.toRawUTF8());
    return engine->get_program_cnt() != before;
}
