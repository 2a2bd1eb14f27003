#pragma once

#include <functional>
#include <string>
#include <vector>

// The instrument files that have a recorded counterpart in a General MIDI SoundFont,
// analysed from its presets at the notes of its own samples; every other file the
// factory programs load stays a synthetic test tone.
struct RecordedInstrumentSpec
{
    const char* name;          // the instrument file's name
    int preset;                // the General MIDI program (bank 0) that records it
    std::vector<int> notes;    // rendered and analysed: the SoundFont's sample roots in the range
    std::vector<int> velocities;
    float level_db;            // the file's level: the programs that play it balanced with the others
    // Brass: the level of a plain attack and of an accented one against the recording,
    // so that velocity is heard from the softest notes to the loudest.
    float attack_gain_db = 0.0f;
    float accent_gain_db = 0.0f;
    // Brass: how much of a body's sustain it moves through before it slows to its
    // crawl (0: all of it), and so where an accented attack has handed over to it.
    float loop_secs = 0.0f;
    // Brass: the notes among `notes` analysed as held notes alone, which the recorded
    // slurs pass by (the zones' edges beside their roots).
    std::vector<int> held_only = {};
};

extern const std::vector<RecordedInstrumentSpec> kRecordedInstruments;

// The set's instrument file of this name, or null where the set analyses none by it.
const RecordedInstrumentSpec* recorded_instrument(const std::string& name);

// The level an instrument file of another name is given beside the set, in dB: the
// median of the set's levels.
float recorded_set_reference_level_db();

// The level the set gives an instrument file of this name: its own where the set
// analyses it; else, for an articulation of one it analyses (violinpizz, violintrem and
// the violin's other articulations), that instrument's level moved by the step the
// set's synthetic file of the articulation takes from its instrument's; else the
// reference level. `from` (when given) names the set's instrument the level is taken
// from, or is left empty for the reference.
float recorded_set_level_db(const std::string& name, std::string* from = nullptr);

// Debian's General MIDI SoundFont (fluid-soundfont-gm), the one the main job analyses.
constexpr const char* kDefaultGmSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// How long each note is held and how much of its release is rendered, in seconds. A
// sustained note (the bowed strings' and the winds') is held until its sample has
// passed through the start of its loop (1.8 s into it at the latest, the English
// horn's 2.2) and then through the loop a few times, so that the analysis holds the
// sound that a long note sustains on, which its loop is laid over.
constexpr double kRecordedHoldSecs = 1.4;
constexpr double kRecordedSustainedHoldSecs = 2.8;
constexpr double kRecordedTailSecs = 0.6;

// Analyses every recorded counterpart from the SoundFont into DIR (where the synthetic
// set was written before), `jobs` instruments at once. `step` hears of each instrument
// as it is done ("[k/n] name ..."). False with the reason when the SoundFont cannot be
// used or an instrument cannot be made.
bool write_recorded_instruments(const std::string& dir, const std::string& soundfont, int jobs, std::string* err,
                                const std::function<void(const std::string&)>& step);
