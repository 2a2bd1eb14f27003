// Instrument files of the old layout: the header, tracks, records and trailer, what
// reading normalises, the writer, damaged files, and the model derived at load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "instruments/InstrLoader.h"
#include "instruments/IsrCheck.h"
#include "old_engine/InstrOld.h"
#include "old_engine/OldScoreCurves.h"
#include "synthetic/SynthOldInstruments.h"

namespace {

std::string image_of(CInstrOld& instr)
{
    std::ostringstream os;
    EXPECT_TRUE(instr.write_on_stream(os));
    return os.str();
}

std::string bytes_of(const std::function<void(CIsrOut&)>& fill)
{
    std::ostringstream os;
    CIsrOut out(os);
    fill(out);
    return os.str();
}

std::unique_ptr<CInstrOld> read_old(const std::string& image, std::string* diag = nullptr)
{
    std::istringstream is(image);
    std::string d;
    std::unique_ptr<CInstr> instr(create_instr_from_stream(is, &d));
    if (diag)
        *diag = d;
    auto* old = dynamic_cast<CInstrOld*>(instr.get());
    if (old)
        instr.release();
    return std::unique_ptr<CInstrOld>(old);
}

template <typename T>
T at(const std::string& s, size_t off)
{
    T v;
    std::memcpy(&v, s.data() + off, sizeof(T));
    return v;
}

template <typename T>
void put(std::string& s, size_t off, T v)
{
    std::memcpy(&s[off], &v, sizeof(T));
}

std::unique_ptr<CInstrOld> empty_old()
{
    auto instr = std::make_unique<CInstrOld>();
    instr->set_version(3.0f);
    return instr;
}

// The bytes of one descriptor written alone.
std::string desc_bytes(const CNoteDescOld& d)
{
    return bytes_of([&](CIsrOut& o) { d.write_on_stream(o); });
}

// An instrument file whose only descriptor record is given as bytes.
std::string file_with_desc(const std::string& desc)
{
    std::string img = image_of(*empty_old());
    // Descriptor count at 50 (after the six empty tracks); the record follows it.
    put<int32_t>(img, 50, 1);
    img.insert(54, desc);
    return img;
}

}  // namespace

TEST(OldInstrFile, HeaderOffsetsAndEmptyCounts)
{
    auto instr = empty_old();
    instr->head_reserved = 77;
    instr->hop = 300;
    instr->log2_hop = 3;
    instr->rate = 48000.0;
    instr->num_frames = 1234;
    instr->family = 3;
    instr->patch = -1;
    std::string img = image_of(*instr);
    EXPECT_EQ(at<float>(img, 0), 3.0f);
    EXPECT_EQ(at<int32_t>(img, 4), 77);
    EXPECT_EQ(at<int32_t>(img, 8), 300);
    EXPECT_EQ(at<int16_t>(img, 12), 3);
    EXPECT_EQ(at<double>(img, 14), 48000.0);
    EXPECT_EQ(at<int32_t>(img, 22), 1234);
    // Six empty tracks, then the descriptor, transient and noise counts, all 0, and
    // the trailer at once; the family is the last field.
    for (size_t off = 26; off < 62; off += 4)
        EXPECT_EQ(at<int32_t>(img, off), 0) << off;
    EXPECT_EQ(at<int16_t>(img, img.size() - 2), 3);

    auto back = read_old(img);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hop, 300);
    EXPECT_EQ(back->rate, 48000.0);
    EXPECT_EQ(back->num_frames, 1234);
    EXPECT_TRUE(back->note_descs.empty() && back->transients.empty() && back->noises.empty());
    EXPECT_EQ(back->get_patch(), -1);
    // The run-time log2 of the hop is what is written back.
    back->init_instr_runtime();
    EXPECT_EQ(back->log2_hop, 8);
    EXPECT_EQ(at<int16_t>(image_of(*back), 12), 8);
}

TEST(OldInstrFile, SyntheticInstrumentsReadBackAndWriteAgainByteForByte)
{
    for (const SynthOldInstrumentSpec& spec : kSynthOldInstruments) {
        auto instr = build_synthetic_old_instrument(spec);
        // A noise record, a name and band filters, so that every record kind is present.
        auto noise = std::make_unique<CNoiseDesc>();
        noise->samples = {1, -2, 3, -4, 5, -6, 7, -8};
        noise->loop_end = 8;
        noise->levels = {0.25f};
        noise->loop_starts = {3};
        noise->desc_ix = 1;
        instr->noises.push_back(std::move(noise));
        instr->note_descs[0]->name = "attack";
        instr->note_descs[0]->band_codes[3] = 0;
        instr->note_descs[0]->band_coefs.alloc_columns(2, 2);
        instr->note_descs[0]->band_noise = {0.5f};
        instr->note_descs[1]->pitch_code = 2;
        instr->note_descs[1]->pitch_coefs = {1.0f, 2.0f};
        instr->note_descs[1]->pitch_noise = 0.125f;
        instr->init_instr_runtime();
        const std::string img = image_of(*instr);
        std::string diag;
        auto back = read_old(img, &diag);
        ASSERT_TRUE(back) << spec.name << ": " << diag;
        EXPECT_EQ(back->get_version(), 3.0f);
        EXPECT_EQ(back->note_descs.size(), instr->note_descs.size());
        EXPECT_EQ(back->note_descs[0]->name, "attack");
        EXPECT_EQ(back->note_descs[1]->pitch_coefs, (std::vector<float>{1.0f, 2.0f}));
        EXPECT_EQ(back->noises.back()->loop_end, 8);
        EXPECT_EQ(back->family, spec.family);
        EXPECT_EQ(image_of(*back), img) << spec.name;
    }
}

// The breath noise of the synthetic instruments plays as a real recording's would: its
// loop lies inside the recording, after an onset, and neither the loop nor the onset
// carries a mean.
TEST(OldInstrFile, SyntheticBreathNoiseLoopsInsideItsRecordingWithoutAMean)
{
    for (const SynthOldInstrumentSpec& spec : kSynthOldInstruments) {
        auto instr = build_synthetic_old_instrument(spec);
        ASSERT_FALSE(instr->noises.empty()) << spec.name;
        for (const auto& nz : instr->noises) {
            ASSERT_EQ(nz->loop_end, static_cast<int32_t>(nz->samples.size())) << spec.name;
            ASSERT_FALSE(nz->loop_starts.empty()) << spec.name;
            const int64_t start = static_cast<int64_t>(instr->hop) * nz->loop_starts[0];
            EXPECT_GT(start, 0) << spec.name;
            EXPECT_LT(start, nz->loop_end / 2) << spec.name;
            const CNoiseDesc::PlayLoop loop = nz->play_loop(instr->hop);
            EXPECT_EQ(loop.start, static_cast<uint32_t>(start)) << spec.name;
            EXPECT_EQ(loop.end, static_cast<uint32_t>(nz->loop_end)) << spec.name;
            int64_t onset = 0, looped = 0, square = 0;
            for (int32_t i = 0; i < nz->loop_end; ++i) {
                const int x = nz->samples[static_cast<size_t>(i)];
                (i < start ? onset : looped) += x;
                square += x * x;
            }
            EXPECT_EQ(onset, 0) << spec.name;
            EXPECT_EQ(looped, 0) << spec.name;
            // Noise, not near silence: an rms of some 18 of the 8-bit range.
            EXPECT_GT(static_cast<double>(square) / nz->loop_end, 12.0 * 12.0) << spec.name;
        }
    }
}

TEST(OldInstrFile, DescriptorNormalisations)
{
    CNoteDescOld plain;
    plain.band_codes = {};
    const std::string bare = desc_bytes(plain);
    // The tail after the band codes: pitch code, level code, empty name, reserved.
    const size_t tail = 2 + 2 + 4 + 2;
    const std::string head = bare.substr(0, bare.size() - tail - 4);
    const std::string rest = bare.substr(bare.size() - tail);
    // An empty name is its length 0 alone.
    EXPECT_EQ(at<int32_t>(bare, bare.size() - 6), 0);

    // Three band codes other than -1: three pairs in the file, the third is held.
    auto pair = [](float v) {
        return bytes_of([&](CIsrOut& o) {
            EMatrix<float> m;
            m.alloc_columns(1, 2);
            m.data()[0] = v;
            m.data()[1] = v + 1;
            m.write_on_stream(o);
            o.count(1);
            o.f32(-v);
        });
    };
    std::string codes = bytes_of([](CIsrOut& o) { o.count(4); o.i16(0); o.i16(-1); o.i16(3); o.i16(5); });
    auto three = read_old(file_with_desc(head + codes + pair(1) + pair(2) + pair(3) + rest));
    ASSERT_TRUE(three);
    const CNoteDescOld& d = *three->note_descs[0];
    EXPECT_EQ(d.band_coefs.cols, 2);
    EXPECT_EQ(d.band_coefs.data()[0], 3.0f);
    EXPECT_EQ(d.band_coefs.data()[1], 4.0f);
    EXPECT_EQ(d.band_noise, std::vector<float>{-3.0f});
    // Written back, the held pair is repeated for each of the three codes.
    const std::string again = desc_bytes(d);
    EXPECT_EQ(again, head + codes + pair(3) + pair(3) + pair(3) + rest);

    // A pitch code of -1 is followed directly by the level code.
    CNoteDescOld lv;
    lv.level_code = 4;
    lv.level_coefs = {0.5f, 0.25f};
    lv.level_noise = 2.0f;
    const std::string lb = desc_bytes(lv);
    EXPECT_EQ(lb.size(), desc_bytes(CNoteDescOld()).size() + 4 + 8 + 4);
    auto lvb = read_old(file_with_desc(lb));
    ASSERT_TRUE(lvb);
    EXPECT_EQ(lvb->note_descs[0]->pitch_code, -1);
    EXPECT_EQ(lvb->note_descs[0]->level_coefs, lv.level_coefs);
    EXPECT_EQ(lvb->note_descs[0]->level_noise, 2.0f);
}

TEST(OldInstrFile, BandOffsetsAreHeldAsTwentyFour)
{
    CNoteDescOld plain;
    const std::string bare = desc_bytes(plain);
    // The band offsets follow the velocity: find them as the count 24 with 24 zeros.
    const size_t off_at = 4 * 9 + 4 + 4 + 4 + 2 + 8 + 2 + 4 + 4 + 4 + 8 + 12 + 6;
    ASSERT_EQ(at<int32_t>(bare, off_at), 24);
    for (int stored : {20, 30, 0, -5}) {
        std::string offsets = bytes_of([&](CIsrOut& o) {
            o.i32(stored);
            for (int i = 0; i < stored; ++i)
                o.i16(static_cast<int16_t>(i + 1));
        });
        std::string desc = bare.substr(0, off_at) + offsets + bare.substr(off_at + 4 + 48);
        auto instr = read_old(file_with_desc(desc));
        ASSERT_TRUE(instr) << stored;
        const auto& held = instr->note_descs[0]->band_offsets;
        ASSERT_EQ(held.size(), 24u);
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(held[static_cast<size_t>(i)], i < stored ? i + 1 : 0) << stored << " " << i;
        // The fields after the offsets stayed in place: the record writes back with 24.
        EXPECT_EQ(at<int32_t>(desc_bytes(*instr->note_descs[0]), off_at), 24);
        EXPECT_EQ(instr->note_descs[0]->skip, 0);
        EXPECT_EQ(instr->note_descs[0]->max_note, 127);
    }
}

TEST(OldInstrFile, TransientAndNoiseSampleCounts)
{
    auto instr = empty_old();
    auto tr = std::make_unique<CTransientDesc>();
    tr->samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    tr->name = "t";
    instr->transients.push_back(std::move(tr));
    std::string img = image_of(*instr);
    auto back = read_old(img);
    ASSERT_TRUE(back);
    const CTransientDesc& t = *back->transients[0];
    EXPECT_EQ(t.count, 12);
    EXPECT_EQ(t.samples, (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
    EXPECT_EQ(t.name, "t");
    std::string again = image_of(*back);
    EXPECT_EQ(again.size(), img.size() + 4);

    // A noise record of 7 samples keeps 4; the 3 left over are passed over.
    auto with_noise = empty_old();
    auto nz = std::make_unique<CNoiseDesc>();
    nz->samples = {1, 2, 3, 4, 5, 6, 7};
    nz->levels = {0.5f};
    nz->loop_starts = {2};
    nz->note = 60;
    nz->desc_ix = 9;
    with_noise->noises.push_back(std::move(nz));
    with_noise->family = 1;
    auto nb = read_old(image_of(*with_noise));
    ASSERT_TRUE(nb);
    EXPECT_EQ(nb->noises[0]->loop_end, 4);
    EXPECT_EQ(nb->noises[0]->samples, (std::vector<int8_t>{1, 2, 3, 4}));
    EXPECT_EQ(nb->noises[0]->note, 60);
    EXPECT_EQ(nb->noises[0]->levels, std::vector<float>{0.5f});
    EXPECT_EQ(nb->noises[0]->desc_ix, 9);
    EXPECT_EQ(nb->family, 1);
}

TEST(OldInstrFile, DamagedFilesAreRefusedWholeAndChangeNothing)
{
    auto horn = build_synthetic_old_instrument(kSynthOldInstruments[5]);
    const std::string img = image_of(*horn);
    // Every truncation is refused (all short ones, then a spread over the rest).
    for (size_t len = 0; len < img.size(); len += (len < 4096 || len + 512 > img.size()) ? 1 : 97)
        EXPECT_FALSE(read_old(img.substr(0, len))) << len;

    struct Corrupt { const char* what; size_t off; int32_t value; };
    const Corrupt cases[] = {
        {"hop 0", 8, 0},
        {"hop negative", 8, -256},
        {"pitch track count huge", 26, INT32_MAX},
        {"pitch track count beyond the data", 26, 1 << 20},
    };
    for (const Corrupt& c : cases) {
        std::string bad = img;
        put<int32_t>(bad, c.off, c.value);
        std::string diag;
        EXPECT_FALSE(read_old(bad, &diag)) << c.what;
        EXPECT_FALSE(diag.empty()) << c.what;
    }
    for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        std::string bad = img;
        put<double>(bad, 14, rate);
        EXPECT_FALSE(read_old(bad)) << rate;
    }
    // Record counts: negative or beyond the data.
    auto empty = image_of(*empty_old());
    for (size_t off : {50u, 54u, 58u})
        for (int32_t n : {-1, 1, 1000, INT32_MAX}) {
            std::string bad = empty;
            put<int32_t>(bad, off, n);
            EXPECT_FALSE(read_old(bad)) << off << " " << n;
        }
    // A negative name length.
    CNoteDescOld d;
    std::string desc = desc_bytes(d);
    put<int32_t>(desc, desc.size() - 6, -1);
    EXPECT_FALSE(read_old(file_with_desc(desc)));

    // A failed read leaves the instrument as it was.
    auto kept = build_synthetic_old_instrument(kSynthOldInstruments[0]);
    const std::string before = image_of(*kept);
    std::istringstream cut(img.substr(4, img.size() / 2));
    EXPECT_FALSE(kept->read_from_stream(cut));
    EXPECT_FALSE(kept->read_error.empty());
    EXPECT_EQ(image_of(*kept), before);
}

TEST(OldInstrModel, RuntimeValues)
{
    auto instr = empty_old();
    instr->rate = 44100.0;
    instr->hop = 256;
    instr->init_instr_runtime();
    EXPECT_DOUBLE_EQ(instr->frame_rate, 172.265625);
    EXPECT_DOUBLE_EQ(instr->frame_period, 1.0 / 172.265625);
    EXPECT_EQ(instr->frames_02, 34);
    EXPECT_EQ(instr->log2_hop, 8);
    // No descriptors: the note range stays empty.
    EXPECT_EQ(instr->min_note, 127);
    EXPECT_EQ(instr->max_note, 0);

    // A hop that is no power of two converts frames as if it were 256.
    instr->hop = 300;
    instr->init_instr_runtime();
    EXPECT_EQ(instr->log2_hop, 8);

    // Note range capping; a skipped descriptor counts for the range and gets scores,
    // but sets no type flag.
    instr->hop = 256;
    auto add = [&](int pitch, int type, int interval, int gap, int skip, int length) {
        auto d = std::make_unique<CNoteDescOld>();
        d->pitch = static_cast<int16_t>(pitch);
        d->type = type;
        d->rec_interval = static_cast<int16_t>(interval);
        d->gap_frames = gap;
        d->skip = static_cast<int16_t>(skip);
        d->length = length;
        instr->note_descs.push_back(std::move(d));
    };
    add(130, 1, 2, 40, 1, 100);
    add(-3, 8, 3, 0, 0, 0);
    add(60, 14, 5, -4, 0, 1 << 30);
    instr->init_instr_runtime();
    EXPECT_EQ(instr->max_note, 127);
    EXPECT_EQ(instr->min_note, 0);
    EXPECT_EQ(instr->has_slur, 0);
    EXPECT_EQ(instr->has_leap, 1);
    EXPECT_EQ(instr->has_articulated, 1);
    EXPECT_EQ(instr->has_attack, 0);
    const CNoteDescOld& skipped = *instr->note_descs[0];
    EXPECT_FLOAT_EQ(skipped.length_score, static_cast<float>(old_length_score(100 * 256 / 44100.0)));
    EXPECT_FLOAT_EQ(skipped.gap_score, static_cast<float>(old_gap_score(40 * 256 / 44100.0)));
    // gap 0 or negative: no gap score; a huge length converts without overflow.
    EXPECT_EQ(instr->note_descs[1]->gap_score, 0.0f);
    EXPECT_EQ(instr->note_descs[2]->gap_score, 0.0f);
    EXPECT_FLOAT_EQ(instr->note_descs[2]->length_score, 1.0f);

    // The score curves are 1/2 at their half points.
    EXPECT_NEAR(old_length_score(2.5625), 0.5, 1e-12);
    EXPECT_NEAR(old_gap_score(0.15), 0.5, 1e-12);
}

TEST(OldInstrModel, RepeatDescriptorsAndAttackFlag)
{
    for (int repeats : {19, 20}) {
        auto instr = empty_old();
        for (int i = 0; i < repeats; ++i) {
            auto d = std::make_unique<CNoteDescOld>();
            d->type = i == 0 ? 11 : 3;
            d->gap_frames = 33;  // below frames_02 (34)
            instr->note_descs.push_back(std::move(d));
        }
        // Not repeats: an interval, a special mark, a gap of 0.2 s, a skipped one.
        for (int k = 0; k < 4; ++k) {
            auto d = std::make_unique<CNoteDescOld>();
            d->rec_interval = k == 0 ? 2 : 0;
            d->special = k == 1 ? 1 : 0;
            d->gap_frames = k == 2 ? 34 : 0;
            d->skip = k == 3 ? 1 : 0;
            instr->note_descs.push_back(std::move(d));
        }
        instr->init_instr_runtime();
        EXPECT_EQ(instr->many_repeats, repeats == 20 ? 1 : 0) << repeats;
        EXPECT_EQ(instr->has_attack, 1);
    }
}

TEST(OldInstrModel, VelocityCurvePatchAndFamily)
{
    auto instr = empty_old();
    instr->set_instr_family(1);
    EXPECT_EQ(instr->norm_velocity(0), 0.0f);
    EXPECT_FLOAT_EQ(instr->norm_velocity(127), 1.0f);
    EXPECT_NEAR(instr->norm_velocity(64), 0.381, 0.001);
    instr->set_instr_family(3);
    EXPECT_EQ(instr->family, 3);
    EXPECT_LT(instr->norm_velocity(64), 0.3f);
    instr->patch = 7;
    EXPECT_EQ(instr->get_patch(), 7);
}

TEST(OldInstrModel, SaveWritesTheFileAndReportsFailure)
{
    auto instr = build_synthetic_old_instrument(kSynthOldInstruments[1]);
    const std::string path = testing::TempDir() + "talvex_old_save.isr";
    instr->set_path(path);
    ASSERT_TRUE(instr->save());
    std::ifstream in(path, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The sections, then their check.
    std::string sealed = image_of(*instr);
    isr_append_check(sealed);
    EXPECT_EQ(saved, sealed);
    std::remove(path.c_str());
    instr->set_path("/nonexistent-folder/x.isr");
    EXPECT_FALSE(instr->save());
}

// Damaged bytes anywhere: each image is either refused or read whole, and what is read
// sets up and writes again.
TEST(OldInstrFile, CorruptedBytesAreRefusedOrReadWhole)
{
    auto flute = build_synthetic_old_instrument(kSynthOldInstruments[0]);
    flute->note_descs[0]->band_codes[0] = 2;
    flute->note_descs[0]->band_coefs.alloc_columns(2, 3);
    flute->note_descs[0]->band_noise = {0.5f, 0.25f};
    flute->note_descs[0]->name = "first";
    const std::string img = image_of(*flute);
    // Corrupt the head and descriptor area mostly: that is where the counts lie.
    uint32_t seed = 12345;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    int read_whole = 0;
    for (int i = 0; i < 400; ++i) {
        std::string bad = img;
        for (int k = 0; k < 3; ++k) {
            size_t off = 4 + next() % (i % 2 ? 2048 : bad.size() - 4);
            bad[off] = static_cast<char>(next());
        }
        auto instr = read_old(bad);
        if (instr) {
            ++read_whole;
            instr->init_instr_runtime();
            std::ostringstream os;
            instr->write_on_stream(os);
        }
    }
    EXPECT_GT(read_whole, 0);
}
