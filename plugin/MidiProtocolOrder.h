#pragma once

#include <cstddef>
#include <cstdint>

// A VST3 host delivers MIDI controllers (and program changes) as parameter changes,
// and those that share a sample position reach the plug-in in parameter order, that
// is in controller-number order: data entry 6 and 38 before the NRPN number 98 and 99,
// bank select before ... whatever the numbers say. A block's messages are put back into
// protocol order before the engine sees them: at each sample position and on each
// channel, the NRPN/RPN number MSB and LSB first, then data entry MSB and LSB, then
// bank select MSB and LSB, then the program change. Every other message keeps its
// place, and these messages only trade places among themselves.
struct CMidiSlot
{
    int32_t position;  // sample position in the block
    uint8_t bytes[4];  // the message, zero-padded
};

// The rank of a message in protocol order, or -1 for a message that keeps its place.
inline int midi_protocol_rank(const uint8_t* m)
{
    const int kind = m[0] >> 4;
    if (kind == 0xC)
        return 6;
    if (kind != 0xB)
        return -1;
    switch (m[1]) {
    case 99:
    case 101:
        return 0;
    case 98:
    case 100:
        return 1;
    case 6:
        return 2;
    case 38:
        return 3;
    case 0:
        return 4;
    case 32:
        return 5;
    default:
        return -1;
    }
}

// Reorders slots[0..count) in place as described above; slots must be in position
// order (as a block's MIDI buffer is). Allocates nothing.
inline void put_midi_in_protocol_order(CMidiSlot* slots, size_t count)
{
    for (size_t start = 0; start < count;) {
        size_t end = start + 1;
        while (end < count && slots[end].position == slots[start].position)
            ++end;
        // Within one sample position, a stable insertion sort of each channel's ranked
        // messages over the places that they occupy.
        for (size_t i = start; i < end; ++i) {
            const int rank = midi_protocol_rank(slots[i].bytes);
            if (rank < 0)
                continue;
            const int channel = slots[i].bytes[0] & 0x0F;
            size_t at = i;
            for (size_t j = i; j-- > start;) {
                const int other = midi_protocol_rank(slots[j].bytes);
                if (other < 0 || (slots[j].bytes[0] & 0x0F) != channel)
                    continue;
                if (other <= rank)
                    break;
                // Move the ranked message at `at` into the place of j.
                const CMidiSlot moving = slots[at];
                slots[at] = slots[j];
                slots[j] = moving;
                at = j;
            }
        }
        start = end;
    }
}
