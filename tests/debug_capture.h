#pragma once

// What the engine's diagnostic lines (debug_printf) write to standard error while fn runs,
// with the lines switched on for the time of the capture.
#include <gtest/gtest.h>

#include <string>

#include "engine/debug_printf.h"

template <typename Fn>
std::string capture_debug_lines(Fn&& fn)
{
    const bool was_quiet = debug_printf_set_quiet(false);
    debug_printf_flush();  // lines of earlier callers stay out of the capture
    testing::internal::CaptureStderr();
    fn();
    debug_printf_flush();
    std::string out = testing::internal::GetCapturedStderr();
    debug_printf_set_quiet(was_quiet);
    return out;
}
