// Following the host's timeline: while the transport plays, the engine's event grid
// (4 samples), its note grid (8 samples) and its control ticks count from the
// timeline position that the host reports, so a project renders the same samples
// however long the plug-in ran before play, wherever the transport stopped and
// restarted and however the host cuts its blocks.
#include <cstdint>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "engine/debug_printf.h"

void CSynthCore::follow_timeline(bool playing, int64_t position)
{
    CTalvexMutex lock(engine_mutex);
    if (!playing || position < 0 || !inited) {
        timeline_playing = false;
        return;
    }
    const bool jumped = !timeline_playing || position != timeline_next;
    // A host may hold its position for some blocks as it starts: said once.
    const bool moved = !timeline_playing || position != timeline_block;
    timeline_playing = true;
    timeline_block = position;

    // The block's first sample plays at engine time sample_clock - ahead, and events are
    // stamped on the engine's 4-sample grid: that is the timeline's when the two times
    // agree modulo 4. Rendering runs in steps of 4 from sample_clock, so the output
    // moves instead, by 1 to 3 samples: the last delivered sample held, or samples
    // rendered ahead dropped (silence when the engine was idle). The samples rendered
    // ahead then reach the timeline's next grid point, which no event stamped in this
    // block precedes. While the transport plays on, nothing moves.
    const uint32_t pos32 = static_cast<uint32_t>(position);
    const uint32_t ahead = (sample_clock - pos32) & 3u;
    uint32_t have = samples_ahead();
    for (; have < ahead; ++have) {
        reverb.read_pos = (reverb.read_pos - 1) & reverb.ring_mask;
        reverb.ring_l[reverb.read_pos] = reverb.last_l;
        reverb.ring_r[reverb.read_pos] = reverb.last_r;
    }
    for (; have > ahead; --have) {
        reverb.ring_l[reverb.read_pos] = 0.0f;
        reverb.ring_r[reverb.read_pos] = 0.0f;
        reverb.read_pos = (reverb.read_pos + 1) & reverb.ring_mask;
    }

    // The note grid: 0 or 4 samples between the engine's 8-sample grid and the
    // timeline's.
    note_grid_phase = (pos32 - (sample_clock - ahead)) & 7u;

    // Control ticks fall on the timeline's multiples of the hop; sample_clock plays
    // at timeline position + ahead, a multiple of 4 as the hop is.
    if (adv > 0) {
        const int64_t hop = adv;
        const int64_t into = (position + static_cast<int64_t>(ahead)) % hop;
        tick_countdown = static_cast<uint32_t>(into == 0 ? 0 : hop - into);
    }

    // Where the transport starts or jumps the performance starts over: each note of a
    // channel draws its random values by its place since then.
    if (jumped) {
        for (CChannel* c : channels)
            if (c)
                c->notes_entered = 0;
        if (moved)
            debug_printf("timeline: the transport plays from sample %lld\n", static_cast<long long>(position));
    }
}
