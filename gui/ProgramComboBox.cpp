/*
 * Keeps the program box's menu, its label text and the entry the channel plays as three separate
 * things. fill_program_menu swaps in a newly built menu, show_program records the playing entry,
 * and showPopup opens a ticked copy from menu_to_show, then passes the pick to setSelectedId,
 * which tells the listeners.
 */
#include "gui/ProgramComboBox.h"

#include "gui/EngineAccess.h"
#include "gui/ProgramMenu.h"

CTalvexProgramBox::CTalvexProgramBox(const juce::String& name) : CTalvexComboBox(name), shown_item_id(0) {}

void CTalvexProgramBox::fill_program_menu(TalvexProcessor* processor)
{
    juce::PopupMenu menu;
    ::fill_program_menu(menu, engine_of(processor), &getLookAndFeel());
    // The displayed text and the selection stay as they were.
    const juce::String text = getText();
    const int selected = getSelectedId();
    // clear also empties the label and the selection, hence the copies taken first.
    clear(juce::dontSendNotification);
    *getRootMenu() = menu;
    if (selected != 0)
        setSelectedId(selected, juce::dontSendNotification);
    // The text goes last because setSelectedId writes the item's own text into the label.
    if (juce::Label* label = text_label())
        label->setText(text, juce::dontSendNotification);
}

void CTalvexProgramBox::show_program(const juce::String& text, int program, int mode)
{
    // No program gives -1, the id of the blank entry, which is then ticked. Program 2 in mode 1
    // gives 3 + 2 * 65536 = 131075.
    shown_item_id = program < 0 ? -1 : program_menu_item_id(program, mode < 0 ? 0 : mode);
    if (juce::Label* label = text_label())
        label->setText(text, juce::dontSendNotification);
    repaint();
}

juce::PopupMenu CTalvexProgramBox::menu_to_show() const
{
    juce::PopupMenu menu = *getRootMenu();
    bool found = false;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();) {
        auto& item = it.getItem();
        // Submenu headings are passed over; the iterator descends to the entries inside them.
        if (item.itemID != 0 && item.subMenu == nullptr) {
            item.isTicked = item.itemID == shown_item_id;
            found = found || item.isTicked;
        }
    }
    // A program shown as one entry is chosen through mode 0 whatever mode it plays.
    if (!found && shown_item_id > 0) {
        // For example, 131075 decodes to program 2, mode 1, and the entry ticked instead is 65539.
        int program = 0, mode = 0;
        decode_program_menu_item_id(shown_item_id, &program, &mode);
        const int single = program_menu_item_id(program, 0);
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            if (it.getItem().itemID == single && it.getItem().subMenu == nullptr)
                it.getItem().isTicked = true;
    }
    return menu;
}

void CTalvexProgramBox::showPopup()
{
    juce::PopupMenu menu = menu_to_show();
    if (menu.getNumItems() == 0)
        menu.addItem(1, getTextWhenNoChoicesAvailable(), false, false);
    menu.setLookAndFeel(&getLookAndFeel());
    // The menu is asynchronous and may outlive the box. Result 0 means it was dismissed, while -1
    // is a real choice, the blank entry.
    juce::Component::SafePointer<CTalvexProgramBox> safe(this);
    juce::Label* label = text_label();
    const juce::PopupMenu::Options options =
        label ? getLookAndFeel().getOptionsForComboBoxPopupMenu(*this, *label)
              : juce::PopupMenu::Options().withTargetComponent(this);
    menu.showMenuAsync(options, [safe](int result) {
        if (safe != nullptr && result != 0)
            safe->setSelectedId(result);
    });
}
