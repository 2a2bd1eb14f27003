#pragma once

#include <juce_graphics/juce_graphics.h>

// The control panel's background, drawn beneath its controls: the grey gradients, the
// translucent dark overlay, the lighter panels behind the control groups, the
// separators, the red line above the keyboard and the logo. It reads nothing but the
// logo; an invalid logo leaves its place showing the background.
void paint_editor_background(juce::Graphics& g, const juce::Image& logo);

// Where the logo is drawn, stretched, in panel pixels.
juce::Rectangle<int> editor_logo_bounds();
