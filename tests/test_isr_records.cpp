// Records of the instrument file: bit queue, width classes, groups, codebooks,
// frames and note descriptors, in the newest and in the older layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

#include "instruments/BitQueue.h"
#include "instruments/Codebook.h"
#include "instruments/NoteDescNew.h"
#include "instruments/SpecFrm.h"
#include "instruments/vtal.h"

namespace {

// Runs fill against a CIsrOut over a string stream and returns the bytes written. The stream must
// still be ok() afterwards, so a record that a writer refuses may not leave the stream failed
// either. ASSERT macros can't stand here, because they return without a value; hence EXPECT.
std::string bytes_of(const std::function<void(CIsrOut&)>& fill)
{
    std::ostringstream os;
    CIsrOut out(os);
    fill(out);
    EXPECT_TRUE(out.ok());
    return os.str();
}

}  // namespace

TEST(BitQueue, TakesBitsLeastSignificantFirstAndSignExtends)
{
    uint8_t buf[4] = {0x34, 0x12, 0x0f, 0x00};
    CBitQueue q(buf, 4);
    unsigned u = 0;
    // The low 8 bits come from 0x34 and the next 4 from the low half of 0x12, so the result is 0x2
    // above 0x34, or 0x234.
    ASSERT_TRUE(q.pop_front(12, &u));
    EXPECT_EQ(u, 0x234u);
    EXPECT_EQ(q.read_pos, 12u);
    // The int overload sign-extends from the width taken: the low four bits of 0x0f are 1111,
    // which is -1 as a 4-bit number.
    CBitQueue s(buf + 2, 2);
    int v = 0;
    ASSERT_TRUE(s.pop_front(4, &v));
    EXPECT_EQ(v, -1);
    // Past the buffer nothing is taken.
    CBitQueue end(buf, 1);
    EXPECT_FALSE(end.pop_front(9, &u));
    EXPECT_EQ(end.read_pos, 0u);

    uint8_t w[8] = {};
    CBitQueue out(w, 8);
    ASSERT_TRUE(out.push_back(3, 5));
    ASSERT_TRUE(out.push_back(13, 0x1abc));
    // push_back takes raw bits, so a negative value is masked to its width first: -3 in 7 bits is
    // 0x7d. Popped into an int, bit 6 is the sign and 125 - 128 gives -3 again.
    ASSERT_TRUE(out.push_back(7, 0x7f & static_cast<unsigned>(-3)));
    CBitQueue in(w, 8);
    ASSERT_TRUE(in.pop_front(3, &u));
    EXPECT_EQ(u, 5u);
    ASSERT_TRUE(in.pop_front(13, &u));
    EXPECT_EQ(u, 0x1abcu);
    ASSERT_TRUE(in.pop_front(7, &v));
    EXPECT_EQ(v, -3);
}

TEST(FramePacking, GroupSplits)
{
    struct Case { int n; bool ok; int groups; int sizes[4]; };
    // From 6 up, the first three groups take n/4 rounded up and the fourth takes the rest, so 15
    // gives 4, 4, 4, 3. The count stays 4 even when the last group is empty, as for 6 and 9. Five
    // is refused: three groups of 2 would already need 6 values.
    const Case cases[] = {
        {0, true, 0, {0, 0, 0, 0}},  {1, true, 1, {1, 0, 0, 0}},  {3, true, 3, {1, 1, 1, 0}},
        {4, true, 4, {1, 1, 1, 1}},  {5, false, 0, {0, 0, 0, 0}}, {6, true, 4, {2, 2, 2, 0}},
        {7, true, 4, {2, 2, 2, 1}},  {8, true, 4, {2, 2, 2, 2}},  {15, true, 4, {4, 4, 4, 3}},
        {9, true, 4, {3, 3, 3, 0}},
    };
    for (const Case& c : cases) {
        int sizes[4], groups;
        bool ok = CSpecFrm::split_groups(c.n, sizes, &groups);
        EXPECT_EQ(ok, c.ok) << c.n;
        // sizes and groups start uninitialised, so after a refused split only the result is
        // compared.
        if (!ok)
            continue;
        EXPECT_EQ(groups, c.groups) << c.n;
        for (int g = 0; g < 4; ++g)
            EXPECT_EQ(sizes[g], c.sizes[g]) << c.n << " group " << g;
    }
}

TEST(FramePacking, WidthClassesOfSignedValuesResidualsAndMagnitudes)
{
    struct Case { int value; int shift; unsigned cls; int packed; };
    // The class follows from the unshifted value, with symmetric limits of 63, 255 and 2047; -64
    // therefore goes to class 1 although 7 bits could hold it. The shift then divides with
    // rounding, halves upwards: 20 / 8 = 2.5 becomes 3. The result is limited to the narrowed
    // width: 60 / 8 = 7.5 would round to 8, but 7 - 3 = 4 signed bits end at 7.
    const Case rect[] = {
        {63, 0, 0, 63}, {-63, 0, 0, -63}, {64, 0, 1, 64}, {-64, 0, 1, -64}, {255, 0, 1, 255},
        {256, 0, 2, 256}, {2047, 0, 2, 2047}, {2048, 0, 3, 2048}, {-32768, 0, 3, -32768},
        {63, 3, 0, 7}, {60, 3, 0, 7}, {20, 3, 0, 3}, {-64, 3, 1, -8}, {12, 3, 0, 2},
    };
    for (const Case& c : rect) {
        uint8_t buf[8] = {};
        CBitQueue q(buf, 8);
        short v = static_cast<short>(c.value);
        // Starting from 0xff shows that the whole class byte is written: with one value, the bits
        // of the unused groups must come back as 0.
        unsigned char cls = 0xff;
        int bits = CSpecFrm::compress_qbins_rect(1, &v, q, &cls, c.shift);
        EXPECT_EQ(cls, c.cls) << c.value;
        EXPECT_EQ(bits, CSpecFrm::qbitcnts_rect[c.cls] - c.shift) << c.value;
        int back = 0;
        ASSERT_TRUE(q.pop_front(bits, &back));
        EXPECT_EQ(back, c.packed) << c.value << " shift " << c.shift;
    }
    struct MagCase { unsigned value; unsigned cls; };
    // Magnitudes need no sign bit, so each limit is about twice the signed one: class 0 ends at
    // 127 instead of 63, class 1 at 511 and class 2 at 4095. They are read back into an unsigned,
    // or 65535 would turn into -1.
    const MagCase mag[] = {{0, 0}, {127, 0}, {128, 1}, {511, 1}, {512, 2}, {4095, 2}, {4096, 3}, {65535, 3}};
    for (const MagCase& c : mag) {
        uint8_t buf[8] = {};
        CBitQueue q(buf, 8);
        unsigned short v = static_cast<unsigned short>(c.value);
        unsigned char cls = 0xff;
        int bits = CSpecFrm::compress_qbins_mag(1, &v, q, &cls);
        EXPECT_EQ(cls, c.cls) << c.value;
        EXPECT_EQ(bits, CSpecFrm::qbitcnts_mag[c.cls]);
        unsigned back = 0;
        ASSERT_TRUE(q.pop_front(bits, &back));
        EXPECT_EQ(back, c.value);
    }
    // The class byte holds group i in bits 2i, 2i + 1; seven values make groups 2,2,2,1.
    uint8_t buf[32] = {};
    CBitQueue q(buf, 32);
    short vals[7] = {1, 2, 100, 3, 3000, 4, 300};
    unsigned char cls = 0;
    // The widest value of a group sets the width for the whole group: 3 takes 9 bits beside 100,
    // and 4 takes 16 beside 3000. The total is 14 + 18 + 32 + 12 = 76 bits.
    EXPECT_EQ(CSpecFrm::compress_qbins_rect(7, vals, q, &cls, 0), 2 * 7 + 2 * 9 + 2 * 16 + 12);
    EXPECT_EQ(cls, 0u | (1u << 2) | (3u << 4) | (2u << 6));
    // A count that split_groups refuses comes back as -1 instead of a bit count, so callers must
    // test for it before adding up widths.
    EXPECT_EQ(CSpecFrm::compress_qbins_rect(5, vals, q, &cls, 0), -1);
}

TEST(FramePacking, GainCodes)
{
    EXPECT_EQ(CSpecFrm::gain_from_code(255, 48.0f), 65535);
    EXPECT_EQ(CSpecFrm::gain_from_code(0, 48.0f), 261);    // 65535 x 10^(-48/20) = 260.9
    EXPECT_EQ(CSpecFrm::gain_from_code(0, 60.0f), 66);     // 65.535: a fraction above 0.5 rounds up
    EXPECT_EQ(CSpecFrm::gain_from_code(0, 0.0f), 65535);
    // Rounding to whole gains must not merge neighbouring codes, or a gain would drift each time a
    // frame is read and written again.
    for (int q = 0; q < 256; ++q)
        EXPECT_EQ(CSpecFrm::code_from_gain(CSpecFrm::gain_from_code(q, 48.0f), 48.0f), q);
    // Zero has no finite level in dB and maps to the lowest code. It does not survive a round
    // trip: code 0 reads back as 261 at this range.
    EXPECT_EQ(CSpecFrm::code_from_gain(0, 48.0f), 0);
}

TEST(FrameRecords, TimeCodedRecordIs2049BytesAndRoundTrips)
{
    CSpecFrm f;
    f.kind_byte = CSpecFrm::kTime;
    f.samples.assign(1024, 0.0f);
    f.samples[0] = 1.0f;
    f.samples[1] = -0.5f;
    f.samples[2] = 3.0f;  // limited to the 16-bit range
    std::string rec = bytes_of([&](CIsrOut& o) { EXPECT_TRUE(f.write_record(o, nullptr)); });
    ASSERT_EQ(rec.size(), 2049u);
    EXPECT_EQ(static_cast<uint8_t>(rec[0]), 1);
    int16_t c0, c1, c2;
    // The codes start at odd offset 1, after the kind byte, so they are copied out rather than
    // read through a misaligned pointer.
    std::memcpy(&c0, rec.data() + 1, 2);
    std::memcpy(&c1, rec.data() + 3, 2);
    std::memcpy(&c2, rec.data() + 5, 2);
    // Full scale is 32727, not 32767: 1.0 gives 32727 and 3.0 gives 98181, which is cut to 32767.
    // The reader has to divide by the same 32727 for 1.0 to come back.
    EXPECT_EQ(c0, 32727);
    EXPECT_EQ(c1, -16364);  // -16363.5: floor, and an exact half stays
    EXPECT_EQ(c2, 32767);
    std::istringstream is(rec);
    CIsrIn in(is);
    CSpecFrm back;
    ASSERT_TRUE(back.read_record(in, 4.4f, nullptr));
    EXPECT_EQ(back.kind(), CSpecFrm::kTime);
    EXPECT_FLOAT_EQ(back.samples[0], 1.0f);
    EXPECT_EQ(in.remaining(), 0u);
}

namespace {

// Builds a codebook with dim 2, hence 4 rows, and three codewords. Two index bits can express 0 to
// 3, so index 3 fits the field but names no codeword. A frame carries 2E - 1 explicit values: 7
// for E = 4 and 5 for E = 3, a count that can't be split into groups.
CCodebookRect small_rect(int16_t E, int bits)
{
    CCodebookRect cb;
    cb.index_bits = bits;
    cb.E = E;
    cb.dim = 2;
    cb.range_db = 48.0f;
    cb.gain = 1.0f;
    cb.gain_step = 1.0f;
    cb.words.alloc_columns(4, 3);
    return cb;
}

}  // namespace

TEST(FrameRecords, RectangularFrameLayoutsOfEveryVersion)
{
    CCodebookRect cb = small_rect(4, 2);  // 7 explicit values, 2-bit indices
    CSpecFrm f;
    f.kind_byte = CSpecFrm::kRectVQ;
    // G = 2 calls for two indices and two gains, each pair taking 2 + 8 bits in the record.
    f.G = 2;
    f.peak_samp = 300;
    // The groups are (1, -2), (3, 100), (-5, 6) and (7). Only the second needs class 1, so the
    // class byte is 1 << 2.
    f.values = {1, -2, 3, 100, -5, 6, 7};
    f.indices = {2, 1};
    // Gains are stored as 8-bit codes, so the test uses gains that a code reproduces exactly;
    // another value would come back rounded and fail the comparison.
    f.gains = {65535, CSpecFrm::gain_from_code(10, 48.0f)};
    std::string rec = bytes_of([&](CIsrOut& o) { EXPECT_TRUE(f.write_record(o, &cb)); });
    // 30 header bits + groups (2,2,2,1) of 7, 9, 7, 7 bits + 2 x (2 + 8) bits = 103 bits.
    const int total_bits = 30 + 2 * 7 + 2 * 9 + 2 * 7 + 7 + 2 * (2 + 8);
    // 103 bits fill twelve bytes and 7 bits of a thirteenth; the record is padded to a whole byte.
    ASSERT_EQ(rec.size(), 13u);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(rec.data());
    EXPECT_EQ(get_bits(b, 0, 2), 2u);
    EXPECT_EQ(get_bits(b, 2, 8), 2u);
    EXPECT_EQ(get_bits(b, 10, 12), 300u);
    EXPECT_EQ(get_bits(b, 22, 8), 1u << 2);

    // The same frame in the 4.1 .. 4.3 layout (class byte before G) and before 4.1
    // (no peak sample; the values start at bit 18).
    auto relayout = [&](bool with_peak) {
        // Rebuilds the record bit by bit, because without the peak sample the payload moves from
        // bit 30 to bit 18, which is not a whole number of bytes. The lambda reads through b, so
        // rec must stay alive and unchanged while it is in use.
        std::vector<uint8_t> r(16, 0);
        set_bits(r.data(), 0, 2, 2);
        set_bits(r.data(), 2, 8, get_bits(b, 22, 8));
        set_bits(r.data(), 10, 8, 2);
        int from = 30, to = with_peak ? 30 : 18;
        if (with_peak)
            set_bits(r.data(), 18, 12, 300);
        int rest = total_bits - 30;
        for (int i = 0; i < rest; ++i)
            set_bits(r.data(), to + i, 1, get_bits(b, from + i, 1));
        // Trimming to the exact length matters, as the reader must leave nothing over: 30 + 73
        // bits make 13 bytes, and 18 + 73 = 91 bits make 12.
        r.resize(static_cast<size_t>((to + rest + 7) / 8));
        return std::string(r.begin(), r.end());
    };
    struct Case { float version; std::string rec; int16_t peak; };
    // All three records must give the same frame. Only the peak differs: the 4.0 layout doesn't
    // carry it, and it reads as 0.
    const Case cases[] = {{4.4f, rec, 300}, {4.2f, relayout(true), 300}, {4.0f, relayout(false), 0}};
    for (const Case& c : cases) {
        std::istringstream is(c.rec);
        CIsrIn in(is);
        CSpecFrm back;
        ASSERT_TRUE(back.read_record(in, c.version, &cb)) << c.version << " " << in.error();
        EXPECT_EQ(in.remaining(), 0u) << c.version;
        EXPECT_EQ(back.kind(), CSpecFrm::kRectVQ);
        EXPECT_EQ(back.peak_samp, c.peak);
        EXPECT_EQ(back.values, f.values);
        EXPECT_EQ(back.indices, f.indices);
        EXPECT_EQ(back.gains, f.gains);
    }
}

TEST(FrameRecords, MagnitudeFrameWithPhasesRoundTrips)
{
    CCodebookMag cb;
    cb.index_bits = 4;
    cb.E = 4;
    cb.dim = 1;
    cb.range_db = 30.0f;
    cb.mags.alloc_columns(1, 16);
    CSpecFrm f;
    f.kind_byte = CSpecFrm::kMagVQ;  // sub-kind 0
    f.G = 1;
    f.peak_samp = 4095;
    // Four values make four groups of one, and these magnitudes fall into classes 0, 1, 2 and 3,
    // so each width is used once.
    f.mags = {5, 200, 1000, 60000};
    f.values = {8, -16, 800, 0, 24, -8, 4000};
    // 15 is the last of the 16 columns and the largest index that 4 bits can hold.
    f.indices = {15};
    f.gains = {CSpecFrm::gain_from_code(200, 30.0f)};
    // The phase part holds 2E - 1 = 7 floats: one lone sign, then a cosine and sine pair for each
    // of the three other bins. The angles are whole multiples of kFramePhaseStep, so quantizing
    // them loses nothing beyond float error.
    f.samples = {-1.0f};
    for (int p : {0, 255, -300}) {
        f.samples.push_back(std::cos(p * kFramePhaseStep));
        f.samples.push_back(std::sin(p * kFramePhaseStep));
    }
    std::string rec = bytes_of([&](CIsrOut& o) { EXPECT_TRUE(f.write_record(o, &cb)); });
    const uint8_t* b = reinterpret_cast<const uint8_t*>(rec.data());
    EXPECT_EQ(get_bits(b, 0, 2), 3u);
    EXPECT_EQ(get_bits(b, 2, 4), 0u);
    // The 4-bit sub-kind pushes the later fields up: G starts at bit 6 here and at bit 2 in a
    // rectangular frame.
    EXPECT_EQ(get_bits(b, 6, 8), 1u);
    EXPECT_EQ(get_bits(b, 14, 12), 4095u);
    std::istringstream is(rec);
    CIsrIn in(is);
    CSpecFrm back;
    ASSERT_TRUE(back.read_record(in, 4.4f, &cb)) << in.error();
    EXPECT_EQ(back.kind_byte, CSpecFrm::kMagVQ);
    EXPECT_EQ(back.mags, f.mags);
    EXPECT_EQ(back.values, f.values);
    EXPECT_EQ(back.indices, f.indices);
    EXPECT_EQ(back.gains, f.gains);
    // A fatal check, because the loop below indexes back.samples by the size of f.samples.
    ASSERT_EQ(back.samples.size(), f.samples.size());
    for (size_t i = 0; i < f.samples.size(); ++i)
        EXPECT_NEAR(back.samples[i], f.samples[i], 1e-5f) << i;
}

TEST(FrameRecords, RecordsThatCannotBeReadSoundlyAreRefused)
{
    CCodebookRect cb = small_rect(4, 2);
    CCodebookRect five = small_rect(3, 2);  // 5 explicit values: the group rule fails
    CSpecFrm f;
    f.kind_byte = CSpecFrm::kRectVQ;
    f.G = 1;
    f.values = {1, 2, 3, 4, 5, 6, 7};
    f.indices = {3};  // the codebook has three codewords
    f.gains = {65535};
    // The writer accepts index 3, since it fits in two bits; it is the reader that compares it
    // with the number of codewords. The record has 30 + 49 + 10 = 89 bits, or 12 bytes.
    std::string beyond = bytes_of([&](CIsrOut& o) { EXPECT_TRUE(f.write_record(o, &cb)); });
    // The kind sits in the low two bits and the sub-kind above it: 3 | (2 << 2) = 11.
    std::string sub_kind_2 = std::string(1, static_cast<char>(3 | (2 << 2))) + std::string(40, '\0');
    struct Case { const char* what; std::string rec; const CCodebook* cb; };
    // The first three rows read the same bytes and differ only in the codebook passed. The last
    // keeps 7 bytes, 56 bits, and so ends inside the explicit values, which run from bit 30 to bit
    // 78.
    const Case cases[] = {
        {"codeword index beyond the codebook", beyond, &cb},
        {"coded frame without a codebook", beyond, nullptr},
        {"explicit run of five values", beyond, &five},
        {"record cut short", beyond.substr(0, 7), &cb},
    };
    for (const Case& c : cases) {
        std::istringstream is(c.rec);
        CIsrIn in(is);
        CSpecFrm back;
        EXPECT_FALSE(back.read_record(in, 4.4f, c.cb)) << c.what;
        EXPECT_FALSE(in.error().empty()) << c.what;
    }
    // A magnitude frame of an unknown sub-kind stays empty after its first byte, and the
    // next record is read from the byte after it.
    {
        std::string two = sub_kind_2.substr(0, 1) + beyond;
        std::istringstream is(two);
        CIsrIn in(is);
        CSpecFrm back;
        EXPECT_TRUE(back.read_record(in, 4.4f, &cb));
        EXPECT_EQ(back.kind(), CSpecFrm::kEmpty);
        EXPECT_EQ(in.position(), 1);
        EXPECT_FALSE(back.read_record(in, 4.4f, &cb));  // the next one: its index is beyond
        // The exact message shows that the second record was parsed from its own first byte as far
        // as its index.
        EXPECT_EQ(in.error(), "codeword index beyond its codebook");
    }
    // The writer refuses what the reader could not read back.
    f.indices = {1};
    // The index is valid by now, so the run of five values is what remains to be refused. No byte
    // may have been written by then, or a partial record would be left in the stream.
    f.values = {1, 2, 3, 4, 5};
    EXPECT_FALSE(bytes_of([&](CIsrOut& o) { EXPECT_FALSE(f.write_record(o, &five)); }).size() > 0);
}

TEST(Codebooks, RectangularCodesScaleAndRounding)
{
    CCodebookRect cb = small_rect(4, 2);
    // The largest absolute value becomes the scale S. Here it is 32767, so one code step equals
    // 1.0 and the codes are simply the rounded values.
    float vals[12] = {0.0f, 32767.0f, 10.5f, 10.6f, -10.5f, -32767.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    std::memcpy(cb.words.data(), vals, sizeof(vals));
    std::string rec = bytes_of([&](CIsrOut& o) { cb.write_on_stream(o); });
    // type byte, header of 4 x 4 + 2 x 2 + 5 x 4 bytes, S, six integers, 12 codes
    ASSERT_EQ(rec.size(), 1u + 16 + 4 + 20 + 4 + 24 + 24);
    EXPECT_EQ(static_cast<uint8_t>(rec[0]), CCodebook::kRect);
    float s;
    // S follows the type byte and 40 header bytes, at offset 41. The six matrix integers take 45
    // to 68, and the codes start at 69.
    std::memcpy(&s, rec.data() + 41, 4);
    EXPECT_EQ(s, 32767.0f);
    int16_t codes[12];
    std::memcpy(codes, rec.data() + 69, sizeof(codes));
    EXPECT_EQ(codes[1], 32767);
    EXPECT_EQ(codes[2], 10);   // an exact half rounds down
    EXPECT_EQ(codes[3], 11);
    EXPECT_EQ(codes[4], -11);  // floor(-10.5) = -11 and the half stays
    EXPECT_EQ(codes[5], -32767);

    // write_on_stream puts the type byte first, but read_from_stream starts after it, so the
    // caller must have consumed that byte.
    std::istringstream is(rec.substr(1));
    CIsrIn in(is);
    CCodebookRect back;
    ASSERT_TRUE(back.read_from_stream(in, 4.4f)) << in.error();
    EXPECT_EQ(back.words.rows, 4);
    EXPECT_EQ(back.words.cols, 3);
    EXPECT_EQ(back.words.col_stride, 4);
    // The codebook comes back quantized: 10.6 was stored as code 11.
    EXPECT_EQ(back.words.data()[3], 11.0f);

    // All zero: the scale is 0 and every code 0.
    CCodebookRect zero = small_rect(4, 2);
    // The test relies on alloc_columns leaving the words zero. With no peak to divide by, the
    // codes must still be 0 and not the outcome of 0 / 0.
    std::string zrec = bytes_of([&](CIsrOut& o) { zero.write_on_stream(o); });
    std::memcpy(&s, zrec.data() + 41, 4);
    EXPECT_EQ(s, 0.0f);
    for (size_t i = 69; i < zrec.size(); ++i)
        EXPECT_EQ(zrec[i], 0);
}

TEST(Codebooks, OlderHeaderAndPhaseCodes)
{
    // A 4.2 header: 32-bit E and dim, one gain for all three; then a magnitude payload
    // is not possible (rectangular only), so a rectangular one with no codewords.
    std::string rec = bytes_of([](CIsrOut& o) {
        o.i32(7);        // value 1
        o.i32(9);        // index bits
        o.i32(3);        // value 3
        o.i32(4);        // value 4
        o.i32(0x10005);  // E: the low 16 bits are kept
        o.i32(2);        // dim
        o.f32(0.25f);    // gain
        o.f32(40.0f);    // range
        o.f32(0.5f);     // gain step
        o.f32(1.0f);     // S
        // Of the six matrix integers, the second is the row count and the fifth the column count.
        // Four rows by no columns still satisfies rows = 2 x dim, so an empty codebook is
        // accepted.
        for (int32_t x : {0, 4, 1, 0, 0, 4})
            o.i32(x);
    });
    std::istringstream is(rec);
    CIsrIn in(is);
    CCodebookRect cb;
    ASSERT_TRUE(cb.read_from_stream(in, 4.2f)) << in.error();
    EXPECT_EQ(cb.E, 5);
    EXPECT_EQ(cb.dim, 2);
    EXPECT_EQ(cb.gain2, 0.25f);
    EXPECT_EQ(cb.gain3, 0.25f);
    EXPECT_EQ(cb.range_db, 40.0f);
    EXPECT_EQ(cb.value1, 7);
    EXPECT_EQ(in.remaining(), 0u);

    // Phase codes: 127 is pi, -127 is -pi, 0 the phasor (1, 0); eight codes so that the
    // vector body runs as well as the element-by-element head and tail.
    std::string magu = bytes_of([](CIsrOut& o) {
        for (int32_t x : {0, 1, 0, 0})
            o.i32(x);
        o.i16(2);
        o.i16(1);
        for (int i = 0; i < 5; ++i)
            o.f32(1.0f);
        for (int32_t x : {0, 1, 1, 0, 1, 1})  // magnitudes: 1 x 1
            o.i32(x);
        o.u16(9);
        for (int32_t x : {0, 1, 1, 0, 9, 1})  // phases: 1 x 9
            o.i32(x);
        for (int8_t q : {0, 127, -127, 64, 0, 127, -127, 1, 0})
            o.i8(q);
    });
    std::istringstream ms(magu);
    CIsrIn min(ms);
    CCodebookMagU mu;
    ASSERT_TRUE(mu.read_from_stream(min, 4.4f)) << min.error();
    // One row of phase codes becomes two rows of floats: column k holds the cosine at p[2k] and
    // the sine at p[2k + 1].
    ASSERT_EQ(mu.phasors.rows, 2);
    ASSERT_EQ(mu.phasors.cols, 9);
    const float* p = mu.phasors.data();
    for (int k : {0, 4, 8}) {
        EXPECT_FLOAT_EQ(p[2 * k], 1.0f);
        EXPECT_FLOAT_EQ(p[2 * k + 1], 0.0f);
    }
    for (int k : {1, 2, 5, 6}) {
        EXPECT_NEAR(p[2 * k], -1.0f, 1e-6f);
        EXPECT_NEAR(p[2 * k + 1], 0.0f, 1e-6f);
    }
    // The cosines of pi and -pi are equal, so only the sign of the tiny sine tells the codes
    // apart. The two angles cancel if the signs differ; with equal signs the sum would be near 2
    // pi in size.
    EXPECT_NEAR(std::atan2(p[3], p[2]) + std::atan2(p[5], p[4]), 0.0f, 1e-5f);  // pi and -pi
    // codebook_phase_code is the inverse of the decoding: code 64 stands for 64/127 of pi and must
    // return as 64.
    EXPECT_EQ(codebook_phase_code(p[2 * 3], p[2 * 3 + 1]), 64);
    EXPECT_EQ(codebook_phase_code(p[2 * 7], p[2 * 7 + 1]), 1);
}

TEST(Codebooks, HeadersAndPayloadsOutsideTheirLimitsAreRefused)
{
    auto header = [](int32_t bits, int16_t E, int16_t dim) {
        // Captures by value, because the returned writer runs after the parameters of header are
        // gone.
        return [=](CIsrOut& o) {
            for (int32_t x : {0, bits, 0, 0})
                o.i32(x);
            o.i16(E);
            o.i16(dim);
            for (int i = 0; i < 5; ++i)
                o.f32(1.0f);
        };
    };
    struct Case { const char* what; std::string rec; };
    // The base header, 8 index bits with E = 4 and dim = 2, is acceptable, and the rows depart
    // from it one point at a time. The cut one keeps 20 of its 40 bytes, ending just before the
    // five floats.
    const Case cases[] = {
        {"index bits 0", bytes_of(header(0, 4, 2))},
        {"index bits 17", bytes_of(header(17, 4, 2))},
        {"no explicit bins", bytes_of(header(8, 0, 2))},
        {"codewords without bins", bytes_of(header(8, 4, 0))},
        {"rows that are not 2 x dim", bytes_of([&](CIsrOut& o) {
             header(8, 4, 2)(o);
             o.f32(1.0f);
             // dim = 2 asks for 4 rows and this matrix has 3. Its three codes are all present, so
             // the shape is wrong and not the length.
             for (int32_t x : {0, 3, 1, 0, 1, 3})
                 o.i32(x);
             for (int i = 0; i < 3; ++i)
                 o.i16(1);
         })},
        {"more codes than the data", bytes_of([&](CIsrOut& o) {
             header(8, 4, 2)(o);
             o.f32(1.0f);
             // The matrix claims 4 x 1000000 two-byte codes with none following; the count has to
             // be held against what is left in the stream.
             for (int32_t x : {0, 4, 1, 0, 1000000, 4})
                 o.i32(x);
         })},
        {"header cut short", bytes_of(header(8, 4, 2)).substr(0, 20)},
    };
    for (const Case& c : cases) {
        std::istringstream is(c.rec);
        CIsrIn in(is);
        CCodebookRect cb;
        EXPECT_FALSE(cb.read_from_stream(in, 4.4f)) << c.what;
        EXPECT_FALSE(in.error().empty()) << c.what;
    }
    // A phase matrix beyond 16384 codes is refused before anything is allocated.
    std::string big = bytes_of([&](CIsrOut& o) {
        header(8, 4, 2)(o);
        for (int32_t x : {0, 0, 1, 0, 0, 0})
            o.i32(x);
        // 128 x 129 = 16512 codes, just over the limit. All of them are supplied below, so the
        // refusal can't come from missing data.
        for (int32_t x : {0, 128, 1, 0, 129, 128})
            o.i32(x);
        for (int i = 0; i < 128 * 129; ++i)
            o.i8(0);
    });
    std::istringstream bs(big);
    CIsrIn bin(bs);
    CCodebookMagU mu;
    EXPECT_FALSE(mu.read_from_stream(bin, 4.4f));
}

TEST(Vtal, AllFiniteFindsEveryInfinityAndNanAtAnyPlace)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max(), tiny = std::numeric_limits<float>::denorm_min();
    for (float bad : {inf, -inf, nan, -nan, std::numeric_limits<float>::signaling_NaN()}) {
        // Nineteen elements are four groups of four and three more, so the bad value visits every
        // position of a vector as well as the leftover elements.
        for (unsigned at = 0; at < 19; ++at) {
            // The extremes that must still pass as finite: the largest floats, a denormal and
            // negative zero. The array is rebuilt for each place, so only one bad value is present
            // at a time.
            float x[19] = {big, -big, tiny, -0.0f, 1.0f};
            EXPECT_TRUE(vtalAllFinite_32f(x, 19));
            x[at] = bad;
            EXPECT_FALSE(vtalAllFinite_32f(x, 19)) << at;
            // With length at, the bad value lies just past the end and must not count. For at = 0
            // this also fixes that an empty array is finite.
            EXPECT_TRUE(vtalAllFinite_32f(x, at)) << at;
        }
    }
}

TEST(Vtal, EveryRoutineAtEveryAlignmentAndInPlace)
{
    alignas(16) float a[24], b[24], d[24], e[24];
    for (int i = 0; i < 24; ++i) {
        a[i] = 0.5f * i - 3.0f;
        b[i] = 1.0f / (i + 1);
    }
    for (unsigned off : {0u, 1u, 2u, 3u}) {
        // The lengths cover nothing, less than a vector, whole vectors and vectors with a
        // remainder. The largest offset and length reach 3 + 19 = 22, within the 24 floats of d.
        for (unsigned n : {0u, 1u, 2u, 3u, 4u, 7u, 16u, 19u}) {
            float* dst = d + off;
            // The 9s are a guard: everything from dst[n] to the end of d must still be 9, which
            // catches a routine that writes a whole vector where fewer elements were asked for.
            vtalSet_32f(9.0f, d, 24);
            vtalMulC_32f(a, 2.5f, dst, n);
            for (unsigned i = 0; i < 24 - off; ++i)
                EXPECT_EQ(dst[i], i < n ? a[i] * 2.5f : 9.0f);
            std::memcpy(e, a, sizeof(a));
            vtalMulC_32f(e, 2.5f, e, n);  // in place
            for (unsigned i = 0; i < n; ++i)
                EXPECT_EQ(e[i], a[i] * 2.5f);
            std::memcpy(dst, a, n * sizeof(float));
            vtalMulC_32f_I(-1.5f, dst, n);
            for (unsigned i = 0; i < n; ++i)
                EXPECT_EQ(dst[i], a[i] * -1.5f);
            std::memcpy(dst, a, n * sizeof(float));
            vtalMul_32f_I(b, dst, n);
            for (unsigned i = 0; i < n; ++i)
                EXPECT_EQ(dst[i], a[i] * b[i]);
            vtalMul_32f(a, b, dst, n);
            for (unsigned i = 0; i < n; ++i)
                EXPECT_EQ(dst[i], a[i] * b[i]);
            // The AddProduct routines accumulate into dst, so it needs a known start value before
            // each call.
            vtalSet_32f(1.0f, dst, n);
            vtalAddProductC_32f(a, 3.0f, dst, n);
            for (unsigned i = 0; i < n; ++i)
                EXPECT_EQ(dst[i], 1.0f + a[i] * 3.0f);
            vtalSet_32f(1.0f, dst, n);
            // b holds values such as 1/3 that float can't represent exactly, so exact equality
            // requires the routine to round the product and the sum just as the plain expression
            // does.
            vtalAddProduct_32f(a, b, dst, n);
            for (unsigned i = 0; i < n; ++i)
                EXPECT_EQ(dst[i], 1.0f + a[i] * b[i]);
        }
    }
    // A destination that is not 4-byte aligned takes the element-by-element path; an
    // aligned one does up to three elements before the 16-byte boundary.
    alignas(16) unsigned char raw[64];
    // Steps of four bytes from raw + 1 never meet a 16-byte boundary, so all 8 elements count as
    // head.
    EXPECT_EQ(vtal_detail::head_count(raw + 1, 8), 8u);
    // Twelve bytes are missing to the boundary, which is three floats.
    EXPECT_EQ(vtal_detail::head_count(raw + 4, 8), 3u);
    EXPECT_EQ(vtal_detail::head_count(raw + 12, 8), 1u);
    EXPECT_EQ(vtal_detail::head_count(raw + 16, 8), 0u);
    // The head is capped by the length: three elements would be needed, but there are only two.
    EXPECT_EQ(vtal_detail::head_count(raw + 4, 2), 2u);
    alignas(16) float x[13], s[13], c[13];
    vtalSet_32f(0.0f, x, 13);
    vtalSinCos_32f_A21(x, s, c, 13);
    for (int i = 0; i < 13; ++i) {
        // Sine and cosine of 0 must be exact, without the tolerance allowed below.
        EXPECT_EQ(s[i], 0.0f);
        EXPECT_EQ(c[i], 1.0f);
    }
    // The angles run from -9.0 to 7.8, past a full turn on either side of zero, so reduction to
    // one period is tested for both signs.
    for (int i = 0; i < 13; ++i)
        x[i] = -9.0f + 1.4f * i;
    vtalSinCos_32f_A21(x, s, c, 13);
    for (int i = 0; i < 13; ++i) {
        EXPECT_NEAR(s[i], std::sin(x[i]), 2e-6f) << x[i];
        EXPECT_NEAR(c[i], std::cos(x[i]), 2e-6f) << x[i];
    }
}
