// The demo's picture: its size, frame, ticks, labels, slot names, colour scale and a
// brightness that shows a quiet tone, checked on the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "picture/SpectrogramPicture.h"

namespace {

using namespace picture;

bool ink(const RgbImage& image, int x, int y)
{
    return image.get(x, y) != kBackground;
}

// The pixels that differ from the background in a box (right and bottom edges excluded).
int ink_in(const RgbImage& image, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += ink(image, x, y) ? 1 : 0;
    return n;
}

double luminance(uint32_t rgb)
{
    return 0.3 * ((rgb >> 16) & 0xff) + 0.59 * ((rgb >> 8) & 0xff) + 0.11 * (rgb & 0xff);
}

constexpr double kSeconds = 20.0;
constexpr int kBottom = kPlotTop + kPlotHeight;

// Two slots: a loud tone at 1 kHz, then one 50 dB quieter at 200 Hz, silence elsewhere.
struct PictureFixture : testing::Test
{
    std::vector<PictureSlot> slots = {{0.0, 4.0, "loud"}, {4.0, 6.0, "string section of 16 players"}};
    RgbImage image;

    void SetUp() override
    {
        SpectrogramLevels levels;
        levels.seconds = kSeconds;
        levels.db.assign(static_cast<size_t>(kPlotWidth) * kPlotHeight, -140.0f);
        auto tone = [&](double from, double to, double hz, float db) {
            for (int x = picture_x_of_seconds(from, kSeconds); x < picture_x_of_seconds(to, kSeconds); ++x)
                for (int y = picture_y_of_hz(hz) - 1; y <= picture_y_of_hz(hz) + 1; ++y)
                    levels.db[static_cast<size_t>(x - kPlotLeft) * kPlotHeight + static_cast<size_t>(y - kPlotTop)] = db;
        };
        tone(0.5, 3.5, 1000.0, -6.0f);
        tone(4.5, 5.5, 200.0, -56.0f);
        image = draw_spectrogram_picture(levels, slots, "Title");
    }
};

TEST_F(PictureFixture, HasItsSizeAFrameAndTicksWithLabelsOnBothAxes)
{
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    ASSERT_EQ(image.rgb.size(), static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = kPlotTop; y < kBottom; ++y) {
        EXPECT_EQ(image.get(kPlotLeft - 1, y), kInk) << y;
        EXPECT_EQ(image.get(kPlotLeft + kPlotWidth, y), kInk) << y;
    }
    for (int x = kPlotLeft; x < kPlotLeft + kPlotWidth; ++x)
        EXPECT_EQ(image.get(x, kBottom), kInk) << x;

    // Time: a tick and a label under every second, nothing half-way between labels.
    for (int s = 0; s <= 20; ++s) {
        const int x = picture_x_of_seconds(s, kSeconds);
        EXPECT_EQ(image.get(x, kBottom + 3), kInk) << s;
        EXPECT_GT(ink_in(image, x - 6, kBottom + 8, x + 7, kBottom + 17), 3) << s;
        if (s < 20) {
            const int half = picture_x_of_seconds(s + 0.5, kSeconds);
            EXPECT_EQ(ink_in(image, half - 3, kBottom + 1, half + 4, kBottom + 17), 0) << s;
        }
    }
    // The axis's name below the labels.
    EXPECT_GT(ink_in(image, kPlotLeft + kPlotWidth / 2 - 30, kBottom + 19, kPlotLeft + kPlotWidth / 2 + 30, kBottom + 30), 20);

    // Frequency: a labelled tick at 50 Hz, 100 Hz ... 10 kHz; between 50 and 100 Hz only
    // a short tick and no label.
    for (double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
        const int y = picture_y_of_hz(hz);
        EXPECT_EQ(image.get(kPlotLeft - 5, y), kInk) << hz;
        EXPECT_GT(ink_in(image, 0, y - 4, kPlotLeft - 8, y + 5), 5) << hz;
    }
    const int y70 = picture_y_of_hz(70.0);
    EXPECT_EQ(image.get(kPlotLeft - 3, y70), kInk);
    EXPECT_EQ(image.get(kPlotLeft - 5, y70), kBackground);
    EXPECT_EQ(ink_in(image, 0, y70 - 1, kPlotLeft - 6, y70 + 2), 0);
    // The lower frequencies lie lower, on a logarithmic scale: octaves of equal height.
    EXPECT_NEAR(picture_y_of_hz(100.0) - picture_y_of_hz(200.0), picture_y_of_hz(1000.0) - picture_y_of_hz(2000.0), 1);
    EXPECT_GT(picture_y_of_hz(100.0), picture_y_of_hz(1000.0));
}

TEST_F(PictureFixture, NamesEachSlotAboveItsSpanAndDrawsTheTitle)
{
    EXPECT_GT(ink_in(image, kPlotLeft, 8, kPlotLeft + 60, 30), 40);  // "Title" at twice the size
    for (const PictureSlot& s : slots) {
        const int x0 = picture_x_of_seconds(s.from, kSeconds), x1 = picture_x_of_seconds(s.to, kSeconds);
        // The name's ink lies within the span, centred over it, above the bracket.
        int left = kWidth, right = -1, top = kHeight, bottom = -1;
        for (int y = 50; y < kPlotTop - 9; ++y)
            for (int x = x0 + 1; x < x1; ++x)
                if (ink(image, x, y)) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, left) << s.name;
        EXPECT_NEAR((left + right) / 2.0, (x0 + x1) / 2.0, 3.0) << s.name;
        EXPECT_EQ(ink_in(image, x0 - 3, 50, x0, kPlotTop - 9), 0) << s.name;  // nothing spills out
        EXPECT_EQ(ink(image, (x0 + x1) / 2, kPlotTop - 8), true) << s.name;    // the bracket
        // The long name takes two lines within its 82 pixels, the short one.
        EXPECT_EQ(bottom - top > kLineHeight, s.name.size() > 13) << s.name;
    }
}

// Slots too narrow for a word of their names (as the demo's short ones): the names
// take two rows, every second one in the upper, above its neighbours' names.
TEST(PictureNarrowSlots, NamesTakeTwoRowsWhereAWordIsWiderThanItsSpan)
{
    std::vector<PictureSlot> slots;
    for (int i = 0; i < 8; ++i)
        slots.push_back({i * 1.0, i + 1.0, i % 2 ? "tremolo (synthetic)" : "pizzicato (synthetic)"});
    SpectrogramLevels levels;
    levels.seconds = kSeconds;
    levels.db.assign(static_cast<size_t>(kPlotWidth) * kPlotHeight, -140.0f);
    const RgbImage image = draw_spectrogram_picture(levels, slots, "");
    const int span = picture_x_of_seconds(1.0, kSeconds) - picture_x_of_seconds(0.0, kSeconds);
    ASSERT_LT(span - 6, text_width("(synthetic)"));
    // The lower row's names: the top of the ink in their spans' middle columns.
    int lower_top = kHeight;
    for (size_t i = 0; i < slots.size(); i += 2) {
        const int c = (picture_x_of_seconds(slots[i].from, kSeconds) + picture_x_of_seconds(slots[i].to, kSeconds)) / 2;
        for (int y = kPlotTop - 11; y >= 44; --y)  // under the line that explains the axes
            if (ink_in(image, c - 1, y, c + 2, y + 1) > 0)
                lower_top = std::min(lower_top, y);
    }
    ASSERT_LT(lower_top, kPlotTop - 11);
    // The upper row's names lie above the lower row's.
    int upper_ink_above_lower = 0;
    for (size_t i = 1; i < slots.size(); i += 2) {
        const int x0 = picture_x_of_seconds(slots[i].from, kSeconds), x1 = picture_x_of_seconds(slots[i].to, kSeconds);
        upper_ink_above_lower += ink_in(image, x0 + 1, 44, x1, lower_top - 1);
        // Within the lower row's lines, an upper row's span holds only its neighbours'
        // overhang: its own middle column stays clear there.
        EXPECT_EQ(ink_in(image, (x0 + x1) / 2 - 1, lower_top, (x0 + x1) / 2 + 1, kPlotTop - 11), 0) << i;
    }
    EXPECT_GT(upper_ink_above_lower, 100);
}

TEST_F(PictureFixture, ShowsTheQuietToneOnAColourScaleInDb)
{
    // (a row off the dotted lines at the labelled frequencies)
    const uint32_t loud = image.get(picture_x_of_seconds(2.0, kSeconds), picture_y_of_hz(1000.0) + 1);
    const uint32_t quiet = image.get(picture_x_of_seconds(5.0, kSeconds), picture_y_of_hz(200.0) + 1);
    const uint32_t silence = image.get(picture_x_of_seconds(10.0, kSeconds), picture_y_of_hz(300.0));
    EXPECT_GT(luminance(loud), 200.0);
    EXPECT_GT(luminance(quiet), 60.0);  // 50 dB below the loud tone, still plain to see
    EXPECT_GT(luminance(quiet), 4.0 * luminance(silence));
    EXPECT_NE(silence, 0x000000u);  // the floor is not black: the plot's extent shows
    // The scale runs from the loudest level, rounded up to 10 dB, down kRangeDb: its
    // brightness falls from top to bottom, and every 10 dB has a label.
    double above = 1e9;
    for (int y = kPlotTop; y < kBottom; y += 17) {
        const double l = luminance(image.get(kBarLeft + kBarWidth / 2, y));
        EXPECT_LT(l, above) << y;
        above = l;
    }
    EXPECT_EQ(picture_top_db({-6.0f, -140.0f}), 0.0f);
    EXPECT_EQ(picture_top_db({-23.0f}), -20.0f);
    for (int step = 0; step * 10 <= static_cast<int>(kRangeDb); ++step) {
        const int y = kPlotTop + static_cast<int>(std::lround(step * 10.0 / kRangeDb * (kPlotHeight - 1)));
        EXPECT_GT(ink_in(image, kBarLeft + kBarWidth + 6, y - 4, kWidth, y + 5), 5) << step;
    }
    EXPECT_GT(ink_in(image, kBarLeft - 4, kPlotTop - 16, kBarLeft + 24, kPlotTop - 4), 10);  // "dBFS"
}

TEST(PictureSlotTable, ReadsTheDemoPiecesLinesAndRefusesOthers)
{
    std::vector<PictureSlot> slots;
    int bad = 0;
    ASSERT_TRUE(read_slot_table("0.00 3.60 harmonics\n3.60 7.20 oboe (old engine)\r\n\n", slots, bad));
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1].name, "oboe (old engine)");
    EXPECT_DOUBLE_EQ(slots[1].from, 3.6);
    EXPECT_DOUBLE_EQ(slots[1].to, 7.2);
    for (const char* text : {"0 1 a\nx 2 b\n", "0 1 a\n2 1 backwards\n", "0 1 a\n1 nan b\n", "0 1 a\n-1 2 b\n"}) {
        EXPECT_FALSE(read_slot_table(text, slots, bad)) << text;
        EXPECT_EQ(bad, 2) << text;
    }
}

}  // namespace
