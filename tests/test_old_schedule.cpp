// The old engine's voice scheduling: attacks and splices, the section's spreads, the
// trimming of overlapped notes, releases at a hand-over, pitch bend and kill.
#include <gtest/gtest.h>

#include <climits>
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "old_phrase.h"
#include "synthetic/SynthOldInstruments.h"

namespace {
CVoiceOld* voice_of(CNoteOnEventOld* e)
{
    return e->get_voice();
}
}  // namespace

TEST(OldSchedule, AttackGivesEveryPlayerAVoice)
{
    OldPhrase p(2);
    p.usual_descs();
    const int adv = p.ch.adv;
    CNoteOnEventOld* a = p.scheduled(10 * static_cast<uint32_t>(adv) + 7, 60);
    ASSERT_EQ(p.ch.voices.size(), 2u);
    EXPECT_EQ(CSynthCore::_voice_pool.used_count, p.voice_blocks + 2);
    EXPECT_EQ(a->nm_old.voice_count, 2);
    EXPECT_EQ(a->voice_msg_type, 1);
    EXPECT_EQ(a->note_state, CNoteOnEvent::kSounding);
    EXPECT_EQ(a->nm_old.start_frame, p.instr.note_descs[static_cast<size_t>(a->old_desc_ix)]->body_frame);
    EXPECT_EQ(a->nm_old.start_delay, 10 * adv);  // whole hops before the note
    CVoiceOld* v = voice_of(a);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->event, a);
    EXPECT_EQ(v->frame_left, v->hop);  // a never-started voice begins a frame at once
    EXPECT_EQ(v->hop, adv);
    p.expect_pools_balanced_after_kill();
}

TEST(OldSchedule, RepeatSplicesOnlyOntoARepeatRecording)
{
    for (int32_t repeat_type : {11, 8, 2}) {
        SCOPED_TRACE(repeat_type);
        OldPhrase p(1);
        p.usual_descs();
        p.instr.note_descs[5]->type = repeat_type;
        p.instr.init_instr_runtime();
        CNoteOnEventOld* a = p.scheduled(1000, 60, 8000);
        CVoiceOld* va = voice_of(a);
        ASSERT_TRUE(va);
        p.ch.clock = 9500;
        CNoteOnEventOld* b = p.scheduled(9500, 60, 8000);
        ASSERT_EQ(b->transition_kind, 4);
        ASSERT_EQ(b->old_desc_ix, 5);
        if (repeat_type != 2) {
            // Hand-over: the earlier note's voice plays the repeat.
            EXPECT_EQ(b->voice_msg_type, 2);
            EXPECT_EQ(voice_of(b), va);
            EXPECT_EQ(va->event, b);
            EXPECT_EQ(a->voice, nullptr);
            EXPECT_EQ(a->nm_old.voice_count, 0);
            EXPECT_EQ(b->nm_old.voice_count, 1);
            EXPECT_EQ(p.ch.voices.size(), 1u);
            EXPECT_EQ(b->nm_old.start_frame, 500);
        } else {
            EXPECT_EQ(b->voice_msg_type, 1);
            EXPECT_NE(voice_of(b), va);
            EXPECT_EQ(p.ch.voices.size(), 2u);
        }
        p.expect_pools_balanced_after_kill();
    }
}

// A slur over a held note. A solo player's voice goes on into the new note, whether the
// channel learns of the note at its own time or some hops ahead: one voice at full level.
// A player that a section continues by a copy of its voice (no player to spare) is
// joined by the copy at either time, both voices at half level: never a second voice
// attacked at full level beside the first. The slur here is a leap (up a fifth from a
// note held for less than 0.3 s): a section's player attacks it unless the wheel is
// bent; a solo player has one voice to leap with and splices.
TEST(OldSchedule, SlurOverAHeldNoteHandsOverOrCopiesAtAnyTime)
{
    enum Expect { kAttack, kHandOver, kCopy };
    struct Case { bool copy_player; bool section; float bend; int hops_ahead; Expect expect; };
    const Case cases[] = {{false, false, 0.0f, 2, kHandOver}, {false, false, 0.2f, 2, kHandOver},
                          {false, false, 0.2f, 0, kHandOver}, {false, false, 0.0f, 0, kHandOver},
                          {false, true, 0.0f, 2, kAttack},    {true, true, 0.2f, 2, kCopy},
                          {true, true, 0.2f, 0, kCopy}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy_player);
        SCOPED_TRACE(c.section);
        SCOPED_TRACE(c.bend);
        SCOPED_TRACE(c.hops_ahead);
        OldPhrase p(1);
        p.usual_descs();
        CNoteOnEventOld* a = p.scheduled(1000, 60);
        CVoiceOld* va = voice_of(a);
        ASSERT_TRUE(va);
        va->amp[3] = 1234;
        va->tilt_db[5] = 2.5f;
        va->band_hist[100] = -0.25f;
        va->state = CVoiceOld::kSustain;
        a->length_open = 0;
        a->length = 5000;
        p.ch.bend = c.bend;
        const uint32_t t = 1000 + 4900;
        p.ch.clock = static_cast<int32_t>(t) - c.hops_ahead * p.ch.adv;
        CNoteOnEventOld* b = p.played(t, 67);
        ASSERT_EQ(b->transition_kind, 2);
        ASSERT_EQ(a->transition_state, 2);
        // The held note's one player, scheduled as a section's: the section's other
        // players are elsewhere.
        if (c.section)
            p.program.params[OldPhrase::kPlayersParam] = 4.0f;
        if (c.copy_player)
            a->transition_state = 3;  // a player with no player to spare
        p.ch.schedule_voices(b);
        CVoiceOld* vb = voice_of(b);
        ASSERT_TRUE(vb);
        EXPECT_EQ(vb->event, b);
        if (c.expect == kHandOver) {
            EXPECT_EQ(b->voice_msg_type, 2);
            EXPECT_EQ(vb, va);
            EXPECT_EQ(a->voice, nullptr);
            EXPECT_EQ(p.ch.voices.size(), 1u);
            EXPECT_EQ(a->nm_old.voice_count, 0);
            EXPECT_EQ(b->nm_old.voice_count, 1);
            EXPECT_EQ(va->fade, 1.0f);
            EXPECT_EQ(va->amp[3], 1234);
            p.expect_pools_balanced_after_kill();
            continue;
        }
        ASSERT_EQ(p.ch.voices.size(), 2u);
        EXPECT_NE(vb, va);
        EXPECT_EQ(va->event, a);
        EXPECT_EQ(a->nm_old.voice_count, 1);
        EXPECT_EQ(b->nm_old.voice_count, 1);
        if (c.expect == kCopy) {
            EXPECT_EQ(b->voice_msg_type, 2);
            EXPECT_EQ(vb->amp[3], 1234);
            EXPECT_EQ(vb->tilt_db[5], 2.5f);
            EXPECT_EQ(vb->band_hist[100], -0.25f);
            EXPECT_EQ(vb->state, CVoiceOld::kSustain);
            for (CVoiceOld* v : {va, vb}) {
                EXPECT_EQ(v->fade, 0.5f);
                EXPECT_EQ(v->fade_coef, 0.9999f);
            }
        } else {
            EXPECT_EQ(b->voice_msg_type, 1);
            EXPECT_EQ(vb->amp[3], 0);
            EXPECT_EQ(va->fade, 1.0f);
        }
        p.expect_pools_balanced_after_kill();
    }
}

TEST(OldSchedule, SpreadsOfASectionAtTheirLimits)
{
    OldPhrase p(4);
    p.usual_descs();
    p.mode.params[OldPhrase::kTimeSpread] = 100.0f;  // ms: 4410 samples
    p.mode.params[OldPhrase::kVelocitySpread] = 40.0f;
    p.mode.params[OldPhrase::kExpressionSpread] = 0.0f;
    const int adv = p.ch.adv;
    struct Case { int velocity; int expect[4]; };
    // With r = 0 players 1, 2, 3 take places 2, 0, 3: +5, -15, +15.
    const Case cases[] = {{120, {120, 125, 105, 127}}, {10, {10, 15, 0, 25}}};
    uint32_t t = 1000;
    for (const Case& c : cases) {
        RandValues zeros(0);
        CNoteOnEventOld* a = p.scheduled(t, 60, 0, c.velocity);
        auto ca = OldPhrase::chain(a);
        ASSERT_EQ(ca.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(ca[i]->velocity, c.expect[i]) << c.velocity << " " << i;
            EXPECT_EQ(ca[i]->nm_old.level_offset, 0);
            // With r = 0 the time spread is i / 3 of half the note's spread.
            const int d = static_cast<int>(static_cast<float>(i) / 3.0f * 0.5f * 4410.0f);
            EXPECT_EQ(ca[i]->nm_old.start_delay, static_cast<int32_t>((t - static_cast<uint32_t>(p.ch.clock)) / static_cast<uint32_t>(adv)) * adv + d) << i;
            EXPECT_EQ(ca[i]->nm_old.spread_frames, d / adv);
        }
        p.ch.kill();
        t += 100000;
    }
    p.expect_pools_balanced_after_kill();
}

TEST(OldSchedule, SpreadsOfAReleasedNoteAndOfALonePlayer)
{
    OldPhrase p(4);
    p.usual_descs();
    p.mode.params[OldPhrase::kTimeSpread] = 100.0f;
    p.mode.params[OldPhrase::kVelocitySpread] = 40.0f;
    p.mode.params[OldPhrase::kExpressionSpread] = 10.0f;
    {
        // Released before it was scheduled: the count is 0.
        CNoteOnEventOld* a = p.played(1000, 60, 0, 80);
        a->active_players = 0;
        p.ch.clock = 1000;
        RandValues halves(-0.5f);
        p.ch.schedule_voices(a);
        auto ca = OldPhrase::chain(a);
        const int expect_velocity[4] = {80, 63, 78, 63};
        for (size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(ca[i]->nm_old.start_delay, 1102) << i;
            EXPECT_EQ(ca[i]->velocity, expect_velocity[i]) << i;
            EXPECT_EQ(ca[i]->nm_old.level_offset, -5) << i;
        }
        p.ch.kill();
    }
    // A count of 1 with players behind the first: place terms meet 1 / 0. With spreads
    // the whole spread applies; without, nothing changes (no NaN reaches an integer).
    for (float spread : {100.0f, 0.0f}) {
        SCOPED_TRACE(spread);
        p.mode.params[OldPhrase::kTimeSpread] = spread;
        p.mode.params[OldPhrase::kVelocitySpread] = spread / 2.5f;
        p.mode.params[OldPhrase::kExpressionSpread] = 0.0f;
        CNoteOnEventOld* a = p.played(200000, 60, 0, 80);
        a->active_players = 1;
        p.ch.clock = 200000;
        p.ch.schedule_voices(a);
        for (CNoteOnEventOld* e : OldPhrase::chain(a)) {
            if (e == a)
                continue;
            EXPECT_EQ(e->nm_old.start_delay, spread > 0 ? 4410 : 0);
            EXPECT_EQ(e->velocity, spread > 0 ? 100 : 80);
            EXPECT_EQ(e->nm_old.level_offset, 0);
        }
        p.ch.kill();
    }
    // Without a program on the channel there is no spread at all.
    p.core->channels[0]->chan_new.program = CRefcntPtr<CInstrProgram>();
    CNoteOnEventOld* a = p.queue(300000, 60);
    a->program = CRefcntPtr<CInstrProgram>(&p.program);
    p.connect(a);
    p.ch.transition_select(a);
    p.ch.clock = 300000;
    p.ch.schedule_voices(a);
    ASSERT_EQ(OldPhrase::chain(a).size(), 4u);
    for (CNoteOnEventOld* e : OldPhrase::chain(a)) {
        EXPECT_EQ(e->nm_old.start_delay, 0);
        EXPECT_EQ(e->velocity, 80);
    }
    p.expect_pools_balanced_after_kill();
}

TEST(OldSchedule, OverlappedNotesGiveUpTheirExtraPlayers)
{
    struct Case { uint32_t later; bool sounding; bool removed; };
    const Case cases[] = {
        {8820, false, false},  // began 0.2 s earlier: ended, voices play on
        {882, true, false},    // 20 ms earlier, voices sounding: ended
        {882, false, true},    // 20 ms earlier, voices not started: removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later);
        SCOPED_TRACE(c.sounding);
        OldPhrase p(3);
        p.usual_descs();
        p.ch.delay_for_expression = 1;  // a held earlier note is only overlapped
        CNoteOnEventOld* a = p.scheduled(1000, 60);
        auto ca = OldPhrase::chain(a);
        ASSERT_EQ(ca.size(), 3u);
        if (c.sounding)
            for (CNoteOnEventOld* e : ca)
                voice_of(e)->state = CVoiceOld::kAttack;
        const int32_t notes_before = CNoteOnEvent::_note_on_event_pool.used_count;
        CNoteOnEventOld* b = p.scheduled(1000 + c.later, 64);
        EXPECT_EQ(b->player_ix, 1);
        EXPECT_EQ(a->active_players, 1);
        EXPECT_EQ(a->length_open, 1);  // the kept player stays
        if (c.removed) {
            EXPECT_EQ(OldPhrase::chain(a).size(), 1u);
            EXPECT_EQ(p.ch.voices.size(), 2u);
            EXPECT_EQ(a->nm_old.voice_count, 1);
            EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, notes_before + 1 - 2);  // b in, two players out
        } else {
            EXPECT_EQ(OldPhrase::chain(a).size(), 3u);
            EXPECT_EQ(p.ch.voices.size(), 4u);
            for (size_t i = 1; i < 3; ++i) {
                EXPECT_EQ(ca[i]->length_open, 0);
                EXPECT_EQ(ca[i]->length, 1000 + c.later - ca[i]->time);
                EXPECT_TRUE(ca[i]->voice);
            }
        }
        p.expect_pools_balanced_after_kill();
    }
}

TEST(OldSchedule, HandOverReleasesEarlierNotes)
{
    OldPhrase p(1);
    p.usual_descs();
    CNoteOnEventOld* a = p.scheduled(1000, 60, 5000);
    CNoteOnEventOld* b = p.scheduled(200000, 64);  // long after: a fresh note
    ASSERT_EQ(b->partner, nullptr);
    CVoiceOld* va = voice_of(a);
    CVoiceOld* vb = voice_of(b);
    ASSERT_TRUE(va && vb);
    struct Case { uint8_t state; int32_t sounding; int16_t desc; int32_t trans_frame; bool released; };
    const Case cases[] = {
        {CVoiceOld::kSustain, 4411, 1, 0, true},
        {CVoiceOld::kSustain, 4410, 1, 0, false},      // not yet sounding long enough
        {CVoiceOld::kRelease, 99999, 1, 0, false},     // already releasing
        {CVoiceOld::kTransition, 99999, 1, 91, true},  // 9 frames left of the transition
        {CVoiceOld::kTransition, 99999, 1, 92, false}, // 8 left: no more than the hand-over
        {CVoiceOld::kTransition, 99999, -1, 0, false}, // no descriptor to measure by
    };
    for (const Case& c : cases) {
        va->state = c.state;
        va->trans_frame = c.trans_frame;
        a->nm_old.sounding = c.sounding;
        a->old_desc_ix = c.desc;
        a->voice_msg_type = 1;
        a->release_requested = 0;
        p.ch.release_voices(vb);
        EXPECT_EQ(a->release_requested, c.released ? 1 : 0) << int(c.state) << " " << c.sounding;
        EXPECT_EQ(a->voice_msg_type, c.released ? 3 : 1);
        if (c.released)
            EXPECT_EQ(a->nm_old.start_delay, 8 * p.ch.adv);
    }
    // A voice never releases its own note.
    a->release_requested = 0;
    va->state = CVoiceOld::kSustain;
    a->nm_old.sounding = 99999;
    p.ch.release_voices(va);
    EXPECT_EQ(a->release_requested, 0);
    p.expect_pools_balanced_after_kill();
}

TEST(OldSchedule, PitchWheelAndKill)
{
    OldPhrase p(1);
    p.usual_descs();
    p.program.params[50 - 47] = 2.0f;  // pitch wheel range in semitones
    CSimpleEvent e;
    e.type = kEventPitchBend;
    e.data = 4096;
    p.ch.process_simple_event(&e);
    EXPECT_EQ(e.handled, 1);
    EXPECT_FLOAT_EQ(p.ch.wheel, 0.5f);
    EXPECT_EQ(p.ch.wheel_dir, 1);
    EXPECT_FLOAT_EQ(p.ch.bend_coef, 0.1f);
    p.ch.bend_coef = 1.0f;
    e.data = 4100;  // less than 0.01 semitone further: only the coefficient is refreshed
    p.ch.process_simple_event(&e);
    EXPECT_FLOAT_EQ(p.ch.wheel, 0.5f);
    EXPECT_FLOAT_EQ(p.ch.bend_coef, 0.1f);

    p.scheduled(1000, 60, 8000);  // released long before the next note: two voices
    p.scheduled(50000, 64);
    p.played(90000, 67);
    p.ch.capture_armed = 1;
    p.ch.wheel_state = 0;
    ASSERT_EQ(p.ch.voices.size(), 2u);
    p.expect_pools_balanced_after_kill();
    EXPECT_EQ(p.ch.capture_armed, 0);
    EXPECT_EQ(p.ch.wheel_state, 2);
}

// Every index and frame a synthetic old instrument stores lies inside what it indexes,
// body frames ascend and every descriptor type the transition choice knows is there.
TEST(OldSchedule, SyntheticOldInstrumentsAreConsistent)
{
    for (const SynthOldInstrumentSpec& spec : kSynthOldInstruments) {
        SCOPED_TRACE(spec.name);
        auto in = build_synthetic_old_instrument(spec);
        const int32_t frames = in->num_frames;
        ASSERT_EQ(in->pitch_track.size(), static_cast<size_t>(frames));
        ASSERT_EQ(in->band_db.size(), static_cast<size_t>(frames) * CNoteDescOld::kBands);
        const int32_t ndesc = static_cast<int32_t>(in->note_descs.size());
        std::set<int32_t> types;
        int32_t last_body = -1;
        for (const auto& d : in->note_descs) {
            types.insert(d->type);
            EXPECT_GT(d->body_frame, last_body);
            last_body = d->body_frame;
            EXPECT_LT(d->body_frame + d->length - 1, frames);
            EXPECT_LT(d->last_frame, frames);
            for (int32_t f : d->splice_frames)
                EXPECT_TRUE(f >= 0 && f < frames);
            for (int32_t ix : d->splice_descs)
                EXPECT_TRUE(ix >= 0 && ix < ndesc);
            if (d->has_transient)
                EXPECT_LT(static_cast<size_t>(d->transient_ix), in->transients.size());
            if (d->can_extend) {
                EXPECT_TRUE(d->ext_frame >= d->body_frame && d->ext_frame < frames);
                EXPECT_NE(d->pitch_code, -1);
                EXPECT_NE(d->level_code, -1);
            }
        }
        for (const auto& n : in->noises) {
            EXPECT_TRUE(n->desc_ix >= 0 && n->desc_ix < ndesc);
            EXPECT_EQ(n->loop_end % 4, 0);
        }
        EXPECT_EQ(types, (std::set<int32_t>{1, 2, 8, 9, 11, 12, 14}));
        EXPECT_TRUE(in->has_slur && in->has_attack && in->has_leap && in->has_articulated);
        EXPECT_EQ(in->noise_mode, 2);
        EXPECT_FALSE(in->gain_map.empty() || in->transient_map.empty() || in->veb_coefs.empty());
    }
}

// The synthetic old instruments hold a descriptor for every way a note connects.
TEST(OldSchedule, SyntheticInstrumentsServeEveryConnection)
{
    struct Case {
        int instr;  // index into kSynthOldInstruments: 1 oboe, 5 horn
        uint32_t first_length;
        int32_t offset;  // from the first note's end to the second note's start
        int second_note;  // semitones above the first
        int velocity;
        uint8_t kind;
        std::vector<int32_t> types;
    };
    const Case cases[] = {
        {1, 20000, 2205, 7, 80, 1, {14}},               // detached
        {1, 20000, 500, 0, 80, 4, {9, 11, 12}},         // repeat: a repeat recording
        {1, 20000, -100, 2, 80, 3, {1, 8}},             // slur
        {1, 5000, -100, 7, 80, 2, {8}},                 // leap after a short note
        {1, 20000, -100, 7, 110, 1, {14}},              // accented slur
        {5, 5000, -100, 7, 80, 3, {1, 8}},              // a horn's leap is a slur
        {5, 20000, 100000, 7, 80, 0, {2, 9, 11, 12}},   // long after: an attack
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kSynthOldInstruments[c.instr].name) + " kind " + std::to_string(c.kind));
        auto synth = build_synthetic_old_instrument(kSynthOldInstruments[c.instr]);
        OldPhrase p(1);
        p.mode.instr = synth.get();
        const int note = kSynthOldInstruments[c.instr].notes[1];
        CNoteOnEventOld* a = p.scheduled(1000, note, c.first_length);
        ASSERT_TRUE(a->voice);
        const uint32_t t = 1000 + c.first_length + static_cast<uint32_t>(c.offset);
        p.ch.clock = static_cast<int32_t>(t);
        CNoteOnEventOld* b = p.scheduled(t, note + c.second_note, 5000, c.velocity);
        EXPECT_EQ(b->transition_kind, c.kind);
        ASSERT_GE(b->old_desc_ix, 0);
        const CNoteDescOld& d = *synth->note_descs[static_cast<size_t>(b->old_desc_ix)];
        EXPECT_NE(std::find(c.types.begin(), c.types.end(), d.type), c.types.end()) << d.type;
        EXPECT_EQ(d.pitch, b->note);
        if (c.kind == 4)
            EXPECT_EQ(d.rec_interval, 0);
        EXPECT_TRUE(b->voice);
        p.expect_pools_balanced_after_kill();
    }
}

// The channel's pass runs the note steps: ahead of time while the channel delays for
// expression, and at the note's time otherwise; its pools stay balanced.
TEST(OldSchedule, TheChannelPassConnectsChoosesAndSchedules)
{
    auto synth = build_synthetic_old_instrument(kSynthOldInstruments[1]);
    OldPhrase p(2);
    p.mode.instr = synth.get();
    CChannel& chan = *p.core->channels[0];
    p.ch.delay_for_expression = 1;
    const int hop = 512;
    // Notes a second ahead, as the entry queues them while the channel delays.
    CNoteOnEventOld* a = p.queue(44100 + 1000, 67, 22050);
    CNoteOnEventOld* b = p.queue(44100 + 1000 + 22050 - 200, 69, 22050);
    const int32_t notes = CNoteOnEvent::_note_on_event_pool.used_count;
    unsigned t = 0;
    auto run_to = [&](unsigned end) {
        for (; t < end; t += hop) {
            chan.process(hop, t);
            chan.process_outputs();
        }
    };
    run_to(1000 + static_cast<unsigned>(p.ch.overlap_floor) - hop);
    EXPECT_FALSE(a->connected);
    run_to(1000 + static_cast<unsigned>(p.ch.overlap_floor) + hop);
    EXPECT_TRUE(a->connected);
    EXPECT_FALSE(a->transition_selected);
    run_to(1000 + 44100 / 4 + hop);
    EXPECT_TRUE(a->transition_selected);
    EXPECT_FALSE(a->scheduled);
    run_to(44100 + 1000 + hop);
    EXPECT_TRUE(a->scheduled && a->handled);
    EXPECT_EQ(p.ch.voices.size(), 2u);
    // b's transition was chosen three quarters of a second ahead; a's voices mark on
    // a when they reach their note parts, and the pass after the last mark schedules b
    // ahead of its time, never before.
    EXPECT_TRUE(b->transition_selected);
    bool all_reached = (a->player_mask & ~a->nm_old.reached_mask) == 0;
    while (!b->scheduled && t < b->time) {
        run_to(t + hop);
        if (b->scheduled)
            EXPECT_TRUE(all_reached);
        all_reached = (a->player_mask & ~a->nm_old.reached_mask) == 0;
    }
    EXPECT_TRUE(b->scheduled);
    EXPECT_FALSE(b->handled);
    EXPECT_GT(b->nm_old.start_delay, 0);  // the voices wait for the note
    run_to(44100 + 1000 + 22050 + hop);
    EXPECT_TRUE(b->scheduled && b->handled);
    // A slur while the channel delays: b's players took a's voices over, and a, left
    // without voices, has gone back to the pool.
    EXPECT_EQ(b->transition_kind, 3);
    EXPECT_EQ(p.ch.voices.size(), 2u);
    EXPECT_EQ(p.ch.note_ons.size(), 1u);
    EXPECT_EQ(p.ch.note_ons.front(), b);
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, notes);  // 2 players out, 2 in
    for (CNoteOnEventOld* e : OldPhrase::chain(b)) {
        EXPECT_GE(e->old_desc_ix, 0);
        ASSERT_TRUE(e->voice);
        EXPECT_EQ(e->get_voice()->event, e);
        // The voice took the splice request and cleared it.
        EXPECT_EQ(e->get_voice()->started_as, 2);
        EXPECT_EQ(e->voice_msg_type, 0);
    }
    EXPECT_EQ(static_cast<unsigned>(p.ch.clock), t);
    p.expect_pools_balanced_after_kill();
}

// A horn's slur up a fifth, whose glide stops 3 semitones up: the voice hands the note
// to a new voice and releases a copy of the note that it owns. The copy goes back to the pool with its voice, the
// note it came from stays queued while the copy plays, and the pools are balanced
// once the phrase has ended, or after a kill while the copy still sounds.
TEST(OldSchedule, AWideSlurHandsTheNoteToANewVoiceAndFreesTheCopy)
{
    for (bool kill_while_copied : {false, true}) {
        SCOPED_TRACE(kill_while_copied ? "killed" : "to the end");
        auto synth = build_synthetic_old_instrument(kSynthOldInstruments[5]);
        OldPhrase p(1, 3);
        p.mode.instr = synth.get();
        CChannel& chan = *p.core->channels[0];
        p.ch.delay_for_expression = 1;
        const int hop = 512;
        p.queue(44100 + 1000, 48, 22050);
        CNoteOnEventOld* b = p.queue(44100 + 1000 + 22050 - 200, 55, 22050);
        bool copied = false;
        int kind = -1;
        for (unsigned t = 0; t < 3 * 44100; t += hop) {
            chan.process(hop, t);
            if (kind < 0 && b->connected)
                kind = b->transition_kind;  // b may go back to the pool later on
            chan.process_outputs();
            for (uint32_t i = 0; i < p.ch.voices.size(); ++i) {
                const CNoteOnEventOld* e = p.ch.voices.at_offset(i)->event;
                if (!e || !e->nm_old.voice_owned)
                    continue;
                copied = true;
                // The note the copy was made from is still queued.
                EXPECT_FALSE(p.ch.note_ons.empty());
            }
            if (copied && kill_while_copied)
                break;
        }
        EXPECT_TRUE(copied);
        EXPECT_EQ(kind, 3);
        if (!kill_while_copied) {
            EXPECT_TRUE(p.ch.voices.empty());
            EXPECT_TRUE(p.ch.note_ons.empty());
            EXPECT_EQ(CSynthCore::_voice_pool.used_count, p.voice_blocks);
            EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, p.note_blocks);
        }
        p.expect_pools_balanced_after_kill();
    }
}

// A player waiting for a late transition hands its voice to the later note at the
// note-off: the voice then counts for the later note and no longer for the released one.
TEST(OldSchedule, ALateTransitionMovesTheVoiceCountToTheLaterNote)
{
    auto synth = build_synthetic_old_instrument(kSynthOldInstruments[1]);
    OldPhrase p(2);
    p.mode.instr = synth.get();
    CNoteOnEventOld* a = p.scheduled(1000, 67);
    ASSERT_EQ(a->active_players, 2);
    ASSERT_EQ(a->nm_old.voice_count, 2);
    CNoteOnEventOld* b = p.queue(20000, 69);
    b->connected = b->transition_selected = b->scheduled = 1;
    b->partner = a;
    b->partner_kind = 1;
    b->desc_slots[0] = 1;
    a->next_note = b;
    a->transition_state = 2;
    CNoteOnEventOld* waiting = static_cast<CNoteOnEventOld*>(a->next);
    ASSERT_TRUE(waiting && waiting->voice);
    waiting->transition_state = 4;
    CVoiceOld* v = waiting->get_voice();
    CSimpleEvent* off = CSimpleEvent::get_simple_event();
    off->type = kEventNoteOff;
    off->time = 30000;
    off->data = 67;
    p.ch.note_off(off);
    CSimpleEvent::free_simple_event(off);
    ASSERT_NE(b->next, nullptr);
    EXPECT_EQ(v->event, b->next);
    EXPECT_EQ(waiting->voice, nullptr);
    EXPECT_EQ(a->nm_old.voice_count, 1);
    EXPECT_EQ(b->nm_old.voice_count, 1);
    p.expect_pools_balanced_after_kill();
}

// More players than the channel's voice list holds (detached notes of 16 players whose
// voices still sound): the list never grows in block processing; the players beyond it
// get no voice and are done, and everything returns to the pools.
TEST(OldSchedule, PlayersBeyondAFullVoiceListGetNoVoice)
{
    OldPhrase p(16);
    p.usual_descs();
    const uint32_t capacity = p.ch.voices.capacity;
    std::vector<CNoteOnEventOld*> notes;
    for (int k = 0; k < 24; ++k)
        notes.push_back(p.scheduled(1000 + 20000 * static_cast<uint32_t>(k), 60, 4410));
    EXPECT_EQ(p.ch.voices.capacity, capacity);
    EXPECT_EQ(p.ch.voices.size(), capacity - 1);
    int without = 0;
    for (CNoteOnEventOld* n : notes)
        for (CNoteOnEventOld* e : OldPhrase::chain(n))
            if (!e->voice) {
                ++without;
                EXPECT_EQ(e->note_state, CNoteOnEvent::kDone);
            }
    EXPECT_EQ(without, 24 * 16 - static_cast<int>(capacity - 1));
    p.expect_pools_balanced_after_kill();
}
