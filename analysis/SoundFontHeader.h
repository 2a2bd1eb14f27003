#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The layout of a SoundFont 2 file, checked before the synthesiser's loader sees it:
// the RIFF form "sfbk" whole within the file, its INFO, sdta and pdta lists in that
// order with every chunk inside its list, the version chunk, the sample data, the nine
// preset-data chunks in their order with whole records, and each record's references
// into the next chunk rising and in range. `read` fills `len` bytes at `offset` (false
// when it cannot); `size` is the file's length. False with the reason in `why` (a
// phrase such as "it is cut short (...)") when the file is not such a SoundFont.
using SoundFontRead = std::function<bool(uint64_t offset, size_t len, unsigned char* out)>;
bool check_soundfont_layout(const SoundFontRead& read, uint64_t size, std::string* why);

// The same over bytes in memory.
bool check_soundfont_bytes(const unsigned char* data, size_t size, std::string* why);
