#pragma once

// The place in [-1, 1] of the player at chain position pos among count players of a
// section: the chain fills the section from its middle outwards, odd positions to one
// side and even ones to the other. 0 for a single player.
inline float section_place(int count, int pos)
{
    if (count < 2)
        return 0.0f;
    if (pos < 0)
        pos = 0;
    const int k = (pos % 2 == 0) ? (count - 1) / 2 - pos / 2 : (count - 1) / 2 + pos / 2 + 1;
    // (2k / (count - 1) - 1) as one quotient, so that exact places stay exact.
    return static_cast<float>(2 * k - (count - 1)) / static_cast<float>(count - 1);
}
