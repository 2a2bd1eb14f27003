#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CInstr;
class CInstrBase;

// Synthetic instruments: every new-layout file that the factory programs load, each a
// test tone of its family (its note model) in its instrument's range, made of harmonic
// spectra at the recorded pitches and written through the instrument writer. The
// instruments without a note model of their own play one that fits: the bowed strings
// (arco and mute) sul ponticello's, Bartok pizzicato and col legno the pizzicato's,
// trumpet and trombone the brass one.
struct SynthInstrumentSpec
{
    const char* name;  // one of the fixed instrument names
    int16_t family;    // family code
    int notes[4];      // recorded MIDI notes, ascending, 7 semitones apart
    // The family whose spectrum the tone has: -1 its own, 0 the bowed strings' arco,
    // kHornTone the horn's, kBartokTone Bartok pizzicato's, kColLegnoTone col legno's.
    int16_t tone = -1;
    int takes = 3;     // pizzicato: takes of every note (repeated notes cycle through them)
};

// The horn's own tone (the horn programs' file, solo and sections): the brass note
// model's recordings with a spectrum of their own.
constexpr int16_t kHornTone = 103;
// Bartok pizzicato's tone: the pizzicato's pluck, brighter.
constexpr int16_t kBartokTone = 102;
// Col legno's tone: a pluck of a nearly pure tone.
constexpr int16_t kColLegnoTone = 104;

constexpr int kNumSynthInstruments = 35;
extern const SynthInstrumentSpec kSynthInstruments[kNumSynthInstruments];

// The level a synthetic file of this name is written with, in dB (the file header's
// instrument level): the families and their playing modes balanced against each other.
float synthetic_instrument_level_db(const char* name);

// Builds the instrument of a spec in memory (version 4.4; path not set).
std::unique_ptr<CInstrBase> build_synthetic_instrument(const SynthInstrumentSpec& spec);

// Saves an instrument as DIR/<name>.isr. False, with the reason in err, when the file
// cannot be written whole.
bool save_synthetic(CInstr& instr, const std::string& dir, const char* name, std::string* err);

// Writes every synthetic instrument, the old-layout ones included, as DIR/<name>.isr (DIR is created when missing).
// False, with the reason in err, when a file cannot be written whole.
bool write_synthetic_instruments(const std::string& dir, std::string* err);
