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

// The value a stored parameter plays with: held to min..max, so that no value read from a
// state, a program record or a user program takes the sound past what the parameter's
// range allows, while the stored value itself stays as it was read. A value inside the
// range plays as it is, and so does minus infinity, which the readers take as switched
// off (no stored value is infinite: the readers refuse it); a value that is not a number
// plays as min.
float hold_to_range(float v, float min, float max);
