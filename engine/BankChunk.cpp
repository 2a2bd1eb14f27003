// The saved state of an engine: the bank chunk (programs, channel blocks, tuning, room,
// switches, controller maps, note exclusions) and the single-program chunk.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "engine/Channel.h"
#include "engine/GlobalParamsMap.h"
#include "engine/EngineLocks.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "engine/TextReader.h"
#include "engine/debug_printf.h"
#include "engine/rounding.h"
#include "instruments/Instr.h"
#include "instruments/Pitch2Freq.h"
#include "programs/PlayerPlacement.h"

namespace {
constexpr int32_t kBankChunkMagic = -22225233;
constexpr float kBankChunkVersion = 5.0f;
constexpr uint32_t kMaxBankPrograms = 1024;

float clamp_room(float v)
{
    return std::max(1.0f, std::min(v, 99.0f));
}
}  // namespace

int CSynthCore::get_chunk(void** data, bool program_only)
{
    debug_printf("entering get_chunk\n");
    if (!inited)
        return 0;
    // What block processing posted for shared programs lands first; the programs are
    // then read under this engine's lock (other engines' writers take it too).
    CAllEnginesLock::apply_posted();
    CTalvexMutex engine_lock(engine_mutex);
    CTalvexMutex lock(_mutex_object);
    std::ostringstream out;
    if (program_only) {
        int ix = get_program_ix(current_chan_ix, nullptr);
        if (ix < 0)
            ix = 0;
        if (static_cast<size_t>(ix) >= program_list.size())
            return 0;
        program_list[static_cast<size_t>(ix)]->write_on_stream(out);
        out << '\0';
    } else {
        write_bank(out);
    }
    const std::string text = out.str();
    free(chunk_buffer);
    chunk_buffer = static_cast<unsigned char*>(malloc(text.size() ? text.size() : 1));
    if (!chunk_buffer)
        return 0;
    memcpy(chunk_buffer, text.data(), text.size());
    if (data)
        *data = chunk_buffer;
    debug_printf("exiting get_chunk\n");
    return static_cast<int>(text.size());
}

void CSynthCore::write_bank(std::ostream& out)
{
    uint32_t count = 0;
    for (const CRefcntPtr<CInstrProgram>& p : program_list)
        count += p ? 1 : 0;
    out << kBankChunkMagic << ' ' << kBankChunkVersion << ' ' << count << ' ' << static_cast<int16_t>(midi_enable_pair[0])
        << ' ' << static_cast<int16_t>(midi_enable_pair[1]) << ' ' << '"' << bank_name << '"' << ' ';
    for (const CRefcntPtr<CInstrProgram>& p : program_list)
        if (p)
            p->write_on_stream(out);
    for (CChannel* c : channels)
        c->write_on_stream(out, this);
    out << _tuning_hz_target << ' ' << current_chan_ix << ' ' << multi_channel_view << ' '
        << static_cast<int16_t>(level_on_cc7) << ' ';
    out << 1.0f << ' ' << CReverb::_room_size << ' ' << CReverb::_L_ear << ' ' << CReverb::_R_ear << ' ' << ' ';
    out << (_golden_ratio ? 1 : 0) << ' ' << (_constrain_ratio ? 1 : 0) << ' ' << static_cast<int16_t>(keyswitch_all_chans)
        << ' ' << static_cast<int16_t>(delay_all_chans) << ' ' << static_cast<int16_t>(midi_cc_all_chans) << ' ';
    for (CChannel* c : channels)
        c->write_midi_cc_map_on_stream(out, this);
    // Only instruments that write an exclusion record are counted, so the count always
    // matches the records that follow.
    std::ostringstream records;
    int written = 0;
    for (CInstr* instr : _instrs) {
        if (!instr)
            continue;
        std::ostringstream one;
        instr->write_exclusions_on_stream(one);
        if (!one.str().empty()) {
            records << one.str();
            ++written;
        }
    }
    out << written << '\n';
    out << records.str();
    out << '\n';
}

void CSynthCore::set_chunk(const void* data, bool program_only)
{
    debug_printf("entering set_chunk\n");
    if (!inited)
        return;
    CAllEnginesLock all;  // merges into the programs every engine shares
    processing_enabled = 0;
    const char* text = static_cast<const char*>(data);
    if (text) {
        std::istringstream in{std::string(text)};
        if (program_only) {
            CTalvexMutex lock(_mutex_object);
            int ix = get_program_ix(current_chan_ix, nullptr);
            if (ix < 0)
                ix = 0;
            if (static_cast<size_t>(ix) < program_list.size()) {
                CRefcntPtr<CInstrProgram>& entry = program_list[static_cast<size_t>(ix)];
                if (!entry)
                    entry = CInstrProgram::get();
                if (entry)
                    entry->read_from_stream(in, this);
                make_channels_consistent();
            }
        } else {
            load_bank(in);
        }
    }
    dirty = 1;
    update_exclusion_display = 1;
    processing_enabled = 1;
    debug_printf("exiting set_chunk\n");
}

void CSynthCore::make_channels_consistent()
{
    for (CChannel* c : channels) {
        CChannelNew& n = c->chan_new;
        if (n.program && (n.playing_mode_ix < 0 || static_cast<size_t>(n.playing_mode_ix) >= n.program->playing_modes.size()))
            n.set_playing_mode(n.program->playing_modes.empty() ? -1 : 0);
        c->update_engine_flags();
    }
}

void CSynthCore::load_bank(std::istream& in)
{
    debug_printf("load_bank\n");
    CTalvexMutex lock(_mutex_object);
    CTextReader r(in);
    int32_t first = 0;
    if (!r.read_int(first)) {
        debug_printf("bad preset data so just return\n");
        return;
    }
    float version = 1.0f;
    int32_t count = first;
    if (first == kBankChunkMagic) {
        if (!r.read_float(version) || !r.read_int(count) || count < 0 ||
            static_cast<uint32_t>(count) > kMaxBankPrograms) {
            debug_printf("bad preset data so just return\n");
            return;
        }
    } else if (static_cast<uint32_t>(first) >= 1025u) {
        debug_printf("bad preset data so just return\n");
        return;
    }
    if (version > kBankChunkVersion)
        version = kBankChunkVersion;
    debug_printf("versions:%f program_cnt:%d\n", version, count);

    // Every step below runs only while the text can be read; once a value cannot be
    // read, the rest keeps its current state and the closing steps still run.
    if (version < 3.0999f) {
        midi_enable_pair[0] = midi_enable_pair[1] = 1;
    } else {
        int16_t a = 0, b = 0;
        if (r.read_i16(a) && r.read_i16(b)) {
            midi_enable_pair[0] = a != 0;
            midi_enable_pair[1] = b != 0;
        }
    }
    std::string name;
    if (r.read_quoted(name))
        bank_name = name;

    // Programs, merged into the libraries of every engine.
    CInstrProgramList old_library = program_list;
    program_list.clear();
    for (int32_t i = 0; i < count && r.good(); ++i) {
        CRefcntPtr<CInstrProgram> p = CInstrProgram::get();
        if (!p || !p->read_from_stream(in, this)) {
            r.fail();
            break;
        }
        const CRefcntPtr<CInstrProgram>* like = nullptr;
        for (const CRefcntPtr<CInstrProgram>& o : old_library)
            if (!like && o->name == p->name)
                like = &o;
        if (like) {
            p->reconcile_playing_modes(*like, true);
            p->is_factory = (*like)->is_factory;
        } else if (!p->playing_modes.empty()) {
            for (const CRefcntPtr<CInstrProgram>& o : old_library) {
                if (!o->playing_modes.empty() && o->playing_modes.front()->instr_name == p->playing_modes.front()->instr_name) {
                    p->reconcile_playing_modes(o, true);
                    break;
                }
            }
        }
        incorporate_program_globally(p);
        debug_printf("program_load: %s\n", p->name.c_str());
    }
    for (const CRefcntPtr<CInstrProgram>& o : old_library) {
        if (o->is_factory && !get_program_similar(o)) {
            o->resolve_instruments();
            program_list.push_back(o);
        }
    }
    add_remaining_global_programs();

    for (int c = 0; c < kNumChannels && r.good(); ++c) {
        debug_printf("chan_num:%d\n", c);
        if (!channels[c]->read_from_stream(in, this))
            r.fail();
    }

    // Tuning.
    if (version < 1.0999f) {
        _tuning_hz_target = 440.0f;
        tuning_offset = 0.0f;
    } else if (version >= 2.4999f && version < 2.8999f) {
        float offset = 0;
        if (r.read_float(offset)) {
            offset = std::max(-100.0f, std::min(offset, 100.0f));
            tuning_offset = offset;
            float hz = 440.0f;
            if (pitch2freq.ready) {
                float x = offset + 69.0f;
                int n = std::max(0, std::min(static_cast<int>(std::floor(x)), 127));
                int cents = std::max(0, std::min(static_cast<int>(std::floor((x - std::floor(x)) * 100.0f)), 99));
                hz = pitch2freq.note_freq[n] * pitch2freq.cent_factor[cents];
            }
            _tuning_hz_target = std::max(413.0f, std::min(hz, 467.0f));
        }
    } else {
        float hz = 0;
        if (r.read_float(hz)) {
            _tuning_hz_target = std::max(413.0f, std::min(hz, 467.0f));
            tuning_offset = std::log(_tuning_hz_target / 440.0f) / 0.6931472f * 12.0f + 69.0f - 69.0f;
        }
    }

    if (version >= 2.0999f) {
        int32_t chan = 0;
        int16_t view = 1;
        if (r.read_int(chan) && r.read_i16(view)) {
            current_chan_ix = (chan >= 0 && chan < kNumChannels) ? chan : 0;
            multi_channel_view = view;
        }
    } else {
        current_chan_ix = 0;
        multi_channel_view = 1;
    }

    if (version >= 2.1999f) {
        int16_t cc7 = 0;
        if (r.read_i16(cc7))
            level_on_cc7 = cc7 != 0;
        assign_legacy_controllers(version);
    }
    if (version >= 2.1999f && version < 3.0999f) {
        int16_t ignored = 0;
        r.read_i16(ignored);
    }

    // Room and listener.
    if (static_cast<double>(version) >= 2.5999) {
        float block = 0;
        float v[9];
        bool room_ok = r.read_float(block);
        for (float& x : v)
            room_ok = room_ok && r.read_float(x);
        if (room_ok) {
            CReverb::_room_size = {clamp_room(v[0]), clamp_room(v[1]), clamp_room(v[2])};
            CReverb::_L_ear = {v[3], v[4], v[5]};
            CReverb::_R_ear = {v[6], v[7], v[8]};
        }
    } else {
        CReverb::_room_size = {20.0f, 32.36068f, 12.360681f};
    }
    keep_listener_inside_room();
    reverb.fs = static_cast<float>(fs);
    reverb.adv = adv;
    reverb.clear_rings();
    CReverb::update_virtual_dests();

    if (static_cast<double>(version) >= 2.7999) {
        int32_t golden = 1, constrain = 0;
        if (r.read_int(golden) && r.read_int(constrain)) {
            _golden_ratio = golden != 0;
            _constrain_ratio = constrain != 0;
        }
    } else {
        _golden_ratio = true;
        _constrain_ratio = false;
    }

    if (version >= 3.0999f) {
        int16_t ks = 1, delay = 1;
        if (r.read_i16(ks) && r.read_i16(delay)) {
            keyswitch_all_chans = ks != 0;
            delay_all_chans = delay != 0;
        }
    } else {
        if (version >= 2.9999f) {
            int16_t note = -1;
            if (r.read_i16(note))
                set_keyswitch_start_all_chans(static_cast<signed char>(note & 0xff));
        } else {
            set_keyswitch_start_all_chans(-1);
        }
        keyswitch_all_chans = 1;
        delay_all_chans = 1;
    }
    if (version >= 4.9999f) {
        int16_t all = 1;
        if (r.read_i16(all))
            midi_cc_all_chans = all != 0;
    } else {
        midi_cc_all_chans = 1;
    }

    if (version > 4.9999f) {
        for (CChannel* c : channels)
            if (r.good() && !c->read_midi_cc_map_from_stream(in, this))
                r.fail();
    } else if (version >= 3.0999f) {
        int16_t map[CChannelNew::kCcRows][CChannelNew::kCcSlots];
        bool map_ok = true;
        for (auto& row : map) {
            for (int16_t& slot : row) {
                int16_t id = 0;
                map_ok = map_ok && r.read_i16(id);
                slot = static_cast<int16_t>(id == -1 ? -1 : GlobalParamsMap::get_param_ix(static_cast<GlobalParamId>(id)));
            }
        }
        if (map_ok)
            for (CChannel* c : channels)
                memcpy(c->chan_new.cc_map, map, sizeof(map));
    }
    if (version < 3.9999f)
        for (int c = 0; c < kNumChannels; ++c)
            set_param_midi_cc(kParamSustain, 64, c);

    if (version >= 4.0999f) {
        uint32_t n = 0;
        if (r.read_count(n, 4096)) {
            for (uint32_t i = 0; i < n; ++i) {
                std::string word;
                if (!r.read_word(word))
                    break;
                CInstr* instr = CInstrList::find_instr(word);
                if (!instr)
                    break;
                instr->read_exclusions_from_stream(in);
            }
        }
    }

    for (const CRefcntPtr<CInstrProgram>& p : program_list)
        update_players(reverb, p, static_cast<float>(fs));
    make_channels_consistent();
    for (CSynthCore* e : _instance_list)
        e->set_dirty(1);
    for (CSynthCore* e : _instance_list)
        e->set_update_exclusion_display(1);
}

void CSynthCore::keep_listener_inside_room()
{
    CReverb::make_room_safe();
    const CPos& room = CReverb::_room_size;
    CPos& l = CReverb::_L_ear;
    float cx = std::max(-room.x / 2, std::min(l.x + 0.095f, room.x / 2));
    float y = std::max(0.0f, std::min(l.y, room.y));
    float z = std::max(0.0f, std::min(l.z, room.z));
    CReverb::_L_ear = {cx - 0.095f, y, z};
    CReverb::_R_ear = {cx + 0.095f, y, z};
}

void CSynthCore::assign_legacy_controllers(float version)
{
    auto on_every_channel = [&](auto assign) {
        for (int c = 0; c < kNumChannels; ++c)
            assign(c);
    };
    if (version < 3.0999f) {
        if (level_on_cc7) {
            on_every_channel([&](int c) {
                set_param_midi_cc(kParamLevel, 7, c);
                set_param_midi_cc(20, -1, c);
            });
        } else {
            on_every_channel([&](int c) { set_param_midi_cc(kParamLevel, 11, c); });
            bool qualifies = false;
            for (const CRefcntPtr<CInstrProgram>& p : program_list) {
                if (!p->playing_modes.empty()) {
                    float gain = p->playing_modes.front()->params[0];
                    qualifies = qualifies || gain < -0.1f || gain > 0.1f;
                }
                qualifies = qualifies || round_half_down(p->params[63 - kFirstProgramParam], 1) != 0;
            }
            if (qualifies) {
                on_every_channel([&](int c) { set_param_midi_cc(20, 7, c); });
            } else {
                on_every_channel([&](int c) { set_param_midi_cc(0, 7, c); });
                for (const CRefcntPtr<CInstrProgram>& p : program_list) {
                    p->params[63 - kFirstProgramParam] = 1.0f;
                    p->smooth_countdown = 50;
                }
                on_every_channel([&](int c) { set_param_midi_cc(20, -1, c); });
            }
        }
    }
    if (version < 4.9999f) {
        on_every_channel([&](int c) {
            set_param_midi_cc(kParamVibratoDepth, 1, c);
            set_param_midi_cc(49, 10, c);
        });
    }
}

void CSynthCore::set_bank_name(const char* name)
{
    if (!inited || !name)
        return;
    // The name stands between double quotes in the saved state: it holds none, and it
    // is kept to the length a name buffer holds.
    std::string s(name, strnlen(name, CTextReader::kMaxNameLength));
    std::replace(s.begin(), s.end(), '"', '\'');
    bank_name = s;
    dirty = 1;
}

void CSynthCore::get_bank_name(char* out)
{
    if (!out)
        return;
    if (!inited) {
        out[0] = '\0';
        return;
    }
    size_t n = std::min(bank_name.size(), kNameBufferSize - 1);
    memcpy(out, bank_name.data(), n);
    out[n] = '\0';
}
