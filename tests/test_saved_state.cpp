/*
 * Checks the text form in which programs, channels and whole banks are saved: what is written,
 * what reads back, how records of earlier versions are converted, and what damaged input leaves
 * behind. The round trips save to a string, restore it into an engine and compare the texts, which
 * also catches fields that no line names. Program records appear inside bank chunks and, as
 * private copies, inside channel blocks, so the program reader's rules matter there too. Tuning
 * and room are static, so a restore into one engine shows in the others.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/Pitch2Freq.h"
#include "saved_state_helpers.h"

using namespace saved_state;

namespace {
// A failed read is reported but the program is still returned, since a gtest ASSERT cannot leave a
// function that returns a value. The legacy conversions pass an engine because reading them can
// also assign controllers on its channels.
CRefcntPtr<CInstrProgram> read_program(const std::string& text, CSynthCore* core = nullptr)
{
    CRefcntPtr<CInstrProgram> p = CInstrProgram::get();
    std::istringstream in(text);
    EXPECT_TRUE(p->read_from_stream(in, core)) << text;
    return p;
}

// A 2.7 record of one program with one playing mode, with a few fields to vary.
std::string record(const std::string& version, const std::string& name, const std::string& stem,
                   const std::string& program_groups = "3 17", const std::string& players = "1",
                   const std::string& mode_count = "1")
{
    std::ostringstream s;
    s << version << " 1700000000000 " << name << " 0 0 0.82 " << program_groups << ' ';
    // 20 program values; value 8 is the number of players.
    for (int i = 0; i < 20; ++i)
        s << (i == 8 ? players : std::string("0")) << ' ';
    s << "1 67 227 0 expression\n " << mode_count << ' ';
    // With another count the record ends here, so "0" and "-1" give a program without a mode
    // block.
    if (mode_count == "1") {
        s << "arco " << stem << " 7 0 0.82 17 30 ";
        // The 47 values are the 17 and 30 announced just before. Value 34 differs from the rest so
        // that a test can see the reader put it back to 0.
        for (int i = 0; i < 47; ++i)
            s << (i == 34 ? "0.9" : "1") << ' ';
        s << "0 1 7   breath  noise \n ";
    }
    return s.str();
}
}  // namespace

TEST(ProgramStream, FactoryProgramsRoundTrip)
{
    auto core = engine();
    for (const CRefcntPtr<CInstrProgram>& p : core->program_list) {
        std::ostringstream out;
        p->write_on_stream(out);
        CRefcntPtr<CInstrProgram> q = read_program(out.str());
        std::ostringstream again;
        q->write_on_stream(again);
        // Comparing the second text with the first covers the whole record; the checks after it
        // make a mismatch easier to place.
        EXPECT_EQ(again.str(), out.str()) << p->name;
        EXPECT_EQ(q->name, p->name);
        EXPECT_EQ(q->time_stamp, 1.0);
        ASSERT_EQ(q->playing_modes.size(), p->playing_modes.size());
        EXPECT_EQ(q->playing_modes[0]->gui_map, p->playing_modes[0]->gui_map);
        EXPECT_EQ(q->playing_modes[0]->param_names, p->playing_modes[0]->param_names);
    }
    std::ostringstream flute;
    core->program_list[0]->write_on_stream(flute);
    EXPECT_EQ(flute.str().substr(0, 40), "2.7 1 flute 0 1 0.82 3 17 0 0 0.5 4 0 7 ");
}

TEST(ProgramStream, ReaderRulesAndFixUps)
{
    // Time stamps keep six digits; display names lose leading blanks only.
    CRefcntPtr<CInstrProgram> p = read_program(record("2.7", "mine", "violin"));
    EXPECT_EQ(p->time_stamp, 1.7e12);
    ASSERT_EQ(p->playing_modes.size(), 1u);
    EXPECT_EQ(p->playing_modes[0]->param_names.at(static_cast<ParamIx>(7)), "breath  noise ");
    EXPECT_EQ(p->playing_modes[0]->params[34], 0.0f);  // passing effects are not restored
    EXPECT_EQ(p->playing_modes[0]->smooth_countdown, 50);
    EXPECT_EQ(p->gui_map.at(kParamLevel), kParamLevel);  // 227 becomes 67

    // Number of players rounding; group counts larger than the program holds.
    const std::pair<const char*, float> players[] = {{"2.5", 2}, {"2.51", 3}, {"0", 1}, {"40", 16}};
    for (auto& c : players)
        EXPECT_EQ(read_program(record("2.7", "x", "violin", "3 17", c.first))->params[8], c.second) << c.first;
    std::string wide = record("2.7", "x", "violin", "5 20");
    // Two extra first-group values (discarded) and three extra second-group values.
    wide.insert(wide.find("0.82 5 20 ") + 10, "9 9 ");
    wide.insert(wide.find("1 67 227"), "8 8 8 ");
    CRefcntPtr<CInstrProgram> w = read_program(wide);
    EXPECT_EQ(w->params[0], 9.0f);
    EXPECT_EQ(w->params[1], 9.0f);
    // The smoothed value has to match at once, so a loaded program does not glide from its old
    // settings.
    EXPECT_EQ(w->smoothed_params[1], 9.0f);
    EXPECT_EQ(w->params[2], 0.0f);
    EXPECT_EQ(w->gui_map.size(), 1u);

    // Sections get their patch, "cellos" its arco bank; horn fix-ups by version.
    EXPECT_EQ(read_program(record("2.7", "violas", "viola"))->playing_modes[0]->patch, 2);
    EXPECT_EQ(read_program(record("2.7", "cellos", "cello"))->playing_modes[0]->bank, 128);
    EXPECT_EQ(read_program(record("2.7", "horn", "horn"))->name, "horn");
    // The same record is read as 2.6 and as 2.7: the older version has value 27 replaced by 0.5,
    // the newer one keeps the stored 1.
    CRefcntPtr<CInstrProgram> h26 = read_program(record("2.6", "horns", "hornb"));
    EXPECT_EQ(h26->playing_modes[0]->params[27], 0.5f);
    EXPECT_EQ(h26->playing_modes[0]->gui_map.at(static_cast<ParamIx>(165)), kParamVibratoDepth);
    EXPECT_EQ(read_program(record("2.7", "horns", "hornb"))->playing_modes[0]->params[27], 1.0f);

    // Mode counts of 0 and -1 leave no playing mode.
    for (const char* m : {"0", "-1"})
        EXPECT_TRUE(read_program(record("2.7", "x", "violin", "3 17", "1", m))->playing_modes.empty());

    // A 2.5 record: one group-count field, no expression name, 14 + 16 mode values.
    std::ostringstream r25;
    r25 << "2.5 1 horn 0 0 0.82 20 ";
    for (int i = 0; i < 20; ++i)
        r25 << "0 ";
    r25 << "0 0 1 normal horn 60 0 0.82 30 ";
    // Each value is its own position, so a shift shows. The first 14 go to slots 0 to 13 and the
    // other 16 to slots 17 to 32, leaving 14 to 16 out: position 14 lands in 17, and 29 in 32.
    for (int i = 0; i < 30; ++i)
        r25 << i << ' ';
    r25 << "0 0 ";
    CRefcntPtr<CInstrProgram> old = read_program(r25.str());
    EXPECT_EQ(old->name, "old_horn");
    EXPECT_EQ(old->expression_name, "expression");
    EXPECT_EQ(old->playing_modes[0]->params[13], 13.0f);
    EXPECT_EQ(old->playing_modes[0]->params[17], 14.0f);
    EXPECT_EQ(old->playing_modes[0]->params[32], 29.0f);

    // Damaged records stop at the first value that cannot be read.
    for (const char* bad : {"", "2.7", "2.7 1 x 0 0 0.82 3 17 1 2 zz", "2.7 1 x 0 0 0.82 3 17 1e99",
                            "2.7 1 x 0 0 0.82 3 17 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 99999999 "}) {
        CRefcntPtr<CInstrProgram> q = CInstrProgram::get();
        std::istringstream in(bad);
        // The cases cover missing fields, text in place of a number, 1e99, which is well formed
        // but too large for a float, and a huge entry count with no entries behind it.
        EXPECT_FALSE(q->read_from_stream(in, nullptr)) << bad;
    }
}

TEST(LegacyRecords, ConvertVersionByVersion)
{
    auto core = engine();
    core->midi_cc_all_chans = 0;
    // 1.0: no count field, seven values.
    CRefcntPtr<CInstrProgram> v10 = read_program("1.0 oldie flute 73 0 1 -3 2 1 1 1 0.9 0.5 ", core.get());
    ASSERT_EQ(v10->playing_modes.size(), 1u);
    const CPlayingMode& m10 = *v10->playing_modes[0];
    EXPECT_EQ(m10.name, "normal");
    EXPECT_EQ(m10.params[0], -3.0f);
    EXPECT_EQ(m10.params[7], 0.0f);   // sustain noise trim
    EXPECT_EQ(v10->params[3], 12.0f); // pitch wheel range 12, clamped to 12
    EXPECT_EQ(v10->params[11], 1.0f);
    EXPECT_EQ(v10->params[1], 0.0f);
    EXPECT_EQ(v10->time_stamp, 0.0);
    EXPECT_EQ(v10->params[9], 4.0f);  // localization mode 4 below 2.3

    // 2.0: tuning of 22 Hz above 440 becomes cents.
    std::ostringstream v20;
    v20 << "2.0 t viola 41 0 1 11 ";
    for (int i = 0; i < 11; ++i)
        v20 << (i == 10 ? 22 : 0) << ' ';
    CRefcntPtr<CInstrProgram> p20 = read_program(v20.str(), core.get());
    // 462 / 440 is 1.05, which comes to about 84.5 cents.
    EXPECT_NEAR(p20->params[1], 1200.0 * std::log2(462.0 / 440.0), 1e-3);
    EXPECT_EQ(p20->playing_modes[0]->name, "arco");

    // 2.1 clears the MIDI-enable flags; 2.21 keeps them and assigns controllers.
    auto with_gain_enable = [](const char* version) {
        std::ostringstream s;
        s << version << " g cello 42 0 1 31 ";
        for (int i = 0; i < 31; ++i)
            s << (i == 15 ? 1 : (i == 1 ? 40 : (i == 0 ? 40 : (i == 21 ? 2 : (i == 22 ? 1 : 0))))) << ' ';
        return s.str();
    };
    // The 2.1 record has to be read first: the 2.21 one writes controller 106 into the same
    // engine's map, and the check for -1 would then fail.
    CRefcntPtr<CInstrProgram> p21 = read_program(with_gain_enable("2.1"), core.get());
    EXPECT_EQ(p21->params[16], 0.0f);
    EXPECT_EQ(core->channels[0]->chan_new.cc_map[106][0], -1);
    CRefcntPtr<CInstrProgram> p221 = read_program(with_gain_enable("2.21"), core.get());
    EXPECT_EQ(p221->params[16], 1.0f);
    EXPECT_EQ(core->channels[0]->chan_new.cc_map[106][0], 0);  // controller 106 drives "gain"
    EXPECT_EQ(p221->playing_modes[0]->params[1], 18.0f);  // transient gain 40 clamped
    EXPECT_EQ(p221->playing_modes[0]->params[0], 40.0f);  // gain is not clamped
    EXPECT_EQ(p221->params[9], 4.0f);                     // localization below 2.3 is 4

    // 2.23: the player list is read and dropped.
    std::ostringstream v223;
    v223 << "2.23 s bass 43 0 1 1 5 2 1 1 2 3 1 1 4 5 6 2 ";
    CRefcntPtr<CInstrProgram> p223 = read_program(v223.str(), core.get());
    EXPECT_EQ(p223->playing_modes[0]->params[0], 5.0f);
    EXPECT_EQ(p223->params[9], 4.0f);
}

TEST(BankChunk, FreshChunkTextAndRoundTrip)
{
    ProcessDefaults defaults;
    auto a = engine();
    std::string first = chunk_of(*a);
    EXPECT_EQ(first.substr(0, 60), "-22225233 5 20 0 0 \"TalvexEnsemble\" 2.7 1 flute 0 1 0.82 3 1");
    // Two neighbouring channel blocks: the first has patch 73 and bank 0, the second -1 for both.
    // The last number of a block counts the private copies that follow it, here 0.
    EXPECT_NE(first.find("-1300 3 73 0 0 1 -1 90 0.75 0 0 -1300 3 -1 -1 0 1 -1 90 0.75 -1 0 "), std::string::npos);
    EXPECT_NE(first.find("440 0 1 1 1 20 32.3607 12.3607  -0.095 10.7869 0  0.095 10.7869 0   1 0 1 1 1 "),
              std::string::npos);
    EXPECT_EQ(first.back(), '\n');

    auto b = engine();
    restore(*b, first);
    EXPECT_EQ(chunk_of(*b), first);
    EXPECT_EQ(b->processing_enabled, 1);
}

TEST(BankChunk, UserChangesSurviveARestore)
{
    ProcessDefaults defaults;
    auto a = engine();
    a->set_channel_program(3, 10);
    a->set_channel_playing_mode(3, 4);
    // Editing through a channel must leave the library's program alone, which is checked below by
    // program 10 still holding 0 in the same place.
    a->set_param(2, 7.5f, 3, -1, -1, true);        // private copy on channel 3
    a->set_param(kParamLevel, 100.0f, 3, -1, -1, true);
    a->set_param(125, 0, 0, -1, -1, true);         // channel 4 takes program changes
    a->midi_cc_all_chans = 0;
    a->channels[5]->set_param_midi_cc(2, 20);
    a->set_param(138, 40.0f, 0, -1, -1, true);     // room width (golden ratio)
    a->set_param(70, 442.0f, 0, -1, -1, true);
    a->set_current_chan_ix(3);
    a->set_bank_name("My \"best\" bank");
    std::string saved = chunk_of(*a);

    // Room and tuning still hold the values set through the first engine. Without this reset the
    // checks below would pass even if the chunk did not restore them.
    CReverb::set_room_defaults();
    CSynthCore::_tuning_hz_target = 440.0f;
    auto b = engine();
    restore(*b, saved);
    CChannelNew& ch = b->channels[3]->chan_new;
    ASSERT_TRUE(ch.program);
    EXPECT_EQ(ch.program->name, "violin");
    EXPECT_EQ(ch.playing_mode_ix, 4);
    EXPECT_EQ(ch.program->is_modified_copy, 1);
    EXPECT_EQ(ch.program->playing_modes[4]->params[2], 7.5f);
    EXPECT_EQ(b->program_list[10]->playing_modes[4]->params[2], 0.0f);
    EXPECT_EQ(ch.level_target, 100.0f);
    EXPECT_EQ(b->channels[3]->chan_new.ignore_bank_program, 0);  // "channel 4"
    // Parameter 125 belongs to "channel 4", which is index 3. Index 4 must still have its flag
    // set, so an index off by one would show.
    EXPECT_EQ(b->channels[4]->chan_new.ignore_bank_program, 1);
    EXPECT_EQ(b->channels[5]->chan_new.cc_map[20][0], 2);
    EXPECT_NEAR(CReverb::_room_size.x, 40.0f, 1e-3);
    EXPECT_NEAR(CSynthCore::_tuning_hz_target, 442.0f, 1e-3);
    EXPECT_EQ(b->get_current_chan_ix(), 3);
    char name[kNameBufferSize];
    b->get_bank_name(name);
    // The chunk puts the name between double quotes, so quotes inside it are turned into single
    // ones; otherwise the name would end early on reading.
    EXPECT_STREQ(name, "My 'best' bank");
    EXPECT_EQ(chunk_of(*b), saved);
}

TEST(BankChunk, OlderLayouts)
{
    ProcessDefaults defaults;
    // The expected frequencies below are looked up in these tables, so they have to be filled
    // first.
    pitch2freq.init();
    auto core = engine();
    const std::string chan_v10 = "-1 -1 0 ";  // a version 1.0 channel block: patch, bank, delay
    auto channels = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += chan_v10;
        return s;
    };
    // Headerless: count, quoted name, programs, 16 channel blocks and nothing else.
    restore(*core, "0 \"old bank\" " + channels(16));
    // The text ends after the channel blocks, so this and the following values are the defaults
    // for settings the layout does not carry.
    EXPECT_EQ(core->midi_enable_pair[0], 1);
    EXPECT_EQ(core->midi_enable_pair[1], 1);
    EXPECT_EQ(CSynthCore::_tuning_hz_target, 440.0f);
    EXPECT_EQ(core->channels[7]->chan_new.keyswitch_start, -1);
    EXPECT_EQ(core->channels[7]->chan_new.cc_map[64][0], kParamSustain);
    EXPECT_EQ(core->channels[7]->chan_new.cc_map[1][0], -1);
    EXPECT_EQ(core->get_program_cnt(), 20);  // the factory programs stay

    // 2.5: the tuning is an offset in semitones.
    const std::string head25 = "-22225233 2.5 0 \"b\" " + channels(16);
    restore(*core, head25 + "0.5 0 1 1 0 ");
    // Note 69 is 440 Hz, and half a semitone is 50 cents above it, about 452.9 Hz. The offset 1.5
    // below splits into note 70 and 50 cents, about 479.8 Hz.
    EXPECT_NEAR(CSynthCore::_tuning_hz_target, pitch2freq.note_freq[69] * pitch2freq.cent_factor[50], 1e-3);
    restore(*core, head25 + "1.5 0 1 1 0 ");  // beyond the tuning parameter's range: as stored
    EXPECT_NEAR(CSynthCore::_tuning_hz_target, pitch2freq.note_freq[70] * pitch2freq.cent_factor[50], 1e-3);
    EXPECT_EQ(core->tuning_offset, 1.5f);
    restore(*core, head25 + "0 0 1 1 0 ");
    EXPECT_NEAR(CSynthCore::_tuning_hz_target, 440.0f, 1e-3);

    // 3.0: one keyswitch start for every channel; 2.6 and later carry the room.
    restore(*core, "-22225233 3.0 0 \"b\" " + channels(16) +
                       "440 0 1 1 0 1 150 0 12 -0.095 10 0 0.095 10 0 1 0 36 ");
    EXPECT_EQ(core->channels[9]->chan_new.keyswitch_start, 36);
    // The stored width of 150 is cut to the limit of 99.
    EXPECT_EQ(CReverb::_room_size.x, 99.0f);
    EXPECT_EQ(CReverb::_room_size.y, 0.0f);  // a length of 0 stays 0
    EXPECT_EQ(CReverb::_L_ear.y, 10.0f);     // and the listener where it was stored
    // A 3.0 chunk has no controller map, so default assignments are filled in. They include
    // controller 1, which the headerless chunk above left free with -1.
    EXPECT_EQ(core->channels[9]->chan_new.cc_map[1][0], kParamVibratoDepth);
    EXPECT_EQ(core->channels[9]->chan_new.cc_map[10][0], 49);

    // 4.0: one shared controller map for every channel, no controller-64 assignment.
    std::string shared;
    // The map has 132 rows of 8 slots. A single slot is used, controller 2 for parameter 0, so
    // anything else found in a channel's map would be an added default.
    for (int row = 0; row < 132; ++row)
        for (int slot = 0; slot < 8; ++slot)
            shared += (row == 2 && slot == 0) ? "0 " : "-1 ";
    restore(*core, "-22225233 4.0 0 0 0 \"b\" " + channels(16) + "440 0 1 1 1 20 30 10 0 5 0 0.19 5 0 1 0 1 1 " + shared);
    EXPECT_EQ(core->channels[12]->chan_new.cc_map[2][0], 0);
    EXPECT_EQ(core->channels[12]->chan_new.cc_map[1][0], -1);
    EXPECT_EQ(core->channels[12]->chan_new.cc_map[64][0], -1);
}

TEST(BankChunk, RefusedChunksChangeNothing)
{
    ProcessDefaults defaults;
    auto core = engine();
    // Moves the engine away from its fresh state, so a refusal that resets it would be noticed.
    core->set_channel_program(2, 10);
    std::string before = chunk_of(*core);
    for (const char* bad : {"1025 \"x\" ", "-1 \"x\" ", "", "   ", "hello", "-22225233", "-22225233 5 5000 "}) {
        restore(*core, bad);
        EXPECT_EQ(chunk_of(*core), before) << bad;
        EXPECT_EQ(core->processing_enabled, 1);
    }
}

TEST(BankChunk, DamagedChunksLeaveAConsistentEngine)
{
    ProcessDefaults defaults;
    auto a = engine();
    a->set_channel_program(3, 12);
    a->set_param(2, 3.0f, 3, -1, -1, true);
    const std::string good = chunk_of(*a);
    // The fixed seed makes the rounds repeatable. The second engine is kept for all 300 rounds, so
    // what one damaged chunk leaves behind is the starting point for the next.
    std::mt19937 rng(11);
    auto b = engine();
    for (int round = 0; round < 300; ++round) {
        std::string s = good;
        // The three kinds of damage take turns: a cut at a random place, four characters replaced
        // by ones that mostly occur in the format, and an extra number from -50000 to 49999 that
        // shifts the fields after it.
        switch (round % 3) {
        case 0:
            s.resize(rng() % s.size());
            break;
        case 1:
            for (int k = 0; k < 4; ++k)
                s[rng() % s.size()] = static_cast<char>("0123456789-. \"e\nx"[rng() % 17]);
            break;
        default:
            s.insert(rng() % s.size(), std::to_string(static_cast<int>(rng() % 100000) - 50000) + " ");
            break;
        }
        restore(*b, s);
        for (CChannel* c : b->channels) {
            CChannelNew& n = c->chan_new;
            if (n.program) {
                ASSERT_GE(n.playing_mode_ix, 0);
                ASSERT_LT(static_cast<size_t>(n.playing_mode_ix), n.program->playing_modes.size());
            }
        }
        ASSERT_EQ(b->processing_enabled, 1);
        // The comparison is also false for not-a-number, so a damaged width of that kind fails
        // here too.
        ASSERT_LE(CReverb::_room_size.x, 99.0f);
        std::vector<float> l(256), r(256);
        float* outs[2] = {l.data(), r.data()};
        ASSERT_TRUE(b->process(outs, 256, 2, false, 0.0));
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << round;
        // Whatever was restored saves and restores to itself.
        std::string saved = chunk_of(*b);
        // The first save may differ from the damaged text, since values are clamped or dropped on
        // reading. From then on a save and a restore must change nothing.
        restore(*b, saved);
        ASSERT_EQ(chunk_of(*b), saved) << round;
    }
}

TEST(BankChunk, ProgramChunk)
{
    ProcessDefaults defaults;
    auto core = engine();
    core->set_current_chan_ix(0);
    std::string p = chunk_of(*core, true);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), '\0');
    EXPECT_EQ(p.substr(0, 12), "2.7 1 flute ");
    std::string changed = p;
    // The 18 characters end with the three values of the first group, 0 0 0.5, so the edit changes
    // the third one, params[2], to 0.25.
    changed.replace(changed.find(" 0.82 3 17 0 0 0.5"), 18, " 0.82 3 17 0 0 0.25");
    restore(*core, changed, true);
    EXPECT_EQ(core->program_list[0]->params[2], 0.25f);
    // A record cut short changes nothing, and a whole one keeps the library's object.
    CInstrProgram* object = core->program_list[0].get();
    restore(*core, p.substr(0, p.size() / 2), true);
    EXPECT_EQ(chunk_of(*core, true), changed);
    restore(*core, p, true);
    // The program is rewritten in place, so pointers to it that are held elsewhere stay valid and
    // see the restored values.
    EXPECT_EQ(core->program_list[0].get(), object);
    EXPECT_EQ(chunk_of(*core, true), p);
}

TEST(ChannelBlock, LayoutsAndPrivateCopies)
{
    ProcessDefaults defaults;
    auto core = engine();
    CChannel& ch = *core->channels[6];
    // Patch 3 with bank 0 reads as bank 128 (the cellos section).
    std::istringstream v10("3 0 0 ");
    EXPECT_TRUE(ch.read_from_stream(v10, core.get()));
    ASSERT_TRUE(ch.chan_new.program);
    EXPECT_EQ(ch.chan_new.program->name, "cellos");
    // The old block stores no level, so the channel gets 90, the same number a fresh chunk holds.
    EXPECT_EQ(ch.chan_new.level_target, 90.0f);
    EXPECT_EQ(ch.chan_new.ignore_bank_program, 0);

    // Private copies A, B, A: the second A first, then B.
    auto copy_named = [&](const std::string& n, float tilt) {
        // Works on a deep copy so that the library's program keeps its name and values. The tilt
        // tells two copies with the same name apart.
        CRefcntPtr<CInstrProgram> p = CInstrProgram::get();
        p->deep_copy(core->program_list[10]);
        p->name = n;
        p->playing_modes[0]->params[2] = tilt;
        std::ostringstream out;
        p->write_on_stream(out);
        return out.str();
    };
    std::string block = "-1300 3 40 0 0 1 -1 90 0.75 0 3 " + copy_named("A", 1) + copy_named("B", 2) + copy_named("A", 3);
    std::istringstream in(block);
    EXPECT_TRUE(ch.read_from_stream(in, core.get()));
    // The block announces three copies, but the second A, with tilt 3, takes the place of the
    // first, with tilt 1, and B follows it.
    ASSERT_EQ(ch.chan_new.private_programs.size(), 2u);
    EXPECT_EQ(ch.chan_new.private_programs[0]->name, "A");
    EXPECT_EQ(ch.chan_new.private_programs[0]->playing_modes[0]->params[2], 3.0f);
    EXPECT_EQ(ch.chan_new.private_programs[1]->name, "B");
    EXPECT_EQ(ch.chan_new.private_programs[1]->is_modified_copy, 1);

    // A controller map round trip; parameters without an external number drop.
    ch.chan_new.cc_map[30][0] = 2;
    ch.chan_new.cc_map[31][0] = 59;  // a MIDI-enable flag: no external number
    std::ostringstream map;
    ch.write_midi_cc_map_on_stream(map, core.get());
    // Reading into a different channel shows that the assignments come from the text and not from
    // what the writing channel still holds.
    CChannel& other = *core->channels[7];
    std::istringstream map_in(map.str());
    EXPECT_TRUE(other.read_midi_cc_map_from_stream(map_in, core.get()));
    EXPECT_EQ(other.chan_new.cc_map[30][0], 2);
    EXPECT_EQ(other.chan_new.cc_map[31][0], -1);
    EXPECT_EQ(other.chan_new.cc_map[1][0], -1);  // reading the block emptied the map
}
