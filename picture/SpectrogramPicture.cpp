/*
 * Turns a block of levels into a finished RGB picture: the spectrogram, its axes, slot names above
 * it and a colour scale beside it. The drawing runs in layers on one image, each painting over the
 * last: title and level pixels first, then slots, axes and colour scale. All layers place things
 * through the same two mappings, from hertz to a pixel row and from seconds to a pixel column, so
 * ticks, slot edges and levels line up. The top of the colour range is worked out once from the
 * levels and passed to both the plot and the scale, which keeps their colours comparable. The slot
 * list can be parsed beforehand from a text table.
 */
#include "picture/SpectrogramPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

using namespace picture;

namespace {

constexpr int kTick = 5;
constexpr uint32_t kGrid = 0x9a9a9a;
constexpr uint32_t kSlotLine = 0xe8e8e8;

std::string number_text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Labelled frequencies and their texts; the others between them get a short tick.
struct FreqMark
{
    double hz;
    const char* text;
};
const FreqMark kFreqMarks[] = {{50, "50"},   {100, "100"}, {200, "200"}, {500, "500"},
                               {1000, "1k"}, {2000, "2k"}, {5000, "5k"}, {10000, "10k"}};
const double kMinorHz[] = {40, 60, 70, 80, 90, 300, 400, 600, 700, 800, 900, 3000, 4000, 6000, 7000, 8000, 9000};

// Splits a name into lines no wider than `width` pixels, at spaces (a word longer than
// the width keeps its own line).
std::vector<std::string> wrap(const std::string& text, int width)
{
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string line;
    // Greedy filling: a word joins the current line while the result still fits. The test for an
    // empty line lets an overlong word start a line without pushing a blank one first. Extraction
    // drops runs of spaces, and a blank text gives no lines at all.
    for (std::string word; words >> word;) {
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && text_width(longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void draw_axes(RgbImage& image, double seconds)
{
    const int bottom = kPlotTop + kPlotHeight;
    // The frame.
    image.fill(kPlotLeft - 1, kPlotTop - 1, kPlotWidth + 2, 1, kInk);
    image.fill(kPlotLeft - 1, bottom, kPlotWidth + 2, 1, kInk);
    image.fill(kPlotLeft - 1, kPlotTop - 1, 1, kPlotHeight + 2, kInk);
    image.fill(kPlotLeft + kPlotWidth, kPlotTop - 1, 1, kPlotHeight + 2, kInk);

    // Frequency: labelled ticks with a dotted line across, short ticks between.
    for (const FreqMark& m : kFreqMarks) {
        const int y = picture_y_of_hz(m.hz);
        image.fill(kPlotLeft - 1 - kTick, y, kTick, 1, kInk);
        for (int x = kPlotLeft + 2; x < kPlotLeft + kPlotWidth; x += 4)
            image.set(x, y, kGrid);
        draw_text(image, kPlotLeft - kTick - 4 - text_width(m.text), y - kGlyphHeight / 2, m.text, kInk);
    }
    // Short ticks are 3 pixels against 5, and both end at the column just left of the frame.
    for (double hz : kMinorHz)
        image.fill(kPlotLeft - 1 - kTick / 2 - 1, picture_y_of_hz(hz), kTick / 2 + 1, 1, kInk);
    draw_text(image, 4, kPlotTop - kLineHeight - 4, "Hz (log)", kInk);

    // Time: a tick and a label every 1, 2, 5, 10, ... s, whichever leaves room.
    double step = 1.0;
    // Takes the first step whose ticks lie at least 30 pixels apart. For 60 s, 1 s gives 13.7
    // pixels and 2 s gives 27.3, so 5 s with 68.3 is chosen. When none is wide enough, the last
    // step, 600 s, stays.
    for (double s : {1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
        step = s;
        if (seconds <= 0.0 || kPlotWidth * s / seconds >= 30.0)
            break;
    }
    // Each time is i * step rather than a running sum, so rounding errors do not build up, and the
    // small tolerance keeps a tick that falls exactly on the end. A length of zero draws no ticks.
    for (int i = 0; seconds > 0.0 && i * step <= seconds + 1e-9; ++i) {
        const int x = picture_x_of_seconds(i * step, seconds);
        image.fill(x, bottom + 1, 1, kTick, kInk);
        const std::string text = number_text(i * step);
        draw_text(image, x - text_width(text) / 2, bottom + kTick + 4, text, kInk);
    }
    const std::string axis = "time in seconds";
    draw_text(image, kPlotLeft + (kPlotWidth - text_width(axis)) / 2, bottom + kTick + 4 + kLineHeight + 2, axis, kInk);
}

void draw_colour_scale(RgbImage& image, float top_db)
{
    for (int y = 0; y < kPlotHeight; ++y) {
        // The level at the middle of the row, hence the half.
        const float db = top_db - kRangeDb * (static_cast<float>(y) + 0.5f) / kPlotHeight;
        image.fill(kBarLeft, kPlotTop + y, kBarWidth, 1, picture_colour(db, top_db));
    }
    image.fill(kBarLeft - 1, kPlotTop - 1, kBarWidth + 2, 1, kInk);
    image.fill(kBarLeft - 1, kPlotTop + kPlotHeight, kBarWidth + 2, 1, kInk);
    image.fill(kBarLeft - 1, kPlotTop - 1, 1, kPlotHeight + 2, kInk);
    image.fill(kBarLeft + kBarWidth, kPlotTop - 1, 1, kPlotHeight + 2, kInk);
    for (int step = 0; step * 10.0f <= kRangeDb; ++step) {
        // Scaling by kPlotHeight - 1 puts the last label on the bottom row instead of on the frame
        // below it. The 10 dB step lands at 10 / 70 * 339 = 48.4, so 48 rows down.
        const int y = kPlotTop + static_cast<int>(std::lround(step * 10.0f / kRangeDb * (kPlotHeight - 1)));
        image.fill(kBarLeft + kBarWidth + 1, y, 3, 1, kInk);
        draw_text(image, kBarLeft + kBarWidth + 6, y - kGlyphHeight / 2, number_text(top_db - step * 10.0f), kInk);
    }
    draw_text(image, kBarLeft - 4, kPlotTop - kLineHeight - 4, "dBFS", kInk);
}

// Each slot's name centred over its span, above a bracket. Where a name does not fit
// its span (a word wider than it), every second slot around it takes an upper row, above
// its neighbours' names, so that the names there may be as wide as two spans.
void draw_slots(RgbImage& image, const std::vector<PictureSlot>& slots, double seconds)
{
    const int line_y = kPlotTop - 8;
    struct Placed
    {
        int x0, x1;
        const std::string* name;
        std::vector<std::string> lines;
        bool overflows = false, upper = false;
    };
    std::vector<Placed> placed;
    for (const PictureSlot& s : slots) {
        const int x0 = picture_x_of_seconds(s.from, seconds);
        const int x1 = picture_x_of_seconds(s.to, seconds);
        // Spans under 6 pixels get neither name nor bracket. They also drop out of the row
        // alternation below, which counts places in `placed`, not in `slots`.
        if (x1 - x0 < 6)
            continue;
        placed.push_back({x0, x1, &s.name, wrap(s.name, x1 - x0 - 6)});
        for (const std::string& line : placed.back().lines)
            placed.back().overflows = placed.back().overflows || text_width(line) > x1 - x0 - 6;
    }
    const size_t n = placed.size();
    // The bounds test lets callers ask about i + 1 past the last slot.
    auto overflows = [&](size_t i) { return i < n && placed[i].overflows; };
    // Only odd places can be raised, so a raised slot always has a left neighbour; the placing
    // loop reads placed[i - 1] relying on this.
    for (size_t i = 1; i < n; i += 2)
        placed[i].upper = overflows(i - 1) || overflows(i) || overflows(i + 1);
    auto raised = [&](size_t i) { return i < n && placed[i].upper; };
    // Needs every `upper` flag settled, since the room for a name depends on both neighbours. For
    // a span of 60 pixels, a name with room wraps at 112 pixels, one without at 52.
    for (size_t i = 0; i < n; ++i) {
        Placed& p = placed[i];
        // Room for two spans where the neighbours' names lie in the other row.
        const bool room = p.upper || ((i == 0 || raised(i - 1)) && (i + 1 == n || raised(i + 1)));
        if (p.overflows || p.upper)
            p.lines = wrap(*p.name, (room ? 2 : 1) * (p.x1 - p.x0) - 8);
    }
    for (size_t i = 0; i < n; ++i) {
        const Placed& p = placed[i];
        const int x0 = p.x0, x1 = p.x1;
        // A bracket over the span, and its edges as dashed lines through the plot.
        image.fill(x0 + 2, line_y, x1 - x0 - 3, 1, kInk);
        image.fill(x0 + 2, line_y, 1, 4, kInk);
        image.fill(x1 - 2, line_y, 1, 4, kInk);
        for (int x : {x0, x1})
            if (x > kPlotLeft && x < kPlotLeft + kPlotWidth - 1)
                for (int y = kPlotTop; y < kPlotTop + kPlotHeight; y += 6)
                    image.fill(x, y, 1, 3, kSlotLine);
        // Names are stacked upwards from here, 3 pixels above the bracket. A raised name first
        // clears the taller of its neighbours: with two lines there, the bottom moves from 89 to
        // 89 - 24 = 65. This takes the final line counts, so wrapping has to be finished for all
        // slots before this loop.
        int bottom = line_y - 3;
        if (p.upper) {
            size_t below = placed[i - 1].lines.size();
            if (i + 1 < n)
                below = std::max(below, placed[i + 1].lines.size());
            bottom -= static_cast<int>(below) * kLineHeight + 2;
        }
        int y = bottom - static_cast<int>(p.lines.size()) * kLineHeight;
        for (const std::string& line : p.lines) {
            draw_text(image, (x0 + x1 - text_width(line)) / 2, y, line, kInk);
            y += kLineHeight;
        }
    }
}

}  // namespace

// Blank lines are skipped but still counted, so `bad_line` matches the line in the text. On
// failure `slots` keeps the rows read before the bad one; on success `bad_line` is left untouched.
// A line with just two numbers is accepted with an empty name.
bool read_slot_table(const std::string& text, std::vector<PictureSlot>& slots, int& bad_line)
{
    slots.clear();
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::istringstream fields(line);
        PictureSlot s;
        if (!(fields >> s.from >> s.to) || !std::isfinite(s.from) || !std::isfinite(s.to) || s.from < 0.0 ||
            s.to <= s.from) {
            bad_line = number;
            return false;
        }
        fields >> std::ws;
        std::getline(fields, s.name);
        // Strips the carriage return of a CRLF text as well as trailing spaces.
        while (!s.name.empty() && (s.name.back() == '\r' || s.name.back() == ' '))
            s.name.pop_back();
        slots.push_back(s);
    }
    return true;
}

// Equal row steps are equal frequency ratios: row 170, halfway down, gives 40 * sqrt(300), about
// 693 Hz.
double picture_row_hz(double row)
{
    return kLowHz * std::pow(kHighHz / kLowHz, 1.0 - row / kPlotHeight);
}

// The inverse of picture_row_hz, rounded down to a whole row and offset to the plot; hz must be
// above zero for the logarithm. 1000 Hz gives row 148.1, so y = 248. The clamp holds frequencies
// outside the range on the edge rows, and 40 Hz itself, computed as row 340, on row 339.
int picture_y_of_hz(double hz)
{
    const double row = kPlotHeight * (1.0 - std::log(hz / kLowHz) / std::log(kHighHz / kLowHz));
    return kPlotTop + std::clamp(static_cast<int>(std::floor(row)), 0, kPlotHeight - 1);
}

int picture_x_of_seconds(double at, double seconds)
{
    // Written as a negation so that a NaN length also ends here, before the division.
    if (!(seconds > 0.0))
        return kPlotLeft;
    const double x = std::clamp(at / seconds, 0.0, 1.0) * kPlotWidth;
    // The end of the time span would be one column past the plot; the minimum keeps it on the last
    // one.
    return kPlotLeft + std::min(static_cast<int>(std::lround(x)), kPlotWidth - 1);
}

float picture_top_db(const std::vector<float>& db)
{
    // The starting value is also the answer for an empty list or one without finite levels: the
    // scale then tops out at -200.
    float loudest = -200.0f;
    for (float v : db)
        if (std::isfinite(v))
            loudest = std::max(loudest, v);
    return std::min(0.0f, 10.0f * std::ceil(loudest / 10.0f));
}

uint32_t picture_colour(float db, float top_db)
{
    // Dark blue for the floor (never black, so that the plot's extent shows), through
    // violet, red and orange to a pale yellow; the quiet half of the range already
    // takes the colours of middle brightness.
    struct Stop
    {
        float at;
        uint32_t rgb;
    };
    static const Stop kStops[] = {{0.0f, 0x0c0c30}, {0.12f, 0x2a2088}, {0.3f, 0x8a30a8},
                                  {0.5f, 0xe8506a}, {0.72f, 0xfaa040}, {1.0f, 0xfffbd2}};
    // The position on the scale, 0 at the floor and 1 at the top. With the top at 0 dB, -42 dB
    // gives 0.4, halfway between the stops at 0.3 and 0.5, and so 0xb94089. Non-finite levels take
    // the floor colour.
    float t = std::isfinite(db) ? 1.0f - (top_db - db) / kRangeDb : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    size_t i = 1;
    // Stops at the last stop at the latest, so that `a` and `b` always form a valid pair.
    while (i + 1 < std::size(kStops) && t > kStops[i].at)
        ++i;
    const Stop& a = kStops[i - 1];
    const Stop& b = kStops[i];
    const float f = (t - a.at) / (b.at - a.at);
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const float ca = static_cast<float>((a.rgb >> shift) & 0xff);
        const float cb = static_cast<float>((b.rgb >> shift) & 0xff);
        out |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * f)) << shift;
    }
    return out;
}

RgbImage draw_spectrogram_picture(const SpectrogramLevels& levels, const std::vector<PictureSlot>& slots,
                                  const std::string& title)
{
    RgbImage image(kWidth, kHeight, kBackground);
    draw_text(image, kPlotLeft, 8, title, kInk, 2);
    draw_text(image, kPlotLeft, 34,
              "time from left to right, frequency from bottom to top (logarithmic: each octave the same "
              "height), level as colour",
              kInk);

    const float top_db = picture_top_db(levels.db);
    const bool whole = levels.db.size() == static_cast<size_t>(kPlotWidth) * kPlotHeight;
    for (int x = 0; x < kPlotWidth; ++x)
        for (int y = 0; y < kPlotHeight; ++y) {
            // Levels are stored column by column, so x picks the block of kPlotHeight values. The
            // stand-by level lies far below the floor and clamps to the darkest colour.
            const float db = whole ? levels.db[static_cast<size_t>(x) * kPlotHeight + static_cast<size_t>(y)] : -1e9f;
            image.set(kPlotLeft + x, kPlotTop + y, picture_colour(db, top_db));
        }
    // Has to follow the pixel loop, which would otherwise paint over the dashed slot edges.
    draw_slots(image, slots, levels.seconds);
    draw_axes(image, levels.seconds);
    draw_colour_scale(image, top_db);
    return image;
}
