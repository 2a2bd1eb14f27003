// Several engines in one process: each renders on its own thread while a message
// thread changes what all of them share. Run under ThreadSanitizer (TALVEX_SANITIZE=
// thread) this shows every unguarded write of one engine into another.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/Channel.h"
#include "engine/GlobalParamsMap.h"
#include "engine/SynthCore.h"
#include "instruments/InstrLoader.h"
#include "test_helpers.h"

namespace {
// A voice that adds a small constant to both rings until its note's length is over.
struct PlainVoice : CVoiceNew
{
    int16_t get_desc_ix() override { return -1; }
    void process(int count, unsigned start) override
    {
        CSynthCore* core = channel->core;
        CNoteOnEvent* e = note_event;
        for (int i = 0; i < count; ++i) {
            unsigned t = start + static_cast<unsigned>(i);
            if (!e || (!e->length_open && t >= e->time + e->length)) {
                state = kFinished;
                break;
            }
            int pos = (static_cast<int>(t - core->sample_clock) + core->reverb.write_pos) & core->reverb.ring_mask;
            core->reverb.ring_l[pos] += 0.01f;
            core->reverb.ring_r[pos] += 0.01f;
        }
        samp_pos = static_cast<int32_t>(start + static_cast<unsigned>(count));
    }
};

// An instrument of a given name whose notes get one PlainVoice each.
struct PlainInstr : OneVoiceInstr<PlainVoice>
{
    explicit PlainInstr(const std::string& n) { name = n; }
};

// Registers a PlainInstr for every instrument name the factory programs use and
// removes them again.
struct PlainInstruments
{
    size_t before = CSynthCore::_instrs.size();
    std::vector<std::unique_ptr<PlainInstr>> owned;

    explicit PlainInstruments(CSynthCore& core)
    {
        std::set<std::string> names;
        for (const auto& p : core.program_list)
            for (const auto& m : p->playing_modes)
                names.insert(m->instr_name);
        for (const std::string& n : names) {
            if (CInstrList::find_instr(n))
                continue;
            owned.push_back(std::make_unique<PlainInstr>(n));
            CSynthCore::_instrs.push_back(owned.back().get());
        }
    }
    ~PlainInstruments() { CSynthCore::_instrs.resize(before); }
};

void send(CSynthCore& core, int status, int d1, int d2)
{
    signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
    core.process_event(m, 0, 0, nullptr);
}

void send_note(CSynthCore& core, int channel, int note)
{
    signed char m[3] = {static_cast<signed char>(0x90 | channel), static_cast<signed char>(note), 90};
    core.process_event(m, 0, 600, nullptr);
}

// Controllers the tests map to engine-wide switches.
constexpr int kCcDelayAll = 20;
constexpr int kCcKeyswitchAll = 21;
constexpr int kCcMapAll = 22;
constexpr int kCcDelay = 23;
constexpr int kCcTuning = 24;

std::unique_ptr<CSynthCore> engine()
{
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    for (int c = 0; c < 4; ++c) {
        core->set_param(122 + c, 0.0f, c, -1, -1, true);  // program change allowed
        core->set_channel_program(c, c);
    }
    return core;
}

// Maps the test controllers on every channel of every engine (controller maps apply
// to all channels by default).
void map_switch_controllers(CSynthCore& core)
{
    core.set_param(146 | kCcAssignFlag, kCcDelayAll, 0, -1, -1, true);
    core.set_param(147 | kCcAssignFlag, kCcKeyswitchAll, 0, -1, -1, true);
    core.set_param(150 | kCcAssignFlag, kCcMapAll, 0, -1, -1, true);
    core.set_param(79 | kCcAssignFlag, kCcDelay, 0, -1, -1, true);
    core.set_param(70 | kCcAssignFlag, kCcTuning, 0, -1, -1, true);
}

// One block of MIDI an audio thread sends: notes, keyswitches, program changes,
// controllers that flip the apply-to-all switches, change the tuning of every
// engine or a program parameter, and an NRPN that assigns a controller on every
// channel.
void block_midi(CSynthCore& core, int i)
{
    const int c = i % 4;
    send_note(core, c, 60 + i % 12);
    send(core, 0x80 | c, 60 + (i + 6) % 12, 0);
    if (i % 5 == 0)
        send_note(core, c, 24 + i % 4);  // a keyswitch while the start is 24 to 26
    if (i % 7 == 0)
        send(core, 0xC0 | c, i % 6, 0);
    send(core, 0xB0 | c, kCcDelayAll + i % 4, (i / 4) % 2 ? 127 : 0);
    if (i % 11 == 0) {
        const int g = GlobalParamsMap::get_global_param_id(6);
        send(core, 0xB0 | c, 99, 32 | (g >> 7));
        send(core, 0xB0 | c, 98, g & 127);
        send(core, 0xB0 | c, 6, 30 + i % 3);
        send(core, 0xB0 | c, 38, 0);
    }
    send(core, 0xB0 | c, 1, i % 128);
    send(core, 0xB0 | c, 10, i % 128);  // a program parameter: a private copy
    if (i % 13 == 0)
        send(core, 0xB0 | c, kCcTuning, 60 + i % 8);
}

bool render(CSynthCore& core)
{
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    core.process(outs, 256, 2, false, 0.0);
    for (size_t k = 0; k < l.size(); ++k)
        if (!std::isfinite(l[k]) || !std::isfinite(r[k]))
            return false;
    return true;
}

std::set<std::string> user_programs(CSynthCore& core)
{
    std::set<std::string> names;
    for (const auto& p : core.program_list)
        if (!p->is_factory)
            names.insert(p->name);
    return names;
}
}  // namespace

TEST(Instances, RenderWhileTheMessageThreadChangesEveryEngine)
{
    std::vector<std::unique_ptr<CSynthCore>> engines;
    engines.push_back(engine());
    PlainInstruments instruments(*engines[0]);
    engines.push_back(engine());
    engines.push_back(engine());
    for (auto& e : engines)
        e->update_instr_ptrs();
    map_switch_controllers(*engines[0]);

    std::atomic<bool> stop{false};
    std::atomic<int> bad_blocks{0};
    std::vector<std::thread> audio;
    for (auto& e : engines) {
        CSynthCore* core = e.get();
        audio.emplace_back([core, &stop, &bad_blocks] {
            for (int i = 0; !stop.load(); ++i) {
                block_midi(*core, i);
                if (!render(*core))
                    ++bad_blocks;
            }
        });
    }

    // The message thread: user programs saved, written back, deleted and saved under
    // new names, the apply-to-all switches flipped, controllers assigned, programs
    // and playing modes chosen, states saved and restored, rates and note exclusions
    // set; further instances opened, which grow the pools and make their new blocks
    // resident while the others take and return voices and events.
    std::vector<std::unique_ptr<CSynthCore>> opened;
    for (int i = 0; i < 40; ++i) {
        if (i % 10 == 5) {
            opened.push_back(engine());
            make_voice_memory_resident();
        }
        CSynthCore& a = *engines[static_cast<size_t>(i) % engines.size()];
        const int c = i % 4;
        a.set_channel_program(c, c);
        a.set_param(2, 1.0f + static_cast<float>(i % 5), c, -1, -1, true);  // a private copy
        const std::string name = "user" + std::to_string(i);
        a.set_program_name(c, name.c_str());
        a.set_param(3, 0.5f, c, -1, -1, true);
        a.save_default_program(c);
        a.set_program_name(c, (name + "_renamed").c_str());
        if (i % 3 == 0)
            a.delete_program(c);
        a.set_param(146, static_cast<float>(i % 2), c, -1, -1, true);
        a.set_param(147, static_cast<float>((i + 1) % 2), c, -1, -1, true);
        a.set_param(150, 1.0f, c, -1, -1, true);
        a.set_param(79, static_cast<float>(i % 2), c, -1, -1, true);
        a.set_param(7 | kCcAssignFlag, static_cast<float>(40 + i % 8), c, -1, -1, true);
        a.set_keyswitch_start(static_cast<signed char>(24 + i % 3));
        a.set_current_chan_ix(c);
        a.set_fs(i % 4 == 1 ? 48000.0 : 44100.0);
        a.set_note_exclusion(c, 60 + i % 12, static_cast<float>(i % 2));
        a.set_channel_playing_mode(c, i % 3);
        a.load_default_program(c);
        if (i % 10 == 0)
            a.kill_all();
        if (i % 8 == 4) {  // a state saved by one instance restored into another
            void* data = nullptr;
            int n = a.get_chunk(&data, false);
            std::string text(static_cast<const char*>(data), static_cast<size_t>(n));
            engines[static_cast<size_t>(i + 1) % engines.size()]->set_chunk(text.c_str(), false);
        }
    }
    stop = true;
    for (std::thread& t : audio)
        t.join();

    CSynthCore::_tuning_hz_target = 440.0f;
    EXPECT_EQ(bad_blocks.load(), 0);
    // Every engine holds the same user programs.
    for (auto& e : engines)
        EXPECT_EQ(user_programs(*e), user_programs(*engines[0]));
    engines.clear();
    opened.clear();
}

// A controller that flips an apply-to-all switch on one engine's audio thread reaches
// the other engine's channels with that engine's next block, not before.
TEST(Instances, SwitchFromAnotherEnginesBlockLandsWithTheNextBlock)
{
    auto a = engine();
    auto b = engine();
    map_switch_controllers(*a);
    a->set_param(79, 0.0f, 0, -1, -1, true);
    ASSERT_EQ(a->channels[5]->chan_new.delay_for_expression, 0);
    ASSERT_EQ(b->channels[5]->chan_new.delay_for_expression, 0);

    // An NRPN that assigns a controller on every channel.
    const int g = GlobalParamsMap::get_global_param_id(6);
    send(*b, 0xB3, 99, 32 | (g >> 7));
    send(*b, 0xB3, 98, g & 127);
    send(*b, 0xB3, 6, 33);
    send(*b, 0xB3, 38, 0);
    render(*b);
    EXPECT_EQ(b->channels[9]->chan_new.cc_map[33][0], 6);
    EXPECT_NE(a->channels[9]->chan_new.cc_map[33][0], 6);
    render(*a);
    EXPECT_EQ(a->channels[9]->chan_new.cc_map[33][0], 6);

    // A controller on the delay switch while it applies to all channels.
    send(*b, 0xB0, kCcDelay, 127);
    render(*b);
    EXPECT_EQ(b->channels[5]->chan_new.delay_for_expression, 1);
    EXPECT_EQ(a->channels[5]->chan_new.delay_for_expression, 0);  // posted, not written
    render(*a);
    EXPECT_EQ(a->channels[5]->chan_new.delay_for_expression, 1);

    // A message-thread write to every engine first applies what is still posted, so
    // the later write wins.
    a->set_param(79, 0.0f, 0, -1, -1, true);
    send(*b, 0xB0, kCcDelay, 127);
    render(*b);
    a->set_param(79, 0.0f, 0, -1, -1, true);
    render(*a);
    EXPECT_EQ(a->channels[5]->chan_new.delay_for_expression, 0);
    EXPECT_EQ(b->channels[5]->chan_new.delay_for_expression, 0);
}
