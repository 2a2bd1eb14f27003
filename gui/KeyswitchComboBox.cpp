#include "gui/KeyswitchComboBox.h"

// The same notes appear twice (36 and 48): the list a user knows has them so.
const int CTalvexKeyswitchBox::kItemNotes[kNumItems] = {-1, 0, 21, 28, 36, 36, 48, 48};

juce::String keyswitch_text(int note)
{
    static const char* const kNoteNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"};
    if (note == -1)
        return "keyswitch off";
    if (note < -1)
        return juce::String::formatted("%s (%d)", "OFF", note);
    const int octave = note / 12 - 1;  // note 60 is C4
    const juce::String name = juce::String(kNoteNames[note % 12]) + juce::String(octave);
    return juce::String::formatted("%s (%d)", name.toRawUTF8(), note);
}

CTalvexKeyswitchBox::CTalvexKeyswitchBox(const juce::String& name) : CTalvexComboBox(name) {}

void CTalvexKeyswitchBox::fill_keyswitch_items()
{
    clear(juce::dontSendNotification);
    for (int i = 0; i < kNumItems; ++i)
        addItem(keyswitch_text(kItemNotes[i]), i + 1);
}
