/*
 * Checks that a SoundFont 2 file's structure holds together before its contents are used, working
 * from the outside in: the RIFF form, its three lists, the chunks in each, then the preset data's
 * indices and sample ranges. Each stage relies on the bounds the one before it has proved, so
 * their order matters. The file is reached only through a read callback, which lets the same
 * checks serve data held in memory. The first failure ends the check and leaves its reason in
 * `why`.
 */
#include "analysis/SoundFontHeader.h"

#include <cstring>
#include <vector>

namespace {

// Put together byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A chunk's id as a message shows it: what is not a printable character as '?'.
std::string shown(const char* id)
{
    std::string s(id);
    // Where char is signed, bytes above 0x7f are negative and fall under 0x20; where it is
    // unsigned they exceed 0x7e. Both ways they become '?'.
    for (char& c : s)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return s;
}

struct CChunk
{
    // Four characters are copied in and the fifth stays zero, which strcmp and shown() need.
    char id[5] = {};
    // Offsets and sizes are 64 bits wide so that sums of the file's 32-bit sizes cannot wrap.
    uint64_t data = 0;  // offset of its data
    uint64_t size = 0;
};

// The chunks of [from, to): each header inside it, each chunk's data and its pad byte
// inside it too.
bool chunks_of(const SoundFontRead& read, uint64_t from, uint64_t to, const char* what, std::vector<CChunk>* out,
               std::string* why)
{
    out->clear();
    uint64_t at = from;
    while (at < to) {
        unsigned char head[8];
        // The room left is tested first, so no read is asked for past `to`.
        if (to - at < 8 || !read(at, 8, head)) {
            *why = std::string("its ") + what + " ends inside a chunk's header";
            return false;
        }
        CChunk c;
        std::memcpy(c.id, head, 4);
        c.data = at + 8;
        c.size = le32(head + 4);
        // At least 8 bytes were left for the header, so c.data is at most `to` and the subtraction
        // cannot go below zero.
        if (c.size > to - c.data) {
            *why = std::string("its ") + what + " chunk '" + shown(c.id) + "' runs past the end of its list (" +
                   std::to_string(c.size) + " bytes where " + std::to_string(to - c.data) + " are left)";
            return false;
        }
        // Chunks start at even distances: one of 5 data bytes moves `at` on by 14, its header and
        // pad byte included.
        at = c.data + c.size + (c.size & 1);
        out->push_back(c);
        // Bounds the memory taken by a list made of a great many empty chunks, each just 8 bytes
        // long.
        if (out->size() > 4096) {
            *why = std::string("its ") + what + " holds more than 4096 chunks";
            return false;
        }
    }
    return true;
}

// A list chunk's type, read from the first four bytes of its data.
bool list_type(const SoundFontRead& read, const CChunk& c, char type[5])
{
    // Clearing all five bytes leaves the terminator in place after the four that are read.
    std::memset(type, 0, 5);
    // The size test also lets the caller start at data + 4 without passing the end of the list.
    return std::strcmp(c.id, "LIST") == 0 && c.size >= 4 && read(c.data, 4, reinterpret_cast<unsigned char*>(type));
}

// The preset data's chunks, in their order, and the size of each of their records.
const struct
{
    const char* id;
    uint32_t record;
    uint32_t min_records;  // the terminal record counts
} kPdta[] = {{"phdr", 38, 2}, {"pbag", 4, 1}, {"pmod", 10, 0}, {"pgen", 4, 1}, {"inst", 22, 2},
             {"ibag", 4, 1},  {"imod", 10, 0}, {"igen", 4, 1},  {"shdr", 46, 2}};
constexpr size_t kPdtaChunks = sizeof kPdta / sizeof kPdta[0];
// The preset data is read whole; a General MIDI set's is a few hundred KiB.
constexpr uint64_t kMaxPdta = 64u << 20;

// Indices into the next chunk, one per record at `field`: rising, the last within
// `limit` records.
bool indices_rise(const std::vector<unsigned char>& chunk, uint32_t record, uint32_t field, uint64_t limit,
                  const char* what, std::string* why)
{
    // Equal neighbours pass, as an empty zone gives them: with a limit of 6, the indices 0, 3, 3,
    // 5 are accepted, while 0, 3, 2 goes back and 6 lies outside. A chunk without records passes.
    uint32_t last = 0;
    for (size_t at = 0; at + record <= chunk.size(); at += record) {
        const uint32_t v = le16(chunk.data() + at + field);
        if (v < last || v >= limit) {
            *why = std::string("its ") + what + " index " + std::to_string(v) + " of record " +
                   std::to_string(at / record) + (v < last ? " goes back" : " lies outside its chunk");
            return false;
        }
        last = v;
    }
    return true;
}

}  // namespace

// `why` is written only on failure and must not be null. `size` is the whole file's length,
// against which the header's own claim is measured.
bool check_soundfont_layout(const SoundFontRead& read, uint64_t size, std::string* why)
{
    unsigned char head[12];
    if (size < 12 || !read(0, 12, head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) {
        *why = "it is no SoundFont 2 file (no RIFF form 'sfbk')";
        return false;
    }
    // The RIFF size leaves out the 8 bytes before it: a stored 1000 needs a file of 1008. Bytes
    // after the form's end are not looked at.
    const uint64_t riff = le32(head + 4);
    if (riff + 8 > size) {
        *why = "it is cut short (its header says " + std::to_string(riff + 8) + " bytes, the file holds " +
               std::to_string(size) + ")";
        return false;
    }
    std::vector<CChunk> lists;
    // The chunks begin at 12, after the form type. A form too small to hold any gives an empty
    // list, which the count below turns down.
    if (!chunks_of(read, 12, riff + 8, "form", &lists, why))
        return false;
    const char* const kLists[] = {"INFO", "sdta", "pdta"};
    if (lists.size() < 3) {
        *why = "it lacks its INFO, sdta and pdta lists";
        return false;
    }
    // The three lists must come first and in this order; further chunks after them are let
    // through.
    for (size_t i = 0; i < 3; ++i) {
        char type[5];
        if (!list_type(read, lists[i], type) || std::strcmp(type, kLists[i]) != 0) {
            *why = std::string("its list ") + std::to_string(i + 1) + " is not the " + kLists[i] + " list";
            return false;
        }
    }
    std::vector<CChunk> info, sdta, pdta;
    // Each list's own chunks start 4 bytes into its data, after the list type.
    if (!chunks_of(read, lists[0].data + 4, lists[0].data + lists[0].size, "INFO", &info, why) ||
        !chunks_of(read, lists[1].data + 4, lists[1].data + lists[1].size, "sdta", &sdta, why) ||
        !chunks_of(read, lists[2].data + 4, lists[2].data + lists[2].size, "pdta", &pdta, why))
        return false;
    bool version = false;
    for (const CChunk& c : info) {
        if (std::strcmp(c.id, "ifil") != 0)
            continue;
        unsigned char v[4];
        // The first 16-bit word is the major version, and 2 and 3 are both taken. The minor
        // version in the other two bytes is not compared.
        if (c.size != 4 || !read(c.data, 4, v) || (le16(v) != 2 && le16(v) != 3)) {
            *why = "its version chunk (ifil) is not of a SoundFont 2";
            return false;
        }
        version = true;
    }
    if (!version) {
        *why = "it has no version chunk (ifil)";
        return false;
    }
    uint64_t samples = 0;
    // Samples are 16 bits each, hence half the byte size. Without a smpl chunk the count stays 0,
    // and the sample check at the end then passes only empty samples or those it skips.
    for (const CChunk& c : sdta)
        if (std::strcmp(c.id, "smpl") == 0)
            samples = c.size / 2;
    if (!sdta.empty() && std::strcmp(sdta[0].id, "smpl") != 0) {
        *why = "its sample data does not begin with its samples (smpl)";
        return false;
    }
    if (pdta.size() != kPdtaChunks) {
        *why = "its preset data holds " + std::to_string(pdta.size()) + " chunks, not the 9 of a SoundFont 2";
        return false;
    }
    std::vector<std::vector<unsigned char>> data(kPdtaChunks);
    uint64_t total = 0;
    for (size_t i = 0; i < kPdtaChunks; ++i) {
        const CChunk& c = pdta[i];
        // A phdr chunk of 76 bytes is two records of 38 and passes; 38 bytes is the terminal
        // record alone and 80 is no whole number of records.
        if (std::strcmp(c.id, kPdta[i].id) != 0 || c.size % kPdta[i].record != 0 ||
            c.size / kPdta[i].record < kPdta[i].min_records) {
            *why = std::string("its preset data's chunk ") + std::to_string(i + 1) + " is not a whole " + kPdta[i].id +
                   " chunk";
            return false;
        }
        // The total is tested before the buffer is sized, so the sizes in the file cannot make
        // this take more than the limit.
        total += c.size;
        if (total > kMaxPdta) {
            *why = "its preset data is larger than 64 MiB";
            return false;
        }
        data[i].resize(c.size);
        // An empty chunk is not read, as the data pointer of an empty vector may be null.
        if (c.size > 0 && !read(c.data, c.size, data[i].data())) {
            *why = std::string("its ") + kPdta[i].id + " chunk cannot be read";
            return false;
        }
    }
    auto count = [&](size_t i) { return static_cast<uint64_t>(data[i].size() / kPdta[i].record); };
    // Presets to their zones, zones to their generators and modulators, the same for the
    // instruments; every sample's data within the samples.
    if (!indices_rise(data[0], 38, 24, count(1), "presets' zone", why) ||
        !indices_rise(data[1], 4, 0, count(3), "preset zones' generator", why) ||
        !indices_rise(data[1], 4, 2, count(2) + 1, "preset zones' modulator", why) ||
        !indices_rise(data[4], 22, 20, count(5), "instruments' zone", why) ||
        !indices_rise(data[5], 4, 0, count(7), "instrument zones' generator", why) ||
        !indices_rise(data[5], 4, 2, count(6) + 1, "instrument zones' modulator", why))
        return false;
    // The last record is the terminal one and describes no sample, so it is left out.
    for (uint64_t s = 0; s + 1 < count(8); ++s) {
        const unsigned char* r = data[8].data() + s * 46;
        const uint32_t start = le32(r + 20), end = le32(r + 24);
        const uint16_t type = le16(r + 44);
        // Bit 0x8000 marks a sample held in ROM, whose data is not in the file, so its range is
        // not tested. Positions count samples, not bytes, and `end` may equal the total.
        if ((type & 0x8000) == 0 && (start > end || end > samples)) {
            *why = "its sample " + std::to_string(s) + " lies outside its sample data";
            return false;
        }
    }
    return true;
}

// Runs the same checks over a buffer, which must stay valid for the length of the call.
bool check_soundfont_bytes(const unsigned char* data, size_t size, std::string* why)
{
    return check_soundfont_layout(
        [&](uint64_t offset, size_t len, unsigned char* out) {
            // Compared by subtraction because offset + len could wrap; the first test keeps size -
            // offset from going below zero.
            if (offset > size || len > size - offset)
                return false;
            std::memcpy(out, data + offset, len);
            return true;
        },
        size, why);
}
