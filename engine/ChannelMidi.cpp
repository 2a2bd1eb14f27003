// What a simple event means to the channel: note-offs end notes, bank select and
// program change choose programs, controllers and pitch bend move the channel's
// controls.
#include "engine/Channel.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"

void CChannel::simple_event(CSimpleEvent* e)
{
    switch (e->type) {
    case kEventController:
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

void CChannel::smooth_controls(unsigned) {}


void CChannelNew::simple_event(CSimpleEvent* e)
{
    if (delay_for_expression)
        e->time += static_cast<uint32_t>(delay_samples);
    e->handled = 0;
    switch (e->type) {
    case kEventNoteOff:
        for (auto it = note_ons.begin(); it != note_ons.end(); ++it) {
            CNoteOnEventNew* note = *it;
            if (note->length_open == 1 && note->note == e->data) {
                if (auto* instr = dynamic_cast<CInstrNew*>(instrument_of(note->program, note->playing_mode_ix)))
                    instr->process_note_off(this, note, e);
                break;
            }
        }
        break;
    case kEventController:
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
            process_simple_event(e);
        }
        break;
    case kEventPitchBend:
        process_simple_event(e);
        break;
    case kEventProgramChange:
    case kEventProgramChangeWithBank:
        if (e->type == kEventProgramChange && ignore_bank_program)
            break;
        {
            if (e->value < 0 && requested_bank < 0)
                requested_bank = 0;
            int number = e->data & 0xff;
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

void CChannelNew::process_simple_event(CSimpleEvent* e)
{
    if (e->type == kEventPitchBend)
        bend = static_cast<float>(e->data) / 8192.0f;
    e->handled = 1;
}

void CChannelNew::copy_program_on_modify() {}
