/*
 * Draws the panel's buttons, toggles, text editors, combo boxes, labels and linear sliders.
 * Buttons and toggles share drawButtonBackground() for the fill and button_text_height() for the
 * text size. positionComboBoxText() sets the label bounds from which CTalvexComboBox::paint()
 * works out the arrow area that drawComboBox() receives. drawLinearSlider() draws the track before
 * the thumb, so the thumb covers the line.
 */
#include "gui/TalvexLookAndFeel.h"

#include <algorithm>
#include <cmath>

#include "engine/rounding.h"

namespace {
// juce::Identifier pools its string, so building it once spares a pool lookup each time a button
// is painted.
const juce::Identifier kFontSizeProperty("FontSize");
}

// With a null parent the tooltip window is a desktop window of its own, not a child of one editor.
CTalvexLookAndFeel::CTalvexLookAndFeel() : tooltip_window(nullptr, kTooltipDelayMs)
{
    setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    // The first byte is alpha: 0x60 is 96 of 255, so a button that is on gets a fill about 38%
    // opaque.
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x60f0f0f0));
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xffdfdfdf));
    setColour(juce::TextEditor::outlineColourId, juce::Colour(0xffdfdfdf));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xffdfdfdf));
    setColour(juce::TextEditor::highlightColourId, juce::Colour(0xffcfcfcf));
    setColour(juce::TextEditor::textColourId, juce::Colours::black);
    setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    setUsingNativeAlertWindows(true);
}

CTalvexLookAndFeel::~CTalvexLookAndFeel()
{
    // Components and the framework keep a weak reference to the default
    // look-and-feel; hand the default back before going.
    juce::Desktop& desktop = juce::Desktop::getInstance();
    // The check leaves another look-and-feel in place if one has become the default since.
    if (&desktop.getDefaultLookAndFeel() == this)
        desktop.setDefaultLookAndFeel(nullptr);
}

float CTalvexLookAndFeel::button_text_height(const juce::Button& button)
{
    const juce::var* size = button.getProperties().getVarPointer(kFontSizeProperty);
    if (size) {
        const double h = static_cast<double>(*size);
        // Zero, negative and non-finite sizes, and text that converts to 0, fall through to the
        // height rule. A valid property is not capped at 15.
        if (std::isfinite(h) && h > 0.0)
            return static_cast<float>(h);
    }
    // A height of 16 gives 12; a height of 30 would give 22.5 and is cut to 15.
    return std::min(0.75f * static_cast<float>(button.getHeight()), 15.0f);
}

void CTalvexLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                              bool highlighted, bool down)
{
    juce::Colour base = background.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                            .withMultipliedAlpha(button.isEnabled() ? 0.9f : 0.5f);
    // contrasting() lays translucent black over a bright colour or white over a dark one. A fully
    // transparent background therefore still reacts to the mouse, more strongly when pressed than
    // when hovered over.
    if (down)
        base = base.contrasting(0.2f);
    else if (highlighted)
        base = base.contrasting(0.1f);

    const float w = static_cast<float>(button.getWidth());
    const float h = static_cast<float>(button.getHeight());
    // This also keeps h from being zero where the stroke transform below divides by it.
    if (w < 1.0f || h < 1.0f)
        return;

    juce::Path outline;
    // The half-pixel offset centres the one-pixel stroke on whole pixels at the left and top,
    // which keeps those edges sharp.
    outline.addRectangle(0.5f, 0.5f, w, h);
    g.setGradientFill(juce::ColourGradient(base.brighter(0.2f), 0.0f, 0.0f, base.darker(0.25f), 0.0f, h, false));
    g.fillPath(outline);

    const float a = base.getFloatAlpha();
    const float b = base.getBrightness();
    // Both strokes fade with the fill's alpha, so a transparent button shows no outline. The light
    // one also follows brightness squared: at alpha 0.9, brightness 1 gives 0.36 and brightness
    // 0.5 gives 0.09.
    g.setColour(juce::Colours::white.withAlpha(0.4f * a * b * b));
    // Shifts the light outline down and squeezes it to lie inside the dark one: with h = 20 the
    // factor is 0.92, so the top edge moves from 0.5 to 1.38 and the bottom from 20.5 to 19.78.
    g.strokePath(outline, juce::PathStrokeType(1.0f),
                 juce::AffineTransform::translation(0.0f, 1.0f).scaled(1.0f, (h - 1.6f) / h));
    g.setColour(juce::Colours::black.withAlpha(0.4f * a));
    g.strokePath(outline, juce::PathStrokeType(1.0f));
}

void CTalvexLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const float h = button_text_height(button);
    g.setFont(getTextButtonFont(button, button.getHeight()).withHeight(h));
    const juce::Colour text = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                                        : juce::TextButton::textColourOffId);
    g.setColour(text.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));

    const int y = std::min(4, button.proportionOfHeight(0.3f));
    const int corner = std::min(button.getWidth(), button.getHeight()) / 2;
    const int f = static_cast<int>(h);
    // Side margins shrink where a neighbouring button is attached and never exceed the text
    // height. An 80 by 20 button has corner 10, giving a margin of 7 on a free side and 4 on a
    // connected one.
    const int left = std::min(f, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const int right = std::min(f, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    g.drawFittedText(button.getButtonText(), left, y, button.getWidth() - left - right, button.getHeight() - 2 * y,
                     juce::Justification::centred, 2);
}

void CTalvexLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // Toggles are drawn as push buttons in the look-and-feel's own colours.
    const juce::Colour background =
        findColour(button.getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    drawButtonBackground(g, button, background, highlighted, down);

    g.setFont(juce::Font(button_text_height(button)));
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    // Must follow setColour(), which would replace the reduced opacity.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    const int w = button.getWidth();
    // The side margin is a tenth of the width rounded down, at most 10: a toggle 75 wide has
    // margins of 7 and 61 left for text.
    const int s = std::min(static_cast<int>(std::floor(0.1 * w)), 10);
    g.drawFittedText(button.getButtonText(), s, 2, w - 2 * s, button.getHeight() - 4, juce::Justification::centred, 10);
}

void CTalvexLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (!editor.isEnabled())
        return;
    const juce::Colour shadow = editor.findColour(juce::TextEditor::shadowColourId);
    if (editor.hasKeyboardFocus(true) && !editor.isReadOnly()) {
        g.setOpacity(1.0f);
        const juce::Colour bevel = shadow.withMultipliedAlpha(0.75f);
        // The two extra units of height push both bottom rows of this bevel below the editor, so
        // the focus shading shows at the top and sides.
        juce::LookAndFeel_V2::drawBevel(g, 0, 0, width, height + 2, 2, bevel, bevel);
        return;
    }
    g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    g.drawRect(0, 0, width, height);
    g.setOpacity(1.0f);
    juce::LookAndFeel_V2::drawBevel(g, 0, 0, width, height + 2, 3, shadow, shadow);
}

void CTalvexLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int button_x, int button_y,
                                      int button_w, int button_h, juce::ComboBox& box)
{
    // Passing false counts focus on the box itself only, so typing in its label does not switch
    // the fill.
    const bool focused = box.isEnabled() && box.hasKeyboardFocus(false);
    g.setColour(box.findColour(focused ? juce::ComboBox::buttonColourId : juce::ComboBox::backgroundColourId));
    g.fillRect(0, 0, width, height);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRect(juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)), 2.0f);

    const float bx = static_cast<float>(button_x), by = static_cast<float>(button_y);
    const float bw = static_cast<float>(button_w), bh = static_cast<float>(button_h);
    juce::Path arrow;
    // The triangle points down and leaves the right quarter of its area free. With bx 88, bw 12,
    // by 0 and bh 20, the top edge runs from 88 to 97 at y 7 and the tip is at 92.5, 13.
    arrow.addTriangle(bx + 0.375f * bw, by + 0.65f * bh, bx + 0.75f * bw, by + 0.35f * bh, bx, by + 0.35f * bh);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

void CTalvexLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    const int w = box.getWidth();
    // Reserves room for the arrow on the right and a small margin on the left: a box 100 wide
    // gives r 15, l 4 and a label 81 wide; one 40 wide gives 10, 4 and 26.
    const int r = std::min(round_half_down(0.25 * w), 15);
    const int l = std::min(round_half_down(0.1 * w), 4);
    label.setBounds(l, 0, w - r - l, box.getHeight());
    label.setFont(getComboBoxFont(box));
}

void CTalvexLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // Applies to every label drawn here and replaces a value set earlier, such as the 0.4 from
    // CTalvexComboBox.
    label.setMinimumHorizontalScale(0.5f);
    juce::LookAndFeel_V2::drawLabel(g, label);
}

void CTalvexLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float slider_pos,
                                          float min_slider_pos, float max_slider_pos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical) {
        juce::LookAndFeel_V3::drawLinearSlider(g, x, y, width, height, slider_pos, min_slider_pos, max_slider_pos,
                                               style, slider);
        return;
    }
    const int r = getSliderThumbRadius(slider);
    // Widening by the radius carries the track under the thumb at both ends: x 5 and width 90 with
    // radius 5 give a line from 0 to 100.
    drawLinearSliderBackground(g, x - r, y, width + 2 * r, height, slider_pos, min_slider_pos, max_slider_pos, style,
                               slider);
    drawLinearSliderThumb(g, x - r, y, width + 2 * r, height, slider_pos, min_slider_pos, max_slider_pos, style,
                          slider);
}

void CTalvexLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float,
                                                    float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float c = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    g.setColour(slider.findColour(juce::Slider::trackColourId));
    g.drawLine(static_cast<float>(x), c, static_cast<float>(x + width), c, 2.0f);
}

void CTalvexLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int, int y, int, int height, float slider_pos,
                                               float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // A radius of 5 gives a half width of 4, so the diamond is 8 wide and, at any slider height,
    // 12 tall.
    const float half_width = static_cast<float>(2 * getSliderThumbRadius(slider) - 2) / 2.0f;
    const float c = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    juce::Path diamond;
    diamond.startNewSubPath(slider_pos, c - 6.0f);
    diamond.lineTo(slider_pos + half_width, c);
    diamond.lineTo(slider_pos, c + 6.0f);
    diamond.lineTo(slider_pos - half_width, c);
    diamond.closeSubPath();
    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    g.fillPath(diamond);
}

int CTalvexLookAndFeel::getSliderThumbRadius(juce::Slider&)
{
    // JUCE uses this radius to lay out the slider as well, so layout and drawing must share the
    // one value.
    return kSliderThumbRadius;
}
