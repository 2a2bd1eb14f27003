#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/TalvexTooltipWindow.h"

// The look-and-feel shared by every instance of the plug-in in a process. The first
// processor creates it, the last one deletes it; at shutdown the framework deletes
// whatever is left.
class CTalvexLookAndFeel : public juce::LookAndFeel_V3, public juce::DeletedAtShutdown
{
public:
    static constexpr int kTooltipDelayMs = 700;

    CTalvexLookAndFeel();
    ~CTalvexLookAndFeel() override;
    CTalvexLookAndFeel(const CTalvexLookAndFeel&) = delete;
    CTalvexLookAndFeel& operator=(const CTalvexLookAndFeel&) = delete;

    CTalvexTooltipWindow tooltip_window;
    // Set once the panel colours are in place.
    bool colours_set;
};
