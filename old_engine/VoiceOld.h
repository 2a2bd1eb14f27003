#pragma once

#include <cstdint>

class CChannelOld;
struct CNoteOnEventOld;

// A voice of the old engine, constructed by the old channel in a block of the
// process-wide voice pool.
class CVoiceOld
{
public:
    // Frame states that the channel reads.
    enum : uint8_t { kIdle = 0, kDone = 1 };

    CVoiceOld() {}
    virtual ~CVoiceOld();
    virtual void init(CChannelOld* channel, CNoteOnEventOld* event, double fs, int hop);

    // Renders count samples from channel time start into the engine's output rings.
    void process(int count, unsigned start);

    // Runs the voice's destructor and returns its block to the voice pool.
    static void destroy(CVoiceOld* voice);

    CChannelOld* channel = nullptr;
    CNoteOnEventOld* event = nullptr;
    uint8_t state = kIdle;
    double fs = 0.0;
    int32_t hop = 0;
};
