// Putting library programs and playing modes on channels, the library listings of the
// control panel, and the look-ups by name and by patch and bank.
#include <cmath>
#include <cstring>

#include <utility>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"

namespace {
// Copies a name into a caller's buffer of kNameBufferSize bytes.
void copy_name(char* out, const std::string& name)
{
    if (!out)
        return;
    // One byte is kept for the terminator, so a longer name is cut to kNameBufferSize - 1 bytes.
    size_t n = std::min(name.size(), kNameBufferSize - 1);
    memcpy(out, name.data(), n);
    out[n] = '\0';
}

void decide_engine(CChannel* c)
{
    CChannelNew& n = c->chan_new;
    // The flag is derived from the channel's current program and mode, so this must run after each
    // change of either, as the setters below do.
    c->chan_old.use_old = plays_in_old_engine(instrument_of(n.program, n.playing_mode_ix)) ? 1 : 0;
}

}  // namespace

// An exact comparison in list order; with equal names the first entry wins. index may be null and
// gets -1 when nothing matches. The reference points into program_list and holds only until that
// list changes.
const CRefcntPtr<CInstrProgram>& CSynthCore::get_program_from_name(std::string name, int* index)
{
    CTalvexMutex lock(_mutex_object);
    for (size_t i = 0; i < program_list.size(); ++i) {
        if (program_list[i]->name == name) {
            if (index)
                *index = static_cast<int>(i);
            return program_list[i];
        }
    }
    if (index)
        *index = -1;
    return NULL_INSTR_PROGRAM_PTR;
}

const CRefcntPtr<CInstrProgram>& CSynthCore::get_program_from_patch(int8_t patch, int16_t bank, int* mode)
{
    if (mode)
        *mode = -1;
    // -1 stands for no patch or bank here; without this test, modes that have none would match one
    // another.
    if (patch == -1 || bank == -1)
        return NULL_INSTR_PROGRAM_PTR;
    CTalvexMutex lock(_mutex_object);
    // All modes of a program are compared, so the match may be a later mode, whose position goes
    // to mode.
    for (const CRefcntPtr<CInstrProgram>& p : program_list) {
        for (size_t i = 0; i < p->playing_modes.size(); ++i) {
            const CPlayingMode& m = *p->playing_modes[i];
            if (m.patch == patch && m.bank == bank) {
                if (mode)
                    *mode = static_cast<int>(i);
                return p;
            }
        }
    }
    return NULL_INSTR_PROGRAM_PTR;
}

int CSynthCore::get_program_cnt()
{
    return inited ? static_cast<int>(program_list.size()) : 0;
}

// The library program at an index, or null out of range (or before initialisation).
static CInstrProgram* library_program(CSynthCore& core, int program)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (!core.inited || program < 0 || static_cast<size_t>(program) >= core.program_list.size())
        return nullptr;
    return core.program_list[static_cast<size_t>(program)].get();
}

// The playing mode at an index of a library program (the first mode for an index out
// of range); null for a program out of range or without modes.
static CPlayingMode* library_mode(CSynthCore& core, int program, int mode)
{
    CInstrProgram* p = library_program(core, program);
    return p ? p->playing_mode_at(mode).get() : nullptr;
}

void CSynthCore::get_program_name(int program, char* out)
{
    if (!out)
        return;
    if (!inited) {
        out[0] = '\0';
        return;
    }
    CInstrProgram* p = library_program(*this, program);
    // An index out of range gives a single space, whereas an engine not yet initialised gives an
    // empty string.
    copy_name(out, p ? p->name : std::string(" "));
}

int CSynthCore::get_playing_mode_cnt(int program)
{
    CInstrProgram* p = library_program(*this, program);
    return p ? static_cast<int>(p->playing_modes.size()) : 0;
}

void CSynthCore::get_playing_mode_name(int program, int mode, char* out)
{
    CPlayingMode* m = library_mode(*this, program, mode);
    copy_name(out, m ? m->name : std::string());
}

int CSynthCore::get_patch(int program, int mode)
{
    CPlayingMode* m = library_mode(*this, program, mode);
    // Without a mode this gives -1, while get_playing_mode_patch gives 0 for the same case.
    return m ? m->patch : -1;
}

int CSynthCore::get_bank(int program, int mode)
{
    CPlayingMode* m = library_mode(*this, program, mode);
    return m ? m->bank : 0;
}

int CSynthCore::get_playing_mode_patch(int program, int mode)
{
    CPlayingMode* m = library_mode(*this, program, mode);
    return m ? m->patch : 0;
}

int CSynthCore::get_playing_mode_bank(int program, int mode)
{
    CPlayingMode* m = library_mode(*this, program, mode);
    return m ? m->bank : 0;
}

// Gives 0 for an engine not initialised or a bad channel, leaving mode untouched, and -1 for a
// channel with no program or one whose name is not in the library.
int CSynthCore::get_program_ix(int channel, int* mode)
{
    CTalvexMutex lock(engine_mutex);
    if (!inited || channel < 0 || channel >= kNumChannels || !channels[channel])
        return 0;
    CChannelNew& n = channels[channel]->chan_new;
    if (mode)
        *mode = n.playing_mode_ix;
    if (!n.program)
        return -1;
    int ix = -1;
    // Searched by name, not by pointer, because the channel may be playing its private copy
    // instead of the library's object.
    get_program_from_name(n.program->name, &ix);
    return ix;
}

void CSynthCore::set_channel_program(int channel, int program)
{
    // Done before choose_channel_program takes the lock, since copy storages are allocated outside
    // the engines' locks.
    prepare_copy_storages(true);
    choose_channel_program(channel, program);
}

void CSynthCore::choose_channel_program(int channel, int program)
{
    CAllEnginesLock all;  // records the playing mode in a program other engines share
    if (!inited || channel < 0 || channel >= kNumChannels || !channels[channel])
        return;
    // Only the upper end is refused. A negative index goes on with an empty program and mode -1,
    // which takes the program off the channel.
    if (program >= static_cast<int>(program_list.size()))
        return;
    CChannelNew& n = channels[channel]->chan_new;
    CRefcntPtr<CInstrProgram> chosen;
    int mode = -1;
    if (program >= 0) {
        const CRefcntPtr<CInstrProgram>& lib = program_list[static_cast<size_t>(program)];
        // A program of that name that the channel itself holds is preferred to the library's, so
        // its changed values are not lost on reselection.
        const CRefcntPtr<CInstrProgram>& own = n.get_program_from_name(lib->name);
        chosen = own ? own : lib;
        // The mode comes from the chosen program's own record, so it resumes in the mode noted
        // there.
        mode = static_cast<int>(chosen->played(CInstrProgram::kPlayingModeIndex));
    }
    n.set_program(chosen, mode, true);
    // Must follow set_program, as it reads the program and mode just set.
    decide_engine(channels[channel]);
}

void CSynthCore::set_channel_playing_mode(int channel, int mode)
{
    prepare_copy_storages(true);
    CAllEnginesLock all;  // records the playing mode in a program other engines share
    if (!inited || channel < 0 || channel >= kNumChannels || !channels[channel])
        return;
    // The index is passed on unchecked; the range test above concerns the channel alone.
    channels[channel]->chan_new.set_playing_mode(mode);
    decide_engine(channels[channel]);
    dirty = 1;
    update_exclusion_display = 1;
}

void CSynthCore::set_keyswitch_start_all_chans(signed char note)
{
    // Entries of channels may be null and are skipped.
    for (CChannel* c : channels)
        if (c)
            c->chan_new.keyswitch_start = note;
}

void CSynthCore::set_keyswitch_start(signed char note)
{
    CAllEnginesLock all;
    // With the all-channels setting on, the note goes out as a request through apply_everywhere,
    // and the single-channel path below is not taken.
    if (keyswitch_all_chans) {
        apply_everywhere(CEngineRequest(CEngineRequest::kKeyswitchStart, note));
        return;
    }
    if (CChannel* c = channel_at(current_chan_ix))
        c->chan_new.keyswitch_start = note;
    // Set even when there is no current channel to receive the note.
    dirty = 1;
}

int CSynthCore::get_keyswitch_start()
{
    CChannel* c = channel_at(current_chan_ix);
    // 0 also stands for having no current channel.
    return c ? c->chan_new.keyswitch_start : 0;
}

void CSynthCore::set_multi_channel_view(int16_t view)
{
    // A view set before initialisation is dropped, not remembered.
    if (inited)
        multi_channel_view = view;
}
