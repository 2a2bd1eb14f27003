// The saved state of an engine: the bank chunk (programs, channel blocks, tuning, room,
// switches, controller maps, note exclusions) and the single-program chunk.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "engine/Channel.h"
#include "engine/GlobalParamsMap.h"
#include "engine/EngineLocks.h"
#include "engine/SavedState.h"
#include "engine/StringOutBuf.h"
#include "engine/SynthCore.h"
#include "engine/TextReader.h"
#include "engine/debug_printf.h"
#include "engine/populate_pages.h"
#include "engine/rounding.h"
#include "instruments/Instr.h"
#include "instruments/Pitch2Freq.h"
#include "programs/PlayerPlacement.h"

namespace {
constexpr int32_t kBankChunkMagic = -22225233;
constexpr float kBankChunkVersion = 5.0f;
constexpr uint32_t kMaxBankPrograms = 1024;
// Room made at once for the text of a state (the factory bank's is about 75 KB).
constexpr size_t kChunkRoom = 128 * 1024;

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
    const CInstrProgram* program = nullptr;
    if (program_only) {
        int ix = get_program_ix(current_chan_ix, nullptr);
        if (ix < 0)
            ix = 0;
        if (static_cast<size_t>(ix) >= program_list.size())
            return 0;
        program = program_list[static_cast<size_t>(ix)].get();
        if (!program)
            return 0;
    }
    // Written straight into the text the engine keeps and hands out. Its first room is
    // made in one piece, its pages brought in with one call, rather than doubled from
    // nothing with a page fault for each page of every size.
    if (chunk_buffer.capacity() < kChunkRoom) {
        chunk_buffer.reserve(kChunkRoom);
        populate_pages(&chunk_buffer[0], chunk_buffer.capacity());
    }
    CStringOutBuf buf(chunk_buffer);
    std::ostream out(&buf);
    if (program_only) {
        program->write_on_stream(out);
        out << '\0';
    } else {
        write_bank(out);
    }
    buf.finish();
    if (data)
        *data = &chunk_buffer[0];
    debug_printf("exiting get_chunk\n");
    return static_cast<int>(chunk_buffer.size());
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
    // Every registered instrument is counted; instruments of the old format write no
    // record, and the reader ends the section where the records end.
    int count_instrs = 0;
    for (CInstr* instr : _instrs)
        count_instrs += instr ? 1 : 0;
    out << count_instrs << '\n';
    out.flush();
    for (CInstr* instr : _instrs)
        if (instr)
            instr->write_exclusions_on_stream(out);
    out << '\n';
}

namespace {
// Whether the text ends here, white space aside.
bool ends_here(CTextReader& r)
{
    if (r.at_end())
        return true;
    debug_printf("bad preset data: text beyond the end of the layout\n");
    return false;
}

// Reads one program record into the staged program, with the controller assignments
// an old record asks for.
bool read_staged_program(std::istream& in, CStagedProgram& staged)
{
    return staged.program && staged.program->read_from_stream(in, nullptr, &staged.controllers);
}

// Reads the whole bank chunk into plain data, changing nothing else. False at the first
// value that cannot be read: a chunk counts only when it reads whole, that is up to
// the last field its version holds. The note-exclusion section alone may end early:
// its count also counts instruments that write no record, and a word that names no
// loaded instrument ends it.
bool parse_bank(std::istream& in, CBankChunkData& d)
{
    debug_printf("load_bank\n");
    CTextReader r(in);
    int32_t first = 0;
    int32_t count = 0;
    bool header_ok = r.read_int(first);
    if (header_ok && first == kBankChunkMagic)
        header_ok = r.read_float(d.version) && r.read_int(count) && count >= 0 &&
                    static_cast<uint32_t>(count) <= kMaxBankPrograms;
    else if (header_ok)
        header_ok = static_cast<uint32_t>(first) < 1025u;
    if (!header_ok) {
        debug_printf("bad preset data so just return\n");
        return false;
    }
    if (first != kBankChunkMagic)
        count = first;
    const float v = d.version = std::min(d.version, kBankChunkVersion);
    debug_printf("versions:%f program_cnt:%d\n", v, count);

    if (v >= 3.0999f && (!r.read_i16(d.midi_enable[0]) || !r.read_i16(d.midi_enable[1])))
        return false;
    if (!r.read_quoted(d.bank_name))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        CStagedProgram staged;
        staged.program = CInstrProgram::get();
        if (!read_staged_program(in, staged))
            return false;
        d.programs.push_back(std::move(staged));
    }
    for (CChannelBlockData& block : d.channels)
        if (!CChannel::parse_block(in, block))
            return false;
    if (v >= 1.0999f && !r.read_float(d.tuning))
        return false;
    if (v >= 2.0999f && (!r.read_int(d.current_chan) || !r.read_i16(d.view)))
        return false;
    if (v >= 2.1999f && !r.read_i16(d.level_on_cc7))
        return false;
    int16_t ignored = 0;
    if (v >= 2.1999f && v < 3.0999f && !r.read_i16(ignored))
        return false;
    if (static_cast<double>(v) >= 2.5999) {
        float block_version = 0;
        CPos* pos[3] = {&d.room, &d.l_ear, &d.r_ear};
        if (!r.read_float(block_version))
            return false;
        for (CPos* p : pos)
            if (!r.read_float(p->x) || !r.read_float(p->y) || !r.read_float(p->z))
                return false;
    }
    if (static_cast<double>(v) >= 2.7999 && (!r.read_int(d.golden) || !r.read_int(d.constrain)))
        return false;
    if (v >= 3.0999f) {
        if (!r.read_i16(d.keyswitch_all) || !r.read_i16(d.delay_all))
            return false;
    } else if (v >= 2.9999f && !r.read_i16(d.keyswitch_start)) {
        return false;
    }
    if (v >= 4.9999f && !r.read_i16(d.cc_all))
        return false;
    const int maps = v > 4.9999f ? CBankChunkData::kNumChannels : (v >= 3.0999f ? 1 : 0);
    d.maps.resize(static_cast<size_t>(maps));
    for (CCcMapData& map : d.maps)
        if (!CChannel::parse_cc_map(in, map))
            return false;
    // An older layout ends here: text beyond it (a damaged version number read as an
    // older one) refuses the chunk.
    if (v < 4.0999f)
        return ends_here(r);
    uint32_t n = 0;
    if (!r.read_count(n, 4096))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        std::string word;
        if (!r.read_word(word))
            break;
        CInstr* instr = CInstrList::find_instr(word);
        if (!instr)
            break;
        CExclusionRecord record;
        if (!instr->read_exclusions_from_stream(in, record))
            return false;
        record.instr = instr;
        d.exclusions.push_back(std::move(record));
    }
    // Every record the count announces was read: the layout ends here too.
    return d.exclusions.size() < n || ends_here(r);
}
}  // namespace

void CSynthCore::set_chunk(const void* data, bool program_only)
{
    restore_chunk(data, program_only);
}

bool CSynthCore::restore_chunk(const void* data, bool program_only)
{
    debug_printf("entering set_chunk\n");
    if (!inited)
        return false;
    // The text is read outside the engines' locks, so the audio thread keeps playing
    // meanwhile; only a text that read whole is then applied, under the locks.
    const char* text = static_cast<const char*>(data);
    CBankChunkData bank;
    CStagedProgram program;
    bool whole = false;
    if (text) {
        std::istringstream in{std::string(text)};
        if (program_only)
            whole = read_program_chunk(in, program);
        else
            whole = parse_bank(in, bank);
    }
    {
        CAllEnginesLock all;  // the merge writes the programs every engine shares
        processing_enabled = 0;
        if (whole && program_only)
            apply_program_chunk(program);
        else if (whole)
            apply_bank(bank);
        dirty = 1;
        update_exclusion_display = 1;
        processing_enabled = 1;
        // The restored programs may be shared with other engines: each checks its
        // copy storages against them at its next preparation (the processor's timer).
        if (whole)
            for (CSynthCore* e : _instance_list)
                e->ask_copy_storage_checks();
    }
    prepare_copy_storages();
    debug_printf("exiting set_chunk\n");
    return whole;
}

bool CSynthCore::read_program_chunk(std::istream& in, CStagedProgram& staged)
{
    // The record is read over a copy of the library program it replaces, so the values
    // an older record does not carry stay as they were, as when reading in place.
    {
        CTalvexMutex lock(_mutex_object);
        int ix = get_program_ix(current_chan_ix, nullptr);
        if (ix < 0)
            ix = 0;
        if (static_cast<size_t>(ix) >= program_list.size())
            return false;
        staged.program = CInstrProgram::get();
        if (staged.program && program_list[static_cast<size_t>(ix)])
            staged.program->deep_copy(program_list[static_cast<size_t>(ix)]);
    }
    return read_staged_program(in, staged);
}

void CSynthCore::apply_program_chunk(CStagedProgram& staged)
{
    int ix = get_program_ix(current_chan_ix, nullptr);
    if (ix < 0)
        ix = 0;
    if (static_cast<size_t>(ix) >= program_list.size())
        return;
    CRefcntPtr<CInstrProgram>& entry = program_list[static_cast<size_t>(ix)];
    if (!entry)
        entry = CInstrProgram::get();
    if (!entry)
        return;
    // The library's object itself takes the record: instances that share it see it.
    CInstrProgram::assign_controllers(this, staged.controllers);
    entry->deep_copy(staged.program);
    entry->playing_modes.swap(staged.program->playing_modes);
    entry->smooth_countdown = staged.program->smooth_countdown;
    make_channels_consistent();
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

float CSynthCore::tuning_semitones(float hz)
{
    // A stored tuning outside the tuning parameter's range plays at the nearest end of
    // it (a tuning of 0 Hz or below has no pitch).
    hz = std::max(413.0f, std::min(hz, 467.0f));
    return std::log(hz / 440.0f) / 0.6931472f * 12.0f;
}

void CSynthCore::apply_bank(CBankChunkData& d)
{
    const float version = d.version;
    if (version >= 3.0999f) {
        midi_enable_pair[0] = d.midi_enable[0] != 0;
        midi_enable_pair[1] = d.midi_enable[1] != 0;
    } else {
        midi_enable_pair[0] = midi_enable_pair[1] = 1;
    }
    bank_name = d.bank_name;

    // Programs, merged into the libraries of every engine.
    CInstrProgramList old_library = program_list;
    program_list.clear();
    for (CStagedProgram& staged : d.programs) {
        CInstrProgram::assign_controllers(this, staged.controllers);
        const CRefcntPtr<CInstrProgram>& p = staged.program;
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

    for (int c = 0; c < kNumChannels; ++c) {
        debug_printf("chan_num:%d\n", c);
        channels[c]->apply_block(d.channels[c], this);
    }

    // Tuning, as stored.
    if (version < 1.0999f) {
        _tuning_hz_target = 440.0f;
        tuning_offset = 0.0f;
    } else if (version >= 2.4999f && version < 2.8999f) {
        const float offset = d.tuning;
        tuning_offset = offset;
        float hz = 440.0f;
        if (pitch2freq.ready) {
            const double x = static_cast<double>(offset) + 69.0;
            const double note = std::max(0.0, std::min(std::floor(x), 127.0));
            const double cents = std::max(0.0, std::min(std::floor((x - std::floor(x)) * 100.0), 99.0));
            hz = pitch2freq.note_freq[static_cast<int>(note)] * pitch2freq.cent_factor[static_cast<int>(cents)];
        }
        _tuning_hz_target = hz;
    } else {
        _tuning_hz_target = d.tuning;
        tuning_offset = tuning_semitones(_tuning_hz_target) + 69.0f - 69.0f;
    }

    if (version >= 2.0999f) {
        current_chan_ix = (d.current_chan >= 0 && d.current_chan < kNumChannels) ? d.current_chan : 0;
        multi_channel_view = d.view;
    } else {
        current_chan_ix = 0;
        multi_channel_view = 1;
    }
    if (version >= 2.1999f) {
        level_on_cc7 = d.level_on_cc7 != 0;
        assign_legacy_controllers(version);
    }

    // Room and listener, as stored; rooms above 99 m are held to 99 m.
    if (static_cast<double>(version) >= 2.5999) {
        CReverb::_room_size = {std::min(d.room.x, 99.0f), std::min(d.room.y, 99.0f), std::min(d.room.z, 99.0f)};
        CReverb::_L_ear = d.l_ear;
        CReverb::_R_ear = d.r_ear;
    } else {
        CReverb::_room_size = {20.0f, 32.36068f, 12.360681f};
    }
    reverb.fs = static_cast<float>(fs);
    reverb.adv = adv;
    reverb.clear_rings();
    CReverb::update_virtual_dests();

    _golden_ratio = d.golden != 0;
    _constrain_ratio = d.constrain != 0;
    if (version < 3.0999f)
        set_keyswitch_start_all_chans(static_cast<signed char>(d.keyswitch_start & 0xff));
    keyswitch_all_chans = d.keyswitch_all != 0;
    delay_all_chans = d.delay_all != 0;
    midi_cc_all_chans = d.cc_all != 0;

    if (d.maps.size() == static_cast<size_t>(kNumChannels)) {
        for (int c = 0; c < kNumChannels; ++c)
            channels[c]->apply_cc_map(d.maps[static_cast<size_t>(c)]);
    } else if (d.maps.size() == 1) {
        for (CChannel* c : channels)
            c->apply_cc_map(d.maps.front());
    }
    if (version < 3.9999f)
        for (int c = 0; c < kNumChannels; ++c)
            set_param_midi_cc(kParamSustain, 64, c);

    for (const CExclusionRecord& record : d.exclusions)
        if (std::find(_instrs.begin(), _instrs.end(), record.instr) != _instrs.end())
            record.instr->apply_exclusions(record);

    for (const CRefcntPtr<CInstrProgram>& p : program_list)
        update_players(reverb, p, static_cast<float>(fs));
    make_channels_consistent();
    for (CSynthCore* e : _instance_list)
        e->set_dirty(1);
    for (CSynthCore* e : _instance_list)
        e->set_update_exclusion_display(1);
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
