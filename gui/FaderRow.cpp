/*
 * Ties one slider and one controller box to whichever engine parameter the slider's tag resolves
 * to at the moment. update_display pulls name, range, value and controller from the engine without
 * notifying; the two listener callbacks push the user's edits back, resolving the tag again
 * through current_param. _last_tag remembers the last resolved tag, so the name and range are set
 * up again only when it changes.
 */
#include "gui/FaderRow.h"

#include <algorithm>
#include <cmath>

#include "gui/ComponentTags.h"
#include "gui/ControllerNames.h"
#include "gui/EngineAccess.h"

namespace {

// The slider step for a parameter range: finer for small ranges.
double step_for_range(float lo, float hi)
{
    // The larger magnitude of the two ends decides, so -50 to 50 gives 50 and a step of 0.1. The
    // limits are exclusive: 0 to 100 already steps by 1.0.
    const float v = std::max(std::fabs(lo), std::fabs(hi));
    if (v < 10.0f)
        return 0.01;
    if (v < 100.0f)
        return 0.1;
    if (v < 1000.0f)
        return 1.0;
    return 10.0;
}

}  // namespace

// Keeps the processor pointer without owning it; with a null one the callbacks do nothing.
TalvexFader::TalvexFader(TalvexProcessor* processor_)
    : _last_tag(-1), _label("_label"), _midicc("_midicc"), _slider("_slider"), processor(processor_)
{
    setSize(kWidth, kHeight);

    addAndMakeVisible(_label);
    _label.setFont(juce::Font(13.2f, juce::Font::plain).withTypefaceStyle("Regular"));
    _label.setJustificationType(juce::Justification::topLeft);
    _label.setEditable(false, false, false);
    _label.setColour(juce::Label::textColourId, juce::Colour(0xffd8d8d8));
    _label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    _label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    _label.setBounds(40, 18, 127, 24);

    addAndMakeVisible(_midicc);
    _midicc.setTooltip("Choose the midi continuous controller (CC) you want to use to control this parameter. ");
    _midicc.setEditableText(true);
    _midicc.setJustificationType(juce::Justification::centred);
    _midicc.setTextWhenNothingSelected("OFF");
    _midicc.setTextWhenNoChoicesAvailable("(no choices)");
    _midicc.addListener(this);
    _midicc.setBounds(266, 7, 38, 17);
    _midicc.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff404040));
    _midicc.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    _midicc.setColour(juce::ComboBox::buttonColourId, juce::Colour(0xffcfcfcf));
    _midicc.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff404040));
    _midicc.setColour(juce::ComboBox::arrowColourId, juce::Colours::white);
    _midicc.set_double_click_editing();
    _midicc._label_border = 2;
    _midicc.lookAndFeelChanged();
    _midicc.fill_controller_items();

    addAndMakeVisible(_slider);
    // A neutral range that stands until update_display resolves a parameter; an empty slot returns
    // to it.
    _slider.setRange(0.0, 100.0, 1.0);
    _slider.setSliderStyle(juce::Slider::LinearHorizontal);
    _slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 35, 15);
    _slider.setColour(juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    _slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xffd2a600));
    _slider.setColour(juce::Slider::trackColourId, juce::Colour(0xff2c2c2c));
    _slider.setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xff202020));
    _slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0xffc1c1c1));
    _slider.setColour(juce::Slider::textBoxHighlightColourId, juce::Colours::white);
    _slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x003e3e3e));
    _slider.addListener(this);
    _slider.setBounds(5, 7, 261, 18);
}

TalvexFader::~TalvexFader()
{
    _slider.removeListener(this);
    _midicc.removeListener(this);
}

// Both callbacks and update_display read the slider's tag, not the box's. _last_tag needs no reset
// here: the next update_display compares the newly resolved tag with it.
void TalvexFader::set_tag(int tag)
{
    setComponentTag(&_slider, tag);
    setComponentTag(&_midicc, param_ix_of(tag) | kCcAssignFlag);
}

void TalvexFader::update_display(TalvexProcessor* processor_, int prog, int mode)
{
    ISynthCore* engine = engine_of(processor_);
    if (!engine)
        return;
    // One negative argument replaces both, because a mode only has meaning together with its
    // program: prog 3 with mode -1 is read anew as a pair.
    if (prog < 0 || mode < 0) {
        mode = -1;
        prog = engine->get_program_ix(engine->get_current_chan_ix(), &mode);
    }
    const int r = resolve_component_tag(engine, getComponentTag(&_slider), prog, mode);

    if (r == kParamNone) {
        // A row that is already blank returns at once, which saves a repaint on every refresh.
        if (_last_tag == kParamNone)
            return;
        _last_tag = kParamNone;
        _slider.setRange(0.0, 100.0, 1.0);
        _slider.setValue(0.0, juce::dontSendNotification);
        _slider.setEnabled(false);
        _midicc.setEnabled(false);
        _label.setEnabled(false);
        _label.setVisible(false);
        _midicc.show_controller(kNoController);
        repaint();
        return;
    }

    if (r != _last_tag) {
        _last_tag = r;
        // Enabling comes before the range check, since that check may switch the slider off again.
        // It also undoes what the blank state disabled and hid.
        _slider.setEnabled(true);
        _midicc.setEnabled(true);
        _label.setEnabled(true);
        _label.setVisible(true);
        const juce::String name =
            engine_name([&](char* out) { engine->get_param_name(static_cast<ParamIx>(r), out, mode, prog); });
        _label.setText(name, juce::dontSendNotification);
        const float lo = engine->get_param_min(r);
        const float hi = engine->get_param_max(r);
        if (std::isfinite(lo) && std::isfinite(hi) && hi > lo) {
            _slider.setRange(lo, hi, step_for_range(lo, hi));
        } else {
            // No range to move in: show the one value the parameter can take, and let
            // nothing be moved.
            const double at = std::isfinite(lo) ? lo : 0.0;
            // The extra 1.0 keeps the range from being empty: lo and hi both 5 give 5 to 6 with
            // the slider disabled.
            _slider.setRange(at, at + 1.0, 1.0);
            _slider.setEnabled(false);
        }
        repaint();
    }

    // Reads with the resolved tag as it is, while edits go through the bare parameter id from
    // current_param.
    const float value = engine->get_param(r, -1, -1, -1);
    _slider.setValue(std::isfinite(value) ? value : _slider.getMinimum(), juce::dontSendNotification);

    const float cc = engine->get_param(param_ix_of(r) | kCcAssignFlag, -1, -1, -1);
    // The bound keeps the cast to int within range; a value that is no number or too large shows
    // as no controller.
    _midicc.show_controller(std::isfinite(cc) && std::fabs(cc) < 1.0e6f ? static_cast<int>(cc) : kNoController);
}

// Resolves the tag at the time of the edit instead of trusting _last_tag, so a program change
// since the last refresh cannot send the edit to the parameter shown before. kParamNone is tested
// before param_ix_of so that it comes back unchanged.
int TalvexFader::current_param() const
{
    ISynthCore* engine = engine_of(processor);
    if (!engine)
        return kParamNone;
    int mode = -1;
    const int prog = engine->get_program_ix(engine->get_current_chan_ix(), &mode);
    const int r = resolve_component_tag(engine, getComponentTag(&_slider), prog, mode);
    return r == kParamNone ? kParamNone : param_ix_of(r);
}

void TalvexFader::sliderValueChanged(juce::Slider* slider)
{
    ISynthCore* engine = engine_of(processor);
    const int p = current_param();
    if (slider != &_slider || !engine || p == kParamNone || !_slider.isEnabled())
        return;
    engine->set_param(p, static_cast<float>(_slider.getValue()), -1, -1, -1, true);
    // Show what the engine kept (clipped, rounded or refused).
    const float kept = engine->get_param(p, -1, -1, -1);
    // Setting the value without notification keeps this callback from calling itself. If the
    // engine's answer is no number, the slider stays where the user put it.
    if (std::isfinite(kept))
        _slider.setValue(kept, juce::dontSendNotification);
}

void TalvexFader::comboBoxChanged(juce::ComboBox* box)
{
    ISynthCore* engine = engine_of(processor);
    const int p = current_param();
    if (box != &_midicc || !engine || p == kParamNone)
        return;
    // Item ids serve directly as controller numbers. Id 0 means the text matches no item, so it
    // was typed and has to be parsed.
    int cc = _midicc.getSelectedId();
    if (cc == 0)
        cc = typed_controller(_midicc.getText().toStdString());
    engine->set_param(p | kCcAssignFlag, static_cast<float>(cc), engine->get_current_chan_ix(), -1, -1, true);
}
