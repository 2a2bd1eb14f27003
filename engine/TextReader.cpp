/*
 * Reads numbers, words, lines and quoted strings from a text stream, with one flag, ok, for the
 * whole run. The first failure clears ok, and later reads then return false without touching the
 * stream, so a caller can make a series of reads and test once. Values are read into a local first
 * and handed over on success; read_count alone may store a number that it then refuses.
 */
#include "engine/TextReader.h"

#include <cctype>
#include <cmath>
#include <limits>

bool CTextReader::read_integer(long long& v)
{
    if (!ok)
        return false;
    long long x = 0;
    if (!(in >> x)) {
        ok = false;
        return false;
    }
    v = x;
    return true;
}

bool CTextReader::read_int(int32_t& v)
{
    long long x;
    if (!read_integer(x) || x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
        ok = false;
        return false;
    }
    v = static_cast<int32_t>(x);
    return true;
}

bool CTextReader::read_i16(int16_t& v)
{
    // Keeps the low 16 bits instead of refusing larger numbers, so 65535 reads as -1 and 40000 as
    // -25536.
    long long x;
    if (!read_integer(x))
        return false;
    v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long long>(x) & 0xFFFFu));
    return true;
}

bool CTextReader::read_u32(uint32_t& v)
{
    long long x;
    // Reading through a signed 64-bit value lets a minus sign be seen and refused; a direct
    // unsigned read would wrap -1 round.
    if (!read_integer(x) || x < 0 || x > std::numeric_limits<uint32_t>::max()) {
        ok = false;
        return false;
    }
    v = static_cast<uint32_t>(x);
    return true;
}

bool CTextReader::read_count(uint32_t& v, uint32_t max)
{
    if (!read_u32(v) || v > max) {
        ok = false;
        return false;
    }
    return true;
}

bool CTextReader::read_float(float& v)
{
    double d;
    if (!read_double(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
        ok = false;
        return false;
    }
    v = static_cast<float>(d);
    return true;
}

bool CTextReader::read_double(double& v)
{
    if (!ok)
        return false;
    double d = 0;
    if (!(in >> d) || !std::isfinite(d)) {
        ok = false;
        return false;
    }
    v = d;
    return true;
}

bool CTextReader::read_word(std::string& w)
{
    if (!ok)
        return false;
    std::string s;
    if (!(in >> s) || s.size() > kMaxNameLength || s.find('"') != std::string::npos) {
        ok = false;
        return false;
    }
    w = s;
    return true;
}

// Takes the rest of the current line, so straight after a number it may yield an empty string.
// Text that is too long is cut here, where read_word and read_quoted fail.
bool CTextReader::read_line(std::string& line)
{
    if (!ok)
        return false;
    std::string s;
    if (!std::getline(in, s)) {
        ok = false;
        return false;
    }
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    s.erase(0, start);
    if (s.size() > kMaxNameLength)
        s.resize(kMaxNameLength);
    line = s;
    return true;
}

bool CTextReader::read_quoted(std::string& text)
{
    if (!ok)
        return false;
    char c = 0;
    // Whatever stands before the opening quote is skipped, line ends included.
    while (in.get(c) && c != '"') {
    }
    if (!in) {
        ok = false;
        return false;
    }
    std::string s;
    while (in.get(c) && c != '"') {
        // Exactly kMaxNameLength characters are still accepted if the closing quote comes next.
        // There is no escape for a quote inside the text.
        if (s.size() >= kMaxNameLength) {
            ok = false;
            return false;
        }
        s += c;
    }
    if (!in) {
        ok = false;
        return false;
    }
    text = s;
    return true;
}

bool CTextReader::at_end()
{
    // False after a failure too, so a loop that runs until the end must also stop on a failed
    // read.
    if (!ok)
        return false;
    in >> std::ws;
    return in.peek() == std::char_traits<char>::eof();
}
