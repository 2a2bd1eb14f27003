#include "gui/TalvexEditor.h"

#include "TalvexData.h"
#include "engine/SynthCore.h"
#include "gui/EngineAccess.h"
#include "gui/EditorPainting.h"
#include "plugin/TalvexProcessor.h"

namespace {

// "v<version> <plug-in format>", for example "v2.7.1 VST3".
juce::String version_text(const juce::AudioProcessor& processor)
{
    return juce::String("v") + JucePlugin_VersionString + " " +
           juce::AudioProcessor::getWrapperTypeDescription(processor.wrapperType);
}

}  // namespace

TalvexEditor::TalvexEditor(TalvexProcessor* processor_) : juce::AudioProcessorEditor(processor_), processor(processor_)
{
    setName("TalvexEditor");
    held_note_channels.fill(-1);

    build_components();

    logo = juce::ImageCache::getFromMemory(TalvexData::logo_png, TalvexData::logo_pngSize);
    setSize(kWidth, kHeight);

    keyboard_state.addListener(this);
    keyboard->setOctaveForMiddleC(kKeyboardMiddleCOctave);
    keyboard->setLowestVisibleKey(kKeyboardLowestKey);
    keyboard->setKeyWidth(static_cast<float>(kKeyboardKeyWidth));

    version_label->setText(version_text(*processor), juce::dontSendNotification);
    add_panel_refresh_steps();

    // The first tick refreshes the whole panel.
    if (ISynthCore* e = engine()) {
        set_knob_ranges(*e);
        e->set_dirty(1);
    }
    startTimer(kRefreshPeriodMs);
}

TalvexEditor::~TalvexEditor()
{
    // No refresh may run once anything it reads starts to go.
    stopTimer();
    // A key still held on the keyboard is released, so no note is left sounding.
    keyboard_state.allNotesOff(0);
    keyboard_state.removeListener(this);
    for (std::unique_ptr<juce::Component>& component : owned_components)
        component.reset();
    owned_components.clear();
    logo = juce::Image();
}

ISynthCore* TalvexEditor::engine() const { return engine_of(processor); }

void TalvexEditor::paint(juce::Graphics& g) { paint_editor_background(g, logo); }

void TalvexEditor::resized() {}

void TalvexEditor::timerCallback()
{
    ISynthCore* e = engine();
    if (e == nullptr)
        return;
    // Cleared before anything is read, so a change made during the refresh shows at
    // the next tick.
    if (e->get_dirty() == 1) {
        e->set_dirty(0);
        update_display(false);
    } else if (keyswitch_text_due) {
        refresh_keyswitch_text(*e);
    }
}

void TalvexEditor::update_display(bool)
{
    ISynthCore* e = engine();
    if (e == nullptr)
        return;
    for (const RefreshStep& step : refresh_steps)
        step(*e);
}

void TalvexEditor::add_refresh_step(RefreshStep step) { refresh_steps.push_back(std::move(step)); }

void TalvexEditor::enable_room_controls()
{
    if (room_controls_enabled)
        return;
    room_controls_enabled = true;
    for (juce::Slider* knob : room_knobs)
        if (knob != nullptr)
            knob->setEnabled(true);
}

void TalvexEditor::handleNoteOn(juce::MidiKeyboardState*, int, int note, float)
{
    ISynthCore* e = engine();
    if (e == nullptr)
        return;
    const int channel = e->get_current_chan_ix() & 0x0F;
    note &= 0x7F;
    held_note_channels[static_cast<size_t>(note)] = static_cast<int8_t>(channel);
    signed char message[3] = {static_cast<signed char>(0x90 | channel), static_cast<signed char>(note),
                              static_cast<signed char>(kKeyboardVelocity)};
    e->process_event(message, 0, 0, nullptr);
}

void TalvexEditor::handleNoteOff(juce::MidiKeyboardState*, int, int note, float)
{
    ISynthCore* e = engine();
    if (e == nullptr)
        return;
    // The note ends on the channel it started on, even when the current channel
    // changed while the key was held.
    note &= 0x7F;
    int channel = held_note_channels[static_cast<size_t>(note)];
    held_note_channels[static_cast<size_t>(note)] = -1;
    if (channel < 0)
        channel = e->get_current_chan_ix() & 0x0F;
    signed char message[3] = {static_cast<signed char>(0x80 | channel), static_cast<signed char>(note), 0};
    e->process_event(message, 0, 0, nullptr);
}
