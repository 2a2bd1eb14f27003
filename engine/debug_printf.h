#pragma once

#include <cstdint>

// Diagnostic output of the engine, the channels, the programs and the instruments.
// Formats like printf into a 512-byte buffer (at most 511 characters; longer text is
// cut) and hands the resulting text unchanged to a background writer, which writes it
// to standard error (a host's standard output is not ours). The call never waits and
// never allocates once the writer runs: the text goes into a fixed ring of lines that
// any number of threads may fill at once; when the ring is full the line is dropped,
// counted, and the count is written where writing resumes. The writer thread starts
// with the first line and is stopped, after writing what is left, at process exit or
// when the library is unloaded. TALVEX_QUIET=1 in the environment silences it all.
void debug_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes every line queued before the call to standard error and returns when done.
// For tests and shutdown paths; never call it from the audio thread.
void debug_printf_flush();

// Silences (true) or enables (false) the diagnostic lines, overriding TALVEX_QUIET;
// returns whether they were silenced before.
bool debug_printf_set_quiet(bool quiet);

// Whether the environment asks for silence (TALVEX_QUIET set to anything but "" or "0").
bool debug_printf_quiet_requested();

// Lines dropped so far because the ring was full (never reset).
uint64_t debug_printf_dropped_total();
