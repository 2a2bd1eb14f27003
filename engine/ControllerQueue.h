#pragma once

// Shared by both halves of a channel: note-offs held back to their own samples, the
// queueing of controllers and pitch bends behind note-ons, and the pitch-bend target
// with its hysteresis.
#include <cstdint>

#include "engine/TalQueue.h"
#include "engine/TalvexEvent.h"
#include "programs/InstrProgram.h"

inline constexpr uint32_t kFollowWindow = 2047;
inline constexpr uint32_t kFlushSize = 257;
inline constexpr int32_t kBatchLimit = 257;

// Applies every queued event of a ring in order, frees it and empties the ring.
template <typename Half>
void flush_queue(Half& half, CTalQueue<CSimpleEvent*>& q)
{
    while (!q.empty()) {
        CSimpleEvent* e = q.pop_front();
        half.process_simple_event(e);
        CSimpleEvent::free_simple_event(e);
    }
    q.clear();
}

// A note-off. While the half delays its events for expression it knows the note-off a
// delay ahead of its time and applies it now, so that its look-ahead phrases with that
// knowledge. Otherwise the key is down until the note-off's own sample: the event waits
// in the ring and block processing applies it in time order with the note-ons, so a
// note that begins earlier in the same block still finds its partner held. The event
// is freed or kept by the ring.
template <typename Half>
void note_off_in_time(Half& half, CTalQueue<CSimpleEvent*>& q, CSimpleEvent* e)
{
    if (half.delay_for_expression) {
        half.note_off(e);
        CSimpleEvent::free_simple_event(e);
        return;
    }
    if (q.full())
        flush_queue(half, q);
    q.push_back(e);
}

// Queues a controller or pitch bend behind a closely preceding note-on (every one while
// the half delays its events for expression), or applies it now. While the engine
// follows the host's timeline (`in_time`), one whose sample lies ahead of the half's
// clock waits for that sample too, so that it applies where it falls whatever block it
// came in.
template <typename Half, typename NoteQueue>
void queue_or_apply(Half& half, CTalQueue<CSimpleEvent*>& q, NoteQueue& notes, uint32_t clock, CSimpleEvent* e,
                    bool in_time)
{
    // A full queue is applied first, in order, rather than grown.
    if (q.full())
        flush_queue(half, q);
    if (half.delay_for_expression) {
        if (static_cast<int32_t>(clock - half.expr_delay_clock) > 0) {
            half.expr_delay_clock = clock;
            half.expr_delay_count = 0;
            q.push_back(e);
        } else if (half.expr_delay_count >= kBatchLimit) {
            q.push_back(e);
            flush_queue(half, q);
            half.expr_delay_clock = clock;
            half.expr_delay_count = 0;
        } else {
            q.push_back(e);
            ++half.expr_delay_count;
        }
        return;
    }
    if ((!notes.empty() && e->time - notes.back()->time <= kFollowWindow) ||
        (in_time && static_cast<int32_t>(e->time - clock) > 0)) {
        q.push_back(e);
        if (q.size() >= kFlushSize)
            flush_queue(half, q);
        return;
    }
    half.process_simple_event(e);
    CSimpleEvent::free_simple_event(e);
}

// A new bend target with hysteresis; the coefficient is 1 toward the centre, 0.1 away.
inline void apply_bend(float d, float range, float& bend, int16_t& direction, float& coef)
{
    const float c = bend;
    const float diff = (d - c) * range;
    if (diff > 0.01f) {
        direction = 1;
        bend = d;
        if (d < -0.001f)
            coef = 1.0f;
        else if (d > 0.001f)
            coef = 0.1f;
    } else if (diff < -0.01f) {
        direction = -1;
        bend = d;
        if (d > 0.001f)
            coef = 1.0f;
        else if (d < -0.001f)
            coef = 0.1f;
    } else if (direction == 1) {
        if (c < -0.001f)
            coef = 1.0f;
        else if (c > 0.001f)
            coef = 0.1f;
    } else if (direction == -1) {
        if (c > 0.001f)
            coef = 1.0f;
        else if (c < -0.001f)
            coef = 0.1f;
    }
}

inline float pitch_wheel_range(const CRefcntPtr<CInstrProgram>& program)
{
    return program ? program->played(50 - kFirstProgramParam) : 0.0f;
}
