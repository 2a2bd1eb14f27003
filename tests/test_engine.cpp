/*
 * Exercises the engine object from construction to destruction: its default fields, the shared
 * room geometry, the static instance list and channel selection, and also the helpers that open a
 * document and print debug lines. Tests that need an engine create their own through
 * create_instance and delete it, because the instance list and the CReverb fields are static and
 * outlive a single test. The list test starts by asserting that the list is empty, so an engine
 * leaked earlier in the same process stops it at once. The document opener and PATH are
 * process-wide too, and the tests that replace them put the old value back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "debug_capture.h"
#include "engine/open_document.h"

namespace {
// Copies the static list into a vector so that one EXPECT_EQ compares both membership and order.
std::vector<CSynthCore*> instance_list()
{
    return std::vector<CSynthCore*>(CSynthCore::_instance_list.begin(), CSynthCore::_instance_list.end());
}

// Lives at namespace level because record_url is a free function with no context argument. It
// keeps its contents between tests, so a test clears it before use.
std::vector<std::string> opened_urls;
void record_url(const char* url)
{
    opened_urls.push_back(url);
}

// Compares exactly, with no tolerance: an expected value has to round to the same float as the
// engine's.
bool same_pos(const CPos& a, const CPos& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
}  // namespace

TEST(Engine, ConstructionPrintsItsDiagnosticLines)
{
    CSynthCore* core = nullptr;
    // The capture ends before the delete below, so nothing printed during destruction can enter
    // the compared text.
    std::string out = capture_debug_lines([&] { core = CSynthCore::create_instance(nullptr); });
    EXPECT_EQ(out, "SynthCoreCreateInstance\nSynthCore constructore\n");
    delete core;
}

TEST(Engine, DefaultsAfterConstruction)
{
    // A previous change to the shared room is reset by every new engine.
    CReverb::_room_size = {50.0f, 80.0f, 30.0f};
    CReverb::_L_ear = {1.0f, 2.0f, 3.0f};
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));

    EXPECT_TRUE(core->get_synth_is_inited());
    EXPECT_EQ(core->get_current_chan_ix(), 0);
    EXPECT_EQ(core->get_fs(), 44100.0);
    EXPECT_EQ(core->adv, 512);
    EXPECT_EQ(core->sin_win, CSynthCore::_sin_win_44100.table);
    EXPECT_EQ(core->get_dirty(), 1);
    EXPECT_EQ(core->get_update_exclusion_display(), 1);
    EXPECT_EQ(core->processing_enabled, 0);
    EXPECT_EQ(core->sample_clock, 0u);
    EXPECT_EQ(core->host_time, -1.0);
    EXPECT_EQ(core->tuning_offset, 0.0f);
    EXPECT_EQ(core->bank_name, "TalvexEnsemble");
    EXPECT_EQ(core->get_multi_channel_view(), 1);
    EXPECT_EQ(core->keyswitch_all_chans, 1);
    EXPECT_EQ(core->delay_all_chans, 1);
    EXPECT_EQ(core->midi_cc_all_chans, 1);
    EXPECT_EQ(core->level_on_cc7, 1);
    EXPECT_EQ(core->midi_enable_pair[0], 0);
    EXPECT_EQ(core->midi_enable_pair[1], 0);
    EXPECT_EQ(core->note_log_active, 0);
    EXPECT_EQ(core->note_log_length, 0);
    EXPECT_TRUE(core->chunk_buffer.empty());
    // A remainder of 0 means the engine object and both ring buffers start on a 256-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(core.get()) % 256, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(core->reverb.ring_l) % 256, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(core->reverb.ring_r) % 256, 0u);
    for (int i = 0; i < 16; ++i)
        EXPECT_NE(core->channels[i], nullptr);

    // Output stage and room.
    EXPECT_EQ(core->reverb.ring_mask, 0x1ffff);
    EXPECT_EQ(core->reverb.write_pos, 0);
    EXPECT_EQ(core->reverb.read_pos, 0);
    EXPECT_EQ(core->reverb.fs, 44100.0f);
    EXPECT_EQ(core->reverb.adv, 512);
    EXPECT_TRUE(std::all_of(core->reverb.ring_l, core->reverb.ring_l + CReverb::kRingSize, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(same_pos(CReverb::_room_size, {20.0f, 32.36068f, 12.360681f}));
    EXPECT_TRUE(same_pos(CReverb::_L_ear, {-0.095f, 10.786893f, 0.0f}));
    EXPECT_TRUE(same_pos(CReverb::_R_ear, {0.095f, 10.786893f, 0.0f}));
    const float W = 20.0f, L = 32.36068f, H = 12.360681f;
    // Entry 0 is the ear itself. Entries 1 and 2 mirror its x in the planes x = -W/2 and x = W/2:
    // -20 - (-0.095) = -19.905 and 20 - (-0.095) = 20.095.
    const CPos left[6] = {{-0.095f, 10.786893f, 0.0f}, {-W + 0.095f, 10.786893f, 0.0f}, {W + 0.095f, 10.786893f, 0.0f},
                          {-0.095f, -10.786893f, 0.0f}, {-0.095f, 10.786893f + L, 0.0f}, {-0.095f, 10.786893f, H}};
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(same_pos(CReverb::_L_virtual_dests[i], left[i])) << i;
    EXPECT_TRUE(same_pos(CReverb::_R_virtual_dests[1], {-W - 0.095f, 10.786893f, 0.0f}));
    // The two tables differ at entries 1 and 2, the images to either side, where the 0 and the 1
    // change places between the ears.
    const signed char ls[6] = {-1, 0, 1, -1, -1, -1}, rs[6] = {-1, 1, 0, -1, -1, -1};
    EXPECT_TRUE(std::equal(ls, ls + 6, CReverb::_L_head_shadow));
    EXPECT_TRUE(std::equal(rs, rs + 6, CReverb::_R_head_shadow));

    std::ostringstream text;
    text << CReverb::_room_size;
    // A stream prints six significant digits by default, so 32.36068 becomes 32.3607. A space
    // follows each number, the last one included.
    EXPECT_EQ(text.str(), "20 32.3607 12.3607 ");
}

TEST(Engine, InstanceListFollowsCreationAndDestructionInAnyOrder)
{
    ASSERT_TRUE(CSynthCore::_instance_list.empty());
    CSynthCore* a = CSynthCore::create_instance(nullptr);
    CSynthCore* b = CSynthCore::create_instance(nullptr);
    CSynthCore* c = CSynthCore::create_instance(nullptr);
    EXPECT_EQ(instance_list(), (std::vector<CSynthCore*>{a, b, c}));
    // Removal is tried in the middle, then at both ends. The survivors must keep their order, and
    // d, created in between, must go to the back.
    delete b;
    EXPECT_EQ(instance_list(), (std::vector<CSynthCore*>{a, c}));
    CSynthCore* d = CSynthCore::create_instance(nullptr);
    EXPECT_EQ(instance_list(), (std::vector<CSynthCore*>{a, c, d}));
    delete a;
    delete d;
    EXPECT_EQ(instance_list(), (std::vector<CSynthCore*>{c}));
    delete c;
    EXPECT_TRUE(CSynthCore::_instance_list.empty());
}

TEST(Engine, CurrentChannelTakesOnlyValidChannels)
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    // A new engine starts with both flags at 1, so they are cleared first; otherwise the checks
    // below would pass without the setter doing anything.
    core->set_dirty(0);
    core->set_update_exclusion_display(0);
    core->set_current_chan_ix(5);
    EXPECT_EQ(core->get_current_chan_ix(), 5);
    EXPECT_EQ(core->get_dirty(), 1);
    EXPECT_EQ(core->get_update_exclusion_display(), 1);
    // Index -1 means the current channel here, which is why -1 is not among the rejected values
    // below.
    EXPECT_EQ(core->channel_at(-1), core->channels[5]);

    for (int bad : {16, 17, 1000, -2, -1000}) {
        core->set_current_chan_ix(bad);
        EXPECT_EQ(core->get_current_chan_ix(), 5) << bad;
    }
    EXPECT_EQ(core->channel_at(16), nullptr);
    EXPECT_EQ(core->channel_at(15), core->channels[15]);

    core->clear_core();  // an engine that is no longer initialised ignores the call
    core->set_current_chan_ix(3);
    EXPECT_EQ(core->get_current_chan_ix(), 0);
    EXPECT_EQ(core->channel_at(3), nullptr);
}

TEST(Engine, OpenHelpHandsTheGuideUrlToTheOpener)
{
    opened_urls.clear();
    // The setter returns the opener it replaces. It is put back before the first ASSERT, since a
    // failing ASSERT leaves the test and would keep record_url installed.
    DocumentOpener previous = set_document_opener(&record_url);
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    core->open_help();
    set_document_opener(previous);
    ASSERT_EQ(opened_urls.size(), 1u);
    EXPECT_EQ(opened_urls[0],
              "file:///Library/Application%20Support/TalvexEnsemble/Help/TalvexEnsembleUsersGuide.pdf");
}

TEST(Engine, DesktopOpenerRunsXdgOpenWithoutAShell)
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/talvex-open-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::string script = dir + "/xdg-open";
    std::string args_file = dir + "/args";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << args_file << ".tmp\nmv "
          << args_file << ".tmp " << args_file << "\n";
    }
    chmod(script.c_str(), 0755);
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);

    // A shell would split this at the space and run the part after the semicolon, creating the
    // file "injected". Passed as a single argument, it reaches the script whole.
    const std::string url = "file:///tmp/a b;touch " + dir + "/injected";
    open_document_with_desktop(url.c_str());
    setenv("PATH", old_path.c_str(), 1);

    std::string got;
    // The script may still be running when the opener returns, so the file is polled up to 200
    // times at 25 ms, about 5 seconds. Reading up to a null character takes in the whole text,
    // newlines included.
    for (int i = 0; i < 200 && got.empty(); ++i) {
        std::ifstream in(args_file);
        if (in)
            std::getline(in, got, '\0');
        if (got.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(got, url + "\n");  // one argument, passed unchanged
    EXPECT_NE(access((dir + "/injected").c_str(), F_OK), 0);
    std::string cleanup = dir;
    // rmdir works only on an empty directory, so both files go first.
    unlink(args_file.c_str());
    unlink(script.c_str());
    rmdir(cleanup.c_str());
}

TEST(Engine, DebugPrintIsBoundedAndNotReformatted)
{
    std::string long_text(600, 'x');
    std::string out = capture_debug_lines([&] { debug_printf("%s", long_text.c_str()); });
    EXPECT_EQ(out, std::string(510, 'x') + "\n");  // cut, and ended by its newline

    // The argument itself contains %d and %s. If the finished text were used as a format string
    // again, they would be expanded instead of printed as they stand.
    out = capture_debug_lines([] { debug_printf("get_instr_path::%s\n", "/data/100%d%s.isr"); });
    EXPECT_EQ(out, "get_instr_path::/data/100%d%s.isr\n");
}
