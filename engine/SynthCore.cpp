#include "engine/SynthCore.h"

#include <cstdio>
#include <cstring>

#include "engine/Channel.h"
#include "engine/DataFolders.h"
#include "engine/EngineLocks.h"
#include "engine/TalvexEvent.h"
#include "engine/VoicePool.h"
#include "engine/debug_printf.h"
#include "engine/SampleRates.h"
#include "engine/open_document.h"
#include "programs/PlayerPlacement.h"

// Built at load in this order: the global parameter map, the instance list, the hop
// constants, the eight window tables in
// ascending rate order, the voice pool, the process-wide mutex, the synthesis windows.
GlobalParamsMap CSynthCore::_global_params_map;
static const bool s_global_params_filled = (GlobalParamsMap::add_standard_entries(), true);
std::list<CSynthCore*> CSynthCore::_instance_list;
const int32_t ADV11025 = 128;
const int32_t ADV22050 = 256;
const int32_t ADV48000 = 556;
const int32_t ADV88200 = 1024;
const int32_t ADV96000 = 1116;
const int32_t ADV176400 = 2048;
const int32_t ADV192000 = 2228;
CSinWin CSynthCore::_sin_win_11025(11025.0, ADV11025);
CSinWin CSynthCore::_sin_win_22050(22050.0, ADV22050);
CSinWin CSynthCore::_sin_win_44100(44100.0, 512);
CSinWin CSynthCore::_sin_win_48000(48000.0, ADV48000);
CSinWin CSynthCore::_sin_win_88200(88200.0, ADV88200);
CSinWin CSynthCore::_sin_win_96000(96000.0, ADV96000);
CSinWin CSynthCore::_sin_win_176400(176400.0, ADV176400);
CSinWin CSynthCore::_sin_win_192000(192000.0, ADV192000);
CStaticPool CSynthCore::_voice_pool(static_cast<int>(kVoiceBlockSize), kVoicePoolCount, kVoiceBlockAlign);
CTalvexMutexObject CSynthCore::_cross_engine_mutex;
CSharedModeWrites CSynthCore::_shared_mode_writes;
CTalvexMutexObject CSynthCore::_mutex_object;
CSynthWins CSynthCore::_synthwins;
CInstrList CSynthCore::_instrs;
bool CSynthCore::_golden_ratio = true;
bool CSynthCore::_constrain_ratio = false;

std::string CSynthCore::help_path()
{
    return find_data_folder("Help", "/Library/Application Support/TalvexEnsemble/Help/") +
           "TalvexEnsembleUsersGuide.pdf";
}

CSynthCore* CSynthCore::create_instance(ITalvexProcessor* processor)
{
    debug_printf("SynthCoreCreateInstance\n");
    CSynthCore* core = new CSynthCore(processor);
    core->prepare_copy_storages();  // outside the locks the construction took
    return core;
}

CSynthCore::CSynthCore(ITalvexProcessor* processor_)
    : midi_enable_pair{0, 0}, processor(processor_), start_position(0), inited(0), sample_clock(0),
      host_time(-1.0), tuning_offset(0.0f), current_chan_ix(0), dirty(0),
      update_exclusion_display(0), note_log_active(0), note_log_length(0), note_info_enabled(0),
      tick_countdown(0), note_grid_phase(0), timeline_playing(false), timeline_block(0), timeline_next(0),
      multi_channel_view(1), keyswitch_all_chans(1), delay_all_chans(1),
      midi_cc_all_chans(1), processing_enabled(0), level_on_cc7(1), fs(44100.0), adv(512),
      sin_win(_sin_win_44100.table)
{
    note_log[0] = '\0';
    debug_printf("SynthCore constructore\n");
    for (CChannel*& c : channels)
        c = nullptr;

    // Joining the process changes the room of every engine and merges programs into
    // the shared ones.
    CAllEnginesLock all(this);

    // Every new engine resets the process-wide room and listener (its own rings were
    // cleared when they were made).
    CReverb::set_room_defaults();
    CReverb::update_virtual_dests();

    bank_name = "TalvexEnsemble";
    start_position = 0;

    _instance_list.push_back(this);
    // The pools grow here, on the message thread, so that block processing finds the
    // voices and events of its largest sections without growing them (a full pool
    // refuses).
    const unsigned engines = static_cast<unsigned>(_instance_list.size());
    _voice_pool.reserve_total(engines * kVoicesPerEngine);
    CSimpleEvent::_simple_event_pool.reserve_total(engines * CSimpleEvent::kPerEngine);
    CNoteOnEvent::_note_on_event_pool.reserve_total(engines * CNoteOnEvent::kPerEngine);
    inited = 1;
    keyswitch_all_chans = 1;
    delay_all_chans = 1;
    init_programs(reverb, CReverb::_room_size, static_cast<float>(fs));
    for (int i = 0; i < kNumChannels; ++i)
        channels[i] = new CChannel(this, i);
    for (int i = 0; i < kNumChannels; ++i) {
        if (!channels[i]->chan_new.program)
            choose_channel_program(i, i == 0 ? 0 : -1);
    }
    set_fs_only(fs);
    reverb.fs = static_cast<float>(fs);
    reverb.adv = adv;
    dirty = 1;
    update_exclusion_display = 1;
}

CSynthCore::~CSynthCore()
{
    {
        CAllEnginesLock all;
        _instance_list.remove(this);
    }
    clear_core();
}

void CSynthCore::clear_core()
{
    CTalvexMutex lock(engine_mutex);
    for (auto& p : program_list)
        p.release();
    program_list.clear();
    for (CChannel*& c : channels) {
        CChannel* channel = c;
        c = nullptr;
        delete channel;
    }
    inited = 0;
    dirty = 1;
}

CChannel* CSynthCore::channel_at(int channel)
{
    if (channel < 0)
        channel = current_chan_ix;
    if (channel < 0 || channel >= kNumChannels)
        return nullptr;
    return channels[channel];
}

bool CSynthCore::set_fs_only(double rate)
{
    // One window table for each rate of the list, in its order.
    CSinWin* const tables[] = {&_sin_win_11025, &_sin_win_22050, &_sin_win_44100,  &_sin_win_48000,
                               &_sin_win_88200, &_sin_win_96000, &_sin_win_176400, &_sin_win_192000};
    static_assert(sizeof(tables) / sizeof(tables[0]) == kNumSampleRates, "a window table for each rate");
    const int ix = sample_rate_index(rate);
    CSinWin* table = ix >= 0 ? tables[ix] : nullptr;
    if (!table)
        return false;
    fs = table->fs;
    adv = table->adv;
    sin_win = table->table;
    for (CChannel* c : channels) {
        if (c)
            c->set_fs_adv(fs, adv);
    }
    tick_countdown = 0;
    return true;
}

bool CSynthCore::set_fs(double rate)
{
    CAllEnginesLock all;  // the room's virtual destinations are the process's
    if (!set_fs_only(rate))
        return false;
    reverb.fs = static_cast<float>(fs);
    reverb.adv = adv;
    reverb.clear_rings();
    CReverb::update_virtual_dests();
    for (CChannel* c : channels) {
        if (c)
            c->set_fs_adv(fs, adv);
    }
    // The taps of the programs that no channel plays now follow the rate as well: a
    // program chosen later plays the delays it was last laid out with, and those of
    // another rate would put its reflections elsewhere in time (and its comb
    // elsewhere in the spectrum).
    for (const CRefcntPtr<CInstrProgram>& p : program_list)
        update_players(reverb, p, static_cast<float>(fs));
    for (CChannel* c : channels)
        if (c)
            for (const CRefcntPtr<CInstrProgram>& p : c->chan_new.private_programs)
                update_players(reverb, p, static_cast<float>(fs));
    return true;
}

double CSynthCore::get_fs()
{
    return fs;
}

GlobalParamId CSynthCore::get_global_param_id(ParamIx ix)
{
    return GlobalParamsMap::get_global_param_id(ix);
}

void CSynthCore::set_current_chan_ix(int channel)
{
    CTalvexMutex lock(engine_mutex);
    if (!inited || channel < 0 || channel >= kNumChannels)
        return;
    current_chan_ix = channel;
    dirty = 1;
    update_exclusion_display = 1;
}

int CSynthCore::get_current_chan_ix()
{
    return inited ? current_chan_ix : 0;
}

bool CSynthCore::get_synth_is_inited()
{
    return inited != 0;
}

int CSynthCore::get_dirty()
{
    return dirty;
}

void CSynthCore::set_dirty(int d)
{
    dirty = d;
}

void CSynthCore::set_update_exclusion_display(int update)
{
    update_exclusion_display = update;
}

int CSynthCore::get_update_exclusion_display()
{
    return update_exclusion_display;
}

int CSynthCore::get_multi_channel_view()
{
    return multi_channel_view;
}


void CSynthCore::set_note_info_enabled(bool enabled)
{
    note_info_enabled = enabled ? 1 : 0;
}

std::string file_url_from_path(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char ch : path) {
        bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                     ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~';
        if (plain) {
            url += static_cast<char>(ch);
        } else {
            url += '%';
            url += hex[ch >> 4];
            url += hex[ch & 15];
        }
    }
    return url;
}

void CSynthCore::open_help()
{
    std::string url = file_url_from_path(help_path());
    open_document(url.c_str());
}
