#pragma once

#include <cstdint>

#include "engine/RandTab.h"
#include "engine/StaticPool.h"
#include "instruments/NoteModelFields.h"
#include "old_engine/NoteModelFieldsOld.h"
#include "programs/InstrProgram.h"

class CVoiceNew;
class CVoiceOld;

// Event types of the simple events.
enum : uint8_t {
    kEventNoteOff = 8,
    kEventNoteOn = 9,
    kEventController = 11,
    kEventProgramChange = 12,
    kEventPitchBend = 14,
    kEventProgramChangeWithBank = 101,
    kEventKeyswitch = 102,
};

// A note-off, controller, program change, pitch bend or keyswitch, stamped with its
// sample-clock time. Taken from and returned to a process-wide pool.
struct CSimpleEvent
{
    uint8_t type = 0;
    uint8_t channel = 0;
    uint8_t handled = 0;
    uint32_t time = 0;
    int16_t data = 0;
    int16_t value = 0;

    static CSimpleEvent* get_simple_event();
    static void free_simple_event(CSimpleEvent* event);

    static CStaticPool _simple_event_pool;
    // The queued messages one engine may hold at once; the pool is grown ahead for every
    // engine when it is made (the initial pool covers two).
    static constexpr unsigned kPerEngine = 8000;
};

// A note-on and what the note models attach to it. A queued note-on heads a chain of
// player events (one per player of the section, linked through `next`) and is linked
// to the previous (`partner`) and the next (`next_note`) connected note.
struct CNoteOnEvent
{
    uint8_t type = 0;
    uint8_t channel = 0;
    uint8_t handled = 0;
    uint32_t time = 0;
    int16_t note = 0;
    int8_t velocity = 0;
    uint8_t length_open = 0;
    int16_t interval = 0;
    int32_t voice_msg_type = 0;
    uint8_t transition_kind = 0;
    uint8_t connected = 0;
    uint8_t transition_selected = 0;
    uint8_t scheduled = 0;
    int16_t cc_pair = 0;
    uint8_t open_for_connect = 0;
    int32_t gap_after_prev = 0;
    uint8_t release_requested = 0;
    uint8_t player_ix = 0;
    int8_t player_pos = 0;
    uint8_t note_state = 0;
    uint8_t active_players = 0;
    uint8_t active_voices = 0;
    uint32_t player_mask = 0;
    uint32_t handed_over_mask = 0;
    int16_t old_desc_ix = 0;
    CNoteModelFieldsNew nm_new;
    CNoteModelFieldsOld nm_old;
    float bpm = -1.0f;
    float ppq_position = -1.0f;
    float time_in_seconds = -1.0f;
    int32_t block_offset = -1;
    int16_t desc_ix = -1;
    CRefcntPtr<CInstrProgram> program;
    int8_t playing_mode_ix = -1;
    void* voice = nullptr;  // a CVoiceNew in the new engine, a CVoiceOld in the old
    CNoteOnEvent* next = nullptr;
    CNoteOnEvent* head = nullptr;
    float desc_dists[16];
    int16_t desc_slots[16];
    int32_t partner_kind = 0;
    int32_t transition_state = 0;
    CNoteOnEvent* partner = nullptr;
    CNoteOnEvent* next_note = nullptr;
    uint32_t length = 0;
    // Set on the note a trill ends on: it keeps its trill connection kind but takes over
    // no further step, so it is done when its voice ends.
    uint8_t trill_ended = 0;
    // This note's cursor into the random table: its start (given when the note-on is
    // entered, copied to its players) and the draws made so far.
    uint32_t rand_start = 0;
    uint32_t rand_count = 0;
    // New engine: the sample at which this player's voice played its last period out
    // (0 while it has not).
    uint32_t ended_at = 0;

    CNoteOnEvent();

    // The number of player events in this event's chain (its section's players on this
    // note), counted from the chain head.
    int chain_size() const
    {
        int c = 0;
        for (const CNoteOnEvent* p = head ? head : this; p && c < 256; p = p->next)
            ++c;
        return c;
    }
    // The next random value of this player event: its note's cursor, offset by the
    // player's index.
    float draw_rand() { return rand_tab_draw(player_rand_start(), rand_count); }
    // Where this player's draws start in the table.
    uint32_t player_rand_start() const { return rand_start + player_ix * kRandPlayerStride; }

    // Note states.
    enum : uint8_t { kWaiting = 0, kSounding = 1, kDone = 2, kEnded = 3 };
    // The transition kind of a note that takes over a voice and goes on (a trill step).
    static constexpr uint8_t kTransitionTakeOver = 6;

    static CNoteOnEvent* get_note_on_event();
    // Unlinks one event (not its chain), releases its program and returns its block.
    static void free_note_on_event(CNoteOnEvent* event);
    void set_done();
    // A player whose voice ended or that found no voice: done, unless it is a take-over
    // that goes on (a trill step).
    void set_done_unless_take_over();

    static CStaticPool _note_on_event_pool;
    // The note records one engine may hold at once (16 channels of 16 players, each with
    // the notes it connects and the notes queued behind them); grown ahead like the
    // simple events.
    static constexpr unsigned kPerEngine = 4000;
};

// The new engine's view of a note-on record.
struct CNoteOnEventNew : CNoteOnEvent
{
    CVoiceNew* get_voice() const { return static_cast<CVoiceNew*>(voice); }
    CNoteOnEventNew* next_player() const { return static_cast<CNoteOnEventNew*>(next); }

    // On a chain head: hands the candidate descriptors of slots first .. end - 1 out to
    // the note's player events, the chosen one to the head and the following ones in
    // turn to the other players. Returns the last slot handed out.
    int assign_desc_ixs_to_events(int first, int end, int chosen, bool set_desc_ix);
};

// The old engine's view of a note-on record.
struct CNoteOnEventOld : CNoteOnEvent
{
    CVoiceOld* get_voice() const { return static_cast<CVoiceOld*>(voice); }
    CNoteOnEventOld* next_player() const { return static_cast<CNoteOnEventOld*>(next); }
};

// Frees a note-on and every player event chained behind it.
void free_note_on_chain(CNoteOnEvent* head);
