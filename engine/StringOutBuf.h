#pragma once

#include <algorithm>
#include <climits>
#include <streambuf>
#include <string>

// An output stream buffer writing into a string its owner keeps: the written text lands
// in the string's own storage (no copy at the end), and a string that held a text as
// long before takes the next one without growing. finish() cuts the string to what was
// written.
class CStringOutBuf : public std::streambuf
{
public:
    explicit CStringOutBuf(std::string& text_) : text(text_) { put_area(0); }

    void finish() { text.resize(written()); }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const size_t used = written();
        text.resize(std::max<size_t>(2 * text.size(), 256));
        put_area(used);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

private:
    size_t written() const { return static_cast<size_t>(pptr() - pbase()); }

    // The whole string as the put area, its first used characters written.
    void put_area(size_t used)
    {
        text.resize(text.capacity());
        setp(&text[0], &text[0] + text.size());
        for (; used > INT_MAX; used -= INT_MAX)
            pbump(INT_MAX);
        pbump(static_cast<int>(used));
    }

    std::string& text;
};
