#pragma once

#include <vector>

// Period marks that slip: a run of periods more than 1.5 % from the median of the
// periods around them (a mark set between two of the recording's, or the marks moving
// to another point of a waveform whose shape changes). Each frame is two periods from
// its marks brought to 512 samples, so such a run puts a few frames of torn waveform
// into a note, heard as a click and read as a jump of pitch and a burst of noise.

struct CMendedMarks
{
    int first = 0, last = 0;  // the first and the last mark set again
    double period = 0.0;      // the median period of the marks around them, in samples
};

// Sets each run's marks again evenly over the span from the good mark before it to the
// good mark after it, widened (to at most 24 periods) until a whole number of periods
// near the median fits it: a slip of part of a period is so spread over that span
// rather than torn into one frame. Runs at either end of the marks, and runs that no
// such span fits, stay as they are. Returns the spans set again, in the marks as they
// are afterwards.
std::vector<CMendedMarks> mend_slipping_marks(std::vector<double>& marks);
