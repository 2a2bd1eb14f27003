#include "gui/TalvexEditor.h"

#include "TalvexData.h"
#include "engine/SynthCore.h"
#include "gui/EditorHelp.h"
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

    help_button = add_owned(std::make_unique<juce::TextButton>("help"), "_help_button", {621, 124, 35, 18});
    help_button->setButtonText("help");
    help_button->setTooltip("Open users guide. ");
    help_button->addListener(this);
    help_button->setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    help_button->setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x50e8e8e8));
    help_button->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffe2e2e2));
    help_button->setColour(juce::TextButton::textColourOnId, juce::Colour(0xffd8d8d8));
    help_button->setColour(juce::Label::outlineColourId, juce::Colour(0x00000000));
    help_button->getProperties().set("FontSize", 13);

    version_label = add_owned(std::make_unique<juce::Label>(), "_version_number_text", {575, 104, 71, 10});
    version_label->setFont(juce::Font("Arial", 11.2f, juce::Font::plain).withTypefaceStyle("Regular"));
    version_label->setJustificationType(juce::Justification::centredRight);
    version_label->setEditable(false, false, false);
    version_label->setColour(juce::Label::textColourId, juce::Colour(0xffa0a0a0));
    version_label->setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
    version_label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));

    keyboard = add_owned(std::make_unique<juce::MidiKeyboardComponent>(keyboard_state,
                                                                        juce::MidiKeyboardComponent::horizontalKeyboard),
                         "_midi_keyboard", {0, 542, 674, 89});

    logo = juce::ImageCache::getFromMemory(TalvexData::logo_png, TalvexData::logo_pngSize);
    setSize(kWidth, kHeight);

    keyboard_state.addListener(this);
    keyboard->setOctaveForMiddleC(kKeyboardMiddleCOctave);
    keyboard->setLowestVisibleKey(kKeyboardLowestKey);
    keyboard->setKeyWidth(static_cast<float>(kKeyboardKeyWidth));

    version_label->setText(version_text(*processor), juce::dontSendNotification);

    // The first tick refreshes the whole panel.
    if (ISynthCore* e = engine())
        e->set_dirty(1);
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

ISynthCore* TalvexEditor::engine() const { return processor != nullptr ? processor->engine : nullptr; }

void TalvexEditor::paint(juce::Graphics& g) { paint_editor_background(g, logo); }

void TalvexEditor::resized() {}

void TalvexEditor::buttonClicked(juce::Button* button)
{
    ISynthCore* e = engine();
    if (e == nullptr)
        return;
    if (button == help_button)
        open_users_guide(e, CSynthCore::kHelpPath);
}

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
    for (juce::Component* knob : room_knobs)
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
