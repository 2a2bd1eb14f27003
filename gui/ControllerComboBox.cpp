/*
 * Fills the box from the shared short-name table and shows a number as its text.
 */
#include "gui/ControllerComboBox.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "gui/ControllerNames.h"

CTalvexMidiCCBox::CTalvexMidiCCBox(const juce::String& name) : CTalvexComboBox(name) {}

void CTalvexMidiCCBox::fill_controller_items()
{
    // The table is keyed by name, so the pairs are swapped to sort by number; -1 then comes first.
    std::vector<std::pair<int, std::string>> by_number;
    for (const auto& entry : _midi_string_text)
        by_number.emplace_back(entry.second, entry.first);
    std::sort(by_number.begin(), by_number.end());
    clear(juce::dontSendNotification);
    for (const auto& item : by_number)
        addItem(item.second, item.first);
}

void CTalvexMidiCCBox::show_controller(int cc)
{
    setText(CMidiStringText::midi2string(cc), juce::dontSendNotification);
}
