// The old voice's frame state machine: requests, start delays, states, release, the
// legato hand-over, candidate weights and the playback of the recorded frames.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/VoicePool.h"
#include "old_engine/InstrOld.h"
#include "old_engine/VoiceOld.h"

namespace {

// An engine channel, an old instrument of hand-made descriptors, a program playing it
// and the voices and events of one test. Hop 512 at 44.1 kHz.
struct OldRig
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CChannelOld* chan = nullptr;
    CRefcntPtr<CInstrProgram> prog = CInstrProgram::get();
    CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
    CInstrOld instr;
    std::vector<CVoiceOld*> voices;
    std::vector<CNoteOnEvent*> events;
    int hop = 0;

    OldRig()
    {
        chan = &core->channels[0]->chan_old;
        hop = chan->adv;
        instr.set_version(3.0f);
        instr.num_frames = 400;
        mode->instr = &instr;
        prog->playing_modes.push_back(mode);
    }
    ~OldRig()
    {
        for (CVoiceOld* v : voices)
            CVoiceOld::destroy(v);
        for (CNoteOnEvent* e : events)
            CNoteOnEvent::free_note_on_event(e);
    }

    CNoteDescOld& add_desc(int32_t body_frame)
    {
        instr.note_descs.push_back(std::make_unique<CNoteDescOld>());
        CNoteDescOld& d = *instr.note_descs.back();
        d.body_frame = body_frame;
        d.glide_frame = body_frame;
        d.transient_frame = body_frame;
        d.last_frame = body_frame + 100;
        d.length = 100;
        d.pitch = 60;
        return d;
    }

    // A player event asking for msg (1 attack, 2 splice, 3 release) on descriptor desc.
    CNoteOnEventOld* make_event(int desc, int msg, int note = 60)
    {
        auto* e = static_cast<CNoteOnEventOld*>(CNoteOnEvent::get_note_on_event());
        events.push_back(e);
        e->program = prog;
        e->playing_mode_ix = 0;
        e->note = static_cast<int16_t>(note);
        e->velocity = 100;
        e->length_open = 1;
        e->old_desc_ix = static_cast<int16_t>(desc);
        e->desc_slots[0] = static_cast<int16_t>(desc);
        for (int i = 1; i < 16; ++i)
            e->desc_slots[i] = -1;
        e->desc_dists[0] = 0.0f;
        e->voice_msg_type = msg;
        e->head = e;
        e->nm_old.voice_count = 1;
        return e;
    }

    // A voice bound to the event, as the channel's attack set-up makes it.
    CVoiceOld* make_voice(CNoteOnEventOld* e)
    {
        CVoiceOld* v = new_voice_in_pool<CVoiceOld>(CSynthCore::_voice_pool);
        v->init(chan, e, chan->fs, chan->adv);
        if (v->frame_left == INT32_MAX)
            v->frame_left = v->hop;
        e->voice = v;
        voices.push_back(v);
        return v;
    }

    // Renders whole frames from clock t on; returns the clock after them.
    unsigned frames(CVoiceOld* v, int count, unsigned t = 0)
    {
        for (int i = 0; i < count; ++i, t += static_cast<unsigned>(hop))
            v->process(hop, t);
        return t;
    }
};

TEST(OldFrames, StartDelayInsideAndBeyondSpan)
{
    OldRig rig;
    rig.add_desc(10);
    CNoteOnEventOld* e = rig.make_event(0, 1);
    e->nm_old.start_delay = 1000;
    CVoiceOld* v = rig.make_voice(e);

    // Beyond the span: only the clock moves.
    v->process(512, 5000);
    EXPECT_EQ(v->state, CVoiceOld::kIdle);
    EXPECT_EQ(e->nm_old.start_delay, 488);
    EXPECT_EQ(v->time, 5512);
    EXPECT_EQ(e->voice_msg_type, 1);
    EXPECT_EQ(v->frame_left, rig.hop);

    // Ending inside the next span: the voice starts at its own sample, 488 samples into
    // the span, whatever the span's start.
    v->process(512, 5512);
    EXPECT_EQ(e->nm_old.start_delay, 0);
    EXPECT_EQ(e->voice_msg_type, 0);
    EXPECT_EQ(v->started_as, 1);
    EXPECT_EQ(v->state, CVoiceOld::kAttack);
    EXPECT_EQ(v->body_state, CVoiceOld::kBodyAttackFrame);
    EXPECT_EQ(v->frame, 10);  // set up at the note part, held there (no splice or extension ahead)
    EXPECT_EQ(v->time, 6024);
    EXPECT_EQ(static_cast<uint32_t>(e->nm_old.sounding), 24u);
}

TEST(OldFrames, StartDelayEqualToSpanWaitsOneMoreSpan)
{
    OldRig rig;
    rig.add_desc(10);
    CNoteOnEventOld* e = rig.make_event(0, 1);
    e->nm_old.start_delay = 300;
    CVoiceOld* v = rig.make_voice(e);
    v->process(300, 0);
    EXPECT_EQ(v->state, CVoiceOld::kIdle);
    EXPECT_EQ(e->nm_old.start_delay, 0);
    v->process(200, 300);
    EXPECT_EQ(v->state, CVoiceOld::kAttack);
    EXPECT_EQ(v->frame_left, rig.hop - 200);
}

TEST(OldFrames, IdleVoiceWithoutRequestWaits)
{
    OldRig rig;
    rig.add_desc(10);
    CNoteOnEventOld* e = rig.make_event(0, 0);
    CVoiceOld* v = rig.make_voice(e);
    v->process(512, 7000);
    EXPECT_EQ(v->state, CVoiceOld::kIdle);
    EXPECT_EQ(v->time, 0);
    EXPECT_EQ(v->frame_left, rig.hop);
    EXPECT_EQ(e->nm_old.sounding, 0);
}

TEST(OldFrames, RequestWithoutInstrumentOrDescriptorEndsVoice)
{
    struct Case
    {
        const char* what;
        int desc;
        bool program;
        int msg;
    };
    const Case cases[] = {
        {"negative descriptor", -1, true, 1},
        {"descriptor beyond the list", 5, true, 2},
        {"no program", 0, false, 1},
    };
    for (const Case& c : cases) {
        OldRig rig;
        rig.add_desc(10);
        CNoteOnEventOld* e = rig.make_event(c.desc, c.msg);
        if (!c.program)
            e->program = NULL_INSTR_PROGRAM_PTR;
        CVoiceOld* v = rig.make_voice(e);
        v->process(512, 0);
        EXPECT_EQ(v->state, CVoiceOld::kDone) << c.what;
        EXPECT_EQ(e->voice_msg_type, 0) << c.what;
        EXPECT_EQ(v->play_desc, -1) << c.what;
    }
}

TEST(OldFrames, ZeroHopRendersNothingAndReturns)
{
    OldRig rig;
    rig.add_desc(10);
    CNoteOnEventOld* e = rig.make_event(0, 1);
    CVoiceOld* v = rig.make_voice(e);
    v->hop = 0;
    v->frame_left = 0;
    v->process(512, 0);
    EXPECT_EQ(v->state, CVoiceOld::kIdle);
    EXPECT_EQ(e->voice_msg_type, 1);
}

TEST(OldFrames, ReleaseLowersFourDbPerFrameAndEndsAtMinus100)
{
    OldRig rig;
    rig.add_desc(10);
    CNoteOnEventOld* e = rig.make_event(0, 1);
    CVoiceOld* v = rig.make_voice(e);
    unsigned t = rig.frames(v, 3);
    ASSERT_EQ(v->state, CVoiceOld::kSustain);
    v->gain_db = -20.0f;
    e->voice_msg_type = 3;
    t = rig.frames(v, 1, t);
    EXPECT_EQ(v->state, CVoiceOld::kRelease);
    EXPECT_EQ(v->body_state, CVoiceOld::kBodyReleasing);
    EXPECT_EQ(v->started_as, 3);
    EXPECT_FLOAT_EQ(v->gain_db, -24.0f);
    // Release frames do not count as sounding.
    const int32_t sounded = e->nm_old.sounding;
    t = rig.frames(v, 19, t);
    EXPECT_FLOAT_EQ(v->gain_db, -100.0f);
    EXPECT_EQ(v->state, CVoiceOld::kRelease);
    EXPECT_EQ(e->nm_old.sounding, sounded);
    v->process(512, t);
    EXPECT_EQ(v->state, CVoiceOld::kDone);
    EXPECT_EQ(v->body_state, CVoiceOld::kBodyFinished);
    EXPECT_EQ(v->started_as, 0);
    EXPECT_EQ(v->time, static_cast<int32_t>(t));  // ended at the frame stage, nothing rendered
    // A done voice no longer moves.
    v->process(512, t + 512);
    EXPECT_EQ(v->time, static_cast<int32_t>(t));
}

TEST(OldFrames, ReleaseRequestOnSilentIdleVoiceEndsItAtOnce)
{
    OldRig rig;
    rig.add_desc(10);
    CNoteOnEventOld* e = rig.make_event(0, 3);
    CVoiceOld* v = rig.make_voice(e);
    v->process(512, 0);
    EXPECT_EQ(v->state, CVoiceOld::kDone);
    EXPECT_FLOAT_EQ(v->gain_db, -100.0f);  // no release frame
    EXPECT_EQ(e->nm_old.onset_reached, 1);
    EXPECT_EQ(e->nm_old.transient_reached, 1);
}

TEST(OldFrames, NoteOverWithKeyUpReleasesOnlyWithoutPendingRequest)
{
    OldRig rig;
    rig.add_desc(10);
    rig.add_desc(30);
    CNoteOnEventOld* e = rig.make_event(0, 1);
    CVoiceOld* v = rig.make_voice(e);
    unsigned t = rig.frames(v, 3);
    ASSERT_EQ(v->state, CVoiceOld::kSustain);
    // The key goes up after the note's length; a splice waits two frames ahead.
    e->length_open = 0;
    e->length = 1024;
    e->voice_msg_type = 2;
    e->old_desc_ix = 1;
    e->nm_old.start_frame = 26;
    e->nm_old.start_delay = 2 * rig.hop;
    t = rig.frames(v, 2, t);
    EXPECT_EQ(v->state, CVoiceOld::kSustain);  // pending: no release
    EXPECT_EQ(e->voice_msg_type, 2);
    EXPECT_EQ(e->nm_old.start_delay, 0);
    t = rig.frames(v, 1, t);
    // Taken as a splice into the sounding voice.
    EXPECT_EQ(e->voice_msg_type, 0);
    EXPECT_EQ(v->started_as, 2);
    EXPECT_EQ(v->state, CVoiceOld::kTransition);
    EXPECT_EQ(v->trans_frame, 27);  // started at 26, one frame played
    EXPECT_FLOAT_EQ(v->smooth, 0.97f * v->smooth_decay);  // set at the splice, decayed by its first frame
    EXPECT_FLOAT_EQ(v->xfade_step, 1.0f / 5.0f);  // min(trunc(0.25 fs / hop) = 21, 30 - 26 + 1)
    EXPECT_EQ(e->note_state, 1);
    // A splice that has not reached its note part does not release on the note's end.
    t = rig.frames(v, 3, t);
    EXPECT_EQ(v->state, CVoiceOld::kTransition);
    EXPECT_EQ(v->trans_frame, 30);
    t = rig.frames(v, 1, t);
    EXPECT_EQ(v->state, CVoiceOld::kSustain);  // note part reached: set up as a splice
    EXPECT_EQ(v->play_desc, 1);
    EXPECT_EQ(v->frame, 30);
    t = rig.frames(v, 1, t);
    EXPECT_EQ(v->state, CVoiceOld::kRelease);
}

TEST(OldFrames, SoundingCountsOnlyAfterOnsetOrTransient)
{
    OldRig rig;
    rig.add_desc(10);
    CNoteDescOld& d = rig.add_desc(40);
    d.glide_frame = 36;
    d.transient_frame = 38;
    CNoteOnEventOld* first = rig.make_event(0, 1);
    CVoiceOld* v = rig.make_voice(first);
    unsigned t = rig.frames(v, 3);
    ASSERT_EQ(v->state, CVoiceOld::kSustain);
    // The channel hands the voice the next note of a slur.
    CNoteOnEventOld* e = rig.make_event(1, 2, 70);
    e->nm_old.start_frame = 33;
    v->event = e;
    t = rig.frames(v, 3, t);  // transition frames 33, 34, 35
    EXPECT_EQ(v->state, CVoiceOld::kTransition);
    EXPECT_EQ(e->nm_old.onset_reached, 0);
    EXPECT_EQ(e->nm_old.sounding, 0);
    t = rig.frames(v, 1, t);  // frame 36: the glide point
    EXPECT_EQ(e->nm_old.onset_reached, 1);
    EXPECT_EQ(e->nm_old.transient_reached, 0);
    // The legato glide: half of the 10-semitone step, limited to 3 semitones and to
    // 50 semitones a second over the 4 frames up to the note part.
    EXPECT_EQ(v->glide_active, 1);
    EXPECT_NEAR(v->glide_offset, 512.0 / 44100.0 * 50.0 * 4.0, 1e-4);
    EXPECT_EQ(e->nm_old.sounding, rig.hop);
    t = rig.frames(v, 2, t);  // 37, 38: the transient point (none recorded)
    EXPECT_EQ(e->nm_old.transient_reached, 1);
    EXPECT_EQ(v->transient_state, 1);
    EXPECT_EQ(e->nm_old.sounding, 3 * rig.hop);
}

TEST(OldFrames, CandidateWeightsFollowCostDifferences)
{
    OldRig rig;
    for (int i = 0; i < 8; ++i)
        rig.add_desc(10 + 20 * i);
    CNoteOnEventOld* e = rig.make_event(3, 1);
    e->desc_slots[1] = 5;
    e->desc_dists[0] = 0.10f;
    e->desc_dists[1] = 0.15f;  // 1 - 10 x 0.05 = 0.5
    e->desc_slots[2] = -1;     // an empty slot between is passed over
    e->desc_slots[3] = 7;
    e->desc_dists[3] = 0.30f;  // 0.2 above the best: weight 0
    e->desc_slots[4] = 6;
    e->desc_dists[4] = 0.10f;  // same cost as the best: weight 1
    CVoiceOld* v = rig.make_voice(e);
    v->process(512, 0);
    ASSERT_EQ(v->cand_count, 4);
    const int16_t descs[] = {3, 5, 7, 6};
    const float weights[] = {1.0f / 2.5f, 0.5f / 2.5f, 0.0f, 1.0f / 2.5f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v->cand_descs[i], descs[i]) << i;
        EXPECT_NEAR(v->cand_weights[i], weights[i], 1e-6f) << i;
    }
}

// Descriptor 0: note part at frame 10, splice point at frame 15 (marker 16) into
// descriptor 1 at frame 30 (marker 31).
void add_splice_pair(OldRig& rig)
{
    CNoteDescOld& d = rig.add_desc(10);
    d.splice_frame = 16;
    d.splice_descs = {2};
    d.splice_frames = {31};
    d.length = 20;
    d.last_frame = 100;
    rig.add_desc(40);
}

TEST(OldFrames, SplicePointJumpsOrPlaysToEnd)
{
    struct Case
    {
        const char* what;
        bool held;
        uint32_t length_frames;
        int32_t last_frame;
        int32_t frame_after, play_desc, play_mode, splice_state;
    };
    const Case cases[] = {
        {"key held: splice", true, 0, 100, 30, 1, CVoiceOld::kPlayFrames, 1},
        {"released, recording covers the rest: to the end", false, 20, 100, 16, 0, CVoiceOld::kPlayToEnd, 2},
        {"released, note far longer than the recording: splice", false, 200, 20, 30, 1, CVoiceOld::kPlayFrames, 1},
    };
    for (const Case& c : cases) {
        OldRig rig;
        add_splice_pair(rig);
        rig.instr.note_descs[0]->last_frame = c.last_frame;
        CNoteOnEventOld* e = rig.make_event(0, 1);
        e->length_open = c.held ? 1 : 0;
        e->length = c.length_frames * static_cast<uint32_t>(rig.hop);
        CVoiceOld* v = rig.make_voice(e);
        rig.frames(v, 5);
        EXPECT_EQ(v->frame, 15) << c.what;
        EXPECT_EQ(v->splice_state, 0) << c.what;
        rig.frames(v, 1, 5u * static_cast<unsigned>(rig.hop));
        EXPECT_EQ(v->frame, c.frame_after) << c.what;
        EXPECT_EQ(v->play_desc, c.play_desc) << c.what;
        EXPECT_EQ(v->play_mode, c.play_mode) << c.what;
        EXPECT_EQ(v->splice_state, c.splice_state) << c.what;
    }
}

TEST(OldFrames, SpliceOrExtensionByTheNotesLengthInRecordingLengths)
{
    // A 21-frame recording that can extend: a released note 1.25 recording lengths long
    // (26.25 frames) or more splices, a shorter one plays on toward its extension. The
    // note's length counts in fractions of a frame. A recording of length 0 counts any
    // note as long; one of a negative length makes the ratio negative: never long.
    struct Case
    {
        uint32_t tenths;  // the note's length in tenths of a frame
        int32_t frame_after, play_desc, play_mode;
        int32_t length = 21;  // the recording's length in frames
    };
    const Case cases[] = {
        {263, 30, 1, CVoiceOld::kPlayFrames},        // 1.252 lengths: splice
        {262, 16, 0, CVoiceOld::kPlayToExtension},  // 1.248 lengths: on toward the extension
        {263, 30, 1, CVoiceOld::kPlayFrames, 0},    // no length: splice
        {263, 16, 0, CVoiceOld::kPlayToExtension, -21},
        {5000, 16, 0, CVoiceOld::kPlayToExtension, -1},
    };
    for (const Case& c : cases) {
        OldRig rig;
        add_splice_pair(rig);
        CNoteDescOld& d = *rig.instr.note_descs[0];
        d.length = c.length;
        d.last_frame = 20;
        d.ext_frame = -40;
        d.can_extend = 1;
        CNoteOnEventOld* e = rig.make_event(0, 1);
        e->length_open = 0;
        e->length = c.tenths * static_cast<uint32_t>(rig.hop) / 10;
        CVoiceOld* v = rig.make_voice(e);
        rig.frames(v, 5);
        ASSERT_EQ(v->frame, 15) << c.tenths << " " << c.length;
        rig.frames(v, 1, 5u * static_cast<unsigned>(rig.hop));
        EXPECT_EQ(v->frame, c.frame_after) << c.tenths << " " << c.length;
        EXPECT_EQ(v->play_desc, c.play_desc) << c.tenths << " " << c.length;
        EXPECT_EQ(v->play_mode, c.play_mode) << c.tenths << " " << c.length;
    }
}

TEST(OldFrames, SpliceTargetWithoutExtensionHolds)
{
    OldRig rig;
    add_splice_pair(rig);
    CNoteOnEventOld* e = rig.make_event(0, 1);
    CVoiceOld* v = rig.make_voice(e);
    rig.frames(v, 6);
    ASSERT_EQ(v->frame, 30);
    rig.frames(v, 3, 6u * static_cast<unsigned>(rig.hop));
    EXPECT_EQ(v->frame, 30);
    EXPECT_EQ(v->play_mode, CVoiceOld::kPlayHold);
}

TEST(OldFrames, HoldWithoutExtensionFrame)
{
    struct Case
    {
        const char* what;
        int32_t ext_frame;
        int16_t can_extend;
        int32_t frame_after_4, play_mode_after_4;
    };
    const Case cases[] = {
        {"no extension frame", INT32_MIN, 1, 10, CVoiceOld::kPlayHold},
        {"extension frame, cannot extend", 12, 0, 10, CVoiceOld::kPlayHold},
        {"extension at 12 (marker -12)", -12, 1, 12, CVoiceOld::kPlayExtend},
    };
    for (const Case& c : cases) {
        OldRig rig;
        CNoteDescOld& d = rig.add_desc(10);
        d.ext_frame = c.ext_frame;
        d.can_extend = c.can_extend;
        CNoteOnEventOld* e = rig.make_event(0, 1);
        CVoiceOld* v = rig.make_voice(e);
        rig.frames(v, 4);
        EXPECT_EQ(v->frame, c.frame_after_4) << c.what;
        EXPECT_EQ(v->play_mode, c.play_mode_after_4) << c.what;
        EXPECT_EQ(v->splice_state, 1) << c.what;
    }
}

TEST(OldFrames, SpliceMarkersNameFrames)
{
    struct Case
    {
        int32_t marker;
        bool found;
        int32_t frame;
    };
    const Case cases[] = {
        {5, true, 4}, {1, true, 0}, {0, true, 0}, {-1, true, 0}, {-8, true, 7}, {INT32_MIN, false, 77},
    };
    for (const Case& c : cases) {
        OldRig rig;
        CNoteDescOld& d = rig.add_desc(10);
        d.splice_descs = {0, 2};
        d.splice_frames = {3, c.marker};
        d.smooth_decay = 0.5f;
        rig.add_desc(40);
        CNoteOnEventOld* e = rig.make_event(0, 0);
        CVoiceOld* v = rig.make_voice(e);
        v->play_desc = 0;
        v->frame = 77;
        v->do_splice();
        EXPECT_EQ(v->frame, c.frame) << c.marker;
        EXPECT_EQ(v->splice_state, c.found ? 3 : 1) << c.marker;
        EXPECT_EQ(v->play_desc, c.found ? 1 : 0) << c.marker;
        EXPECT_EQ(v->play_mode, CVoiceOld::kPlayHold) << c.marker;
        if (c.found) {
            EXPECT_FLOAT_EQ(v->smooth, 0.99f);
            EXPECT_FLOAT_EQ(v->smooth_decay, 0.5f);
        }
    }
}

TEST(OldFrames, SpliceEntriesChosenAndCheckedAgainstTheList)
{
    struct Case
    {
        const char* what;
        std::vector<int32_t> descs;
        int32_t play_desc, frame;
    };
    const Case cases[] = {
        {"first positive entry wins", {-3, 0, 2}, 1, 2},
        {"else the first non-zero entry (negative: bands freeze)", {0, -3, INT32_MIN}, -4, 1},
        {"descriptor beyond the list freezes the bands", {9}, -1, 0},
    };
    for (const Case& c : cases) {
        OldRig rig;
        CNoteDescOld& d = rig.add_desc(10);
        d.splice_descs = c.descs;
        d.splice_frames = {1, 2, 3};
        rig.add_desc(40);
        CNoteOnEventOld* e = rig.make_event(0, 0);
        CVoiceOld* v = rig.make_voice(e);
        v->play_desc = 0;
        v->do_splice();
        EXPECT_EQ(v->play_desc, c.play_desc) << c.what;
        EXPECT_EQ(v->frame, c.frame) << c.what;
        EXPECT_EQ(v->splice_state, 3) << c.what;
    }
}

TEST(OldFrames, RecordedFramesLongEnough)
{
    struct Case
    {
        const char* what;
        int32_t last_frame;
        bool held;
        uint32_t duration, sounding;
        int32_t frame;
        bool expected;
    };
    // Hop 512; descriptor 1 starts its note part at frame 40, the recording has 400.
    const Case cases[] = {
        {"key down", 100, true, 0, 0, 10, false},
        {"3 frames needed, 3 left", 12, false, 3 * 512, 512, 10, true},
        {"3 frames needed, 2 left", 11, false, 3 * 512, 512, 10, false},
        {"note already over, no frame left", 9, false, 512, 1024, 10, true},
        {"no last frame: next descriptor's note part - 1", -1, false, 29 * 512 + 511, 0, 10, true},
        {"no last frame, 31 frames needed", -1, false, 30 * 512, 0, 10, false},
    };
    for (const Case& c : cases) {
        OldRig rig;
        rig.add_desc(10).last_frame = c.last_frame;
        rig.add_desc(40);
        CNoteOnEventOld* e = rig.make_event(0, 0);
        e->length_open = c.held ? 1 : 0;
        e->length = c.duration;
        e->nm_old.sounding = static_cast<int32_t>(c.sounding);
        CVoiceOld* v = rig.make_voice(e);
        v->play_desc = 0;
        v->frame = c.frame;
        EXPECT_EQ(v->is_note_desc_long_enough(), c.expected) << c.what;
    }
    // A note continuing into a successor counts the frames until the successor.
    OldRig rig;
    rig.add_desc(10).last_frame = 14;
    CNoteOnEventOld* e = rig.make_event(0, 0);
    CNoteOnEventOld* next = rig.make_event(0, 0);
    CVoiceOld* v = rig.make_voice(e);
    v->play_desc = 0;
    v->frame = 10;
    v->time = 1000;
    e->transition_state = 2;
    EXPECT_FALSE(v->is_note_desc_long_enough());  // no successor
    e->next_note = next;
    next->time = 1000 + 5 * 512;
    EXPECT_TRUE(v->is_note_desc_long_enough());
    next->time = 1000 + 6 * 512;
    EXPECT_FALSE(v->is_note_desc_long_enough());
    next->time = 10;  // already past: nothing needed
    EXPECT_TRUE(v->is_note_desc_long_enough());
    e->next_note = nullptr;
    v->play_desc = -1;
    EXPECT_TRUE(v->is_note_desc_long_enough());
}

TEST(OldFrames, WideLegatoStepGoesToANewVoiceOrStaysWhenNoneCanBeHad)
{
    OldRig rig;
    rig.add_desc(10);
    rig.add_desc(40).pitch = 65;
    CNoteOnEventOld* first = rig.make_event(0, 1);
    CVoiceOld* v = rig.make_voice(first);
    unsigned t = rig.frames(v, 3);
    ASSERT_EQ(v->state, CVoiceOld::kSustain);
    v->played_pitch = 60.0f;
    v->gain_db = -10.0f;
    rig.chan->wheel_state = 2;
    rig.chan->bend = 0.0f;
    // A slur up 5 semitones that reaches its note part in its first frame.
    CNoteOnEventOld* e = rig.make_event(1, 2, 65);
    e->partner_kind = 1;
    e->nm_old.start_frame = 40;
    e->desc_ix = 1;
    v->event = e;
    e->voice = v;
    const size_t voices_before = rig.chan->voices.size();
    const int32_t events_before = CNoteOnEvent::_note_on_event_pool.used_count;
    const auto phase_before = v->phase;
    rig.frames(v, 1, t);
    if (rig.chan->voices.size() == voices_before + 1) {
        // Handed over: the note's event is attacked by its new voice at the note part,
        // this voice releases a copy it owns. The channel renders the new voice from
        // its clock: the voice waits until the sample of the hand-over and goes on from
        // this voice's phase and band levels, coming in from silence as this one fades
        // out, both at one short time constant.
        EXPECT_NE(e->voice, v);
        EXPECT_EQ(e->voice_msg_type, 1);
        EXPECT_EQ(e->nm_old.start_frame, 40);
        EXPECT_EQ(e->nm_old.start_delay, static_cast<int32_t>(t) - rig.chan->clock);
        const CVoiceOld* nv = e->get_voice();
        ASSERT_TRUE(nv);
        EXPECT_EQ(nv->fade, 0.0f);
        EXPECT_GT(nv->fade_coef, 0.9f);
        EXPECT_LT(nv->fade_coef, 1.0f);
        EXPECT_EQ(v->fade_to, 0.0f);
        EXPECT_EQ(v->fade_coef, nv->fade_coef);
        EXPECT_EQ(nv->fade_to, 1.0f);
        EXPECT_EQ(nv->phase, phase_before);
        for (int b = 0; b < CVoiceOld::kBands; ++b)
            EXPECT_EQ(nv->prev_amp[b], nv->amp[b]) << b;
        CNoteOnEventOld* c = v->event;
        ASSERT_NE(c, e);
        EXPECT_EQ(c->nm_old.voice_owned, 1);
        EXPECT_EQ(c->voice, v);
        EXPECT_EQ(c->next, nullptr);
        EXPECT_EQ(c->partner, nullptr);
        EXPECT_EQ(c->partner_kind, 0);
        EXPECT_EQ(c->voice_msg_type, 0);
        EXPECT_EQ(c->desc_slots[0], -1);
        EXPECT_EQ(c->note, 65);
        EXPECT_EQ(c->program, rig.prog);
        EXPECT_EQ(c->nm_old.onset_reached, 1);
        EXPECT_EQ(v->state, CVoiceOld::kRelease);
        EXPECT_FLOAT_EQ(v->gain_db, -14.0f);
        rig.events.push_back(c);
        v->event = nullptr;
        rig.voices.push_back(static_cast<CVoiceOld*>(e->voice));
        rig.chan->voices.clear();
    } else {
        // No voice to be had: the copy goes back and this voice keeps the note.
        EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, events_before);
        EXPECT_EQ(v->event, e);
        EXPECT_EQ(v->state, CVoiceOld::kSustain);
        EXPECT_EQ(v->note, 65);
        EXPECT_EQ(v->play_desc, 1);
        EXPECT_EQ(e->voice_msg_type, 0);
    }
}

TEST(OldFrames, NarrowLegatoStepStaysWithTheVoice)
{
    OldRig rig;
    rig.add_desc(10);
    rig.add_desc(40).pitch = 62;
    CNoteOnEventOld* first = rig.make_event(0, 1);
    CVoiceOld* v = rig.make_voice(first);
    unsigned t = rig.frames(v, 3);
    v->played_pitch = 60.0f;
    rig.chan->wheel_state = 2;
    CNoteOnEventOld* e = rig.make_event(1, 2, 62);
    e->partner_kind = 1;
    e->nm_old.start_frame = 40;
    v->event = e;
    const int32_t events_before = CNoteOnEvent::_note_on_event_pool.used_count;
    rig.frames(v, 1, t);
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, events_before);
    EXPECT_EQ(v->event, e);
    EXPECT_EQ(v->state, CVoiceOld::kSustain);
    EXPECT_EQ(v->note, 62);
    EXPECT_EQ(e->nm_old.reached_mask, 1u);
}

TEST(OldFrames, WheelBentTowardTheStepIsCaptured)
{
    OldRig rig;
    rig.add_desc(10);
    rig.add_desc(40);
    CNoteOnEventOld* first = rig.make_event(0, 1);
    CVoiceOld* v = rig.make_voice(first);
    unsigned t = rig.frames(v, 3);
    v->played_pitch = 60.0f;
    CChannelOld& ch = *rig.chan;
    ch.wheel_state = 0;
    ch.wheel_dir = 1;
    ch.capture_armed = 1;
    ch.last_capture_time = static_cast<int32_t>(t) - ch.chord_window - 1;
    ch.bend = 0.5f;
    ch.wheel = 0.25f;
    CNoteOnEventOld* e = rig.make_event(1, 2, 62);
    e->partner_kind = 1;
    e->nm_old.start_frame = 40;
    v->event = e;
    rig.frames(v, 1, t);
    EXPECT_EQ(ch.wheel_state, 1);
    EXPECT_EQ(ch.capture_mode, 1);
    EXPECT_FLOAT_EQ(ch.bend, -1.0f);
    EXPECT_FLOAT_EQ(ch.wheel_at_capture, 0.25f);
    EXPECT_EQ(ch.last_capture_time, static_cast<int32_t>(t));
    EXPECT_EQ(v->state, CVoiceOld::kSustain);
}

TEST(OldFrames, BreathNoiseChosenByDescriptorLevelAndNote)
{
    struct Rec
    {
        int32_t desc_ix;
        int16_t note;
        float level;
    };
    struct Case
    {
        const char* what;
        std::vector<Rec> recs;
        int chosen;  // -1 none
    };
    // The voice plays descriptor 0 at note 60 with a level of 0 dB.
    const Case cases[] = {
        {"no records: none", {}, -1},
        {"own descriptor preferred", {{1, 60, 0.0f}, {0, 60, 0.0f}}, 1},
        {"a 6-semitone miss (0.5) loses to another descriptor 10 dB off (0.2 + 9/34)",
         {{0, 66, 0.0f}, {1, 60, -10.0f}}, 1},
        {"within 6 dB counts as level-matched", {{0, 60, -5.9f}, {0, 61, 0.0f}}, 0},
        {"equal scores: the first", {{2, 62, 0.0f}, {3, 58, 0.0f}}, 0},
    };
    for (const Case& c : cases) {
        OldRig rig;
        rig.add_desc(10);
        rig.instr.noise_mode = 2;
        for (const Rec& r : c.recs) {
            rig.instr.noises.push_back(std::make_unique<CNoiseDesc>());
            rig.instr.noises.back()->desc_ix = r.desc_ix;
            rig.instr.noises.back()->note = r.note;
            rig.instr.noises.back()->levels = {r.level};
        }
        CNoteOnEventOld* e = rig.make_event(0, 1);
        CVoiceOld* v = rig.make_voice(e);
        v->process(512, 0);
        ASSERT_FLOAT_EQ(v->gain_db, 0.0f) << c.what;
        EXPECT_EQ(v->noise, c.chosen < 0 ? nullptr : rig.instr.noises[static_cast<size_t>(c.chosen)].get()) << c.what;
        EXPECT_EQ(v->noise_state, 2) << c.what;
        if (c.chosen >= 0) {
            // The release fades the noise out over its first frame.
            v->noise_amp = 1200;
            e->voice_msg_type = 3;
            v->process(512, 512);
            EXPECT_EQ(v->prev_noise_amp, 1200) << c.what;
            EXPECT_EQ(v->noise_amp, 0) << c.what;
            EXPECT_FLOAT_EQ(v->noise_db, -150.0f) << c.what;
        }
    }
}

TEST(OldFrames, ReleaseFrameTiltsTheBands)
{
    OldRig rig;
    CNoteDescOld& d = rig.add_desc(10);
    d.release_tilt_lo = -6.0f;
    d.release_tilt_hi = -29.0f;  // 1 dB more per band
    CNoteOnEventOld* e = rig.make_event(0, 0);
    CVoiceOld* v = rig.make_voice(e);
    v->play_desc = 0;
    v->num_bands = 24;
    for (int b = 0; b < 24; ++b)
        v->amp[b] = 10000;
    v->amp[1] = 30000;
    v->release_harms_update();
    EXPECT_EQ(v->prev_amp[0], 10000);
    EXPECT_EQ(v->amp[0], 5011);   // -6 dB
    EXPECT_EQ(v->amp[1], 13400);  // -7 dB of 30000
    EXPECT_EQ(v->amp[23], 354);   // -29 dB
    // A descriptor that raises the bands stays within 16 bits.
    d.release_tilt_lo = 12.0f;
    d.release_tilt_hi = 12.0f;
    v->release_harms_update();
    EXPECT_EQ(v->amp[1], 32767);
    // Without a descriptor nothing moves.
    v->play_desc = -1;
    v->release_harms_update();
    EXPECT_EQ(v->amp[1], 32767);
}

TEST(OldFrames, AttackBandOffsetsFromCandidatesOrThePlayedDescriptor)
{
    for (int voices : {1, 3}) {
        OldRig rig;
        CNoteDescOld& a = rig.add_desc(10);
        a.band_offsets[0] = 256 * 4;
        a.pitch = 60;
        CNoteDescOld& b = rig.add_desc(40);
        b.band_offsets[0] = 256 * -2;
        b.pitch = 65;  // 5 semitones off: no attack weight
        CNoteOnEventOld* e = rig.make_event(0, 1);
        e->desc_slots[1] = 1;
        e->desc_dists[1] = 0.0f;
        e->nm_old.voice_count = static_cast<uint8_t>(voices);
        CVoiceOld* v = rig.make_voice(e);
        v->process(512, 0);
        if (voices == 1) {
            EXPECT_FLOAT_EQ(v->attack_target_db[0], 1.0f);  // (4 - 2) / 2
            EXPECT_FLOAT_EQ(v->attack_weight, 0.5f);
        } else {
            EXPECT_FLOAT_EQ(v->attack_target_db[0], 4.0f);
            EXPECT_FLOAT_EQ(v->attack_weight, 1.0f);
        }
    }
}

}  // namespace
