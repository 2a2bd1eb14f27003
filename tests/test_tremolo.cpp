#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/InstrAltStrings.h"
#include "instruments/Pitch2Freq.h"
#include "queued_note.h"
#include "string_rig.h"
#include "synthetic/SynthInstruments.h"

namespace {
constexpr int kRateAdjust = 12;
constexpr int kRateSpread = 13;

// A tremolo recording: its note, the frames between its strokes and how many strokes
// it has (the first at frame 10 of its own frames), whether it is accented.
struct TremDesc
{
    int note;
    int spacing;
    int strokes;
    bool accented = false;
};

// A tremolo instrument of hand-made descriptors on channel 0 of an engine.
struct TremRig : StringRig<CInstrTrem>
{
    CInstrTrem& trem = instr;

    TremRig(const std::vector<TremDesc>& descs, int players)
        : StringRig(players, [&](CInstrTrem& t) {
              int first = 0;
              for (const TremDesc& s : descs) {
                  auto d = std::make_unique<CNoteDescNew>();
                  d->first_frm = first;
                  for (int i = 0; i < s.strokes; ++i)
                      d->loop_points.push_back(first + 10 + i * s.spacing);
                  d->last_frm = first + 10 + s.strokes * s.spacing;
                  d->note = static_cast<int16_t>(s.note);
                  d->f0 = pitch2freq.note_f0(s.note);
                  d->attributes = s.accented ? 0x2 : 0;
                  first = d->last_frm + 1;
                  t.note_descs.push_back(std::move(d));
              }
          })
    {
        mode.smoothed_params[kRateAdjust] = 0.0f;
        mode.smoothed_params[kRateSpread] = 0.0f;
    }

    // A voice of player event e started by its attack, as the channel starts it.
    CVoiceAltStrings* voice_for(CNoteOnEventNew* e)
    {
        CVoiceAltStrings* v = voice_on_attack(e);
        EXPECT_EQ(v->state, CInstrTrem::kStrokes);
        return v;
    }

    // Runs the voice until it starts a new stroke (or for at most `periods` periods).
    void to_next_stroke(CVoiceAltStrings* v, int periods = 2000)
    {
        const float ix = v->stroke_ix;
        const int16_t d = v->desc_a;
        for (int i = 0; i < periods && v->stroke_ix == ix && v->desc_a == d; ++i)
            trem.note_state_machine(v);
    }
};

std::vector<CVoiceAltStrings*> section_voices(TremRig& r, CNoteOnEventNew* head)
{
    std::vector<CVoiceAltStrings*> vs;
    for (CNoteOnEventNew* e = head; e; e = e->next_player())
        vs.push_back(r.voice_for(e));
    return vs;
}
}  // namespace

TEST(Tremolo, DescriptorListsAndRecordedStrokeRates)
{
    // The rate runs from the stroke at 20% to the one at 90% of the list; a frame
    // lasts one period of the recorded note.
    TremRig r({{60, 20, 10}, {62, 20, 10, true}, {64, 30, 6}, {66, 20, 10, true}}, 1);
    r.trem.note_descs[3]->disabled = 1;
    r.trem.init_instr_runtime();
    EXPECT_EQ(r.trem.plain_descs, (std::vector<int16_t>{0, 2}));
    EXPECT_EQ(r.trem.plain_notes, (std::vector<int16_t>{60, 64}));
    EXPECT_EQ(r.trem.accent_descs, (std::vector<int16_t>{1}));
    EXPECT_EQ(r.trem.plain_range[0], 60);
    EXPECT_EQ(r.trem.plain_range[1], 64);
    EXPECT_EQ(r.trem.accent_range[0], 62);
    EXPECT_EQ(r.trem.accent_range[1], 62);
    ASSERT_EQ(r.trem.stroke_rates.size(), 4u);  // disabled descriptors too
    EXPECT_NEAR(r.trem.stroke_rates[0], pitch2freq.note_f0(60) / 20.0f, 1e-3f);
    EXPECT_NEAR(r.trem.stroke_rates[2], pitch2freq.note_f0(64) / 30.0f, 1e-3f);
}

TEST(Tremolo, StrokeRateHeldToItsBand)
{
    // Recordings at about 13, 16 and 8 strokes per second play at 13, 14 and 11.
    const float f = pitch2freq.note_f0(69);
    struct Case
    {
        float recorded, played;
    };
    const Case cases[] = {{13.0f, 13.0f}, {16.0f, 14.0f}, {8.0f, 11.0f}};
    for (const Case& k : cases) {
        const int spacing = static_cast<int>(std::lround(f / k.recorded));
        TremRig r({{69, spacing, 12}}, 1);
        const float rec = r.trem.stroke_rates[0];
        CVoiceAltStrings* v = r.voice_for(r.note(0, 69));
        EXPECT_EQ(v->second_frm_active, 0);
        const float held = std::fmin(14.0f, std::fmax(11.0f, rec));
        EXPECT_NEAR(held, k.played, 0.6f) << k.recorded;
        EXPECT_NEAR(rec * v->frm_rate_a, held, 1e-3f) << k.recorded;
    }
}

TEST(Tremolo, RateAdjustAndSpreadFactors)
{
    struct Case
    {
        float adjust, spread;
        int i, n;
        float factor;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0, 1, 2.0f},       // doubles the frame rates
        {-1.0f, 0.0f, 0, 1, 0.0625f},   // the slowest setting
        {0.0f, 0.2f, 0, 1, 1.0f},       // one player: no spread
        {0.0f, 0.2f, 0, 4, 1.0473f},    // four players: o = 1/3, -1/3, 1, -1
        {0.0f, 0.2f, 1, 4, 0.9375f},
        {0.0f, 0.2f, 2, 4, 1.1487f},
        {0.0f, 0.2f, 3, 4, 0.8125f},
        {0.0f, 0.5f, 1, 3, 1.4142f},    // odd sections spread upward only
        {-1.0f, 1.0f, 3, 4, 0.0625f},   // never below the factor of adjust -1
        {-0.8f, 1.0f, 1, 2, 0.0625f},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(CInstrTrem::rate_factor(k.adjust, k.spread, k.i, k.n), k.factor, 2e-4f)
            << k.adjust << " " << k.spread << " " << k.i << "/" << k.n;

    // Through the voices of a section of four: each player's frame rate carries its
    // spread factor, and "tremolo rate adjust" 1 doubles them all.
    const float f = pitch2freq.note_f0(69);
    const int spacing = static_cast<int>(std::lround(f / 12.5f));
    std::vector<float> alone;
    {
        TremRig r({{69, spacing, 40}}, 1);
        alone.push_back(r.voice_for(r.note(0, 69))->frm_rate_a);
        r.mode.smoothed_params[kRateAdjust] = 1.0f;
        alone.push_back(r.voice_for(r.note(100000, 69))->frm_rate_a);
        EXPECT_NEAR(alone[1] / alone[0], 2.0f, 1e-3f);
    }
    TremRig r({{69, spacing, 40}}, 4);
    r.mode.smoothed_params[kRateSpread] = 0.2f;
    std::vector<CVoiceAltStrings*> vs = section_voices(r, r.note(0, 69));
    ASSERT_EQ(vs.size(), 4u);
    const float want[] = {1.0473f, 0.9375f, 1.1487f, 0.8125f};
    for (size_t i = 0; i < vs.size(); ++i)
        EXPECT_NEAR(vs[i]->frm_rate_a / alone[0], want[i], 1e-3f) << i;
}

TEST(Tremolo, NearerRecordingAfterADriftOfThreeSemitones)
{
    for (int bend : {2, 3, -3}) {
        TremRig r({{60, 20, 12}, {63, 20, 12}, {57, 20, 12}}, 1);
        CNoteOnEventNew* e = r.note(0, 60);
        CVoiceAltStrings* v = r.voice_for(e);
        ASSERT_EQ(v->desc_a, 0);
        r.ch.bend_smoothed = static_cast<float>(bend);
        r.to_next_stroke(v);
        const int want = bend == 3 ? 1 : bend == -3 ? 2 : 0;
        EXPECT_EQ(v->desc_a, want) << bend;
        EXPECT_EQ(e->desc_ix, want) << bend;
        if (want != 0) {
            // The new recording starts at its third stroke and turns at its last.
            EXPECT_EQ(v->stroke_ix, 2.0f) << bend;
            EXPECT_EQ(v->last_stroke, 11) << bend;
            const CNoteDescNew& d = *r.trem.note_descs[static_cast<size_t>(want)];
            EXPECT_GE(v->frm_pos_a, static_cast<float>(d.loop_points[1])) << bend;
            EXPECT_LE(v->frm_pos_a, static_cast<float>(d.loop_points[3])) << bend;
        }
    }
}

TEST(Tremolo, LaterPlayersStartAtLaterStrokes)
{
    for (int k : {9, 10, 12}) {
        TremRig r({{60, 20, k}}, 2);
        std::vector<CVoiceAltStrings*> vs = section_voices(r, r.note(0, 60));
        ASSERT_EQ(vs.size(), 2u);
        const CNoteDescNew& d = *r.trem.note_descs[0];
        // The head of a detached note starts at its first stroke, the second player at
        // the stroke of list index k/2 - 1.
        EXPECT_EQ(vs[0]->frm_pos_a, static_cast<float>(d.loop_points[0])) << k;
        EXPECT_EQ(vs[1]->frm_pos_a, static_cast<float>(d.loop_points[static_cast<size_t>(k / 2 - 1)])) << k;
        EXPECT_EQ(vs[1]->stroke_ix, static_cast<float>(k / 2)) << k;
    }
}

TEST(Tremolo, AccentedRecordingAtTheStart)
{
    TremRig r({{60, 20, 12}, {60, 25, 4, true}, {61, 25, 4, true}}, 2);
    std::vector<CVoiceAltStrings*> vs = section_voices(r, r.note(0, 60));
    ASSERT_EQ(vs.size(), 2u);
    // The players take the accented candidates in turn; the accent starts at its first
    // frame.
    EXPECT_EQ(vs[0]->desc_b, 1);
    EXPECT_EQ(vs[1]->desc_b, 2);
    for (CVoiceAltStrings* v : vs) {
        EXPECT_EQ(v->second_frm_active, 1);
        EXPECT_GT(v->frm_rate_b, 0.0f);
        EXPECT_GT(v->frm_weight_b, 0.0f);
    }
    CVoiceAltStrings* v = vs[0];
    EXPECT_EQ(v->frm_pos_b, static_cast<float>(r.trem.note_descs[1]->first_frm));
    // Once its strokes are used up the accent stops for the rest of the note.
    for (int s = 0; s < 6 && v->second_frm_active; ++s)
        r.to_next_stroke(v);
    EXPECT_EQ(v->second_frm_active, 0);
    EXPECT_EQ(v->stroke_ix_b, 3.0f);
    for (int s = 0; s < 20; ++s)
        r.to_next_stroke(v);
    EXPECT_EQ(v->second_frm_active, 0);
}

TEST(Tremolo, StrokesLoopBetweenTheFirstAndLastFifth)
{
    TremRig r({{60, 10, 21}}, 1);
    CVoiceAltStrings* v = r.voice_for(r.note(0, 60));
    const CNoteDescNew& d = *r.trem.note_descs[0];
    int loops = 0;
    for (int s = 0; s < 200; ++s) {
        const float before = v->stroke_ix;
        r.to_next_stroke(v);
        ASSERT_GE(v->stroke_ix, 1.0f);
        ASSERT_LE(v->stroke_ix, 20.0f);
        if (v->stroke_ix < before) {
            ++loops;
            // Back to a stroke in the first fifth; the next turn in the last fifth.
            EXPECT_LE(v->stroke_ix, 5.0f);
            EXPECT_GE(v->last_stroke, 16);
            EXPECT_LE(v->last_stroke, 20);
            EXPECT_EQ(v->family_byte, 1);
        }
        ASSERT_GE(v->frm_pos_a, static_cast<float>(d.first_frm));
        ASSERT_LE(v->frm_pos_a, static_cast<float>(d.last_frm));
    }
    EXPECT_GT(loops, 5);
}

TEST(Tremolo, RecordingsThatGiveNoStrokeRate)
{
    // Fewer than two strokes or strokes on one frame: a neutral rate, and the voice
    // plays on without leaving its recording.
    struct Case
    {
        int spacing, strokes;
    };
    const Case cases[] = {{20, 0}, {20, 1}, {0, 6}, {20, 2}};
    for (const Case& k : cases) {
        TremRig r({{60, k.spacing, k.strokes}, {60, k.spacing, k.strokes, true}}, 3);
        if (k.strokes < 2 || k.spacing == 0)
            EXPECT_EQ(r.trem.stroke_rates[0], CInstrTrem::kNeutralStrokeRate) << k.strokes;
        for (CVoiceAltStrings* v : section_voices(r, r.note(0, 60))) {
            const CNoteDescNew& d = *r.trem.note_descs[static_cast<size_t>(v->desc_a)];
            for (int i = 0; i < 3000; ++i) {
                r.trem.note_state_machine(v);
                ASSERT_TRUE(std::isfinite(v->frm_rate_a) && std::isfinite(v->frm_rate_b)) << k.strokes;
                ASSERT_GE(v->frm_rate_a, 0.0f) << k.strokes;
                ASSERT_GE(v->frm_pos_a, static_cast<float>(d.first_frm)) << k.strokes;
                ASSERT_LE(v->frm_pos_a, static_cast<float>(d.last_frm) + 40.0f) << k.strokes;
            }
        }
    }
}

TEST(Tremolo, NoAccentedCandidateMeansNoSecondRecording)
{
    TremRig r({{60, 20, 12}, {64, 20, 12}}, 3);
    for (CVoiceAltStrings* v : section_voices(r, r.note(0, 62))) {
        EXPECT_EQ(v->second_frm_active, 0);
        EXPECT_EQ(v->desc_b, -1);
        EXPECT_EQ(v->frm_rate_b, 0.0f);
        EXPECT_GT(v->frm_rate_a, 0.0f);
    }
}

TEST(Tremolo, ChoiceOfRecordings)
{
    // The three nearest plain recordings for the players in turn, a recording played
    // above its note first among equals; the three nearest accented ones stay on the
    // head.
    TremRig r({{58, 20, 6}, {62, 20, 6}, {60, 20, 6}, {65, 20, 6}, {61, 20, 6, true}, {59, 20, 6, true}}, 4);
    CNoteOnEventNew* h = r.note(0, 60);
    std::vector<int> descs;
    for (CNoteOnEventNew* e = h; e; e = e->next_player())
        descs.push_back(e->desc_ix);
    EXPECT_EQ(descs, (std::vector<int>{2, 0, 1, 2}));
    EXPECT_EQ(h->desc_slots[8], 5);
    EXPECT_FLOAT_EQ(h->desc_dists[8], 1.0f);
    EXPECT_EQ(h->desc_slots[9], 4);
    EXPECT_EQ(h->desc_slots[10], -1);
}

TEST(Tremolo, SyntheticInstrumentsTakeTheStrokeAndAccentPaths)
{
    // The plain and the sul ponticello tremolo files: stroke lists of three or more
    // strokes, plain and accented recordings, and an accent mixed into every note.
    for (int i : {2, 5}) {
        ASSERT_EQ(kSynthInstruments[i].family, 6);
        std::unique_ptr<CInstrBase> built = build_synthetic_instrument(kSynthInstruments[i]);
        TremRig r({}, 1);
        static_cast<CInstrFileData&>(r.trem) = std::move(static_cast<CInstrFileData&>(*built));
        r.trem.init_instr_runtime();
        EXPECT_EQ(r.trem.plain_notes, (std::vector<int16_t>{55, 69})) << i;
        EXPECT_EQ(r.trem.accent_notes, (std::vector<int16_t>{62, 76})) << i;
        for (const auto& d : r.trem.note_descs)
            EXPECT_GE(d->loop_points.size(), 3u) << i;
        CVoiceAltStrings* v = r.voice_for(r.note(0, 64));
        EXPECT_EQ(v->second_frm_active, 1) << i;
        EXPECT_GT(v->frm_rate_a, 0.0f) << i;
        EXPECT_GT(v->frm_rate_b, 0.0f) << i;
    }
}
