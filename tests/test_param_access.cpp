/*
 * Drives parameter access through a real synth core: converting between native and normalised
 * values, writing and reading by index, and reporting controller rows, names and limits. Each test
 * makes its own core through engine() and works on it step by step, so later expectations rest on
 * what earlier calls stored. The room test also changes static members of CReverb, which outlive
 * the core and are put back at its end.
 */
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

TEST(ParamAccess, ScalingCurves)
{
    auto core = engine();  // channel 0 plays "flute"
    struct Case
    {
        int ix;
        ParamIxType type;
        float normalised, native;
    };
    // Tuning (70) runs from 413 to 467 and rounds to the nearest hertz: 0.4999 gives 413 + 0.4999
    // * 54 = 439.99, hence 440, while 0.49 gives 439.46, hence 439. Index 0 is not one straight
    // line, since its zero lies at 90/127 between -100 and 18.
    const Case cases[] = {
        {0, kPlayingModeParam, 0.0f, -100.0f},      {0, kPlayingModeParam, 90.0f / 127.0f, 0.0f},
        {0, kPlayingModeParam, 1.0f, 18.0f},        {1, kPlayingModeParam, 0.25f, -9.0f},
        {1, kPlayingModeParam, 0.75f, 9.0f},        {1, kPlayingModeParam, 0.5f, 0.0f},
        {50, kProgramParam, 0.5f, 6.0f},            {67, kChannelParam, 1.0f, 127.0f},
        {70, kSynthParam, 0.5f, 440.0f},            {70, kSynthParam, 0.4999f, 440.0f},
        {70, kSynthParam, 0.49f, 439.0f},           {70, kSynthParam, 1.0f, 467.0f},
        {138, kSynthParam, 0.5f, 50.0f},            {-1, kCcNumberParam, 0.0f, -1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(core->unscale_param(c.ix, c.type, 0, c.normalised), c.native, 1e-4) << c.ix << " " << c.normalised;
    EXPECT_NEAR(core->scale_param(0, kPlayingModeParam, 0, 0.0f), 90.0f / 127.0f, 1e-6);
    EXPECT_NEAR(core->scale_param(1, kPlayingModeParam, 0, 9.0f), 0.75f, 1e-6);
    // A channel without a program leaves values unconverted.
    EXPECT_EQ(core->unscale_param(1, kPlayingModeParam, 5, 0.25f), 0.25f);
    // Every normalised tuning gives a whole number of hertz.
    for (float x = 0.0f; x <= 1.0f; x += 0.0137f) {
        float hz = core->unscale_param(70, kSynthParam, 0, x);
        EXPECT_EQ(hz, std::floor(hz));
    }
}

TEST(ParamAccess, SetAndGetThroughTheEngine)
{
    auto core = engine();
    struct Case
    {
        int ix;
        float set, stored;
    };
    // For 55 the fraction is dropped, so 3.5 becomes 3, and the result is held between 1 and 16.
    // Tuning keeps its fraction here, unlike in unscale_param, which gives whole hertz.
    const Case cases[] = {
        {55, 3.5f, 3}, {55, 0, 1}, {55, 20, 16},         // number of players
        {70, 500, 467}, {70, 400, 413}, {70, 440.3f, 440.3f},  // tuning
        {1, 40, 18},                                       // clipped to the range
        {0, 30, 30},                                       // gain is never clipped
    };
    for (const Case& c : cases) {
        core->set_param(c.ix, c.set, 0, -1, -1, true);
        EXPECT_NEAR(core->get_param(c.ix, 0, -1, -1), c.stored, 1e-4) << c.ix << " " << c.set;
    }
    core->set_param(70, 440.0f, 0, -1, -1, true);
    // Switch rounding, on the second MIDI-enable byte.
    const std::pair<float, float> switches[] = {{0.5f, 0}, {0.2f, 0}, {0.6f, 1}, {1.0f, 1}, {-0.5f, 1}};
    // Exactly 0.5 still counts as off, yet -0.5 reads back as 1, so being below 0.5 is not enough
    // to mean off.
    for (auto& s : switches) {
        core->set_param(149, s.first, 0, -1, -1, true);
        EXPECT_EQ(core->get_param(149, 0, -1, -1), s.second) << s.first;
    }
    // 148 follows only while 149 is set.
    core->set_param(149, 0, 0, -1, -1, true);
    core->set_param(148, 1, 0, -1, -1, true);
    EXPECT_EQ(core->midi_enable_pair[0], 0);
    core->set_param(149, 1, 0, -1, -1, true);
    core->set_param(148, 1, 0, -1, -1, true);
    EXPECT_EQ(core->midi_enable_pair[0], 1);
    // 148 has to be cleared while 149 is still set; in the other order the write would be ignored
    // and the first byte would stay 1.
    core->set_param(148, 0, 0, -1, -1, true);
    core->set_param(149, 0, 0, -1, -1, true);
    // Normalised requests, values that are not numbers, other request modes.
    core->set_param(kNormalisedFlag | 1, 0.25f, 0, -1, -1, false);
    EXPECT_NEAR(core->get_param(1, 0, -1, -1), -9.0f, 1e-4);
    EXPECT_NEAR(core->get_param(kNormalisedFlag | 1, 0, -1, -1), 0.25f, 1e-6);
    // These three writes must leave the -9 from above in place. Infinity is dropped rather than
    // clipped to 18, and a mode 3 request is not stored.
    core->set_param(1, std::nanf(""), 0, -1, -1, true);
    core->set_param(1, INFINITY, 0, -1, -1, true);
    core->set_param((3 << 11) | 1, 5.0f, 0, -1, -1, true);
    EXPECT_NEAR(core->get_param(1, 0, -1, -1), -9.0f, 1e-4);
    EXPECT_EQ(core->get_param((3 << 11) | 1, 0, -1, -1), 0.0f);
    EXPECT_EQ(core->get_param(83, 0, -1, -1), 2.7f);
    EXPECT_EQ(core->get_param(84, 0, -1, -1), 5.0f);
    EXPECT_EQ(core->get_param(85, 0, -1, -1), 3.0f);
    EXPECT_EQ(core->get_param(82, 0, -1, -1), 20.0f);
    // Blocking program changes on channel 4.
    core->set_param(125, 0, 0, -1, -1, true);
    // Channels are stored from 0, so channel 4 is index 3.
    EXPECT_EQ(core->channels[3]->chan_new.ignore_bank_program, 0);
    EXPECT_EQ(core->get_param(125, 0, -1, -1), 0.0f);
}

TEST(ParamAccess, ControllerRowsNamesAndFaderSlots)
{
    auto core = engine();
    core->channels[0]->set_param_midi_cc(2, 1);
    // Entries of cc_map are parameter indexes, and the row holding one is what a controller
    // request reports. An unassigned parameter such as 45 reads as -1.
    core->channels[0]->chan_new.cc_map[11][3] = 2;  // also listed in row 11
    EXPECT_EQ(core->get_param(kCcAssignFlag | 2, 5, -1, -1), 11.0f);
    EXPECT_EQ(core->get_param(kCcAssignFlag | 45, 0, -1, -1), -1.0f);
    core->midi_enable_pair[0] = core->midi_enable_pair[1] = 1;
    // params starts at parameter 47, so parameter 60 is entry 13. With both MIDI-enable bytes set,
    // a zero there hides the assignment; clearing the second byte alone brings row 11 back.
    core->program_list[0]->params[60 - 47] = 0.0f;  // harms tilt may not be moved by MIDI
    EXPECT_EQ(core->get_param(kCcAssignFlag | 2, 0, -1, -1), -1.0f);
    core->midi_enable_pair[1] = 0;
    EXPECT_EQ(core->get_param(kCcAssignFlag | 2, 0, -1, -1), 11.0f);
    core->midi_enable_pair[0] = 0;

    char name[kNameBufferSize];
    core->get_param_name(kParamVibratoDepth, name, 0, 3);
    EXPECT_STREQ(name, "vibrato depth");
    core->get_param_name(kParamVibratoDepth, name, -1, 3);
    EXPECT_STREQ(name, "");
    core->get_param_name(kParamLevel, name, 0, 5);
    EXPECT_STREQ(name, "expression brassiness");
    // Index 7 gives two names when just the last argument changes, so the index alone does not
    // decide a name.
    core->get_param_name(static_cast<ParamIx>(7), name, 0, 0);
    EXPECT_STREQ(name, "breath noise");
    core->get_param_name(static_cast<ParamIx>(7), name, 0, 1);
    EXPECT_STREQ(name, "sustain noise trim");
    core->get_param_name(static_cast<ParamIx>(70), name, 0, 1);
    EXPECT_STREQ(name, "tune ensemble");

    // 161 lies beyond the synth parameters, which end at 150, and is translated to 50 in modes 0
    // to 8. For 163 the mode matters: 1 gives 11, 9 gives nothing.
    for (int mode = 0; mode < 9; ++mode)
        EXPECT_EQ(core->get_param_ix_in_gui_map(static_cast<ParamIx>(161), 10, mode), 50);
    EXPECT_EQ(core->get_param_ix_in_gui_map(static_cast<ParamIx>(163), 10, 1), 11);
    EXPECT_EQ(core->get_param_ix_in_gui_map(static_cast<ParamIx>(163), 10, 9), kParamNone);
    EXPECT_EQ(core->get_param_ix_in_gui_map(static_cast<ParamIx>(161), 20, 0), kParamNone);
    EXPECT_EQ(core->get_param_min(27), 0.75f);
    EXPECT_EQ(core->get_param_max(68), 1.0f);
    EXPECT_EQ(core->get_param_max(70), 467.0f);
}

TEST(ParamAccess, RoomAndListenerParameters)
{
    auto core = engine();
    // A 20 m room centred on 0 reaches from -10 to 10, so -60 is held at -10.
    core->set_param(141, -60.0f, 0, -1, -1, true);
    EXPECT_NEAR(core->get_param(141, 0, -1, -1), -10.0f, 1e-5);  // kept inside the 20 m room
    core->set_param(138, 50.0f, 0, -1, -1, true);
    EXPECT_NEAR(CReverb::_room_size.y, 80.9017f, 2e-3);
    core->set_param(143, 0.0f, 0, -1, -1, true);
    core->set_param(139, 99.0f, 0, -1, -1, true);
    EXPECT_NEAR(CReverb::_room_size.x, 50.0f, 1e-4);
    core->set_param(143, 1.0f, 0, -1, -1, true);
    // The room size is static, so without this reset later tests in the same process would start
    // from the changed room.
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();
}
