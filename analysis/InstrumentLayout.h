#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/IsrFrameCoder.h"
#include "analysis/NoteAnalysis.h"

class CInstrBase;

// How the analysed notes of an instrument become its note descriptors, for the note
// model of its family:
// - bowed strings and winds (8, the model with slur recordings): every note a plain
//   recording whose attack plays as recorded (type 2), and slur recordings into every
//   note, up and down, taken from the note's own sustain;
// - harmonics (7): every note a plain recording of type 2;
// - tremolo (6): every note with its strokes; the loudest velocity's notes (or, with
//   one velocity, copies of every note) are the accented recordings;
// - pizzicato (2): every note a plucked recording;
// - brass (3): every note a body with a quick and an accented attack (the accents from
//   the loudest velocity when there are two or more), and slurs between neighbouring
//   notes in both directions, each led in by the sustain of the note it leaves.
// Neighbouring notes are linked to each other.
struct CLayoutOptions
{
    std::string name;
    int16_t family = 8;
    float level_db = 0.0f;       // the instrument's level in the file header
    float target_rms = 0.2f;     // the reference note's held level after scaling
    float attack_gain_db = 0.0f; // brass: plain attacks
    float accent_gain_db = 0.0f; // brass: accented attacks
    float brass_loop_secs = 0.0f; // brass: the body's usable sustain (0: all of it)
    CTrainedCoding coding;
};

struct CLayoutReport
{
    std::vector<std::string> lines;  // what was made of the notes
    CCodingReport coding;
    int descriptors = 0;
    int frames = 0;
};

// Builds the instrument from notes analysed at one or more velocities. Null with the
// reason when the notes cannot make one.
std::unique_ptr<CInstrBase> build_analysed_instrument(const std::vector<CNoteAnalysis>& notes,
                                                      const CLayoutOptions& options, CLayoutReport* report,
                                                      std::string* err,
                                                      const std::function<void(const std::string&)>& step);

// Whether the family's note model chooses recordings by velocity (brass, tremolo).
bool family_has_velocity_layers(int16_t family);
// Whether the family's notes die away rather than hold (pizzicato).
bool family_is_plucked(int16_t family);
