#pragma once

// Numbers given on a tool's command line: the whole text read, within a range; false
// for anything else (an empty text, trailing characters, out of range, NaN).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

inline bool parse_int(const std::string& s, int lo, int hi, int* out)
{
    if (s.empty() || s.size() > 9)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

inline bool parse_double(const std::string& s, double lo, double hi, double* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}
