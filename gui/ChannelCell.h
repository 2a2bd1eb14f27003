#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/ProgramComboBox.h"

class ISynthCore;
class TalvexProcessor;

// One cell of the channel grid: the channel number, the channel's program in a program
// box (the menu to choose program and playing mode), the playing mode's name and a light
// that shows MIDI activity. A click anywhere in the cell makes its channel current; the
// current channel's cell is highlighted. A choice from the menu selects program and mode
// on the channel; a typed name saves the channel's program under that name.
class TalvexChanGridBox : public juce::Component, public juce::ComboBox::Listener
{
public:
    static constexpr int kWidth = 102;
    static constexpr int kHeight = 36;
    // Program box tags: kProgramBoxTag + channel.
    static constexpr int kProgramBoxTag = 88;

    TalvexChanGridBox(TalvexProcessor* processor, int channel);
    ~TalvexChanGridBox() override;

    // The channel number as shown (the editor passes "1" to "16").
    void setLabel(const char* text);
    // Shows the channel's program and mode names when they changed (or a rewrite was
    // requested) and highlights the cell when its channel is the current one.
    void update_display(int current_channel, TalvexProcessor* processor);
    // Lights the activity light when the channel received MIDI since the last call.
    void update_midi_led(ISynthCore* engine);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override {}
    void comboBoxChanged(juce::ComboBox* box) override;

    TalvexProcessor* _processor;
    int _shown_program;
    int _shown_mode;
    int _channel;
    bool _selected;
    bool _refresh_requested;

    juce::Label _chan_num_label;
    CTalvexProgramBox _program_box;
    juce::Label _playing_mode_label;
    juce::ShapeButton _midi_led;

private:
    void select_channel();
};
