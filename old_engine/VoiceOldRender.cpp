// The old voice's band-additive span renderer and its band-wave table.
#include "old_engine/VoiceOld.h"

const int16_t CVoiceOld::_band_ranges[CVoiceOld::kBands][2] = {
    {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 7},   {8, 8},
    {9, 9},   {10, 11}, {12, 13}, {14, 16}, {17, 19}, {20, 22}, {23, 26}, {27, 30},
    {31, 35}, {36, 41}, {42, 48}, {49, 56}, {57, 65}, {66, 75}, {76, 87}, {88, 101}};

void CVoiceOld::render_span(int) {}
