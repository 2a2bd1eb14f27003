#pragma once

#include <atomic>
#include <pthread.h>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <list>
#include <new>
#include <ostream>
#include <string>

#include "engine/EngineRequests.h"
#include "engine/GlobalParamsMap.h"
#include "engine/ISynthCore.h"
#include "engine/Reverb.h"
#include "engine/SinWin.h"
#include "engine/StaticPool.h"
#include "engine/talvex_mutex.h"
#include "instruments/SynthWins.h"
#include "programs/InstrList.h"
#include "programs/InstrProgramList.h"

class CChannel;
struct CProgramCopyRoom;
class CInstr;
struct CBankChunkData;
struct CStagedProgram;

// The engine behind one plug-in instance: 16 MIDI channels, the program library, the
// output stage with its two delay rings, the sample clock, the saved-state buffer and
// the note log. All engines of the process are chained in one instance list.
class CSynthCore : public ISynthCore
{
public:
    static constexpr int kNumChannels = 16;

    // Prints the creation line and builds an engine for the processor.
    static CSynthCore* create_instance(ITalvexProcessor* processor);

    explicit CSynthCore(ITalvexProcessor* processor);
    ~CSynthCore() override;
    // An engine takes about a megabyte, most of it the room rings. The block of the
    // last engine destroyed is kept for the next one (its pages still mapped), so that
    // opening another instance does not fault in and clear fresh pages, nor closing one
    // unmap them. Message thread only, like construction and destruction.
    static void* operator new(std::size_t size, std::align_val_t align);
    static void operator delete(void* block, std::size_t size, std::align_val_t align);
    CSynthCore(const CSynthCore&) = delete;
    CSynthCore& operator=(const CSynthCore&) = delete;

    // The channel of that number, or null when the number is outside 0..15 or the
    // channel does not exist. A negative number stands for the current channel.
    CChannel* channel_at(int channel);

    // Selects one of the supported rates and updates the channels; false and no
    // change for any other rate.
    bool set_fs_only(double fs);
    // Builds the factory programs into the process-wide program library.
    void init_programs(CReverb& room, CPos room_size, float fs);

    // Program library: every engine of the process shares program objects.
    // A program's values as they stand become its smoothed values: a program that
    // libraries share is smoothed by no engine's block processing (several engines
    // would write it at once), so it enters a library settled.
    static void settle_smoothing(CInstrProgram& program);
    // Appends the program to every initialised engine's library that holds no similar
    // program.
    static void add_program_globally(const CRefcntPtr<CInstrProgram>& program);
    // Merges a freshly built or read program into this library and, where it is new
    // to the process, into the others.
    void incorporate_program_globally(const CRefcntPtr<CInstrProgram>& program);
    // Appends the shared programs of the other engines that this library lacks.
    void add_remaining_global_programs();
    // The library's program of the same name, else one with a playing mode of the
    // program's first patch and bank, else the empty program.
    const CRefcntPtr<CInstrProgram>& get_program_similar(const CRefcntPtr<CInstrProgram>& program);
    // The first library program of exactly that name (its index in *index), else the
    // empty program and -1.
    const CRefcntPtr<CInstrProgram>& get_program_from_name(std::string name, int* index);
    // The first library program with a playing mode of that patch and bank (the mode's
    // index in *mode), else the empty program and -1; a patch or bank of -1 finds
    // nothing.
    const CRefcntPtr<CInstrProgram>& get_program_from_patch(int8_t patch, int16_t bank, int* mode);
    // Parameter access.
    void set_channel_param_unscaled(ParamIx ix, ParamIxType type, float v, int chan, bool clip);
    // v held to the table range of a playing-mode, program or channel parameter (the
    // gain and the level included; the sustain pedal keeps its raw value). Every value
    // that MIDI or a normalised request asks for passes here before it takes effect, so
    // no controller can reach a level beyond the fader's end.
    float hold_to_range(int32_t ix, ParamIxType type, float v);
    void set_synth_param_unscaled(ParamIx ix, float v);
    float get_synth_param_unscaled(ParamIx ix);
    void set_delay_for_expression_all_chans(bool on);
    // Assigns controller row cc to a parameter on a channel, or on every channel of
    // every engine while assignments apply to all channels.
    void set_param_midi_cc(int param_id, float cc, int chan);
    // Applies a change to every channel of this engine and of every other engine: the
    // others directly when the caller holds CAllEnginesLock, through their request
    // boxes when the caller is this engine's block processing.
    void apply_everywhere(const CEngineRequest& request);
    // Whether a set_param request with this id can write into another engine (this
    // engine's lock held).
    bool param_write_reaches_other_engines(int id);
    // Applies one request to the channels of this engine (its lock held).
    void apply_request(const CEngineRequest& request);
    // Applies what other engines posted (this engine's lock held).
    void apply_requests();
    // On the message thread, outside the engines' locks: prepares the storage of a
    // private program copy for every channel that asks for it (its storage was used or
    // found too small, or it never had one), and with every_channel for every channel
    // whose storage is too small for the programs it can choose by now. Nothing from
    // block processing.
    void prepare_copy_storages(bool every_channel = false);
    // Makes every channel ask for its storage to be checked at the next preparation
    // (when the programs it can choose may have grown); lock-free.
    void ask_copy_storage_checks();
    // The room a copy storage needs for the programs this engine's channels can choose:
    // the library's, the channels' current programs and their private copies (this
    // engine's lock held).
    CProgramCopyRoom copy_room_needed();
    // set_channel_program without the preparation (the caller holds the locks or
    // prepares afterwards).
    void choose_channel_program(int channel, int program);
    // Saved state.
    void write_bank(std::ostream& out);
    // Applies a bank chunk that was read whole (under the engine's locks).
    void apply_bank(CBankChunkData& data);
    // The program chunk: read outside the engine's locks, applied under them.
    bool read_program_chunk(std::istream& in, CStagedProgram& staged);
    void apply_program_chunk(CStagedProgram& staged);
    void assign_legacy_controllers(float version);
    // The offset in semitones from 440 Hz at which a tuning plays.
    static float tuning_semitones(float hz);
    // Every channel with a program plays one of its playing modes, on the right engine.
    void make_channels_consistent();
    // The lowest patch (0-127) that no playing mode of any engine's library uses with
    // exactly this bank; -1 when all are taken (bank -1 gives 0).
    int first_unused_patch(int16_t bank);
    // The instrument of a channel's current playing mode, or null.
    CInstr* channel_instrument(int channel);
    // Sets the keyswitch start of all 16 channels of this engine.
    void set_keyswitch_start_all_chans(signed char note);
    // Which room dimension changed (or that the listener moved).
    enum ERoomChange : int32_t { kRoomWidth = 0, kRoomLength = 1, kRoomHeight = 2, kListenerMoved = 3 };
    // Applies a change of one room dimension or of the listener's position: keeps the
    // room within 99 m (by the ratio switches), the listener and every channel's
    // section inside the room, and lays out every channel's players again.
    void enforce_room_constraints(ERoomChange change, float value);
    // Releases the program library and deletes the channels.
    void clear_core();

    // ISynthCore
    void set_current_chan_ix(int channel) override;
    int get_current_chan_ix() override;
    ParamIx get_param_ix_in_gui_map(ParamIx slot, int program, int mode) override;
    GlobalParamId get_global_param_id(ParamIx ix) override;
    float unscale_param(int ix, ParamIxType type, int program, float value) override;
    float scale_param(int ix, ParamIxType type, int program, float value) override;
    void set_param(int id, float value, int channel, int mode, int program, bool notify) override;
    float get_param(int id, int channel, int mode, int program) override;
    int get_program_ix(int channel, int* mode) override;
    void set_program_name(int channel, const char* name) override;
    void get_program_name(int program, char* out) override;
    void set_channel_program(int channel, int program) override;
    void set_channel_playing_mode(int channel, int mode) override;
    int get_multi_channel_view() override;
    void set_multi_channel_view(int16_t view) override;
    void delete_program(int channel) override;
    void load_default_program(int channel) override;
    void save_default_program(int channel) override;
    void set_keyswitch_start(signed char note) override;
    int get_keyswitch_start() override;
    int get_patch(int program, int mode) override;
    int get_bank(int program, int mode) override;
    int get_program_cnt() override;
    int get_playing_mode_patch(int program, int mode) override;
    int get_playing_mode_bank(int program, int mode) override;
    int get_playing_mode_cnt(int program) override;
    void get_playing_mode_name(int program, int mode, char* out) override;
    bool get_synth_is_inited() override;
    void get_param_name(ParamIx ix, char* out, int mode, int program) override;
    int get_dirty() override;
    void set_dirty(int dirty) override;
    void set_update_exclusion_display(int update) override;
    int get_update_exclusion_display() override;
    float get_param_min(int ix) override;
    float get_param_max(int ix) override;
    void update_instr_ptrs() override;
    void clear_instr_ptrs() override;
    void kill() override;
    void kill_all() override;
    bool process(float** outputs, int samples, int channels, bool interleaved, double host_time) override;
    void process_sysex(const unsigned char* data, int size) override;
    int process_event(signed char* message, int offset, int duration, CTalvexPositionInfo* position) override;
    bool is_midi_active(int channel) override;
    void set_chunk(const void* data, bool program_only) override;
    // set_chunk telling whether the text was read whole and applied; false when it was
    // refused (nothing changed) or the engine is not initialised. The processor keeps
    // its own part of a state only with an engine text that was taken.
    bool restore_chunk(const void* data, bool program_only);
    // Called by the processor before a block's MIDI: whether the host's transport plays
    // and, when it does, the timeline position (in samples) of the block's first
    // sample. While it plays, the event grid, the note grid and the control ticks
    // count from the host's timeline (engine/SynthCoreTimeline.cpp).
    void follow_timeline(bool playing, int64_t position);
    // Samples rendered into the output rings and not delivered yet.
    uint32_t samples_ahead() const
    {
        const uint32_t a = static_cast<uint32_t>(reverb.write_pos - reverb.read_pos) & static_cast<uint32_t>(reverb.ring_mask);
        return a > kMaxSamplesAhead ? 0 : a;
    }
    // Rendering runs in steps of 4: at most 3 samples wait for the next block.
    static constexpr uint32_t kMaxSamplesAhead = 3;
    int get_chunk(void** data, bool program_only) override;
    void set_bank_name(const char* name) override;
    void get_bank_name(char* out) override;
    void on_start(int64_t position) override;
    void open_help() override;
    bool set_fs(double rate) override;
    double get_fs() override;
    void set_note_info_enabled(bool enabled) override;
    std::string gen_instr_doc(int channel) override;
    int get_note_log_active() override;
    void set_note_log_active(int active) override;
    void set_note_log_msg(const char* text) override;
    void get_note_log_msg(char* out) override;
    void clear_note_log_msg() override;
    std::string get_note_exclude_str(int channel) override;
    void set_note_exclude_str(int channel, const std::string& text) override;
    void set_note_exclusion(int channel, int note, float value) override;

    // Fields
    uint8_t midi_enable_pair[2];
    CReverb reverb;
    ITalvexProcessor* processor;
    CInstrProgramList program_list;
    CChannel* channels[kNumChannels];
    int64_t start_position;
    uint8_t inited;
    uint32_t sample_clock;
    double host_time;
    float tuning_offset;
    // The text of the last chunk get_chunk handed out; its storage serves the next one.
    std::string chunk_buffer;
    int32_t current_chan_ix;
    std::string bank_name;
    // Set by any engine's thread for the control panel's poll.
    std::atomic<int32_t> dirty;
    std::atomic<int32_t> update_exclusion_display;
    int32_t note_log_active;
    char note_log[512];
    int32_t note_log_length;
    uint8_t note_info_enabled;
    uint32_t tick_countdown;
    // The host's timeline: added to the engine time of a note, it puts the note on the
    // 8-sample grid of the timeline (0 or 4; 0 while no timeline was followed).
    uint32_t note_grid_phase;
    // Whether the last block came with a playing transport, the timeline position of
    // that block's first sample and of the first sample after it.
    bool timeline_playing;
    int64_t timeline_block;
    int64_t timeline_next;
    int16_t multi_channel_view;
    uint8_t keyswitch_all_chans;
    uint8_t delay_all_chans;
    uint8_t midi_cc_all_chans;
    uint8_t processing_enabled;
    uint8_t level_on_cc7;
    double fs;
    int32_t adv;
    const int16_t* sin_win;
    // Scratch of the new-engine period synthesis, used by one voice after another on
    // the audio thread: gain ramps and the overlap tail of the previous transform.
    alignas(32) float ramp_buf[512];
    alignas(32) float tail_buf[1024];

    // Keeps the message thread's engine calls and the block processing apart.
    CTalvexMutexObject engine_mutex;
    // The thread running this engine's block processing (or MIDI entry) and how deep,
    // set by CBlockProcessingScope under engine_mutex. Kept here rather than in
    // thread-local storage, which a module loaded at run time gets from the heap on a
    // thread's first use.
    std::atomic<pthread_t> processing_thread{};
    std::atomic<int> processing_depth{0};
    // Changes that other engines' block processing posted to this engine.
    CEngineRequestBox requests;

    // The user's guide, opened as a local file: under the first existing of the user's
    // and the system's data folders (engine/DataFolders.h), else under the fixed folder.
    static std::string help_path();

    // Process-wide statics, built when the module is loaded.
    static GlobalParamsMap _global_params_map;
    static CSinWin _sin_win_11025;
    static CSinWin _sin_win_22050;
    static CSinWin _sin_win_44100;
    static CSinWin _sin_win_48000;
    static CSinWin _sin_win_88200;
    static CSinWin _sin_win_96000;
    static CSinWin _sin_win_176400;
    static CSinWin _sin_win_192000;
    static CStaticPool _voice_pool;
    // The outer lock of every write into another engine (engine/EngineLocks.h).
    static CTalvexMutexObject _cross_engine_mutex;
    // Playing-mode indexes that block processing recorded for shared programs.
    static CSharedModeWrites _shared_mode_writes;
    static CTalvexMutexObject _mutex_object;
    static CSynthWins _synthwins;
    static CInstrList _instrs;
    static bool _golden_ratio;
    // Written by whichever engine changes the tuning (also from block processing, by a
    // controller) and read by every engine's smoothing: atomic.
    static std::atomic<float> _tuning_hz_target;
    static bool _constrain_ratio;
    static std::list<CSynthCore*> _instance_list;
};

// Builds the "file://" URL of a local path, percent-encoding what a URL cannot hold.
std::string file_url_from_path(const std::string& path);
