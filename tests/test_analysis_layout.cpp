// The coding of analysed notes' spectra against a trained codebook, and their layout
// for every family with a note model, on notes made in memory at 48 kHz: the files
// read back as the plug-in reads them, as the family's class, and the family's lists
// hold what the layout says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/InstrumentLayout.h"
#include "analysis/IsrFrameCoder.h"
#include "analysis/NoteAnalysis.h"
#include "instruments/InstrAltStrings.h"
#include "instruments/InstrBase.h"
#include "instruments/InstrBrass.h"
#include "instruments/InstrLoader.h"
#include "made_tones.h"

namespace {

// The notes stand a fifth (7 semitones) apart in ascending order. The tests below rest on this
// with literals of their own: the range 55 to 76, slur intervals of 7, loops over 4 notes and the
// pairs of joined notes. A change here has to be carried into all of them.
constexpr int kNotes[] = {55, 62, 69, 76};
constexpr double kLoudDb = 6.0;  // the louder layer over the plain one

// The values 0 to 2 also index the cache in analysed(), so a new kind needs a larger array there.
enum NoteKind { kHeld, kPlucked, kTremolo };

// A made note of a kind at the plain (velocity 100) or the louder layer (127).
CRecording made_note(NoteKind kind, int note, bool loud)
{
    MadeTone t;
    t.f0 = made_note_hz(note);
    t.level = 0.2 * (loud ? std::pow(10.0, kLoudDb / 20.0) : 1.0);
    t.secs = 0.7;
    // The seed differs for each note and layer, as 55 gives 110 plain and 111 loud while 62 starts
    // at 124. It stays the same from run to run, which keeps the made notes repeatable.
    t.seed = static_cast<uint32_t>(note * 2 + loud);
    // A pluck keeps -1, since its decay begins right after the attack. The other kinds replace it
    // with the time at which their decay starts.
    double release_at = -1.0;
    if (kind == kPlucked) {
        t.attack_secs = 0.003;
        t.decay_at = 0.003;
        // The pizzicato test measures this slope again from the level track, so the two numbers
        // have to change together.
        t.decay_db_per_sec = 40.0;
    } else {
        t.attack_secs = 0.06;
        t.vibrato_hz = 5.0;
        t.vibrato_cents = 15.0;
        t.noise = 0.003;
        // The held part ends at 0.6 s, and at 200 dB a second the remaining 0.1 s falls by about
        // 20 dB. The release time handed to made_recording is the same moment.
        t.decay_at = 0.6;
        t.decay_db_per_sec = 200.0;
        release_at = 0.6;
    }
    // A tremolo is a held note with strokes laid over it: the attack, vibrato, noise and release
    // set in the branch above apply to it too.
    if (kind == kTremolo) {
        t.tremolo_hz = 10.0;
        t.tremolo_depth = 0.8;
    }
    const int velocity = loud ? 127 : 100;
    return made_recording(t, note, velocity, std::to_string(note) + "_" + std::to_string(velocity) + ".wav",
                          release_at);
}

// Returns one analysis for each entry of kNotes, in that order. A note that fails is reported as a
// test failure but still takes its place in the result, so the count and order hold.
std::vector<CNoteAnalysis> analyse_made_notes(NoteKind kind, bool loud)
{
    CNoteAnalysisOptions options;
    options.plucked = kind == kPlucked;
    options.strokes = kind == kTremolo;
    options.max_bin_hz = 5000.0;  // above the made notes' harmonics
    std::vector<CNoteAnalysis> out;
    for (int note : kNotes) {
        CNoteAnalysis a;
        std::string err;
        if (!analyse_note(made_note(kind, note, loud), options, &a, &err))
            ADD_FAILURE() << err;
        out.push_back(std::move(a));
    }
    return out;
}

// The file an instrument writes, and the instrument read back from it.
std::unique_ptr<CInstr> read_back(CInstrBase& instr, std::string* bytes)
{
    // The file goes through memory, and its bytes are handed to the caller too, so that a second
    // writing can be compared with the first. When loading fails the result is null and the
    // loader's message is in the failure; callers check the pointer before use.
    std::stringstream out;
    EXPECT_TRUE(instr.write_on_stream(out));
    *bytes = out.str();
    std::istringstream in(*bytes);
    std::string diag;
    std::unique_ptr<CInstr> back(create_instr_from_stream(in, &diag));
    EXPECT_TRUE(back) << diag;
    return back;
}

// Frame j's spectrum as its values, codewords and gains give it back.
std::vector<std::complex<double>> decode_frame(const CInstrBase& instr, size_t j)
{
    // The result has E explicit bins followed by G codewords of dim bins each. The instrument's
    // first codebook must be a rectangular one, as its fields are read directly.
    const CSpecFrm& f = instr.frames[j];
    const CCodebookRect* cb = rect_codebook(instr.codebooks.at(0).get());
    const int E = cb->E, dim = cb->dim;
    // The explicit values are fractions of the codebook's gain on a scale of 32767: a value of
    // 32767 decodes to the gain itself.
    const double m = cb->gain / 32767.0;
    std::vector<std::complex<double>> out(static_cast<size_t>(E + dim * f.G));
    // Bin 0 is real and takes one value; each later bin takes two, real then imaginary. Bin 1 is
    // values 1 and 2, bin 2 is values 3 and 4, so E bins use 2E - 1 values.
    out[0] = f.values[0] * m;
    for (int k = 1; k < E; ++k)
        out[static_cast<size_t>(k)] = std::complex<double>(f.values[static_cast<size_t>(2 * k - 1)] * m,
                                                           f.values[static_cast<size_t>(2 * k)] * m);
    for (int g = 0; g < f.G; ++g) {
        // A codeword is dim pairs of real and imaginary floats, one codeword after another. With
        // dim 4, codeword 3 starts at float 3 * 2 * 4 = 24.
        const float* w = cb->words.data() + static_cast<size_t>(f.indices[static_cast<size_t>(g)]) * 2 * static_cast<size_t>(dim);
        // A codeword carries the shape of its bins and the frame's gain their size: the stored
        // gain counts steps of gain_step.
        const double a = f.gains[static_cast<size_t>(g)] * static_cast<double>(cb->gain_step);
        for (int i = 0; i < dim; ++i)
            out[static_cast<size_t>(E + g * dim + i)] = std::complex<double>(w[2 * i] * a, w[2 * i + 1] * a);
    }
    return out;
}

// The made notes of a kind, analysed once in the process.
const std::vector<CNoteAnalysis>& analysed(NoteKind kind, bool loud)
{
    // The sets are static, so the returned reference stays valid to the end of the process and
    // tests may share it. A failure in analysing a set shows up only in the test that asks for
    // that set first.
    static std::vector<CNoteAnalysis> sets[3][2];
    static bool done[3][2] = {};
    if (!done[kind][loud]) {
        sets[kind][loud] = analyse_made_notes(kind, loud);
        done[kind][loud] = true;
    }
    return sets[kind][loud];
}

// The plain layer's notes of a kind, with the louder layer's after them when asked.
std::vector<CNoteAnalysis> notes_of(NoteKind kind, bool two_layers)
{
    // This is a copy, so the shared set stays as it was when the louder notes are appended. Taking
    // begin and end from two calls of analysed() works because both return the same vector.
    std::vector<CNoteAnalysis> out = analysed(kind, false);
    if (two_layers)
        out.insert(out.end(), analysed(kind, true).begin(), analysed(kind, true).end());
    return out;
}

// The instrument of the notes for a family as its file reads back, the family's note
// model's lists made.
template <typename T>
std::unique_ptr<T> built(const std::vector<CNoteAnalysis>& notes, int16_t family, CLayoutReport* report = nullptr,
                         const std::vector<int>& brass_held_only = {})
{
    CLayoutOptions options;
    options.name = "made";
    options.family = family;
    // Eight bits give 256 codewords in place of the default 2048. The tests built on this look at
    // the layout, not at how closely the spectra are coded.
    options.coding.index_bits = 8;
    options.brass_held_only = brass_held_only;
    CLayoutReport own;
    std::string err;
    // The report is optional for the caller but is still passed on, so a local one stands in when
    // none is given.
    std::unique_ptr<CInstrBase> instr = build_analysed_instrument(notes, options, report ? report : &own, &err, nullptr);
    EXPECT_TRUE(instr) << err;
    if (!instr)
        return nullptr;
    std::string bytes;
    std::unique_ptr<CInstr> back = read_back(*instr, &bytes);
    // The loader picks the class from what the file holds, so this cast is itself a check that the
    // family code leads to the class the test expects.
    T* as_family = dynamic_cast<T*>(back.get());
    EXPECT_TRUE(as_family) << "family " << family << " loads as another class";
    if (!as_family)
        return nullptr;
    // Ownership moves only once the cast has succeeded; on the failing path above, the object is
    // still freed by its first owner. The runtime set-up then has to run before the return, as the
    // tests read the lists it makes.
    back.release();
    as_family->init_instr_runtime();
    return std::unique_ptr<T>(as_family);
}

// The same notes in the element type of the families' lists, so that whole vectors can be
// compared. Equality also holds the lists to ascending order, without gaps or duplicates.
const std::vector<int16_t> kNoteList(std::begin(kNotes), std::end(kNotes));

// The frames [first, last] of a descriptor lie in the file, their pitch track on the
// descriptor's note (the made notes' vibrato is +-15 cents).
void expect_recording_of_its_note(const CInstrBase& instr, const CNoteDescNew& d, const std::string& what)
{
    // A failed ASSERT leaves this helper only and the calling test goes on. The bounds are checked
    // first because the loop below indexes the pitch track with these frames.
    ASSERT_GE(d.first_frm, 0) << what;
    ASSERT_LT(d.last_frm, static_cast<int32_t>(instr.frames.size())) << what;
    ASSERT_LE(d.first_frm, d.last_frm) << what;
    ASSERT_EQ(instr.pitch_track.size(), instr.frames.size());
    // The pitch track counts in semitones. Vibrato alone moves it by 0.15, which leaves as much
    // again for the tracking, while a frame of the nearest other note would be 7 away.
    float worst = 0.0f;
    for (int32_t k = d.first_frm; k <= d.last_frm; ++k)
        worst = std::max(worst, std::fabs(instr.pitch_track[static_cast<size_t>(k)] - d.note));
    EXPECT_LT(worst, 0.3f) << what << ": frames of another note";
}

}  // namespace

TEST(AnalysisLayout, CodedFramesHoldTheSpectraDeterministically)
{
    // The held notes' frames against the default codebook of 2048 codewords, decoded
    // from what the frames and the codebook hold.
    std::vector<CRecordedSpectrum> spectra;
    // The spectra of all four notes are put in one list, and frame j of the coded instrument is
    // later compared with entry j of it.
    for (const CNoteAnalysis& a : analysed(kHeld, false))
        for (const CAnalysedFrame& f : a.frames)
            spectra.push_back({f.bins, f.peak});
    const CTrainedCoding coding;
    CInstrBase first, second;
    CCodingReport report;
    code_frames_trained(first, spectra, coding, &report, nullptr);
    ASSERT_EQ(first.frames.size(), spectra.size());
    ASSERT_EQ(first.codebooks.size(), 1u);
    EXPECT_EQ(report.codewords, 1 << coding.index_bits);
    EXPECT_GT(report.snr_db, 25.0);
    EXPECT_LT(report.band_error_db, 1.0);

    double signal = 0.0, error = 0.0, word_signal = 0.0, word_error = 0.0, band_error = 0.0;
    size_t bands = 0;
    for (size_t j = 0; j < spectra.size(); ++j) {
        // The decoded frame may be longer than the recorded one, because codewords come whole:
        // with 4 bins each, 10 bins above the explicit ones need 3 codewords, or 12 bins. The bins
        // past the end are compared with zero, so anything decoded there counts as error.
        const std::vector<std::complex<float>>& want = spectra[j].bins;
        const std::vector<std::complex<double>> got = decode_frame(first, j);
        ASSERT_GE(got.size(), want.size()) << "frame " << j;
        EXPECT_EQ(first.frames[j].peak_samp, spectra[j].peak);
        for (size_t k = 0; k < got.size(); ++k) {
            const std::complex<double> w = k < want.size() ? std::complex<double>(want[k].real(), want[k].imag()) : 0.0;
            signal += std::norm(w);
            error += std::norm(got[k] - w);
            // The codeword bins are also summed apart, since closely coded explicit bins could
            // hide a poor codebook in the figure for the whole spectrum.
            if (k >= static_cast<size_t>(coding.E)) {
                word_signal += std::norm(w);
                word_error += std::norm(got[k] - w);
            }
        }
        // Each codeword's power, for those within 60 dB of the frame's strongest bin.
        double strongest = 0.0;
        for (const auto& z : want)
            strongest = std::max(strongest, static_cast<double>(std::norm(z)));
        const size_t dim = static_cast<size_t>(coding.dim);
        // Steps through the bins codeword by codeword, from the first bin after the explicit ones.
        // A last codeword that reaches past the recorded bins is left out.
        for (size_t k = coding.E; k + dim <= want.size(); k += dim) {
            double pw = 0.0, pg = 0.0;
            for (size_t i = k; i < k + dim; ++i) {
                pw += std::norm(want[i]);
                pg += std::norm(got[i]);
            }
            // The factor 1e-6 is 60 dB in power. The strict comparison also skips a silent frame,
            // where both sides are 0 and the ratio below would divide by zero.
            if (pw > strongest * 1e-6) {
                // The absolute value keeps codewords that are too loud from cancelling ones that
                // are too soft. Twice the power counts as 3 dB, and a codeword decoded to silence
                // counts as infinite and fails the mean.
                band_error += std::fabs(10.0 * std::log10(pg / pw));
                ++bands;
            }
        }
    }
    // At 25 dB the error holds about 1/316 of the signal's power.
    EXPECT_GT(10.0 * std::log10(signal / error), 25.0) << "the whole spectra";
    EXPECT_NEAR(10.0 * std::log10(signal / error), report.snr_db, 0.5) << "as the report has it";
    // The codewords hold four bins each, from 2048: their bins' phases are coded coarser
    // than the explicit bins', their power closely (below).
    EXPECT_GT(10.0 * std::log10(word_signal / word_error), 15.0) << "the codeword bins alone";
    // The mean below divides by this count, so too few codewords have to end the test before it.
    ASSERT_GT(bands, 1000u);
    EXPECT_LT(band_error / static_cast<double>(bands), 1.0) << "codewords' power, mean dB off";

    // Coded again from the same spectra: the same frames and codewords.
    code_frames_trained(second, spectra, coding, nullptr, nullptr);
    ASSERT_EQ(second.frames.size(), first.frames.size());
    for (size_t j = 0; j < first.frames.size(); ++j) {
        EXPECT_EQ(second.frames[j].values, first.frames[j].values) << "frame " << j;
        EXPECT_EQ(second.frames[j].indices, first.frames[j].indices) << "frame " << j;
        EXPECT_EQ(second.frames[j].gains, first.frames[j].gains) << "frame " << j;
    }
    const CCodebookRect* a = rect_codebook(first.codebooks[0].get());
    const CCodebookRect* b = rect_codebook(second.codebooks[0].get());
    ASSERT_TRUE(a && b);
    // The form with both ends compares the lengths as well as the floats. Exact equality is meant
    // here, as training twice on the same spectra has to give the same codebook.
    EXPECT_TRUE(std::equal(a->words.data(), a->words.data() + a->words.size(), b->words.data(), b->words.data() + b->words.size()));
    EXPECT_EQ(a->gain, b->gain);
    EXPECT_EQ(a->gain_step, b->gain_step);
}

// Takes one instrument through writing and reading and compares the two field by field, then
// compares the bytes of a second writing with the first.
TEST(AnalysisLayout, InstrumentReadsBackWithItsFramesAndDescriptors)
{
    // Brass of two layers, whose descriptors are of every kind the layout makes.
    {
        const int16_t family = 3;
        CLayoutOptions options;
        options.name = "made";
        options.family = family;
        options.coding.index_bits = 8;
        CLayoutReport report;
        std::string err;
        // The instrument is built here and not through built(), which keeps only the one read
        // back: this test needs both side by side.
        std::unique_ptr<CInstrBase> instr =
            build_analysed_instrument(notes_of(kHeld, true), options, &report, &err, nullptr);
        ASSERT_TRUE(instr) << err;
        EXPECT_EQ(report.descriptors, static_cast<int>(instr->note_descs.size()));
        EXPECT_EQ(report.frames, static_cast<int>(instr->frames.size()));
        std::string bytes;
        std::unique_ptr<CInstr> loaded = read_back(*instr, &bytes);
        // A view into the loaded instrument, which keeps the ownership and has to outlive it.
        auto* back = dynamic_cast<CInstrBase*>(loaded.get());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->family_code, family);
        EXPECT_EQ(back->range_note1, 55);
        EXPECT_EQ(back->range_note2, 76);
        ASSERT_EQ(back->frames.size(), instr->frames.size());
        for (size_t j = 0; j < instr->frames.size(); ++j) {
            const CSpecFrm &a = instr->frames[j], &b = back->frames[j];
            ASSERT_EQ(b.kind(), a.kind()) << "frame " << j;
            EXPECT_EQ(b.peak_samp, a.peak_samp) << "frame " << j;
            EXPECT_EQ(b.values, a.values) << "frame " << j;
            EXPECT_EQ(b.indices, a.indices) << "frame " << j;
            EXPECT_EQ(b.gains, a.gains) << "frame " << j;
            // Decoding frames 0, 97, 194 and so on brings in the codebook as well: equal indices
            // and gains would not show that the codewords or their scale had changed in the file.
            if (j % 97 == 0) {
                EXPECT_EQ(decode_frame(*back, j), decode_frame(*instr, j)) << "frame " << j;
            }
        }
        EXPECT_EQ(back->pitch_track, instr->pitch_track);
        ASSERT_EQ(back->note_descs.size(), instr->note_descs.size());
        for (size_t i = 0; i < instr->note_descs.size(); ++i) {
            const CNoteDescNew &a = *instr->note_descs[i], &b = *back->note_descs[i];
            // Names the descriptor in whichever of the comparisons below fails. They are exact for
            // the float fields too, so the file must keep their full precision.
            SCOPED_TRACE("descriptor " + std::to_string(i));
            EXPECT_EQ(b.first_frm, a.first_frm);
            EXPECT_EQ(b.type, a.type);
            EXPECT_EQ(b.block_start_frm, a.block_start_frm);
            EXPECT_EQ(b.frm_mark_b, a.frm_mark_b);
            EXPECT_EQ(b.attack_end_frm, a.attack_end_frm);
            EXPECT_EQ(b.last_sus_frm, a.last_sus_frm);
            EXPECT_EQ(b.release_frm, a.release_frm);
            EXPECT_EQ(b.last_frm, a.last_frm);
            EXPECT_EQ(b.release_secs, a.release_secs);
            EXPECT_EQ(b.linked_descs, a.linked_descs);
            EXPECT_EQ(b.loop_start_frm, a.loop_start_frm);
            EXPECT_EQ(b.loop_end_frm, a.loop_end_frm);
            EXPECT_EQ(b.loop_points, a.loop_points);
            EXPECT_EQ(b.note, a.note);
            EXPECT_EQ(b.pitch, a.pitch);
            EXPECT_EQ(b.slur_interval, a.slur_interval);
            EXPECT_EQ(b.level_value, a.level_value);
            EXPECT_EQ(b.attributes, a.attributes);
            EXPECT_EQ(b.ref_note_ix, a.ref_note_ix);
            EXPECT_EQ(b.level_track, a.level_track);
            EXPECT_EQ(b.brass_params, a.brass_params);
            EXPECT_EQ(b.note_length_secs, a.note_length_secs);
            EXPECT_EQ(b.wav_path, a.wav_path);
        }
        // Written again, the file is the same.
        std::stringstream again;
        // Equal bytes also cover what the file holds beyond the fields compared above. The
        // comparison is made inside EXPECT_TRUE, so a failure does not print the whole file.
        ASSERT_TRUE(back->write_on_stream(again));
        EXPECT_TRUE(again.str() == bytes);
    }
}

TEST(AnalysisLayout, SustainedPlainRecordingsAndSlursIntoEveryNote)
{
    // The louder layer changes nothing: the family's note model plays one layer.
    for (bool two_layers : {false, true}) {
        SCOPED_TRACE(two_layers ? "two layers" : "one layer");
        CLayoutReport report;
        std::unique_ptr<CInstrSulpont> s = built<CInstrSulpont>(notes_of(kHeld, two_layers), 8, &report);
        ASSERT_TRUE(s);
        ASSERT_FALSE(report.lines.empty());
        // Requires position 0, so the report's first line has to begin with these words, not just
        // contain them.
        EXPECT_EQ(report.lines[0].find("velocity 100 plays every note"), 0u) << report.lines[0];
        EXPECT_EQ(s->sulpont_plain_descs.notes, kNoteList);
        for (int16_t ix : s->sulpont_plain_descs.descs) {
            const CNoteDescNew& d = *s->note_descs[static_cast<size_t>(ix)];
            EXPECT_EQ(d.type, 2) << "note " << d.note;
            // Bit 0x4 tells slurs from plain recordings: it has to be clear here and set in the
            // slur lists below.
            EXPECT_EQ(d.attributes & 0x4, 0) << "note " << d.note;
            // The loop has to lie strictly between the end of the attack and the release, so that
            // repeating it brings back neither.
            EXPECT_LT(d.attack_end_frm, d.loop_start_frm) << "note " << d.note;
            EXPECT_LT(d.loop_end_frm, d.release_frm) << "note " << d.note;
            expect_recording_of_its_note(*s, d, "plain " + std::to_string(d.note));
        }
        // Slurs into every note, up and down, at the sustain's level.
        for (const CInstrSulpont::DescList* l : {&s->slur_up_descs, &s->slur_down_descs}) {
            // The sign gives the direction of the slur. This covers 55 reached from below and 76
            // from above too, though kNotes has no note on that side to come from.
            const int interval = l == &s->slur_up_descs ? 7 : -7;
            for (int16_t note : kNoteList)
                EXPECT_NE(std::find(l->notes.begin(), l->notes.end(), note), l->notes.end())
                    << "no slur into " << note << " by " << interval;
            for (int16_t ix : l->descs) {
                const CNoteDescNew& d = *s->note_descs[static_cast<size_t>(ix)];
                EXPECT_EQ(d.attributes & 0x4, 0x4);
                EXPECT_EQ(d.slur_interval, interval) << "slur into " << d.note;
                expect_recording_of_its_note(*s, d, "slur into " + std::to_string(d.note));
                for (float db : d.level_track)
                    EXPECT_LT(std::fabs(db), 2.0f) << "slur into " << d.note;
            }
        }
        EXPECT_EQ(s->slur_descs.size(), s->slur_up_descs.size() + s->slur_down_descs.size());
        // The descending run from the top turns the ascending one.
        ASSERT_FALSE(s->turn_down_descs.descs.empty());
        // The check above that the list is not empty matters, because this loop would pass on an
        // empty one.
        for (int16_t note : s->turn_down_descs.notes)
            EXPECT_EQ(note, 76);
        // Neighbouring notes link to each other.
        for (size_t i = 0; i < 4; ++i) {
            // The links are descriptor indices, not notes, with the lower neighbour first. The
            // lowest and the highest note have one link each, and the two between have two.
            const CNoteDescNew& d = *s->note_descs[static_cast<size_t>(s->sulpont_plain_descs.descs[i])];
            std::vector<int16_t> want;
            if (i > 0)
                want.push_back(s->sulpont_plain_descs.descs[i - 1]);
            if (i < 3)
                want.push_back(s->sulpont_plain_descs.descs[i + 1]);
            EXPECT_EQ(d.linked_descs, want) << "note " << d.note;
        }
    }
}

TEST(AnalysisLayout, HarmonicsPlainRecordings)
{
    std::unique_ptr<CInstrHarm> h = built<CInstrHarm>(notes_of(kHeld, false), 7);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->all_notes, kNoteList);
    EXPECT_EQ(h->type2_notes, kNoteList);
    // Equal lists mean that no recording of the instrument falls outside the type 2 list.
    EXPECT_EQ(h->type2_descs, h->all_descs);
    for (int16_t ix : h->all_descs)
        expect_recording_of_its_note(*h, *h->note_descs[static_cast<size_t>(ix)], "harmonic");
}

TEST(AnalysisLayout, PizzicatoPluckedRecordings)
{
    std::unique_ptr<CInstrPizz> p = built<CInstrPizz>(notes_of(kPlucked, false), 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->all_notes, kNoteList);
    // A note has one frame for each of its periods, so seconds times its frequency gives frames.
    // For a note at 440 Hz the 10 ms allowed for the attack are 4.4 frames, cut to 4, and the
    // added one makes the limit 5.
    for (int16_t ix : p->all_descs) {
        const CNoteDescNew& d = *p->note_descs[static_cast<size_t>(ix)];
        // The made pluck was given no release time, and its descriptor has to say so with -1.
        EXPECT_EQ(d.release_frm, -1) << "note " << d.note;
        // The attack ends at the pluck's peak, within 10 ms of its start.
        EXPECT_LE(d.attack_end_frm - d.first_frm, std::max(1, static_cast<int>(0.01 * made_note_hz(d.note)) + 1))
            << "note " << d.note;
        // Its level against the peak: 0 dB at the pluck, falling by 40 dB a second.
        ASSERT_GE(d.level_track.size(), 10u);
        EXPECT_NEAR(*std::max_element(d.level_track.begin(), d.level_track.end()), 0.0f, 0.5f) << "note " << d.note;
        // The level track holds one value for every fourth frame. At 440 Hz, 78 values span 77 * 4
        // = 308 frames, or 0.7 s, and the last value should then be near -28 dB.
        const float secs = 4.0f * static_cast<float>(d.level_track.size() - 1) / static_cast<float>(made_note_hz(d.note));
        EXPECT_NEAR(d.level_track.back(), -40.0f * secs, 3.0f) << "note " << d.note;
        expect_recording_of_its_note(*p, d, "pluck");
    }
}

TEST(AnalysisLayout, TremoloStrokesAndAccentedRecordings)
{
    // With a louder layer its notes are the accented recordings; with one layer the
    // accents are copies of the plain recordings.
    for (bool two_layers : {false, true}) {
        SCOPED_TRACE(two_layers ? "two layers" : "one layer");
        std::unique_ptr<CInstrTrem> t = built<CInstrTrem>(notes_of(kTremolo, two_layers), 6);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->plain_notes, kNoteList);
        EXPECT_EQ(t->accent_notes, kNoteList);
        for (size_t i = 0; i < 4; ++i) {
            const CNoteDescNew& plain = *t->note_descs[static_cast<size_t>(t->plain_descs[i])];
            const CNoteDescNew& accent = *t->note_descs[static_cast<size_t>(t->accent_descs[i])];
            // Bit 0x2 marks the accented descriptor. It has to be set even on an accent that only
            // copies the plain recording, as nothing else compared here tells the two apart then.
            EXPECT_EQ(accent.attributes & 0x2, 0x2);
            EXPECT_EQ(plain.attributes & 0x2, 0);
            if (two_layers) {
                EXPECT_NE(accent.first_frm, plain.first_frm);
                // The levels keep the difference at which the layers were made, so the layout must
                // not even them out.
                EXPECT_NEAR(accent.level_value - plain.level_value, kLoudDb, 0.5) << "note " << plain.note;
            } else {
                EXPECT_EQ(accent.first_frm, plain.first_frm);
                EXPECT_EQ(accent.level_value, plain.level_value);
            }
            // Strokes a tenth of a second apart, at ten strokes a second.
            for (const CNoteDescNew* d : {&plain, &accent}) {
                ASSERT_GE(d->loop_points.size(), 4u) << "note " << d->note;
                // With a frame for each period, a note at 440 Hz has 44 frames to a stroke, and
                // each gap may be off by 4.4. The check starts at k = 2, so the gap between the
                // first two points is not held to this.
                const double frames_per_stroke = made_note_hz(d->note) / 10.0;
                for (size_t k = 2; k < d->loop_points.size(); ++k)
                    EXPECT_NEAR(d->loop_points[k] - d->loop_points[k - 1], frames_per_stroke, 0.1 * frames_per_stroke)
                        << "note " << d->note << " stroke " << k;
                EXPECT_GE(d->loop_points.front(), d->first_frm);
                EXPECT_LE(d->loop_points.back(), d->last_frm);
                expect_recording_of_its_note(*t, *d, "tremolo");
            }
            // The rates are looked up by descriptor index, not by the position in plain_descs.
            EXPECT_NEAR(t->stroke_rates[static_cast<size_t>(t->plain_descs[i])], 10.0f, 1.0f) << "note " << plain.note;
        }
    }
}

TEST(AnalysisLayout, BrassBodiesAttacksSlursAndRips)
{
    for (bool two_layers : {false, true}) {
        SCOPED_TRACE(two_layers ? "two layers" : "one layer");
        std::unique_ptr<CInstrBrass> b = built<CInstrBrass>(notes_of(kHeld, two_layers), 3);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->body_notes, kNoteList);
        EXPECT_EQ(b->quick_notes, kNoteList);
        EXPECT_EQ(b->accent_notes, two_layers ? kNoteList : std::vector<int16_t>());
        for (size_t i = 0; i < 4; ++i) {
            const int16_t body_ix = b->body_descs[i];
            const CNoteDescNew& body = *b->note_descs[static_cast<size_t>(body_ix)];
            const CNoteDescNew& quick = *b->note_descs[static_cast<size_t>(b->quick_descs[i])];
            // The attributes are compared whole, not by a bit, so an additional flag on any of
            // these descriptors fails the test.
            EXPECT_EQ(body.attributes, 0x80);
            EXPECT_EQ(quick.attributes, 0x40000);
            // A quick attack is a second descriptor over the body's own frames, tied to it by the
            // body's descriptor index. An accent is tied in the same way but has frames of its own
            // from the louder layer.
            EXPECT_EQ(quick.ref_note_ix, body_ix);
            EXPECT_EQ(quick.first_frm, body.first_frm);
            expect_recording_of_its_note(*b, body, "body");
            if (two_layers) {
                const CNoteDescNew& accent = *b->note_descs[static_cast<size_t>(b->accent_descs[i])];
                EXPECT_EQ(accent.attributes, 0x800000);
                EXPECT_EQ(accent.ref_note_ix, body_ix);
                EXPECT_NE(accent.first_frm, body.first_frm);
                EXPECT_NEAR(accent.level_value - body.level_value, kLoudDb, 0.5) << "note " << body.note;
                expect_recording_of_its_note(*b, accent, "accent");
            }
        }
        // Slurs of every kind between neighbouring notes, both ways (rips up only), each
        // after its lead-in: the sustain of the note it leaves, which no list takes.
        struct Kind
        {
            const std::vector<SlurCriteria>* list;
            int32_t attributes;
            bool down;
        };
        // Each row names a list, the exact attributes of its slurs and whether it also holds
        // descending ones. Two of the lists share the attributes 0x1000010, and only the rips go
        // up alone.
        const Kind kinds[] = {{&b->slur_list, 0, true},
                              {&b->slur_list_a, 0x1000010, true},
                              {&b->trill_slur_list, 0x1000010, true},
                              {&b->slur_list_b, 0x2000000, true},
                              {&b->rip_slur_list, 0x8000000, false}};
        EXPECT_TRUE(b->slur_list_c.empty());
        for (const Kind& k : kinds) {
            SCOPED_TRACE("slurs of attributes " + std::to_string(k.attributes));
            std::vector<std::pair<int, int>> joins;  // from, to
            for (const SlurCriteria& c : *k.list) {
                // The index leads to the slur's own descriptor, and its lead-in is the descriptor
                // just before it. It therefore has to be above 0, or the lookup of the lead-in
                // would fall outside the list.
                ASSERT_GT(c.prev_desc_ix, 0);
                const CNoteDescNew& slur = *b->note_descs[static_cast<size_t>(c.prev_desc_ix)];
                const CNoteDescNew& lead = *b->note_descs[static_cast<size_t>(c.prev_desc_ix - 1)];
                EXPECT_EQ(slur.attributes, k.attributes);
                EXPECT_EQ(slur.type, 1);
                EXPECT_EQ(lead.attributes, 0);
                EXPECT_EQ(lead.type, 0);
                // The interval is signed, from the note left to the note reached: a slur into 62
                // by 7 leaves 55, and one into 55 by -7 leaves 62.
                EXPECT_EQ(lead.note, slur.note - slur.slur_interval);
                EXPECT_EQ(std::abs(slur.slur_interval), 7);
                // The lead-in and the slur form one unbroken block of frames that starts with the
                // lead-in.
                EXPECT_EQ(slur.block_start_frm, lead.first_frm);
                EXPECT_EQ(slur.first_frm, lead.last_frm + 1);
                EXPECT_FLOAT_EQ(c.interval_shape, CInstrBrass::interval_shape(slur.slur_interval));
                // The slur hands over to its note's body once the body's attack is over
                // (the slur's mark), within the slur's own sustain.
                for (int16_t bi : b->body_descs) {
                    const CNoteDescNew& body = *b->note_descs[static_cast<size_t>(bi)];
                    if (body.note == slur.note) {
                        // The mark has to come no earlier than the body's attack lasts, cut to fit
                        // a short slur. With an attack of 20 frames, a slur spanning 200 needs its
                        // mark at 20 or later, and one spanning 15 at min(20, 12) = 12 or later.
                        EXPECT_GE(slur.frm_mark_b - slur.first_frm,
                                  std::min(body.attack_end_frm - body.first_frm, slur.last_frm - slur.first_frm - 3))
                            << "note " << slur.note;
                    }
                }
                EXPECT_LT(slur.frm_mark_b, slur.last_sus_frm);
                expect_recording_of_its_note(*b, slur, "slur");
                expect_recording_of_its_note(*b, lead, "lead-in");
                joins.emplace_back(lead.note, slur.note);
            }
            std::vector<std::pair<int, int>> want;
            // Four notes make three neighbouring pairs, so six joins both ways and three for the
            // rips.
            for (size_t i = 0; i + 1 < 4; ++i) {
                want.emplace_back(kNotes[i], kNotes[i + 1]);
                if (k.down)
                    want.emplace_back(kNotes[i + 1], kNotes[i]);
            }
            std::sort(joins.begin(), joins.end());
            std::sort(want.begin(), want.end());
            // Sorting leaves the order of the list out of the test but not the counts: a join that
            // is missing or made twice still fails.
            EXPECT_EQ(joins, want);
        }
    }
}

// A brass note analysed as a held note alone (a zone's edge beside its root) has its
// body and attacks, and no slur leaves or enters it: the slurs join the other notes.
TEST(AnalysisLayout, BrassHeldOnlyNotesAreBodiesThatNoSlurJoins)
{
    // Note 62 is the held-only one and lies between two others, so leaving it out has to bring 55
    // and 69 together rather than just shorten the row.
    std::unique_ptr<CInstrBrass> b = built<CInstrBrass>(notes_of(kHeld, true), 3, nullptr, {62});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body_notes, kNoteList);
    EXPECT_EQ(b->quick_notes, kNoteList);
    EXPECT_EQ(b->accent_notes, kNoteList);
    for (const std::vector<SlurCriteria>* list : {&b->slur_list, &b->slur_list_a, &b->slur_list_b, &b->rip_slur_list}) {
        std::vector<std::pair<int, int>> joins;  // from, to
        for (const SlurCriteria& c : *list) {
            const CNoteDescNew& slur = *b->note_descs[static_cast<size_t>(c.prev_desc_ix)];
            const CNoteDescNew& lead = *b->note_descs[static_cast<size_t>(c.prev_desc_ix - 1)];
            // The interval has to follow the wider step: a slur into 69 from 55 carries 14, not 7.
            EXPECT_EQ(lead.note, slur.note - slur.slur_interval);
            joins.emplace_back(lead.note, slur.note);
        }
        std::sort(joins.begin(), joins.end());
        // The expected pairs are written in sorted order, as they are compared with the sorted
        // joins. None contains 62, and the rips again have the upward pairs only.
        const std::vector<std::pair<int, int>> both = {{55, 69}, {69, 55}, {69, 76}, {76, 69}}, up = {{55, 69}, {69, 76}};
        EXPECT_EQ(joins, list == &b->rip_slur_list ? up : both);
    }
}
