// The demo's picture: a spectrogram with its axes, tick labels, a title, the names of
// the piece's slots above their time spans and a dB colour scale, drawn into an RGB
// picture with the built-in bitmap font.
#pragma once

#include <string>
#include <vector>

#include "picture/BitmapFont.h"

// One slot of a piece: its time span in seconds and its name.
struct PictureSlot
{
    double from = 0.0, to = 0.0;
    std::string name;
};

// Reads a slot table, one "FROM TO NAME" line per slot (as talvex_demo_piece prints
// it). False, with the line's number in `bad_line`, when a line does not read or its
// span is not a finite, growing one.
bool read_slot_table(const std::string& text, std::vector<PictureSlot>& slots, int& bad_line);

namespace picture {
constexpr int kWidth = 1000;
constexpr int kHeight = 500;
// The spectrogram itself: one column per kWidth pixel, one row per level.
constexpr int kPlotLeft = 64;
constexpr int kPlotTop = 100;
constexpr int kPlotWidth = 820;
constexpr int kPlotHeight = 340;
// The colour scale, right of the plot.
constexpr int kBarLeft = kPlotLeft + kPlotWidth + 22;
constexpr int kBarWidth = 14;
// The frequency range, on a logarithmic scale from the bottom to the top.
constexpr double kLowHz = 40.0;
constexpr double kHighHz = 12000.0;
// The levels the colours span: from the loudest level (rounded up to 10 dB, at most
// 0 dBFS) down this far.
constexpr float kRangeDb = 70.0f;
constexpr uint32_t kBackground = 0xffffff;
constexpr uint32_t kInk = 0x202020;
}  // namespace picture

// The frequency at a row's upper edge (row 0 at the top of the plot, kPlotHeight at
// its bottom edge).
double picture_row_hz(double row);
// The picture row of a frequency, and the picture column of a time.
int picture_y_of_hz(double hz);
int picture_x_of_seconds(double at, double seconds);

// The levels to draw, in dBFS (the level of a sine): kPlotWidth columns one after
// another, each of kPlotHeight rows from the top; `seconds` is the length the columns
// span. Levels of another count draw as silence.
struct SpectrogramLevels
{
    double seconds = 0.0;
    std::vector<float> db;
};

// The top of the colour scale for these levels (the loudest, rounded up to 10 dB, at
// most 0 dBFS); its floor lies kRangeDb below.
float picture_top_db(const std::vector<float>& db);
// The colour of a level on the scale from floor_db (darkest) to top_db (brightest).
uint32_t picture_colour(float db, float top_db);

RgbImage draw_spectrogram_picture(const SpectrogramLevels& levels, const std::vector<PictureSlot>& slots,
                                  const std::string& title);
