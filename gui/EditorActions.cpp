// What the panel's buttons, toggles, knobs and keyswitch box do to the engine. The
// program boxes and the fader rows act through their own widgets.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "engine/ISynthCore.h"
#include "engine/SynthCore.h"
#include "gui/ComponentTags.h"
#include "gui/EditorHelp.h"
#include "gui/EditorParams.h"
#include "gui/KeyswitchComboBox.h"
#include "gui/TalvexEditor.h"
#include "gui/TalvexLookAndFeel.h"
#include "plugin/TalvexProcessor.h"

namespace {

// All set_param calls of these handlers pass through here, so switches, modes and knobs write with
// the same three -1 arguments and the same final flag.
void set_engine_param(ISynthCore& e, int id, float value) { e.set_param(id, value, -1, -1, -1, true); }

// A decimal integer read from the start of a text (leading blanks and a sign allowed);
// false when there is none or it does not fit an int.
bool leading_integer(const juce::String& text, int* value)
{
    const std::string s = text.toStdString();
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    // The sign is skipped only for the digit test; strtol starts at p and reads the sign itself,
    // so "-1" gives -1 and a lone "+" fails.
    const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // An oversized number still counts as found: strtol saturates on overflow, and either sign
    // ends as 1000000, which typed_keyswitch_note then turns into its fallback.
    if (v < -1000000 || v > 1000000)
        *value = 1000000;  // out of every range below
    else
        *value = static_cast<int>(v);
    return true;
}

}  // namespace

int typed_keyswitch_note(const juce::String& text)
{
    // Text that gives no note from 0 to 127, empty text included, yields 21, which is also what
    // "A0" computes to.
    constexpr int kFallback = 21;
    if (text == "OFF" || text == "off")
        return -1;
    const std::string s = text.toStdString();
    if (!s.empty() && ((s[0] >= 'A' && s[0] <= 'G') || (s[0] >= 'a' && s[0] <= 'g'))) {
        static const int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A to G
        int semitone = kSemitones[std::toupper(static_cast<unsigned char>(s[0])) - 'A'];
        size_t at = 1;
        if (at < s.size() && s[at] == '#') {
            semitone = (semitone + 1) % 12;
            ++at;
        } else if (at < s.size() && s[at] == 'b') {
            // Adding 11 modulo 12 lowers the semitone by one without going negative: "Ab" goes
            // from 9 to 20, then to 8.
            semitone = (semitone + 11) % 12;
            ++at;
        }
        // A letter without an octave means octave 4, so "C" is 12 * 5 + 0 = 60.
        int octave = 4;
        int written = 0;
        if (leading_integer(juce::String(s.substr(at)), &written))
            octave = written;
        // "C-1" comes to 0 and "G9" to 127, the two ends; "G#9" comes to 128 and falls back.
        const long note = 12L * (octave + 1) + semitone;
        return note >= 0 && note <= 127 ? static_cast<int>(note) : kFallback;
    }
    int v = 0;
    if (leading_integer(text, &v) && v >= 0 && v <= 127)
        return v;
    return kFallback;
}

void TalvexEditor::buttonClicked(juce::Button* button)
{
    ISynthCore* e = engine();
    if (e == nullptr || button == nullptr || getComponentTag(button) == kParamNone)
        return;
    const float state = button->getToggleState() ? 1.0f : 0.0f;
    // Plain on/off switches: the button's new state is written to the paired parameter. Another
    // such switch only needs a row here.
    const std::pair<juce::Button*, int> switches[] = {
        {keyswitch_all_toggle, kEdKeyswitchAllChannels},
        {delay_all_toggle, kEdDelayForExpressionAllChannels},
        {delay_for_expression_toggle, kEdDelayForExpression},
        {golden_ratio_toggle, kEdGoldenRatio},
        {constrain_ratio_toggle, kEdConstrainRatio},
        {pitch_wheel_toggle, kEdPitchWheelMode},
        {midi_cc_all_toggle, kEdMidiCcAll},
    };
    for (const auto& [b, id] : switches)
        if (button == b) {
            set_engine_param(*e, id, state);
            return;
        }
    // These four share one parameter, so the mode number is written and not the toggle state.
    const std::pair<juce::Button*, int> localization[] = {
        {midi_pan_toggle, kLocMidiPan},
        {direct_toggle, kLocDirect},
        {two_walls_toggle, kLocTwoWalls},
        {four_walls_toggle, kLocFourWalls},
    };
    for (const auto& [b, mode] : localization)
        if (button == b) {
            set_engine_param(*e, kEdLocalizationMode, static_cast<float>(mode));
            return;
        }
    if (button == load_default_button) {
        e->load_default_program(e->get_current_chan_ix());
    } else if (button == save_default_button) {
        e->save_default_program(e->get_current_chan_ix());
    } else if (button == delete_button) {
        e->delete_program(e->get_current_chan_ix());
    } else if (button == help_button) {
        open_users_guide(e, CSynthCore::help_path().c_str());
    } else if (button == block_program_changes_toggle) {
        // One toggle drives sixteen consecutive parameters, one for each c from 0 to 15.
        for (int c = 0; c < 16; ++c)
            set_engine_param(*e, kEdBlockProgramChangeFirst + c, state);
    } else if (button == notes_off_button) {
        e->kill_all();
    } else if (button == tips_toggle) {
        CTalvexTooltipWindow::_enabled = button->getToggleState();
        // A tip already on screen is taken down at once; the look and feel pointer may be null,
        // hence the test.
        if (!CTalvexTooltipWindow::_enabled && TalvexProcessor::_talvex_look_and_feel != nullptr)
            TalvexProcessor::_talvex_look_and_feel->tooltip_window.hideTip();
    }
}

void TalvexEditor::comboBoxChanged(juce::ComboBox* box)
{
    if (box == nullptr || box != keyswitch_box)
        return;
    // What the box shows is taken whatever comes of it, so that refreshes follow the
    // engine again.
    keyswitch_box->choice_taken();
    ISynthCore* e = engine();
    if (e == nullptr)
        return;
    // Item ids start at 1, so id 1 reads kItemNotes[0]. A ComboBox reports 0 when its text matches
    // no item, which is the typed case.
    const int id = box->getSelectedId();
    int note = 0;
    if (id >= 1 && id <= CTalvexKeyswitchBox::kNumItems)
        note = CTalvexKeyswitchBox::kItemNotes[id - 1];
    else if (id == 0)
        note = typed_keyswitch_note(box->getText());
    else
        return;
    e->set_keyswitch_start(static_cast<signed char>(note));
}

void TalvexEditor::sliderValueChanged(juce::Slider* slider)
{
    ISynthCore* e = engine();
    if (e == nullptr || slider == nullptr)
        return;
    const int tag = getComponentTag(slider);
    if (tag == kParamNone || tag == 0)
        return;
    const int id = param_ix_of(tag);
    set_engine_param(*e, id, static_cast<float>(slider->getValue()));
    // The knob shows what the engine kept (clipped, rounded or refused), within its own
    // range; nothing is written back.
    const float kept = e->get_param(id, -1, -1, -1);
    // Without dontSendNotification this would call sliderValueChanged again. A value that is not
    // finite leaves the knob where the user put it.
    if (std::isfinite(kept))
        slider->setValue(kept, juce::dontSendNotification);
}
