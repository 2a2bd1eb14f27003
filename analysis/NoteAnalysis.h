#pragma once

#include <string>
#include <vector>

#include "analysis/PeriodFrames.h"
#include "analysis/Recording.h"

// One recorded note analysed: its pitch period by period, its frames from the onset,
// and where its attack ends, its sustain can loop and its release lies.
struct CNoteAnalysis
{
    std::string source;
    int note = 60, velocity = 100;
    double rate = 48000.0;
    float pitch = 60.0f;      // the held part's pitch, fractional MIDI note
    float held_rms = 0.0f;    // rms of the held part (the frames' own scale)
    std::vector<CAnalysedFrame> frames;  // from the onset to the last frame kept
    int attack_end = 0;       // frame at which the attack has reached the held level
    int release = -1;         // first frame of the release; -1 when the recording has none
    int loop_start = 0, loop_end = 0;  // the sustain's steady part, where it may loop
    int steady_start = 0;     // where that steady part starts (the loop may start before it)
    std::vector<int> strokes; // starts of bow strokes (level minima), for tremolo
    bool plucked = false;     // a note that dies away rather than holds
    double aperiodicity = 0.0;  // median of the held part's
};

struct CNoteAnalysisOptions
{
    double max_bin_hz = 16000.0;  // frames hold the bins up to this frequency
    bool plucked = false;         // the note dies away: its level reference is its peak
    bool strokes = false;         // find the strokes of a tremolo
    double loop_secs = 0.0;       // the steady part: at most the sustain's last this many seconds (0: all of it)
    double loop_reach_secs = 0.0; // the loop: may start up to this far before the steady part's end (0: at its start)
    bool follow_shape = false;    // period marks follow the waveform's changing shape
    bool keep_period_noise = false;  // give back the noise a voice's overlap of periods averages away
};

// Analyses one recording of a single note. False with the reason (naming the
// recording) when its note's period is too short at its rate, it is silent, has no
// steady pitch, or lies more than half a semitone from the note it is said to be (an
// octave or more as well: the pitch said is then the one it plays).
bool analyse_note(const CRecording& rec, const CNoteAnalysisOptions& options, CNoteAnalysis* out, std::string* err);

// The frame's level in dB against the note's held level.
float frame_level_db(const CNoteAnalysis& a, int frame);
