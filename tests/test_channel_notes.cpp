#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/RandTab.h"
#include "engine/SynthCore.h"
#include "test_helpers.h"

namespace {
// Makes every random draw read one chosen value (each note and voice reads the table
// through a cursor of its own), and restores the table.
class RandValues
{
public:
    explicit RandValues(float value) : saved(_rand_tab, _rand_tab + kRandTabSize)
    {
        std::fill(_rand_tab, _rand_tab + kRandTabSize, value);
    }
    ~RandValues() { std::copy(saved.begin(), saved.end(), _rand_tab); }

private:
    std::vector<float> saved;
};

struct Section
{
    TestInstr instr;
    CPlayingMode mode;
    CInstrProgram program;
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CChannelNew& ch = core->channels[0]->chan_new;

    Section()
    {
        mode.instr = &instr;
        program.playing_modes.push_back(CRefcntPtr<CPlayingMode>(&mode));
        ch.program = CRefcntPtr<CInstrProgram>(&program);
        ch.playing_mode_ix = 0;
    }

    // A note of n player events at time t, chained from its head.
    std::vector<CNoteOnEventNew*> note(int n, uint32_t t)
    {
        std::vector<CNoteOnEventNew*> chain;
        for (int p = 0; p < n; ++p) {
            auto* e = static_cast<CNoteOnEventNew*>(CNoteOnEvent::get_note_on_event());
            e->time = t;
            e->velocity = 100;
            e->player_ix = static_cast<uint8_t>(p);
            e->player_pos = static_cast<int8_t>(p);
            e->program = ch.program;
            e->playing_mode_ix = 0;
            e->head = chain.empty() ? e : chain.front();
            if (!chain.empty())
                chain.back()->next = e;
            chain.push_back(e);
        }
        chain.front()->active_players = static_cast<uint8_t>(n);
        return chain;
    }
};
}  // namespace

TEST(NoteHandling, AttackVoiceSetup)
{
    Section s;
    std::vector<CNoteOnEventNew*> n = s.note(2, 1000);
    s.ch.attack_voice_setup(n[1], 1);
    ASSERT_EQ(s.ch.voices.size(), 1u);
    CVoiceNew* v = s.ch.voices.front();
    EXPECT_EQ(n[1]->voice, v);
    EXPECT_EQ(v->note_event, n[1]);
    EXPECT_EQ(n[1]->note_state, CNoteOnEvent::kSounding);
    EXPECT_EQ(n[1]->voice_msg_type, 1);
    EXPECT_EQ(n[0]->active_voices, 1);  // counted on the chain head
    EXPECT_EQ(v->channel, &s.ch);
    EXPECT_EQ(v->start_offset, 512);  // left unset by init: one control hop in

    // Without an instrument only the message type is set.
    s.mode.instr = nullptr;
    s.ch.attack_voice_setup(n[0], 2);
    EXPECT_EQ(n[0]->voice_msg_type, 2);
    EXPECT_EQ(n[0]->voice, nullptr);
    EXPECT_EQ(s.ch.voices.size(), 1u);
    s.mode.instr = &s.instr;
    s.ch.kill();
}

TEST(NoteHandling, ReleaseVoicesSparesOwnChainIdleAndYoungVoices)
{
    Section s;
    std::vector<CNoteOnEventNew*> mine = s.note(1, 0);
    std::vector<CNoteOnEventNew*> other = s.note(4, 1000);
    s.ch.attack_voice_setup(mine[0], 1);
    for (auto* e : other)
        s.ch.attack_voice_setup(e, 1);
    std::vector<CVoiceNew*> v;
    for (auto it = s.ch.voices.begin(); it != s.ch.voices.end(); ++it)
        v.push_back(*it);
    struct Case
    {
        int32_t state;
        int32_t samp_pos;
        bool released;
    };
    const Case cases[] = {
        {1, 0, false},             // played nothing (before its note)
        {1, 1000 + 4410, false},   // exactly the hand-over time
        {1, 1000 + 4411, true},    // longer than the hand-over time
        {CVoiceNew::kFinished, 1000 + 9000, false},
    };
    for (int i = 0; i < 4; ++i) {
        v[1 + i]->state = cases[i].state;
        v[1 + i]->samp_pos = cases[i].samp_pos;
    }
    v[0]->state = 1;
    v[0]->samp_pos = 100000;
    s.ch.release_voices(v[0]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[1 + i]->release_req != 0, cases[i].released) << i;
        EXPECT_EQ(other[i]->release_requested != 0, cases[i].released) << i;
    }
    // The calling voice's own chain is never released.
    v[1]->samp_pos = 100000;
    s.ch.release_voices(v[1]);
    EXPECT_EQ(v[0]->release_req, 1);
    s.ch.kill();
}

// TALVEX_RAND_START names where the random table's cursors start: a whole number, taken
// modulo the table's size; anything else starts them at 0, as a process does without it.
TEST(NoteHandling, RandomStartFromTheEnvironment)
{
    const struct
    {
        const char* value;
        int start;
    } cases[] = {{nullptr, 0},   {"", 0},          {"0", 0},          {"1811", 1811},         {"16384", 0},
                 {"16385", 1},   {"2147483647", 16383}, {"2147483648", 0}, {"99999999999999999999", 0},
                 {"-5", 0},      {"+5", 0},        {" 5", 0},         {"5 ", 0},              {"5x", 0},
                 {"0x10", 0},    {"x", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(rand_start_from(c.value), c.start) << (c.value ? c.value : "(none)");
}

TEST(NoteHandling, StartTimeSpread)
{
    Section s;
    // Delays 4, 3 and 12 round to 8, 0 and 16.
    const struct
    {
        float spread;
        uint32_t expected;
    } rounding[] = {{8.0f, 1008}, {6.0f, 1000}, {24.0f, 1016}, {0.0f, 1000}};
    for (auto& c : rounding) {
        std::vector<CNoteOnEventNew*> n = s.note(1, 1000);
        RandValues r(1.0f);
        CChannelNew::randomize_note_start_time(n[0], c.spread, 0.0f);
        EXPECT_EQ(n[0]->time, c.expected) << c.spread;
        free_note_on_chain(n[0]);
    }
    // The player's place spreads the start: the last of four players with r 0 gets half.
    {
        std::vector<CNoteOnEventNew*> n = s.note(4, 1000);
        RandValues r(0.0f);
        CChannelNew::randomize_note_start_time(n[3], 64.0f, 0.0f);
        EXPECT_EQ(n[3]->time, 1032u);
        free_note_on_chain(n[0]);
    }
    // Never within 10 samples of the following note.
    {
        std::vector<CNoteOnEventNew*> n = s.note(1, 1000);
        std::vector<CNoteOnEventNew*> m = s.note(1, 1020);
        n[0]->next_note = m[0];
        m[0]->partner = n[0];
        RandValues r(1.0f);
        CChannelNew::randomize_note_start_time(n[0], 64.0f, 0.0f);
        EXPECT_EQ(n[0]->time, 1010u);
        free_note_on_chain(n[0]);
        free_note_on_chain(m[0]);
    }
}

TEST(NoteHandling, VelocitySpread)
{
    Section s;
    s.mode.params[CPlayingMode::kVelocitySpread] = 40.0f;  // s = 20
    for (int velocity : {100, 120}) {
        std::vector<CNoteOnEventNew*> n = s.note(4, 0);
        RandValues r(0.0f);
        for (auto* e : n) {
            e->velocity = static_cast<int8_t>(velocity);
            s.ch.randomize_velocity(e);
        }
        std::vector<int> got;
        for (auto* e : n)
            got.push_back(e->velocity);
        if (velocity == 100)
            EXPECT_EQ(got, (std::vector<int>{95, 105, 85, 115}));
        else
            EXPECT_EQ(got[3], 127);
        free_note_on_chain(n[0]);
    }
    // A single player keeps its velocity.
    std::vector<CNoteOnEventNew*> one = s.note(1, 0);
    RandValues r(0.9f);
    s.ch.randomize_velocity(one[0]);
    EXPECT_EQ(one[0]->velocity, 100);
    free_note_on_chain(one[0]);
}

TEST(NoteHandling, FreeOverlapPlayers)
{
    Section s;
    int32_t used = CNoteOnEvent::_note_on_event_pool.used_count;
    // An old note (begun long before the new one) of four players: keep 2.
    std::vector<CNoteOnEventNew*> old_note = s.note(4, 0);
    for (auto* e : old_note)
        e->player_ix = static_cast<uint8_t>(e->player_pos + 4);  // players 4 to 7
    std::vector<CNoteOnEventNew*> new_note = s.note(1, 2 * 13230 + 100);
    CNoteOnEventNew* notes[1] = {old_note[0]};
    unsigned free_players = s.ch.free_overlap_players(new_note[0], nullptr, 2, 8, 1, notes);
    EXPECT_EQ(free_players, 0xFFFFFFFFu & ~((1u << 4) | (1u << 5)) & 0xFFu);
    EXPECT_EQ(old_note[0]->active_players, 2);
    for (int p : {2, 3}) {
        EXPECT_EQ(old_note[p]->length, new_note[0]->time) << p;  // released at the new note's start
        EXPECT_EQ(old_note[p]->length_open, 0) << p;
    }

    // A recent overlap: players without a playing voice are removed from the chain.
    std::vector<CNoteOnEventNew*> recent = s.note(4, new_note[0]->time - 100);
    CNoteOnEventNew* notes2[1] = {recent[0]};
    s.ch.free_overlap_players(new_note[0], nullptr, 2, 8, 1, notes2);
    EXPECT_EQ(recent[1]->next, nullptr);
    EXPECT_EQ(recent[0]->active_players, 2);

    free_note_on_chain(old_note[0]);
    free_note_on_chain(new_note[0]);
    free_note_on_chain(recent[0]);
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, used);
}
