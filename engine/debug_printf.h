#pragma once

#include <cstdint>

// Diagnostic output of the engine, the channels, the programs and the instruments.
// Formats like printf into a 512-byte buffer (at most 511 characters; longer text is
// cut) and hands the resulting line to a background writer, which writes it
// to standard error (a host's standard output is not ours). The call never waits and
// never allocates once the writer runs: the text goes into a fixed ring of lines that
// any number of threads may fill at once; when the ring is full the line is dropped,
// counted, and the count is written where writing resumes. The writer thread starts
// with the first line and is stopped, after writing what is left, at process exit or
// when the library is unloaded. Every line ends with a newline (one is added to a text
// without it). The lines are off unless asked for: TALVEX_QUIET=0 in the environment (a
// host such as talvex_host --verbose sets it) or debug_printf_set_quiet(false).
void debug_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A line that a user must see even with the diagnostic lines off (an instrument file
// refused, a part of the product that cannot play): written the same way, always.
void problem_printf(const char* format, ...)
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

// Whether the environment leaves the diagnostic lines off: anything but TALVEX_QUIET=0
// (unset, empty, 1 or any other value).
bool debug_printf_quiet_requested();

// Lines dropped so far because the ring was full (never reset).
uint64_t debug_printf_dropped_total();
