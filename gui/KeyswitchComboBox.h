#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/TalvexComboBox.h"

// The text of a keyswitch start note: "keyswitch off" for -1, "OFF (k)" below that,
// else the note name and octave with the note number, e.g. "C4 (60)" or "C-1 (0)".
juce::String keyswitch_text(int note);

// The panel's keyswitch box: the start notes a user can pick for keyswitching.
class CTalvexKeyswitchBox : public CTalvexComboBox
{
public:
    static constexpr int kNumItems = 8;
    // The start note each item selects (item ids 1 to 8); -1 switches keyswitching off.
    static const int kItemNotes[kNumItems];

    explicit CTalvexKeyswitchBox(const juce::String& name = {});

    // Replaces the items by the keyswitch choices (ids 1 to 8).
    void fill_keyswitch_items();
};
