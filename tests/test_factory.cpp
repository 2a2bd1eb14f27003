/*
 * Tests the program library: the factory programs against tables, look-up by patch and bank,
 * selection on a channel, merging of user programs, and the matching of playing modes to loaded
 * instruments. A program holds playing modes, and a channel refers to a program and a mode index,
 * set either by MIDI messages or by the set_channel calls. Engines alive together hold the same
 * factory objects, so a change made through one shows in the others. Loaded instruments sit in a
 * static list of raw pointers, so the test that adds some destroys its engine, shrinks the list
 * and then deletes them, in that order.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"
#include "tsv.h"

namespace {
// "k=v;k=v" into a map.
std::map<int, std::string> pairs(const std::string& text)
{
    std::map<int, std::string> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
        // A leading or doubled ';' gives an empty item, on which stoi would throw.
        if (item.empty())
            continue;
        // Splits at the first '=', so a value may contain another one: "3=a=b" gives key 3 and
        // value "a=b". A repeated key keeps its last value.
        size_t eq = item.find('=');
        out[std::stoi(item.substr(0, eq))] = item.substr(eq + 1);
    }
    return out;
}

struct NamedInstr : CInstrNew
{
    // Name and version belong to the base class, so they are assigned in the body and cannot go in
    // an initialiser list.
    NamedInstr(const char* n, float v)
    {
        name = n;
        version = v;
    }
};

std::string program_name(CSynthCore& core, int ix)
{
    // get_program_name is not told the size of the buffer, so callers must provide kNameBufferSize
    // characters.
    char buf[kNameBufferSize];
    core.get_program_name(ix, buf);
    return buf;
}
}  // namespace

TEST(FactoryPrograms, LibraryOfAFreshEngine)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    ASSERT_EQ(core->get_program_cnt(), 20);
    const std::pair<int, const char*> named[] = {{0, "flute"}, {5, "horn"}, {10, "violin"}, {14, "violins1"}, {19, "old_horn"}};
    for (auto& n : named)
        EXPECT_EQ(program_name(*core, n.first), n.second);
    int modes = 0;
    for (int p = 0; p < 20; ++p)
        modes += core->get_playing_mode_cnt(p);
    // The total over the 20 programs, which is also the number of rows expected in
    // factory_modes.tsv.
    EXPECT_EQ(modes, 101);

    CChannelNew& ch0 = core->channels[0]->chan_new;
    EXPECT_EQ(ch0.program.get(), core->program_list[0].get());
    EXPECT_EQ(ch0.playing_mode_ix, 0);
    EXPECT_EQ(ch0.patch, 73);
    // Channel 0 alone starts with a program. The others hold a null one, and their patch reads -1.
    for (int c = 1; c < 16; ++c) {
        EXPECT_FALSE(core->channels[c]->chan_new.program) << c;
        EXPECT_EQ(core->channels[c]->chan_new.patch, -1) << c;
    }
}

TEST(FactoryPrograms, EveryValueAsTranscribed)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    // Columns used: 0 index, 1 name, 2 expression name, 3 number of modes, 5 to 11 parameters, 12
    // time stamp, 13 factory flag.
    auto programs = read_tsv("factory_programs.tsv");
    ASSERT_EQ(programs.size(), 20u);
    for (auto& r : programs) {
        int ix = std::stoi(r[0]);
        const CInstrProgram& p = *core->program_list[ix];
        SCOPED_TRACE(r[1]);
        EXPECT_EQ(p.name, r[1]);
        EXPECT_EQ(p.expression_name, r[2]);
        EXPECT_EQ(p.playing_modes.size(), std::stoul(r[3]));
        // The keys are parameter numbers, which for programs begin at 47. Column 5 is number 51
        // and so lands in params[4].
        std::map<int, float> listed = {{51, tsv_float(r[5])}, {52, tsv_float(r[6])}, {53, tsv_float(r[7])},
                                       {54, tsv_float(r[8])}, {55, tsv_float(r[9])}, {56, tsv_float(r[10])},
                                       {57, tsv_float(r[11])}};
        for (int i = 0; i < CInstrProgram::kNumParams; ++i) {
            // A parameter without a column must hold its default, so a stray change to an unlisted
            // one is caught too.
            float expected = listed.count(47 + i) ? listed[47 + i] : CInstrProgram::_params_default[i];
            EXPECT_EQ(p.params[i], expected) << 47 + i;
        }
        EXPECT_EQ(p.time_stamp, std::stod(r[12]));
        EXPECT_EQ(p.is_factory, std::stoi(r[13]));
        EXPECT_EQ(p.gui_map.size(), 3u);
        EXPECT_TRUE(p.param_names.empty());
    }

    auto modes = read_tsv("factory_modes.tsv");
    ASSERT_EQ(modes.size(), 101u);
    for (auto& r : modes) {
        const CInstrProgram& p = *core->program_list[std::stoi(r[0])];
        int mi = std::stoi(r[1]);
        // An ASSERT, because the next line indexes with mi and must not run past the end.
        ASSERT_LT(static_cast<size_t>(mi), p.playing_modes.size());
        const CPlayingMode& m = *p.playing_modes[mi];
        SCOPED_TRACE(p.name + " " + r[2]);
        EXPECT_EQ(m.name, r[2]);
        EXPECT_EQ(m.instr_name, r[3]);
        EXPECT_EQ(m.patch, std::stoi(r[4]));
        EXPECT_EQ(m.bank, std::stoi(r[5]));
        // Columns 6 to 8 may be missing from a short row, which then counts as listing nothing.
        // Unlike the program numbers above, these keys index params directly, without an offset.
        std::map<int, std::string> listed = pairs(r.size() > 6 ? r[6] : "");
        for (int i = 0; i < CPlayingMode::kNumParams; ++i) {
            float expected = listed.count(i) ? tsv_float(listed[i]) : CPlayingMode::_params_default[i];
            EXPECT_EQ(m.params[i], expected) << i;
        }
        std::map<int, std::string> gui = pairs(r.size() > 7 ? r[7] : "");
        // The whole map is compared, so an entry in the program that the table does not list fails
        // as well.
        std::map<ParamIx, ParamIx> expected_gui;
        for (auto& g : gui)
            expected_gui[static_cast<ParamIx>(g.first)] = static_cast<ParamIx>(std::stoi(g.second));
        EXPECT_EQ(m.gui_map, expected_gui);
        std::map<int, std::string> names = pairs(r.size() > 8 ? r[8] : "");
        std::map<ParamIx, std::string> expected_names;
        for (auto& n : names)
            expected_names[static_cast<ParamIx>(n.first)] = n.second;
        EXPECT_EQ(m.param_names, expected_names);
    }

    for (auto& r : read_tsv("factory_players.tsv")) {
        const CInstrProgram& p = *core->program_list[std::stoi(r[0])];
        int k = std::stoi(r[1]);
        // Positions may differ by 1e-4, while the parameters above must match exactly.
        EXPECT_NEAR(p.players[k].pos.x, tsv_float(r[2]), 1e-4) << p.name << " " << k;
        EXPECT_NEAR(p.players[k].pos.y, tsv_float(r[3]), 1e-4) << p.name << " " << k;
        EXPECT_EQ(p.players[k].pos.z, 0.0f);
        EXPECT_EQ(p.players[k].taps_ready, 1);
    }
}

TEST(ProgramSelection, PatchAndBankLookUps)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    struct Case
    {
        int patch, bank;
        const char* program;
        const char* mode;
    };
    // A bank number is the MIDI bank MSB times 128 plus the LSB: 256 is MSB 2, 384 is MSB 3 and
    // 1152 is MSB 9.
    const Case cases[] = {
        {40, 256, "violin", "pizzicato"}, {0, 128, "violins1", "arco"}, {62, 384, "horn", "mute2"},
        {5, 128, "horns4", "normal"},     {60, 0, "old_horn", "normal"}, {43, 1152, "bass", "mute"},
    };
    for (const Case& c : cases) {
        int mode = -1;
        const CRefcntPtr<CInstrProgram>& p = core->get_program_from_patch(static_cast<int8_t>(c.patch),
                                                                          static_cast<int16_t>(c.bank), &mode);
        ASSERT_TRUE(p) << c.patch << "/" << c.bank;
        EXPECT_EQ(p->name, c.program);
        EXPECT_EQ(p->playing_modes[mode]->name, c.mode);
    }
    // Starts at 7 so that the -1 checked below must have been written by the failed look-up.
    int mode = 7;
    EXPECT_FALSE(core->get_program_from_patch(-1, 0, &mode));
    EXPECT_EQ(mode, -1);
    EXPECT_FALSE(core->get_program_from_patch(40, -1, &mode));
    // Patch 40 exists but bank 643 does not. The direct look-up gives up here; the fallback to
    // bank 0 happens on the MIDI path below.
    EXPECT_FALSE(core->get_program_from_patch(40, 5 * 128 + 3, &mode));

    // Through MIDI: bank select then program change; an unknown bank falls back to 0,
    // an unknown patch changes nothing.
    CChannelNew& ch = core->channels[3]->chan_new;
    ch.ignore_bank_program = 0;
    auto midi = [&](int status, int d1, int d2) {
        // Status bytes such as 0xB3 exceed 127, and inside braces the narrowing from int needs an
        // explicit cast.
        signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
        core->process_event(m, 0, 0, nullptr);
    };
    // Controller 0 carries the bank MSB and controller 32 the LSB; the program change that follows
    // uses both. 2 * 128 + 0 = 256 with patch 40 is the violin's pizzicato, mode 1.
    midi(0xB3, 0, 2);  // bank MSB 2
    midi(0xB3, 32, 0);
    midi(0xC3, 40, 0);
    ASSERT_TRUE(ch.program);
    EXPECT_EQ(ch.program->name, "violin");
    EXPECT_EQ(ch.playing_mode_ix, 1);
    midi(0xB3, 0, 77);
    midi(0xC3, 41, 0);
    EXPECT_EQ(ch.program->name, "viola");
    EXPECT_EQ(ch.playing_mode_ix, 0);  // bank 0: arco
    // Patch 99 is not found in bank 0 either, so the channel keeps its program instead of losing
    // it.
    midi(0xC3, 99, 0);
    EXPECT_EQ(ch.program->name, "viola");
    // A channel that ignores bank and program changes keeps its program.
    ch.ignore_bank_program = 1;
    midi(0xC3, 73, 0);
    EXPECT_EQ(ch.program->name, "viola");
}

TEST(ProgramSelection, ChannelSelectionAndListings)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    EXPECT_EQ(program_name(*core, -1), " ");
    EXPECT_EQ(program_name(*core, 20), " ");
    // The two calls answer differently for a missing program: -1 from get_patch but 0 from
    // get_playing_mode_patch.
    EXPECT_EQ(core->get_patch(20, 0), -1);
    EXPECT_EQ(core->get_playing_mode_patch(20, 0), 0);
    EXPECT_EQ(core->get_patch(10, -1), 40);
    EXPECT_EQ(core->get_bank(10, 2), 384);
    char buf[kNameBufferSize];
    core->get_playing_mode_name(10, 7, buf);
    EXPECT_STREQ(buf, "harmonics");
    core->get_playing_mode_name(-3, 0, buf);
    EXPECT_STREQ(buf, "");

    // A program remembers its selected mode in a float parameter. 2.9 must be cut to mode 2, not
    // rounded to 3.
    core->program_list[12]->params[CInstrProgram::kPlayingModeIndex] = 2.9f;
    core->set_channel_program(4, 12);
    CChannelNew& ch = core->channels[4]->chan_new;
    EXPECT_EQ(ch.program->name, "cello");
    EXPECT_EQ(ch.playing_mode_ix, 2);
    int mode = -1;
    EXPECT_EQ(core->get_program_ix(4, &mode), 12);
    EXPECT_EQ(mode, 2);
    core->set_channel_playing_mode(4, 5);
    // Choosing a mode writes it back to the shared program, so the program's next selection starts
    // from mode 5.
    EXPECT_EQ(core->program_list[12]->params[CInstrProgram::kPlayingModeIndex], 5.0f);
    core->set_channel_playing_mode(4, 9);  // one past the modes: no program
    EXPECT_FALSE(ch.program);
    EXPECT_EQ(core->get_program_ix(4, &mode), -1);
    core->set_channel_program(4, 5);
    EXPECT_EQ(ch.vibrato, 0.5f);  // the horn modes' vibrato depth default
    core->set_channel_program(4, -1);
    EXPECT_FALSE(ch.program);
    EXPECT_EQ(ch.patch, -1);
    core->set_channel_program(4, 20);  // out of range: no change
    EXPECT_FALSE(ch.program);
    core->set_channel_program(16, 0);  // no such channel
    // A channel that does not exist gives 0, unlike an existing channel without a program, which
    // gave -1 above.
    EXPECT_EQ(core->get_program_ix(16, &mode), 0);
}

TEST(ProgramLibrary, EnginesShareProgramsAndMergeUserPrograms)
{
    std::unique_ptr<CSynthCore> a(CSynthCore::create_instance(nullptr));
    std::unique_ptr<CSynthCore> b(CSynthCore::create_instance(nullptr));
    ASSERT_EQ(b->get_program_cnt(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(a->program_list[i].get(), b->program_list[i].get()) << i;

    // A user program made in one engine reaches the others.
    CRefcntPtr<CInstrProgram> user = CInstrProgram::get();
    // The copy must be deep: modes are reference-counted objects, and the bank change below would
    // otherwise alter the factory violin in both engines.
    user->deep_copy(a->program_list[10]);
    user->name = "my_violin";
    user->time_stamp = 1765900000000.0;
    user->is_factory = 0;
    // Adds 20 * 128 = 2560 to each bank, so 256 becomes 2816 and the copy's modes no longer share
    // patch and bank with those of the factory violin.
    for (auto& m : user->playing_modes)
        m->bank = static_cast<int16_t>(m->bank + 20 * 128);
    a->incorporate_program_globally(user);
    EXPECT_EQ(a->get_program_cnt(), 21);
    EXPECT_EQ(b->get_program_cnt(), 21);
    EXPECT_EQ(b->program_list[20].get(), user.get());

    // A converted program (time stamp below 1) stays where it was incorporated.
    CRefcntPtr<CInstrProgram> old = CInstrProgram::get();
    old->deep_copy(a->program_list[0]);
    old->name = "old_flute";
    old->time_stamp = 0.0;
    // Patch 100 sets the copy's first mode apart from the flute's own, which has patch 73.
    old->playing_modes[0]->patch = 100;
    b->incorporate_program_globally(old);
    EXPECT_EQ(b->get_program_cnt(), 22);
    EXPECT_EQ(a->get_program_cnt(), 21);

    // A new engine takes the shared factory objects and the user programs it lacks.
    std::unique_ptr<CSynthCore> c(CSynthCore::create_instance(nullptr));
    // 21 and not 22: old_flute, which b alone holds, is not passed on to a new engine.
    EXPECT_EQ(c->get_program_cnt(), 21);
    EXPECT_EQ(c->program_list[0].get(), a->program_list[0].get());
    EXPECT_EQ(c->program_list[20].get(), user.get());

    // Incorporating a copy of a shared program adds only its missing modes.
    CRefcntPtr<CInstrProgram> extra = CInstrProgram::get();
    extra->deep_copy(a->program_list[0]);
    CRefcntPtr<CPlayingMode> m = CPlayingMode::get();
    m->name = "flutter";
    m->instr_name = "flute";
    extra->playing_modes.push_back(m);
    extra->params[1] = 50.0f;
    c->incorporate_program_globally(extra);
    // The flute had one mode, and the copy's "flutter" makes two. The mode that both have is not
    // added a second time.
    EXPECT_EQ(a->program_list[0]->playing_modes.size(), 2u);
    EXPECT_EQ(a->program_list[0]->params[1], 0.0f);  // values of the shared program stay
    // The last entry in c's list is the shared flute itself and not the copy that was passed in.
    EXPECT_EQ(c->program_list.back().get(), a->program_list[0].get());
    // Takes "flutter" off again, since the shared object would carry it into the engines used
    // below.
    a->program_list[0]->playing_modes.pop_back();

    // Destroying engines in any order leaves the others' libraries intact.
    b.reset();
    EXPECT_EQ(a->program_list[20].get(), user.get());
    EXPECT_EQ(c->program_list[20].get(), user.get());
    a.reset();
    EXPECT_EQ(c->program_list[0]->name, "flute");
    // Only c is alive at this point, so d can share c's objects only if they outlived the engines
    // that first held them.
    std::unique_ptr<CSynthCore> d(CSynthCore::create_instance(nullptr));
    EXPECT_EQ(d->program_list[0].get(), c->program_list[0].get());
    EXPECT_EQ(d->get_program_cnt(), 21);
}

TEST(ProgramLibrary, InstrumentsResolveByName)
{
    auto* flute = new NamedInstr("flute", 4.0f);
    auto* horn = new NamedInstr("horn", 2.5f);  // an old-format file
    size_t before = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(flute);
    CSynthCore::_instrs.push_back(horn);
    {
        std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
        // Instruments were added to the static list beforehand, and this call fills in the instr
        // pointers of the modes. processing_enabled, 0 in a new engine, becomes 1 with it.
        core->update_instr_ptrs();
        EXPECT_EQ(core->processing_enabled, 1);
        EXPECT_EQ(core->program_list[0]->playing_modes[0]->instr, flute);
        EXPECT_EQ(core->program_list[1]->playing_modes[0]->instr, nullptr);  // oboe is not loaded
        // old_horn gets the instrument named horn, so the program's own name is not what is
        // matched.
        EXPECT_EQ(core->program_list[19]->playing_modes[0]->instr, horn);
        CChannel& c0 = *core->channels[0];
        EXPECT_EQ(c0.chan_new.is_new_engine, 1);
        EXPECT_EQ(c0.chan_old.use_old, 0);

        core->set_channel_program(1, 19);
        // The horn's version 2.5 moves the channel to the old engine, where the flute's 4.0 chose
        // the new one. The two flags must change together.
        EXPECT_EQ(core->channels[1]->chan_old.use_old, 1);
        EXPECT_EQ(core->channels[1]->chan_new.is_new_engine, 0);

        // A note on a mode without instrument is dropped without harm.
        core->set_channel_program(2, 1);
        // Taken just before the note, so an unchanged count shows that no record stayed in use for
        // it.
        int32_t used = CNoteOnEvent::_note_on_event_pool.used_count;
        // 0x92 is a note-on for channel index 2, here with key 60 and velocity 100.
        signed char on[3] = {static_cast<signed char>(0x92), 60, 100};
        core->process_event(on, 0, 0, nullptr);
        EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, used);
        // One buffer per output channel, each as long as the 512 frames asked for.
        std::vector<float> l(512), r(512);
        float* outs[2] = {l.data(), r.data()};
        EXPECT_TRUE(core->process(outs, 512, 2, false, 0.0));
    }
    // Runs after the engine's scope has closed, so no engine still points at the instruments when
    // they are deleted.
    CSynthCore::_instrs.resize(before);
    delete flute;
    delete horn;
}

TEST(ProgramSelection, KeyswitchStartForAllEngines)
{
    std::unique_ptr<CSynthCore> a(CSynthCore::create_instance(nullptr));
    std::unique_ptr<CSynthCore> b(CSynthCore::create_instance(nullptr));
    // Cleared so that the check below can show that a call on a marks b as changed too.
    b->set_dirty(0);
    // keyswitch_all_chans is 1 in a new engine, so the value goes to the 16 channels of both
    // engines.
    a->set_keyswitch_start(24);
    for (CSynthCore* e : {a.get(), b.get()})
        for (CChannel* c : e->channels)
            EXPECT_EQ(c->chan_new.keyswitch_start, 24);
    EXPECT_EQ(b->get_dirty(), 1);
    a->keyswitch_all_chans = 0;
    a->set_current_chan_ix(3);
    // With the flag at 0 the value reaches the current channel, 3, which is also the one the
    // getter reads. Channel 2 keeps its 24.
    a->set_keyswitch_start(-1);
    EXPECT_EQ(a->get_keyswitch_start(), -1);
    EXPECT_EQ(a->channels[2]->chan_new.keyswitch_start, 24);
}
