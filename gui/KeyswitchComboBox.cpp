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
    taken_id = 0;
    for (int i = 0; i < kNumItems; ++i)
        addItem(keyswitch_text(kItemNotes[i]), i + 1);
}

bool CTalvexKeyswitchBox::show_start_note(int note)
{
    juce::Label* label = text_label();
    if (label == nullptr)
        return true;
    // Setting the label's text (or the selection, which sets it) would close its open
    // editor and lose what was typed; a committed text or a chosen item is read by the
    // listener a moment later, from a message of its own.
    // A chosen item the listener has not taken yet waits too, even when its text is the
    // one shown.
    if (label->isBeingEdited() || label->getText() != shown_text || getSelectedId() != taken_id)
        return false;
    const juce::String text = keyswitch_text(note);
    setSelectedId(0, juce::dontSendNotification);
    taken_id = 0;
    label->setText(text, juce::dontSendNotification);
    shown_text = text;
    return true;
}

void CTalvexKeyswitchBox::choice_taken()
{
    taken_id = getSelectedId();
    if (juce::Label* label = text_label())
        shown_text = label->getText();
}
