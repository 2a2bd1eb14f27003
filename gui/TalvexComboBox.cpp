/*
 * Opens the menu on a press, keeps the text label styled and draws the box. The label is what the
 * methods share: text_label() looks it up among the children at each use, and the callers accept
 * null. lookAndFeelChanged() carries the editing flags from the old label to its replacement, so
 * what set_double_click_editing() chose lasts. paint() gives the look-and-feel the space right of
 * the label as the arrow area, then adds the placeholder text.
 */
#include "gui/TalvexComboBox.h"

#include <algorithm>

#include "engine/rounding.h"

CTalvexComboBox::CTalvexComboBox(const juce::String& name)
    : juce::ComboBox(name), _label_border(0), pressed(false), listened_label(nullptr)
{
    // While the base constructor runs, virtual calls cannot reach this class's override, so the
    // label gets its styling and listener here.
    lookAndFeelChanged();
}

CTalvexComboBox::~CTalvexComboBox()
{
    // The Label::Listener base is destroyed before the ComboBox base that owns the label, so the
    // label must let go of this listener first.
    if (juce::Label* label = text_label())
        label->removeListener(this);
}

juce::Label* CTalvexComboBox::text_label() const
{
    for (juce::Component* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

void CTalvexComboBox::set_double_click_editing()
{
    if (juce::Label* label = text_label()) {
        label->setEditable(false, true, false);
        label->setWantsKeyboardFocus(true);
    }
}

void CTalvexComboBox::mouseDown(const juce::MouseEvent& e)
{
    beginDragAutoRepeat(300);
    if (!isEnabled()) {
        pressed = false;
        return;
    }
    if (e.mods.isPopupMenu())
        return;
    pressed = true;
    juce::Label* label = text_label();
    // Clicks on the label arrive here too, with the label as eventComponent. A label that cannot
    // be edited does not keep the click, so the menu opens there as well.
    if (e.eventComponent != this && label && (label->isEditableOnSingleClick() || label->isEditableOnDoubleClick()))
        return;  // the click belongs to the label
    showPopup();
}

void CTalvexComboBox::mouseUp(const juce::MouseEvent& e)
{
    pressed = false;
    juce::ComboBox::mouseUp(e);
}

void CTalvexComboBox::lookAndFeelChanged()
{
    // Read before the base call below, which replaces the label; afterwards the old flags would be
    // lost.
    bool single_click = false, double_click = false, discard_on_focus_loss = false;
    if (juce::Label* old_label = text_label()) {
        single_click = old_label->isEditableOnSingleClick();
        double_click = old_label->isEditableOnDoubleClick();
        discard_on_focus_loss = old_label->doesLossOfFocusDiscardChanges();
    }

    juce::ComboBox::lookAndFeelChanged();

    juce::Label* label = text_label();
    if (!label)
        return;
    label->setEditable(single_click, double_click, discard_on_focus_loss);
    label->setWantsKeyboardFocus(single_click || double_click);
    if (listened_label != label) {
        label->addListener(this);
        listened_label = label;
    }

    const juce::Colour text = findColour(juce::ComboBox::textColourId);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::textColourId, text);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    // The TextEditor colours are set on the label because the editor it opens for typing takes
    // over the label's explicit colours.
    label->setColour(juce::TextEditor::textColourId, text);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::TextEditor::highlightColourId, findColour(juce::TextEditor::highlightColourId));
    label->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    label->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    label->setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    label->setMinimumHorizontalScale(0.4f);
    label->setBorderSize(juce::BorderSize<int>(_label_border));
    resized();
}

void CTalvexComboBox::paint(juce::Graphics& g)
{
    juce::Label* label = text_label();
    if (!label)
        return;
    // The gap is a tenth of the label's width, at most 3: a label 81 wide ending at 85 puts the
    // arrow area at 88.
    const int gap = std::min(round_half_down(0.1 * label->getWidth()), 3);
    const int arrow_x = label->getRight() + gap;
    getLookAndFeel().drawComboBox(g, getWidth(), getHeight(), pressed, arrow_x, 0, getWidth() - arrow_x, getHeight(),
                                  *this);

    const juce::String empty_text = getTextWhenNothingSelected();
    if (empty_text.isNotEmpty() && label->getText().isEmpty() && !label->isBeingEdited()) {
        const juce::Font font = label->getFont();
        g.setColour(findColour(juce::ComboBox::textColourId).withMultipliedAlpha(0.5f));
        g.setFont(font);
        const juce::Rectangle<int> area = label->getBounds().reduced(2, 1);
        // Only whole lines count, and at least one: height 30 with a font of 14 gives 2 lines,
        // height 10 still gives 1.
        const int lines = std::max(1, static_cast<int>(static_cast<float>(label->getHeight()) / font.getHeight()));
        g.drawFittedText(empty_text, area, label->getJustificationType(), lines);
    }
}

void CTalvexComboBox::labelTextChanged(juce::Label*) {}
