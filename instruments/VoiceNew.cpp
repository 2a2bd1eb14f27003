#include "instruments/VoiceNew.h"

void CVoiceNew::init(CChannelNew* channel_, CInstrNew* instrument, double fs_, int adv_)
{
    channel = channel_;
    instr = instrument;
    fs = fs_;
    adv = adv_;
    resp_dirty = 0;
}

void CVoiceNew::process(int, unsigned) {}
