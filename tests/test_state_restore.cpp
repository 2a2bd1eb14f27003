#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/InstrBase.h"
#include "old_engine/InstrOld.h"
#include "saved_state_helpers.h"

using namespace saved_state;

namespace {
void midi(CSynthCore& core, int status, int d1, int d2)
{
    signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
    core.process_event(m, 0, 0, nullptr);
}

bool render_is_finite(CSynthCore& core, int blocks)
{
    std::vector<float> l(512), r(512);
    float* outs[2] = {l.data(), r.data()};
    for (int b = 0; b < blocks; ++b) {
        core.process(outs, 512, 2, false, 0.0);
        for (size_t i = 0; i < l.size(); ++i)
            if (!std::isfinite(l[i]) || !std::isfinite(r[i]))
                return false;
    }
    return true;
}

// Instruments registered for one test: an old-format one first (it writes no exclusion
// record) and two new-format ones with a few descriptors each.
struct RegisteredInstruments
{
    size_t before = CSynthCore::_instrs.size();
    std::vector<CInstr*> added;

    CInstrBase* add_new(const char* name, int descriptors)
    {
        CInstrBase* instr = new CInstrBase();
        instr->name = name;
        instr->version = 4.4f;
        for (int i = 0; i < descriptors; ++i) {
            std::unique_ptr<CNoteDescNew> d(new CNoteDescNew());
            d->wav_path = "/rec/" + std::string(name) + std::to_string(i) + ".wav";
            d->wav_start_secs = 0.5f * static_cast<float>(i);
            instr->note_descs.push_back(std::move(d));
        }
        add(instr);
        return instr;
    }
    void add(CInstr* instr)
    {
        CSynthCore::_instrs.push_back(instr);
        added.push_back(instr);
    }
    ~RegisteredInstruments()
    {
        CSynthCore::_instrs.resize(before);
        for (CInstr* instr : added)
            delete instr;
    }
};
}  // namespace

TEST(StateRestore, AChunkThatFailsPartWayChangesNothing)
{
    ProcessDefaults defaults;
    RegisteredInstruments instrs;
    CInstrBase* marked = instrs.add_new("xmarked", 3);

    // The chunk of another state, to be handed over damaged.
    auto source = engine();
    source->set_channel_program(5, 12);
    source->set_param(2, 4.0f, 5, -1, -1, true);
    source->set_param(70, 430.0f, 0, -1, -1, true);
    source->set_bank_name("other");
    marked->set_note_exclusion(0, 0.25f);
    const std::string good = chunk_of(*source);
    source.reset();

    // The state that must survive: a user program, a private copy, a controller map,
    // tuning, room and exclusions, and a second instance's library.
    auto core = engine();
    auto neighbour = engine();
    core->set_channel_program(3, 10);
    core->set_program_name(3, "mine");
    core->set_param(2, 7.5f, 3, -1, -1, true);
    core->channels[6]->set_param_midi_cc(2, 21);
    core->set_param(70, 445.0f, 0, -1, -1, true);
    core->set_param(138, 30.0f, 0, -1, -1, true);
    marked->set_note_exclude_str("");
    marked->set_note_exclusion(2, -1.0f);
    const std::string before = chunk_of(*core);
    const std::string neighbour_before = chunk_of(*neighbour);

    const size_t exclusions = good.find("xmarked 3\n");
    ASSERT_NE(exclusions, std::string::npos);
    const std::vector<std::string> damaged = {
        "-22225233 5 3 0 0 \"b\" garbage",
        "1024 \"x\" ",
        good.substr(0, good.size() / 4),                       // inside the programs
        good.substr(0, good.find("-1300 3 ") + 40),            // inside a channel block
        good.substr(0, good.size() * 9 / 10),                  // inside the controller maps
        good.substr(0, exclusions + 12),                       // inside an exclusion record
        good.substr(0, exclusions) + "xmarked 3\n1\nxmarked0.wav zero 1\n",
    };
    for (const std::string& text : damaged) {
        restore(*core, text);
        EXPECT_EQ(chunk_of(*core), before) << text.substr(0, 60);
        EXPECT_EQ(chunk_of(*neighbour), neighbour_before) << text.substr(0, 60);
        EXPECT_EQ(core->processing_enabled, 1);
    }
    EXPECT_EQ(marked->note_descs[2]->exclusions, (std::vector<float>{-1.0f}));
    EXPECT_EQ(CSynthCore::_tuning_hz_target, 445.0f);

    // The same chunk read whole replaces the state.
    restore(*core, good);
    char name[kNameBufferSize];
    core->get_bank_name(name);
    EXPECT_STREQ(name, "other");
    EXPECT_EQ(CSynthCore::_tuning_hz_target, 430.0f);
    EXPECT_EQ(marked->note_descs[0]->exclusions, (std::vector<float>{0.25f}));
    EXPECT_TRUE(marked->note_descs[2]->exclusions.empty());
}

TEST(StateRestore, AnOlderChunkIsWholeWhereItsVersionEnds)
{
    ProcessDefaults defaults;
    auto core = engine();
    std::string channels;
    for (int i = 0; i < 16; ++i)
        channels += "-1 -1 0 ";
    std::string one_map;
    for (int i = 0; i < 132 * 8; ++i)
        one_map += "-1 ";
    std::string maps;
    for (int i = 0; i < 16; ++i)
        maps += one_map;
    // Each layout ends after its last field: without that field it is cut, and text
    // beyond it (blanks aside) is not part of it either. Both are refused whole.
    struct Case
    {
        std::string whole;
        std::string last_field;
        bool more_refused;  // whether a further word after the layout refuses it
    };
    const std::string v41_tail = "440 0 1 1 1 20 30 10 0 5 0 0.19 5 0 1 0 1 1 ";
    const std::vector<Case> cases = {
        {"0 \"v10\" " + channels, "-1 -1 0 ", true},
        {"-22225233 2.0 0 \"v20\" " + channels + "440 ", "440 ", true},
        {"-22225233 2.1 0 \"v21\" " + channels + "440 0 1 ", "1 ", true},
        {"-22225233 2.5 0 \"v25\" " + channels + "0 0 1 1 0 ", "0 ", true},
        {"-22225233 3.0 0 \"v30\" " + channels + "440 0 1 1 0 1 20 30 10 0 5 0 0.19 5 0 1 0 36 ", "36 ", true},
        {"-22225233 4.0 0 0 0 \"v40\" " + channels + v41_tail + one_map, "-1 ", true},
        {"-22225233 4.1 0 0 0 \"v41\" " + channels + v41_tail + one_map + "0\n", "0\n", true},
        {"-22225233 5 0 0 0 \"v5a\" " + channels + v41_tail + "1 " + maps + "0\n\n", "0\n\n", true},
        // The exclusion count counts instruments that write no record: the records may
        // end before the count is reached, and a word that names no instrument ends them.
        {"-22225233 5 0 0 0 \"v5b\" " + channels + v41_tail + "1 " + maps + "3\n\n", "3\n\n", false},
    };
    for (const Case& c : cases) {
        const std::string name = c.whole.substr(c.whole.find('"') + 1, 3);
        char got[kNameBufferSize];
        const std::vector<std::string> refused = {c.whole.substr(0, c.whole.size() - c.last_field.size()),
                                                  c.whole + "0 ", c.whole + "\n\"x\"\n"};
        for (size_t i = 0; i < refused.size(); ++i) {
            if (i > 0 && !c.more_refused)
                continue;
            core->set_bank_name("unchanged");
            restore(*core, refused[i]);
            core->get_bank_name(got);
            EXPECT_STREQ(got, "unchanged") << name << " refused case " << i;
        }
        for (const std::string& blanks : {"", " \n\t\r\n "}) {
            core->set_bank_name("unchanged");
            restore(*core, c.whole + blanks);
            core->get_bank_name(got);
            EXPECT_EQ(std::string(got).substr(0, 3), name) << name << " whole";
        }
    }
}

// A saved state whose version number was damaged into an older one reads as that
// version up to where the older layout ends; the rest of the text refuses the chunk,
// and nothing changes (not the controller maps and MIDI-enable switches an older layout
// would set otherwise).
TEST(StateRestore, AChunkWithADamagedVersionIsRefused)
{
    ProcessDefaults defaults;
    RegisteredInstruments instrs;
    instrs.add_new("xdamaged", 2);
    auto core = engine();
    auto neighbour = engine();
    core->set_channel_program(2, 10);
    core->set_param(2, 7.5f, 2, -1, -1, true);
    core->channels[4]->set_param_midi_cc(2, 21);
    core->channels[9]->set_param_midi_cc(49, 74);
    core->set_param(70, 445.0f, 0, -1, -1, true);
    const std::string saved = chunk_of(*core);
    const std::string header = "-22225233 5 ";
    ASSERT_EQ(saved.compare(0, header.size(), header), 0);
    const std::string neighbour_before = chunk_of(*neighbour);
    for (const char* version : {"4", "4.1", "3", "3.1", "2", "1", "0"}) {
        std::string damaged = saved;
        damaged.replace(10, 1, version);
        restore(*core, damaged);
        EXPECT_EQ(chunk_of(*core), saved) << version;
        EXPECT_EQ(chunk_of(*neighbour), neighbour_before) << version;
    }
    // The undamaged text is taken.
    restore(*core, saved);
    EXPECT_EQ(chunk_of(*core), saved);
}

TEST(StateRestore, TuningRoomAndListenerStayAsStored)
{
    ProcessDefaults defaults;
    auto a = engine();
    const std::string fresh = chunk_of(*a);
    const std::string stored = "440 0 1 1 1 20 32.3607 12.3607  -0.095 10.7869 0  0.095 10.7869 0   1 0 1 1 1 ";
    ASSERT_NE(fresh.find(stored), std::string::npos);
    // A tuning beyond the parameter's range and one of 0 Hz, a room without width and a
    // listener outside the room.
    for (const char* odd : {"500 0 1 1 1 0 32.3607 12.3607  -0.095 50 -3  0.095 50 -3   1 0 1 1 1 ",
                            "0 0 1 1 1 -4 0 0  7 -2 0  7.19 -2 0   1 0 1 1 1 "}) {
        std::string text = fresh;
        text.replace(text.find(stored), stored.size(), odd);
        auto b = engine();
        restore(*b, text);
        EXPECT_NE(chunk_of(*b).find(odd), std::string::npos) << odd;
        midi(*b, 0x90, 60, 100);
        EXPECT_TRUE(render_is_finite(*b, 40)) << odd;
        EXPECT_TRUE(std::isfinite(b->tuning_offset)) << odd;
        EXPECT_LE(std::fabs(b->tuning_offset), 100.0f) << odd;
    }
}

TEST(StateRestore, ExclusionsReadPastExtraBlocksAndOldInstruments)
{
    ProcessDefaults defaults;
    RegisteredInstruments instrs;
    instrs.add(new CInstrOld());
    instrs.added.back()->name = "xoldie";
    CInstrBase* first = instrs.add_new("xfirst", 2);
    CInstrBase* second = instrs.add_new("xsecond", 3);
    auto core = engine();
    second->set_note_exclusion(1, 0.5f);
    const std::string saved = chunk_of(*core);

    // The count counts every registered instrument, the old one too.
    size_t registered = 0;
    std::string first_record;
    for (CInstr* instr : CSynthCore::_instrs) {
        registered += instr ? 1 : 0;
        if (first_record.empty() && dynamic_cast<CInstrBase*>(instr))
            first_record = instr->name + " ";
    }
    const size_t records = saved.find("xfirst 2\n");
    ASSERT_NE(records, std::string::npos);
    EXPECT_NE(saved.find(" " + std::to_string(registered) + "\n" + first_record), std::string::npos);
    EXPECT_EQ(saved.find("xoldie"), std::string::npos);
    second->set_note_exclude_str("");
    restore(*core, saved);
    EXPECT_EQ(second->note_descs[1]->exclusions, (std::vector<float>{0.5f}));
    // A record under the old instrument's name reads as nothing; the section goes on.
    std::string named_old = saved;
    named_old.insert(saved.find("xfirst 2\n"), "xoldie ");
    second->set_note_exclude_str("");
    restore(*core, named_old);
    EXPECT_EQ(second->note_descs[1]->exclusions, (std::vector<float>{0.5f}));

    // Four blocks for an instrument of two descriptors: the extra blocks are skipped and
    // the next instrument's record is still read.
    std::string text = saved.substr(0, records);
    text += "xfirst 4\n1\nxfirst0.wav 0 -1000\n0\n1\nxfirst1.wav 500 250\n2\nnone.wav 0 1\nnone.wav 0 2\n";
    text += "xsecond 3\n0\n0\n1\nxsecond2.wav 1000 750\n\n";
    restore(*core, text);
    EXPECT_EQ(first->note_descs[0]->exclusions, (std::vector<float>{-1.0f}));
    EXPECT_EQ(first->note_descs[1]->exclusions, (std::vector<float>{0.25f}));
    EXPECT_TRUE(second->note_descs[1]->exclusions.empty());
    EXPECT_EQ(second->note_descs[2]->exclusions, (std::vector<float>{0.75f}));
}

TEST(StateRestore, AStateRestoresToItselfAfterAMidiStorm)
{
    ProcessDefaults defaults;
    auto a = engine();
    std::mt19937 rng(5);
    auto nrpn = [&](int ch, int msb, int lsb, int data) {
        midi(*a, 0xB0 | ch, 99, msb);
        midi(*a, 0xB0 | ch, 98, lsb);
        midi(*a, 0xB0 | ch, 6, data);
        midi(*a, 0xB0 | ch, 38, 0);
    };
    for (int ch = 0; ch < 6; ++ch)
        nrpn(ch, 0, 104 + ch, 0);  // program changes allowed on the channel
    render_is_finite(*a, 2);
    for (int step = 0; step < 600; ++step) {
        const int ch = static_cast<int>(rng() % 6);
        switch (rng() % 4) {
        case 0: {
            const int program = static_cast<int>(rng() % static_cast<unsigned>(a->get_program_cnt()));
            const int bank = a->get_bank(program, 0);
            midi(*a, 0xB0 | ch, 0, (bank >> 7) & 0x7F);
            midi(*a, 0xB0 | ch, 32, bank & 0x7F);
            midi(*a, 0xC0 | ch, a->get_patch(program, 0), 0);
            break;
        }
        case 1:
            nrpn(ch, 0, static_cast<int>(rng() % 8), static_cast<int>(rng() % 128));
            break;
        case 2:
            nrpn(ch, 0, 31, static_cast<int>(rng() % 128));
            break;
        default:
            midi(*a, 0xB0 | ch, static_cast<int>(1 + rng() % 11), static_cast<int>(rng() % 128));
            break;
        }
        if (step % 50 == 0) {
            render_is_finite(*a, 1);
            // The message thread prepares the storage of the next copies meanwhile.
            a->prepare_copy_storages();
        }
    }
    size_t copies = 0;
    for (CChannel* c : a->channels)
        copies += c->chan_new.private_programs.size() > 1 ? 1 : 0;
    ASSERT_GE(copies, 2u);  // the storm left several private copies on several channels

    const std::string first = chunk_of(*a);
    auto b = engine();
    restore(*b, first);
    const std::string second = chunk_of(*b);
    EXPECT_EQ(second, first);
    auto c = engine();
    restore(*c, second);
    EXPECT_EQ(chunk_of(*c), first);
}

TEST(StateRestore, AChannelWhosePatchNamesNoProgramRestoresToItselfInOnePass)
{
    // Channel 2 plays a program of a bank other than 0; its state is then changed to
    // name bank -1, where the patch finds no program (nor in bank 0).
    ProcessDefaults defaults;
    auto a = engine();
    int prog = 0;
    while (prog < a->get_program_cnt() && a->get_bank(prog, 0) == 0)
        ++prog;
    ASSERT_LT(prog, a->get_program_cnt());
    const int bank = a->get_bank(prog, 0), patch = a->get_patch(prog, 0);
    for (auto [d1, d2] : {std::pair{99, 0}, {98, 106}, {6, 0}, {38, 0}, {0, (bank >> 7) & 0x7F}, {32, bank & 0x7F}})
        midi(*a, 0xB2, d1, d2);
    midi(*a, 0xC2, patch, 0);
    ASSERT_TRUE(render_is_finite(*a, 1));
    const std::string saved = chunk_of(*a);
    const std::string block = "-1300 3 " + std::to_string(patch) + " " + std::to_string(bank) + " ";
    const size_t at = saved.find(block);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(saved.find(block, at + 1), std::string::npos);  // only channel 2 plays it
    std::string damaged = saved;
    damaged.replace(at, block.size(), "-1300 3 " + std::to_string(patch) + " -1 ");

    // Restored into an engine that plays nothing and into the one that played the
    // program: the channel ends without a program in both, and what either saves then
    // reads back byte for byte.
    auto where = [](const std::string& x, const std::string& y) {
        size_t i = 0;
        while (i < x.size() && i < y.size() && x[i] == y[i])
            ++i;
        return "differs at " + std::to_string(i) + ": '" + x.substr(i > 40 ? i - 40 : 0, 80) + "' / '" +
               y.substr(i > 40 ? i - 40 : 0, 80) + "'";
    };
    auto fresh = engine();
    for (CSynthCore* core : {fresh.get(), a.get()}) {
        restore(*core, damaged);
        EXPECT_FALSE(core->channels[2]->chan_new.program);
        const std::string once = chunk_of(*core);
        restore(*core, once);
        const std::string twice = chunk_of(*core);
        EXPECT_TRUE(twice == once) << where(once, twice);
    }
    const std::string from_fresh = chunk_of(*fresh), from_used = chunk_of(*a);
    EXPECT_TRUE(from_fresh == from_used) << where(from_fresh, from_used);
}
