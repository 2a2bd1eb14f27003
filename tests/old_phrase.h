#pragma once

// A channel playing an old instrument built in memory: queues note-ons as the MIDI entry
// does and runs the old engine's note steps on them.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <algorithm>
#include <vector>

#include "engine/Channel.h"
#include "engine/RandTab.h"
#include "engine/SynthCore.h"
#include "old_engine/ChannelOld.h"
#include "old_engine/InstrOld.h"
#include "old_engine/VoiceOld.h"
#include "queued_note.h"

struct OldPhrase
{
    static constexpr int kPlayersParam = 55 - 47;
    static constexpr int kTimeSpread = 25;
    static constexpr int kVelocitySpread = 26;
    static constexpr int kExpressionSpread = 19;

    CInstrOld instr;
    CPlayingMode mode;
    CInstrProgram program;
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    CChannelOld& ch = core->channels[0]->chan_old;
    int32_t voice_blocks = CSynthCore::_voice_pool.used_count;
    int32_t note_blocks = CNoteOnEvent::_note_on_event_pool.used_count;

    explicit OldPhrase(int players, int16_t family = 1)
    {
        core->set_fs(44100.0);
        instr.set_version(3.0f);
        instr.family = family;
        mode.instr = &instr;
        program.playing_modes.push_back(CRefcntPtr<CPlayingMode>(&mode));
        program.params[kPlayersParam] = static_cast<float>(players);
        core->channels[0]->chan_new.program = CRefcntPtr<CInstrProgram>(&program);
        core->channels[0]->chan_new.playing_mode_ix = 0;
        ch.delay_for_expression = 0;
        ch.clock = 0;
    }

    ~OldPhrase()
    {
        ch.kill();
        core->channels[0]->chan_new.program = CRefcntPtr<CInstrProgram>();
    }

    // Appends a descriptor and refreshes the instrument's run-time members.
    CNoteDescOld& desc(int32_t body_frame, int32_t type, int pitch, int rec_interval = 1, int velocity = 80)
    {
        auto d = std::make_unique<CNoteDescOld>();
        d->body_frame = body_frame;
        d->type = type;
        d->pitch = static_cast<int16_t>(pitch);
        d->rec_interval = static_cast<int16_t>(rec_interval);
        d->velocity = static_cast<int16_t>(velocity);
        d->length = 100;
        d->gap_frames = 100;
        instr.note_descs.push_back(std::move(d));
        instr.init_instr_runtime();
        return *instr.note_descs.back();
    }
    // Descriptor 0 (never a candidate), an attack, a slur, a leap, an articulated
    // attack and a repeat descriptor around middle C.
    void usual_descs()
    {
        desc(0, 2, 60);
        desc(100, 2, 60);
        desc(200, 1, 62);
        desc(300, 8, 67, 7);
        desc(400, 14, 60);
        desc(500, 11, 60, 0).gap_frames = 2;
    }

    // Queues a note-on as the MIDI entry does; length 0 while the key is down.
    CNoteOnEventOld* queue(uint32_t t, int note, uint32_t length = 0, int velocity = 80)
    {
        auto* e = static_cast<CNoteOnEventOld*>(
            entry_note_on(core->channels[0]->chan_new.program, t, note, length, velocity));
        ch.note_ons.push_back(e);
        return e;
    }

    void connect(CNoteOnEventOld* e)
    {
        for (auto it = ch.note_ons.begin(); it != ch.note_ons.end(); ++it)
            if (*it == e) {
                ch.connect(it);
                return;
            }
        ADD_FAILURE() << "note not queued";
    }

    // Queues, connects and chooses the transition.
    CNoteOnEventOld* played(uint32_t t, int note, uint32_t length = 0, int velocity = 80)
    {
        CNoteOnEventOld* e = queue(t, note, length, velocity);
        connect(e);
        ch.transition_select(e);
        return e;
    }
    // And gives the players their voices.
    CNoteOnEventOld* scheduled(uint32_t t, int note, uint32_t length = 0, int velocity = 80)
    {
        CNoteOnEventOld* e = played(t, note, length, velocity);
        ch.schedule_voices(e);
        return e;
    }

    static std::vector<CNoteOnEventOld*> chain(CNoteOnEventOld* h)
    {
        std::vector<CNoteOnEventOld*> v;
        for (CNoteOnEventOld* e = h; e; e = e->next_player())
            v.push_back(e);
        return v;
    }

    // The pools hold as many blocks as before the phrase once the channel is killed.
    void expect_pools_balanced_after_kill()
    {
        ch.kill();
        EXPECT_TRUE(ch.note_ons.empty());
        EXPECT_TRUE(ch.voices.empty());
        EXPECT_EQ(CSynthCore::_voice_pool.used_count, voice_blocks);
        EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, note_blocks);
    }
};

// Makes every random draw read one chosen value (each note and voice reads the table
// through a cursor of its own); the table is restored afterwards.
struct RandValues
{
    std::vector<float> saved{_rand_tab, _rand_tab + kRandTabSize};
    explicit RandValues(float value) { std::fill(_rand_tab, _rand_tab + kRandTabSize, value); }
    ~RandValues() { std::copy(saved.begin(), saved.end(), _rand_tab); }
};
