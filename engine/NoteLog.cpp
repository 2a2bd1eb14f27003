// The note log that the voices write one line per started note into, and the access to
// the current instrument's report and note exclusions.
#include <cstring>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"
#include "instruments/InstrLoader.h"

int CSynthCore::get_note_log_active()
{
    return note_log_active;
}

void CSynthCore::set_note_log_active(int active)
{
    CTalvexMutex lock(_mutex_object);
    note_log_active = active;
}

void CSynthCore::set_note_log_msg(const char* text)
{
    if (!text)
        return;
    CTalvexMutex lock(_mutex_object);
    size_t n = strnlen(text, sizeof(note_log));
    if (static_cast<size_t>(note_log_length) + n > sizeof(note_log) - 1)
        return;
    memcpy(note_log + note_log_length, text, n);
    note_log_length += static_cast<int32_t>(n);
    note_log[note_log_length] = '\0';
}

void CSynthCore::get_note_log_msg(char* out)
{
    CTalvexMutex lock(_mutex_object);
    if (out)
        memcpy(out, note_log, static_cast<size_t>(note_log_length) + 1);
    note_log[0] = '\0';
    note_log_length = 0;
}

void CSynthCore::clear_note_log_msg()
{
    CTalvexMutex lock(_mutex_object);
    note_log[0] = '\0';
    note_log_length = 0;
}

CInstr* CSynthCore::channel_instrument(int channel)
{
    if (!inited || channel < 0 || channel >= kNumChannels || !channels[channel])
        return nullptr;
    const CChannelNew& n = channels[channel]->chan_new;
    return instrument_of(n.program, n.playing_mode_ix);
}

std::string CSynthCore::gen_instr_doc(int channel)
{
    CTalvexMutex engine_lock(engine_mutex);
    CTalvexMutex lock(_mutex_object);
    CInstr* instr = channel_instrument(channel);
    // What the loading said of the mode's instrument file (refused, or it cannot play)
    // comes first, as it did on standard error.
    std::string problem;
    if (inited && channel >= 0 && channel < kNumChannels && channels[channel]) {
        const CChannelNew& n = channels[channel]->chan_new;
        if (n.program)
            if (const CRefcntPtr<CPlayingMode>& m = n.program->playing_mode_at(n.playing_mode_ix))
                problem = instr_load_problem(m->instr_name);
    }
    if (!problem.empty())
        problem += '\n';
    return instr ? problem + instr->gen_instr_doc() : problem;
}

std::string CSynthCore::get_note_exclude_str(int channel)
{
    CTalvexMutex lock(engine_mutex);
    CInstr* instr = channel_instrument(channel);
    return instr ? instr->get_note_exclude_str() : std::string();
}

// Instruments are shared by every engine: their exclusions change with every engine
// held.
void CSynthCore::set_note_exclude_str(int channel, const std::string& text)
{
    CAllEnginesLock all;
    if (CInstr* instr = channel_instrument(channel))
        instr->set_note_exclude_str(text);
}

void CSynthCore::set_note_exclusion(int channel, int note, float value)
{
    CAllEnginesLock all;
    if (CInstr* instr = channel_instrument(channel))
        instr->set_note_exclusion(static_cast<int16_t>(note), value);
}
