/*
 * Moves little-endian values between streams and memory. The reader measures the bytes from the
 * current position to the end once, and each read then draws on that budget through one bounded
 * routine; the writer likewise sends its values through one routine that latches failure. Values
 * are built and split by shifts, so the byte order of the machine does not matter.
 */
#include "instruments/IsrStream.h"

CIsrIn::CIsrIn(std::istream& in) : s(in), left(0), pos(0), failed(false)
{
    std::streampos here = s.tellg();
    if (here == std::streampos(-1)) {
        fail("stream position unknown");
        return;
    }
    // Measuring needs a seekable stream. The position is put back before the checks, and on
    // failure left stays 0.
    s.seekg(0, std::ios::end);
    std::streampos end = s.tellg();
    s.seekg(here);
    if (end == std::streampos(-1) || end < here || !s.good()) {
        fail("stream size unknown");
        return;
    }
    left = static_cast<uint64_t>(end - here);
    pos = static_cast<int32_t>(static_cast<int64_t>(here));
}

bool CIsrIn::fail(const std::string& why)
{
    if (!failed) {
        failed = true;
        diag = why;
    }
    return false;
}

bool CIsrIn::check_count(int64_t count, uint64_t elem_size, const char* what)
{
    if (failed)
        return false;
    if (count < 0)
        return fail(std::string("negative count: ") + what);
    // Divides instead of multiplying, so a huge count cannot overflow: with 10 bytes left and
    // 4-byte elements, 2 passes and 3 fails. An elem_size of 0 skips the test and the division.
    if (elem_size && static_cast<uint64_t>(count) > left / elem_size)
        return fail(std::string("count beyond the end of the data: ") + what);
    return true;
}

bool CIsrIn::bytes(void* dst, uint64_t n)
{
    if (failed)
        return false;
    if (n > left)
        return fail("data ends early");
    s.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
    if (static_cast<uint64_t>(s.gcount()) != n)
        return fail("read error");
    left -= n;
    // The recorded positions are 32-bit: beyond 2 GiB they wrap, never overflow.
    pos = static_cast<int32_t>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(n));
    return true;
}

bool CIsrIn::skip(uint64_t n)
{
    // Reads the bytes instead of seeking, so left and pos stay in step: 600 bytes go as 256, 256
    // and 88.
    char buf[256];
    while (n > 0) {
        uint64_t k = n < sizeof(buf) ? n : sizeof(buf);
        if (!bytes(buf, k))
            return false;
        n -= k;
    }
    return !failed;
}

bool CIsrIn::u16(uint16_t& v)
{
    uint8_t b[2];
    if (!bytes(b, 2))
        return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool CIsrIn::u32(uint32_t& v)
{
    uint8_t b[4];
    if (!bytes(b, 4))
        return false;
    v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
        (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool CIsrIn::u64(uint64_t& v)
{
    // The low half comes first in the file; v is assigned only when both halves were read.
    uint32_t lo, hi;
    if (!u32(lo) || !u32(hi))
        return false;
    v = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32);
    return true;
}

void CIsrOut::bytes(const void* src, uint64_t n)
{
    if (!good)
        return;
    s.write(static_cast<const char*>(src), static_cast<std::streamsize>(n));
    if (!s.good())
        good = false;
}

void CIsrOut::u16(uint16_t v)
{
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    bytes(b, 2);
}

void CIsrOut::u32(uint32_t v)
{
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    bytes(b, 4);
}

void CIsrOut::u64(uint64_t v)
{
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
}

void CIsrOut::count(uint64_t n)
{
    // A larger count would turn negative as a signed value, which check_count refuses on reading,
    // so nothing is written and the stream is marked failed.
    if (n > 0x7fffffffu) {
        good = false;
        return;
    }
    i32(static_cast<int32_t>(n));
}
