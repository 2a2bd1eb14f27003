#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/InstrumentLayout.h"
#include "analysis/Recording.h"

class CInstrBase;

// From recordings of single notes to an instrument of the current file layout.
struct CAnalysis
{
    std::unique_ptr<CInstrBase> instr;
    std::vector<CNoteAnalysis> notes;
    CLayoutReport layout;
};

// Analyses every recording and lays the notes out for the family's note model. False
// with the reason (naming the recording) when one cannot be analysed or the notes make
// no instrument. `step` hears of each stage.
bool analyse_instrument(const std::vector<CRecording>& recordings, const CLayoutOptions& options, CAnalysis* out,
                        std::string* err, const std::function<void(const std::string&)>& step);

// The family the factory programs play an instrument name with (-1 for a name that
// no factory program plays).
int16_t family_of_instrument_name(const std::string& name);
// A family given by number or name (pizzicato 2, brass 3, tremolo 6, harmonics 7,
// sustained 8); -1 when it names none with a note model.
int16_t parse_family(const std::string& text);
const char* family_name(int16_t family);
