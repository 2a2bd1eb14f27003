/*
 * Packs integers of 1 to 32 bits into a byte buffer, lowest bit first, across byte borders. The
 * queue methods keep separate read and write positions and check the range before calling
 * get_bits() and set_bits(), which check nothing.
 */
#include "instruments/BitQueue.h"

unsigned get_bits(const uint8_t* buf, int pos, int n)
{
    unsigned v = 0;
    int done = 0;
    while (done < n) {
        int p = pos + done;
        int bit = p & 7;
        int take = 8 - bit;
        if (take > n - done)
            take = n - done;
        // With pos 6 and n 4, the top two bits of byte 0 come first, then the low two of byte 1
        // become bits 2 and 3.
        unsigned part = (static_cast<unsigned>(buf[p >> 3]) >> bit) & ((1u << take) - 1u);
        v |= part << done;
        done += take;
    }
    return v;
}

void set_bits(uint8_t* buf, int pos, int n, unsigned value)
{
    int done = 0;
    while (done < n) {
        int p = pos + done;
        int bit = p & 7;
        int take = 8 - bit;
        if (take > n - done)
            take = n - done;
        unsigned mask = ((1u << take) - 1u) << bit;
        unsigned part = ((value >> done) << bit) & mask;
        buf[p >> 3] = static_cast<uint8_t>((buf[p >> 3] & ~mask) | part);
        done += take;
    }
}

bool CBitQueue::pop_front(int n, unsigned* out)
{
    // The 64-bit sum cannot wrap. A refused read leaves the position and *out unchanged.
    if (n < 1 || n > 32 || static_cast<uint64_t>(read_pos) + n > static_cast<uint64_t>(size) * 8u)
        return false;
    *out = get_bits(buf, static_cast<int>(read_pos), n);
    read_pos += static_cast<uint32_t>(n);
    return true;
}

bool CBitQueue::pop_front(int n, int* out)
{
    unsigned u = 0;
    if (!pop_front(n, &u))
        return false;
    // Extends the sign: with n = 3, binary 101 becomes -3. A full 32 bits needs none, and shifting
    // by 32 would be undefined.
    if (n < 32 && (u & (1u << (n - 1))))
        u |= ~((1u << n) - 1u);
    *out = static_cast<int>(u);
    return true;
}

bool CBitQueue::push_back(int n, unsigned value)
{
    if (n < 1 || n > 32 || write_pos < 0 || static_cast<int64_t>(write_pos) + n > static_cast<int64_t>(size) * 8)
        return false;
    set_bits(buf, write_pos, n, value);
    write_pos += n;
    return true;
}
