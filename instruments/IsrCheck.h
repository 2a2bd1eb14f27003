#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The check that the instrument files this project writes end with: after the file's
// last section, 20 bytes that no reader of the sections looks at: the 8 bytes
// "TVXCRC32", the number of bytes before them (64-bit) and the CRC-32 (the one of zlib
// and PNG) of those bytes (32-bit), little-endian like the rest. It covers every byte
// of the file before it (the version, the family code and every section); a file
// without it (an older one, or one from elsewhere) is read as before.
constexpr size_t kIsrCheckBytes = 20;

uint32_t isr_crc32(const void* data, size_t size);

// Appends the check of the bytes to them.
void isr_append_check(std::string& bytes);

// What the end of a file's bytes says about them.
struct CIsrCheck
{
    bool present = false;  // the file ends with the check's marker
    bool intact = true;    // false when a check is there and its bytes do not match it
    size_t body_size = 0;  // the bytes the readers of the sections get (without the check)
    std::string fault;     // why it does not match, as a phrase
};

CIsrCheck isr_read_check(const char* data, size_t size);
