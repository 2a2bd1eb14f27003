#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/Channel.h"
#include "engine/SynthCore.h"

namespace {
std::unique_ptr<CSynthCore> engine()
{
    return std::unique_ptr<CSynthCore>(CSynthCore::create_instance(nullptr));
}
}  // namespace

TEST(Smoothing, PitchBendGlides)
{
    auto core = engine();
    CChannel& ch = *core->channels[0];
    CChannelNew& n = ch.chan_new;
    n.program->params[50 - 47] = 2.0f;  // pitch wheel range
    n.program->params[CInstrProgram::kTalvexPitchWheel] = 0.0f;  // plain mode
    n.bend = 1.0f;
    for (int t = 0; t < 60; ++t)
        ch.smooth_controls(static_cast<unsigned>(t * 512));
    EXPECT_NEAR(n.bend_smoothed, 2.0f, 1e-4);
    EXPECT_EQ(n.bend_state, 2);

    // Pitch-wheel mode: a turn towards the centre holds for one tick, then the
    // coefficient relaxes 1, 0.955, 0.912... towards 0.1.
    n.program->params[CInstrProgram::kTalvexPitchWheel] = 1.0f;
    ch.smooth_controls(100000);  // state 2 -> 0
    EXPECT_EQ(n.bend_state, 0);
    n.bend = 0.0f;
    n.bend_coef = 1.0f;
    float before = n.bend_smoothed;
    ch.smooth_controls(100512);
    EXPECT_EQ(n.bend_smoothed, before);
    EXPECT_NEAR(n.bend_coef, 0.955f, 1e-6);
    ch.smooth_controls(101024);
    EXPECT_NEAR(n.bend_coef, 0.91225f, 1e-5);
    EXPECT_LT(n.bend_smoothed, before);

    // Held after a legato transition (glide mode 2): stays 0 while the wheel is up.
    n.bend_state = 1;
    n.bend_glide_mode = 2;
    n.bend = 0.5f;  // 2 x 0.5 = 1 semitone >= 0.125
    ch.smooth_controls(102000);
    EXPECT_EQ(n.bend_smoothed, 0.0f);
    EXPECT_EQ(n.bend_state, 1);
    n.bend = 0.05f;  // 0.1 < 0.125
    ch.smooth_controls(103000);
    EXPECT_EQ(n.bend_state, 0);
    ch.smooth_controls(104000);
    EXPECT_GT(n.bend_smoothed, 0.0f);
}

TEST(Smoothing, TuningAndDirtyFlag)
{
    auto core = engine();
    CChannel& ch0 = *core->channels[0];
    core->set_param(70, 466.16f, 0, -1, -1, true);
    float target = 12.0f * std::log(466.16f / 440.0f) / 0.6931472f;
    float offset = 0.0f;
    for (int t = 0; t < 5; ++t) {
        ch0.smooth_controls(static_cast<unsigned>(t * 512));
        offset = 0.82f * offset + 0.18f * target;
        EXPECT_NEAR(core->tuning_offset, offset, 1e-5);
    }
    core->set_param(70, 440.0f, 0, -1, -1, true);

    // After a change, the engine is dirty on each of the next 49 ticks, not the 50th.
    CChannel& ch = *core->channels[0];
    ch.smooth_controls(1);  // settle what the construction left
    core->set_param(2, 10.0f, 0, -1, -1, true);
    for (int t = 1; t <= 50; ++t) {
        core->set_dirty(0);
        ch.smooth_controls(static_cast<unsigned>(1000 + t));
        EXPECT_EQ(core->get_dirty(), t < 50 ? 1 : 0) << t;
    }
    const CPlayingMode& m = *ch.chan_new.program->playing_modes[0];
    EXPECT_NEAR(m.smoothed_params[2], 10.0f, 1e-3);
}

TEST(CopyOnModify, ChannelsKeepTheirOwnCopies)
{
    auto core = engine();
    core->set_channel_program(1, 10);
    core->set_channel_program(2, 10);
    CChannelNew& a = core->channels[1]->chan_new;
    CChannelNew& b = core->channels[2]->chan_new;
    CInstrProgram* library = core->program_list[10].get();

    // A queued note follows the copy.
    a.is_new_engine = 1;
    CNoteOnEvent* queued = CNoteOnEvent::get_note_on_event();
    queued->program = a.program;
    queued->playing_mode_ix = 3;
    queued->head = queued;
    a.note_ons.push_back(static_cast<CNoteOnEventNew*>(queued));

    core->set_param(1, 6.0f, 1, -1, -1, true);
    ASSERT_NE(a.program.get(), library);
    EXPECT_EQ(a.program->is_modified_copy, 1);
    EXPECT_EQ(a.private_programs.size(), 1u);
    EXPECT_EQ(a.program->playing_modes[0]->params[1], 6.0f);
    EXPECT_EQ(library->playing_modes[0]->params[1], 0.0f);
    EXPECT_EQ(b.program.get(), library);
    EXPECT_EQ(queued->program.get(), a.program.get());
    EXPECT_EQ(queued->playing_mode_ix, 3);
    EXPECT_EQ(a.program->players[0].taps_ready, 1);

    core->set_param(2, 5.0f, 1, -1, -1, true);
    EXPECT_EQ(a.private_programs.size(), 1u);  // no second copy

    // Selecting the program again gives the channel its copy back.
    core->set_channel_program(1, 0);
    core->set_channel_program(1, 10);
    EXPECT_EQ(a.program.get(), a.private_programs[0].get());
    int mode = -1;
    EXPECT_EQ(core->get_program_ix(1, &mode), 10);

    // While the first MIDI-enable byte is set the shared program changes.
    core->midi_enable_pair[0] = 1;
    core->set_param(1, 3.0f, 2, -1, -1, true);
    EXPECT_EQ(library->playing_modes[0]->params[1], 3.0f);
    EXPECT_TRUE(b.private_programs.empty());
    core->midi_enable_pair[0] = 0;
    library->playing_modes[0]->params[1] = 0.0f;
    a.kill();
}

TEST(CopyOnModify, VibratoDepthFollowsTheMidiEnableSwitchLikeTheOtherParameters)
{
    auto core = engine();
    core->set_channel_program(1, 10);
    CChannelNew& a = core->channels[1]->chan_new;
    CInstrProgram* library = core->program_list[10].get();
    float& shared_default = library->playing_mode_at(a.playing_mode_ix)->params[CPlayingMode::kVibratoDepthDefault];
    const float kept = shared_default;

    // While the first MIDI-enable byte is set the shared program takes the new default.
    core->midi_enable_pair[0] = 1;
    core->set_param(68, 0.25f, 1, -1, -1, true);
    EXPECT_EQ(a.vibrato_target, 0.25f);
    EXPECT_EQ(a.program.get(), library);
    EXPECT_TRUE(a.private_programs.empty());
    EXPECT_EQ(shared_default, 0.25f);
    shared_default = kept;

    // Otherwise the channel's own copy does, and the shared program keeps its value.
    core->midi_enable_pair[0] = 0;
    core->set_param(68, 0.5f, 1, -1, -1, true);
    ASSERT_NE(a.program.get(), library);
    EXPECT_EQ(a.private_programs.size(), 1u);
    EXPECT_EQ(a.program->playing_mode_at(a.playing_mode_ix)->params[CPlayingMode::kVibratoDepthDefault], 0.5f);
    EXPECT_EQ(shared_default, kept);
}
