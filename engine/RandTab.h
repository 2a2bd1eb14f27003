#pragma once

// 16384 fixed values spread uniformly over [-1, 1), read through one process-wide
// running index by the note handling, the instruments and the old engine. Each draw
// takes the value at the index and advances the index (without a lock), so the order
// of the draws decides which value each one gets.
constexpr int kRandTabSize = 16384;
extern float _rand_tab[kRandTabSize];
extern int _rand_tab_ix;

// The next value of the table.
float rand_tab_next();
