// The program and playing mode a channel plays, its private copies, and the
// instruments of its programs.
#include <cstddef>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"

// A negative mode_ix or a null prog leaves the channel without a program, with mode index and
// patch at -1, and returns before the dirty flags are touched. Otherwise set_playing_mode has the
// last word: it drops the program again if the index is past its modes.
void CChannelNew::set_program(const CRefcntPtr<CInstrProgram>& prog, int mode_ix, bool reset_vibrato)
{
    if (mode_ix < 0 || !prog) {
        playing_mode_ix = -1;
        program.release();
        patch = -1;
        is_new_engine = 0;
        return;
    }
    CRefcntPtr<CInstrProgram> keep(prog);  // prog may refer to this channel's own pointer
    program = keep;
    // Needs the program assigned above, since it checks the index against that program's modes,
    // and must come before reset_vibrato, which reads the index it stores.
    set_playing_mode(mode_ix);
    core->set_dirty(1);
    core->set_update_exclusion_display(1);
    if (reset_vibrato)
        this->reset_vibrato();
}

// Sets the current depth and its target together, so no difference remains between them. Without a
// program or a mode both keep their values.
void CChannelNew::reset_vibrato()
{
    if (!program)
        return;
    const CRefcntPtr<CPlayingMode>& mode = program->playing_mode_at(playing_mode_ix);
    if (mode)
        vibrato = vibrato_target = mode->get_param_with_off(CPlayingMode::kVibratoDepthDefault);
}

void CChannelNew::set_playing_mode(int mode_ix)
{
    // An index out of range drops the whole program, not just the mode: with 3 modes, 2 is the
    // last valid index and 3 clears the channel.
    if (mode_ix < 0 || !program || static_cast<size_t>(mode_ix) >= program->playing_modes.size()) {
        playing_mode_ix = -1;
        program.release();
        patch = -1;
        is_new_engine = 0;
        return;
    }
    playing_mode_ix = mode_ix;
    // A program that libraries share may be read by another engine right now: from
    // block processing its index is posted (see CSharedModeWrites).
    if (program->is_modified_copy || !in_block_processing_of(core))
        program->params[CInstrProgram::kPlayingModeIndex] = static_cast<float>(mode_ix);
    else
        CSynthCore::_shared_mode_writes.post(program, mode_ix);
    const CRefcntPtr<CPlayingMode>& m = program->playing_modes[static_cast<size_t>(mode_ix)];
    // The requested bank follows the mode actually chosen. If bank 5 was requested and the patch
    // was found only in bank 0, later patch changes search bank 0 first.
    requested_bank = bank = m->bank;
    patch = m->patch;
    is_new_engine = plays_in_new_engine(m->instr) ? 1 : 0;
}

// Searches the requested bank, then bank 0, and in each the private programs before the core's, so
// a private copy wins over a library program with the same bank and patch. A negative patch clears
// the channel and counts as success; a patch found nowhere returns false and leaves the current
// program playing.
bool CChannelNew::set_program_from_patch(int8_t patch_)
{
    if (patch_ < 0) {
        set_program(NULL_INSTR_PROGRAM_PTR, -1, false);
        return true;
    }
    auto search_private = [&](int16_t b, int* mode) -> const CRefcntPtr<CInstrProgram>* {
        for (const CRefcntPtr<CInstrProgram>& p : private_programs) {
            for (size_t i = 0; i < p->playing_modes.size(); ++i) {
                const CRefcntPtr<CPlayingMode>& m = p->playing_modes[i];
                if (m->patch == patch_ && m->bank == b) {
                    *mode = static_cast<int>(i);
                    // Points at the list's own entry, so private_programs must not change until
                    // set_program has taken its reference.
                    return &p;
                }
            }
        }
        return nullptr;
    };
    int mode = -1;
    const CRefcntPtr<CInstrProgram>* found = search_private(requested_bank, &mode);
    if (!found) {
        const CRefcntPtr<CInstrProgram>& lib = core->get_program_from_patch(patch_, requested_bank, &mode);
        if (lib)
            found = &lib;
    }
    if (!found && requested_bank != 0) {
        found = search_private(0, &mode);
        if (!found) {
            const CRefcntPtr<CInstrProgram>& lib = core->get_program_from_patch(patch_, 0, &mode);
            if (lib)
                found = &lib;
        }
    }
    if (!found)
        return false;
    set_program(*found, mode, true);
    return true;
}

const CRefcntPtr<CInstrProgram>& CChannelNew::get_program_from_name(const std::string& name) const
{
    for (const CRefcntPtr<CInstrProgram>& p : private_programs)
        if (p->name == name)
            return p;
    return NULL_INSTR_PROGRAM_PTR;
}

void CChannel::update_engine_flags()
{
    CInstr* instr = instrument_of(chan_new.program, chan_new.playing_mode_ix);
    chan_new.is_new_engine = plays_in_new_engine(instr) ? 1 : 0;
    chan_old.use_old = plays_in_old_engine(instr) ? 1 : 0;
}

// Removes the first private program of that name but does not add prog to the list. The channel
// switches only if it was playing a program of that name, and a null prog then clears it.
void CChannel::replace_program(const std::string& name, const CRefcntPtr<CInstrProgram>& prog, int mode_ix)
{
    CChannelNew& n = chan_new;
    bool was_current = n.program && n.program->name == name;
    CRefcntPtr<CInstrProgram> incoming(prog);  // prog may be one of the entries removed below
    for (auto it = n.private_programs.begin(); it != n.private_programs.end(); ++it) {
        if ((*it)->name == name) {
            n.private_programs.erase(it);
            break;
        }
    }
    if (was_current) {
        if (incoming) {
            // A private copy with the incoming name is preferred to the program passed in.
            const CRefcntPtr<CInstrProgram>& own = n.get_program_from_name(incoming->name);
            n.set_program(own ? own : incoming, mode_ix, false);
        } else {
            n.set_program(incoming, mode_ix, false);
        }
    }
    // set_program refreshes only the new engine's flag, so the old engine's is derived here.
    chan_old.use_old = plays_in_old_engine(instrument_of(n.program, n.playing_mode_ix)) ? 1 : 0;
}

void CChannel::update_instr_ptrs()
{
    CChannelNew& n = chan_new;
    for (const CRefcntPtr<CInstrProgram>& p : n.private_programs)
        p->resolve_instruments();
    // The current program may be a library one that is not in the private list, so it is resolved
    // on its own, before the flags are derived from its instrument.
    if (n.program) {
        n.program->resolve_instruments();
        n.is_new_engine = plays_in_new_engine(instrument_of(n.program, n.playing_mode_ix)) ? 1 : 0;
    }
    chan_old.use_old = plays_in_old_engine(instrument_of(n.program, n.playing_mode_ix)) ? 1 : 0;
}

void CChannel::clear_instr_ptrs()
{
    for (const CRefcntPtr<CInstrProgram>& p : chan_new.private_programs)
        for (const CRefcntPtr<CPlayingMode>& m : p->playing_modes)
            m->instr = nullptr;
    chan_old.use_old = plays_in_old_engine(instrument_of(chan_new.program, chan_new.playing_mode_ix)) ? 1 : 0;
}

void CSynthCore::update_instr_ptrs()
{
    CAllEnginesLock all;  // the library's programs are shared with other engines
    if (!inited)
        return;
    for (const CRefcntPtr<CInstrProgram>& p : program_list)
        p->resolve_instruments();
    for (CChannel* c : channels)
        if (c)
            c->update_instr_ptrs();
    processing_enabled = 1;
}

void CSynthCore::clear_instr_ptrs()
{
    CAllEnginesLock all;
    if (!inited)
        return;
    // Library modes are cleared before the channels, because each channel derives its old-engine
    // flag from its current program, which may be one of these.
    for (const CRefcntPtr<CInstrProgram>& p : program_list)
        for (const CRefcntPtr<CPlayingMode>& m : p->playing_modes)
            m->instr = nullptr;
    for (CChannel* c : channels)
        if (c)
            c->clear_instr_ptrs();
    processing_enabled = 1;
}
