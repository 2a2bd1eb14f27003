#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

class CTalvexKeyswitchBox;
class ISynthCore;
class TalvexChannelGrid;
class TalvexFader;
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
                     public juce::Button::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Slider::Listener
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
    static constexpr int kNumFaderRows = 12;

    explicit TalvexEditor(TalvexProcessor* processor);
    // Stops the timer before anything it reads goes away, then lets go of held keys,
    // destroys the owned components in the order they were added and the logo.
    ~TalvexEditor() override;
    TalvexEditor(const TalvexEditor&) = delete;
    TalvexEditor& operator=(const TalvexEditor&) = delete;

    // juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;  // the layout is fixed

    // juce::Button::Listener: the panel's buttons and toggles (EditorActions.cpp).
    void buttonClicked(juce::Button* button) override;
    // juce::ComboBox::Listener: the keyswitch box (the program boxes and controller
    // boxes act through their own widgets).
    void comboBoxChanged(juce::ComboBox* box) override;
    // juce::Slider::Listener: the knobs (the fader rows act through their own widgets).
    void sliderValueChanged(juce::Slider* slider) override;

    // juce::Timer: refreshes the panel when the engine reports a change.
    void timerCallback() override;

    // juce::MidiKeyboardState::Listener: the keyboard's own channel and velocity are
    // not used; notes go to the engine's current channel at kKeyboardVelocity.
    void handleNoteOn(juce::MidiKeyboardState* state, int midi_channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* state, int midi_channel, int note, float velocity) override;

    // Re-reads everything the panel shows (the argument is not used): the panel's own
    // groups first (EditorRefresh.cpp), then any added step.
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
    // Programs in the library when the program menus were last built.
    int shown_program_count = -1;
    // The room knobs (room W, L, H, listener X, Y, player X, Y, absorb) and the section
    // knobs (X, Y, time spread, detune, velocity, harmonic-tilt, modulation spread) that
    // enable_room_controls and the refresh switch on and off; empty slots are skipped.
    std::array<juce::Slider*, 8> room_knobs{};
    std::array<juce::Slider*, 7> section_knobs{};

    juce::MidiKeyboardState keyboard_state;

    // The panel's controls (owned through owned_components).
    juce::ToggleButton* keyswitch_all_toggle = nullptr;
    juce::ToggleButton* delay_all_toggle = nullptr;
    juce::ToggleButton* delay_for_expression_toggle = nullptr;
    TalvexChannelGrid* channel_grid = nullptr;
    std::array<TalvexFader*, kNumFaderRows> fader_rows{};
    CTalvexKeyswitchBox* keyswitch_box = nullptr;
    juce::ToggleButton* golden_ratio_toggle = nullptr;
    juce::ToggleButton* constrain_ratio_toggle = nullptr;
    juce::TextButton* load_default_button = nullptr;
    juce::TextButton* save_default_button = nullptr;
    juce::TextButton* delete_button = nullptr;
    juce::ToggleButton* midi_pan_toggle = nullptr;
    juce::ToggleButton* direct_toggle = nullptr;
    juce::ToggleButton* two_walls_toggle = nullptr;
    juce::ToggleButton* four_walls_toggle = nullptr;
    juce::Slider* num_players_knob = nullptr;
    juce::ToggleButton* pitch_wheel_toggle = nullptr;
    juce::ToggleButton* block_program_changes_toggle = nullptr;
    juce::TextButton* notes_off_button = nullptr;
    juce::ToggleButton* midi_cc_all_toggle = nullptr;
    juce::ToggleButton* tips_toggle = nullptr;
    juce::TextButton* notice_button = nullptr;
    // Every knob, in the order the panel adds them.
    std::vector<juce::Slider*> knobs;

    juce::TextButton* help_button = nullptr;
    juce::Label* version_label = nullptr;
    juce::MidiKeyboardComponent* keyboard = nullptr;
    juce::Image logo;

private:
    // Construction from the panel's component table (EditorComponents.cpp).
    void build_components();
    void set_knob_ranges(ISynthCore& engine);
    // The refresh groups of the panel (EditorRefresh.cpp), registered as refresh steps.
    void add_panel_refresh_steps();
    void refresh_switches_and_room(ISynthCore& engine);
    void refresh_section(ISynthCore& engine);
    void refresh_channels_and_faders(ISynthCore& engine);
    void refresh_localization(ISynthCore& engine);
    void refresh_keyswitch_and_lights(ISynthCore& engine);
    void refresh_keyswitch_text(ISynthCore& engine);
    void set_section_controls_enabled(bool enabled);

    std::vector<std::unique_ptr<juce::Component>> owned_components;
    // The channel each held key's note-on went to (-1: not held).
    std::array<int8_t, 128> held_note_channels;
    std::vector<RefreshStep> refresh_steps;
    // A refresh found the user typing into the keyswitch box (or its typed text not yet
    // taken) and left its text: the start note is shown at a later tick.
    bool keyswitch_text_due = false;
};

// The start note a typed keyswitch text selects: "OFF" or "off" switch keyswitching off
// (-1); a note name (letter, '#' or 'b', octave, 4 when none is written) or a note
// number gives that note; anything outside 0 to 127 or unreadable gives 21.
int typed_keyswitch_note(const juce::String& text);
