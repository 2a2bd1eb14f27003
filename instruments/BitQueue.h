#pragma once

#include <cstdint>
#include <cstring>

// A bit stream over a byte buffer that it does not own. Bit position p is bit p mod 8
// of byte p div 8; a value of n bits fills n consecutive positions, least significant
// bit first. Reads and writes past the buffer's size fail and change nothing.
class CBitQueue
{
public:
    CBitQueue(uint8_t* buffer, int32_t size) : buf(buffer), size(size) {}

    // Takes the next n bits (1 to 32) as an unsigned value.
    bool pop_front(int n, unsigned* out);
    // The same, sign-extended from bit n - 1.
    bool pop_front(int n, int* out);
    // Appends the low n bits (1 to 32) of value at the write position.
    bool push_back(int n, unsigned value);

    uint8_t* buf;
    int32_t size;
    uint32_t read_pos = 0;
    int32_t write_pos = 0;
};

// Takes bits from a buffer in the queue's bit order, a word at a time: the buffer must
// hold 8 readable bytes past the byte of the last bit taken.
class CPaddedBitReader
{
public:
    CPaddedBitReader(const uint8_t* buffer, uint32_t bit_pos) : buf(buffer), pos(bit_pos) {}

    // The next n bits (1 to 32) as an unsigned value.
    unsigned take(int n)
    {
        const uint8_t* b = buf + (pos >> 3);
        uint64_t w = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(&w, b, sizeof w);
#else
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | b[i];
#endif
        const unsigned v = static_cast<unsigned>((w >> (pos & 7u)) & ((uint64_t{1} << n) - 1u));
        pos += static_cast<uint32_t>(n);
        return v;
    }
    // The same, sign-extended from bit n - 1.
    int take_signed(int n)
    {
        unsigned u = take(n);
        if (n < 32 && (u & (1u << (n - 1))))
            u |= ~((1u << n) - 1u);
        return static_cast<int>(u);
    }

private:
    const uint8_t* buf;
    uint32_t pos;
};

// Reads or sets n bits at a fixed bit position of a buffer (header fields).
unsigned get_bits(const uint8_t* buf, int pos, int n);
void set_bits(uint8_t* buf, int pos, int n, unsigned value);
