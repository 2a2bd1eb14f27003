#pragma once

#include <istream>
#include <string>

class CInstr;

// The fixed instrument names, in loading order.
constexpr int kNumInstrumentNames = 41;
extern const char* const kInstrumentNames[kNumInstrumentNames];

// The folder the instrument files are read from: TALVEX_DATA_DIR when it is set,
// otherwise the first existing of the user's and the system's data folders
// (engine/DataFolders.h), otherwise the fixed data folder. Always ends in '/'.
std::string instr_data_dir();

// The stem of a path: the characters after its last '/', '\\' or ':', up to the last
// '.' behind them (to the end when there is none).
std::string instr_stem(const std::string& path);

// Creates the instrument class that a file's head names (version, then for 3.1 and
// later the family code) and reads the body from the stream. Null when the file cannot
// be read whole; diag then tells why.
CInstr* create_instr_from_stream(std::istream& in, std::string* diag);

// Loads the instrument file of one of the fixed names into the process-wide registry
// unless it is there already. A file that is there but is refused (it cannot be opened,
// ends early, or its structure shows damage) or cannot play writes one line on standard
// error that names it and says why, even with the diagnostic lines off. The file is read and parsed without the process-wide
// mutex, which is taken only to register the result. Returns true when the instrument
// is registered afterwards.
bool load_instr_file(const std::string& name);

// The line the loading wrote on standard error about the instrument file of this name
// (or path): why it was refused or cannot play; empty when there was none.
std::string instr_load_problem(const std::string& name);

// Forgets every such line, as when the registry is emptied.
void instr_forget_load_problems();

// Loads every fixed name that the registry does not hold yet (a processor does this
// when it is constructed), then makes the voices' memory resident.
void load_all_instruments();

// When the registry holds an instrument: writes every block of the voice pool and of
// the event pools, for as many voices and events as the engines may hold at once, that
// was not written yet (those of engines made since included), so that no voice's or
// event's set-up in block processing is the first touch of its memory. Outside the
// engines' locks.
void make_voice_memory_resident();
