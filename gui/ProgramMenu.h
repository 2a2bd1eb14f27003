#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ISynthCore;

// Item ids of the program menu: the empty item (no program), and for a program and
// playing mode (counted from 0) (program + 1) + (mode + 1) * 65536. A program shown as
// one entry uses mode 0.
constexpr int kNoProgramItemId = -1;
int program_menu_item_id(int program, int mode);
// The program and mode of an item id above 0.
void decode_program_menu_item_id(int id, int* program, int* mode);

// The suffix of an entry: " patch=(p) bank=(hi,lo)" with the patch as a signed byte
// (no patch prints -1) and the bank split into its high part and lowest 7 bits.
juce::String program_menu_suffix(int patch, int bank);

// Builds the menu of the engine's program library: " " (no program) first, then one
// entry per program, or a submenu of its playing modes when it has two or more.
void fill_program_menu(juce::PopupMenu& menu, ISynthCore* engine, juce::LookAndFeel* look);

// Carries out a choice from the program menu on a channel: the empty item removes the
// program, an entry selects its program and mode; nothing changes when the channel
// already plays the choice. Ids 0 (typed text) and others that name no library
// program change nothing.
void choose_program_item(ISynthCore* engine, int channel, int id);

// The name under which a typed program name is saved: every blank becomes '_' (names in
// the saved program stream are single words). Whatever else the engine does not take
// in a name (quotes, other white space, more than 255 bytes) it refuses itself.
juce::String typed_program_name(const juce::String& typed);

// Saves the channel's program as a new user program under a typed name, unless the name
// is the one the channel's program has. True when the engine saved it (the program
// menus then need rebuilding).
bool save_typed_program_name(ISynthCore* engine, int channel, const juce::String& typed);
