/*
 * Keeps a channel's controller map, where a parameter sits in one row at a time, and passes
 * sample-rate changes to both engine halves.
 */
#include "engine/Channel.h"

#include "engine/rounding.h"

// chan_new gets chan_old's address before chan_old is constructed, so its constructor may store
// that pointer but not use the object.
CChannel::CChannel(CSynthCore* core, int channel_ix)
    : chan_new(core, channel_ix, &chan_old), chan_old(core, channel_ix, &chan_new),
      midi_activity_countdown(0), midi_activity_reload(0)
{
    // Default controller map: pan, modulation wheel, expression and sustain pedal.
    set_param_midi_cc(49, 10);
    set_param_midi_cc(68, 1);
    set_param_midi_cc(67, 11);
    set_param_midi_cc(69, 64);
}

CChannel::~CChannel() {}

bool CChannel::set_param_midi_cc(int param_id, float cc)
{
    int32_t row = round_half_down(cc, -1);
    int16_t id = static_cast<int16_t>(param_id);
    bool changed = false;
    // The old assignment is cleared before the row is checked, so an out-of-range row such as -1
    // only unassigns the parameter.
    for (auto& r : chan_new.cc_map) {
        for (int16_t& slot : r) {
            if (slot == id && id != -1) {
                slot = -1;
                changed = true;
            }
        }
    }
    if (row < 0 || row >= CChannelNew::kCcRows)
        return changed;
    int16_t* slots = chan_new.cc_map[row];
    for (int s = 0; s < CChannelNew::kCcSlots - 1; ++s) {
        if (slots[s] == -1) {
            slots[s] = id;
            return true;
        }
    }
    slots[CChannelNew::kCcSlots - 1] = id;
    return true;
}

void CChannel::set_fs_adv(double fs, int adv)
{
    chan_new.set_fs_adv(fs, adv);
    chan_old.set_fs_adv(fs, adv);
    // A quarter second in samples, fraction dropped: 11025 at 44100 Hz.
    midi_activity_reload = static_cast<int32_t>(0.25 * fs);
}
