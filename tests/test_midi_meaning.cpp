#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "test_helpers.h"

namespace {
struct Engine
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    int midi(int status, int d1, int d2, int offset = 0)
    {
        signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
        return core->process_event(m, offset, 0, nullptr);
    }
    void render(int n)
    {
        std::vector<float> l(n), r(n);
        float* outs[2] = {l.data(), r.data()};
        core->process(outs, n, 2, false, 0.0);
    }
};

// An instrument that gives every note one voice, which ends at the note's end.
struct EndingVoice : TestVoice
{
    void process(int count, unsigned start) override
    {
        samp_pos = static_cast<int32_t>(start + static_cast<unsigned>(count));
        if (note_event && !note_event->length_open && samp_pos >= static_cast<int32_t>(note_event->time + note_event->length))
            state = kFinished;
    }
};
struct VoicedInstr : TestInstr
{
    CVoiceNew* get_voice() override { return new_voice_in_pool<EndingVoice>(CSynthCore::_voice_pool); }
    void schedule_voices(CChannelNew* channel, CNoteOnEventNew* note) override
    {
        channel->attack_voice_setup(note, 1);
        if (note->voice)
            static_cast<CVoiceNew*>(note->voice)->state = 1;
        note->scheduled = 1;
    }
};

// Queues a note-on at time t on channel 0's new half without an instrument.
void queue_note(CChannelNew& ch, uint32_t t)
{
    CNoteOnEvent* e = CNoteOnEvent::get_note_on_event();
    e->time = t;
    e->head = e;
    e->length_open = 1;
    ch.note_ons.push_back(static_cast<CNoteOnEventNew*>(e));
}
}  // namespace

TEST(MidiMeaning, ControllersFollowingANoteWaitInTheRing)
{
    Engine eng;
    CChannelNew& ch = eng.core->channels[0]->chan_new;
    queue_note(ch, 1001);
    eng.core->sample_clock = 3048;  // 2047 after the note: waits
    eng.midi(0xB0, 1, 127);
    EXPECT_EQ(ch.simple_events.size(), 1u);
    EXPECT_EQ(ch.vibrato_target, 0.75f);
    queue_note(ch, 1000);  // now the last note: 2048 before the next controller
    eng.midi(0xB0, 1, 0);
    EXPECT_EQ(ch.simple_events.size(), 1u);
    EXPECT_EQ(ch.vibrato_target, 0.0f);  // applied at once

    // The 257th waiting event flushes the ring in order.
    eng.core->sample_clock = 1000;
    for (int i = 0; i < 255; ++i)
        eng.midi(0xB0, 11, i % 128);
    EXPECT_EQ(ch.simple_events.size(), 256u);
    eng.midi(0xB0, 11, 99);
    EXPECT_TRUE(ch.simple_events.empty());
    EXPECT_EQ(ch.level_target, 99.0f);
    ch.kill();
}

TEST(MidiMeaning, NrpnAndPitchBend)
{
    Engine eng;
    CChannelNew& ch = eng.core->channels[0]->chan_new;
    // NRPN 31 (program parameter "tune instrument", ParamIx 48) = 100/128 x 128.
    auto nrpn = [&](int msb, int lsb, int data_msb, int data_lsb) {
        eng.midi(0xB0, 99, msb);
        eng.midi(0xB0, 98, lsb);
        eng.midi(0xB0, 6, data_msb);
        eng.midi(0xB0, 38, data_lsb);
    };
    nrpn(0, 31, 12, 64);
    EXPECT_NEAR(ch.program->params[1], 12.5f, 1e-5);
    // An incomplete NRPN applies nothing and clears all parts.
    eng.midi(0xB0, 98, 31);
    eng.midi(0xB0, 6, 40);
    eng.midi(0xB0, 38, 0);
    EXPECT_NEAR(ch.program->params[1], 12.5f, 1e-5);
    EXPECT_EQ(ch.nrpn_mask, 0);
    // 0x3F00 and numbers above 160 are never applied.
    nrpn(0x7E, 0, 10, 0);
    nrpn(1, 100, 10, 0);
    EXPECT_NEAR(ch.program->params[1], 12.5f, 1e-5);
    // Engine-wide parameters reached by NRPN change every instance: tuning (id 52),
    // normalised through its request mode bits (mode 1 in bits 11-15 of the number).
    Engine other;
    CSynthCore::_tuning_hz_target = 413.0f;
    nrpn(0x10, 52, 0, 64);  // number 0x800 | 52 = request mode 1, data 64 / 128 = 0.5
    EXPECT_EQ(CSynthCore::_tuning_hz_target, 440.0f);
    EXPECT_EQ(other.core->get_dirty(), 1);
    nrpn(0, 52, 100, 0);  // native 100 Hz, clamped to 413
    EXPECT_EQ(CSynthCore::_tuning_hz_target, 413.0f);
    CSynthCore::_tuning_hz_target = 440.0f;

    // Pitch bend with hysteresis (range 4 on "flute"): a step of under 0.01 / 4 is
    // ignored.
    eng.midi(0xE0, 0, 96);  // (96 x 128 - 8192) / 8192 = 0.5
    EXPECT_FLOAT_EQ(ch.bend, 0.5f);
    EXPECT_EQ(ch.bend_direction, 1);
    EXPECT_EQ(ch.bend_coef, 0.1f);  // moving away from the centre
    eng.midi(0xE0, 16, 96);  // + 16 / 8192 = 0.00195: below the hysteresis
    EXPECT_FLOAT_EQ(ch.bend, 0.5f);
    eng.midi(0xE0, 0, 80);  // back towards the centre
    EXPECT_FLOAT_EQ(ch.bend, 0.25f);
    EXPECT_EQ(ch.bend_direction, -1);
    EXPECT_EQ(ch.bend_coef, 1.0f);
}

TEST(MidiMeaning, ControllerMapAndProgramChanges)
{
    Engine eng;
    CChannelNew& ch = eng.core->channels[0]->chan_new;
    eng.midi(0xB0, 64, 100);  // sustain takes the raw value
    EXPECT_EQ(ch.sustain, 100.0f);
    eng.midi(0xB0, 1, 127);  // modulation wheel: vibrato target value / 127
    EXPECT_EQ(ch.vibrato_target, 1.0f);
    EXPECT_EQ(ch.sustain, 100.0f);
    eng.midi(0xB0, 10, 0);  // pan through its scaling: 0
    EXPECT_EQ(ch.program->params[2], 0.0f);
    EXPECT_EQ(ch.program->is_modified_copy, 1);

    // Program change 127 reselects the current patch in the requested bank.
    ch.ignore_bank_program = 0;
    eng.midi(0xC0, 40, 0);
    EXPECT_EQ(ch.program->name, "violin");
    eng.midi(0xB0, 0, 5);  // bank MSB 5: tremolo
    eng.midi(0xB0, 32, 0);
    eng.midi(0xC0, 127, 0);
    EXPECT_EQ(ch.program->name, "violin");
    EXPECT_EQ(ch.playing_mode_ix, 4);
    // The new half ignores program changes while blocked; bank select too.
    ch.ignore_bank_program = 1;
    eng.midi(0xB0, 0, 2);
    eng.midi(0xC0, 41, 0);
    EXPECT_EQ(ch.program->name, "violin");
    EXPECT_EQ(ch.requested_bank, 5 * 128);
}

TEST(MidiMeaning, AFullStreamLeavesThePoolsBalanced)
{
    int32_t simple = CSimpleEvent::_simple_event_pool.used_count;
    int32_t notes = CNoteOnEvent::_note_on_event_pool.used_count;
    int32_t voices = CSynthCore::_voice_pool.used_count;
    VoicedInstr instr;
    instr.name = "violin";
    size_t registered = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(&instr);
    {
        Engine eng;
        eng.core->update_instr_ptrs();
        for (int c = 0; c < 16; ++c) {
            eng.core->set_param(122 + c, 0, 0, -1, -1, true);  // allow program changes
            eng.core->set_channel_program(c, c % 20);
        }
        eng.core->set_param(79, 1, 0, -1, -1, true);  // delay for expression on every channel
        std::mt19937 rng(7);
        const int statuses[] = {0x80, 0x90, 0x90, 0x90, 0xA0, 0xB0, 0xB0, 0xC0, 0xD0, 0xE0};
        for (int block = 0; block < 200; ++block) {
            for (int m = 0; m < 20; ++m) {
                int status = statuses[rng() % 10] | static_cast<int>(rng() % 16);
                eng.midi(status, static_cast<int>(rng() % 128), static_cast<int>(rng() % 128),
                         static_cast<int>(rng() % 256));
            }
            if (block == 100)
                eng.core->set_param(79, 0, 0, -1, -1, true);
            eng.render(256);
        }
        EXPECT_GT(TestVoice::constructed, 0);
        for (int c = 0; c < 16; ++c)
            eng.midi(0xB0 | c, 123, 0);
        for (int i = 0; i < 400; ++i)
            eng.render(512);
        EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, notes);
        EXPECT_EQ(CSynthCore::_voice_pool.used_count, voices);
        EXPECT_EQ(CSimpleEvent::_simple_event_pool.used_count, simple);
    }
    CSynthCore::_instrs.resize(registered);
}
