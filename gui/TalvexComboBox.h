#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The drop-down box of the control panel: a click on the box opens its menu at once,
// a click on an editable text label is left to the label, the text label keeps the
// editing behaviour its owner gave it across look-and-feel changes, and the box is
// drawn flat by the panel's look-and-feel.
class CTalvexComboBox : public juce::ComboBox, public juce::Label::Listener
{
public:
    explicit CTalvexComboBox(const juce::String& name = {});
    ~CTalvexComboBox() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void labelTextChanged(juce::Label*) override;

    // The box's text label (the framework replaces it on every look-and-feel change).
    juce::Label* text_label() const;

    // Makes the text editable by double click only (not by a single click), keeping
    // typed text when the label loses focus.
    void set_double_click_editing();

    // Border of the text label on all four sides, in pixels; applied by the next
    // lookAndFeelChanged().
    int _label_border;

private:
    bool pressed;
    juce::Label* listened_label;
};
