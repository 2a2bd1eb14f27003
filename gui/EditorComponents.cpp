// The panel's components, created in the order of the panel's layout table with their
// names, bounds, tags, texts, tooltips, fonts, colours and initial states.
#include "TalvexData.h"
#include "gui/ChannelGrid.h"
#include "gui/ComponentTags.h"
#include "gui/EditorParams.h"
#include "gui/FaderRow.h"
#include "gui/KeyswitchComboBox.h"
#include "gui/TalvexEditor.h"
#include "gui/TalvexTooltipWindow.h"

#include <cmath>

#include "engine/ISynthCore.h"

namespace {

using juce::Colour;

// Colours are ARGB with the alpha in the top byte, so this one is fully transparent and lets the
// painted background show.
constexpr juce::uint32 kClear = 0x00000000;
// This id is set on buttons too. setColour accepts any id on any component and only stores the
// value until drawing code looks it up.
constexpr int kLabelOutlineColourId = juce::Label::outlineColourId;  // 0x1000282

// A font of the named family where it is installed, else of the framework's sans-serif
// family: a family the system does not have gives a font whose ascent is its whole
// height, which puts the text's baseline at a small label's bottom edge and cuts the
// text off.
juce::Font installed_font(const juce::String& family, float height)
{
    // The installed families are listed once, at the first call, because the scan is slow compared
    // with a lookup; a font installed later is not seen until the process restarts.
    static const juce::StringArray families = juce::Font::findAllTypefaceNames();
    const juce::String name = families.contains(family) ? family : juce::Font::getDefaultSansSerifFontName();
    return juce::Font(name, height, juce::Font::plain).withTypefaceStyle("Regular");
}

// Colours of a toggle: text, outline, button, button-on.
struct ToggleColours
{
    juce::uint32 text, outline, button, button_on;
};

// The two sets differ in the on colour alone: alpha 0x90 is 144 of 255, about 56 percent opaque,
// while 0x50 in the next one is 80 of 255, about 31 percent.
constexpr ToggleColours kAllChannelsColours{0xffc1c1c1, kClear, kClear, 0x90f8f8f8};
constexpr ToggleColours kRadioColours{0xffc1c1c1, kClear, kClear, 0x50e8e8e8};

void set_toggle_colours(juce::Button& b, const ToggleColours& c)
{
    b.setColour(juce::ToggleButton::textColourId, Colour(c.text));
    b.setColour(kLabelOutlineColourId, Colour(c.outline));
    b.setColour(juce::TextButton::buttonColourId, Colour(c.button));
    b.setColour(juce::TextButton::buttonOnColourId, Colour(c.button_on));
}

// Colours of a text button: button, button-on, text off, text on.
void set_text_button_colours(juce::TextButton& b, juce::uint32 button_on, juce::uint32 text_off, juce::uint32 text_on)
{
    // The normal background is clear, so a button at rest shows only its text over the painted
    // panel.
    b.setColour(juce::TextButton::buttonColourId, Colour(kClear));
    b.setColour(juce::TextButton::buttonOnColourId, Colour(button_on));
    b.setColour(juce::TextButton::textColourOffId, Colour(text_off));
    b.setColour(juce::TextButton::textColourOnId, Colour(text_on));
    b.setColour(kLabelOutlineColourId, Colour(kClear));
}

// A label's font height and colours: text, text-editor text.
void style_label(juce::Label& l, float height, juce::uint32 text, juce::uint32 editor_text)
{
    // Only a height is given, so the default typeface is used. A label that needs another font or
    // alignment must set it after this call, as version_label does.
    l.setFont(juce::Font(height, juce::Font::plain).withTypefaceStyle("Regular"));
    l.setJustificationType(juce::Justification::centredLeft);
    // No click, double click or focus loss opens an editor; the text-editor colours below would
    // matter only if editing were turned on.
    l.setEditable(false, false, false);
    l.setColour(juce::Label::textColourId, Colour(text));
    l.setColour(juce::TextEditor::textColourId, Colour(editor_text));
    l.setColour(juce::TextEditor::backgroundColourId, Colour(kClear));
}

// Knob colours; 0 leaves the framework's default.
struct KnobColours
{
    // All values are ARGB. Since 0 means "not set", a part that should be invisible needs a
    // non-zero value with alpha 0, such as 0x00868686 for the text box outline.
    juce::uint32 thumb, track, fill, outline, box_text, box_back, box_outline;
};

constexpr KnobColours kKnobColours{0xffff0000, 0x7ffcfcfc, 0xffd2a600, 0xff404040, 0xffd8d8d8, 0xff3b3b3b, 0x00868686};

void set_knob_colours(juce::Slider& k, const KnobColours& c)
{
    const std::pair<int, juce::uint32> colours[] = {
        {juce::Slider::thumbColourId, c.thumb},
        {juce::Slider::trackColourId, c.track},
        {juce::Slider::rotarySliderFillColourId, c.fill},
        {juce::Slider::rotarySliderOutlineColourId, c.outline},
        {juce::Slider::textBoxTextColourId, c.box_text},
        {juce::Slider::textBoxBackgroundColourId, c.box_back},
        {juce::Slider::textBoxOutlineColourId, c.box_outline},
    };
    // The test is on the whole value, not on the alpha: 0x00868686 is set and hides the outline,
    // while the two zeros given for the room width knob keep the framework's thumb and track
    // colours.
    for (const auto& [id, argb] : colours)
        if (argb != 0)
            k.setColour(id, Colour(argb));
}

}  // namespace

// Builds the panel without asking the engine for anything; the knobs get their real ranges from
// set_knob_ranges, which must run afterwards because it walks the list filled here. Run this once
// per editor, since a second run would append to that list again. Each component is handed to
// add_owned as a unique_ptr, so the pointers kept in members and lists do not own and must not be
// deleted.
void TalvexEditor::build_components()
{
    // The helpers below create one kind of component each, so that shared settings live in one
    // place. Here an empty tooltip is not set and a tag of 0 leaves the component without a call
    // to setComponentTag.
    auto toggle = [this](const char* name, juce::Rectangle<int> bounds, int tag, const juce::String& text,
                         const juce::String& tooltip, bool on, const ToggleColours& colours) {
        auto* t = add_owned(std::make_unique<juce::ToggleButton>(), name, bounds);
        t->setButtonText(text);
        if (tooltip.isNotEmpty())
            t->setTooltip(tooltip);
        t->addListener(this);
        // The listener is already attached, so a notification here would run buttonClicked and
        // write the panel's initial look into the engine.
        t->setToggleState(on, juce::dontSendNotification);
        set_toggle_colours(*t, colours);
        if (tag != 0)
            setComponentTag(t, tag);
        return t;
    };
    // Sets no colours, unlike toggle; they are given to the text buttons near the end of
    // build_components.
    auto text_button = [this](const char* name, juce::Rectangle<int> bounds, int tag, const juce::String& text,
                              const juce::String& tooltip) {
        auto* b = add_owned(std::make_unique<juce::TextButton>(), name, bounds);
        b->setButtonText(text);
        b->setTooltip(tooltip);
        b->addListener(this);
        if (tag != 0)
            setComponentTag(b, tag);
        return b;
    };
    auto label = [this](const char* name, juce::Rectangle<int> bounds, const juce::String& text, float height,
                        juce::uint32 colour, juce::uint32 editor_colour) {
        auto* l = add_owned(std::make_unique<juce::Label>(), name, bounds);
        l->setText(text, juce::dontSendNotification);
        style_label(*l, height, colour, editor_colour);
        return l;
    };
    // Every knob needs a real parameter tag: sliderValueChanged derives the parameter to write
    // from it and set_knob_ranges picks the range by it. Until the ranges are set, a slider keeps
    // the framework's default range.
    auto knob = [this](const char* name, juce::Rectangle<int> bounds, int tag, const juce::String& tooltip,
                       const KnobColours& colours = kKnobColours) {
        auto* k = add_owned(std::make_unique<juce::Slider>(), name, bounds);
        k->setTooltip(tooltip);
        k->setSliderStyle(juce::Slider::Rotary);
        // The value box sits above the dial, 26 by 14 pixels. The false means it is not read-only,
        // so a number can also be typed, and it arrives through sliderValueChanged like a drag.
        k->setTextBoxStyle(juce::Slider::TextBoxAbove, false, 26, 14);
        set_knob_colours(*k, colours);
        k->setColour(juce::Slider::textBoxHighlightColourId, Colour(0xffffffff));
        k->addListener(this);
        setComponentTag(k, tag);
        // This list is what set_knob_ranges walks; a slider created without this helper would get
        // no range there.
        knobs.push_back(k);
        return k;
    };
    auto fader = [this](int slot, juce::Rectangle<int> bounds) {
        auto* f = add_owned(std::make_unique<TalvexFader>(processor), "_fader_slot_" + juce::String(slot), bounds);
        // The slot number doubles as the tag, so a row's place in fader_rows and the slot it shows
        // are independent of each other.
        f->set_tag(slot);
        return f;
    };
    // One letter per line, because the toggles that show it are only 13 pixels wide.
    const juce::String all_text = "A\nL\nL";
    constexpr juce::uint32 kLocLabel = 0xff515151;

    keyswitch_all_toggle = toggle("_keyswitch_start_all_chans", {0, 509, 13, 30}, kEdKeyswitchAllChannels, all_text,
                                  "If selected then changes to keyswitch settings are applied to all midi channels "
                                  "and synth instances.",
                                  true, kAllChannelsColours);
    delay_all_toggle = toggle("_delay_for_expression_all_chans", {105, 509, 13, 30},
                              kEdDelayForExpressionAllChannels, all_text,
                              "If selected then changes to delay for expression settings are applied to all midi "
                              "channels and synth instances.",
                              true, kAllChannelsColours);
    delay_for_expression_toggle = toggle("_delay_for_expression", {118, 509, 105, 31}, kEdDelayForExpression,
                                         "delay for expr", "Turn delay for expression on or off. ", true,
                                         kRadioColours);

    channel_grid = add_owned(std::make_unique<TalvexChannelGrid>(processor), "TalvexChannelGrid", {0, 0, 408, 142});

    // Running index into fader_rows: 0 is the level, 1 to 5 the left column, 6 to 10 the right
    // column and 11 the engine-wide row created further down. Inserting a fader moves the index of
    // all later ones, and the array must hold every row added.
    size_t row = 0;
    fader_rows[row++] = fader(kParamLevel, {337, 157, 324, 38});
    // Rows step by 30 pixels, so the left column starts at y 157 and its last row, k = 4, at 277.
    // A row is 38 high, so neighbours share 8 pixels.
    for (int k = 0; k < 5; ++k)
        fader_rows[row++] = fader(kFirstFaderSlot + k, {18, 157 + 30 * k, 324, 38});
    // The level row takes y 157 on this side, so the column begins one step lower, at 187, and
    // ends with a row at 307. Its slots continue after the five of the left column.
    for (int k = 0; k < 5; ++k)
        fader_rows[row++] = fader(kFirstFaderSlot + 5 + k, {337, 187 + 30 * k, 324, 38});

    // This box gets no tag, as comboBoxChanged recognises it by its pointer. Its colours and items
    // follow at the end of build_components.
    keyswitch_box = add_owned(std::make_unique<CTalvexKeyswitchBox>(), "_keyswitch_start_box", {14, 509, 89, 31});
    keyswitch_box->setTooltip("Set the midi note where keyswitching starts. ");
    keyswitch_box->setTextWhenNothingSelected("keyswitch off");
    keyswitch_box->setTextWhenNoChoicesAvailable("(no choices)");
    keyswitch_box->addListener(this);

    // The room, listener, player and spread knobs are kept in local variables only until they are
    // grouped into room_knobs and section_knobs at the end.
    auto* room_w = knob("_room_size_w_knob", {21, 373, 40, 50}, kEdRoomW,
                        "Width left-to-right  of the concert hall in meters.",
                        KnobColours{0, 0, 0xffd2a600, 0xff404040, 0xffd8d8d8, 0xff3b3b3b, 0x00868686});
    auto* room_h = knob("_room_size_h_knob", {105, 373, 40, 50}, kEdRoomH,
                        "Height of the concert hall ceiling in meters. ",
                        KnobColours{0xffff0000, 0x7fffffff, 0xffd2a600, 0xff404040, 0xffd8d8d8, 0xff3b3b3b,
                                    0x00080808});
    label("_room_size_w_label", {31, 413, 19, 24}, "W", 15.0f, 0xffd8d8d8, 0xff000000);
    label("_room_size_l_label", {74, 413, 19, 24}, "L", 15.0f, 0xffd8d8d8, 0xff000000);
    label("_room_size_h_label", {116, 413, 19, 24}, "H", 15.0f, 0xffd8d8d8, 0xff000000);
    // The empty braces are the tooltip, which the helper then leaves unset. The outline has alpha
    // 0xb0, unlike the clear outlines of the other toggle colours.
    golden_ratio_toggle = toggle("_golden_ratio", {40, 436, 86, 15}, kEdGoldenRatio, "golden ratio", {}, true,
                                 {0xffe1e1e1, 0xb0808080, kClear, 0x50e8e8e8});
    constrain_ratio_toggle = toggle("_constrain_ratio", {40, 454, 86, 15}, kEdConstrainRatio, " constrain ratio", {},
                                    false, {0xffd3d3d3, 0xb0808080, kClear, 0x50e8e8e8});
    auto* player_x = knob("_player_loc_x_knob", {274, 373, 40, 50}, kEdPlayerLocX,
                          "Set the center location left-to-right of the players as distance in meters from center "
                          "of stage -- range is +- room width/2. ",
                          KnobColours{0xffe6e6e6, 0x7ffcfcfc, 0xffd2a600, 0xff404040, 0xffd8d8d8, 0xff3b3b3b,
                                      0x00868686});
    auto* player_y = knob("_player_loc_y_knob", {318, 373, 40, 50}, kEdPlayerLocY,
                          "Set the center location front-to-back of the players as distance in meters from back of "
                          "stage.\n");
    label("_player_loc_x_label", {284, 413, 19, 24}, "X", 15.0f, kLocLabel, 0xff000000);
    label("_player_loc_y_label", {328, 413, 19, 24}, "Y", 15.0f, kLocLabel, 0xff000000);
    auto* absorb = knob("_absorb_knob", {390, 373, 40, 50}, kEdAbsorb,
                        "Set how sound absorbent the walls are in dB -30 to 0. ");
    auto* room_l = knob("_room_size_l_knob", {63, 373, 40, 50}, kEdRoomL,
                        "Length front-to-back of the concert hall in meters.");
    auto* listener_x = knob("_listener_loc_x_knob", {169, 373, 40, 50}, kEdListenerLocX,
                            "Set the center location left-to-right of the listener as distance in meters from "
                            "center of stage -- range is +- room width/2. ");
    auto* listener_y = knob("_listener_loc_y_knob", {213, 373, 40, 50}, kEdListenerLocY,
                            "Set the center location front-to-back of the listener as distance in meters from back "
                            "of stage -- range is 0 - room length.\n");
    label("_listener_loc_x_label", {180, 413, 19, 24}, "X", 15.0f, kLocLabel, 0xff000000);
    label("_listener_loc_y_label", {223, 413, 19, 24}, "Y", 15.0f, kLocLabel, 0xff000000);
    load_default_button = text_button("_load_default", {406, 509, 100, 31}, kTagLoadDefault, "load default",
                                      "Load the default settings for this program. ");
    save_default_button = text_button("_save_default", {506, 509, 98, 31}, kTagSaveDefault, "save default",
                                      "Save the current settings as the default for this program. ");
    delete_button = text_button("_program_delete", {604, 509, 68, 31}, kTagProgramDelete, "delete",
                                "Delete the current program. Does not delete factory programs. ");
    help_button = text_button("_help_button", {621, 124, 35, 18}, kTagHelp, "help", "Open users guide. ");

    // Created with empty text. The font and the alignment given by the label helper are replaced
    // below, which is why those calls must come after it.
    version_label = label("_version_number_text", {575, 104, 71, 10}, {}, 11.2f, 0xffa0a0a0, 0xff000000);
    version_label->setFont(installed_font("Arial", 11.2f));
    version_label->setJustificationType(juce::Justification::centredRight);

    // The mode goes into the tag as an offset from kTagLocalizationFirst, while buttonClicked
    // sends the mode number itself. All four start off, so none is lit until a state is set from
    // elsewhere.
    auto radio = [&](const char* name, juce::Rectangle<int> bounds, int mode, const char* text, const char* tip) {
        juce::ToggleButton* t = toggle(name, bounds, kTagLocalizationFirst + mode, text, tip, false, kRadioColours);
        // Sharing group 1 makes the framework switch the others off when one is turned on. Any
        // other toggle in the same parent must not use this group number.
        t->setRadioGroupId(1, juce::dontSendNotification);
        return t;
    };
    midi_pan_toggle = radio("_midi_pan", {171, 453, 68, 29}, kLocMidiPan, "midi pan",
                            "Do stereo location by traditional midi panning.");
    direct_toggle = radio("_direct", {240, 453, 68, 29}, kLocDirect, "direct",
                          "Do stereo location using direct sounds to left-right ears of listener.");
    two_walls_toggle = radio("_two_walls", {309, 453, 68, 29}, kLocTwoWalls, "2 walls",
                             "Do stereo location using direct sounds and left-right wall reflections to ears of "
                             "listener.");
    four_walls_toggle = radio("_four_walls", {378, 453, 68, 29}, kLocFourWalls, "4 walls",
                              "Do stereo location using direct sounds, left-right walls, floor, and ceiling "
                              "reflections to ears of listener.");

    // This knob has a member of its own and is not part of section_knobs, though it still gets its
    // range through the common knobs list.
    num_players_knob = knob("_num_players_knob", {466, 373, 40, 50}, kEdNumPlayers,
                            "Change the number of players for this program. ",
                            KnobColours{0xffff0000, 0xad7c3535, 0xffd2a600, 0xff404040, 0xffd7d7d7, 0xff393939,
                                        0x00868686});
    auto* y_spread = knob("_y_spread_knob", {556, 373, 40, 50}, kEdYSpread,
                          "Set how spread out in meters front-to-back the players are. ");
    auto* time_spread = knob("_time_spread_knob", {598, 373, 40, 50}, kEdTimeSpread,
                             "Set how inaccurate rhythmically in milliseconds the players are. ");
    // Continues the left column: its last row starts at 277, so one step of 30 gives 307. It takes
    // index 11 of fader_rows.
    fader_rows[row++] = fader(kFirstSynthParam, {19, 307, 314, 38});  // the first engine-wide parameter
    auto* detune = knob("_detune_knob", {466, 436, 40, 50}, kEdDetuneSpread,
                        "Detune the players in cents -- 1/100 half-step");
    auto* vel_spread = knob("_vel_spread_knob", {511, 436, 40, 50}, kEdVelocitySpread,
                            "Set how different the players are in midi velocity -- range 0-100.",
                            KnobColours{0xffff0000, 0x7ffcfcfc, 0xffd2a600, 0xfb404040, 0xffd8d8d8, 0xff3b3b3b,
                                        0x00868686});
    auto* ht_spread = knob("_ht_spread_knob", {556, 436, 40, 50}, kEdHarmonicTiltSpread,
                           "Set how different the players are in harmonic tilt -- range 0-100.");
    auto* mod_spread = knob("_mod_spread_knob", {598, 436, 40, 50}, kEdModulationSpread,
                            "Set how different the players are in modulation depth -- range 0-127",
                            KnobColours{0xffff0000, 0x7ffcfcfc, 0xffd2a600, 0xff3e3e3e, 0xffd8d8d8, 0xff3b3b3b,
                                        0x00868686});
    auto* x_spread = knob("_x_spread_knob", {511, 373, 40, 50}, kEdXSpread,
                          "Set how spread out in meters left-to-right the players are. ",
                          KnobColours{0xffff0000, 0xad7c3535, 0xffd2a600, 0xff404040, 0xffd8d8d8, 0xff3b3b3b,
                                      0x00868686});
    pitch_wheel_toggle = toggle("_talvex_pitch_wheel", {223, 509, 95, 31}, kEdPitchWheelMode, "talvex pitch",
                                "Turn Talvex pitch wheel mode on or off.", true,
                                {0xffc1c1c1, kClear, kClear, 0x40ffffff});

    // Captions below the knobs; the table holds just what differs between them, and the loop after
    // it adds the one editor colour they share.
    const struct
    {
        const char* name;
        juce::Rectangle<int> bounds;
        const char* text;
        float height;
        juce::uint32 colour;
    } section_labels[] = {
        {"_num_players_label", {461, 419, 53, 12}, "num players", 12.0f, 0xffc8c8c8},
        {"_x_spread_label", {510, 420, 43, 11}, "X spread", 12.0f, 0xffcbcbcb},
        {"_y_spread_label", {554, 420, 43, 10}, "Y spread", 12.0f, 0xffc8c8c8},
        {"_time_spread_label", {592, 419, 53, 12}, "time spread", 12.0f, 0xffc8c8c8},
        {"_detune_label", {463, 483, 43, 11}, "detune", 11.5f, 0xffc8c8c8},
        {"_vel_spread_label", {505, 483, 50, 11}, "vel spread", 12.0f, 0xffc8c8c8},
        {"_ht_spread_label", {551, 483, 50, 11}, "ht spread", 12.0f, 0xffc8c8c8},
        {"_mod_spread_label", {596, 483, 53, 11}, "mod spread", 12.0f, 0xffc8c8c8},
    };
    for (const auto& l : section_labels)
        label(l.name, l.bounds, l.text, l.height, l.colour, 0xff515151);

    // The keyboard component keeps a reference to keyboard_state, so that member must outlive it.
    // Its bottom edge, 542 + 89 = 631, and its width of 674 match the area that
    // paint_editor_background fills.
    keyboard = add_owned(std::make_unique<juce::MidiKeyboardComponent>(keyboard_state,
                                                                        juce::MidiKeyboardComponent::horizontalKeyboard),
                         "_midi_keyboard", {0, 542, 674, 89});

    label("_section_controls_label", {492, 350, 115, 24}, "Section Controls", 15.0f, 0xffc8c8c8, 0xff000000);
    label("_room_size_label", {50, 350, 78, 24}, "Room Size", 15.0f, 0xffc8c8c8, 0xffffffff);
    label("_listener_loc_label", {175, 350, 78, 24}, "Listener Loc", 15.0f, 0xffc8c8c8, 0xff000000);
    label("_player_loc_label", {281, 350, 78, 24}, "Player Loc", 15.0f, 0xffc8c8c8, 0xff000000);
    label("_absorb_label", {384, 350, 54, 24}, "Absorb", 15.0f, 0xffc8c8c8, 0xff000000);

    // The 0 is the tag argument, so setComponentTag is not called for this toggle, nor for the
    // notes-off and notice buttons below.
    block_program_changes_toggle = toggle("_block_midi_program_changes", {407, 124, 85, 17}, 0, "no pgm chngs",
                                          "If selected midi program changes are blocked.\n", true,
                                          {0xffd8d8d8, kClear, kClear, 0x50e8e8e8});
    notes_off_button = text_button("_all_notes_off", {492, 123, 76, 19}, 0, "notes off",
                                   "Turn off all notes. Useful in panic situations or for hanging notes.");
    midi_cc_all_toggle = toggle("_midi_cc_all", {318, 509, 88, 31}, kEdMidiCcAll, " midi cc all",
                                "If selected then changes to midi-cc settings are applied to all midi channels and "
                                "synth instances.",
                                true, kAllChannelsColours);
    // Built by hand and not with the toggle helper, so only its text colour is set and its initial
    // state can come from the shared tooltip switch.
    tips_toggle = add_owned(std::make_unique<juce::ToggleButton>(), "_tool_tips", {573, 124, 32, 18});
    tips_toggle->setButtonText("tips");
    tips_toggle->setTooltip("Show or hide these tips.");
    tips_toggle->addListener(this);
    // The switch is process-wide: a panel opened after tips were switched off shows it off.
    tips_toggle->setToggleState(CTalvexTooltipWindow::_enabled, juce::dontSendNotification);
    tips_toggle->setColour(juce::ToggleButton::textColourId, Colour(0xffd8d8d8));
    notice_button = text_button("_notice_button", {448, 1, 157, 17}, 0, "TalvexEnsemble",
                                "TalvexEnsemble: many players from one instrument.");

    // Late colours and text sizes.
    for (juce::TextButton* b : {load_default_button, save_default_button, delete_button})
        set_text_button_colours(*b, 0x50e8e8e8, 0xffffffff, 0xffc1c1c1);
    // Help has the faint on colour of the three program buttons, while notes off and notice turn
    // opaque white when on; the last two arguments are the text colours for off and on.
    set_text_button_colours(*help_button, 0x50e8e8e8, 0xffe2e2e2, 0xffd8d8d8);
    set_text_button_colours(*notes_off_button, 0xffffffff, 0xffe2e2e2, 0xffd8d8d8);
    set_text_button_colours(*notice_button, 0xffffffff, 0xffaeaeae, 0xffd8d8d8);
    // JUCE gives this property no meaning of its own: it is only stored on the component and takes
    // effect through drawing code that looks it up by this exact name.
    for (juce::Button* b : {static_cast<juce::Button*>(help_button), static_cast<juce::Button*>(notes_off_button)})
        b->getProperties().set("FontSize", 13);
    // The text here is three stacked letters in a toggle 30 pixels high, and three lines of size
    // 10 just fill that.
    for (juce::Button* b : {keyswitch_all_toggle, delay_all_toggle})
        b->getProperties().set("FontSize", 10);

    // Background, button and outline are clear so that the bottom strip drawn by
    // paint_editor_background shows through; the text and the arrow stay visible.
    keyswitch_box->setColour(juce::ComboBox::backgroundColourId, Colour(kClear));
    keyswitch_box->setColour(juce::ComboBox::buttonColourId, Colour(kClear));
    keyswitch_box->setColour(juce::ComboBox::outlineColourId, Colour(kClear));
    keyswitch_box->setColour(juce::ComboBox::textColourId, Colour(0xffc1c1c1));
    keyswitch_box->setColour(juce::ComboBox::arrowColourId, Colour(0xc0d2a600));
    keyswitch_box->set_double_click_editing();
    keyswitch_box->setJustificationType(juce::Justification::centred);
    keyswitch_box->fill_keyswitch_items();

    // Both lists have an order of their own that differs from the order of creation: absorb is
    // created before room_l but comes last here, and x_spread is created last but leads
    // section_knobs. Code that goes by position depends on this order.
    room_knobs = {room_w, room_l, room_h, listener_x, listener_y, player_x, player_y, absorb};
    section_knobs = {x_spread, y_spread, time_spread, detune, vel_spread, ht_spread, mod_spread};
}

// Gives each knob a range by its tag, either fixed here or asked from the engine. It is separate
// from build_components because it needs an engine, and it does nothing if no knobs have been
// built yet.
void TalvexEditor::set_knob_ranges(ISynthCore& e)
{
    for (juce::Slider* k : knobs) {
        const int tag = getComponentTag(k);
        double lo = 0.0, hi = 0.0;
        switch (tag) {
        // The room dimensions and the listener's depth use a fixed range of 1 to 99 and do not ask
        // the engine.
        case kEdRoomW:
        case kEdRoomL:
        case kEdRoomH:
        case kEdListenerLocY:
            lo = 1.0, hi = 99.0;
            break;
        case kEdListenerLocX:
            // Half of the largest room width, 99, is 49.5, which in whole steps gives 49 to either
            // side of the centre.
            lo = -49.0, hi = 49.0;
            break;
        default:
            // All other knobs, the player location and absorb among them, take the limits the
            // engine reports for their tag.
            lo = e.get_param_min(tag), hi = e.get_param_max(tag);
            break;
        }
        // A range the engine cannot give (empty or not finite) still leaves a usable knob.
        if (!std::isfinite(lo))
            lo = 0.0;
        // The order matters, as hi is judged against the corrected lo. Limits of 10 and 10 become
        // 10 to 11, and two values that are not finite become 0 to 1. A slider needs an end above
        // its start.
        if (!std::isfinite(hi) || hi <= lo)
            hi = lo + 1.0;
        // The step of 1.0 makes knobs move and show whole numbers, so a kept value of 12.4 written
        // back by sliderValueChanged shows as 12. A current value outside the new range is pulled
        // into it.
        k->setRange(lo, hi, 1.0);
    }
}
