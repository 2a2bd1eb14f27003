#pragma once

#include "gui/TalvexComboBox.h"

class TalvexProcessor;

// The program box of a channel cell: its menu lists the programs of the engine's
// library with their playing modes; the entry the channel plays is ticked.
class CTalvexProgramBox : public CTalvexComboBox
{
public:
    explicit CTalvexProgramBox(const juce::String& name = {});

    // Rebuilds the items from the processor's engine (only " " without an engine).
    void fill_program_menu(TalvexProcessor* processor);

    // Shows a text (without notifying and without changing the selected item) and
    // remembers which entry the channel plays (program -1: none).
    void show_program(const juce::String& text, int program, int mode);

    // The menu as it opens: the entry of the channel's program and mode ticked.
    juce::PopupMenu menu_to_show() const;
    void showPopup() override;

    // The item id of the entry the channel plays.
    int current_item_id() const { return shown_item_id; }

private:
    int shown_item_id;
};
