// The engine-wide parameters (70-150): tuning, per-channel program-change blocking,
// delay for expression, the room and the listener, the apply-to-all switches, the
// MIDI-enable pair and the read-only version numbers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "engine/rounding.h"

// One target for the whole process: a write of parameter 70 through one engine changes it for all
// of them, so that write marks every engine dirty.
std::atomic<float> CSynthCore::_tuning_hz_target{440.0f};

namespace {
// A switch carried as a float: on when it rounds (an exact half down) to anything
// but 0; a value that is not a number is on.
bool switch_value(float v)
{
    if (std::isnan(v))
        return true;
    // Infinity of either sign counts as on. Finite values are rounded: 0.5 gives 0 and is off, 0.6
    // gives 1 and is on.
    if (!std::isfinite(v))
        return true;
    return round_half_down(v, 1) != 0;
}

// For changes to state that the engines share. The lock is held while the instance list is walked;
// apply_everywhere takes the same lock, but has released it by the time a setter gets here.
void mark_every_engine()
{
    CTalvexMutex lock(CSynthCore::_mutex_object);
    for (CSynthCore* e : CSynthCore::_instance_list)
        e->set_dirty(1);
}

// Writes the switch into both the new and the old engine's channel state, so the two agree. The
// delay's count restarts from zero at each state's own present clock, also when the switch already
// had this value.
void set_channel_delay(CChannel* c, bool on)
{
    c->chan_new.delay_for_expression = on ? 1 : 0;
    c->chan_new.expr_delay_clock = c->chan_new.clock;
    c->chan_new.expr_delay_count = 0;
    c->chan_old.delay_for_expression = on ? 1 : 0;
    c->chan_old.expr_delay_clock = static_cast<uint32_t>(c->chan_old.clock);
    c->chan_old.expr_delay_count = 0;
}

}  // namespace

// Carries a request out on this engine at once and on the others in one of two ways. While this
// engine processes a block, the others only get it posted to their queue, and it takes effect when
// they run apply_requests. Otherwise it is applied to them directly, with the instance list locked
// throughout.
void CSynthCore::apply_everywhere(const CEngineRequest& request)
{
    CTalvexMutex lock(_mutex_object);
    const bool post = in_block_processing_of(this);
    for (CSynthCore* e : _instance_list) {
        if (e == this || !post)
            e->apply_request(request);
        else
            e->requests.post(request);
    }
}

// Tells ahead of a write whether it can touch more than this engine. The conditions mirror the
// setters, so a parameter that starts or stops being shared must be changed in both places. The
// answer may be true for a write that stays local: 79 gives true even while delay_all_chans is
// off.
bool CSynthCore::param_write_reaches_other_engines(int id)
{
    const int32_t ix = param_ix_of(id);
    switch (param_request_mode(id)) {
    case kRequestMidiCc:
        // set_param_midi_cc reaches out in two ways: by sending the assignment to all channels, or
        // by writing the matching MIDI-enable parameter when both switches of the pair are on.
        return midi_cc_all_chans || (midi_enable_pair[0] && midi_enable_pair[1]);
    case kRequestNative:
    case kRequestNormalised:
        break;
    default:
        return false;
    }
    switch (param_ix_type(id)) {
    case kSynthParam:
        // The exceptions are the program-change blocking of the 16 channels (122 to 137) and the
        // MIDI-enable pair (148, 149), which set_synth_param_unscaled writes in this engine alone.
        return !(ix >= 122 && ix <= 137) && ix != 148 && ix != 149;
    case kPlayingModeParam:
        // The shared program is written while the MIDI-enable switch is on; a
        // player's place lays out the players of the program, shared or not.
        return midi_enable_pair[0] || CPlayingMode::_params_style[ix] == 5;
    case kProgramParam:
        // Program parameters are numbered from kFirstProgramParam, while their style table starts
        // at 0.
        return midi_enable_pair[0] || CInstrProgram::_params_style[ix - kFirstProgramParam] == 5;
    case kChannelParam:
        return midi_enable_pair[0] != 0;
    default:
        return false;
    }
}

// Carries out one request on this engine's channels, whether it comes straight from
// apply_everywhere or out of the queue.
void CSynthCore::apply_request(const CEngineRequest& r)
{
    switch (r.kind) {
    case CEngineRequest::kDelayForExpression:
        set_delay_for_expression_all_chans(r.value != 0);
        break;
    case CEngineRequest::kKeyswitchStart:
        set_keyswitch_start_all_chans(static_cast<signed char>(r.value));
        break;
    case CEngineRequest::kControllerMap:
        for (CChannel* c : channels)
            if (c)
                memcpy(c->chan_new.cc_map, r.map, sizeof(r.map));
        break;
    case CEngineRequest::kControllerAssign:
        // An assignment marks the engine dirty only if a channel's set_param_midi_cc returns true,
        // so this case returns before the unconditional mark below.
        for (CChannel* c : channels)
            if (c && c->set_param_midi_cc(r.param_id, r.cc))
                dirty = 1;
        return;
    }
    dirty = 1;
}

// Carries out what other engines posted here while they were processing a block; until this runs,
// those changes have no effect on this engine.
void CSynthCore::apply_requests()
{
    requests.drain([this](const CEngineRequest& r) { apply_request(r); });
}

void CSynthCore::set_delay_for_expression_all_chans(bool on)
{
    for (CChannel* c : channels)
        if (c)
            set_channel_delay(c, on);
}

void CSynthCore::set_synth_param_unscaled(ParamIx ix_, float v)
{
    const int32_t ix = param_ix_of(ix_);
    // Infinities and NaN are dropped before any case is reached, so the clamps and switches below
    // see finite values only.
    if (!std::isfinite(v))
        return;
    // 122 to 137 stand for channels 0 to 15: 125 is channel 3. An empty channel slot ignores the
    // value.
    if (ix >= 122 && ix <= 137) {
        dirty = 1;
        if (CChannel* c = channels[ix - 122])
            c->chan_new.ignore_bank_program = switch_value(v) ? 1 : 0;
        return;
    }
    switch (ix) {
    case 70:
        // Clamped, not refused: 500 is stored as 467.
        _tuning_hz_target = std::max(413.0f, std::min(v, 467.0f));
        mark_every_engine();
        break;
    case 79:
        // With delay_all_chans on, the value goes to all channels of all engines; otherwise only
        // the current channel takes it.
        if (delay_all_chans) {
            apply_everywhere(CEngineRequest(CEngineRequest::kDelayForExpression, switch_value(v) ? 1 : 0));
            mark_every_engine();
        } else {
            if (CChannel* c = channel_at(current_chan_ix))
                set_channel_delay(c, switch_value(v));
            dirty = 1;
        }
        break;
    case 138:
    case 139:
    case 140:
        // The parameter's distance from 138 is cast to ERoomChange, so its first three values must
        // stay in the order of parameters 138, 139 and 140.
        enforce_room_constraints(static_cast<ERoomChange>(ix - 138), std::max(1.0f, std::min(v, 99.0f)));
        mark_every_engine();
        break;
    case 141: {
        // The parameter is the middle of the head, and the ears lie 0.095 to either side: 10 puts
        // them at 9.905 and 10.095. Height and depth are taken from the left ear for both.
        float x = std::max(-49.0f, std::min(v, 49.0f));
        CPos l = CReverb::_L_ear;
        CReverb::_L_ear = {x - 0.095f, l.y, l.z};
        CReverb::_R_ear = {x + 0.095f, l.y, l.z};
        enforce_room_constraints(kListenerMoved, v);
        mark_every_engine();
        break;
    }
    case 142: {
        float y = std::max(1.0f, std::min(v, 99.0f));
        CPos l = CReverb::_L_ear;
        // The middle of the head isn't stored, so it is worked out from the left ear and both ears
        // are rebuilt around it with the new y.
        float c = l.x + 0.095f;
        CReverb::_L_ear = {c - 0.095f, y, l.z};
        CReverb::_R_ear = {c + 0.095f, y, l.z};
        enforce_room_constraints(kListenerMoved, v);
        mark_every_engine();
        break;
    }
    case 143:
    case 144:
        (ix == 143 ? _golden_ratio : _constrain_ratio) = switch_value(v);
        // Passing the present width as if it had just been set makes the room meet the changed
        // ratio rule at once.
        enforce_room_constraints(kRoomWidth, CReverb::_room_size.x);
        mark_every_engine();
        break;
    case 146:
        delay_all_chans = switch_value(v) ? 1 : 0;
        // Switching on copies the current channel's setting to all channels of all engines, so
        // they start out equal. Switching off leaves the channels as they are.
        if (delay_all_chans) {
            if (CChannel* c = channel_at(current_chan_ix)) {
                const bool on = c->chan_new.delay_for_expression != 0;
                apply_everywhere(CEngineRequest(CEngineRequest::kDelayForExpression, on));
            }
        }
        mark_every_engine();
        break;
    case 147:
        keyswitch_all_chans = switch_value(v) ? 1 : 0;
        if (keyswitch_all_chans) {
            if (CChannel* c = channel_at(current_chan_ix))
                apply_everywhere(CEngineRequest(CEngineRequest::kKeyswitchStart, c->chan_new.keyswitch_start));
        }
        mark_every_engine();
        break;
    case 148:
        // The first switch of the pair can change only while the second is on; otherwise the write
        // leaves it alone. Turning the second off doesn't clear the first.
        if (midi_enable_pair[1])
            midi_enable_pair[0] = switch_value(v) ? 1 : 0;
        dirty = 1;
        break;
    case 149:
        midi_enable_pair[1] = switch_value(v) ? 1 : 0;
        dirty = 1;
        break;
    case 150:
        midi_cc_all_chans = switch_value(v) ? 1 : 0;
        if (!midi_cc_all_chans)
            break;
        // The current channel's whole controller map becomes the map of all channels, carried by
        // value in the request, so a posted copy doesn't depend on the source channel.
        if (CChannel* src = channel_at(current_chan_ix)) {
            CEngineRequest r(CEngineRequest::kControllerMap, 0);
            memcpy(r.map, src->chan_new.cc_map, sizeof(r.map));
            apply_everywhere(r);
        }
        mark_every_engine();
        break;
    default:
        break;
    }
}

// Undoes the setter's conversions. Switches read as 0 or 1, and a missing channel or an unlisted
// index reads as 0.
float CSynthCore::get_synth_param_unscaled(ParamIx ix_)
{
    const int32_t ix = param_ix_of(ix_);
    if (ix >= 122 && ix <= 137) {
        CChannel* c = channels[ix - 122];
        return c && c->chan_new.ignore_bank_program ? 1.0f : 0.0f;
    }
    switch (ix) {
    case 70:
        return _tuning_hz_target;
    case 79: {
        CChannel* c = channel_at(current_chan_ix);
        return c && c->chan_new.delay_for_expression ? 1.0f : 0.0f;
    }
    case 82:
        // 82 to 85 can only be read: the setter has no case for them and ignores a write.
        return static_cast<float>(program_list.size());
    case 83:
        return 2.7f;
    case 84:
        return 5.0f;
    case 85:
        return 3.0f;
    case 138:
        return CReverb::_room_size.x;
    case 139:
        return CReverb::_room_size.y;
    case 140:
        return CReverb::_room_size.z;
    case 141:
        // Adds back the ear offset that the setter took off, giving the middle of the head.
        return CReverb::_L_ear.x + 0.095f;
    case 142:
        return CReverb::_L_ear.y;
    case 143:
        return _golden_ratio ? 1.0f : 0.0f;
    case 144:
        return _constrain_ratio ? 1.0f : 0.0f;
    case 146:
        return delay_all_chans ? 1.0f : 0.0f;
    case 147:
        return keyswitch_all_chans ? 1.0f : 0.0f;
    case 148:
        return midi_enable_pair[0];
    case 149:
        return midi_enable_pair[1];
    case 150:
        return midi_cc_all_chans ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

void CSynthCore::set_param_midi_cc(int param_id, float cc, int chan)
{
    if (std::isnan(cc))
        return;
    if (midi_enable_pair[0] && midi_enable_pair[1]) {
        // A negative index means that the parameter has no MIDI-enable parameter to go with it.
        int m = CInstrProgram::get_param_ix_midi_enable_for(param_id);
        // A controller that rounds to -1 switches the enable parameter off and any other switches
        // it on: -1 writes 0, 7 writes 1.
        if (m >= 0)
            set_param(m, round_half_down(cc, -1) == -1 ? 0.0f : 1.0f, -1, -1, -1, true);
    }
    // In this mode chan is not used: the assignment goes to all channels of all engines.
    if (midi_cc_all_chans) {
        CEngineRequest r(CEngineRequest::kControllerAssign, 0);
        r.param_id = param_id;
        r.cc = cc;
        apply_everywhere(r);
        return;
    }
    if (CChannel* c = channel_at(chan))
        if (c->set_param_midi_cc(param_id, cc))
            dirty = 1;
}
