#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The tooltip window of the control panel, owned by the shared look-and-feel. While the
// process-wide switch is off it refuses to show itself, in every editor of the process.
class CTalvexTooltipWindow : public juce::TooltipWindow
{
public:
    CTalvexTooltipWindow(juce::Component* parent, int delay_ms);
    ~CTalvexTooltipWindow() override;

    void setVisible(bool should_show) override;

    // Tips on or off for the whole process (not saved with the state).
    static bool _enabled;
};
