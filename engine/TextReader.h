#pragma once

#include <cstdint>
#include <istream>
#include <string>

// Checked reading of the saved-state text: numbers, words and lines. The first value
// that cannot be read (the text ended, a number is malformed or out of range, a word
// too long) fails the reader, and every later read fails too, so a reader of damaged
// text always ends.
class CTextReader
{
public:
    // Longest name (word or line) that the state may carry.
    static constexpr size_t kMaxNameLength = 255;

    explicit CTextReader(std::istream& in) : in(in), ok(true) {}

    bool good() const { return ok; }
    void fail() { ok = false; }

    bool read_int(int32_t& v);
    // A 16-bit number: any integer, of which the low 16 bits are kept.
    bool read_i16(int16_t& v);
    bool read_u32(uint32_t& v);
    // A finite float (or double).
    bool read_float(float& v);
    bool read_double(double& v);
    // A count that must lie within 0..max.
    bool read_count(uint32_t& v, uint32_t max);
    // A word: the characters up to the next white space, at most kMaxNameLength long and
    // without a double quote.
    bool read_word(std::string& w);
    // A line: everything up to the next newline (consumed), without its leading white
    // space; cut at kMaxNameLength characters.
    bool read_line(std::string& line);
    // The text between the next two double quotes (at most kMaxNameLength characters).
    bool read_quoted(std::string& text);
    // Whether nothing but white space is left (false too once the reader failed).
    bool at_end();

    std::istream& in;

private:
    bool read_integer(long long& v);
    bool ok;
};
