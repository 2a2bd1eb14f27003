#pragma once

#include <cstdint>

// Fills the old voices' band-wave table: rows phase rows of cols columns, of which the
// first bands hold each band's wave, the mean of its harmonics (first to last, 1-based)
// at their starting phases (in cycles, harms_phase[harmonic - 1]) over one period of the
// fundamental, scaled to 32767. Each harmonic's value is truncated to an integer before
// the band adds it, and the band's sum wraps in 16 bits. rows is a power of two.
void fill_band_waves(const int16_t (*band_ranges)[2], int bands, const double* harms_phase, int rows, int cols,
                     int16_t* table);
