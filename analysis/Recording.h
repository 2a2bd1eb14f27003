#pragma once

#include <string>
#include <vector>

// One recorded note, mono, as the analysis takes it.
struct CRecording
{
    std::string source;  // where it came from (a file, or the preset and note rendered)
    int note = 60;       // MIDI note it is of
    int velocity = 100;  // MIDI velocity it was played at
    double rate = 48000.0;
    std::vector<float> samples;
    double release_at = -1.0;  // seconds of the note-off when known, else -1
};
