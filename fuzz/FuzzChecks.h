// What each fuzz target checks for one input, shared by the fuzz targets and by the
// unit test that reads back every finding kept in tests/data/crashes/. Each check
// returns an empty string when the input was read or refused cleanly, otherwise what
// went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSynthCore;

// The instrument file reader: any bytes either read as an instrument, which is then set
// up and written again, or are refused.
std::string check_isr_reader_input(const uint8_t* data, size_t size);

// The program-stream reader: reading ends without a crash; what it leaves writes a
// record that reads back, and after one more pass (the reader's fix-ups applied)
// writing and reading no longer change it.
std::string check_program_stream_input(const uint8_t* data, size_t size);

// The saved-state reader on one engine that is kept across inputs, so that states pile
// up: a text starting with '2' is restored as a program chunk, any other as a bank
// chunk. The engine must still render finite samples after each. A chunk it takes
// leaves a state that restores to itself: the whole state after a bank chunk in one
// pass (what the engine saves then reads back byte for byte), the current program's
// record after a program chunk at the latest after one more pass. A chunk it refuses
// changes nothing of what it saves.
// A chunk it takes that leaves values outside their ranges in the program of a channel
// plays a short phrase there (the first such channel) no louder (0.5 dB) than the same
// state with those values held to their ranges, a setting inside the ranges (only such
// chunks pay for the two phrases). The phrase sounds only where instruments are loaded:
// the engine loads them, as a plug-in does, when TALVEX_DATA_DIR names a folder (the
// fuzz runs give it the synthetic instruments); without it every phrase is silent.
// Saving the whole state is what costs (tens of milliseconds under the sanitizers), so
// it is kept and compared with the engine's on the first refusal and every 64th after
// (a change stays, so it is found there), and taken again at the first comparison
// after a chunk was taken.
class CBankChunkCheck
{
public:
    CBankChunkCheck();
    ~CBankChunkCheck();
    CBankChunkCheck(const CBankChunkCheck&) = delete;
    CBankChunkCheck& operator=(const CBankChunkCheck&) = delete;

    std::string check_input(const uint8_t* data, size_t size);

private:
    static constexpr unsigned kFullCheckEvery = 64;

    // Restores the text as the fuzz target does; whether the engine took it.
    bool restore(const std::string& text, bool program_only);
    // Saves the state (or the current program's record), restores it and saves again:
    // empty when that gives it back byte for byte (a program chunk's record: at the
    // latest after one more restore).
    std::string restores_to_itself(bool program_only);

    CSynthCore* core;
    std::string kept;  // the engine's saved state since the last chunk it took, or empty
    unsigned refusals = 0;
};
