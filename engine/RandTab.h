#pragma once

#include <cstdint>

// 16384 fixed values spread uniformly over [-1, 1). Each note and each voice reads the
// table through a cursor of its own, so the values a note and its players get do not
// depend on the order in which notes and voices are handled and rendered (and so not
// on how the host slices time). `_rand_tab_ix` is the process-wide start of every
// cursor: 0 at load, or the whole number that TALVEX_RAND_START names in the
// process's environment (modulo the table's size), read once as the library loads, so
// that a test can play the same performance with other draws of the players.
constexpr int kRandTabSize = 16384;
extern float _rand_tab[kRandTabSize];
extern int _rand_tab_ix;

// The cursors' start that a TALVEX_RAND_START value names: 0 for none, one that is not
// a whole number, or one outside 0 .. 2^31 - 1.
int rand_start_from(const char* value);

// Spacing of the cursors' starts in the table.
constexpr uint32_t kRandChannelStride = 4099;  // channel c's notes start c x this on
constexpr uint32_t kRandNoteStride = 1031;     // a channel's k-th note starts k x this on
constexpr uint32_t kRandPlayerStride = 67;     // player i of a note starts i x this on
constexpr uint32_t kRandVoiceOffset = 8192;    // a voice's own draws, apart from its note's

// The value at `start` + `count` of the table (from `_rand_tab_ix`, wrapping); the
// count advances.
float rand_tab_draw(uint32_t start, uint32_t& count);

// A voice's own cursor into the table: it starts apart from its note's draws, at its
// player's start (`player_start`, that of the note's cursor for the player).
struct CRandCursor
{
    uint32_t start = 0;
    uint32_t count = 0;
    void reset(uint32_t player_start)
    {
        start = kRandVoiceOffset + player_start;
        count = 0;
    }
    float draw() { return rand_tab_draw(start, count); }
};
