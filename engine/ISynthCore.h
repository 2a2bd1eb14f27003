/*
 * Gives the processor and the editor one abstract surface, so neither depends on the engine's
 * concrete type. A parameter request is an int that carries both an index and a request mode:
 * set_param and get_param split it and, for normalised requests, pass the value through
 * unscale_param or scale_param. Names leave through buffers that the caller owns, longer texts
 * partly as std::string.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ParamIx.h"

// Size of the buffers into which the engine copies names (programs, playing modes,
// parameters, the bank); names are never longer than kNameBufferSize - 1 characters.
constexpr size_t kNameBufferSize = 256;

// Host position handed to the engine with every MIDI message.
struct CTalvexPositionInfo
{
    float bpm;
    float time_in_seconds;
    float ppq_position;
};

// The engine's view of the plug-in processor: stored, never called.
class ITalvexProcessor
{
public:
    virtual ~ITalvexProcessor() {}
    virtual void suspend_processing(bool) = 0;
};

// The engine behind one plug-in instance, as the processor and the editor see it.
// A channel argument is 0 to 15; where an operation accepts a negative channel it
// means the current channel.
class ISynthCore
{
public:
    virtual void set_current_chan_ix(int channel) = 0;
    virtual int get_current_chan_ix() = 0;
    // Looks in the program's map first and in the mode's map second; kParamNone means that neither
    // holds the slot or that an index it needed is out of range.
    virtual ParamIx get_param_ix_in_gui_map(ParamIx slot, int program, int mode) = 0;
    virtual GlobalParamId get_global_param_id(ParamIx ix) = 0;
    // CSynthCore reads the third argument as a channel, whose current program and playing mode
    // must exist for their parameters to be converted; otherwise the value comes back unchanged.
    virtual float unscale_param(int ix, ParamIxType type, int program, float value) = 0;
    virtual float scale_param(int ix, ParamIxType type, int program, float value) = 0;
    // CSynthCore uses the last argument as its clip flag and ignores mode and program: the write
    // goes to what the channel currently plays.
    virtual void set_param(int id, float value, int channel, int mode, int program, bool notify) = 0;
    virtual float get_param(int id, int channel, int mode, int program) = 0;
    virtual int get_program_ix(int channel, int* mode) = 0;
    virtual void set_program_name(int channel, const char* name) = 0;
    virtual void get_program_name(int program, char* out) = 0;
    virtual void set_channel_program(int channel, int program) = 0;
    virtual void set_channel_playing_mode(int channel, int mode) = 0;
    virtual int get_multi_channel_view() = 0;
    virtual void set_multi_channel_view(int16_t view) = 0;
    virtual void delete_program(int channel) = 0;
    virtual void load_default_program(int channel) = 0;
    virtual void save_default_program(int channel) = 0;
    virtual void set_keyswitch_start(signed char note) = 0;
    virtual int get_keyswitch_start() = 0;
    virtual int get_patch(int program, int mode) = 0;
    virtual int get_bank(int program, int mode) = 0;
    virtual int get_program_cnt() = 0;
    virtual int get_playing_mode_patch(int program, int mode) = 0;
    virtual int get_playing_mode_bank(int program, int mode) = 0;
    virtual int get_playing_mode_cnt(int program) = 0;
    virtual void get_playing_mode_name(int program, int mode, char* out) = 0;
    virtual bool get_synth_is_inited() = 0;
    // out needs kNameBufferSize bytes; an index without a name leaves an empty string.
    virtual void get_param_name(ParamIx ix, char* out, int mode, int program) = 0;
    virtual int get_dirty() = 0;
    virtual void set_dirty(int dirty) = 0;
    virtual void set_update_exclusion_display(int update) = 0;
    virtual int get_update_exclusion_display() = 0;
    virtual float get_param_min(int ix) = 0;
    // A maximum of 0 can mean that no range is recorded for the index, so it is not a limit to
    // clamp by.
    virtual float get_param_max(int ix) = 0;
    virtual void update_instr_ptrs() = 0;
    virtual void clear_instr_ptrs() = 0;
    virtual void kill() = 0;
    virtual void kill_all() = 0;
    virtual bool process(float** outputs, int samples, int channels, bool interleaved, double host_time) = 0;
    virtual void process_sysex(const unsigned char* data, int size) = 0;
    virtual int process_event(signed char* message, int offset, int duration, CTalvexPositionInfo* position) = 0;
    virtual bool is_midi_active(int channel) = 0;
    virtual void set_chunk(const void* data, bool program_only) = 0;
    virtual int get_chunk(void** data, bool program_only) = 0;
    virtual void set_bank_name(const char* name) = 0;
    virtual void get_bank_name(char* out) = 0;
    virtual void on_start(int64_t position) = 0;
    virtual void open_help() = 0;
    virtual bool set_fs(double rate) = 0;
    virtual double get_fs() = 0;
    virtual void set_note_info_enabled(bool enabled) = 0;
    virtual std::string gen_instr_doc(int channel) = 0;
    virtual int get_note_log_active() = 0;
    virtual void set_note_log_active(int active) = 0;
    // Appends to the log; a text that does not fit whole is left out rather than cut.
    virtual void set_note_log_msg(const char* text) = 0;
    // Reading also empties the log, even when out is null.
    virtual void get_note_log_msg(char* out) = 0;
    virtual void clear_note_log_msg() = 0;
    virtual std::string get_note_exclude_str(int channel) = 0;
    virtual void set_note_exclude_str(int channel, const std::string& text) = 0;
    // Instruments are shared between engines, so an exclusion set here applies in every instance
    // that plays the same one.
    virtual void set_note_exclusion(int channel, int note, float value) = 0;
    virtual ~ISynthCore() {}
};
