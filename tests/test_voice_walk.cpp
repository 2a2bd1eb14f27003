#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "test_helpers.h"

namespace {
// A voice that records its renders and, when told to, starts one more voice on the
// channel during its first render (as a hand-over starts its partner's voice).
struct SpawningVoice : CVoiceNew
{
    static std::vector<SpawningVoice*> rendered;
    bool spawn = false;
    int16_t get_desc_ix() override { return -1; }
    void process(int, unsigned) override
    {
        rendered.push_back(this);
        if (!spawn)
            return;
        spawn = false;
        auto* v = new_voice_in_pool<SpawningVoice>(CSynthCore::_voice_pool);
        ASSERT_NE(v, nullptr);
        v->init(channel, instr, channel->fs, channel->adv);
        v->note_event = note_event;
        v->state = 1;
        channel->voices.push_back(v);
    }
};
std::vector<SpawningVoice*> SpawningVoice::rendered;
}  // namespace

// A voice in the wrapped part of a full ring starts another voice: the ring doubles
// and moves its wrapped slots while the channel walks it. Every voice is rendered
// once, the new one included, and no emptied slot is read.
TEST(VoiceWalk, AVoiceStartedDuringTheWalkGrowsTheRing)
{
    TestInstr instr;
    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    CChannelNew& ch = core->channels[1]->chan_new;
    ch.voices = CTalQueue<CVoiceNew*>(4);
    CVoiceNew* none = nullptr;
    ch.voices.push_back(none);
    ch.voices.push_back(none);
    ch.voices.pop_front();
    ch.voices.pop_front();  // head at slot 2: the next three voices fill slots 2, 3 and 0

    CNoteOnEvent* e = CNoteOnEvent::get_note_on_event();
    ASSERT_NE(e, nullptr);
    e->head = e;
    ch.note_ons.push_back(static_cast<CNoteOnEventNew*>(e));
    std::vector<SpawningVoice*> first;
    for (int i = 0; i < 3; ++i) {
        auto* v = new_voice_in_pool<SpawningVoice>(CSynthCore::_voice_pool);
        ASSERT_NE(v, nullptr);
        v->init(&ch, &instr, ch.fs, ch.adv);
        v->note_event = static_cast<CNoteOnEventNew*>(e);
        v->state = 1;
        ch.voices.push_back(v);
        first.push_back(v);
    }
    first[2]->spawn = true;  // in slot 0, the wrapped part
    ASSERT_EQ(ch.voices.size(), 3u);

    SpawningVoice::rendered.clear();
    ch.render_voices(64);
    ASSERT_EQ(ch.voices.size(), 4u);
    ASSERT_EQ(SpawningVoice::rendered.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SpawningVoice::rendered[static_cast<size_t>(i)], first[static_cast<size_t>(i)]);
    EXPECT_EQ(SpawningVoice::rendered[3], ch.voices.at_offset(3));
    ch.kill();
}
