#include "gui/EditorPainting.h"

namespace {

using juce::Colour;
using juce::Rectangle;

// A gradient between two points; beyond them the end colours continue.
juce::ColourGradient gradient(juce::uint32 from, float x1, float y1, juce::uint32 to, float x2, float y2)
{
    return juce::ColourGradient(Colour(from), x1, y1, Colour(to), x2, y2, false);
}

void fill_all(juce::Graphics& g, std::initializer_list<Rectangle<int>> rects)
{
    for (const Rectangle<int>& r : rects)
        g.fillRect(r);
}

// The lighter translucent panel behind a group of room or section controls.
void fill_group_panel(juce::Graphics& g, Rectangle<int> r)
{
    g.setGradientFill(gradient(0x20ffffff, 475.0f, 334.0f, 0x20a3a3a3, 475.0f, 495.0f));
    g.fillRect(r);
}

constexpr juce::uint32 kSeparator = 0xff747474;

}  // namespace

juce::Rectangle<int> editor_logo_bounds() { return {413, 32, 258, 89}; }

void paint_editor_background(juce::Graphics& g, const juce::Image& logo)
{
    // The whole panel, the top band and the dark overlay over both.
    g.setGradientFill(gradient(0xff7b7b7b, 352.0f, 739.0f, 0xfff7f7f7, 352.0f, 0.0f));
    g.fillRect(0, 0, 674, 631);
    g.setGradientFill(gradient(0xffc1c1c1, 352.0f, 141.0f, 0xffdfdfdf, 352.0f, 0.0f));
    g.fillRect(0, 0, 674, 141);
    g.setColour(Colour(0xd2343030));
    g.fillRect(0, 0, 674, 631);

    // Room size and ratio toggles, listener and player location, absorb, localization.
    for (const Rectangle<int>& r : {Rectangle<int>(17, 345, 132, 138), Rectangle<int>(165, 345, 90, 93),
                                    Rectangle<int>(271, 345, 90, 93), Rectangle<int>(379, 345, 60, 93),
                                    Rectangle<int>(170, 452, 276, 31)})
        fill_group_panel(g, r);

    // The bottom strip of buttons with its separators.
    g.setGradientFill(gradient(0x20ffffff, 0.0f, 509.0f, 0x20a3a3a3, 0.0f, 540.0f));
    g.fillRect(0, 509, 674, 31);
    g.setColour(Colour(kSeparator));
    fill_all(g, {{105, 509, 1, 32}, {223, 509, 1, 32}, {318, 509, 1, 32}, {506, 509, 1, 32}, {604, 509, 1, 32}});

    // The red line above the keyboard.
    g.setColour(Colour(0xffff0000));
    g.fillRect(0, 540, 720, 1);

    // Between the localization buttons.
    g.setColour(Colour(0xff616161));
    fill_all(g, {{239, 452, 1, 31}, {377, 452, 1, 31}, {308, 452, 1, 31}});

    // The top-right bar behind the program-change, notes-off, tips and help buttons.
    const Rectangle<int> bar(405, 124, 267, 18);
    g.setGradientFill(gradient(0xff797070, 0.0f, static_cast<float>(bar.getY()), 0xff4e4141, 0.0f,
                               static_cast<float>(bar.getBottom())));
    g.fillRect(bar);
    g.setColour(Colour(kSeparator));
    fill_all(g, {{488, 124, 1, 19}, {637, 124, 1, 19}, {545, 124, 1, 19}});

    // The section controls.
    fill_group_panel(g, {461, 345, 187, 156});

    // The logo, at the opacity of the current colour.
    g.setColour(Colour(0xe2000000));
    const Rectangle<int> place = editor_logo_bounds();
    if (logo.isValid() && g.clipRegionIntersects(place)) {
        const auto to_place = juce::AffineTransform::scale(static_cast<float>(place.getWidth()) / static_cast<float>(logo.getWidth()),
                                                           static_cast<float>(place.getHeight()) / static_cast<float>(logo.getHeight()))
                                  .translated(static_cast<float>(place.getX()), static_cast<float>(place.getY()));
        g.drawImageTransformed(logo, to_place, false);
    }

    g.setColour(Colour(kSeparator));
    fill_all(g, {{406, 509, 1, 32}, {605, 124, 1, 19}});
}
