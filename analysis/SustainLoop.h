#pragma once

#include <cstddef>
#include <vector>

#include "analysis/PeriodFrames.h"

// Where a sustained note's loop starts, chosen by how a voice plays it: from the note's
// start forwards to the loop's end, then back and forth between turns that fall at
// random within the loop's first and last 40 %, period by period (the string voices'
// loop). Played so, a turn inside one of the recording's swings of level dwells in it,
// and a listener hears a dip of level that the recording (whose sample loops forwards)
// has less often; a longer loop turns less often. Of the loops that end at frame `to`
// and start within [from, to - min_frames], the start of the one whose modelled
// playback of a long note reads the fewest dips: runs of 10 ms windows more than 3.5 dB
// from the running median of the 21 around them. `x` is the recording (n samples at
// `rate`) whose periods the frames hold. Ties go to the longest loop; the latest start
// (the shortest loop) when the frames or bounds give nothing to model.
int choose_sustain_loop_start(const float* x, size_t n, double rate, const std::vector<CAnalysedFrame>& frames,
                              int from, int to, int min_frames);
