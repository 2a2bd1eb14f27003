// The panel following the engine: every group of controls re-reads what it shows,
// without notifying anyone, when the timer finds the engine's dirty flag set.
#include <cmath>

#include "engine/ISynthCore.h"
#include "engine/rounding.h"
#include "gui/ChannelGrid.h"
#include "gui/EditorParams.h"
#include "gui/FaderRow.h"
#include "gui/KeyswitchComboBox.h"
#include "gui/TalvexEditor.h"

namespace {

float read(ISynthCore& e, int id) { return e.get_param(id, -1, -1, -1); }

// A knob shows the engine's value within its own range (the slider clamps it); a value
// that is no number leaves the knob as it is. Nothing is sent back.
void show_value(juce::Slider* knob, float value)
{
    if (knob != nullptr && std::isfinite(value))
        knob->setValue(value, juce::dontSendNotification);
}

void show_switch(juce::Button* toggle, float value)
{
    if (toggle != nullptr)
        toggle->setToggleState(value != 0.0f, juce::dontSendNotification);
}

// A whole number from an engine value, truncated; no number (or one far out of range)
// gives `otherwise`.
int whole_number(float value, int otherwise)
{
    if (!std::isfinite(value) || std::fabs(value) > 1.0e6f)
        return otherwise;
    return static_cast<int>(value);
}

}  // namespace

void TalvexEditor::add_panel_refresh_steps()
{
    add_refresh_step([this](ISynthCore& e) { refresh_switches_and_room(e); });
    add_refresh_step([this](ISynthCore& e) { refresh_section(e); });
    add_refresh_step([this](ISynthCore& e) { refresh_channels_and_faders(e); });
    add_refresh_step([this](ISynthCore& e) { refresh_localization(e); });
    add_refresh_step([this](ISynthCore& e) { refresh_keyswitch_and_lights(e); });
}

void TalvexEditor::refresh_switches_and_room(ISynthCore& e)
{
    show_switch(delay_for_expression_toggle, read(e, kEdDelayForExpression));
    show_switch(delay_all_toggle, read(e, kEdDelayForExpressionAllChannels));
    show_switch(midi_cc_all_toggle, read(e, kEdMidiCcAll));
    show_switch(pitch_wheel_toggle, read(e, kEdPitchWheelMode));
    // The first channel's switch stands for all sixteen.
    show_switch(block_program_changes_toggle, read(e, kEdBlockProgramChangeFirst));
    static constexpr int kRoomParams[8] = {kEdRoomW,        kEdRoomL,      kEdRoomH,      kEdListenerLocX,
                                           kEdListenerLocY, kEdPlayerLocX, kEdPlayerLocY, kEdAbsorb};
    for (size_t i = 0; i < room_knobs.size(); ++i)
        show_value(room_knobs[i], read(e, kRoomParams[i]));
    show_switch(golden_ratio_toggle, read(e, kEdGoldenRatio));
    show_switch(constrain_ratio_toggle, read(e, kEdConstrainRatio));
}

void TalvexEditor::set_section_controls_enabled(bool enabled)
{
    if (section_controls_enabled == enabled)
        return;
    section_controls_enabled = enabled;
    for (juce::Slider* knob : section_knobs)
        if (knob != nullptr)
            knob->setEnabled(enabled);
}

void TalvexEditor::refresh_section(ISynthCore& e)
{
    const int players = round_half_down(read(e, kEdNumPlayers), 0);
    show_value(num_players_knob, static_cast<float>(players));
    if (players < 2) {
        set_section_controls_enabled(false);
        return;
    }
    set_section_controls_enabled(true);
    static constexpr int kSectionParams[7] = {kEdXSpread,        kEdYSpread,           kEdTimeSpread,
                                              kEdDetuneSpread,   kEdVelocitySpread,    kEdHarmonicTiltSpread,
                                              kEdModulationSpread};
    for (size_t i = 0; i < section_knobs.size(); ++i)
        show_value(section_knobs[i], read(e, kSectionParams[i]));
}

void TalvexEditor::refresh_channels_and_faders(ISynthCore& e)
{
    // A menu item names its program by its place in the library: when programs come or
    // go (deleted here, saved by another instance), every program menu is built anew.
    const int program_count = e.get_program_cnt();
    if (channel_grid != nullptr && program_count != shown_program_count)
        channel_grid->fill_program_menus();
    shown_program_count = program_count;
    const int channel = e.get_current_chan_ix();
    int mode = -1;
    const int program = e.get_program_ix(channel, &mode);
    if (channel_grid != nullptr)
        for (int c = 0; c < TalvexChannelGrid::kNumCells; ++c)
            channel_grid->cell(c).update_display(channel, processor);
    for (TalvexFader* row : fader_rows)
        if (row != nullptr)
            row->update_display(processor, program, mode);
}

void TalvexEditor::refresh_localization(ISynthCore& e)
{
    const int mode = whole_number(read(e, kEdLocalizationMode), shown_localization_mode);
    if (mode == shown_localization_mode)
        return;
    shown_localization_mode = mode;
    juce::Button* radio = nullptr;
    switch (mode) {
    case kLocDirect:
        radio = direct_toggle;
        break;
    case kLocTwoWalls:
        radio = two_walls_toggle;
        break;
    case kLocFourWalls:
        radio = four_walls_toggle;
        break;
    case kLocMidiPan:
        radio = midi_pan_toggle;
        break;
    default:
        return;  // a mode no button selects changes nothing shown
    }
    if (radio != nullptr)
        radio->setToggleState(true, juce::dontSendNotification);
    if (mode != kLocMidiPan) {
        enable_room_controls();
    } else if (room_controls_enabled) {
        room_controls_enabled = false;
        for (juce::Slider* knob : room_knobs)
            if (knob != nullptr)
                knob->setEnabled(false);
    }
}

void TalvexEditor::refresh_keyswitch_text(ISynthCore& e)
{
    // The text is shown without selecting an item, so that choosing any item
    // afterwards (even the one whose text is shown) reaches the engine. While the user
    // types into the box it keeps the typed text, and the note is shown once the
    // typing is over (timerCallback).
    if (keyswitch_box != nullptr)
        keyswitch_text_due = !keyswitch_box->show_start_note(static_cast<signed char>(e.get_keyswitch_start()));
}

void TalvexEditor::refresh_keyswitch_and_lights(ISynthCore& e)
{
    refresh_keyswitch_text(e);
    show_switch(keyswitch_all_toggle, read(e, kEdKeyswitchAllChannels));
    if (channel_grid != nullptr)
        for (int c = 0; c < TalvexChannelGrid::kNumCells; ++c)
            channel_grid->cell(c).update_midi_led(&e);
}
