#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The tooltip window of the control panel, owned by the shared look-and-feel.
class CTalvexTooltipWindow : public juce::TooltipWindow
{
public:
    CTalvexTooltipWindow(juce::Component* parent, int delay_ms);
    ~CTalvexTooltipWindow() override;
};
