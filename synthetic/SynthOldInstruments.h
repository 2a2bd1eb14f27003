#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CInstrOld;

// Synthetic instruments of the old layout for the programs that play the old engine:
// the woodwinds and the horn of "old_horn".
struct SynthOldInstrumentSpec
{
    const char* name;  // one of the fixed instrument names
    int16_t family;    // family code (the file's last field)
    int notes[4];      // recorded MIDI notes, ascending
};

constexpr int kNumSynthOldInstruments = 6;
extern const SynthOldInstrumentSpec kSynthOldInstruments[kNumSynthOldInstruments];

// Builds the old instrument of a spec in memory (version 3.0; path not set; run-time
// members derived). Every recorded note has an attack (type 2, with a transient, a
// breath-noise loop and extension filters), an articulated attack (type 14), a repeat
// (types 9, 11 and 12) and two transitions out of it with their glide frames: a slur a
// whole tone up (type 1) and a leap to the next recorded note (type 8; from the last
// note a slur down). Analysis at 44.1 kHz with a hop of 256. Each instrument has
// recordings of its own (spectrum, vibrato, attack, release, breath noise, transient);
// a note held past its recording keeps its level, spectrum and vibrato.
std::unique_ptr<CInstrOld> build_synthetic_old_instrument(const SynthOldInstrumentSpec& spec);

// Writes every synthetic old instrument as DIR/<name>.isr. False, with the reason in
// err, when a file cannot be written whole.
bool write_synthetic_old_instruments(const std::string& dir, std::string* err);
