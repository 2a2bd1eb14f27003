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

    // Shows the engine's start note (keyswitch_text) without selecting an item. What
    // the user is typing, and a text or choice the box's listeners have not taken yet,
    // is left as it is: then nothing is shown and false is returned, and the caller
    // shows the note again later.
    bool show_start_note(int note);
    // The box's listener has taken the text or choice shown: the next note may replace it.
    void choice_taken();

private:
    // The text show_start_note put into the label last; any other text there came from
    // the user (typed or chosen) and waits for the listener.
    juce::String shown_text;
    // The item the listener took last (0: none, or typed text).
    int taken_id = 0;
};
