#pragma once

#include "gui/TalvexComboBox.h"

// The controller box of a fader row: the short controller names, each with its
// controller number as item id.
class CTalvexMidiCCBox : public CTalvexComboBox
{
public:
    explicit CTalvexMidiCCBox(const juce::String& name = {});

    // Replaces the items by the short names in ascending controller number ("off" with
    // id -1 first).
    void fill_controller_items();

    // Shows the text of a controller number without notifying listeners.
    void show_controller(int cc);
};
