#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/ISynthCore.h"
#include "plugin/TalvexProcessor.h"

// One plug-in instance per test: the widgets are built on its processor and read and
// write its engine. Widgets made in a test body go before the processor does.
class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<TalvexProcessor>();
        engine = processor->engine;
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(engine->get_synth_is_inited());
    }
    void TearDown() override { processor.reset(); }

    std::string program_name(int program)
    {
        char out[kNameBufferSize] = {};
        engine->get_program_name(program, out);
        return out;
    }
    std::string mode_name(int program, int mode)
    {
        char out[kNameBufferSize] = {};
        engine->get_playing_mode_name(program, mode, out);
        return out;
    }
    // The first library program with (or without, for want_several false) two or more
    // playing modes; -1 when there is none.
    int program_with_modes(bool want_several)
    {
        for (int i = 0; i < engine->get_program_cnt(); ++i)
            if ((engine->get_playing_mode_cnt(i) >= 2) == want_several)
                return i;
        return -1;
    }

    std::unique_ptr<TalvexProcessor> processor;
    ISynthCore* engine = nullptr;
};

// The colour of a pixel of a widget painted into an image at its own size.
inline juce::Colour pixel_of(juce::Component& c, int x, int y)
{
    juce::Image image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    return image.getPixelAt(x, y);
}

// True when some pixel of the image in the area has the colour (alpha included).
inline bool has_colour(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y) == colour)
                return true;
    return false;
}

// True when some pixel of the image in the area has the colour's red, green and blue
// (within three steps: the image keeps premultiplied colours) at an alpha of at least min_alpha.
inline bool has_rgb(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int min_alpha)
{
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const juce::Colour p = image.getPixelAt(x, y);
            if (p.getAlpha() >= min_alpha && std::abs(p.getRed() - colour.getRed()) <= 3 &&
                std::abs(p.getGreen() - colour.getGreen()) <= 3 && std::abs(p.getBlue() - colour.getBlue()) <= 3)
                return true;
        }
    return false;
}
