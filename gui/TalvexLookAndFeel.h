#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/TalvexTooltipWindow.h"

// The look-and-feel shared by every instance of the plug-in in a process: flat fills
// and square corners for buttons, toggles, text editors, combo boxes, labels and linear
// sliders. The first processor creates it, the last one deletes it; at shutdown the
// framework deletes whatever is left. It owns the process's tooltip window.
class CTalvexLookAndFeel : public juce::LookAndFeel_V3, public juce::DeletedAtShutdown
{
public:
    static constexpr int kTooltipDelayMs = 700;
    static constexpr int kSliderThumbRadius = 5;

    CTalvexLookAndFeel();
    ~CTalvexLookAndFeel() override;
    CTalvexLookAndFeel(const CTalvexLookAndFeel&) = delete;
    CTalvexLookAndFeel& operator=(const CTalvexLookAndFeel&) = delete;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool button_down, int button_x, int button_y,
                      int button_w, int button_h, juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    void drawLabel(juce::Graphics& g, juce::Label& label) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float slider_pos,
                          float min_slider_pos, float max_slider_pos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
    void drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float slider_pos,
                                    float min_slider_pos, float max_slider_pos, juce::Slider::SliderStyle style,
                                    juce::Slider& slider) override;
    void drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float slider_pos,
                               float min_slider_pos, float max_slider_pos, juce::Slider::SliderStyle style,
                               juce::Slider& slider) override;
    int getSliderThumbRadius(juce::Slider& slider) override;

    // The text height of a push button or toggle: its "FontSize" property when it has
    // one, else three quarters of its height, at most 15.
    static float button_text_height(const juce::Button& button);

    CTalvexTooltipWindow tooltip_window;
};
