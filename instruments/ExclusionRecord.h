#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstr;

// One exclusion as the saved state carries it: the recording's file name, its start in
// milliseconds and the excluded time in milliseconds (negative: the whole note).
struct CExclusionEntry
{
    std::string wav;
    int32_t start_ms;
    long long at_ms;
};

// One instrument's note-exclusion block read from a saved state and not yet applied.
struct CExclusionRecord
{
    CInstr* instr = nullptr;
    // A block count of 1 or more: applying replaces every list of the instrument.
    bool replaces = false;
    std::vector<std::vector<CExclusionEntry>> blocks;
};
