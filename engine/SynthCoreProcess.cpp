// Block processing, the MIDI entry and the operations that stop or restart everything.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/FlushDenormals.h"
#include "engine/SynthCore.h"
#include "engine/debug_printf.h"
#include "engine/rounding.h"
#include "instruments/Instr.h"
#include "instruments/vtal.h"

namespace {
// Renders audio in steps of 4 samples into two rings and delivers them to the host in whatever
// block length it asks for, and turns raw MIDI bytes into timed events for the channels. Events
// are stamped against the sample clock less what is rendered but not yet delivered, so MIDI entry
// and rendering share that clock and the ring positions. The engine mutex keeps the two apart. A
// block's MIDI has to be entered before its rendering, since a step already rendered cannot take
// up a later event. Stopping or restarting sets the clock back to zero.
struct OutputCursor
{
    float* ch0;
    float* ch1;  // null without a second channel
    int stride;
};
}  // namespace

// Silences every non-finite sample among the next k of the rings, so that nothing a
// damaged instrument or a runaway voice computes reaches the host; the first time in
// the process it says so once. One multiply-add per sample while all is finite.
static void silence_non_finite(CReverb& r, int k)
{
    // The span may wrap, so it is checked as two straight runs per ring. With 10 samples wanted
    // and 4 left before the ring's end, the runs are 4 from the read position and 6 from index 0;
    // without a wrap the second run is empty.
    const int first = std::min(k, CReverb::kRingSize - r.read_pos);  // up to the ring's end
    const float* spans[4] = {r.ring_l + r.read_pos, r.ring_r + r.read_pos, r.ring_l, r.ring_r};
    const int counts[4] = {first, first, k - first, k - first};
    bool clean = true;
    for (int s = 0; s < 4; ++s)
        clean = clean && vtalAllFinite_32f(spans[s], static_cast<unsigned>(counts[s]));
    if (clean)
        return;
    for (int i = 0; i < k; ++i) {
        int pos = (r.read_pos + i) & r.ring_mask;
        if (!std::isfinite(r.ring_l[pos]))
            r.ring_l[pos] = 0.0f;
        if (!std::isfinite(r.ring_r[pos]))
            r.ring_r[pos] = 0.0f;
    }
    // The atomic exchange lets just one caller see false, even when several engines process on
    // different threads.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        debug_printf("output: samples that were not finite replaced by silence\n");
}

// Adds up to `wanted` rendered samples from the rings into the outputs and clears
// what it read; returns the number delivered.
static int deliver(CReverb& r, OutputCursor& out, int wanted)
{
    // Masking the difference gives the right count after the write position has wrapped below the
    // read position.
    int available = (r.write_pos - r.read_pos) & r.ring_mask;
    int k = std::min(wanted, available);
    silence_non_finite(r, k);
    // Starting from the stored values keeps the last delivered pair unchanged when nothing is
    // available.
    float l = r.last_l;
    float rr = r.last_r;
    for (int i = 0; i < k; ++i) {
        int pos = (r.read_pos + i) & r.ring_mask;
        l = r.ring_l[pos];
        rr = r.ring_r[pos];
        // Samples are added to what the output buffer already holds, not written over it.
        out.ch0[i * out.stride] += l;
        r.ring_l[pos] = 0.0f;
        if (out.ch1)
            out.ch1[i * out.stride] += rr;
        r.ring_r[pos] = 0.0f;  // cleared with a single output channel too
    }
    r.last_l = l;
    r.last_r = rr;
    r.read_pos = (r.read_pos + k) & r.ring_mask;
    // Moving the cursor lets the next call within the same block continue where this one stopped.
    out.ch0 += k * out.stride;
    if (out.ch1)
        out.ch1 += k * out.stride;
    return k;
}

// Returns false only for more than two channels; an uninitialised engine, an empty block or
// missing buffers give true with the outputs untouched.
bool CSynthCore::process(float** outputs, int samples, int channels_count, bool interleaved, double host_time_)
{
    CFlushDenormals no_subnormals;
    CTalvexMutex lock(engine_mutex);
    CBlockProcessingScope block(this);
    // Comes before every early return, so that changes posted by other engines are taken even when
    // this block renders nothing.
    apply_requests();
    host_time = host_time_;
    if (timeline_playing && samples > 0)
        timeline_next = timeline_block + samples;
    if (!inited)
        return true;
    if (channels_count > 2)
        return false;
    if (samples <= 0 || channels_count <= 0 || !outputs || !outputs[0])
        return true;
    if (channels_count == 2 && !interleaved && !outputs[1])
        return true;

    OutputCursor out{outputs[0], nullptr, 1};
    if (channels_count == 2) {
        if (interleaved) {
            out.ch1 = outputs[0] + 1;
            out.stride = 2;
        } else {
            out.ch1 = outputs[1];
        }
    }
    // Unlike normal delivery this overwrites the outputs, and neither the clock nor the rings
    // move.
    if (!processing_enabled) {
        for (int i = 0; i < samples; ++i) {
            out.ch0[i * out.stride] = 0.0f;
            if (out.ch1)
                out.ch1[i * out.stride] = 0.0f;
        }
        return true;
    }

    int to_fill = samples;
    // Rendering ends on multiples of 4, so the distance from the read position to the next
    // multiple is what still waits: a read position of 5 gives 3, a read position of 8 gives 0.
    int backlog = (-reverb.read_pos) & 3;
    if (samples <= backlog) {
        deliver(reverb, out, samples);
        return true;
    }
    // Only what the backlog does not cover is rendered, rounded up to 4. For 10 samples with 3
    // waiting, 7 becomes 8; 11 are then available, 10 are delivered and 1 waits for the next
    // block.
    int render = ((samples - backlog) + 3) & ~3;
    while (render > 0) {
        // Controls are smoothed before the first sample of each period of adv samples. The
        // countdown survives between calls, so the period does not depend on the block length.
        if (tick_countdown == 0) {
            for (CChannel* c : channels)
                if (c)
                    c->smooth_controls(sample_clock);
            tick_countdown = static_cast<uint32_t>(adv);
        }
        // A step never crosses a control tick, so one set of smoothed values holds for the whole
        // step.
        int chunk = std::min(render, static_cast<int>(tick_countdown));
        for (CChannel* c : channels)
            if (c)
                c->process(chunk, sample_clock);
        // A second pass, begun only once all channels have processed the step, and finished before
        // the write position moves past it.
        for (CChannel* c : channels)
            if (c)
                c->process_outputs();
        if (((reverb.write_pos - reverb.read_pos) & reverb.ring_mask) > 65536) {
            // The reader fell too far behind: drop what it skips.
            while (reverb.read_pos != reverb.write_pos) {
                reverb.ring_l[reverb.read_pos] = 0.0f;
                reverb.ring_r[reverb.read_pos] = 0.0f;
                reverb.read_pos = (reverb.read_pos + 1) & reverb.ring_mask;
            }
        }
        reverb.write_pos = (reverb.write_pos + chunk) & reverb.ring_mask;
        // The first delivery also takes the backlog. The remainder is bounded by to_fill, so
        // surplus samples stay in the ring.
        to_fill -= deliver(reverb, out, to_fill);
        sample_clock += static_cast<uint32_t>(chunk);
        tick_countdown -= static_cast<uint32_t>(chunk);
        render -= chunk;
    }
    return true;
}

void CSynthCore::kill()
{
    CTalvexMutex lock(engine_mutex);
    if (!inited)
        return;
    for (CChannel* c : channels) {
        if (c) {
            c->chan_new.kill();
            c->chan_old.kill();
        }
    }
    sample_clock = 0;
    host_time = -1.0;
}

// The dirty flag is set on every engine in the list, including those where kill returned early
// because they are not initialised.
void CSynthCore::kill_all()
{
    CAllEnginesLock all;
    for (CSynthCore* core : _instance_list) {
        core->kill();
        core->set_dirty(1);
    }
}

void CSynthCore::on_start(int64_t position)
{
    CTalvexMutex lock(engine_mutex);
    if (!inited)
        return;
    sample_clock = 0;
    host_time = -1.0;
    // A negative position keeps the earlier start position.
    if (position >= 0)
        start_position = position;
    for (CChannel* c : channels)
        if (c)
            c->on_start();
    // Makes the next rendered block begin with a control tick instead of finishing the old period.
    tick_countdown = 0;
}

void CSynthCore::process_sysex(const unsigned char*, int) {}

// Reading consumes the activity: a second call returns false unless a note-on arrived in between.
bool CSynthCore::is_midi_active(int channel)
{
    if (channel < 0 || channel >= kNumChannels || !channels[channel])
        return false;
    CChannel* c = channels[channel];
    CTalvexMutex lock(c->midi_mutex);
    bool active = c->midi_activity_countdown > 0;
    c->midi_activity_countdown = 0;
    return active;
}

// Returns the upper four bits of the status byte, or 0 for a null message or a channel that does
// not exist. The value does not tell whether the event was queued: a dropped note still returns 9.
int CSynthCore::process_event(signed char* message, int offset, int duration, CTalvexPositionInfo* position)
{
    if (!message)
        return 0;
    CTalvexMutex lock(engine_mutex);
    CBlockProcessingScope block(this);
    const unsigned char status = static_cast<unsigned char>(message[0]);
    const int kind = status >> 4;
    if (kind < 8 || kind == 15)
        return kind;
    // The block's first sample is the engine's clock less the samples rendered ahead
    // and not delivered yet: an event keeps its time however the host cuts its blocks.
    uint32_t ahead = samples_ahead();
    // Following the host's timeline, an event goes to the grid point at or after its
    // sample: never into the samples rendered ahead of the block, so that it plays
    // where it falls however the host cuts its blocks.
    const uint32_t at = sample_clock - ahead + static_cast<uint32_t>(offset);
    // With the clock at 1000, 3 samples ahead and an offset of 10, the event falls at 1007, which
    // goes to 1008 while the timeline is followed.
    uint32_t t = timeline_playing ? round_up_to_grid4(at) : round_to_grid4(at);
    const int c = status & 0x0F;
    CChannel* ch = channels[c];
    if (!ch)
        return 0;
    CChannelNew& n = ch->chan_new;
    const int d1 = message[1] & 0x7F;
    // Program change and channel pressure have a single data byte, so the third byte is not read
    // for them.
    const int d2 = (kind == 12 || kind == 13) ? 0 : (message[2] & 0x7F);

    // A note-on with velocity 0 means note-off in MIDI and falls through to the simple events
    // below.
    if (kind == 9 && d2 != 0) {
        // Keys from the keyswitch start upwards choose playing modes instead of sounding. With a
        // start of 24 and three modes, 24 to 26 switch and 27 plays; a negative start turns this
        // off.
        if (n.program && n.keyswitch_start >= 0) {
            int d = d1 - n.keyswitch_start;
            if (d >= 0 && d < static_cast<int>(n.program->playing_modes.size()) && d < 128) {
                if (CSimpleEvent* s = CSimpleEvent::get_simple_event()) {
                    s->type = kEventKeyswitch;
                    s->channel = static_cast<uint8_t>(c);
                    s->time = t;
                    s->data = static_cast<int16_t>(d);
                    ch->simple_event(s);
                }
                return 9;
            }
        }
        CNoteOnEvent* e = CNoteOnEvent::get_note_on_event();
        if (!e)
            return 9;
        e->type = kEventNoteOn;
        e->channel = static_cast<uint8_t>(c);
        e->time = t;
        e->note = static_cast<int16_t>(d1);
        e->velocity = static_cast<int8_t>(d2);
        e->length = duration > 0 ? static_cast<uint32_t>(duration) : 0;
        e->length_open = e->length == 0 ? 1 : 0;
        if (position) {
            e->bpm = position->bpm;
            e->ppq_position = position->ppq_position;
            e->time_in_seconds = position->time_in_seconds;
        }
        e->block_offset = offset;
        // The start value depends on the channel and its count of entered notes, not on time.
        // Notes dropped later by a full queue are counted too.
        e->rand_start = static_cast<uint32_t>(c) * kRandChannelStride + ch->notes_entered++ * kRandNoteStride;
        debug_printf("note_on_event:%d %d\n", d1, d2);

        CChannelOld& o = ch->chan_old;
        // A pending bank change takes effect here, at the next note. It must precede the queue
        // choice and the copying of program and mode into the event, since the new program may
        // play in the other engine.
        if (n.requested_bank != n.bank) {
            n.set_program_from_patch(n.patch);
            CInstr* instr = instrument_of(n.program, n.playing_mode_ix);
            o.use_old = plays_in_old_engine(instr) ? 1 : 0;
        }
        // The event belongs to this method until it is pushed; if neither queue takes it, it is
        // freed below.
        bool queued = false;
        // A channel whose note queue is full drops the note (the queue does not grow in
        // block processing).
        if ((o.use_old && !o.note_ons.full()) || (!o.use_old && n.is_new_engine && !n.note_ons.full())) {
            e->handled = 0;
            e->interval = -128;
            e->open_for_connect = 1;
            e->gap_after_prev = 0x7fffffff;
            e->next = nullptr;
            // A new note starts as a chain of one, being its own head with no successor.
            e->head = e;
            e->program = n.program;
            e->playing_mode_ix = static_cast<int8_t>(n.playing_mode_ix);
            if (o.use_old) {
                if (o.delay_for_expression)
                    e->time += static_cast<uint32_t>(o.one_second);
                e->cc_pair = 0;
                e->voice = nullptr;
                o.note_ons.push_back(static_cast<CNoteOnEventOld*>(e));
            } else {
                if (n.delay_for_expression)
                    e->time += static_cast<uint32_t>(n.delay_samples);
                // Packs two 7-bit controller values into one number: 2 and 5 give 261.
                e->cc_pair = static_cast<int16_t>(n.cc131_value * 128 + n.cc130_value);
                e->desc_ix = -1;
                n.note_ons.push_back(static_cast<CNoteOnEventNew*>(e));
            }
            queued = true;
        }
        if (!queued)
            CNoteOnEvent::free_note_on_event(e);
        ch->midi_activity_countdown = ch->midi_activity_reload;
        return 9;
    }

    CSimpleEvent* s = CSimpleEvent::get_simple_event();
    if (!s)
        return kind;
    s->channel = static_cast<uint8_t>(c);
    s->time = t;
    switch (kind) {
    case 8:
    case 9:
        s->type = kEventNoteOff;
        s->data = static_cast<int16_t>(d1);
        // A note-on with velocity 0 carries no release velocity, so it gets 0.
        s->value = static_cast<int16_t>(kind == 8 ? d2 : 0);
        break;
    // Key pressure is passed on as controller 129, above the MIDI range of 0 to 127. Its key
    // number is dropped, so it acts on the channel as a whole.
    case 10:
        s->type = kEventController;
        s->data = 129;
        s->value = static_cast<int16_t>(d2);
        break;
    case 11:
        s->type = kEventController;
        s->data = static_cast<int16_t>(d1);
        s->value = static_cast<int16_t>(d2);
        break;
    case 12:
        s->type = kEventProgramChange;
        s->data = static_cast<int16_t>(d1);
        s->value = -1;
        break;
    // Channel pressure becomes controller 128, with its value taken from the first data byte.
    case 13:
        s->type = kEventController;
        s->data = 128;
        s->value = static_cast<int16_t>(d1);
        break;
    default:  // 14
        s->type = kEventPitchBend;
        // Joins the two 7-bit halves and centres them on zero: bytes 0 and 64 give 0, and the
        // range is -8192 to 8191.
        s->data = static_cast<int16_t>(d2 * 128 + d1 - 8192);
        break;
    }
    // Logged before the hand-over, because the event is not read again once the channel has it.
    if (kind == 8 || kind == 9)
        debug_printf("note_off_event:%d %d\n", d1, s->value);
    else if (kind == 12)
        debug_printf("program_change:%d\n", d1);
    ch->simple_event(s);
    return kind;
}
