/*
 * Lets the tooltip appear only while the process-wide switch is on; requests to hide it go through
 * either way.
 */
#include "gui/TalvexTooltipWindow.h"

bool CTalvexTooltipWindow::_enabled = true;

CTalvexTooltipWindow::CTalvexTooltipWindow(juce::Component* parent, int delay_ms)
    : juce::TooltipWindow(parent, delay_ms)
{
}

CTalvexTooltipWindow::~CTalvexTooltipWindow() = default;

void CTalvexTooltipWindow::setVisible(bool should_show)
{
    juce::TooltipWindow::setVisible(should_show && _enabled);
}
