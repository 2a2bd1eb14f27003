/*
 * These tests create engine instances, change programs through channel numbers, and read the
 * results back from public fields. The instances share one program library, so a program saved,
 * incorporated or deleted through one is looked up through another. Edits go to a channel's
 * private copy first, and reach the library only when they are saved under a new name or as the
 * default. The last test covers the bounded note log and the calls made without an instrument.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/Channel.h"
#include "engine/SynthCore.h"

namespace {
std::unique_ptr<CSynthCore> engine()
{
    return std::unique_ptr<CSynthCore>(CSynthCore::create_instance(nullptr));
}

// Returns -1 for an unknown name; ix starts there, so a lookup that leaves it alone also reads as
// a miss.
int library_index(CSynthCore& core, const std::string& name)
{
    int ix = -1;
    core.get_program_from_name(name, &ix);
    return ix;
}

std::string saved(CSynthCore& core)
{
    void* data = nullptr;
    int n = core.get_chunk(&data, false);
    // Built from the returned length, so a zero byte in the chunk would not cut the text short.
    return std::string(static_cast<const char*>(data), static_cast<size_t>(n));
}
}  // namespace

TEST(UserPrograms, SaveUnderANewName)
{
    auto a = engine();
    auto b = engine();
    a->set_channel_program(2, 5);  // "horn": modes of MSB 0, 2, 3, 4
    a->set_channel_playing_mode(2, 2);
    // Parameter 2 gets 4.0 on channel 2. No mode is named, so the value lands in the mode the
    // channel plays, index 2.
    a->set_param(2, 4.0f, 2, -1, -1, true);  // private copy
    a->set_program_name(2, "my_horn");
    int ix = library_index(*a, "my_horn");
    ASSERT_GE(ix, 0);
    const CInstrProgram& p = *a->program_list[static_cast<size_t>(ix)];
    // Base bank 4096 plus 128 times each mode's MSB: MSB 3 gives 4096 + 384 = 4480.
    const int banks[4] = {4096, 4352, 4480, 4608};
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(p.playing_modes[m]->patch, 0);
        EXPECT_EQ(p.playing_modes[m]->bank, banks[m]);
    }
    EXPECT_GT(p.time_stamp, 1.6e12);
    EXPECT_EQ(p.is_factory, 0);
    EXPECT_EQ(p.playing_modes[2]->params[2], 4.0f);
    CChannelNew& ch = a->channels[2]->chan_new;
    // Saving moves the channel onto the library object itself, keeps its mode and drops the
    // private copy.
    EXPECT_EQ(ch.program.get(), &p);
    EXPECT_EQ(ch.playing_mode_ix, 2);
    EXPECT_TRUE(ch.private_programs.empty());
    EXPECT_EQ(a->program_list[5]->playing_modes[2]->params[2], 0.0f);  // the library horn is unchanged
    EXPECT_GE(library_index(*b, "my_horn"), 0);                         // in every instance
    EXPECT_NE(saved(*b).find(" my_horn "), std::string::npos);          // and in its saved state

    // The next user program takes the next free patch.
    a->set_channel_program(3, 0);
    a->set_program_name(3, "my_flute");
    EXPECT_EQ(a->program_list[static_cast<size_t>(library_index(*a, "my_flute"))]->playing_modes[0]->patch, 1);

    // Refused names: existing in another instance, empty, too long, with blanks or quotes.
    auto c = engine();
    CRefcntPtr<CInstrProgram> only_in_c = CInstrProgram::get();
    only_in_c->deep_copy(c->program_list[1]);
    only_in_c->name = "theirs";
    only_in_c->time_stamp = 0.0;
    c->incorporate_program_globally(only_in_c);
    // Counted after "theirs" went in, so only a wrongly accepted name could change it.
    int count = a->get_program_cnt();
    for (std::string bad : {std::string("theirs"), std::string(""), std::string(300, 'x'), std::string("two words"),
                            std::string("quo\"te"), std::string("tab\tbed")})
        a->set_program_name(3, bad.c_str());
    EXPECT_EQ(a->get_program_cnt(), count);
}

TEST(UserPrograms, BaseBanksAreTriedInOrder)
{
    auto core = engine();
    // Needs patch 0 of bank 4096 free, so programs saved by an earlier test in the same process
    // must be gone by now.
    EXPECT_EQ(core->first_unused_patch(4096), 0);
    EXPECT_EQ(core->first_unused_patch(-1), 0);
    // A program holding every patch of bank 4096.
    CRefcntPtr<CInstrProgram> full = CInstrProgram::get();
    full->name = "full";
    full->time_stamp = 0.0;
    for (int p = 0; p < 128; ++p) {
        CRefcntPtr<CPlayingMode> m = CPlayingMode::get();
        m->name = "m" + std::to_string(p);
        m->patch = static_cast<int8_t>(p);
        m->bank = 4096;
        full->playing_modes.push_back(m);
    }
    core->incorporate_program_globally(full);
    EXPECT_EQ(core->first_unused_patch(4096), -1);
    core->set_channel_program(0, 0);
    core->set_program_name(0, "next");
    const CInstrProgram& p = *core->program_list[static_cast<size_t>(library_index(*core, "next"))];
    // With no patch left in 4096, the save moves on to base 8192 and counts patches from 0 again.
    EXPECT_EQ(p.playing_modes[0]->bank, 8192);
    EXPECT_EQ(p.playing_modes[0]->patch, 0);
}

TEST(UserPrograms, DefaultsAndDeletion)
{
    auto a = engine();
    auto b = engine();
    a->set_channel_program(1, 10);
    a->set_program_name(1, "solo");
    const int ix = library_index(*a, "solo");
    // A borrowed pointer, used for comparison only until the program is deleted below.
    CInstrProgram* lib = a->program_list[static_cast<size_t>(ix)].get();
    b->set_channel_program(4, library_index(*b, "solo"));

    // Change it on the channel, then save the change as the default.
    a->set_param(3, 9.0f, 1, -1, -1, true);
    EXPECT_NE(a->channels[1]->chan_new.program.get(), lib);
    a->save_default_program(1);
    // The save writes into the existing library object instead of replacing it, so the other
    // instance's channel keeps its pointer and gets the new value.
    EXPECT_EQ(lib->playing_modes[0]->params[3], 9.0f);
    EXPECT_EQ(a->channels[1]->chan_new.program.get(), lib);
    EXPECT_EQ(b->channels[4]->chan_new.program.get(), lib);
    EXPECT_TRUE(a->channels[1]->chan_new.private_programs.empty());

    // A factory program is never overwritten.
    a->set_channel_program(5, 0);
    a->set_param(3, 5.0f, 5, -1, -1, true);
    a->save_default_program(5);
    EXPECT_EQ(a->program_list[0]->playing_modes[0]->params[3], 0.0f);

    // Back to the library version.
    a->channels[5]->chan_new.vibrato_target = 0.1f;
    a->load_default_program(5);
    EXPECT_EQ(a->channels[5]->chan_new.program.get(), a->program_list[0].get());
    EXPECT_EQ(a->channels[5]->chan_new.vibrato_target, 0.75f);

    // Deleting a user program removes it everywhere and empties its channels.
    a->delete_program(1);
    EXPECT_EQ(library_index(*a, "solo"), -1);
    EXPECT_EQ(library_index(*b, "solo"), -1);
    EXPECT_FALSE(b->channels[4]->chan_new.program);
    EXPECT_EQ(b->channels[4]->chan_new.patch, -1);

    // Deleting a factory program keeps it listed but empties the channels playing it.
    a->delete_program(5);
    EXPECT_EQ(library_index(*a, "flute"), 0);
    EXPECT_FALSE(a->channels[0]->chan_new.program);
    EXPECT_FALSE(b->channels[0]->chan_new.program);
}

TEST(NoteLog, TextsFitWholeOrNotAtAll)
{
    auto core = engine();
    // Room for 511 characters and the terminating zero, the most the log holds.
    char out[512];
    core->get_note_log_msg(out);
    EXPECT_STREQ(out, "");
    core->set_note_log_msg(std::string(500, 'a').c_str());
    core->set_note_log_msg("bbbbbbbbbbb");  // 11: reaches 511
    // Dropped whole, leaving the earlier text intact.
    core->set_note_log_msg("c");            // does not fit
    EXPECT_EQ(core->note_log_length, 511);
    // Reading also empties the log, so the next text starts from length 0.
    core->get_note_log_msg(out);
    EXPECT_EQ(std::string(out), std::string(500, 'a') + "bbbbbbbbbbb");
    EXPECT_EQ(core->note_log_length, 0);
    core->set_note_log_msg("c");
    EXPECT_EQ(core->note_log_length, 1);
    core->clear_note_log_msg();
    // One character over the limit, so it is refused even by an empty log.
    core->set_note_log_msg(std::string(512, 'd').c_str());  // never fits
    EXPECT_EQ(core->note_log_length, 0);
    core->set_note_log_active(1);
    EXPECT_EQ(core->get_note_log_active(), 1);
    // Without an instrument the report and the exclusions are empty.
    EXPECT_EQ(core->gen_instr_doc(0), "");
    EXPECT_EQ(core->get_note_exclude_str(0), "");
    EXPECT_EQ(core->get_note_exclude_str(99), "");
    // Nothing is checked afterwards: a negative first argument just has to return without harm.
    core->set_note_exclusion(-4, 2, 1.0f);
}
