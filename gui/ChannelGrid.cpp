/*
 * Creates the cells, places them row by row and passes menu rebuilds on to each.
 */
#include "gui/ChannelGrid.h"

TalvexChannelGrid::TalvexChannelGrid(TalvexProcessor* processor_)
    : juce::Component("TalvexChannelGrid"), processor(processor_)
{
    for (int i = 0; i < kNumCells; ++i) {
        auto c = std::make_unique<TalvexChanGridBox>(processor_, i);
        // Steps are one pixel less than the cell size: cell 5 sits at x = 101, y = 35, on the
        // right edge of cell 4.
        c->setBounds(101 * (i % 4), 35 * (i / 4), TalvexChanGridBox::kWidth, TalvexChanGridBox::kHeight);
        c->setLabel(juce::String(i + 1).toRawUTF8());
        addAndMakeVisible(*c);
        cells[static_cast<size_t>(i)] = std::move(c);
    }
    setSize(kWidth, kHeight);
}

void TalvexChannelGrid::fill_program_menus()
{
    for (auto& c : cells)
        c->_program_box.fill_program_menu(processor);
}
