#pragma once

#include <cstdint>

// Conversion between a parameter's native value and its normalised value 0..1 by the
// scaling style of its table row: 0 two straight segments through the default, 1, 5,
// 6 and 8 one straight line, 2 and 3 none, 4 decibels. A parameter whose range (or
// the segment on one side of its default) is empty normalises to the nearest end of
// that segment, never by dividing by zero; a decibel value is taken only of a level
// above 0.
float scale_by_style(int16_t style, float v, float min, float max, float def);
float unscale_by_style(int16_t style, float x, float min, float max, float def);
