// What a simple event means to the channel: note-offs end notes, bank select and
// program change choose programs, keyswitches choose playing modes, controllers and
// pitch bend move the channel's controls (at once, or queued behind a note-on that
// they follow closely, to be applied in time order).
#include <cmath>

#include "engine/Channel.h"
#include "engine/GlobalParamsMap.h"
#include "engine/SynthCore.h"
#include "engine/ControllerQueue.h"
#include "engine/rounding.h"
#include "instruments/Instr.h"


void CChannel::simple_event(CSimpleEvent* e)
{
    switch (e->type) {
    case kEventController:
        // All Notes Off (controller 123 with value 0) silences both engine halves. Neither half is
        // given the event, so it is freed here.
        if (e->data == 123 && (e->value & 0xff) == 0) {
            chan_new.kill();
            chan_old.kill();
            CSimpleEvent::free_simple_event(e);
        } else {
            chan_new.simple_event(e);
        }
        break;
    case kEventNoteOff:
    case kEventProgramChange:
    case kEventPitchBend:
    case kEventProgramChangeWithBank:
    case kEventKeyswitch:
        // Each half is handed an event of its own, because the new one takes ownership. The copy
        // is made before chan_old receives the original, and e is not touched after that. If no
        // event can be had for the copy, the new half misses this event and the old one still gets
        // it.
        if (CSimpleEvent* copy = CSimpleEvent::get_simple_event()) {
            *copy = *e;
            chan_new.simple_event(copy);
        }
        chan_old.simple_event(e);
        break;
    default:
        chan_new.simple_event(e);
        break;
    }
    midi_activity_countdown = midi_activity_reload;
}

void CChannelNew::simple_event(CSimpleEvent* e)
{
    // The shift is one second of samples once set_fs_adv has run. It is applied before the event
    // is queued, so notes and controllers keep their distance from each other.
    if (delay_for_expression)
        e->time += static_cast<uint32_t>(delay_samples);
    e->handled = 0;
    switch (e->type) {
    // Cases that return have passed the event on; cases that break are finished with it and reach
    // the free at the end. A new case must do one or the other.
    case kEventNoteOff:
        note_off_in_time(*this, simple_events, e);
        return;
    case kEventController:
        // Controller 0 replaces the upper part of the bank and controller 32 the lower seven bits.
        // From bank 0, value 2 and then value 5 give 256 and then 261. Nothing changes audibly
        // until a program change uses the bank.
        if (e->data == 0) {
            if (!ignore_bank_program)
                requested_bank = static_cast<int16_t>((requested_bank & 0x7F) | ((e->value & 0x7F) * 128));
        } else if (e->data == 32) {
            if (!ignore_bank_program)
                requested_bank = static_cast<int16_t>((requested_bank & 0xFF80) | (e->value & 0x7F));
        } else if (e->data == 130) {
            cc130_value = static_cast<uint8_t>(e->value);
        } else if (e->data == 131) {
            cc131_value = static_cast<uint8_t>(e->value);
        } else {
            // The parameter-number controllers stay in step with the program changes,
            // which apply as they arrive (a program change may wait for one).
            const int c = e->data;
            const bool parameter_number = c == 6 || c == 38 || (c >= 96 && c <= 101);
            queue_or_apply(*this, simple_events, note_ons, clock, e, core->timeline_playing && !parameter_number);
            return;
        }
        break;
    case kEventPitchBend:
        queue_or_apply(*this, simple_events, note_ons, clock, e, core->timeline_playing);
        return;
    case kEventProgramChange:
    case kEventProgramChangeWithBank:
        // Only the plain program change obeys the ignore flag; the one with a bank gets through.
        if (e->type == kEventProgramChange && ignore_bank_program)
            break;
        {
            if (e->value < 0 && requested_bank < 0)
                requested_bank = 0;
            int number = e->data & 0xff;
            // Number 127 chooses the current patch again, which is how a new bank takes effect:
            // with patch 5 playing, it looks for patch 5 in the bank now requested.
            if (number == 127)
                number = patch;
            set_program_from_patch(static_cast<int8_t>(number));
        }
        break;
    case kEventKeyswitch:
        set_playing_mode(static_cast<int8_t>(e->data & 0xff));
        core->set_dirty(1);
        break;
    default:
        break;
    }
    CSimpleEvent::free_simple_event(e);
}

void CChannelNew::note_off(CSimpleEvent* e)
{
    for (auto it = note_ons.begin(); it != note_ons.end(); ++it) {
        CNoteOnEventNew* note = *it;
        // One note-off ends at most one note, the first open one of that pitch in list order. The
        // search stops there even if the note's instrument does not belong to the new engine.
        if (note->length_open == 1 && note->note == e->data) {
            if (auto* instr = dynamic_cast<CInstrNew*>(instrument_of(note->program, note->playing_mode_ix)))
                instr->process_note_off(this, note, e);
            break;
        }
    }
}

void CChannelNew::process_simple_event(CSimpleEvent* e)
{
    if (e->type == kEventNoteOff) {
        note_off(e);
    } else if (e->type == kEventPitchBend) {
        // Dividing by 8192 makes the wheel a fraction: 4096 becomes 0.5 and -8192 becomes -1.
        apply_bend(static_cast<float>(e->data) / 8192.0f, pitch_wheel_range(program), bend, bend_direction, bend_coef);
    } else if (e->type == kEventController) {
        const int value = e->value & 0x7F;
        switch (e->data) {
        // The mask collects one bit for each of the four controllers 99, 98, 6 and 38. With 99 at
        // 16 and 98 at 5 the number becomes 2048 + 5 = 2053.
        case 99:
            nrpn_number = static_cast<int16_t>((nrpn_number & 0x7F) | (value * 128));
            nrpn_mask |= 1;
            break;
        case 98:
            nrpn_number = static_cast<int16_t>((nrpn_number & 0x3F80) | value);
            nrpn_mask |= 2;
            break;
        case 6:
            nrpn_data = static_cast<int16_t>((nrpn_data & 0x7F) | (value * 128));
            nrpn_mask |= 4;
            break;
        case 38:
            nrpn_data = static_cast<int16_t>((nrpn_data & 0x3F80) | value);
            nrpn_mask |= 8;
            // Controller 38 completes the message, so it has to come last. Number, data and mask
            // are cleared whether or not the change was applied, and the next change must send its
            // number again.
            apply_nrpn();
            nrpn_number = nrpn_data = nrpn_mask = 0;
            break;
        default:
            apply_controller_map(e->data, e->value & 0xff);
            break;
        }
    }
    e->handled = 1;
}

void CChannelNew::apply_nrpn()
{
    if (nrpn_mask != 15 || nrpn_number == 0x3F00)
        return;
    // The lower 11 bits name the parameter and the bits above them the request mode: 2053 splits
    // into parameter 5 and mode 1.
    const int g = nrpn_number & ~0xF800;
    if (g > 160)
        return;
    int32_t ix = GlobalParamsMap::get_param_ix(static_cast<GlobalParamId>(g));
    if (ix < 0)
        return;
    const int mode = (nrpn_number >> 11) & 31;
    int id = ix;
    bool clip = GlobalParamsMap::is_param_id_clipped(static_cast<GlobalParamId>(g));
    // The mode moves into the same bits of the index. Clipping by set_param is switched off for
    // it, which is why a native value is held to its range below.
    if (mode != 0) {
        id = (ix & ~kRequestModeMask) | (mode << 11);
        clip = false;
    }
    // Data controller 6 counts whole units and 38 adds 128ths: 64 and 32 give 8224 / 128 = 64.25.
    float value = static_cast<float>(nrpn_data) / 128.0f;
    if (mode == kRequestNative)
        value = core->hold_to_range(ix, param_ix_type(ix), value);
    core->set_param(id, value, channel_ix, -1, -1, clip);
}

void CChannelNew::apply_controller_map(int row, int value)
{
    if (row < 0 || row >= kCcRows)
        return;
    const float v = static_cast<float>(value);
    const float w = v / 127.0f;
    for (int slot = 0; slot < kCcSlots; ++slot) {
        const int16_t p = cc_map[row][slot];
        if (p == -1)
            continue;
        const int32_t ix = param_ix_of(p);
        if (ix >= 0 && ix < kFirstProgramParam + kNumProgramParams) {
            const ParamIxType kind = ix < kFirstProgramParam ? kPlayingModeParam : kProgramParam;
            // A program can close single parameters to MIDI through a flag parameter that rounds
            // to 0. The flags count only while both switches of the core are on, and a parameter
            // without a flag stays open.
            if (program && core->midi_enable_pair[0] && core->midi_enable_pair[1]) {
                int flag = CInstrProgram::get_param_ix_midi_enable_for(p);
                if (flag >= 0 && round_half_down(program->params[flag - kFirstProgramParam], 1) == 0)
                    continue;
            }
            float native = core->hold_to_range(ix, kind, core->unscale_param(p, kind, channel_ix, w));
            set_param(static_cast<ParamIx>(p), kind, native, true, true);
            core->set_dirty(1);
            core->set_update_exclusion_display(1);
        } else if (p == kParamLevel) {
            // The level takes the controller value on its 0 to 127 scale, the vibrato depth the
            // fraction of 127. Both set only the target, leaving the smoothed value to follow.
            level_target = core->hold_to_range(kParamLevel, kChannelParam, v);
            core->set_dirty(1);
        } else if (p == kParamVibratoDepth) {
            vibrato_target = core->hold_to_range(kParamVibratoDepth, kChannelParam, w);
            core->set_dirty(1);
        } else if (p == kParamSustain) {
            sustain = v;
        } else if (ix >= kFirstSynthParam && ix <= 150) {
            core->set_param(ix | kNormalisedFlag, w, channel_ix, -1, -1, true);
        }
    }
}
