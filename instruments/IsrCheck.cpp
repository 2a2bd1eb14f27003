/*
 * Seals a byte string with a trailer and later tells whether the bytes still match it. The writer
 * measures and sums the bytes before adding the trailer; the reader finds the marker at a fixed
 * distance from the end, then compares the length and last the CRC. Both sides use the same CRC
 * routine and the same low-byte-first order, so they must change together.
 */
#include "instruments/IsrCheck.h"

#include <array>
#include <cstring>

namespace {

constexpr char kMarker[8] = {'T', 'V', 'X', 'C', 'R', 'C', '3', '2'};

const std::array<uint32_t, 256>& crc_table()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

uint64_t le_bytes(const unsigned char* p, int n)
{
    // Starts at the last byte so that p[0] ends up lowest: the bytes 14 01 (hex) give 0x0114.
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void put_le(std::string& out, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xffu));
}

}  // namespace

uint32_t isr_crc32(const void* data, size_t size)
{
    const auto& table = crc_table();
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ p[i]) & 0xffu] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void isr_append_check(std::string& bytes)
{
    // The CRC and the length must be taken before the marker is appended, or the trailer would
    // cover part of itself.
    const uint32_t crc = isr_crc32(bytes.data(), bytes.size());
    const uint64_t covered = bytes.size();
    bytes.append(kMarker, sizeof(kMarker));
    put_le(bytes, covered, 8);
    put_le(bytes, crc, 4);
}

CIsrCheck isr_read_check(const char* data, size_t size)
{
    CIsrCheck check;
    check.body_size = size;
    // The size test comes first because the pointer would otherwise start before the data. Short
    // or unmarked input returns as not present, with body_size still the whole size.
    if (size < kIsrCheckBytes || std::memcmp(data + size - kIsrCheckBytes, kMarker, sizeof(kMarker)) != 0)
        return check;
    check.present = true;
    check.body_size = size - kIsrCheckBytes;
    const auto* tail = reinterpret_cast<const unsigned char*>(data + size - kIsrCheckBytes + sizeof(kMarker));
    const uint64_t covered = le_bytes(tail, 8);
    const uint32_t crc = static_cast<uint32_t>(le_bytes(tail + 8, 4));
    if (covered != check.body_size) {
        check.intact = false;
        check.fault = "damaged: its check covers " + std::to_string(covered) + " bytes, but " +
                      std::to_string(check.body_size) + " precede it";
    } else if (isr_crc32(data, check.body_size) != crc) {
        check.intact = false;
        check.fault = "damaged: its bytes do not match its check (CRC-32)";
    }
    return check;
}
