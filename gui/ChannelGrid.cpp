#include "gui/ChannelGrid.h"

TalvexChannelGrid::TalvexChannelGrid(TalvexProcessor* processor) : juce::Component("TalvexChannelGrid")
{
    for (int i = 0; i < kNumCells; ++i) {
        auto c = std::make_unique<TalvexChanGridBox>(processor, i);
        c->setBounds(101 * (i % 4), 35 * (i / 4), TalvexChanGridBox::kWidth, TalvexChanGridBox::kHeight);
        c->setLabel(juce::String(i + 1).toRawUTF8());
        addAndMakeVisible(*c);
        cells[static_cast<size_t>(i)] = std::move(c);
    }
    setSize(kWidth, kHeight);
}
