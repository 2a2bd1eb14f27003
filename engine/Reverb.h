#pragma once

#include <cstdint>
#include <ostream>

// A position (or a size) in metres.
struct CPos
{
    float x;
    float y;
    float z;
};

// Writes x, y and z, each followed by one space, in the stream's float formatting.
std::ostream& operator<<(std::ostream& out, const CPos& pos);

// The engine's output stage: two delay rings into which the voices add their samples
// through their players' taps, and the process-wide room model.
class alignas(256) CReverb
{
public:
    static constexpr int32_t kRingSize = 131072;

    CReverb();
    virtual ~CReverb() {}

    // Resets the ring positions and fills both rings with zeros.
    void clear_rings();
    // Rebuilds both ears' destinations and head-shadow codes from the room size and
    // the ears.
    static void update_virtual_dests();
    // Writes the default room and listener into the process-wide statics.
    static void set_room_defaults();
    // Keeps the process-wide room usable whatever reached it: every size finite and
    // within 1..99 m, both ears finite.
    static void make_room_safe();

    float fs;
    int32_t adv;
    int32_t ring_mask;
    int32_t write_pos;
    int32_t read_pos;
    // The last samples delivered to the host, which a shift of the output by a few
    // samples holds (engine/SynthCoreTimeline.cpp).
    float last_l = 0.0f;
    float last_r = 0.0f;
    alignas(256) float ring_l[kRingSize];
    alignas(256) float ring_r[kRingSize];

    static CPos _L_ear;
    static CPos _R_ear;
    static CPos _L_virtual_dests[6];
    static CPos _R_virtual_dests[6];
    static signed char _L_head_shadow[6];
    static signed char _R_head_shadow[6];
    static CPos _room_size;
};
