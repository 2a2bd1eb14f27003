#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>
#include <string>

#include "engine/ParamIx.h"
#include "engine/ProgramCopyStorage.h"
#include "engine/TalQueue.h"
#include "engine/TalvexEvent.h"
#include "programs/InstrProgram.h"

class CSynthCore;
class CChannelOld;
class CVoiceNew;

// The new-engine half of one MIDI channel: controller state, program and playing
// mode, MIDI meaning and the queues of the new engine.
class CChannelNew
{
public:
    static constexpr int kCcRows = 132;
    static constexpr int kCcSlots = 8;

    CChannelNew(CSynthCore* core, int channel_ix, CChannelOld* old_part);
    virtual ~CChannelNew();
    CChannelNew(const CChannelNew&) = delete;
    CChannelNew& operator=(const CChannelNew&) = delete;

    // Ends all new-engine sound of the channel at once; queued controllers stay.
    void kill();
    // Recomputes the rate-dependent counts and pushes a changed hop into the voices.
    void set_fs_adv(double fs, int adv);
    // Applies a queued controller or pitch bend now and marks it handled; the caller
    // keeps the event.
    void process_simple_event(CSimpleEvent* e);
    // Ends the held note that a note-off names, at the note-off's time.
    void note_off(CSimpleEvent* e);
    // The new engine's meaning of a simple event; takes ownership of it.
    void simple_event(CSimpleEvent* e);
    // Stores a playing-mode, program or channel value on the channel (clipped to the
    // parameter's range when asked); a program's or playing mode's value goes into the
    // channel's private copy unless the engine writes into shared programs.
    void set_param(ParamIx ix, ParamIxType type, float v, bool from_midi, bool clip);
    // A parameter's value on the channel: the target, or the smoothed value.
    float get_param(ParamIx ix, bool smoothed);
    // Makes the channel play a private copy of its program before one of the program's
    // or playing mode's parameters changes. Block processing makes the copy in the
    // storage prepared ahead (copy_storage); true when the channel plays a private copy
    // (or a program nobody else plays) afterwards. False, with nothing changed, when
    // there is no storage or the program does not fit it: the change is then dropped
    // and the message thread asked to prepare anew.
    bool copy_program_on_modify();
    // Selects a playing mode of the current program; an index that is -1 or past the
    // program's modes leaves the channel without a program.
    void set_playing_mode(int mode_ix);
    // Puts a program on the channel at a playing mode; a negative mode or no program
    // leaves the channel without a program.
    void set_program(const CRefcntPtr<CInstrProgram>& prog, int mode_ix, bool reset_vibrato);
    // Sets the vibrato depth and its target to the current playing mode's default
    // (nothing without a playing mode).
    void reset_vibrato();
    // Chooses the program and playing mode that a patch selects in the requested bank
    // (private copies first, then the library; then bank 0); no match changes nothing
    // and returns false (a negative patch clears the channel and counts as chosen).
    bool set_program_from_patch(int8_t patch);
    // The channel's private copy of that name, else the empty program.
    const CRefcntPtr<CInstrProgram>& get_program_from_name(const std::string& name) const;
    // Attaches a new voice of the note's instrument to player event e.
    void attack_voice_setup(CNoteOnEventNew* e, int32_t type);
    // Releases the voices of other notes that have played longer than the hand-over
    // time.
    void release_voices(CVoiceNew* v);
    // The same for the notes other than the one whose chain head is `head`.
    void release_voices_of(const CNoteOnEvent* head);

    // Pitch-wheel capture. A voice's hand-over (at its own sample) is noted here; what
    // it does to the channel (the bend and its glide, the other notes let go) takes
    // effect at the next control tick, the hand-overs since the last tick in the order
    // of their own samples, so that the channel's voices meet it at the same sample
    // however the host cuts its blocks.
    struct CPendingHandOver
    {
        int32_t time;
        float interval;     // semitones from the voice's pitch to its note
        float bend_target;  // the channel's bend target at the hand-over
        int16_t direction;  // the wheel's last direction at the hand-over
        const CNoteOnEvent* head;
    };
    static constexpr int kMaxPendingHandOvers = 128;
    // The capture that a hand-over at `time` with that interval and wheel direction
    // makes of the wheel as the channel stands: its glide mode and the bend it sets.
    // False when it captures nothing.
    bool capture_of(int32_t time, float interval, int16_t direction, int32_t& mode, float& bend_after) const;
    // Notes a hand-over (a full list drops it: the list is never grown).
    void note_hand_over(int32_t time, float interval, const CNoteOnEvent* head);
    // Applies the hand-overs noted since the last tick, in time order.
    void apply_hand_overs();
    // Forgets the hand-overs not applied yet.
    void forget_hand_overs();
    CPendingHandOver pending_hand_overs[kMaxPendingHandOvers];
    int32_t pending_hand_over_count = 0;
    // Counts the ticks that applied hand-overs: a voice's own view of its capture holds
    // until the count moves on.
    uint32_t hand_over_ticks = 0;
    // Spreads a player's start by its place in the section and by chance, on 8-sample
    // steps from its chain head's time.
    static void randomize_note_start_time(CNoteOnEventNew* e, float spread, float legato_factor);
    // A player's start delay within spread samples: by its place in the section (up to
    // half the spread) and by one draw of its own (up to the other half).
    static float start_spread_delay(CNoteOnEventNew* e, float spread);
    // Spreads a player's velocity around the note's velocity by the playing mode's
    // velocity spread.
    void randomize_velocity(CNoteOnEventNew* e);
    // Ends surplus players of the overlapped notes and returns the players below
    // num_players that no kept player uses.
    unsigned free_overlap_players(CNoteOnEventNew* note, CNoteOnEventNew* skip, unsigned keep, unsigned num_players,
                                  unsigned count, CNoteOnEventNew** notes);
    // Applies a completed NRPN (numbers 99 and 98, data 6 and 38) to its parameter.
    void apply_nrpn();
    // Moves the parameters of one controller row of the controller map.
    void apply_controller_map(int row, int value);
    // Renders every playing voice for k samples from the channel's clock.
    void render_voices(int k);
    // The voice that render_voices is rendering (none between voices): a voice it starts
    // begins at its current sample.
    CVoiceNew* rendering_voice = nullptr;

    int16_t bend_state;
    int16_t bend_direction;
    int32_t delay_for_expression;
    int32_t bend_glide_mode;
    CSynthCore* core;
    int32_t connect_gap_max;
    int32_t connect_gap_min;
    int32_t overlap_keep_time;
    CChannelOld* old_part;
    int8_t patch;
    int16_t requested_bank;
    int16_t bank;
    CRefcntPtr<CInstrProgram> program;
    int32_t playing_mode_ix;
    uint8_t ignore_bank_program;
    int8_t keyswitch_start;
    uint8_t is_new_engine;
    double fs;
    int32_t adv;
    uint32_t clock;
    int32_t delay_samples;
    uint32_t overlap_base;
    uint32_t chord_window;
    int32_t last_note_time;
    uint8_t cc130_value;
    uint8_t cc131_value;
    uint8_t had_note;
    int32_t channel_ix;
    int32_t handover_time;
    float bend_at_glide;
    float bend;
    float bend_smoothed;
    float bend_coef;
    uint32_t expr_delay_clock;
    int32_t expr_delay_count;
    CTalQueue<CSimpleEvent*> simple_events;
    CTalQueue<CNoteOnEventNew*> note_ons;
    CTalQueue<CVoiceNew*> voices;
    // Room for at least this many more private copies, and for one in every storage of
    // program_storages, is kept ahead on the message thread: block processing never
    // grows the list (a copy of a new name that finds no room is refused).
    static constexpr size_t kPrivateCopiesAhead = 16;
    std::vector<CRefcntPtr<CInstrProgram>> private_programs;
    // Keeps that room (message thread only: it may allocate).
    void keep_private_copy_room()
    {
        const size_t ahead = std::max(kPrivateCopiesAhead / 2, program_storages.size() + 1);
        if (private_programs.capacity() - private_programs.size() < ahead)
            private_programs.reserve(private_programs.size() + ahead + kPrivateCopiesAhead / 2);
    }
    // The storages a copy made in block processing takes (under the engine's lock), and
    // whether the message thread is to look at them again (set when one was used or
    // found too small). copy_storage has room for any program the channel can choose;
    // program_storages holds one storage made for each library program of which the
    // channel holds no private copy. As every library program is copied at most once
    // (a program chosen again is the channel's copy), block processing finds storage
    // for every copy it makes, however many blocks come before the message thread does.
    struct CNamedCopyStorage
    {
        std::string name;
        CProgramCopyStorage storage;
    };
    CProgramCopyStorage copy_storage;
    std::vector<CNamedCopyStorage> program_storages;
    std::atomic<bool> copy_storage_wanted{true};
    // A channel that goes hands its storages (those it holds) to the channels of engines
    // made later, which take them over when they have none yet: opening instance after
    // instance then neither frees nor makes storages again; the preparation keeps of
    // them only what it would make for a fresh channel. One engine's worth of channels
    // are kept; an older kept set gives way to a newer one. Message thread only; the
    // taking (false when the channel has storages, or none are kept) without the heap.
    void keep_copy_storages_for_later();
    bool take_kept_copy_storages();
    // The storage for a copy of source: the one made for its name, else copy_storage,
    // else any other with room for it; null when none has room. No heap, no lock.
    CProgramCopyStorage* storage_for(const CInstrProgram& source);
    float level;
    float level_target;
    float vibrato;
    float vibrato_target;
    float sustain;
    int16_t nrpn_number;
    int16_t nrpn_data;
    int16_t nrpn_mask;
    int16_t cc_map[kCcRows][kCcSlots];

private:
    void free_note_ons_and_voices();
};
