#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/InstrAltStrings.h"
#include "queued_note.h"
#include "string_rig.h"
#include "synthetic/SynthInstruments.h"

namespace {

struct DescSpec
{
    int note;
    int variant = 0;
    bool release_sound = false;  // a release sound (kind 3) with its release at frame 50
};

// A pizzicato instrument of hand-made descriptors (frames 0..999 each, pitch track at
// 60) on channel 0 of an engine.
struct PizzRig : StringRig<CInstrPizz>
{
    CInstrPizz& pizz = instr;

    PizzRig(std::vector<DescSpec> descs, int players)
        : StringRig(players, [&](CInstrPizz& p) {
              for (const DescSpec& s : descs) {
                  auto d = std::make_unique<CNoteDescNew>();
                  d->first_frm = 0;
                  d->last_sus_frm = 899;
                  d->last_frm = 999;
                  d->loop_end_frm = 999;
                  d->release_frm = s.release_sound ? 50 : -1;
                  d->sound_kind = s.release_sound ? 3 : 0;
                  d->note = static_cast<int16_t>(s.note);
                  d->variant = static_cast<uint8_t>(s.variant);
                  d->pitch_offset = 60.0f;
                  d->level_track.assign(250, -10.0f);
                  p.note_descs.push_back(std::move(d));
              }
              p.pitch_track.assign(1000, 60.0f);
          })
    {
        mode.smoothed_params[10] = 0.0f;  // release noise level
        mode.smoothed_params[11] = 0.4f;  // release time
    }
    // The instrument data of a built instrument on channel 0, one player.
    explicit PizzRig(std::unique_ptr<CInstrBase> built) : PizzRig(std::vector<DescSpec>{}, 1)
    {
        static_cast<CInstrFileData&>(pizz) = std::move(static_cast<CInstrFileData&>(*built));
        pizz.init_instr_runtime();
    }

    // A voice of player event e, through its first state-machine step.
    CVoiceAltStrings* voice_for(CNoteOnEventNew* e) { return voice_on_attack(e); }

    // Steps the voice period by period (its clock moving one pitch period each) until
    // it leaves state `from` or max_secs have passed; returns the seconds sounded.
    double run_while(CVoiceAltStrings* v, int32_t from, double max_secs)
    {
        const double period = ch.fs / v->note_f0;
        double t = 0.0;
        while (v->state == from && t < max_secs * ch.fs) {
            t += period;
            v->samp_pos = static_cast<int32_t>(v->note_event->time + static_cast<uint32_t>(t));
            pizz.note_state_machine(v);
        }
        return t / ch.fs;
    }
};

std::vector<int> chain_descs(const CNoteOnEventNew* h)
{
    std::vector<int> d;
    for (const CNoteOnEventNew* e = h; e; e = e->next_player())
        d.push_back(e->desc_ix);
    return d;
}
}  // namespace

TEST(Pizzicato, ListsOfRunsAndReleaseSounds)
{
    // Runs: three or more enabled takes in a row of one note and variant.
    PizzRig r({{60}, {60}, {60}, {60}, {62, 0}, {62, 1}, {62, 1}, {64}, {64}, {64, 0, true}, {55, 0, true}}, 1);
    EXPECT_EQ(r.pizz.repeat_descs, (std::vector<int16_t>{0, 7}));
    EXPECT_EQ(r.pizz.release_descs, (std::vector<int16_t>{9, 10}));
    EXPECT_EQ(r.pizz.release_notes, (std::vector<int16_t>{55, 64}));
    EXPECT_EQ(r.pizz.all_descs.size(), 11u);
    // A disabled take breaks nothing but counts for nothing.
    r.pizz.note_descs[1]->disabled = 1;
    r.pizz.init_instr_runtime();
    EXPECT_EQ(r.pizz.repeat_descs, (std::vector<int16_t>{0, 7}));
    r.pizz.note_descs[2]->disabled = 1;
    r.pizz.init_instr_runtime();
    EXPECT_EQ(r.pizz.repeat_descs, (std::vector<int16_t>{7}));
}

TEST(Pizzicato, ReleasePeakStaysInsideTheLevelTrack)
{
    struct Case
    {
        std::vector<float> track;
        int release_frm;
        float peak;
    };
    const Case cases[] = {
        {{-60, -40, -30, -20, -35, -45, -55, -70, -5}, 4, -20.0f},  // t = 1: up to the last but one
        {{-60, -40, -30, -20}, 4, -20.0f},                         // t + 5 past the end: to the end
        {{-60, -70}, 400, -50.0f},                                 // release beyond the track: last value, at least -50
        {{-10, -20}, -40, -10.0f},                                 // release before the first frame
        {{}, 4, -50.0f},                                           // no track
    };
    for (const Case& k : cases) {
        CNoteDescNew d;
        d.first_frm = 0;
        d.release_frm = k.release_frm;
        d.level_track = k.track;
        EXPECT_FLOAT_EQ(CInstrPizz::release_peak_of(d), k.peak) << k.release_frm << " " << k.track.size();
    }
}

TEST(Pizzicato, TakesCycleThroughARunAndBack)
{
    // Three takes of C4 (descriptors 1 to 3) between other recordings.
    PizzRig r({{55}, {60}, {60}, {60}, {67}}, 1);
    ASSERT_EQ(r.pizz.repeat_descs, (std::vector<int16_t>{1}));
    const uint32_t step = static_cast<uint32_t>(0.4 * r.ch.fs);
    std::vector<int> played;
    for (int i = 0; i < 4; ++i)
        played.push_back(r.note(i * step, 60, 1000)->desc_ix);
    EXPECT_EQ(played, (std::vector<int>{1, 2, 3, 1}));
    // A note between them continues the cycle; one more than 1.5 s later starts it again.
    EXPECT_EQ(r.note(4 * step, 61, 1000)->desc_ix, 2);
    EXPECT_FLOAT_EQ(r.ch.note_ons.back()->desc_dists[0], -1.0f);
    EXPECT_EQ(r.note(4 * step + static_cast<uint32_t>(1.6 * r.ch.fs), 60, 1000)->desc_ix, 1);
    // A previous note dropped before its recording was chosen: the cycle starts afresh.
    CNoteOnEventNew* dropped = r.note(10 * step, 60, 1000);
    dropped->desc_ix = -1;
    EXPECT_EQ(r.note(11 * step, 60, 1000)->desc_ix, 1);
}

TEST(Pizzicato, SectionPlayersTakeTheNextTakes)
{
    PizzRig r({{60}, {60}, {60}, {72}}, 4);
    CNoteOnEventNew* a = r.note(0, 60, 1000);
    EXPECT_EQ(chain_descs(a), (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(a->transition_kind, 0);
    EXPECT_EQ(a->partner_kind, 0);
}

TEST(Pizzicato, NearestRecordingsWithoutRuns)
{
    // One semitone above and below: the lower first; then by distance, the lower again
    // among equals.
    PizzRig r({{61}, {59}, {65}, {70}, {50}, {90}}, 4);
    ASSERT_TRUE(r.pizz.repeat_descs.empty());
    CNoteOnEventNew* e = r.note(0, 60, 1000);
    EXPECT_EQ(chain_descs(e), (std::vector<int>{1, 0, 2, 4}));
    // Each slot's distance is the played note less the recorded one.
    const int slots[] = {1, 0, 2, 4};
    const float dists[] = {1.0f, -1.0f, -5.0f, 10.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e->desc_slots[i], slots[i]) << i;
        EXPECT_FLOAT_EQ(e->desc_dists[i], dists[i]) << i;
    }
}

TEST(Pizzicato, ConnectionNeverJoinsEarlierNotes)
{
    PizzRig r({{60}, {64}}, 2);
    CNoteOnEventNew* a = r.note(0, 60);  // still held
    CNoteOnEventNew* b = r.note(static_cast<uint32_t>(0.1 * r.ch.fs), 64);
    EXPECT_EQ(b->partner_kind, 0);
    EXPECT_EQ(a->next_note, nullptr);
    EXPECT_EQ(b->transition_kind, 0);
    EXPECT_NEAR(b->nm_new.start_ratio, 0.1f, 1e-4f);
    // Within the chord window: company, no previous note.
    CNoteOnEventNew* c = r.note(b->time + 10, 67);
    EXPECT_EQ(c->nm_new.has_company, 1);
    EXPECT_NEAR(c->nm_new.start_ratio, 0.1f, 1e-3f);
    PizzRig first({{60}}, 1);
    EXPECT_EQ(first.note(0, 60)->nm_new.start_ratio, FLT_MAX);
}

TEST(Pizzicato, ShortestLengthDependsOnPitch)
{
    EXPECT_FLOAT_EQ(CInstrPizz::min_length_secs(84), 0.05f);
    EXPECT_FLOAT_EQ(CInstrPizz::min_length_secs(36), 0.25f);
    EXPECT_FLOAT_EQ(CInstrPizz::min_length_secs(127), 0.03f);
    struct Case
    {
        int note;
        uint32_t length;  // samples; 0 while the key is held
        double at_least, at_most;
    };
    const Case cases[] = {
        {84, 10, 0.05, 0.055},
        {36, 10, 0.25, 0.27},
        {60, 22050, 0.5, 0.51},  // longer than the shortest: its own length
        {36, 0, 3.0, 3.1},      // held: no release
    };
    for (const Case& k : cases) {
        PizzRig r({{k.note}}, 1);
        CNoteOnEventNew* e = r.note(0, k.note, k.length);
        CVoiceAltStrings* v = r.voice_for(e);
        ASSERT_EQ(v->state, CInstrPizz::kDecay);
        const double t = r.run_while(v, CInstrPizz::kDecay, 3.0);
        EXPECT_GE(t, k.at_least) << k.note;
        EXPECT_LE(t, k.at_most) << k.note;
    }
}

TEST(Pizzicato, ReleaseSoundPlayersAndLevel)
{
    // Plain take at 60, release sounds at 57 and 64: the nearer (57) is taken.
    const std::vector<DescSpec> descs = {{60}, {64, 0, true}, {57, 0, true}};
    {
        PizzRig r(descs, 3);
        CNoteOnEventNew* h = r.note(0, 60, 10);
        std::vector<CVoiceAltStrings*> vs;
        for (CNoteOnEventNew* e = h; e; e = e->next_player())
            vs.push_back(r.voice_for(e));
        ASSERT_EQ(vs.size(), 3u);
        vs[0]->desc_a = 0;  // every player on the plain take
        vs[1]->desc_a = vs[2]->desc_a = 0;
        for (CVoiceAltStrings* v : vs)
            r.run_while(v, CInstrPizz::kDecay, 1.0);
        EXPECT_EQ(vs[0]->second_frm_active, 1);
        EXPECT_EQ(vs[0]->desc_b, 2);
        EXPECT_FLOAT_EQ(vs[0]->frm_pos_b, 50.0f);
        EXPECT_EQ(vs[1]->second_frm_active, 1);
        EXPECT_EQ(vs[2]->second_frm_active, 0);  // third player: none
        // A voice that the channel released gets none.
        CNoteOnEventNew* g = r.note(static_cast<uint32_t>(3 * r.ch.fs), 60);
        CVoiceAltStrings* v = r.voice_for(g);
        v->release_req = 1;
        r.run_while(v, CInstrPizz::kDecay, 1.0);
        EXPECT_EQ(v->state, CInstrPizz::kRelease);
        EXPECT_EQ(v->second_frm_active, 0);
    }
    // The level: 8 dB lower 1 s after the previous note than 0.1 s after it, and with
    // no previous note as low as after 1 s.
    auto release_gain = [&](double since) {
        PizzRig r(descs, 1);
        uint32_t t = 0;
        if (since > 0.0) {
            r.note(0, 60, 10);
            t = static_cast<uint32_t>(since * r.ch.fs);
        }
        CVoiceAltStrings* v = r.voice_for(r.note(t, 60, 10));
        r.run_while(v, CInstrPizz::kDecay, 1.0);
        EXPECT_EQ(v->second_frm_active, 1);
        return v->gain_env_b.vals[1];
    };
    const float near = release_gain(0.1), far = release_gain(1.0), none = release_gain(-1.0);
    EXPECT_NEAR(20.0f * std::log10(far / near), -8.0f, 1e-3f);
    EXPECT_NEAR(20.0f * std::log10(none / near), -8.0f, 1e-3f);
    EXPECT_NEAR(CInstrPizz::release_time_offset_db(0.475f), -4.0f, 1e-5f);
    // The sound's level from the note's: +6 dB below -30, 0.4 dB per dB above, at most 15.
    EXPECT_FLOAT_EQ(CInstrPizz::release_sound_level_db(-40.0f, -10.0f), -24.0f);
    EXPECT_FLOAT_EQ(CInstrPizz::release_sound_level_db(-20.0f, -10.0f), -10.0f);
    EXPECT_FLOAT_EQ(CInstrPizz::release_sound_level_db(-20.0f, -40.0f), 15.0f);
}

TEST(Pizzicato, ReleaseSoundEndsAndTheVoiceWithIt)
{
    // The voice's own take is a release sound; a release frequency of 0 plays it one
    // frame per period rather than never ending.
    PizzRig r({{60, 0, true}}, 1);
    CVoiceAltStrings* v = r.voice_for(r.note(0, 60, 10));
    r.pizz.note_descs[0]->f0 = 0.0f;
    r.pizz.note_descs[0]->level_track.clear();  // no level track: the level is the weight's
    r.run_while(v, CInstrPizz::kDecay, 1.0);
    ASSERT_EQ(v->state, CInstrPizz::kRelease);
    EXPECT_EQ(v->desc_b, 0);
    EXPECT_FLOAT_EQ(v->frm_rate_b, 1.0f);
    EXPECT_TRUE(std::isfinite(v->gain_env_b.vals[1]));
    // 0.4 s worth of periods at most.
    EXPECT_EQ(v->family_frm, static_cast<int32_t>(0.4f * v->note_f0) + 49);
    r.run_while(v, CInstrPizz::kRelease, 2.0);
    EXPECT_EQ(v->state, CVoiceNew::kFinished);
}

TEST(Pizzicato, CrossFadeIntoALinkedRecording)
{
    // Take 0 (60) links to 1 (62) and 2 (58): 58 and 62 are as near to 60; the higher wins.
    PizzRig r({{60}, {62}, {58}}, 1);
    r.pizz.note_descs[0]->linked_descs = {-1, 2, 1};
    r.pizz.note_descs[0]->last_sus_frm = 19;   // 20 common frames
    r.pizz.note_descs[1]->first_frm = 100;
    r.pizz.note_descs[1]->last_frm = 199;
    r.pizz.note_descs[1]->loop_end_frm = 180;
    CNoteOnEventNew* e = r.note(0, 60);
    e->desc_ix = 0;
    CVoiceAltStrings* v = r.voice_for(e);
    EXPECT_EQ(v->second_frm_active, 1);
    EXPECT_EQ(v->desc_b, 1);
    EXPECT_EQ(v->family_frm, 19);
    EXPECT_FLOAT_EQ(v->frm_weight_a, 1.0f);
    EXPECT_FLOAT_EQ(v->frm_weight_b, 0.0f);
    for (int i = 0; i < 10; ++i)
        r.pizz.note_state_machine(v);
    EXPECT_LT(v->frm_weight_a, 1.0f);
    EXPECT_GT(v->frm_weight_b, 0.0f);
    for (int i = 0; i < 10; ++i)
        r.pizz.note_state_machine(v);
    // Over to the linked take: it plays alone, and its own frames end the note.
    EXPECT_EQ(v->desc_a, 1);
    EXPECT_EQ(v->second_frm_active, 0);
    EXPECT_FLOAT_EQ(v->frm_pos_a, 120.0f);
    EXPECT_EQ(v->family_frm, 180);
    int periods = 0;
    while (v->state == CInstrPizz::kDecay && periods < 500) {
        r.pizz.note_state_machine(v);
        ++periods;
    }
    EXPECT_EQ(v->state, CInstrPizz::kRelease);
    EXPECT_EQ(periods, 198 - 120 + 1);
}

TEST(Pizzicato, PitchFollowsTheRecordingsDrift)
{
    // A note on its own recording, whose pitch track equals its reference pitch, sounds
    // at the played note; a drift in the track moves it; another note keeps the drift.
    struct Case
    {
        int note;
        float track;
        float pitch;
    };
    const Case cases[] = {{60, 60.0f, 60.0f}, {60, 60.25f, 60.25f}, {62, 59.9f, 61.9f}};
    for (const Case& k : cases) {
        PizzRig r({{60}}, 1);
        r.pizz.pitch_track.assign(1000, k.track);
        CVoiceAltStrings* v = r.voice_for(r.note(0, k.note));
        r.pizz.update_pitch(v);
        EXPECT_NEAR(v->pitch, k.pitch, 1e-4f) << k.note << " " << k.track;
        // In the release the frames stand still: the played note.
        r.pizz.note_state_machine(v);
        v->release_req = 1;
        r.run_while(v, CInstrPizz::kDecay, 1.0);
        r.pizz.update_pitch(v);
        EXPECT_NEAR(v->pitch, static_cast<float>(k.note), 1e-4f) << k.note;
    }
}

TEST(Pizzicato, ReleaseSoundFrameJoinsTheFrozenSpectrum)
{
    // The synthetic pizzicato violin: descriptor 10 is the release sound of note 69.
    PizzRig r(build_synthetic_instrument(kSynthInstruments[1]));
    ASSERT_EQ(r.pizz.release_descs, (std::vector<int16_t>{3, 10}));
    ASSERT_EQ(r.pizz.repeat_descs, (std::vector<int16_t>{0, 4, 7, 11}));
    const int rel = r.pizz.note_descs[10]->release_frm;
    struct Case
    {
        const char* what;
        int active, desc;
        float pos;
        bool empty_frame;
        bool sounds;
    };
    const Case cases[] = {
        {"release frame", 1, 10, static_cast<float>(rel), false, true},
        {"second frame off", 0, 10, static_cast<float>(rel), false, false},
        {"no descriptor", 1, -1, static_cast<float>(rel), false, false},
        {"beyond the frames", 1, 10, 1e6f, false, false},
        {"before the frames", 1, 10, -3.0f, false, false},
        {"empty frame", 1, 10, static_cast<float>(rel), true, false},
    };
    for (const Case& k : cases) {
        CVoiceAltStrings* v = r.voice_for(r.note(0, 69));
        ASSERT_NE(v->win_cur, nullptr);
        const int N = v->win_cur->n;
        std::fill(v->osc_buf, v->osc_buf + N, 0.0f);  // a silent frozen spectrum
        v->frm_weight_a = 1.0f;
        v->frm_weight_b = 1.0f;
        v->second_frm_active = k.active;
        v->desc_b = static_cast<int16_t>(k.desc);
        v->frm_pos_b = k.pos;
        CSpecFrm& frm = r.pizz.frames[static_cast<size_t>(rel)];
        const uint8_t kind = frm.kind_byte;
        if (k.empty_frame)
            frm.kind_byte = CSpecFrm::kEmpty;
        r.pizz.gen_spec_on_freeze(v);
        frm.kind_byte = kind;
        const float* J = v->period_area();
        float energy = 0.0f;
        for (int i = 0; i < N; ++i)
            energy += J[i] * J[i];
        EXPECT_EQ(energy > 0.0f, k.sounds) << k.what;
        EXPECT_TRUE(std::isfinite(energy)) << k.what;
    }
}
