#include "gui/TalvexTooltipWindow.h"

CTalvexTooltipWindow::CTalvexTooltipWindow(juce::Component* parent, int delay_ms)
    : juce::TooltipWindow(parent, delay_ms)
{
}

CTalvexTooltipWindow::~CTalvexTooltipWindow() = default;
