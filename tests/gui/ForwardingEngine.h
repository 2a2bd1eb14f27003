/*
 * Wraps an engine behind the same interface, so that a test can change single answers while the
 * rest come from a working engine. A call arrives at the wrapper, goes to the same operation of
 * the engine behind it with the same arguments, and the result comes back untouched. The wrapper's
 * only state is the pointer to that engine, and the counting variant adds a tally. Calls the
 * wrapped engine makes on itself don't pass through the wrapper, so an override changes only what
 * callers holding the wrapper see.
 */
#pragma once

#include "engine/ISynthCore.h"

// An engine that hands every call to a real one; tests override single operations to
// make the engine answer what a real one should never answer.
class CForwardingEngine : public ISynthCore
{
public:
    // Keeps the pointer without taking ownership: the caller must pass a live engine and keep it
    // alive as long as the wrapper is called. No forward checks for null. Since a wrapper is
    // itself an ISynthCore, wrappers can be stacked.
    explicit CForwardingEngine(ISynthCore* inner_) : inner(inner_) {}

    void set_current_chan_ix(int channel) override { inner->set_current_chan_ix(channel); }
    // Asks the inner engine again on each call instead of remembering the last value set, so the
    // wrapper can't fall out of step with changes made directly on the inner engine.
    int get_current_chan_ix() override { return inner->get_current_chan_ix(); }
    ParamIx get_param_ix_in_gui_map(ParamIx slot, int program, int mode) override { return inner->get_param_ix_in_gui_map(slot, program, mode); }
    GlobalParamId get_global_param_id(ParamIx ix) override { return inner->get_global_param_id(ix); }
    float unscale_param(int ix, ParamIxType type, int program, float value) override { return inner->unscale_param(ix, type, program, value); }
    // Forwarded separately from unscale_param: a test that overrides one of the two still gets the
    // inner engine's answer from the other.
    float scale_param(int ix, ParamIxType type, int program, float value) override { return inner->scale_param(ix, type, program, value); }
    void set_param(int id, float value, int channel, int mode, int program, bool notify) override { inner->set_param(id, value, channel, mode, program, notify); }
    float get_param(int id, int channel, int mode, int program) override { return inner->get_param(id, channel, mode, program); }
    // The mode pointer goes through as it is, so an override that answers by itself also has to
    // deal with this second result, not just the returned index.
    int get_program_ix(int channel, int* mode) override { return inner->get_program_ix(channel, mode); }
    void set_program_name(int channel, const char* name) override { inner->set_program_name(channel, name); }
    // The buffer comes without its size, so an override that writes its own name must keep to the
    // room its callers provide.
    void get_program_name(int program, char* out) override { inner->get_program_name(program, out); }
    void set_channel_program(int channel, int program) override { inner->set_channel_program(channel, program); }
    void set_channel_playing_mode(int channel, int mode) override { inner->set_channel_playing_mode(channel, mode); }
    int get_multi_channel_view() override { return inner->get_multi_channel_view(); }
    void set_multi_channel_view(int16_t view) override { inner->set_multi_channel_view(view); }
    void delete_program(int channel) override { inner->delete_program(channel); }
    void load_default_program(int channel) override { inner->load_default_program(channel); }
    void save_default_program(int channel) override { inner->save_default_program(channel); }
    void set_keyswitch_start(signed char note) override { inner->set_keyswitch_start(note); }
    int get_keyswitch_start() override { return inner->get_keyswitch_start(); }
    int get_patch(int program, int mode) override { return inner->get_patch(program, mode); }
    int get_bank(int program, int mode) override { return inner->get_bank(program, mode); }
    int get_program_cnt() override { return inner->get_program_cnt(); }
    int get_playing_mode_patch(int program, int mode) override { return inner->get_playing_mode_patch(program, mode); }
    int get_playing_mode_bank(int program, int mode) override { return inner->get_playing_mode_bank(program, mode); }
    int get_playing_mode_cnt(int program) override { return inner->get_playing_mode_cnt(program); }
    void get_playing_mode_name(int program, int mode, char* out) override { inner->get_playing_mode_name(program, mode, out); }
    bool get_synth_is_inited() override { return inner->get_synth_is_inited(); }
    void get_param_name(ParamIx ix, char* out, int mode, int program) override { inner->get_param_name(ix, out, mode, program); }
    int get_dirty() override { return inner->get_dirty(); }
    void set_dirty(int dirty) override { inner->set_dirty(dirty); }
    void set_update_exclusion_display(int update) override { inner->set_update_exclusion_display(update); }
    int get_update_exclusion_display() override { return inner->get_update_exclusion_display(); }
    float get_param_min(int ix) override { return inner->get_param_min(ix); }
    float get_param_max(int ix) override { return inner->get_param_max(ix); }
    void update_instr_ptrs() override { inner->update_instr_ptrs(); }
    void clear_instr_ptrs() override { inner->clear_instr_ptrs(); }
    void kill() override { inner->kill(); }
    void kill_all() override { inner->kill_all(); }
    // The caller's buffers go straight to the inner engine, with no copy or mixing in between.
    bool process(float** outputs, int samples, int channels, bool interleaved, double host_time) override { return inner->process(outputs, samples, channels, interleaved, host_time); }
    void process_sysex(const unsigned char* data, int size) override { inner->process_sysex(data, size); }
    int process_event(signed char* message, int offset, int duration, CTalvexPositionInfo* position) override { return inner->process_event(message, offset, duration, position); }
    bool is_midi_active(int channel) override { return inner->is_midi_active(channel); }
    void set_chunk(const void* data, bool program_only) override { inner->set_chunk(data, program_only); }
    int get_chunk(void** data, bool program_only) override { return inner->get_chunk(data, program_only); }
    void set_bank_name(const char* name) override { inner->set_bank_name(name); }
    void get_bank_name(char* out) override { inner->get_bank_name(out); }
    void on_start(int64_t position) override { inner->on_start(position); }
    void open_help() override { inner->open_help(); }
    bool set_fs(double rate) override { return inner->set_fs(rate); }
    double get_fs() override { return inner->get_fs(); }
    void set_note_info_enabled(bool enabled) override { inner->set_note_info_enabled(enabled); }
    std::string gen_instr_doc(int channel) override { return inner->gen_instr_doc(channel); }
    int get_note_log_active() override { return inner->get_note_log_active(); }
    void set_note_log_active(int active) override { inner->set_note_log_active(active); }
    void set_note_log_msg(const char* text) override { inner->set_note_log_msg(text); }
    void get_note_log_msg(char* out) override { inner->get_note_log_msg(out); }
    void clear_note_log_msg() override { inner->clear_note_log_msg(); }
    std::string get_note_exclude_str(int channel) override { return inner->get_note_exclude_str(channel); }
    void set_note_exclude_str(int channel, const std::string& text) override { inner->set_note_exclude_str(channel, text); }
    void set_note_exclusion(int channel, int note, float value) override { inner->set_note_exclusion(channel, note, value); }

    // Public, so a test's override can do its own part and then call the real engine. Pointing it
    // elsewhere redirects the calls that follow.
    ISynthCore* inner;
};

// A forwarding engine that counts the parameter writes it passes on.
class CCountingEngine : public CForwardingEngine
{
public:
    using CForwardingEngine::CForwardingEngine;
    // Matches the base operation by its parameter types; the last flag's different name has no
    // effect on the override.
    void set_param(int id, float value, int channel, int mode, int program, bool clip) override
    {
        // Counted before the forward and whatever the value, so writing the same value three times
        // adds three.
        ++writes;
        inner->set_param(id, value, channel, mode, program, clip);
    }
    // Counts set_param calls only; changes made through other operations, such as
    // set_note_exclusion or set_chunk, leave it alone. The inherited constructor starts it at 0
    // and nothing here resets it, so a test measuring one step compares the counts before and
    // after.
    int writes = 0;
};
