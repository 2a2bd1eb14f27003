// What the analyser-inputs fuzz target checks for one input, shared with the unit test
// that reads back the findings kept in tests/data/crashes/analyser_inputs/: the bytes,
// as a file, are checked as a SoundFont (the layout check that runs before the
// synthesiser sees a file) and read as a recording. Each either takes the file or
// refuses it with one line that names it; a recording taken holds finite samples, no
// more than its length limit allows, at a usable rate; the layout check over the file
// and over the same bytes in memory agree. Empty when all holds, else what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string check_analyser_input(const uint8_t* data, size_t size);
