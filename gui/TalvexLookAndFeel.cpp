#include "gui/TalvexLookAndFeel.h"

CTalvexLookAndFeel::CTalvexLookAndFeel() : tooltip_window(nullptr, kTooltipDelayMs), colours_set(false)
{
    setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x60f0f0f0));
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xffdfdfdf));
    setColour(juce::TextEditor::outlineColourId, juce::Colour(0xffdfdfdf));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xffdfdfdf));
    setColour(juce::TextEditor::highlightColourId, juce::Colour(0xffcfcfcf));
    setColour(juce::TextEditor::textColourId, juce::Colours::black);
    setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    colours_set = true;
}

CTalvexLookAndFeel::~CTalvexLookAndFeel()
{
    // Components and the framework keep a weak reference to the default
    // look-and-feel; hand the default back before going.
    juce::Desktop& desktop = juce::Desktop::getInstance();
    if (&desktop.getDefaultLookAndFeel() == this)
        desktop.setDefaultLookAndFeel(nullptr);
}
