/*
 * Tests how an instrument keeps exclusion times for its notes and carries them as text: the block
 * written to a stream, the short editable form, and the chunk that an engine saves and loads. A
 * last test covers the printed note report and the saving of changed descriptors. Instruments are
 * built in memory, so the recordings they name need not exist. For the chunk test the instrument
 * joins the static CSynthCore::_instrs, and it has to leave that list before it is deleted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/SynthCore.h"
#include "instruments/InstrBase.h"

namespace {
// An instrument with n descriptors; descriptors 2 and 3 share one recording key.
std::unique_ptr<CInstrBase> instrument(const char* name, int n)
{
    std::unique_ptr<CInstrBase> instr(new CInstrBase());
    instr->name = name;
    instr->version = 4.4f;
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<CNoteDescNew> d(new CNoteDescNew());
        // Descriptor 0 has a bare file name and the others a directory, which the written forms
        // must drop. Descriptors 2 and 3 both become take2.wav at 1.0 s, while 1 is take1.wav at
        // 0.5 s.
        d->wav_path = i == 0 ? "plain.wav" : "/rec/take" + std::to_string(i >= 2 && i <= 3 ? 2 : i) + ".wav";
        d->wav_start_secs = i >= 2 && i <= 3 ? 1.0f : 0.5f * static_cast<float>(i);
        d->pitch = 60.0f + static_cast<float>(i);
        d->f0 = 261.6f;
        instr->note_descs.push_back(std::move(d));
    }
    return instr;
}
}  // namespace

TEST(NoteExclusions, BlockAndTextForms)
{
    auto instr = instrument("violin", 8);
    instr->set_note_exclusion(1, -1.0f);
    instr->set_note_exclusion(1, 2.5f);
    instr->set_note_exclusion(99, 1.0f);  // no such descriptor
    std::ostringstream block;
    instr->write_exclusions_on_stream(block);
    // After the name and descriptor count, each descriptor gives its number of exclusions and then
    // one line for each: file, start and time in milliseconds. Descriptor 1 starts at 0.5 s, hence
    // 500, and its -1 and 2.5 become -1000 and 2500.
    EXPECT_EQ(block.str(), "violin 8\n0\n2\ntake1.wav 500 -1000\ntake1.wav 500 2500\n0\n0\n0\n0\n0\n0\n");
    // In the short form a time of -1 is written as the bare index; other times follow an @ in
    // seconds.
    EXPECT_EQ(instr->get_note_exclude_str(), "1\n1@2.5\n");

    instr->set_note_exclusion(3, -1.0f);
    instr->set_note_exclusion(3, -1.0f);  // a second -1 goes to the back
    EXPECT_EQ(instr->note_descs[3]->exclusions, (std::vector<float>{-1.0f, -1.0f}));

    // The text replaces what was there, so descriptor 1 ends empty. The repeated 3 gives one
    // entry, "7@" and "6 x" count as -1, and 42 names no descriptor. Nothing after the line of 300
    // digits takes effect, so 4 stays empty.
    instr->set_note_exclude_str("3\n3\n\n7@\n6 x\n5@0.25\n42\n" + std::string(300, '9') + "\n4\n");
    EXPECT_EQ(instr->note_descs[3]->exclusions, (std::vector<float>{-1.0f}));
    EXPECT_EQ(instr->note_descs[7]->exclusions, (std::vector<float>{-1.0f}));
    EXPECT_EQ(instr->note_descs[6]->exclusions, (std::vector<float>{-1.0f}));
    EXPECT_EQ(instr->note_descs[5]->exclusions, (std::vector<float>{0.25f}));
    EXPECT_TRUE(instr->note_descs[1]->exclusions.empty());
    EXPECT_TRUE(instr->note_descs[4]->exclusions.empty());  // after the overlong line

    // Start times key to whole milliseconds, an exact half rounding down.
    auto keyed = instrument("k", 2);
    // 1000.4 ms keys as 1000 and 1000.6 ms as 1001, so plain truncation would fail the second
    // check.
    keyed->note_descs[0]->wav_start_secs = 1.0004f;
    keyed->note_descs[1]->wav_start_secs = 1.0006f;
    keyed->set_note_exclusion(0, 0.0f);
    keyed->set_note_exclusion(1, 0.0f);
    std::ostringstream k;
    keyed->write_exclusions_on_stream(k);
    EXPECT_NE(k.str().find("plain.wav 1000 0\n"), std::string::npos);
    EXPECT_NE(k.str().find("take1.wav 1001 0\n"), std::string::npos);
}

TEST(NoteExclusions, SurviveASavedStateOnTheirOwnNotes)
{
    CInstrBase* instr = instrument("violinpizz", 6).release();
    size_t before = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(instr);
    {
        std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
        // Both descriptors have the same file and start time, so the key alone cannot tell them
        // apart. Loading must neither swap nor merge their values.
        instr->set_note_exclusion(3, -1.0f);   // shares its key with descriptor 2
        instr->set_note_exclusion(2, 1.5f);
        instr->set_note_exclusion(5, 0.75f);
        void* data = nullptr;
        int n = core->get_chunk(&data, false);
        // Copied because the buffer belongs to the engine, which may change it in later calls.
        std::string saved(static_cast<const char*>(data), static_cast<size_t>(n));
        // Clears the live values, so what is found after set_chunk can only come from the saved
        // bytes.
        instr->set_note_exclude_str("");
        core->set_chunk(saved.c_str(), false);
        EXPECT_EQ(instr->note_descs[2]->exclusions, (std::vector<float>{1.5f}));
        EXPECT_EQ(instr->note_descs[3]->exclusions, (std::vector<float>{-1.0f}));
        EXPECT_EQ(instr->note_descs[5]->exclusions, (std::vector<float>{0.75f}));
        EXPECT_TRUE(instr->note_descs[0]->exclusions.empty());
    }
    // The engine is gone by now. Shrinking the list drops the raw pointer without deleting the
    // instrument, which the next line does.
    CSynthCore::_instrs.resize(before);
    delete instr;
}

TEST(InstrumentReport, HeaderAndFields)
{
    auto instr = instrument("flute", 2);
    // The report gives the release relative to the start: 2.0 - 0.5 = 1.5. Descriptor 0 keeps its
    // defaults and prints NONE.
    instr->note_descs[1]->release_secs = 2.0f;
    instr->note_descs[1]->start_secs = 0.5f;
    std::string doc = instr->gen_instr_doc();
    EXPECT_EQ(doc.substr(0, 47), "********** NOTE 0 **********\nnote disabled = 0\n");
    EXPECT_NE(doc.find("wavfile: plain.wav\n"), std::string::npos);
    EXPECT_NE(doc.find("wavfile: take1.wav\n"), std::string::npos);
    EXPECT_NE(doc.find("pitch = 60 f0 = 261.6\n"), std::string::npos);
    EXPECT_NE(doc.find("note release offset secs = NONE\n"), std::string::npos);
    EXPECT_NE(doc.find("note release offset secs = 1.5\n"), std::string::npos);
    EXPECT_EQ(instrument("empty", 0)->gen_instr_doc(), "");
    // Nothing changed: nothing is written, even without a file.
    instr->path = "/nonexistent/flute.isr";
    EXPECT_TRUE(instr->save_note_descs());
    instr->note_descs[0]->changed = 1;
    EXPECT_FALSE(instr->save_note_descs());  // no file to rewrite
}
