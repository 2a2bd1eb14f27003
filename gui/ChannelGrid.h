#pragma once

#include <array>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/ChannelCell.h"

class TalvexProcessor;

// The sixteen channel cells in four rows of four; neighbouring cells overlap by one
// pixel so their outlines coincide.
class TalvexChannelGrid : public juce::Component
{
public:
    static constexpr int kNumCells = 16;
    static constexpr int kWidth = 408;
    static constexpr int kHeight = 142;

    explicit TalvexChannelGrid(TalvexProcessor* processor);

    void paint(juce::Graphics&) override {}
    void resized() override {}

    // Rebuilds the program menus of all cells (after a program was saved under a new
    // name).
    void fill_program_menus();

    TalvexChanGridBox& cell(int channel) { return *cells[static_cast<size_t>(channel)]; }

private:
    TalvexProcessor* processor;
    std::array<std::unique_ptr<TalvexChanGridBox>, kNumCells> cells;
};
