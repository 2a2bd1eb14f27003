// Whole instrument files: note descriptors of every version, the file layout, the
// synthetic instruments, refusal of damaged files, loading into the registry and the
// runtime set-up.
#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "debug_capture.h"
#include "engine_phrase.h"
#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "engine/VoicePool.h"
#include "instruments/BitQueue.h"
#include "instruments/InstrAltStrings.h"
#include "instruments/InstrBrass.h"
#include "instruments/InstrLoader.h"
#include "instruments/InstrStructure.h"
#include "instruments/IsrCheck.h"
#include "instruments/Pitch2Freq.h"
#include "old_engine/InstrOld.h"
#include "programs/InstrList.h"
#include "programs/InstrProgram.h"
#include "programs/PlayingMode.h"
#include "synthetic/SynthInstruments.h"

namespace {

std::string bytes_of(const std::function<void(CIsrOut&)>& fill)
{
    std::ostringstream os;
    CIsrOut out(os);
    fill(out);
    EXPECT_TRUE(out.ok());
    return os.str();
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string write_instr(CInstr& instr)
{
    std::ostringstream os;
    EXPECT_TRUE(instr.write_on_stream(os));
    return os.str();
}

// The file that saving the instrument writes: its sections, then their check.
std::string saved_image(CInstr& instr)
{
    std::string image = write_instr(instr);
    isr_append_check(image);
    return image;
}

// A file of ours as an older writer (or another program) would have written it: without
// the check at its end.
std::string without_check(const std::string& image)
{
    return image.substr(0, isr_read_check(image.data(), image.size()).body_size);
}

// Reads a whole file image (version, family and body) as the loader does.
std::unique_ptr<CInstr> read_image(const std::string& image, std::string* diag = nullptr)
{
    std::istringstream is(image);
    std::string d;
    CInstr* instr = create_instr_from_stream(is, &d);
    if (diag)
        *diag = d;
    return std::unique_ptr<CInstr>(instr);
}

std::string temp_dir(const char* tag)
{
    std::string dir = testing::TempDir() + "talvex_" + tag + "_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

// A descriptor record in the layout of a file before 4.3, written field by field from
// the table of older records. The distinctive values let the test see every field land.
std::string old_desc_record(float v, bool small = false)
{
    const bool v401 = v >= 4.0099f, v402 = v >= 4.0199f, v403 = v >= 4.0299f, v41 = v >= 4.0999f;
    return bytes_of([&](CIsrOut& o) {
        o.i32(small ? 0 : 10);  // first_frm
        o.i32(2);        // type
        o.f32(1.5f);     // start_secs
        if (v403 && !v41)
            o.f32(7.25f);  // wav_start_secs
        if (v41) {
            o.i32(small ? 0 : 11);  // block_start_frm
            o.i32(small ? 0 : 12);  // mark B
            o.i32(13);  // mark C
        } else {
            o.i32(-1);  // mark C not set
        }
        o.u32(0xE);  // value E
        o.u32(0xD);  // value D
        o.i32(small ? 0 : 16);  // attack_end_frm
        o.u32(0xF);  // value F
        o.i32(small ? 1 : 30);  // last_sus_frm
        o.i32(small ? -1 : 31);  // release_frm
        o.f32(0.4f);
        if (v403 && !v41)
            o.u32(0x6);  // value G
        o.i32(5);        // sound_kind
        o.i32(small ? 1 : 40);  // last_frm
        if (!v41) {
            o.i32(2);  // legacy integer list, dropped
            o.i32(99);
            o.i32(98);
        }
        o.i32(1);  // linked_descs
        o.i16(0);
        o.i32(small ? -1 : 20);  // loop start
        o.i32(small ? -1 : 25);  // loop end
        o.i16(60);  // note
        o.f32(60.2f);
        o.i16(-2);  // value H
        o.u32(0xdead);
        o.f32(-3.0f);  // level_value
        o.u32(0xdead);
        o.f32(60.1f);  // pitch_offset
        o.i16(0x7777);
        o.i16(1);        // disabled
        o.f32(2.0f);     // note length (kept for 4.01 .. 4.1)
        o.f32(0.5f);     // note separation
        for (int i = 0; i < 30; ++i)
            o.u8(0xaa);  // legacy block before the variant
        o.u8(9);         // variant
        for (int i = 0; i < 27; ++i)
            o.u8(0xbb);  // legacy block after it
        o.i16(small ? 0 : 3);  // sustain_cb
        o.i32(0x55);     // attributes
        o.i32(2);  // loop_points
        o.i32(small ? 0 : 21);
        o.i32(small ? 1 : 24);
        if (v403 && !v41) {
            o.i32(512);
            for (int i = 0; i < 512; ++i)
                o.f32(static_cast<float>(i));
        }
        o.i32(1);  // level_track
        o.f32(-6.0f);
        o.i32(2);  // legacy float list, dropped
        o.f32(1.0f);
        o.f32(2.0f);
        o.i32(4);  // wav_path
        o.bytes("a.wv", 4);
        if (v401 && !v41)
            o.bytes("%s%n attrs\n", 11);
        if (v402 && !v41)
            o.u32(0x51);
        if (v403 && !v41)
            o.u32(0x52);
        o.i16(7);  // wav_note_ix
        if (v41) {
            o.i16(4);  // ref_note_ix
            o.i16(8);  // value L
            o.u32(0);
            o.f32(0.125f);  // value T
            o.i32(2);       // brass_params
            o.f32(1.0f);
            o.f32(2.0f);
        }
    });
}

}  // namespace

TEST(NoteDescriptors, CurrentRecordSizesAndDefaults)
{
    CNoteDescNew d;
    d.brass_params.clear();
    EXPECT_EQ(bytes_of([&](CIsrOut& o) { d.write_on_stream(o, 4.4f); }).size(), 175u);
    EXPECT_EQ(bytes_of([&](CIsrOut& o) { d.write_on_stream(o, 4.3f); }).size(), 167u);
    CNoteDescNew fresh;
    EXPECT_EQ(fresh.brass_params.size(), 16u);
    EXPECT_EQ(fresh.loop_start_frm, -1);
    EXPECT_EQ(fresh.ref_note_ix, -1);
    EXPECT_EQ(fresh.value_k, -1);
    EXPECT_EQ(fresh.value_p, 1.0f);
    EXPECT_EQ(fresh.level_data_value, 1.0f);
}

TEST(NoteDescriptors, CurrentRecordRoundTripsAndLevelDataRule)
{
    CNoteDescNew d;
    d.first_frm = 3;
    d.linked_descs = {1, -1};
    d.loop_points = {4, 5};
    d.short_list_m = {7};
    d.float_pairs_r = {1.0f, 2.0f, 3.0f, 4.0f};
    d.level_track = {-1.0f};
    d.wav_path = "x/y.wav";
    d.note_length_secs = 1.25f;
    d.level_data_flag = 0;
    d.level_data_second = 5;
    d.level_data_list = {1, 2};  // flag 0: written as no list
    for (float v : {4.3f, 4.4f}) {
        std::string rec = bytes_of([&](CIsrOut& o) { d.write_on_stream(o, v); });
        std::istringstream is(rec);
        CIsrIn in(is);
        CNoteDescNew back;
        ASSERT_TRUE(back.read_from_stream(in, v)) << in.error();
        EXPECT_EQ(in.remaining(), 0u);
        EXPECT_EQ(back.linked_descs, d.linked_descs);
        EXPECT_EQ(back.float_pairs_r, d.float_pairs_r);
        EXPECT_EQ(back.wav_path, d.wav_path);
        EXPECT_EQ(back.note_length_secs, v > 4.35f ? 1.25f : 0.0f);
        EXPECT_TRUE(back.level_data_list.empty());
        EXPECT_EQ(back.level_data_second, 0);
        EXPECT_EQ(bytes_of([&](CIsrOut& o) { back.write_on_stream(o, v); }).size(), rec.size());
    }
}

TEST(NoteDescriptors, OlderRecordsConvert)
{
    struct Case {
        float v;
        int32_t block, mark_b;
        float wav_start, length, value_t;
        uint32_t g, s1, s2;
        const char* attrib;
        int16_t ref, value_l;
        size_t brass, block512;
    };
    const float t_old = (16.0f - 10.0f) / 60.0f;
    const Case cases[] = {
        {4.0f, 10, -1, 0.0f, 0.0f, t_old, 0, 0, 0, "", -1, 0, 16, 0},
        {4.05f, 10, -1, 7.25f, 2.0f, t_old, 6, 0x51, 0x52, "%s%n attrs", -1, 0, 16, 512},
        {4.2f, 11, 12, 0.0f, 0.0f, 0.125f, 0, 0, 0, "", 4, 8, 2, 0},
    };
    for (const Case& c : cases) {
        std::string rec = old_desc_record(c.v);
        std::istringstream is(rec);
        CIsrIn in(is);
        CNoteDescNew d;
        ASSERT_TRUE(d.read_from_stream(in, c.v)) << c.v << " " << in.error();
        EXPECT_EQ(in.remaining(), 0u) << c.v;
        EXPECT_EQ(d.block_start_frm, c.block) << c.v;
        EXPECT_EQ(d.frm_mark_b, c.mark_b) << c.v;
        EXPECT_EQ(d.wav_start_secs, c.wav_start) << c.v;
        EXPECT_EQ(d.note_length_secs, c.length) << c.v;
        EXPECT_FLOAT_EQ(d.value_t, c.value_t) << c.v;
        EXPECT_EQ(d.value_g, c.g) << c.v;
        EXPECT_EQ(d.value_s1, c.s1) << c.v;
        EXPECT_EQ(d.value_s2, c.s2) << c.v;
        EXPECT_EQ(d.attrib_text, c.attrib) << c.v;
        EXPECT_EQ(d.ref_note_ix, c.ref) << c.v;
        EXPECT_EQ(d.value_l, c.value_l) << c.v;
        EXPECT_EQ(d.brass_params.size(), c.brass) << c.v;
        EXPECT_EQ(d.block_512.size(), c.block512) << c.v;
        // Fields every older record carries the same way.
        EXPECT_EQ(d.level_value, -3.0f);
        EXPECT_EQ(d.pitch_offset, 60.1f);
        EXPECT_EQ(d.disabled, 1);
        EXPECT_EQ(d.variant, 9);
        EXPECT_EQ(d.sustain_cb, 3);
        EXPECT_EQ(d.attack_cb, -1);
        EXPECT_EQ(d.release_cb, -1);
        EXPECT_EQ(d.value_j, 0u);
        EXPECT_EQ(d.attributes, 0x55);
        EXPECT_EQ(d.loop_points, (std::vector<int32_t>{21, 24}));
        EXPECT_EQ(d.level_track, std::vector<float>{-6.0f});
        EXPECT_EQ(d.wav_path, "a.wv");
        EXPECT_EQ(d.wav_note_ix, 7);
        EXPECT_EQ(d.value_k, -1);
        EXPECT_EQ(d.value_n[0], -1);
        EXPECT_EQ(d.value_p, 1.0f);
        EXPECT_EQ(d.value_q, -1);
        EXPECT_TRUE(d.level_data_list.empty());
        // Written again, the record is a current one of the same content.
        std::string cur = bytes_of([&](CIsrOut& o) { d.write_on_stream(o, 4.4f); });
        std::istringstream cs(cur);
        CIsrIn cin(cs);
        CNoteDescNew again;
        ASSERT_TRUE(again.read_from_stream(cin, 4.4f));
        EXPECT_EQ(again.block_start_frm, c.block);
        EXPECT_FLOAT_EQ(again.value_t, c.value_t);
        EXPECT_EQ(again.sustain_cb, 3);
        EXPECT_EQ(again.attack_cb, -1);
    }
}

TEST(NoteDescriptors, ExtremeFrameNumbersOfAnOlderRecordReadWithoutOverflow)
{
    // A 4.0 record: first_frm at byte 0, attack_end_frm at byte 24; their difference
    // leaves the 32-bit range (found by fuzzing the reader).
    struct Case { int32_t first, attack_end; } cases[] = {
        {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {-2, INT32_MAX}};
    for (const Case& c : cases) {
        std::string rec = old_desc_record(4.0f);
        rec.replace(0, 4, bytes_of([&](CIsrOut& o) { o.i32(c.first); }));
        rec.replace(24, 4, bytes_of([&](CIsrOut& o) { o.i32(c.attack_end); }));
        std::istringstream is(rec);
        CIsrIn in(is);
        CNoteDescNew d;
        ASSERT_TRUE(d.read_from_stream(in, 4.0f)) << c.first;
        EXPECT_EQ(d.first_frm, c.first);
        EXPECT_EQ(d.attack_end_frm, c.attack_end);
        const double t = (static_cast<double>(c.attack_end) - c.first) / 60.0;
        EXPECT_NEAR(d.value_t, t, std::fabs(t) * 1e-6) << c.first;
    }
}

std::string old_or_current_desc(float v);

namespace {

// A small instrument file of the given version written field by field: one
// rectangular codebook (E = 2, dim = 1, 2-bit indices, three codewords), one
// descriptor, two frames (one kind 2, one empty), and the tail; for 4.03 .. 4.1 the
// 4.03 block is present.
std::string small_file(float v, int16_t family)
{
    return bytes_of([&](CIsrOut& o) {
        o.f32(v);
        o.i16(family);
        o.u32(6);
        o.u32(10);
        o.i32(1024);
        o.i16(3);  // recomputed after loading
        o.u64(20);
        o.i16(28);
        o.u32(30);
        o.u32(34);
        o.u32(38);
        o.i16(0x4242);  // reserved
        o.u32(44);
        o.f32(-2.5f);
        o.i16(52);
        for (uint32_t x : {54u, 58u, 62u, 66u})
            o.u32(x);
        o.i8(72);  // range note 2 (offset 70)
        o.i8(48);  // range note 1 (offset 71)
        o.u32(0x72);
        o.u32(0x76);
        o.i32(3);  // pitch track: one value more than frames
        for (int i = 0; i < 3; ++i)
            o.f32(60.0f);
        o.i32(1);  // codebooks
        if (v >= 4.2999f)
            o.u8(0);
        for (int32_t x : {1, 2, 3, 4})
            o.i32(x);
        if (v >= 4.2999f) {
            o.i16(2);
            o.i16(1);
            o.f32(0.5f);
            o.f32(0.5f);
            o.f32(0.5f);
        } else {
            o.i32(2);
            o.i32(1);
            o.f32(0.5f);
        }
        o.f32(48.0f);
        o.f32(1.0f);
        o.f32(1.0f);  // S
        for (int32_t x : {0, 2, 1, 0, 3, 2})
            o.i32(x);
        for (int16_t c : {32767, 0, 0, 32767, -32767, 0})
            o.i16(c);
        o.i32(1);  // descriptors
        o.bytes(old_or_current_desc(v).data(), old_or_current_desc(v).size());
        o.i32(2);  // frames
        std::vector<uint8_t> f(8, 0);
        int hdr = v >= 4.0999f ? 30 : 18;
        set_bits(f.data(), 0, 2, 2);
        if (v >= 4.2999f) {
            set_bits(f.data(), 2, 8, 1);  // G
            set_bits(f.data(), 10, 12, 77);
            set_bits(f.data(), 22, 8, 0);
        } else {
            set_bits(f.data(), 2, 8, 0);
            set_bits(f.data(), 10, 8, 1);
            if (v >= 4.0999f)
                set_bits(f.data(), 18, 12, 77);
        }
        set_bits(f.data(), hdr, 7, 5);
        set_bits(f.data(), hdr + 7, 7, 0x7f & static_cast<unsigned>(-4));
        set_bits(f.data(), hdr + 14, 7, 9);
        set_bits(f.data(), hdr + 21, 2, 2);    // codeword 2
        set_bits(f.data(), hdr + 23, 8, 255);  // gain 0 dB
        size_t n = static_cast<size_t>((hdr + 31 + 7) / 8);
        if (n < 6)
            n = 6;  // a record always spans its header bytes
        o.bytes(f.data(), n);
        o.u8(0);  // empty frame
        for (int a = 0; a < 4; ++a) {
            o.i32(1);
            o.f32(static_cast<float>(a));
        }
        for (int32_t x : {0, 1, 1, 0, 1, 1})
            o.i32(x);
        o.f32(8.0f);  // matrix 1
        if (v >= 4.0299f && v < 4.0999f) {
            o.u32(0xb1);
            o.u32(0xb2);
            o.u32(0xb3);
            for (int32_t x : {0, 0, 1, 0, 0, 0})
                o.i32(x);  // matrix 0, empty
        }
        o.i16(-1);
        o.i16(-2);
        for (int32_t x : {0, 0, 1, 0, 0, 0})
            o.i32(x);  // matrix 2, empty
    });
}

}  // namespace


TEST(InstrumentFile, EmptyInstrumentWritesItsMinimalSize)
{
    CInstrBase empty;
    empty.set_version(4.4f);
    std::string image = write_instr(empty);
    // Header 80, pitch track count, three section counts, four float arrays, matrix 1,
    // two tail values, matrix 2 and the reserved value.
    EXPECT_EQ(image.size(), 80u + 4 + 12 + 16 + 24 + 4 + 24 + 4);
    CInstrBase old;
    old.set_version(3.5f);
    EXPECT_EQ(write_instr(old).size(), image.size());
    EXPECT_EQ(old.get_version(), 4.3f);  // the writer writes the newest layout
    auto back = read_image(image);
    ASSERT_TRUE(back);
    const auto& read_back = *back;
    EXPECT_EQ(typeid(read_back), typeid(CInstrBase));
}

TEST(InstrumentFile, OlderLayoutsReadConvertAndWriteTheNewest)
{
    for (float v : {3.1f, 4.0f, 4.05f, 4.2f, 4.3f, 4.4f}) {
        std::string diag;
        auto instr = read_image(small_file(v, 6), &diag);
        ASSERT_TRUE(instr) << v << " " << diag;
        auto* b = dynamic_cast<CInstrTrem*>(instr.get());
        ASSERT_TRUE(b) << v;
        EXPECT_EQ(b->range_note1, 48);
        EXPECT_EQ(b->range_note2, 72);
        EXPECT_EQ(b->value_72, 0x72u);
        EXPECT_EQ(b->value_76, 0x76u);
        EXPECT_EQ(b->level_db, -2.5f);
        ASSERT_EQ(b->codebooks.size(), 1u);
        const CCodebook& cb = *b->codebooks[0];
        EXPECT_EQ(cb.gain3, 0.5f);
        EXPECT_EQ(cb.E, 2);
        ASSERT_EQ(b->frames.size(), 2u);
        const CSpecFrm& f = b->frames[0];
        EXPECT_EQ(f.values, (std::vector<int16_t>{5, -4, 9})) << v;
        EXPECT_EQ(f.indices, std::vector<uint16_t>{2});
        EXPECT_EQ(f.gains, std::vector<uint16_t>{65535});
        EXPECT_EQ(f.peak_samp, v >= 4.0999f ? 77 : 0) << v;
        EXPECT_EQ(b->frames[1].kind(), CSpecFrm::kEmpty);
        EXPECT_EQ(b->block_403[1], (v >= 4.0299f && v < 4.0999f) ? 0xb2u : 0u) << v;
        EXPECT_EQ(b->tail_value2, -2);
        // The section positions are those of the counts.
        EXPECT_EQ(b->codebook_pos, 80 + 4 + 12);
        EXPECT_GT(b->note_desc_pos, b->codebook_pos);
        EXPECT_GT(b->frame_pos, b->note_desc_pos);

        b->init_instr_runtime();
        EXPECT_EQ(b->usable_frm_count, 2);
        EXPECT_EQ(b->log2_size, 10);
        EXPECT_FLOAT_EQ(b->note_descs[0]->f0, pitch2freq.note_freq[60]);

        // Written again it is a newest-layout file that reads back to the same image.
        std::string image = write_instr(*b);
        EXPECT_FLOAT_EQ(b->get_version(), v < 4.3f ? 4.3f : v);
        auto again = read_image(image, &diag);
        ASSERT_TRUE(again) << v << " " << diag;
        EXPECT_EQ(write_instr(*again), image) << v;
        auto* a = static_cast<CInstrBase*>(again.get());
        EXPECT_EQ(a->frames[0].values, f.values);
        EXPECT_EQ(a->frames[0].peak_samp, f.peak_samp);
        EXPECT_EQ(a->codebooks[0]->type, CCodebook::kRect);
        EXPECT_EQ(static_cast<uint8_t>(image[70]), 72);
        EXPECT_EQ(static_cast<uint8_t>(image[71]), 48);
    }
}

std::string old_or_current_desc(float v)
{
    if (v < 4.2999f)
        return old_desc_record(v, true);
    CNoteDescNew d;
    d.first_frm = 0;
    d.block_start_frm = 0;
    d.last_frm = 1;
    d.attack_end_frm = 0;
    d.release_frm = -1;
    d.last_sus_frm = 1;
    d.note = 60;
    d.sustain_cb = 0;
    return bytes_of([&](CIsrOut& o) { d.write_on_stream(o, v); });
}

// The class that the loader makes for a synthetic file of a family: every synthetic
// family has a note model.
const std::type_info& synthetic_class(int16_t family)
{
    switch (family) {
    case 2: return typeid(CInstrPizz);
    case 3: return typeid(CInstrBrass);
    case 6: return typeid(CInstrTrem);
    case 7: return typeid(CInstrHarm);
    default: return typeid(CInstrSulpont);
    }
}

TEST(SyntheticInstruments, EveryFileReadsBackAndWritesAgainByteForByte)
{
    std::string dir = temp_dir("synth");
    std::string err;
    ASSERT_TRUE(write_synthetic_instruments(dir, &err)) << err;
    // The folder holds exactly the files the factory programs load, the old-layout ones
    // included: a file of every name the loader asks for, and nothing else.
    std::vector<std::string> written, wanted(std::begin(kInstrumentNames), std::end(kInstrumentNames));
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        written.push_back(entry.path().stem().string());
    std::sort(written.begin(), written.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(written, wanted);
    const char* const first_six[] = {"hornb", "violinpizz", "violintrem", "violinharmnat", "violinsulpont", "violinsulponttrem"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(kSynthInstruments[i].name, first_six[i]);
    for (int i = 0; i < kNumSynthInstruments; ++i) {
        const SynthInstrumentSpec& spec = kSynthInstruments[i];
        ASSERT_TRUE(spec.family == 2 || spec.family == 3 || spec.family == 6 || spec.family == 7 || spec.family == 8)
            << spec.name;
        std::string image = file_bytes(dir + "/" + spec.name + ".isr");
        std::string diag;
        auto instr = read_image(image, &diag);
        ASSERT_TRUE(instr) << spec.name << ": " << diag;
        const auto& read_back = *instr;
        EXPECT_EQ(typeid(read_back), synthetic_class(spec.family)) << spec.name;
        EXPECT_EQ(saved_image(*instr), image) << spec.name;
        // A reader that does not know the check reads the file whole and finds nothing
        // wrong in what follows its last section.
        std::istringstream whole(image);
        std::unique_ptr<CInstr> unaware(create_instr_from_stream(whole, &diag));
        ASSERT_TRUE(unaware) << spec.name << ": " << diag;
        const auto stop = static_cast<uint64_t>(whole.tellg());
        EXPECT_EQ(instr_structure_fault(*unaware, image.size() - stop), "") << spec.name;

        // The frames sound at the recorded pitch: harmonic h at bin 2h, odd bins low.
        auto* b = static_cast<CInstrBase*>(instr.get());
        // One recording a note; sul ponticello adds seven slur recordings, the pizzicato
        // strings record their takes of every note and two release sounds, the horn its quick,
        // accent and slur recordings on the same frames.
        if (spec.family == 3)
            ASSERT_GT(b->note_descs.size(), 4u);
        else
            ASSERT_EQ(b->note_descs.size(), spec.family == 2 ? 4u * spec.takes + 2u : spec.family == 8 ? 11u : 4u);
        const CNoteDescNew& d = **std::find_if(b->note_descs.begin(), b->note_descs.end(),
                                               [&](const auto& x) { return x->note == spec.notes[1]; });
        EXPECT_EQ(d.note, spec.notes[1]);
        EXPECT_LT(d.loop_start_frm, d.loop_end_frm);
        EXPECT_GT(d.release_frm, d.attack_end_frm);
        const CSpecFrm& f = b->frames[static_cast<size_t>(d.attack_end_frm + 1)];
        ASSERT_EQ(f.kind(), CSpecFrm::kRectVQ);
        // Decoded and turned back into time samples, the frame holds two equal periods
        // under the analysis window.
        const CCodebookRect& cb = static_cast<const CCodebookRect&>(*b->codebooks[0]);
        const int n = 1024;
        std::vector<double> re(n / 2 + 1, 0.0), im(n / 2 + 1, 0.0);
        double m = cb.gain / 32767.0;
        re[0] = f.values[0] * m;
        for (int k = 1; k < cb.E; ++k) {
            re[k] = f.values[static_cast<size_t>(2 * k - 1)] * m;
            im[k] = f.values[static_cast<size_t>(2 * k)] * m;
        }
        int bin = cb.E;
        for (size_t g = 0; g < f.indices.size(); ++g) {
            const float* w = cb.words.data() + static_cast<size_t>(f.indices[g]) * cb.words.col_stride;
            double a = f.gains[g] * static_cast<double>(cb.gain_step);
            for (int k = 0; k < cb.dim; ++k, ++bin) {
                re[static_cast<size_t>(bin)] = w[2 * k] * a;
                im[static_cast<size_t>(bin)] = w[2 * k + 1] * a;
            }
        }
        auto raw = [&](int i) {
            double x = re[0];
            for (int k = 1; k < bin; ++k)
                x += 2.0 * (re[static_cast<size_t>(k)] * std::cos(2.0 * M_PI * k * i / n) -
                            im[static_cast<size_t>(k)] * std::sin(2.0 * M_PI * k * i / n));
            return x / n / std::pow(std::sin(M_PI * i / n), 1.5);
        };
        double peak = 0.0, worst = 0.0;
        for (int i = 200; i < 312; ++i) {
            peak = std::max(peak, std::fabs(raw(i)));
            worst = std::max(worst, std::fabs(raw(i) - raw(i + n / 2)));
        }
        EXPECT_GT(peak, 0.05) << spec.name;
        EXPECT_LT(worst, 0.02 * peak) << spec.name;
        b->init_instr_runtime();
        EXPECT_EQ(b->usable_frm_count, static_cast<int32_t>(b->frames.size()));
    }
    std::filesystem::remove_all(dir);
}

TEST(InstrumentFile, DamagedFilesAreRefusedWithADiagnostic)
{
    std::string image = write_instr(*build_synthetic_instrument(kSynthInstruments[1]));
    auto read = read_image(image);
    ASSERT_TRUE(read);
    auto* base = static_cast<CInstrBase*>(read.get());
    const size_t cb_pos = 80 + 4 + 4 * base->pitch_track.size();
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string s = image;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    auto le32 = [](int32_t v) { return bytes_of([&](CIsrOut& o) { o.i32(v); }); };
    struct Case { const char* what; std::string image; };
    const Case cases[] = {
        {"pitch track count beyond the data", patched(80, le32(0x40000000))},
        {"negative pitch track count", patched(80, le32(-1))},
        {"codebook count beyond the data", patched(cb_pos, le32(100000))},
        {"index bits 0", patched(cb_pos + 9, le32(0))},
        {"index bits 17", patched(cb_pos + 9, le32(17))},
        {"descriptor count beyond the limit", patched(static_cast<size_t>(base->note_desc_pos), le32(40000))},
        {"descriptor frame beyond the frames", patched(static_cast<size_t>(base->note_desc_pos) + 4, le32(100000))},
        {"frame count beyond the data", patched(static_cast<size_t>(base->frame_pos), le32(0x7fffffff))},
        {"no family code", image.substr(0, 5)},
    };
    for (const Case& c : cases) {
        std::string diag;
        EXPECT_FALSE(read_image(c.image, &diag)) << c.what;
        EXPECT_FALSE(diag.empty()) << c.what;
    }
    // Every truncation of a good file is refused.
    for (size_t len = 0; len < image.size() - 4; len += 1 + len / 7) {
        EXPECT_FALSE(read_image(image.substr(0, len))) << len;
    }
    // The reserved value at the end is not read.
    EXPECT_TRUE(read_image(image.substr(0, image.size() - 4)));
}

TEST(InstrumentFile, ACodebookOfUnknownTypeLeavesItsSlotEmpty)
{
    auto built = build_synthetic_instrument(kSynthInstruments[1]);
    std::string image = write_instr(*built);
    const size_t cb_pos = 80 + 4 + 4 * built->pitch_track.size();
    const int32_t count = static_cast<int32_t>(built->codebooks.size());
    // One more codebook record, of type 7: its type byte is all the reader takes of it.
    auto read = read_image(image);
    ASSERT_TRUE(read);
    const size_t desc_pos = static_cast<size_t>(static_cast<CInstrBase*>(read.get())->note_desc_pos);
    image.replace(cb_pos, 4, bytes_of([&](CIsrOut& o) { o.i32(count + 1); }));
    image.insert(desc_pos, 1, '\x07');
    std::string diag;
    read = read_image(image, &diag);
    ASSERT_TRUE(read) << diag;
    auto* base = static_cast<CInstrBase*>(read.get());
    ASSERT_EQ(base->codebooks.size(), static_cast<size_t>(count + 1));
    EXPECT_FALSE(base->codebooks.back());
    EXPECT_EQ(base->note_descs.size(), built->note_descs.size());
    EXPECT_EQ(base->frames.size(), built->frames.size());
    // No record stands for an empty slot: the instrument is not written.
    std::ostringstream os;
    EXPECT_FALSE(base->write_on_stream(os));
}

TEST(InstrumentFile, ReadFailureLeavesTheInstrumentAsItWas)
{
    auto instr = build_synthetic_instrument(kSynthInstruments[0]);
    std::string image = write_instr(*instr);
    size_t frames = instr->frames.size();
    const size_t descs = instr->note_descs.size();
    std::istringstream cut(image.substr(6, 3000));
    EXPECT_FALSE(instr->read_from_stream(cut));
    EXPECT_FALSE(instr->read_error.empty());
    EXPECT_EQ(instr->frames.size(), frames);
    EXPECT_EQ(instr->note_descs.size(), descs);
}

TEST(InstrumentFile, SaveReportsWhetherTheFileWasWritten)
{
    auto instr = build_synthetic_instrument(kSynthInstruments[2]);
    std::string dir = temp_dir("save");
    instr->set_path(dir + "/missing/violintrem.isr");
    EXPECT_FALSE(instr->save());
    instr->set_path(dir + "/violintrem.isr");
    EXPECT_TRUE(instr->save());
    const std::string saved = saved_image(*instr);
    EXPECT_EQ(file_bytes(dir + "/violintrem.isr"), saved);
    // A frame that its codebook cannot code makes the save fail, and leaves the file
    // that was there as it was.
    instr->frames[0].values.pop_back();
    EXPECT_FALSE(instr->save());
    EXPECT_EQ(file_bytes(dir + "/violintrem.isr"), saved);
    std::filesystem::remove_all(dir);
}

namespace {

// Registers the instruments loaded from a folder for one test and removes them after.
struct RegistryScope
{
    size_t before = CSynthCore::_instrs.size();
    // The registry as it was, and no line kept about the files this scope loaded.
    ~RegistryScope()
    {
        instr_forget_load_problems();
        CTalvexMutex lock(CSynthCore::_mutex_object);
        while (CSynthCore::_instrs.size() > before) {
            delete CSynthCore::_instrs.back();
            CSynthCore::_instrs.pop_back();
        }
    }
};

struct DataDirScope
{
    explicit DataDirScope(const std::string& dir) { setenv("TALVEX_DATA_DIR", dir.c_str(), 1); }
    ~DataDirScope() { unsetenv("TALVEX_DATA_DIR"); }
};

}  // namespace

TEST(InstrumentLoading, EveryFileJoinsTheRegistryOnceWithItsClassNameAndVersion)
{
    std::string dir = temp_dir("load");
    ASSERT_TRUE(write_synthetic_instruments(dir, nullptr));
    // A family without a note model, an old-format file and a damaged file.
    {
        auto plain = read_image(small_file(4.4f, 5));
        ASSERT_TRUE(plain);
        std::ofstream(dir + "/flute.isr", std::ios::binary) << write_instr(*plain);
        // An old version with no body is refused like any other file that ends early.
        std::ofstream(dir + "/bassoon.isr", std::ios::binary) << bytes_of([](CIsrOut& o) { o.f32(3.0998f); });
        std::ofstream(dir + "/trumpet.isr", std::ios::binary) << small_file(4.4f, 3).substr(0, 120);
        // A missing file.
        std::filesystem::remove(dir + "/bass.isr");
    }
    RegistryScope registry;
    DataDirScope data(dir);

    std::string first = capture_debug_lines([] { load_all_instruments(); });

    struct Expect { std::string name; const std::type_info& cls; float version; bool new_engine, old_engine; };
    // Every new-layout synthetic file but the damaged and the missing one, the plain
    // family and the old-format files that read.
    std::vector<Expect> expect;
    for (const SynthInstrumentSpec& spec : kSynthInstruments)
        if (std::string(spec.name) != "trumpet" && std::string(spec.name) != "bass")
            expect.push_back({spec.name, synthetic_class(spec.family), 4.4f, true, false});
    expect.push_back({"flute", typeid(CInstrBase), 4.4f, false, false});
    for (const char* name : {"oboe", "enghorn", "clarinet", "horn"})
        expect.push_back({name, typeid(CInstrOld), 3.0f, false, true});
    EXPECT_EQ(expect.size(), 38u);
    EXPECT_EQ(CSynthCore::_instrs.size(), registry.before + expect.size());
    for (const Expect& e : expect) {
        CInstr* instr = CInstrList::find_instr(e.name);
        ASSERT_TRUE(instr) << e.name;
        EXPECT_EQ(typeid(*instr), e.cls) << e.name;
        EXPECT_EQ(instr->name, e.name);
        EXPECT_EQ(instr->get_path(), dir + "/" + e.name + ".isr");
        EXPECT_EQ(instr->get_version(), e.version) << e.name;
        EXPECT_EQ(plays_in_new_engine(instr), e.new_engine) << e.name;
        EXPECT_EQ(plays_in_old_engine(instr), e.old_engine) << e.name;
    }
    EXPECT_FALSE(CInstrList::find_instr("bass"));
    EXPECT_FALSE(CInstrList::find_instr("trumpet"));
    EXPECT_NE(first.find("instrument file " + dir + "/trumpet.isr refused: "), std::string::npos) << first;
    EXPECT_FALSE(CInstrList::find_instr("bassoon"));
    EXPECT_NE(first.find("instrument file " + dir + "/bassoon.isr refused: "), std::string::npos);
    EXPECT_NE(first.find("instrument file " + dir + "/flute.isr cannot play: family code 5"), std::string::npos);
    size_t lines = 0;
    for (size_t p = first.find("get_instr_path::"); p != std::string::npos; p = first.find("get_instr_path::", p + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(kNumInstrumentNames));

    // The voices and events that the engines may hold at once are in memory before any
    // block is processed: every free block of them was written by the loading.
    const unsigned engines = static_cast<unsigned>(std::max<size_t>(1, CSynthCore::_instance_list.size()));
    struct Need
    {
        CStaticPool* pool;
        unsigned blocks;
    };
    for (const Need& need : {Need{&CSynthCore::_voice_pool, engines * kVoicesPerEngine},
                             Need{&CNoteOnEvent::_note_on_event_pool, engines * CNoteOnEvent::kPerEngine},
                             Need{&CSimpleEvent::_simple_event_pool, engines * CSimpleEvent::kPerEngine}}) {
        CStaticPool& pool = *need.pool;  // grown when engines are made
        for (uint32_t i = 0; i < std::min(need.blocks, pool.block_count); ++i)
            if (!pool.is_handed_out(pool.blocks[i]))
                ASSERT_TRUE((pool.resident_map[i / 32] >> (i % 32)) & 1u) << i;
    }

    // A second processor's loading opens nothing that is registered and prints
    // nothing for it; only the names still missing are tried again.
    size_t registered = CSynthCore::_instrs.size();
    CInstr* horn = CInstrList::find_instr("hornb");
    std::string second = capture_debug_lines([] { load_all_instruments(); });
    EXPECT_EQ(CSynthCore::_instrs.size(), registered);
    EXPECT_EQ(CInstrList::find_instr("hornb"), horn);
    EXPECT_EQ(second.find("hornb"), std::string::npos);
    EXPECT_NE(second.find("get_instr_path::" + dir + "/bass.isr"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(InstrumentLoading, DamagedFilesAreRefusedAndNamedOnStandardErrorEvenWhenQuiet)
{
    std::string dir = temp_dir("damaged");
    ASSERT_TRUE(write_synthetic_instruments(dir, nullptr));
    auto zero = [](std::string& image, size_t from, size_t n) {
        for (size_t i = from; i < std::min(image.size(), from + n); ++i)
            image[i] = '\0';
    };
    // Where each section of a new-layout file begins.
    auto sections = [](const std::string& image) {
        auto instr = read_image(image);
        const auto* base = dynamic_cast<const CInstrBase*>(instr.get());
        return base ? std::pair<size_t, size_t>(base->note_desc_pos, base->frame_pos) : std::pair<size_t, size_t>(0, 0);
    };
    auto flip = [](std::string& image, size_t from, size_t n) {
        for (size_t i = from; i < std::min(image.size(), from + n); ++i)
            image[i] = static_cast<char>(~image[i]);
    };
    const char* const kCheck = "damaged: its bytes do not match its check (CRC-32)";
    // The damage a file meets on a disk or in a copy: cut short, its end zeroed, a
    // region zeroed, bytes changed. Each case's file is refused and named with the
    // reason. The files of ours carry their check, which refuses damage that the
    // structure would not show; a file without it (older, or from elsewhere) is
    // refused where its structure shows the damage.
    const struct
    {
        const char* name;
        bool with_check;  // the file as written, or without its check
        const char* why;  // what the line says after "refused: "
        std::function<void(std::string&)> damage;
    } cases[] = {
        // Cut short: the check goes with its end, and the file ends early.
        {"cello", true, "", [](std::string& f) { f.resize(f.size() / 2); }},
        // An old-layout file whose band levels sit in its last KiB.
        {"flute", true, "no band levels", [&](std::string& f) { zero(f, f.size() - 1024, 1024); }},
        // The descriptor section zeroed: nothing could sound a note of the range.
        {"violin", false, "no note descriptor", [&](std::string& f) {
             const auto [descs, frames] = sections(f);
             zero(f, descs, frames - descs);
         }},
        // Zeroed frames read as empty frames: the notes they carry have nothing to play.
        {"viola", true, "only empty frames", [&](std::string& f) {
             const size_t frames = sections(f).second + 4;
             zero(f, frames, f.size() - frames);
         }},
        {"cellotrem", false, "", [&](std::string& f) { const size_t frames = sections(f).second + 4; zero(f, frames + 64, 2048); }},
        // Damage that leaves every section readable: only the check shows it. 4 KiB
        // zeroed in the middle of an old-layout file, 16 bytes flipped in the frames, the
        // instrument's level (a float of its head) changed, one byte of the descriptors.
        {"bassoon", true, kCheck, [&](std::string& f) { zero(f, f.size() / 2, 4096); }},
        {"enghorn", true, kCheck, [&](std::string& f) { flip(f, f.size() / 2, 16); }},
        {"hornb", true, kCheck, [&](std::string& f) { f[49] = static_cast<char>(f[49] ^ 0x01); }},
        {"violinpizz", true, kCheck, [&](std::string& f) { flip(f, sections(f).first + 40, 1); }},
        // A byte lost or added before the check: the check covers other bytes.
        {"violintrem", true, "damaged: its check covers", [&](std::string& f) { f.erase(f.size() / 3, 1); }},
        {"violinharmnat", true, "damaged: its check covers", [&](std::string& f) { f.insert(f.size() / 3, 1, 'x'); }},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name + ".isr";
        std::string image = file_bytes(path);
        ASSERT_GT(image.size(), 4096u + 2048u) << c.name;
        ASSERT_TRUE(isr_read_check(image.data(), image.size()).present) << c.name;
        if (!c.with_check)
            image = without_check(image);
        c.damage(image);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
    }
    RegistryScope registry;
    DataDirScope data(dir);
    // The refusals are written with the diagnostic lines off, one line each.
    const bool was_quiet = debug_printf_set_quiet(true);
    debug_printf_flush();
    testing::internal::CaptureStderr();
    load_all_instruments();
    debug_printf_flush();
    const std::string err = testing::internal::GetCapturedStderr();
    debug_printf_set_quiet(was_quiet);

    size_t lines = 0;
    for (char ch : err)
        lines += ch == '\n';
    EXPECT_EQ(lines, std::size(cases)) << err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CInstrList::find_instr(c.name));
        const std::string line = "TalvexEnsemble: instrument file " + dir + "/" + c.name + ".isr refused: ";
        const size_t at = err.find(line);
        ASSERT_NE(at, std::string::npos) << err;
        const std::string rest = err.substr(at + line.size(), err.find('\n', at) - at - line.size());
        EXPECT_FALSE(rest.empty());
        EXPECT_NE(rest.find(c.why), std::string::npos) << rest;
        // The instrument report of the instrument says the same.
        EXPECT_EQ(instr_load_problem(c.name), line + rest);
    }
    // Every other file of the writer, both layouts, loads.
    EXPECT_EQ(CSynthCore::_instrs.size(), registry.before + kNumInstrumentNames - std::size(cases));

    // A channel on a program that plays a refused file: the engine's instrument report
    // of the channel is that line; one on a sound instrument reports its notes only.
    {
        std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
        core->update_instr_ptrs();
        auto program_of = [&](const char* instr) {
            for (const CRefcntPtr<CInstrProgram>& p : core->program_list)
                if (p && !p->playing_modes.empty() && instr_stem(p->playing_modes[0]->instr_name) == instr)
                    return p;
            return CRefcntPtr<CInstrProgram>();
        };
        const CRefcntPtr<CInstrProgram> cello = program_of("cello"), bass = program_of("bass");
        ASSERT_TRUE(cello && bass);
        core->channels[3]->chan_new.set_program(cello, 0, false);
        core->channels[4]->chan_new.set_program(bass, 0, false);
        EXPECT_EQ(core->gen_instr_doc(3), instr_load_problem("cello") + "\n");
        const std::string bass_report = core->gen_instr_doc(4);
        EXPECT_EQ(bass_report.find("refused"), std::string::npos);
        EXPECT_EQ(bass_report.rfind("********** NOTE 0 **********\n", 0), 0u) << bass_report.substr(0, 80);
    }
    // Files that are gone lose their lines.
    std::filesystem::remove_all(dir);
    for (const auto& c : cases) {
        EXPECT_FALSE(load_instr_file(c.name));
        EXPECT_EQ(instr_load_problem(c.name), "") << c.name;
    }
}

TEST(InstrumentLoading, ZeroedFramesAreRefusedOrEveryNoteSounds)
{
    // Zeros anywhere in the frame section of the cello (a KiB, or 64 bytes within
    // frames' data): the file is refused, or every note of its descriptors sounds while
    // held (zero bytes read as empty frames once started notes that held silence).
    // The file without its check (as an older writer wrote it), so that its structure
    // is what decides: the check would refuse every case.
    std::string dir = temp_dir("zeroed");
    ASSERT_TRUE(write_synthetic_instruments(dir, nullptr));
    const std::string path = dir + "/cello.isr";
    const std::string sound = without_check(file_bytes(path));
    auto intact = read_image(sound);
    const auto* base = dynamic_cast<const CInstrBase*>(intact.get());
    ASSERT_TRUE(base);
    std::vector<int> notes;
    for (const auto& d : base->note_descs)
        if (std::find(notes.begin(), notes.end(), d->note) == notes.end())
            notes.push_back(d->note);
    DataDirScope data(dir);
    int refused = 0, played = 0;
    std::vector<std::pair<size_t, size_t>> regions;
    for (size_t at = static_cast<size_t>(base->frame_pos); at < sound.size(); at += 512)
        regions.push_back({at, 1024});
    for (size_t at = static_cast<size_t>(base->frame_pos) + 100; at < sound.size(); at += 1499)
        regions.push_back({at, 64});
    for (const auto& [at, length] : regions) {
        SCOPED_TRACE(std::to_string(length) + " bytes zeroed from byte " + std::to_string(at));
        std::string image = sound;
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + length)), '\0');
        std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
        RegistryScope registry;
        testing::internal::CaptureStderr();  // the refusal lines
        const bool loaded = load_instr_file("cello");
        debug_printf_flush();
        testing::internal::GetCapturedStderr();
        if (!loaded) {
            EXPECT_EQ(instr_load_problem("cello").find("TalvexEnsemble: instrument file " + path + " refused: "), 0u);
            ++refused;
            continue;
        }
        ++played;
        // The cello program chosen by MIDI, as a musician does; each note held 0.75 s.
        PhraseEngine eng(44100.0);
        int program = 0;
        char name[64];
        for (; program < eng.core->get_program_cnt(); ++program) {
            eng.core->get_program_name(program, name);
            if (std::string(name) == "cello")
                break;
        }
        ASSERT_LT(program, eng.core->get_program_cnt());
        eng.choose_program(eng.core->get_bank(program, 0) >> 7, eng.core->get_patch(program, 0));
        for (int note : notes) {
            const size_t start = eng.play({{note, 0.0, 0.75, 100}}, 0.8);
            const double held = eng.rms(eng.at(start, 0.2), eng.at(start, 0.7));
            EXPECT_GT(20.0 * std::log10(held + 1e-15), -70.0) << "note " << note;
        }
    }
    // (Zeros in this writer's frames always break the records' structure: every case
    // is refused. A file that is taken plays.)
    EXPECT_EQ(refused + played, static_cast<int>(regions.size()));
    EXPECT_GT(refused, 0);
    RegistryScope registry;  // the sound file loads again, and its old line is gone
    std::ofstream(path, std::ios::binary | std::ios::trunc) << sound;
    EXPECT_TRUE(load_instr_file("cello"));
    EXPECT_EQ(instr_load_problem("cello"), "");
    std::filesystem::remove_all(dir);
}

TEST(InstrumentLoading, StemsAndReload)
{
    struct Case { const char* path; const char* stem; };
    const Case cases[] = {{"/a/b/violin.isr", "violin"}, {"C:\\x\\viola.old.isr", "viola.old"},
                          {"disk:cello", "cello"}, {"/a.b/bass", "bass"}, {"plain", "plain"}};
    for (const Case& c : cases)
        EXPECT_EQ(instr_stem(c.path), c.stem) << c.path;

    std::string dir = temp_dir("reload");
    ASSERT_TRUE(write_synthetic_instruments(dir, nullptr));
    std::string path = dir + "/violinpizz.isr";
    std::ifstream in(path, std::ios::binary);
    std::unique_ptr<CInstr> instr(create_instr_from_stream(in, nullptr));
    in.close();
    ASSERT_TRUE(instr);
    instr->set_path(path);
    auto* b = static_cast<CInstrBase*>(instr.get());
    b->note_descs.clear();
    instr->reload_from_isr_file(nullptr);
    EXPECT_EQ(b->note_descs.size(), 14u);  // three takes of four notes, two release sounds
    EXPECT_GT(b->note_descs[0]->f0, 0.0f);
    // A file that no longer reads leaves the instrument unchanged.
    std::string head = file_bytes(path).substr(0, 300);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << head;
    instr->reload_from_isr_file(nullptr);
    EXPECT_EQ(b->note_descs.size(), 14u);
    EXPECT_EQ(instr->get_version(), 4.4f);
    std::filesystem::remove_all(dir);
}

TEST(InstrumentRuntime, VelocityCurvePitchTableAndRuntimeData)
{
    CInstrBase strings, brass;
    strings.set_instr_family(2);
    brass.set_instr_family(3);
    struct Case { int v; float brass, other; };
    const Case cases[] = {{127, 1.0f, 1.0f}, {0, 0.0f, 0.0f}, {64, 0.185f, 0.381f}, {96, 0.454f, 0.657f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(brass.norm_velocity(static_cast<signed char>(c.v)), c.brass, 1e-3f) << c.v;
        EXPECT_NEAR(strings.norm_velocity(static_cast<signed char>(c.v)), c.other, 1e-3f) << c.v;
    }
    EXPECT_EQ(pitch2freq[69], 440.0f);
    EXPECT_EQ(pitch2freq[128], 1.0f);
    EXPECT_NEAR(pitch2freq[227], std::pow(2.0f, 0.99f / 12.0f), 1e-6f);
    EXPECT_EQ(pitch2freq.note_f0(-5), pitch2freq[0]);
    EXPECT_EQ(pitch2freq.note_f0(300), pitch2freq[127]);
    EXPECT_FLOAT_EQ(pitch2freq.pitch_f0(69.5f), 440.0f * pitch2freq[178]);

    CInstrBase b;
    b.pow2_size = 1024;
    b.pitch_track.assign(5, 60.0f);
    b.frames.resize(3);
    b.note_descs.emplace_back(new CNoteDescNew());
    b.note_descs[0]->note = 200;
    b.init_instr_runtime();
    EXPECT_EQ(b.usable_frm_count, 3);
    EXPECT_EQ(b.log2_size, 10);
    EXPECT_EQ(b.note_descs[0]->f0, pitch2freq[127]);
    b.frames.resize(9);
    b.pow2_size = 0;  // no logarithm: the field holds 0
    b.init_instr_runtime();
    EXPECT_EQ(b.usable_frm_count, 5);
    EXPECT_EQ(b.log2_size, 0);
}
