#include "old_engine/ChannelOld.h"

#include "engine/ChannelNew.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"
#include "old_engine/VoiceOld.h"

CChannelOld::CChannelOld(CSynthCore* core_, int channel_ix_, CChannelNew* n)
    : wheel_state(2), wheel_dir(0), capture_mode(0), core(core_), connect_gap(0),
      program(&n->program), playing_mode_ix(&n->playing_mode_ix), patch(&n->patch),
      requested_bank(&n->requested_bank), ignore_bank_program(&n->ignore_bank_program),
      keyswitch_start(&n->keyswitch_start), level(&n->level), level_target(&n->level_target),
      vibrato(&n->vibrato), vibrato_target(&n->vibrato_target), sustain(&n->sustain), fs(0.0), adv(0),
      use_old(0), clock(0), one_second(0), delay_for_expression(0), overlap_floor(0), chord_window(0),
      short_note(0), last_capture_time(0), accent_velocity(100), leap_interval(5), capture_armed(0),
      handover_time(0), handover_frames(0), wheel_at_capture(0.0f), wheel(0.0f), bend(0.0f),
      bend_coef(0.0f), expr_delay_clock(0), expr_delay_count(0), events(2000), note_ons(500), voices(300),
      channel_ix(channel_ix_), had_note(0)
{
    set_fs_adv(core->get_fs(), core->adv);
}

CChannelOld::~CChannelOld()
{
    while (!events.empty())
        CSimpleEvent::free_simple_event(events.pop_front());
    kill();
}

void CChannelOld::kill()
{
    for (auto it = note_ons.begin(); it != note_ons.end(); ++it)
        free_note_on_chain(*it);
    note_ons.clear();
    for (auto it = voices.begin(); it != voices.end(); ++it) {
        CVoiceOld* v = *it;
        // A copy that a voice kept at a hand-over belongs to the voice alone.
        CNoteOnEventOld* owned = v->event && v->event->nm_old.voice_owned ? v->event : nullptr;
        CVoiceOld::destroy(v);
        if (owned)
            CNoteOnEvent::free_note_on_event(owned);
    }
    voices.clear();
    capture_armed = 0;
    wheel_state = 2;
}

void CChannelOld::set_fs_adv(double fs_, int adv_)
{
    fs = fs_;
    adv = adv_;
    connect_gap = static_cast<int32_t>(fs_ * static_cast<double>(0.06f));
    one_second = static_cast<int32_t>(fs_);
    overlap_floor = static_cast<int32_t>(fs_ * static_cast<double>(0.1f));
    chord_window = static_cast<int32_t>(fs_ * static_cast<double>(0.025f));
    short_note = static_cast<int32_t>(fs_ * static_cast<double>(0.3f));
    handover_time = static_cast<int32_t>(fs_ * static_cast<double>(0.1f));
    handover_frames = adv_ > 0 ? static_cast<int32_t>((static_cast<float>(fs_) / static_cast<float>(adv_)) * 0.1f) : 0;
    accent_velocity = 100;
    leap_interval = 5;
    for (auto it = voices.begin(); it != voices.end(); ++it) {
        CVoiceOld* v = *it;
        if (v->hop != adv_) {
            v->hop = adv_;
            v->fs = fs_;
        }
    }
}


void CChannelOld::render_voices(int k)
{
    // A voice may add a voice (a wide legato step handed to a new voice), which may grow
    // the ring and move its slots: the walk goes by distance from the first voice and
    // reads the size again after every voice, so a voice added is rendered too.
    for (uint32_t i = 0; i < voices.size(); ++i)
        voices.at_offset(i)->process(k, static_cast<unsigned>(clock));
}

bool CChannelOld::copy_refers_to(const CNoteOnEvent* head)
{
    for (uint32_t i = 0; i < voices.size(); ++i) {
        const CNoteOnEventOld* e = voices.at_offset(i)->event;
        if (e && e->nm_old.voice_owned && (e->head == head || e == head))
            return true;
    }
    return false;
}

