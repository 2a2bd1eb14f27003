/*
 * Turns one spectral frame between its packed bit record and the vectors that playback data is
 * held in. Reading takes six bytes, decodes the header, computes the record's full length from the
 * codebook and class bytes, then fetches the rest and unpacks values, indices and gains in that
 * order. Writing packs the same sequence behind a reserved header and fills the header last,
 * because the class bytes come out of the packing. Both directions depend on split_groups and the
 * width tables, so a change to either alters the record format.
 */
#include "instruments/SpecFrm.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "instruments/BitQueue.h"
#include "instruments/Codebook.h"
#include "instruments/vtal.h"

// Indexed by a group's 2-bit class. The signed table includes the sign bit, so class 0 holds
// -64..63; the magnitude table is unsigned, so its class 0 holds 0..127.
const int CSpecFrm::qbitcnts_rect[4] = {7, 9, 12, 16};
const int CSpecFrm::qbitcnts_mag[4] = {7, 9, 12, 16};

namespace {

// 2 bits of kind, 8 of G, 12 of peak and 8 of class byte. The two layouts differ only in field
// order, so they share this size.
const int kHeaderBitsRect = 30;  // newest layout and 4.1 .. 4.3
// The same fields without the 12-bit peak.
const int kHeaderBitsRectPre41 = 18;
// 2 bits of kind, 4 of sub-kind, 8 of G, 12 of peak and two class bytes, one for magnitudes and
// one for residuals.
const int kHeaderBitsMag = 42;
const int kPhaseBits = 10;

// Rounds to the nearest integer and limits the result to lo..hi. A fraction of exactly 0.5 stays
// at the floor: 2.5 gives 2 and -2.5 gives -3. NaN and infinities give 0.
int round_half_up_code(double x, double lo, double hi)
{
    if (!std::isfinite(x))
        return 0;
    double f = std::floor(x);
    if (x - f > 0.5)
        f += 1.0;
    // The limits are applied while the number is still a double, since converting an out-of-range
    // double to int is undefined.
    if (f > hi)
        f = hi;
    if (f < lo)
        f = lo;
    return static_cast<int>(f);
}

}  // namespace

// A zero kind_byte makes the frame count as empty, which read_record relies on when it returns
// early.
void CSpecFrm::clear()
{
    kind_byte = 0;
    G = 0;
    peak_samp = 0;
    samples.clear();
    values.clear();
    mags.clear();
    indices.clear();
    gains.clear();
}

bool CSpecFrm::split_groups(int n, int sizes[4], int* groups)
{
    sizes[0] = sizes[1] = sizes[2] = sizes[3] = 0;
    *groups = 0;
    if (n <= 0)
        return n == 0;
    // Short runs get one value per group, and the unused groups keep size 0.
    if (n < 4) {
        for (int i = 0; i < n; ++i)
            sizes[i] = 1;
        *groups = n;
        return true;
    }
    int q = n / 4, r = n % 4;
    if (r == 0) {
        sizes[0] = sizes[1] = sizes[2] = sizes[3] = q;
    } else {
        // The first three groups are rounded up and the last takes what is left: 7 gives 2, 2, 2,
        // 1 and 6 gives 2, 2, 2, 0. For 5 the last would be -1, the one count that fails.
        sizes[0] = sizes[1] = sizes[2] = q + 1;
        sizes[3] = n - 3 * (q + 1);
        if (sizes[3] < 0)
            return false;
    }
    *groups = 4;
    return true;
}

// Lets the reader size a record before unpacking it. For n = 7, class byte 1 and shift 0, the
// group sizes 2, 2, 2, 1 take widths 9, 7, 7, 7, which makes 53 bits.
int CSpecFrm::run_bits(int n, unsigned class_byte, const int* widths, int shift)
{
    int sizes[4], groups;
    if (!split_groups(n, sizes, &groups))
        return -1;
    int bits = 0;
    for (int g = 0; g < groups; ++g)
        bits += sizes[g] * (widths[(class_byte >> (2 * g)) & 3] - shift);
    return bits;
}

// Works in two passes: the first picks each group's class from its largest magnitude, the second
// packs the values. Classes are chosen from the unshifted values, and the shift then narrows the
// widths, so the reader must subtract the same shift. A -1 from a full queue can leave part of the
// run already written.
int CSpecFrm::compress_qbins_rect(short n, const short* values, CBitQueue& q, unsigned char* class_byte, int shift)
{
    int sizes[4], groups;
    *class_byte = 0;
    if (!split_groups(n, sizes, &groups))
        return -1;
    unsigned cls_byte = 0;
    int at = 0;
    for (int g = 0; g < groups; ++g) {
        int m = 0;
        for (int i = 0; i < sizes[g]; ++i) {
            int v = values[at + i];
            // The magnitude of -32768 is held at 32767, which still selects the widest class.
            int a = v == -32768 ? 32767 : (v < 0 ? -v : v);
            if (a > m)
                m = a;
        }
        // The limits follow from the signed widths: 63 fits 7 bits, 255 fits 9 and 2047 fits 12.
        // Testing the magnitude puts -64 in class 1 although 7 bits could hold it.
        unsigned cls = m < 64 ? 0 : (m < 256 ? 1 : (m > 2047 ? 3 : 2));
        cls_byte |= cls << (2 * g);
        at += sizes[g];
    }
    *class_byte = static_cast<unsigned char>(cls_byte);
    int bits = 0;
    at = 0;
    for (int g = 0; g < groups; ++g) {
        int w = qbitcnts_rect[(cls_byte >> (2 * g)) & 3] - shift;
        int hi = (1 << (w - 1)) - 1, lo = -(1 << (w - 1));
        for (int i = 0; i < sizes[g]; ++i) {
            int v = values[at + i];
            // Divides by 2^shift, rounding by the highest bit dropped: with shift 3, 12 becomes 1
            // + 1 = 2.
            if (shift > 0)
                v = (v >> shift) + ((v >> (shift - 1)) & 1);
            // Rounding can step past the narrowed range. With shift 3 in class 0 the width is 4,
            // and 63 rounds to 8, which is limited to 7 and reads back as 56.
            if (v > hi)
                v = hi;
            if (v < lo)
                v = lo;
            // The mask keeps the low w bits of the two's complement form, which take_signed
            // extends again on reading.
            if (!q.push_back(w, static_cast<unsigned>(v) & ((1u << w) - 1u)))
                return -1;
            bits += w;
        }
        at += sizes[g];
    }
    return bits;
}

int CSpecFrm::compress_qbins_mag(short n, const unsigned short* values, CBitQueue& q, unsigned char* class_byte)
{
    int sizes[4], groups;
    *class_byte = 0;
    if (!split_groups(n, sizes, &groups))
        return -1;
    unsigned cls_byte = 0;
    int at = 0;
    for (int g = 0; g < groups; ++g) {
        unsigned m = 0;
        for (int i = 0; i < sizes[g]; ++i)
            if (values[at + i] > m)
                m = values[at + i];
        // Without a sign bit each limit is a full power of two: 127, 511 and 4095 are the largest
        // values of the first three classes.
        unsigned cls = m < 128 ? 0 : (m < 512 ? 1 : (m > 4095 ? 3 : 2));
        cls_byte |= cls << (2 * g);
        at += sizes[g];
    }
    *class_byte = static_cast<unsigned char>(cls_byte);
    int bits = 0;
    at = 0;
    for (int g = 0; g < groups; ++g) {
        int w = qbitcnts_mag[(cls_byte >> (2 * g)) & 3];
        for (int i = 0; i < sizes[g]; ++i) {
            if (!q.push_back(w, values[at + i]))
                return -1;
            bits += w;
        }
        at += sizes[g];
    }
    return bits;
}

// Codes are evenly spaced in decibels from -range_db at 0 up to full scale at 255. With a range of
// 40, code 0 gives 65535 x 0.01 = 655.35, stored as 655.
uint16_t CSpecFrm::gain_from_code(int q, float range_db)
{
    double r = range_db;
    double x = 65535.0 * std::pow(10.0, (q / 255.0 * r - r) / 20.0);
    return static_cast<uint16_t>(round_half_up_code(x, 0.0, 65535.0));
}

// Searches all 256 codes, comparing in the linear 16-bit domain. At large ranges several low codes
// can round to the same gain; the strict comparison then keeps the lowest.
uint8_t CSpecFrm::code_from_gain(uint16_t g, float range_db)
{
    int best = 0;
    int best_diff = 1 << 30;
    for (int q = 0; q < 256; ++q) {
        int d = static_cast<int>(gain_from_code(q, range_db)) - static_cast<int>(g);
        if (d < 0)
            d = -d;
        if (d < best_diff) {
            best_diff = d;
            best = q;
        }
    }
    return static_cast<uint8_t>(best);
}

// After the first byte has been read, a false return can leave the frame partly filled, so its
// contents must not be used.
bool CSpecFrm::read_record(CIsrIn& in, float version, const CCodebook* cb)
{
    uint8_t first = 0;
    if (!in.u8(first))
        return false;
    clear();
    // The low two bits hold the kind in every layout, so the branch is possible before the version
    // matters.
    uint8_t k = first & 3;
    if (k == kEmpty)
        return true;
    if (k == kTime) {
        kind_byte = kTime;
        samples.resize(kTimeSamples);
        for (int i = 0; i < kTimeSamples; ++i) {
            int16_t c = 0;
            if (!in.i16(c))
                return false;
            samples[i] = static_cast<float>(c) * (1.0f / kTimeSampleScale);
        }
        return true;
    }
    if (k == kMagVQ) {
        // A magnitude frame of a sub-kind this reader does not know stays empty after
        // its first byte; the next record follows that byte.
        const unsigned first_sub = (first >> 2) & 15u;
        if (first_sub != 0 && first_sub != 1 && first_sub != 3)
            return true;
    }
    // The length of a coded record follows from its codebook.
    if (!cb)
        return in.fail("coded frame without a codebook");
    // The record and 8 bytes of zeros after it, which the word-wise reading may touch.
    uint8_t buf[kMaxRecordBytes + kReadPadding];
    // The header is decoded while only six bytes are loaded, so the rest of the first eight must
    // be defined.
    std::memset(buf, 0, 8);
    buf[0] = first;
    // Six bytes are 48 bits, enough for the longest header of 42.
    if (!in.bytes(buf + 1, 5))
        return false;

    const int E = cb->E;
    const int nbits = cb->index_bits;
    int bits = 0;
    unsigned cls = 0, cls_res = 0;
    uint8_t sub = 0;
    if (k == kRectVQ) {
        // The thresholds sit slightly below 4.3 and 4.1 so that float rounding of the version
        // cannot select the older layout.
        if (version >= 4.2999f) {
            G = static_cast<uint8_t>(get_bits(buf, 2, 8));
            peak_samp = static_cast<int16_t>(get_bits(buf, 10, 12));
            cls = get_bits(buf, 22, 8);
            bits = kHeaderBitsRect;
        } else if (version >= 4.0999f) {
            cls = get_bits(buf, 2, 8);
            G = static_cast<uint8_t>(get_bits(buf, 10, 8));
            peak_samp = static_cast<int16_t>(get_bits(buf, 18, 12));
            bits = kHeaderBitsRect;
        } else {
            cls = get_bits(buf, 2, 8);
            G = static_cast<uint8_t>(get_bits(buf, 10, 8));
            peak_samp = 0;
            bits = kHeaderBitsRectPre41;
        }
        // An E of 3 gives 5 values, which cannot be grouped.
        int vb = run_bits(2 * E - 1, cls, qbitcnts_rect, 0);
        if (vb < 0)
            return in.fail("frame values that the group rule cannot cut");
        bits += vb;
    } else {
        sub = static_cast<uint8_t>(get_bits(buf, 2, 4));
        G = static_cast<uint8_t>(get_bits(buf, 6, 8));
        peak_samp = static_cast<int16_t>(get_bits(buf, 14, 12));
        cls = get_bits(buf, 26, 8);
        cls_res = get_bits(buf, 34, 8);
        int mb = run_bits(E, cls, qbitcnts_mag, 0);
        int rb = run_bits(2 * E - 1, cls_res, qbitcnts_rect, 3);
        if (mb < 0 || rb < 0)
            return in.fail("frame values that the group rule cannot cut");
        bits = kHeaderBitsMag + mb + rb;
        // Sub-kind 0 also carries one sign bit and a 10-bit phase for each bin above DC.
        if (sub == 0)
            bits += 1 + kPhaseBits * (E - 1);
    }
    // Each codeword costs its index plus an 8-bit gain. With 83 bits so far, G = 2 and 10-bit
    // indices, the total is 83 + 36 = 119 bits, or 15 bytes.
    int64_t total = static_cast<int64_t>(bits) + static_cast<int64_t>(G) * (nbits + 8);
    int64_t nbytes = (total + 7) / 8;
    // Six bytes have already been consumed, so a shorter record would have eaten into the next
    // one.
    if (nbytes < 6)
        return in.fail("coded frame shorter than its header");
    // Keeps the following read and the padding within buf.
    if (nbytes > kMaxRecordBytes)
        return in.fail("coded frame longer than a frame record");
    if (!in.bytes(buf + 6, static_cast<uint64_t>(nbytes - 6)))
        return false;
    std::memset(buf + nbytes, 0, kReadPadding);

    int sizes[4], groups;
    CPaddedBitReader q(buf, static_cast<uint32_t>(k == kRectVQ ? (version >= 4.0999f ? kHeaderBitsRect : kHeaderBitsRectPre41)
                                                           : kHeaderBitsMag));
    if (k == kRectVQ) {
        // The result needs no check here or below, since run_bits has already cut the same counts.
        split_groups(2 * E - 1, sizes, &groups);
        values.resize(static_cast<size_t>(2 * E - 1));
        size_t at = 0;
        for (int g = 0; g < groups; ++g) {
            int w = qbitcnts_rect[(cls >> (2 * g)) & 3];
            for (int i = 0; i < sizes[g]; ++i)
                values[at++] = static_cast<int16_t>(q.take_signed(w));
        }
        kind_byte = kRectVQ;
    } else {
        split_groups(E, sizes, &groups);
        for (int g = 0; g < groups; ++g) {
            int w = qbitcnts_mag[(cls >> (2 * g)) & 3];
            for (int i = 0; i < sizes[g]; ++i)
                mags.push_back(static_cast<uint16_t>(q.take(w)));
        }
        split_groups(2 * E - 1, sizes, &groups);
        for (int g = 0; g < groups; ++g) {
            int w = qbitcnts_rect[(cls_res >> (2 * g)) & 3] - 3;
            // Undoes the shift of 3 used in writing. The widest residual has 13 bits, so the
            // product stays within -32768..32760 and fits int16_t.
            for (int i = 0; i < sizes[g]; ++i)
                values.push_back(static_cast<int16_t>(q.take_signed(w) * 8));
        }
        if (sub == 0) {
            const unsigned sign = q.take(1);
            std::vector<float> angle(static_cast<size_t>(E - 1)), s(angle.size()), c(angle.size());
            for (int i = 0; i < E - 1; ++i)
                angle[static_cast<size_t>(i)] = static_cast<float>(q.take_signed(kPhaseBits)) * kFramePhaseStep;
            vtalSinCos_32f_A21(angle.data(), s.data(), c.data(), static_cast<unsigned>(angle.size()));
            // The sign goes first, so bin i + 1 has its cosine at samples[1 + 2i] and its sine at
            // samples[2 + 2i], the positions write_record reads.
            samples.push_back(sign ? -1.0f : 1.0f);
            for (size_t i = 0; i < angle.size(); ++i) {
                samples.push_back(c[i]);
                samples.push_back(s[i]);
            }
        }
        kind_byte = static_cast<uint8_t>(kMagVQ | (sub << 4));
    }
    const int32_t words = cb->codeword_count();
    indices.resize(G);
    for (int i = 0; i < G; ++i) {
        const unsigned ix = q.take(nbits);
        // An index of nbits bits can exceed the codeword count when that is not a power of two.
        if (static_cast<int64_t>(ix) >= words)
            return in.fail("codeword index beyond its codebook");
        indices[static_cast<size_t>(i)] = static_cast<uint16_t>(ix);
    }
    const uint16_t* table = gain_table(cb->range_db);
    gains.resize(G);
    for (int i = 0; i < G; ++i)
        gains[static_cast<size_t>(i)] = table[q.take(8)];
    return true;
}

// The returned pointer belongs to the calling thread, and its contents change when that thread
// asks for another range.
const uint16_t* CSpecFrm::gain_table(float range_db)
{
    // The table of the range met last on this thread: the frames of an instrument share
    // their codebook's range.
    thread_local float range = std::numeric_limits<float>::quiet_NaN();
    thread_local uint16_t table[256];
    // The initial NaN equals nothing, so the first call fills the table.
    if (!(range == range_db)) {
        for (int q = 0; q < 256; ++q)
            table[q] = gain_from_code(q, range_db);
        range = range_db;
    }
    return table;
}

bool CSpecFrm::write_record(CIsrOut& out, const CCodebook* cb) const
{
    uint8_t k = kind();
    if (k == kEmpty || ((k == kRectVQ || k == kMagVQ) && !cb)) {
        out.u8(0);
        return true;
    }
    if (k == kTime) {
        if (samples.size() != static_cast<size_t>(kTimeSamples))
            return false;
        out.u8(1);
        for (float x : samples)
            out.i16(static_cast<int16_t>(round_half_up_code(static_cast<double>(x) * kTimeSampleScale, -32768.0, 32767.0)));
        return true;
    }
    if (k != kRectVQ && k != kMagVQ)
        return false;
    const int E = cb->E;
    const int nbits = cb->index_bits;
    // Indices are stored in 16 bits, which bounds nbits, and the vector sizes must agree with G
    // and E because the reader derives its lengths from those two.
    if (E < 1 || nbits < 1 || nbits > 16 || indices.size() != G || gains.size() != G ||
        values.size() != static_cast<size_t>(2 * E - 1))
        return false;
    for (uint16_t ix : indices)
        if (ix >= (1u << nbits))
            return false;
    uint8_t buf[kMaxRecordBytes];
    std::memset(buf, 0, sizeof(buf));
    CBitQueue q(buf, kMaxRecordBytes);
    unsigned char cls = 0, cls_res = 0;
    unsigned peak = static_cast<unsigned>(peak_samp) & 0xfffu;
    if (k == kRectVQ) {
        // Packing starts behind the header, whose class byte is known only after
        // compress_qbins_rect has run.
        q.write_pos = kHeaderBitsRect;
        if (compress_qbins_rect(static_cast<short>(values.size()), values.data(), q, &cls, 0) < 0)
            return false;
        set_bits(buf, 0, 2, kRectVQ);
        set_bits(buf, 2, 8, G);
        set_bits(buf, 10, 12, peak);
        set_bits(buf, 22, 8, cls);
    } else {
        uint8_t sub = sub_kind();
        if (mags.size() != static_cast<size_t>(E) || (sub != 0 && sub != 1 && sub != 3))
            return false;
        if (sub == 0 && samples.size() != static_cast<size_t>(1 + 2 * (E - 1)))
            return false;
        q.write_pos = kHeaderBitsMag;
        if (compress_qbins_mag(static_cast<short>(E), mags.data(), q, &cls) < 0)
            return false;
        if (compress_qbins_rect(static_cast<short>(values.size()), values.data(), q, &cls_res, 3) < 0)
            return false;
        if (sub == 0) {
            if (!q.push_back(1, samples[0] < 0.0f ? 1u : 0u))
                return false;
            for (int i = 0; i < E - 1; ++i) {
                // The angle comes back from the sine and cosine, so the phasor's length has no
                // effect. Angles from -pi to pi map to codes -511..511, which fit 10 signed bits.
                double a = std::atan2(samples[static_cast<size_t>(2 + 2 * i)], samples[static_cast<size_t>(1 + 2 * i)]);
                int p = round_half_up_code(a / kFramePhaseStep, -512.0, 511.0);
                if (!q.push_back(kPhaseBits, static_cast<unsigned>(p) & 0x3ffu))
                    return false;
            }
        }
        set_bits(buf, 0, 2, kMagVQ);
        set_bits(buf, 2, 4, sub);
        set_bits(buf, 6, 8, G);
        set_bits(buf, 14, 12, peak);
        set_bits(buf, 26, 8, cls);
        set_bits(buf, 34, 8, cls_res);
    }
    // All indices come before all gains, as the reader takes them.
    for (uint16_t ix : indices)
        if (!q.push_back(nbits, ix))
            return false;
    for (uint16_t g : gains)
        if (!q.push_back(8, code_from_gain(g, cb->range_db)))
            return false;
    int nbytes = (q.write_pos + 7) / 8;
    // The reader takes at least six bytes of a coded record. With E = 1, G = 0 and a small value,
    // kind 2 needs 30 + 7 = 37 bits, only five bytes, and is refused.
    if (nbytes < 6)
        return false;
    out.bytes(buf, static_cast<uint64_t>(nbytes));
    return true;
}
