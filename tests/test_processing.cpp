#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "test_helpers.h"

namespace {
// A voice that adds 1.0 to both rings for every sample it renders and records its
// render calls; it finishes once its note has a length and it has rendered past it.
struct ConstVoice : CVoiceNew
{
    static std::vector<std::pair<unsigned, int>> calls;
    // Whether half the smallest normal number came out as zero while it rendered.
    static bool subnormals_flushed;
    int16_t get_desc_ix() override { return -1; }
    void process(int count, unsigned start) override
    {
        calls.push_back({start, count});
        volatile float smallest = 1.17549435e-38f;
        subnormals_flushed = smallest * 0.5f == 0.0f;
        CSynthCore* core = channel->core;
        CNoteOnEvent* e = note_event;
        for (int i = 0; i < count; ++i) {
            unsigned t = start + static_cast<unsigned>(i);
            if (e && !e->length_open && t >= e->time + e->length) {
                state = kFinished;
                break;
            }
            if (t < e->time)
                continue;
            int pos = (static_cast<int>(t - core->sample_clock) + core->reverb.write_pos) & core->reverb.ring_mask;
            core->reverb.ring_l[pos] += 1.0f;
            core->reverb.ring_r[pos] += 1.0f;
        }
        samp_pos = static_cast<int32_t>(start + static_cast<unsigned>(count));
    }
};
std::vector<std::pair<unsigned, int>> ConstVoice::calls;
bool ConstVoice::subnormals_flushed = false;

// An instrument whose notes get one ConstVoice each.
using ConstInstr = OneVoiceInstr<ConstVoice>;

// A core whose first channel plays one program of one new-engine mode on the
// instrument `Instr`, with processing enabled.
template <typename Instr>
struct EngineOf
{
    Instr instr;
    CPlayingMode mode;
    CInstrProgram program;
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};

    EngineOf()
    {
        mode.instr = &instr;
        program.playing_modes.push_back(CRefcntPtr<CPlayingMode>(&mode));
        CChannelNew& n = core->channels[0]->chan_new;
        n.program = CRefcntPtr<CInstrProgram>(&program);
        n.playing_mode_ix = 0;
        n.is_new_engine = 1;
        core->processing_enabled = 1;
    }
    ~EngineOf() { core.reset(); }

    int midi(int status, int d1, int d2, int offset)
    {
        signed char m[3] = {static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)};
        return core->process_event(m, offset, 0, nullptr);
    }

    // Renders n samples into zeroed stereo buffers and returns the left channel.
    std::vector<float> render(int n)
    {
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        float* outs[2] = {l.data(), r.data()};
        EXPECT_TRUE(core->process(outs, n, 2, false, 0.0));
        return l;
    }
};

using Engine = EngineOf<ConstInstr>;
}  // namespace

TEST(MidiEntry, TimeStampsLieOnTheFourSampleGrid)
{
    Engine eng;
    eng.core->sample_clock = 1000;
    for (int offset : {0, 1, 2, 3, 7})
        EXPECT_EQ(eng.midi(0x90, 60, 100, offset), 9);
    std::vector<uint32_t> times;
    CChannelNew& n = eng.core->channels[0]->chan_new;
    for (auto it = n.note_ons.begin(); it != n.note_ons.end(); ++it)
        times.push_back((*it)->time);
    EXPECT_EQ(times, (std::vector<uint32_t>{1000, 1000, 1000, 1004, 1008}));
    CNoteOnEventNew* first = n.note_ons.front();
    EXPECT_EQ(first->head, first);
    EXPECT_EQ(first->length_open, 1);
    EXPECT_EQ(first->interval, -128);
    EXPECT_EQ(first->gap_after_prev, 0x7fffffff);
    EXPECT_EQ(first->program.get(), &eng.program);
}

TEST(MidiEntry, MessageKinds)
{
    Engine eng;
    CChannel& ch = *eng.core->channels[0];
    // Velocity 0 is a note-off: nothing is queued, the call still says note-on.
    EXPECT_EQ(eng.midi(0x90, 60, 0, 0), 9);
    EXPECT_TRUE(ch.chan_new.note_ons.empty());
    EXPECT_TRUE(eng.core->is_midi_active(0));
    // System messages are ignored.
    for (int status : {0xF8, 0xFE, 0xF0})
        EXPECT_EQ(eng.midi(status, 0, 0, 0), 15);
    EXPECT_EQ(eng.midi(0x40, 0, 0, 0), 4);  // a data byte in place of a status byte
    EXPECT_FALSE(eng.core->is_midi_active(0));
    // A note on a channel without an instrument is dropped but lights the channel.
    EXPECT_EQ(eng.midi(0x93, 60, 90, 0), 9);
    EXPECT_TRUE(eng.core->channels[3]->chan_new.note_ons.empty());
    EXPECT_TRUE(eng.core->is_midi_active(3));
    EXPECT_FALSE(eng.core->is_midi_active(3));
    // Pitch bend reaches the channel's bend target.
    EXPECT_EQ(eng.midi(0xE0, 0, 0x60, 0), 14);
    EXPECT_FLOAT_EQ(ch.chan_new.bend, (0x60 * 128 - 8192) / 8192.0f);
    // All notes off ends the queued notes.
    eng.midi(0x90, 62, 100, 0);
    EXPECT_EQ(eng.midi(0xB0, 123, 0, 0), 11);
    EXPECT_TRUE(ch.chan_new.note_ons.empty());
}

TEST(BlockProcessing, BacklogCyclesAndTicksFollowTheHop)
{
    Engine eng;
    ConstVoice::calls.clear();
    eng.midi(0x90, 60, 100, 0);
    std::vector<int> backlogs;
    for (int call = 0; call < 8; ++call) {
        std::vector<float> out = eng.render(441);
        EXPECT_EQ(out.size(), 441u);
        backlogs.push_back((-eng.core->reverb.read_pos) & 3);
    }
    EXPECT_EQ(backlogs, (std::vector<int>{3, 2, 1, 0, 3, 2, 1, 0}));
    EXPECT_EQ(eng.core->sample_clock, 8u * 441u);
    // Render spans never cross a control tick.
    for (auto& c : ConstVoice::calls) {
        unsigned end = c.first + static_cast<unsigned>(c.second);
        EXPECT_EQ(c.first / 512, (end - 1) / 512) << c.first << "+" << c.second;
    }
    // With 3 waiting samples a 2-sample call renders nothing.
    Engine e2;
    e2.render(441);
    ASSERT_EQ((-e2.core->reverb.read_pos) & 3, 3);
    uint32_t clock = e2.core->sample_clock;
    e2.render(2);
    EXPECT_EQ(e2.core->sample_clock, clock);
    EXPECT_EQ((-e2.core->reverb.read_pos) & 3, 1);
}

TEST(BlockProcessing, ControlTicksFallOnTheHopOfEveryRate)
{
    const std::pair<double, unsigned> rates[] = {{11025, 128}, {22050, 256}, {44100, 512},  {48000, 556},
                                                 {88200, 1024}, {96000, 1116}, {176400, 2048}, {192000, 2228}};
    for (auto& r : rates) {
        Engine eng;
        ASSERT_TRUE(eng.core->set_fs(r.first));
        ConstVoice::calls.clear();
        eng.midi(0x90, 60, 100, 0);
        for (int call = 0; call < 12; ++call)
            eng.render(1000);
        ASSERT_FALSE(ConstVoice::calls.empty());
        for (auto& c : ConstVoice::calls) {
            unsigned end = c.first + static_cast<unsigned>(c.second);
            EXPECT_EQ(c.first / r.second, (end - 1) / r.second) << r.first << ": " << c.first << "+" << c.second;
        }
        eng.core->channels[0]->chan_new.kill();
    }
}

TEST(BlockProcessing, VoicesSoundFromTheirNoteToItsEndAndAreReturned)
{
    Engine eng;
    int32_t voices_before = CSynthCore::_voice_pool.used_count;
    int32_t notes_before = CNoteOnEvent::_note_on_event_pool.used_count;
    eng.midi(0x90, 60, 100, 100);  // starts at 104 on the 8-sample grid
    eng.midi(0x80, 60, 0, 300);    // applied at its own sample: the note ends at 300
    std::vector<float> out = eng.render(512);
    for (int i = 0; i < 512; ++i) {
        float expected = (i >= 104 && i < 300) ? 1.0f : 0.0f;
        ASSERT_EQ(out[i], expected) << i;
    }
    EXPECT_EQ(CSynthCore::_voice_pool.used_count, voices_before);
    // The ended note is freed 1.5 s of channel time later.
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, notes_before + 1);
    for (int i = 0; i < 140; ++i)
        eng.render(512);
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, notes_before);
}

// Voices render with subnormal numbers as zero (a decay that reaches them would cost
// many times the time of normal arithmetic); the caller's mode is back afterwards.
TEST(BlockProcessing, SubnormalsAreZeroWhileBlocksRender)
{
    Engine eng;
    ConstVoice::subnormals_flushed = false;
    eng.midi(0x90, 60, 100, 0);
    eng.render(256);
    EXPECT_TRUE(ConstVoice::subnormals_flushed);
    volatile float smallest = 1.17549435e-38f;
    EXPECT_NE(smallest * 0.5f, 0.0f);
    eng.midi(0x80, 60, 0, 0);
    eng.render(256);
}

TEST(BlockProcessing, SafeWithUnusualBuffers)
{
    Engine eng;
    std::vector<float> mono(64, 5.0f);
    float* one[1] = {mono.data()};
    EXPECT_TRUE(eng.core->process(one, 0, 1, false, 0.0));
    EXPECT_TRUE(eng.core->process(one, -5, 1, false, 0.0));
    EXPECT_TRUE(eng.core->process(nullptr, 64, 2, false, 0.0));
    EXPECT_EQ(mono[0], 5.0f);
    float* three[3] = {mono.data(), mono.data(), mono.data()};
    EXPECT_FALSE(eng.core->process(three, 64, 3, false, 0.0));
    // One output channel: the right ring is cleared as well.
    eng.core->reverb.ring_r[0] = 9.0f;
    EXPECT_TRUE(eng.core->process(one, 64, 1, false, 0.0));
    EXPECT_EQ(eng.core->reverb.ring_r[0], 0.0f);
    // Rendering switched off writes zeros.
    eng.core->processing_enabled = 0;
    std::vector<float> l(16, 3.0f), r(16, 3.0f);
    float* outs[2] = {l.data(), r.data()};
    EXPECT_TRUE(eng.core->process(outs, 16, 2, false, 0.0));
    EXPECT_EQ(l, std::vector<float>(16, 0.0f));
    EXPECT_EQ(r, std::vector<float>(16, 0.0f));
}

TEST(MidiEntry, KeyswitchKeysSelectPlayingModes)
{
    Engine eng;
    CPlayingMode extra[2];
    for (int i = 0; i < 2; ++i) {
        extra[i].instr = &eng.instr;
        extra[i].patch = static_cast<int8_t>(10 + i);
        eng.program.playing_modes.push_back(CRefcntPtr<CPlayingMode>(&extra[i]));
    }
    CChannelNew& n = eng.core->channels[0]->chan_new;
    n.keyswitch_start = 24;
    for (int key = 24; key <= 26; ++key) {
        EXPECT_EQ(eng.midi(0x90, key, 100, 0), 9);
        EXPECT_EQ(n.playing_mode_ix, key - 24);
        EXPECT_TRUE(n.note_ons.empty());
    }
    EXPECT_EQ(n.patch, 11);
    eng.midi(0x90, 27, 100, 0);  // past the modes: a note
    EXPECT_EQ(n.note_ons.size(), 1u);
    n.keyswitch_start = -1;
    eng.midi(0x90, 24, 100, 0);  // no keyswitch range: every key plays
    EXPECT_EQ(n.note_ons.size(), 2u);
    n.kill();
    n.program.release();
    eng.program.playing_modes.resize(1);
}

TEST(BlockProcessing, OldEngineNoteFreedWithItsVoiceIsNotFreedAgain)
{
    Engine eng;
    int32_t notes_before = CNoteOnEvent::_note_on_event_pool.used_count;
    int32_t voices_before = CSynthCore::_voice_pool.used_count;
    CChannelOld& o = eng.core->channels[0]->chan_old;
    auto* e = static_cast<CNoteOnEventOld*>(CNoteOnEvent::get_note_on_event());
    e->head = e;
    e->handled = 1;
    e->connected = e->transition_selected = e->scheduled = 1;
    e->voice_msg_type = 1;
    e->release_requested = 1;
    o.note_ons.push_back(e);
    CVoiceOld* v = new_voice_in_pool<CVoiceOld>(CSynthCore::_voice_pool);
    v->init(&o, e, 44100.0, 512);
    v->state = CVoiceOld::kDone;
    e->voice = v;
    o.voices.push_back(v);
    eng.render(512);
    eng.render(512);
    EXPECT_TRUE(o.note_ons.empty());
    EXPECT_EQ(CNoteOnEvent::_note_on_event_pool.used_count, notes_before);
    EXPECT_EQ(CSynthCore::_voice_pool.used_count, voices_before);
}

namespace {
// An instrument that records, for every note it connects, the channel's clock at that
// moment and whether an earlier note's key was still down.
struct ConnectRecordingInstr : ConstInstr
{
    struct Seen
    {
        int note;
        uint32_t time, clock;
        bool earlier_held;
    };
    std::vector<Seen> seen;
    void connect(CChannelNew* ch, CTalQueue<CNoteOnEventNew*>::iterator it) override
    {
        CNoteOnEventNew* q = *it;
        bool held = false;
        for (auto r = ch->note_ons.begin(); r != it; ++r)
            held = held || (*r)->length_open == 1;
        seen.push_back({q->note, q->time, ch->clock, held});
        CInstrNew::connect(ch, it);
    }
};

using RecordingEngine = EngineOf<ConnectRecordingInstr>;
}  // namespace

// A legato join whose note-off comes in the same host block as the next note-on, as a
// DAW delivers a phrase in large blocks: the earlier key is down until the note-off's
// own sample, so the next note finds it held, exactly as with small blocks; and, with
// the channel not delaying its events, no note is connected before its own time.
TEST(BlockProcessing, NoteOffsAndConnectionsTakeEffectAtTheirOwnSamples)
{
    for (int block : {64, 2048}) {
        RecordingEngine eng;
        eng.render(512);
        // Note 60 from 0, note 62 from 1000 and 60 released at 1600 (overlapping);
        // then 64 from 1800 after 62's release at 1700 (a gap).
        const struct
        {
            int at;
            int status, note, velocity;
        } events[] = {{0, 0x90, 60, 100}, {1000, 0x90, 62, 100}, {1600, 0x80, 60, 0},
                      {1700, 0x80, 62, 0}, {1800, 0x90, 64, 100}, {3000, 0x80, 64, 0}};
        size_t next = 0;
        for (int pos = 0; pos < 4096; pos += block) {
            for (; next < std::size(events) && events[next].at < pos + block; ++next)
                eng.midi(events[next].status, events[next].note, events[next].velocity, events[next].at - pos);
            eng.render(block);
        }
        ASSERT_EQ(eng.instr.seen.size(), 3u) << block;
        EXPECT_FALSE(eng.instr.seen[0].earlier_held) << block;
        EXPECT_TRUE(eng.instr.seen[1].earlier_held) << block << ": 60 was still held when 62 began";
        EXPECT_FALSE(eng.instr.seen[2].earlier_held) << block << ": 62 was released before 64 began";
        for (const auto& s : eng.instr.seen)
            EXPECT_EQ(s.clock, s.time) << block << ": note " << s.note << " connected ahead of its time";
    }
}
