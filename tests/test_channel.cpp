/*
 * Exercises the two halves of a channel, chan_new and chan_old: their state in a new engine, the
 * controller map, the ways their queues are emptied, and the old half's pitch wheel. Most tests
 * build an engine, put one of its channels into a known state, make a single call and look at the
 * fields afterwards. Where records or voices are queued, fill_channel supplies a fixed load and
 * Counts compares the pools before and after, so a record that is not given back shows up as a
 * difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "test_helpers.h"


namespace {
// Snapshot of how many records the three pools have handed out. The pools are static and outlive
// an engine, so tests compare with a snapshot taken at their start instead of with zero.
struct Counts
{
    int32_t simple, note_ons, voices;
    static Counts now()
    {
        return {CSimpleEvent::_simple_event_pool.used_count, CNoteOnEvent::_note_on_event_pool.used_count,
                CSynthCore::_voice_pool.used_count};
    }
};

// Queues on the channel: two controllers, two notes with three players each and
// one voice per player, on both halves.
void fill_channel(CChannel& ch, TestInstr& instr)
{
    // The totals the tests rely on: 2 passes of 2 simple events make 4, 2 notes of 3 new and 2 old
    // events make 10 note-ons, and 2 notes of 3 new voices and 1 old voice make 8 voices.
    for (int i = 0; i < 2; ++i) {
        CSimpleEvent* s = CSimpleEvent::get_simple_event();
        s->type = kEventController;
        ch.chan_new.simple_events.push_back(s);
        CSimpleEvent* o = CSimpleEvent::get_simple_event();
        o->type = kEventPitchBend;
        ch.chan_old.events.push_back(o);
    }
    for (int n = 0; n < 2; ++n) {
        CNoteOnEvent* head = nullptr;
        CNoteOnEvent* prev = nullptr;
        for (int p = 0; p < 3; ++p) {
            CNoteOnEvent* e = CNoteOnEvent::get_note_on_event();
            if (!head)
                head = e;
            // The first event is its own head and the later ones point back to it. Only the head
            // is queued below, so the other two events can be reached only through next.
            e->head = head;
            if (prev)
                prev->next = e;
            prev = e;
            CVoiceNew* v = instr.get_voice();
            // A fatal assertion leaves only this helper; the calling test carries on with a
            // channel that is partly filled.
            ASSERT_NE(v, nullptr);
            v->init(&ch.chan_new, &instr, 44100.0, 512);
            v->note_event = static_cast<CNoteOnEventNew*>(e);
            e->voice = v;
            ch.chan_new.voices.push_back(v);
        }
        ch.chan_new.note_ons.push_back(static_cast<CNoteOnEventNew*>(head));

        // The old half's note is a chain of two events with a single voice. That voice is made
        // directly in the voice pool and not by the instrument, so it counts in Counts::voices but
        // not in TestVoice's counters.
        CNoteOnEvent* old_head = CNoteOnEvent::get_note_on_event();
        old_head->head = old_head;
        old_head->next = CNoteOnEvent::get_note_on_event();
        ch.chan_old.note_ons.push_back(static_cast<CNoteOnEventOld*>(old_head));
        CVoiceOld* ov = new_voice_in_pool<CVoiceOld>(CSynthCore::_voice_pool);
        ov->init(&ch.chan_old, static_cast<CNoteOnEventOld*>(old_head), 44100.0, 512);
        ch.chan_old.voices.push_back(ov);
    }
}
}  // namespace

TEST(Channel, FreshChannelDefaults)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    for (int i = 0; i < 16; ++i) {
        CChannelNew& n = core->channels[i]->chan_new;
        EXPECT_EQ(n.channel_ix, i);
        EXPECT_EQ(n.core, core.get());
        EXPECT_EQ(n.old_part, &core->channels[i]->chan_old);
    }
    CChannel& ch = *core->channels[1];
    CChannelNew& n = ch.chan_new;
    EXPECT_EQ(n.patch, -1);
    // The same -1 reads as 255 once it is taken as an unsigned byte.
    EXPECT_EQ(static_cast<uint8_t>(n.patch), 255);
    EXPECT_EQ(n.playing_mode_ix, -1);
    EXPECT_EQ(n.requested_bank, -1);
    EXPECT_EQ(n.bank, -1);
    EXPECT_TRUE(n.program == NULL_INSTR_PROGRAM_PTR);
    EXPECT_EQ(n.ignore_bank_program, 1);
    EXPECT_EQ(n.keyswitch_start, -1);
    EXPECT_EQ(n.is_new_engine, 0);
    EXPECT_EQ(n.bend_state, 2);
    EXPECT_EQ(n.bend, 0.0f);
    EXPECT_EQ(n.bend_smoothed, 0.0f);
    EXPECT_EQ(n.level, 90.0f);
    EXPECT_EQ(n.level_target, 90.0f);
    EXPECT_EQ(n.vibrato, 0.75f);
    EXPECT_EQ(n.vibrato_target, 0.75f);
    EXPECT_EQ(n.sustain, 0.0f);
    EXPECT_EQ(n.had_note, 0);
    EXPECT_EQ(n.nrpn_mask, 0);
    EXPECT_EQ(ch.midi_activity_countdown, 0);

    // Rate-dependent counts at 44100 Hz.
    EXPECT_EQ(n.fs, 44100.0);
    // At 44100 Hz, 4410 samples are 0.1 s, 13230 are 0.3 s and 11025 are 0.25 s; 1102 is 0.025 s,
    // or 1102.5 samples, without the half.
    EXPECT_EQ(n.adv, 512);
    EXPECT_EQ(n.delay_samples, 44100);
    EXPECT_EQ(n.connect_gap_max, 4410);
    EXPECT_EQ(n.connect_gap_min, 0);
    EXPECT_EQ(n.overlap_keep_time, 13230);
    EXPECT_EQ(n.overlap_base, 4410u);
    EXPECT_EQ(n.chord_window, 1102u);
    EXPECT_EQ(n.handover_time, 4410);
    EXPECT_EQ(ch.midi_activity_reload, 11025);
    CChannelOld& o = ch.chan_old;
    EXPECT_EQ(o.connect_gap, 2645);
    EXPECT_EQ(o.one_second, 44100);
    EXPECT_EQ(o.overlap_floor, 4410);
    EXPECT_EQ(o.chord_window, 1102);
    EXPECT_EQ(o.short_note, 13230);
    EXPECT_EQ(o.handover_time, 4410);
    EXPECT_EQ(o.handover_frames, 8);
    EXPECT_EQ(o.accent_velocity, 100);
    EXPECT_EQ(o.leap_interval, 5);
    EXPECT_EQ(o.wheel_state, 2);
    EXPECT_EQ(o.use_old, 0);

    // The old half sees the new half's fields.
    EXPECT_EQ(o.program, &n.program);
    // These compare addresses, not values: the old half holds pointers into the new half, so a
    // change made there needs no copying.
    EXPECT_EQ(o.playing_mode_ix, &n.playing_mode_ix);
    EXPECT_EQ(o.level_target, &n.level_target);
    EXPECT_EQ(o.sustain, &n.sustain);

    // Rings.
    EXPECT_EQ(n.simple_events.capacity, 1000u);
    EXPECT_EQ(n.note_ons.capacity, 500u);
    EXPECT_EQ(n.voices.capacity, 1000u);
    EXPECT_EQ(o.events.capacity, 2000u);
    EXPECT_EQ(o.note_ons.capacity, 500u);
    EXPECT_EQ(o.voices.capacity, 300u);
    EXPECT_TRUE(n.simple_events.empty() && n.note_ons.empty() && n.voices.empty());

    // Default controller map.
    for (int row = 0; row < CChannelNew::kCcRows; ++row) {
        // A row is a controller number, a slot holds a parameter number, and -1 marks a free slot.
        // Only rows 1, 10, 11 and 64 start with a parameter, each in slot 0.
        for (int slot = 0; slot < CChannelNew::kCcSlots; ++slot) {
            int expected = -1;
            if (slot == 0) {
                if (row == 1)
                    expected = 68;
                else if (row == 10)
                    expected = 49;
                else if (row == 11)
                    expected = 67;
                else if (row == 64)
                    expected = 69;
            }
            ASSERT_EQ(n.cc_map[row][slot], expected) << row << "/" << slot;
        }
    }
}

TEST(Channel, ControllerAssignment)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    CChannel& ch = *core->channels[0];
    // Moving a parameter to another controller removes it from the first.
    EXPECT_TRUE(ch.set_param_midi_cc(68, 2.5f));  // an exact half rounds down: row 2
    // Parameter 68 sat in row 1 by default, so the move has to free that slot as well as fill row
    // 2.
    EXPECT_EQ(ch.chan_new.cc_map[1][0], -1);
    EXPECT_EQ(ch.chan_new.cc_map[2][0], 68);
    // Out-of-range rows (and values that are not numbers) only remove.
    EXPECT_TRUE(ch.set_param_midi_cc(68, 132.0f));
    // Row 132 does not exist, so 68 is taken out of row 2 and put nowhere, which still returns
    // true. The next call finds 68 in no row, has nothing to remove and returns false.
    EXPECT_EQ(ch.chan_new.cc_map[2][0], -1);
    EXPECT_FALSE(ch.set_param_midi_cc(68, -1.0f));
    EXPECT_TRUE(ch.set_param_midi_cc(67, std::nanf("")));
    EXPECT_EQ(ch.chan_new.cc_map[11][0], -1);
    // A full row's ninth assignment replaces the eighth.
    for (int p = 0; p < 9; ++p)
        EXPECT_TRUE(ch.set_param_midi_cc(p, 20.0f));
    // Parameters 0 to 7 fill the eight slots in order; 8 then overwrites slot 7, so parameter 7 is
    // no longer in the row.
    const int16_t expected[8] = {0, 1, 2, 3, 4, 5, 6, 8};
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(ch.chan_new.cc_map[20][s], expected[s]);
}

TEST(Channel, KillReturnsNotesAndVoicesButKeepsControllers)
{
    Counts before = Counts::now();
    // These counters are static and keep what earlier tests left in them, so they start again from
    // zero here.
    TestVoice::constructed = TestVoice::destroyed = 0;
    // Declared outside the block so that the instrument outlives the engine holding its voices.
    TestInstr instr;
    {
        std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
        CChannel& ch = *core->channels[2];
        fill_channel(ch, instr);
        Counts filled = Counts::now();
        EXPECT_EQ(filled.simple - before.simple, 4);
        EXPECT_EQ(filled.note_ons - before.note_ons, 10);
        EXPECT_EQ(filled.voices - before.voices, 8);

        // Dirty, had_note and bend_state are set to values that kill must change; otherwise the
        // checks below would pass without it doing anything.
        core->set_dirty(0);
        ch.chan_new.had_note = 1;
        ch.chan_new.bend_state = 0;
        ch.chan_new.kill();
        EXPECT_TRUE(ch.chan_new.note_ons.empty());
        EXPECT_TRUE(ch.chan_new.voices.empty());
        EXPECT_EQ(ch.chan_new.simple_events.size(), 2u);
        EXPECT_EQ(ch.chan_new.had_note, 0);
        EXPECT_EQ(ch.chan_new.bend_state, 2);
        EXPECT_EQ(core->get_dirty(), 1);
        // Two notes of three players gave six instrument voices, all in the new half. The old
        // half's two voices are still alive at this point.
        EXPECT_EQ(TestVoice::destroyed, 6);

        ch.chan_old.kill();
        EXPECT_TRUE(ch.chan_old.note_ons.empty());
        EXPECT_TRUE(ch.chan_old.voices.empty());
        EXPECT_EQ(ch.chan_old.events.size(), 2u);

        Counts killed = Counts::now();
        // Both kills leave the simple events queued, two in each half, while note-ons and voices
        // are back at their starting counts.
        EXPECT_EQ(killed.simple - before.simple, 4);
        EXPECT_EQ(killed.note_ons, before.note_ons);
        EXPECT_EQ(killed.voices, before.voices);
    }
    Counts after = Counts::now();
    // The four events still queued went back to the pool when the engine was destroyed at the end
    // of the block.
    EXPECT_EQ(after.simple, before.simple);
    EXPECT_EQ(TestVoice::constructed, 6);
}

TEST(Channel, DestroyingTheEngineReturnsEveryQueuedRecordAndVoice)
{
    Counts before = Counts::now();
    TestVoice::constructed = TestVoice::destroyed = 0;
    TestInstr instr;
    {
        std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
        for (int c : {0, 7, 15})
            fill_channel(*core->channels[c], instr);
    }
    Counts after = Counts::now();
    EXPECT_EQ(after.simple, before.simple);
    EXPECT_EQ(after.note_ons, before.note_ons);
    EXPECT_EQ(after.voices, before.voices);
    // Three channels with six instrument voices each make 18 on both sides.
    EXPECT_EQ(TestVoice::destroyed, TestVoice::constructed);
}

TEST(Channel, HostRestartEmptiesTheQueuesAndResetsBendAndVibrato)
{
    Counts before = Counts::now();
    TestInstr instr;
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    // The program has to be chosen first, because the vibrato default is read from its playing
    // mode just below.
    core->set_channel_program(3, 10);
    CChannel& ch = *core->channels[3];
    CChannelNew& n = ch.chan_new;
    const CPlayingMode& mode = *n.program->playing_mode_at(n.playing_mode_ix);
    const float vibrato_default = mode.get_param_with_off(CPlayingMode::kVibratoDepthDefault);
    fill_channel(ch, instr);
    // None of these is the value expected after the restart, so each check below proves a reset.
    n.vibrato = 0.1f;
    n.vibrato_target = 0.2f;
    n.bend = 0.5f;
    n.bend_smoothed = 1.0f;
    n.bend_state = 0;
    ch.chan_old.wheel_state = 1;

    core->on_start(-1);
    EXPECT_EQ(n.vibrato, vibrato_default);
    EXPECT_EQ(n.vibrato_target, vibrato_default);
    EXPECT_EQ(n.bend, 0.0f);
    EXPECT_EQ(n.bend_smoothed, 0.0f);
    EXPECT_EQ(n.bend_state, 2);
    EXPECT_EQ(ch.chan_old.wheel_state, 2);
    // The engine is still alive here, so the restart itself emptied the queues. Unlike kill, it
    // also gave back the simple events.
    Counts after = Counts::now();
    EXPECT_EQ(after.simple, before.simple);
    EXPECT_EQ(after.note_ons, before.note_ons);
    EXPECT_EQ(after.voices, before.voices);
}

TEST(Channel, OldPitchWheelFollowsTheProgramsPitchWheelSwitch)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    core->set_channel_program(0, 10);
    CChannel& ch = *core->channels[0];
    CChannelOld& o = ch.chan_old;
    core->set_param(58, 0.0f, 0, -1, -1, true);  // into the channel's own copy
    ASSERT_EQ(ch.chan_new.program->params[CInstrProgram::kTalvexPitchWheel], 0.0f);
    // Starts away from 2, so the check after process shows that process wrote it.
    o.wheel_state = 0;
    ch.process(64, 0);
    EXPECT_EQ(o.wheel_state, 2);  // held in the plain mode while the switch is off

    core->set_param(58, 1.0f, 0, -1, -1, true);
    // The wheel state is still 2 from the first call, and the wheel and bend now hold leftovers.
    // Switching on must clear them, or the old bend would be heard at once.
    o.wheel = 0.5f;
    o.bend = 1.0f;
    ch.process(64, 64);
    EXPECT_EQ(o.wheel_state, 0);  // the wheel starts afresh once the switch is on
    EXPECT_EQ(o.wheel, 0.0f);
    EXPECT_EQ(o.bend, 0.0f);
    EXPECT_EQ(o.bend_coef, 0.1f);
}
