#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

// Little-endian reading of instrument files with the bounds that a file's own size
// implies. Every read checks that its bytes remain; the first failure sticks and keeps
// a diagnostic, and every later read fails at once.
class CIsrIn
{
public:
    explicit CIsrIn(std::istream& in);

    bool ok() const { return !failed; }
    const std::string& error() const { return diag; }
    // Marks the stream failed with a diagnostic (the first one is kept).
    bool fail(const std::string& why);
    // Bytes left between the read position and the end of the data.
    uint64_t remaining() const { return left; }
    // True when count elements of elem_size bytes can still be read; a negative count
    // fails too. what names the count in the diagnostic.
    bool check_count(int64_t count, uint64_t elem_size, const char* what);
    // Position of the next byte in the stream.
    int32_t position() const { return pos; }

    bool bytes(void* dst, uint64_t n);
    bool skip(uint64_t n);
    bool u8(uint8_t& v) { return bytes(&v, 1); }
    bool i8(int8_t& v) { return bytes(&v, 1); }
    bool i16(int16_t& v) { uint16_t u; if (!u16(u)) return false; v = static_cast<int16_t>(u); return true; }
    bool u16(uint16_t& v);
    bool i32(int32_t& v) { uint32_t u; if (!u32(u)) return false; v = static_cast<int32_t>(u); return true; }
    bool u32(uint32_t& v);
    bool u64(uint64_t& v);
    bool f32(float& v) { uint32_t u; if (!u32(u)) return false; std::memcpy(&v, &u, 4); return true; }

private:
    std::istream& s;
    uint64_t left;
    int32_t pos;
    bool failed;
    std::string diag;
};

// Little-endian writing; remembers whether every write succeeded.
class CIsrOut
{
public:
    explicit CIsrOut(std::ostream& out) : s(out) {}
    bool ok() const { return good && s.good(); }
    void fail() { good = false; }
    void bytes(const void* src, uint64_t n);
    void u8(uint8_t v) { bytes(&v, 1); }
    void i8(int8_t v) { bytes(&v, 1); }
    void u16(uint16_t v);
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void f32(float v) { uint32_t u; std::memcpy(&u, &v, 4); u32(u); }
    // A count as a signed 32-bit value; a size beyond it cannot be written.
    void count(uint64_t n);

private:
    std::ostream& s;
    bool good = true;
};

