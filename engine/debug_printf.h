#pragma once

// Diagnostic output of the engine, the channels, the programs and the instruments.
// Formats like printf into a 512-byte buffer (at most 511 characters; longer text is
// cut) and writes the resulting text unchanged to standard output.
void debug_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
