#pragma once

#include <cstdint>

// The fields that the new engine's note models keep in every note-on record. A fresh
// record holds them at their empty values (pointers null, counts, flags and indexes 0,
// unset floats -1).
struct CNoteModelFieldsNew
{
    // The transition chosen for the note: 0 attack, 1 bow or tongue, 2 string change,
    // 3 slur, 4 repeated note, 5 sforzando attack.
    int32_t transition_type = 0;
    // On a chain head: the candidate descriptor slots form cand_group_count groups of
    // cand_group_size slots.
    uint8_t cand_group_count = 0;
    uint8_t cand_group_size = 0;
    // Set at connection when the note found chord members, held notes or notes that
    // overlap it too long; a later search walks past the note only while it is set.
    uint8_t has_company = 0;
    // Set when the note joins a partner whose key is still down.
    uint8_t live_overlap = 0;
    // Level offset in dB (0 or negative) from the section's expression spread.
    int8_t level_offset = 0;
    // Steps taken between a trill note and its partner (0 before the first).
    int16_t trill_step = 0;
    // Seconds from the partner's start to this note's start (FLT_MAX: no partner).
    float start_ratio = -1.0f;
};
