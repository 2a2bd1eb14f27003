#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

class ISynthCore;
class TalvexProcessor;

// The control-panel window of one plug-in instance. It keeps no model of its own: it
// reaches the engine only through its processor, polls the engine's dirty flag every
// 100 ms and then re-reads what it shows, and its on-screen keyboard plays the current
// channel through the engine's event entry.
//
// The panel's controls are components the editor owns (add_owned), destroyed in the
// order they were added; each group of controls that follows the engine registers a
// refresh step (add_refresh_step), run in registration order by update_display.
class TalvexEditor : public juce::AudioProcessorEditor,
                     public juce::Timer,
                     public juce::MidiKeyboardState::Listener,
                     public juce::Button::Listener
{
public:
    static constexpr int kWidth = 674;
    static constexpr int kHeight = 631;
    static constexpr int kRefreshPeriodMs = 100;
    // What every note of the on-screen keyboard is played with.
    static constexpr int kKeyboardVelocity = 80;
    static constexpr int kKeyboardLowestKey = 24;
    static constexpr int kKeyboardKeyWidth = 13;
    static constexpr int kKeyboardMiddleCOctave = 4;

    explicit TalvexEditor(TalvexProcessor* processor);
    // Stops the timer before anything it reads goes away, then lets go of held keys,
    // destroys the owned components in the order they were added and the logo.
    ~TalvexEditor() override;
    TalvexEditor(const TalvexEditor&) = delete;
    TalvexEditor& operator=(const TalvexEditor&) = delete;

    // juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;  // the layout is fixed

    // juce::Button::Listener
    void buttonClicked(juce::Button* button) override;

    // juce::Timer: refreshes the panel when the engine reports a change.
    void timerCallback() override;

    // juce::MidiKeyboardState::Listener: the keyboard's own channel and velocity are
    // not used; notes go to the engine's current channel at kKeyboardVelocity.
    void handleNoteOn(juce::MidiKeyboardState* state, int midi_channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* state, int midi_channel, int note, float velocity) override;

    // Re-reads everything the panel shows (the argument is not used).
    void update_display(bool all);
    // Enables the room knobs unless they are enabled already.
    void enable_room_controls();

    // Makes a component a visible child of the panel at its bounds, owned by the editor.
    template <class T>
    T* add_owned(std::unique_ptr<T> component, const juce::String& name, juce::Rectangle<int> bounds)
    {
        T* raw = component.get();
        raw->setName(name);
        addAndMakeVisible(raw);
        raw->setBounds(bounds);
        owned_components.push_back(std::move(component));
        return raw;
    }

    // A step of update_display; steps run in the order they were added.
    using RefreshStep = std::function<void(ISynthCore& engine)>;
    void add_refresh_step(RefreshStep step);

    // The engine of the editor's processor, or null.
    ISynthCore* engine() const;

    TalvexProcessor* processor;

    bool room_controls_enabled = true;
    bool section_controls_enabled = true;
    int shown_localization_mode = -1;
    // The room knobs (room W, L, H, listener X, Y, player X, Y, absorb) and the section
    // knobs (X, Y, time spread, detune, velocity, harmonic-tilt, modulation spread) that
    // enable_room_controls and the refresh switch on and off; empty slots are skipped.
    std::array<juce::Component*, 8> room_knobs{};
    std::array<juce::Component*, 7> section_knobs{};

    juce::MidiKeyboardState keyboard_state;
    juce::TextButton* help_button = nullptr;
    juce::Label* version_label = nullptr;
    juce::MidiKeyboardComponent* keyboard = nullptr;
    juce::Image logo;

private:
    std::vector<std::unique_ptr<juce::Component>> owned_components;
    // The channel each held key's note-on went to (-1: not held).
    std::array<int8_t, 128> held_note_channels;
    std::vector<RefreshStep> refresh_steps;
};
