#pragma once

#include <cstdint>

#include "engine/TalQueue.h"
#include "engine/TalvexEvent.h"

class CSynthCore;
class CChannelNew;
class CVoiceOld;

// The old-engine half of one MIDI channel: its queues and phrase logic. It sees the
// channel's program, playing mode, patch, bank, level, vibrato and sustain through
// pointers into the new-engine half.
class CChannelOld
{
public:
    CChannelOld(CSynthCore* core, int channel_ix, CChannelNew* new_part);
    ~CChannelOld();
    CChannelOld(const CChannelOld&) = delete;
    CChannelOld& operator=(const CChannelOld&) = delete;

    // Frees every queued note-on chain and destroys every old voice; queued simple
    // events stay.
    void kill();
    // Recomputes the sample-rate counts and pushes a changed hop into the voices.
    void set_fs_adv(double fs, int adv);

    void process_simple_event(CSimpleEvent* e);
    void connect(CTalQueue<CNoteOnEventOld*>::iterator it);
    void transition_select(CNoteOnEventOld* note);
    void schedule_voices(CNoteOnEventOld* note);
    void set_transition_splice(CNoteOnEventOld* splice, int frames);
    // Gives a player event its voice: frames until the note, first frame in the recording.
    bool attack_voice_setup(CNoteOnEventOld* e, int32_t frames, int32_t first_frame);
    void randomize_velocity(CNoteOnEventOld* e);
    void randomize_mod(CNoteOnEventOld* e);
    // Starts a new voice for a player event; false when none could be started.
    bool attack_note_on_voice(CNoteOnEventOld* e);
    // The bit set of player slots free for a new note.
    int32_t free_overlap_players(CNoteOnEventOld* note, CNoteOnEventOld* partner, uint32_t keep, uint32_t players,
                                 uint32_t listed, CNoteOnEventOld** list);
    // Releases the voices of earlier notes when a voice reaches its hand-over point.
    void release_voices(CVoiceOld* caller);
    // The old engine's share of a note-off, program change, keyswitch or pitch bend;
    // takes ownership of the event.
    void simple_event(CSimpleEvent* e);

    int16_t wheel_state;
    int16_t wheel_dir;
    int32_t capture_mode;
    CSynthCore* core;
    int32_t connect_gap;
    // Views of the channel's fields (owned by the new-engine half).
    CRefcntPtr<CInstrProgram>* program;
    int32_t* playing_mode_ix;
    int8_t* patch;
    int16_t* requested_bank;
    uint8_t* ignore_bank_program;
    int8_t* keyswitch_start;
    float* level;
    float* level_target;
    float* vibrato;
    float* vibrato_target;
    float* sustain;
    double fs;
    int32_t adv;
    uint8_t use_old;
    int32_t clock;
    int32_t one_second;
    int32_t delay_for_expression;
    int32_t overlap_floor;
    int32_t chord_window;
    int32_t short_note;
    int32_t last_capture_time;
    int8_t accent_velocity;
    int8_t leap_interval;
    uint8_t capture_armed;
    int32_t handover_time;
    int32_t handover_frames;
    float wheel_at_capture;
    float wheel;
    float bend;
    float bend_coef;
    uint32_t expr_delay_clock;
    int32_t expr_delay_count;
    CTalQueue<CSimpleEvent*> events;
    CTalQueue<CNoteOnEventOld*> note_ons;
    CTalQueue<CVoiceOld*> voices;
    int32_t channel_ix;
    uint8_t had_note;

    // Ends the held note of a note-off and hands the sounding voices of players whose
    // transition into the following note is pending over to that note.
    void note_off(CSimpleEvent* e);
    // Renders every old voice for k samples from the old clock.
    void render_voices(int k);
    // True while a voice plays a copy of a note (made when a voice hands its note to a
    // new voice) whose chain is headed by `head`: the chain must stay until then.
    bool copy_refers_to(const CNoteOnEvent* head);

    // The signed interval weight of the transition choice for an interval taken as a
    // byte (-128 to 127); 0 for 0.
    static float pitch_interval(int interval);
    // The number of players of a note's program (1 to 16) and of its section at the note.
    static int players_of(const CNoteOnEvent* e);
    // The same as the program holds it, fractions included (1 to 16).
    static float players_value_of(const CNoteOnEvent* e);

private:
    // A new player event of note p (p itself while p has no player yet), appended to
    // the chain behind tail; null when the note-on pool gives none.
    CNoteOnEventOld* make_player(CNoteOnEventOld* p, CNoteOnEventOld*& tail, int player_ix);
    // Links a player of an earlier note to the player that continues it.
    static void link_players(CNoteOnEventOld* from, CNoteOnEventOld* to);
    // Draws a player's share of its note's time spread, in samples.
    float draw_time_spread(CNoteOnEventOld* e);
    // The channel's current playing mode; null without a program.
    const CPlayingMode* current_mode() const;
    // Removes a voice from the queue and destroys it into the voice pool.
    void destroy_voice(CVoiceOld* v);
};
