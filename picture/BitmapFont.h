// A small bitmap font (5 x 7 pixels, descenders 2 more) for the pictures the tools
// draw, so that they need no font library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An RGB picture, 3 bytes a pixel, row by row from the top.
struct RgbImage
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    RgbImage() = default;
    RgbImage(int w, int h, uint32_t colour);
    void set(int x, int y, uint32_t colour);  // 0xRRGGBB; outside the picture: nothing
    uint32_t get(int x, int y) const;         // 0xRRGGBB; outside the picture: 0
    void fill(int x, int y, int w, int h, uint32_t colour);
};

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;     // capitals and digits, from the top of the cell
constexpr int kGlyphDescent = 2;    // below the baseline (g, j, p, q, y, comma)
constexpr int kGlyphAdvance = 6;    // one column of space between letters
constexpr int kLineHeight = kGlyphHeight + kGlyphDescent + 2;

// Width in pixels of a line of text at a scale (1: 5 x 7 glyphs).
int text_width(const std::string& text, int scale = 1);

// Draws a line of text with its cell's top left corner at (x, y). Characters outside
// printable ASCII and those without a glyph show as a box.
void draw_text(RgbImage& image, int x, int y, const std::string& text, uint32_t colour, int scale = 1);
