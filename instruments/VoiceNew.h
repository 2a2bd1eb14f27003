#pragma once

#include <cstdint>

class CChannelNew;
class CInstrNew;
struct CNoteOnEventNew;

// A voice of the new engine: one player's part of one note. Constructed by its
// instrument in a block of the process-wide voice pool.
class CVoiceNew
{
public:
    // Voice states that the channel reads.
    enum : int32_t { kNotStarted = 0, kFinished = 7 };
    static constexpr int32_t kStartOffsetUnset = 0x7fffffff;

    CVoiceNew() {}
    virtual ~CVoiceNew() {}

    // Sets the voice up for the channel, instrument, sample rate and control hop.
    virtual void init(CChannelNew* channel, CInstrNew* instrument, double fs, int adv);
    virtual void trace_msg(CNoteOnEventNew*) {}
    virtual int16_t get_desc_ix() = 0;
    // Renders count samples from channel time start into the engine's output rings.
    virtual void process(int count, unsigned start);

    CChannelNew* channel = nullptr;
    CInstrNew* instr = nullptr;
    CNoteOnEventNew* note_event = nullptr;
    int32_t samp_pos = 0;
    int32_t start_offset = kStartOffsetUnset;
    uint8_t resp_dirty = 0;
    double fs = 0.0;
    int32_t adv = 0;
    int32_t state = kNotStarted;
    uint8_t release_req = 0;
};
