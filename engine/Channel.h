#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "engine/ChannelNew.h"
#include "engine/talvex_mutex.h"
#include "old_engine/ChannelOld.h"

class CSynthCore;
struct CChannelBlockData;
struct CCcMapData;

// One MIDI channel of an engine: the new-engine half and the old-engine half side by
// side, and the channel's MIDI-activity indicator.
class CChannel
{
public:
    CChannel(CSynthCore* core, int channel_ix);
    virtual ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Assigns controller row cc to the parameter id on this channel (a parameter has
    // at most one controller per channel; a full row's last slot is replaced); true
    // when the map changed.
    bool set_param_midi_cc(int param_id, float cc);
    // Recomputes both halves for a sample rate and hop.
    void set_fs_adv(double fs, int adv);

    // Renders the channel for count samples from engine time start: the new engine,
    // then the old engine, each over its queued events in time order.
    void process(int count, unsigned start);
    // Returns the finished voices of both engines.
    void process_outputs();
    // The two halves of process_outputs: the finished voices of each engine.
    void return_new_voices();
    void return_old_voices();
    // Frees everything queued and sounding and resets the bend and glide state.
    void on_start();
    // Receives a simple event from the MIDI entry and owns it from then on.
    void simple_event(CSimpleEvent* e);
    // The channel block: written at the newest version, read from every version. Reading
    // (parse_block) changes nothing; applying a block read whole re-establishes the
    // channel (program from its patch and bank, empty controller map, the engine's
    // rate). read_from_stream does both and is false, changing nothing, when the text
    // ended early.
    void write_on_stream(std::ostream& out, CSynthCore* core);
    bool read_from_stream(std::istream& in, CSynthCore* core);
    static bool parse_block(std::istream& in, CChannelBlockData& block);
    void apply_block(CChannelBlockData& block, CSynthCore* core);
    // The restored channel's program from its patch: none when the patch names none.
    void choose_restored_program(int8_t patch);
    // The controller-map block: 132 rows of 8 external parameter numbers, read into the
    // parameters they stand for.
    void write_midi_cc_map_on_stream(std::ostream& out, CSynthCore* core);
    bool read_midi_cc_map_from_stream(std::istream& in, CSynthCore* core);
    static bool parse_cc_map(std::istream& in, CCcMapData& map);
    void apply_cc_map(const CCcMapData& map);
    // Decides which engine plays the current playing mode from its instrument's version.
    void update_engine_flags();
    // Drops the private copy of that name and, when the channel plays a program of that
    // name, puts prog on it.
    void replace_program(const std::string& name, const CRefcntPtr<CInstrProgram>& prog, int mode_ix);
    // Resolves (or clears) the instruments of the channel's programs by name.
    void update_instr_ptrs();
    void clear_instr_ptrs();
    // Smooths the channel's controls at a control tick.
    void smooth_controls(unsigned tick);

    CChannelNew chan_new;
    CChannelOld chan_old;
    CTalvexMutexObject midi_mutex;
    int32_t midi_activity_countdown;
    int32_t midi_activity_reload;
    // Note-ons entered on the channel since it was built or restarted: each note's
    // cursor into the random table starts by it.
    uint32_t notes_entered = 0;
};
