#pragma once

#include <string>
#include <vector>

// Where the product's data lives on a Linux machine, after the XDG base-directory
// rules: the user's data folder ($XDG_DATA_HOME, by default ~/.local/share), then the
// system's ($XDG_DATA_DIRS, by default /usr/local/share:/usr/share), each with
// "TalvexEnsemble/<kind>/" below it. Relative or empty entries are ignored, as the
// rules say.

// The candidate folders for one kind of data ("Instruments", "Help"), in the order
// they are searched, each ending in '/'. The user's folder is missing when neither
// XDG_DATA_HOME nor HOME is set.
std::vector<std::string> data_folder_candidates(const char* kind);

// The first candidate that exists as a folder; `fallback` when none does.
std::string find_data_folder(const char* kind, const std::string& fallback);

// The user's own folder for one kind of data (the first candidate), "" when there is
// none. It need not exist.
std::string user_data_folder(const char* kind);
