// Writing a file whole or not at all, for the command lines that write into a user's
// folders: into a temporary of its own beside its place, synced, then renamed.
#pragma once

#include <string>

// Writes `bytes` into a new file made from `pattern` (a mkstemps pattern whose last
// `suffix_length` characters follow its XXXXXX), readable by all as the umask allows,
// syncs it and renames it to `target`, then syncs the folder it lies in. Returns 0, or
// the errno of the step that failed (taken before any clean-up), leaving nothing
// behind; `*made` says whether the temporary could be made at all.
int write_synced_file(const std::string& pattern, int suffix_length, const std::string& target,
                      const std::string& bytes, bool* made);
