#pragma once

#include <cstdint>

// The process-wide note and cent frequency table, filled before any engine exists.
// Entries 0..127: note n at 440 x 2^((n - 69) / 12) Hz; entries 128..227: cent c at
// 2^((c / 100) / 12); then the ready flag. Readers use 440 Hz while it is not ready.
struct CPitch2Freq
{
    float note_freq[128];
    float cent_factor[100];
    uint8_t ready;

    void init();
    // Entry i of the table as one array (0..227).
    float operator[](int i) const { return i < 128 ? note_freq[i] : cent_factor[i - 128]; }
    // The frequency of a MIDI note limited to 0..127.
    float note_f0(int note) const
    {
        if (!ready)
            return 440.0f;
        return note_freq[note < 0 ? 0 : (note > 127 ? 127 : note)];
    }
    // The frequency of a fractional pitch: the note's frequency times its cents'.
    float pitch_f0(float pitch) const;
};

extern CPitch2Freq pitch2freq;
