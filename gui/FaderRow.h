#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/ControllerComboBox.h"

class TalvexProcessor;

// One parameter row of the panel: the parameter's name, a slider with its value and a
// box with the controller assigned to it. The slider's tag names a fader slot (mapped
// through the program's or playing mode's GUI map) or a parameter; the box carries the
// same tag with kCcAssignFlag. The row shows nothing (greyed out) while its slot maps to
// no parameter. Moving the slider or choosing a controller writes to the current
// channel of the processor's engine.
class TalvexFader : public juce::Component, public juce::ComboBox::Listener, public juce::Slider::Listener
{
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 38;

    explicit TalvexFader(TalvexProcessor* processor = nullptr);
    ~TalvexFader() override;

    // Gives the slider its slot or parameter tag and the box the same with kCcAssignFlag.
    void set_tag(int tag);

    // Shows the row's parameter for program `prog` and playing mode `mode` (either one
    // negative: those of the current channel): name, range and enabling when the parameter
    // changed, value and controller every time. Never notifies listeners.
    void update_display(TalvexProcessor* processor, int prog, int mode);

    void paint(juce::Graphics&) override {}
    void resized() override {}
    void comboBoxChanged(juce::ComboBox* box) override;
    void sliderValueChanged(juce::Slider* slider) override;

    // The resolved tag shown now: -1 before the first refresh, kParamNone while the
    // row shows nothing.
    int _last_tag;
    juce::Label _label;
    CTalvexMidiCCBox _midicc;
    juce::Slider _slider;

private:
    // The parameter id the row edits on the current channel (request-mode bits
    // cleared), or kParamNone.
    int current_param() const;

    TalvexProcessor* processor;
};
