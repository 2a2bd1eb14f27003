#pragma once

#include <string>

// The folder the instrument files are read from: TALVEX_DATA_DIR when it is set,
// otherwise the fixed data folder. Always ends in '/'.
std::string instr_data_dir();

// Loads the instrument file of one of the fixed instrument names into the
// process-wide registry. The caller holds the process-wide engine mutex. Returns true
// when the file opened.
bool load_instr_file(const std::string& name);
