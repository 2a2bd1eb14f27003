/*
 * Sets up, silences and tears down the new-engine half of a channel, and turns the sample rate
 * into the sample counts that its note handling compares against. The destructor and kill share
 * one routine that frees the note-on chains and then the voices; kill keeps the program and the
 * queued events, which the destructor drops as well. Apart from delay_samples the counts start at
 * zero, so set_fs_adv has to run before they mean anything.
 */
#include "engine/ChannelNew.h"

#include "engine/SynthCore.h"
#include "instruments/Instr.h"
#include "instruments/VoiceNew.h"
#include "programs/PlayerPlacement.h"

const CRefcntPtr<CInstrProgram> NULL_INSTR_PROGRAM_PTR;

CChannelNew::CChannelNew(CSynthCore* core_, int channel_ix_, CChannelOld* old_part_)
    : bend_state(2), bend_direction(0), delay_for_expression(0), bend_glide_mode(0), core(core_),
      connect_gap_max(0), connect_gap_min(0), overlap_keep_time(0), old_part(old_part_), patch(-1),
      requested_bank(-1), bank(-1), program(NULL_INSTR_PROGRAM_PTR), playing_mode_ix(-1),
      ignore_bank_program(1), keyswitch_start(-1), is_new_engine(0), fs(0.0), adv(0), clock(0),
      delay_samples(static_cast<int32_t>(core_->get_fs())), overlap_base(0), chord_window(0),
      last_note_time(0), cc130_value(0), cc131_value(0), had_note(0), channel_ix(channel_ix_),
      handover_time(0), bend_at_glide(0.0f), bend(0.0f), bend_smoothed(0.0f), bend_coef(0.0f),
      expr_delay_clock(0), expr_delay_count(0), simple_events(1000), note_ons(500), voices(1000),
      level(90.0f), level_target(90.0f), vibrato(0.75f), vibrato_target(0.75f), sustain(0.0f),
      nrpn_number(0), nrpn_data(0), nrpn_mask(0)
{
    for (auto& row : cc_map)
        for (int16_t& slot : row)
            slot = -1;
    private_programs.reserve(kPrivateCopiesAhead);
    core->set_dirty(1);
}

CChannelNew::~CChannelNew()
{
    while (!simple_events.empty())
        CSimpleEvent::free_simple_event(simple_events.pop_front());
    // Voices go back through their instruments while the channel still holds its program and
    // private copies, so this stays ahead of releasing those.
    free_note_ons_and_voices();
    had_note = 0;
    private_programs.clear();
    program.release();
    keep_copy_storages_for_later();
}

void CChannelNew::free_note_ons_and_voices()
{
    for (auto it = note_ons.begin(); it != note_ons.end(); ++it)
        free_note_on_chain(*it);
    note_ons.clear();
    for (auto it = voices.begin(); it != voices.end(); ++it) {
        CVoiceNew* v = *it;
        if (v && v->instr)
            v->instr->free_voice(v);
        else
            destroy_voice_new(v);
    }
    voices.clear();
}

void CChannelNew::kill()
{
    free_note_ons_and_voices();
    had_note = 0;
    // Noted hand-overs point at chain heads that have just been freed, so they must not survive to
    // the next tick.
    forget_hand_overs();
    core->set_dirty(1);
    bend_state = 2;
}

void CChannelNew::set_fs_adv(double fs_, int adv_)
{
    fs = fs_;
    adv = adv_;
    // At 48000 Hz the gap, overlap base and hand-over time become 4800 samples, the overlap keep
    // time 14400 and the chord window 1200.
    connect_gap_max = static_cast<int32_t>(fs_ * static_cast<double>(0.1f));
    connect_gap_min = 0;
    overlap_keep_time = static_cast<int32_t>(fs_ * static_cast<double>(0.3f));
    delay_samples = static_cast<int32_t>(fs_);
    overlap_base = static_cast<uint32_t>(fs_ * 0.1);
    chord_window = static_cast<uint32_t>(fs_ * static_cast<double>(0.025f));
    handover_time = static_cast<int32_t>(fs_ * static_cast<double>(0.1f));
    update_players(core->reverb, program, static_cast<float>(fs_));
    for (auto it = voices.begin(); it != voices.end(); ++it) {
        CVoiceNew* v = *it;
        if (v && v->adv != adv_) {
            v->adv = adv_;
            v->fs = fs_;
        }
    }
}
