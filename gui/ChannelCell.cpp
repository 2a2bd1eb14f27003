/*
 * Builds one channel's cell and keeps it in step with the engine by being polled. The constructor
 * lays out the fixed child components and registers the cell as listener to its program box; the
 * destructor undoes that. User actions go to the engine first: a click sets the current channel,
 * and a menu choice or typed name goes through the program menu helpers. The screen then follows
 * in update_display, which compares the engine's program, mode and current channel with the values
 * last shown and rewrites what differs.
 */
#include "gui/ChannelCell.h"

#include "gui/ChannelGrid.h"
#include "gui/ComponentTags.h"
#include "gui/EngineAccess.h"
#include "gui/ProgramMenu.h"

namespace {

// The activity light: a circle of diameter 6 from four cubic segments.
juce::Path light_shape()
{
    // Control-point distance for a quarter circle: about 0.5523 times the radius, so 0.5523 * 3 =
    // 1.657, rounded here to 1.65.
    constexpr float k = 1.65f;
    juce::Path p;
    p.startNewSubPath(3.0f, 0.0f);
    p.cubicTo(3.0f + k, 0.0f, 6.0f, 3.0f - k, 6.0f, 3.0f);
    p.cubicTo(6.0f, 3.0f + k, 3.0f + k, 6.0f, 3.0f, 6.0f);
    p.cubicTo(3.0f - k, 6.0f, 0.0f, 3.0f + k, 0.0f, 3.0f);
    p.cubicTo(0.0f, 3.0f - k, 3.0f - k, 0.0f, 3.0f, 0.0f);
    p.closeSubPath();
    return p;
}

}  // namespace

// The shown program and mode start at -2, which differs from the -1 that update_display gives mode
// before asking the engine, so the first update writes the texts even when the channel has no
// mode.
TalvexChanGridBox::TalvexChanGridBox(TalvexProcessor* processor, int channel)
    : juce::Component("TalvexChanGridBox"), _processor(processor), _shown_program(-2), _shown_mode(-2),
      _channel(channel), _selected(false), _refresh_requested(false), _chan_num_label("_chan_num_label"),
      _program_box("_program_box"), _playing_mode_label("_playing_mode_label"),
      _midi_led("_midi_led", juce::Colour(0x00404040), juce::Colour(0x00404040), juce::Colour(0xffff0000))
{
    addAndMakeVisible(_playing_mode_label);
    _playing_mode_label.setFont(juce::Font(12.0f, juce::Font::italic));
    _playing_mode_label.setJustificationType(juce::Justification::bottomLeft);
    _playing_mode_label.setEditable(false, false, false);
    _playing_mode_label.setColour(juce::Label::textColourId, juce::Colour(0xffbfbfbf));
    _playing_mode_label.setExplicitFocusOrder(2);
    _playing_mode_label.setBounds(16, 16, 56, 16);

    addAndMakeVisible(_chan_num_label);
    // Stands until setLabel is called, which the grid does right after creating the cell.
    _chan_num_label.setText("16", juce::dontSendNotification);
    _chan_num_label.setFont(juce::Font(10.1f, juce::Font::plain).withTypefaceStyle("Regular"));
    _chan_num_label.setJustificationType(juce::Justification::centredLeft);
    _chan_num_label.setEditable(false, false, false);
    _chan_num_label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    _chan_num_label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    _chan_num_label.setColour(juce::TextEditor::highlightColourId, juce::Colours::transparentBlack);
    _chan_num_label.setBounds(-2, 0, 18, 14);

    addAndMakeVisible(_program_box);
    _program_box.setTooltip("Use down-arrow to select instrument program and playing mode for this midi channel. "
                            "Click to see settings for this program. Dbl-click and type to create a new program "
                            "based on this program. ");
    _program_box.setEditableText(true);
    _program_box.set_double_click_editing();
    _program_box.setJustificationType(juce::Justification::centredLeft);
    _program_box.setTextWhenNothingSelected({});
    _program_box.setTextWhenNoChoicesAvailable("(no choices)");
    _program_box.addListener(this);
    _program_box.setBounds(16, 1, 85, 24);
    // The tag identifies the channel's box: channel 3 gets 88 + 3 = 91.
    setComponentTag(&_program_box, kProgramBoxTag + channel);

    addAndMakeVisible(_midi_led);
    _midi_led.setBounds(90, 23, 6, 6);

    setSize(kWidth, kHeight);

    // Clicks on the labels and the light reach the cell; the cell also hears the
    // program box's clicks.
    _playing_mode_label.setInterceptsMouseClicks(false, false);
    _chan_num_label.setInterceptsMouseClicks(false, false);
    _midi_led.setInterceptsMouseClicks(false, false);
    // The flag true takes in nested children as well, so a click on the text field inside the
    // combo box also selects the channel.
    _program_box.addMouseListener(this, true);

    // The first true resizes the button to the shape, so of the bounds set earlier it is the
    // position that counts.
    _midi_led.setShape(light_shape(), true, true, false);

    // Called by hand because JUCE calls it on a change of look and feel, not on construction;
    // without it the box would start in the default colours.
    lookAndFeelChanged();
    _program_box.fill_program_menu(_processor);
}

TalvexChanGridBox::~TalvexChanGridBox()
{
    // The box is a member and still exists here; unregistering first keeps its callbacks from
    // reaching a cell that is being destroyed.
    _program_box.removeMouseListener(this);
    _program_box.removeListener(this);
}

// A null text shows as an empty label.
void TalvexChanGridBox::setLabel(const char* text)
{
    _chan_num_label.setText(juce::String::fromUTF8(text ? text : ""), juce::dontSendNotification);
}

void TalvexChanGridBox::update_display(int current_channel, TalvexProcessor* processor)
{
    ISynthCore* engine = engine_of(processor);
    if (!engine)
        return;
    int mode = -1;
    const int program = engine->get_program_ix(_channel, &mode);
    // Texts are rewritten on a change or on request, so regular polling leaves a name being typed
    // in the box alone.
    if (program != _shown_program || mode != _shown_mode || _refresh_requested) {
        _shown_program = program;
        _shown_mode = mode;
        _refresh_requested = false;
        const juce::String name = engine_name([&](char* out) { engine->get_program_name(program, out); });
        _program_box.show_program(name, program, mode);
        // A negative index means no program, so there is no mode name to ask for and the label is
        // blanked.
        if (program < 0)
            _playing_mode_label.setText(" ", juce::dontSendNotification);
        else
            _playing_mode_label.setText(engine_name([&](char* out) { engine->get_playing_mode_name(program, mode, out); }),
                                        juce::dontSendNotification);
    }
    const bool current = _channel == current_channel;
    // The highlight is drawn in paint, so a repaint is needed just when this cell gains or loses
    // the current channel.
    if (current != _selected) {
        _selected = current;
        repaint();
    }
}

void TalvexChanGridBox::update_midi_led(ISynthCore* engine)
{
    if (!engine)
        return;
    // The down colour is opaque red, while the normal and over colours have alpha 0, so the light
    // is invisible when idle. The button ignores the mouse, which leaves its state to this method.
    const juce::Button::ButtonState target =
        engine->is_midi_active(_channel) ? juce::Button::buttonDown : juce::Button::buttonNormal;
    if (_midi_led.getState() != target)
        _midi_led.setState(target);
}

// Changes the engine alone; the highlight moves when update_display is next called with the new
// current channel.
void TalvexChanGridBox::select_channel()
{
    if (ISynthCore* engine = engine_of(_processor))
        engine->set_current_chan_ix(_channel);
}

// Receives presses on the cell itself and, through the mouse listener, those on the program box.
void TalvexChanGridBox::mouseDown(const juce::MouseEvent&)
{
    select_channel();
}

void TalvexChanGridBox::mouseUp(const juce::MouseEvent&)
{
    select_channel();
}

void TalvexChanGridBox::lookAndFeelChanged()
{
    // Transparent, so that the cell's highlight painted behind the box shows through.
    _program_box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    _program_box.setColour(juce::ComboBox::buttonColourId, juce::Colours::transparentBlack);
    _program_box.setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    _program_box.setColour(juce::ComboBox::textColourId, juce::Colour(0xffd8d8d8));
    _program_box.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xc0d2a600));

    _playing_mode_label.setColour(juce::TextEditor::textColourId, juce::Colour(0xffd8d8d8));
    _playing_mode_label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);

    _chan_num_label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    _chan_num_label.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    _chan_num_label.setColour(juce::Label::textColourId, juce::Colour(0xffd8d8d8));

    setColour(juce::Label::outlineColourId, juce::Colour(0x80303030));
    // The cell is no button: it borrows these two colour ids for paint, which fills with the first
    // normally and with the second when the cell is selected.
    setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x70808080));
}

void TalvexChanGridBox::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> r(0.5f, 0.5f, static_cast<float>(getWidth() - 1), static_cast<float>(getHeight() - 1));
    g.setColour(findColour(_selected ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId));
    g.fillRect(r);
    g.setColour(findColour(juce::Label::outlineColourId));
    g.drawRect(r, 1.0f);
}

// Handles both uses of the box. An item id goes to the menu helper; typed text is saved as a
// program, and if that succeeds the menus of the whole grid are rebuilt, or just this one when the
// cell has no grid as parent. Without an engine nothing happens.
void TalvexChanGridBox::comboBoxChanged(juce::ComboBox* box)
{
    ISynthCore* engine = engine_of(_processor);
    if (box != &_program_box || !engine)
        return;
    // JUCE gives 0 when the text in the box is not that of the selected item, which is how typed
    // text is told from a menu choice.
    const int id = _program_box.getSelectedId();
    if (id != 0) {
        choose_program_item(engine, _channel, id);
    } else if (save_typed_program_name(engine, _channel, _program_box.getText())) {
        // Typed text: the channel's program saved under a new name, which every
        // program menu lists from now on.
        if (auto* grid = findParentComponentOfClass<TalvexChannelGrid>())
            grid->fill_program_menus();
        else
            _program_box.fill_program_menu(_processor);
    }
    // The box now holds the item's text or the typed text, while program and mode may be
    // unchanged. Without this request the comparison in update_display would leave that text
    // standing, for example after a name that was not saved.
    _refresh_requested = true;
    update_display(engine->get_current_chan_ix(), _processor);
}
