// Saving a channel's program as a new user program or as the library default, going
// back to the default, and deleting programs; each acts on every engine of the process.
#include <cctype>
#include <cstring>

#include <sys/time.h>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "engine/TextReader.h"
#include "programs/PlayerPlacement.h"

namespace {
// Milliseconds since 1970, truncated.
double wall_clock_ms()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The seconds are widened before the multiplication, so it cannot overflow where time_t has 32
    // bits. 12 s and 345678 us give 12345.
    return static_cast<double>(static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

// A program name travels as one word of the saved state: not empty, not longer than a
// name buffer holds, no white space and no double quote.
bool is_valid_program_name(const char* name)
{
    if (!name || !*name)
        return false;
    // The scan stops at 256 characters, so an overlong name is refused without being read to its
    // end; one of exactly 255 passes.
    size_t n = strnlen(name, CTextReader::kMaxNameLength + 1);
    if (n > CTextReader::kMaxNameLength)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::isspace(static_cast<unsigned char>(name[i])) || name[i] == '"')
            return false;
    return true;
}
}  // namespace

// Finds the lowest patch, 0 to 127, that no initialised engine uses in this bank, or -1 when the
// bank is full. The mutex is recursive, so a thread that already holds it may call this.
int CSynthCore::first_unused_patch(int16_t bank)
{
    if (bank == -1)
        return 0;
    CTalvexMutex lock(_mutex_object);
    for (int p = 0; p < 128; ++p) {
        bool used = false;
        for (CSynthCore* e : _instance_list) {
            int mode = -1;
            if (e->inited && e->get_program_from_patch(static_cast<int8_t>(p), bank, &mode))
                used = true;
        }
        if (!used)
            return p;
    }
    return -1;
}

// Stores a copy of the channel's program under a new name in the first free user slot, then puts
// the channel on the copy. A name that is invalid or known to an initialised engine ends the call
// before anything is copied.
void CSynthCore::set_program_name(int channel, const char* name)
{
    prepare_copy_storages(true);
    CAllEnginesLock all;
    CChannel* c = channel >= 0 && channel < kNumChannels ? channels[channel] : nullptr;
    if (!inited || !c || !is_valid_program_name(name))
        return;
    for (CSynthCore* e : _instance_list) {
        int ix = -1;
        if (e->inited && e->get_program_from_name(name, &ix))
            return;
    }
    // Banks are tried in the order 4096, 8192, 12288, 4097 and so on up to 12415; the first with a
    // free patch ends both loops.
    int base = -1, patch = -1;
    for (int k = 0; k < 128 && patch < 0; ++k) {
        for (int b : {4096 + k, 8192 + k, 12288 + k}) {
            patch = first_unused_patch(static_cast<int16_t>(b));
            if (patch >= 0) {
                base = b;
                break;
            }
        }
    }
    CChannelNew& n = c->chan_new;
    if (patch < 0 || !n.program)
        return;
    const int mode_ix = n.playing_mode_ix;
    // Copied as a string, since the old program may be released once the channel lets go of it.
    const std::string old_name = n.program->name;
    CRefcntPtr<CInstrProgram> copy = CInstrProgram::get();
    if (!copy)
        return;
    copy->deep_copy(n.program);
    copy->time_stamp = wall_clock_ms();
    copy->name = name;
    copy->is_factory = 0;
    copy->is_modified_copy = 0;
    for (const CRefcntPtr<CPlayingMode>& m : copy->playing_modes) {
        m->patch = static_cast<int8_t>(patch);
        // The mode keeps its own offset, in steps of 128, above the new base. With base 4097, an
        // old bank of 8450 gives 8450 / 128 = 66, 66 % 32 = 2 and so 4097 + 256 = 4353. The
        // highest base gives at most 12415 + 128 * 31 = 16383, which fits int16_t.
        m->bank = static_cast<int16_t>(base + 128 * ((m->bank / 128) % 32));
    }
    update_players(reverb, copy, static_cast<float>(fs));
    add_program_globally(copy);
    c->replace_program(old_name, copy, mode_ix);
    for (CSynthCore* e : _instance_list)
        e->set_dirty(1);
}

// Overwrites the library program of the same name with the channel's edited one, then offers it to
// the channels of every initialised engine. A channel on a factory program changes nothing.
void CSynthCore::save_default_program(int channel)
{
    prepare_copy_storages(true);
    CAllEnginesLock all;
    CChannel* c = channel >= 0 && channel < kNumChannels ? channels[channel] : nullptr;
    if (!inited || !c || !c->chan_new.program || c->chan_new.program->is_factory)
        return;
    int ix = -1;
    CRefcntPtr<CInstrProgram> library(get_program_from_name(c->chan_new.program->name, &ix));
    if (!library)
        return;
    // A channel that plays the library program itself has its edits there already, so nothing is
    // copied.
    if (library != c->chan_new.program) {
        library->deep_copy(c->chan_new.program);
        library->is_modified_copy = 0;
        settle_smoothing(*library);
    }
    for (CSynthCore* e : _instance_list) {
        if (!e->inited)
            continue;
        update_players(reverb, library, static_cast<float>(fs));
        for (CChannel* ch : e->channels)
            if (ch)
                ch->replace_program(library->name, library, ch->chan_new.playing_mode_ix);
    }
    for (CSynthCore* e : _instance_list)
        e->set_dirty(1);
}

// Puts the channel back on the library program of the same name, at the same playing mode index.
// If it already plays that program, the swap is skipped but the vibrato target is still reset.
void CSynthCore::load_default_program(int channel)
{
    prepare_copy_storages(true);
    CAllEnginesLock all;  // records the playing mode in a program other engines share
    CChannel* c = channel >= 0 && channel < kNumChannels ? channels[channel] : nullptr;
    if (!inited || !c || !c->chan_new.program)
        return;
    int ix = -1;
    CRefcntPtr<CInstrProgram> library(get_program_from_name(c->chan_new.program->name, &ix));
    if (!library)
        return;
    const int m = c->chan_new.playing_mode_ix;
    if (c->chan_new.program != library)
        c->replace_program(library->name, library, m);
    const CRefcntPtr<CPlayingMode>& mode = library->playing_mode_at(m);
    if (mode)
        c->chan_new.vibrato_target = mode->get_param_with_off(CPlayingMode::kVibratoDepthDefault);
    dirty = 1;
    update_exclusion_display = 1;
}

void CSynthCore::delete_program(int channel)
{
    prepare_copy_storages(true);
    CAllEnginesLock all;
    CChannel* c = channel >= 0 && channel < kNumChannels ? channels[channel] : nullptr;
    if (!inited || !c)
        return;
    // Copied, because the loop may release the program that owns this name.
    const std::string name = c->chan_new.program ? c->chan_new.program->name : std::string();
    for (CSynthCore* e : _instance_list) {
        if (!e->inited)
            continue;
        int ix = -1;
        const CRefcntPtr<CInstrProgram>& p = e->get_program_from_name(name, &ix);
        if (p && !p->is_factory) {
            // The lookup above set ix for this list as it stands. After the erase p is not used
            // again, as it may refer to an element of the list.
            e->program_list.erase(e->program_list.begin() + ix);
            e->dirty = 1;
            e->update_exclusion_display = 1;
        }
        for (CChannel* ch : e->channels)
            if (ch)
                ch->replace_program(name, NULL_INSTR_PROGRAM_PTR, -1);
        e->dirty = 1;
        e->update_exclusion_display = 1;
    }
}
