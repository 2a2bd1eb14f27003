// The program library of every engine: one object per shared program, referenced from
// the library of every engine that holds it.
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"
#include "instruments/Instr.h"

namespace {
// A library program L is the same as P across engines: equal time stamp (at least 1),
// name and first playing mode (patch, bank and instrument). Programs without playing
// modes are never the same.
bool same_program(const CInstrProgram& L, const CInstrProgram& P)
{
    // Written as a negated comparison so that a NaN time stamp is refused too.
    if (!(P.time_stamp >= 1.0) || L.time_stamp != P.time_stamp || L.name != P.name)
        return false;
    // Needed before front(), which is undefined on an empty list.
    if (L.playing_modes.empty() || P.playing_modes.empty())
        return false;
    const CPlayingMode& a = *L.playing_modes.front();
    const CPlayingMode& b = *P.playing_modes.front();
    return a.patch == b.patch && a.bank == b.bank && a.instr_name == b.instr_name;
}
}  // namespace

// Looks in this engine's library by name first, then by the patch and bank of p's first playing
// mode, which may match any mode of a library program. The result refers to an entry of
// program_list or to the null pointer, so it must not be kept across a change of the list.
const CRefcntPtr<CInstrProgram>& CSynthCore::get_program_similar(const CRefcntPtr<CInstrProgram>& p)
{
    int ix = -1;
    const CRefcntPtr<CInstrProgram>& by_name = get_program_from_name(p->name, &ix);
    if (by_name)
        return by_name;
    if (p->playing_modes.empty())
        return NULL_INSTR_PROGRAM_PTR;
    const CPlayingMode& first = *p->playing_modes.front();
    int mode = -1;
    return get_program_from_patch(first.patch, first.bank, &mode);
}

// Sets the smoothed values equal to their parameters and clears the countdowns, for the program
// and its modes, so that nothing is left to smooth. The modes must not be null.
void CSynthCore::settle_smoothing(CInstrProgram& p)
{
    for (int i = 0; i < CInstrProgram::kNumSmoothed; ++i)
        p.smoothed_params[i] = p.params[i];
    p.smooth_countdown = 0;
    for (const CRefcntPtr<CPlayingMode>& m : p.playing_modes) {
        for (int i = 0; i < CPlayingMode::kNumSmoothed; ++i)
            m->smoothed_params[i] = m->params[i];
        m->smooth_countdown = 0;
    }
}

// Gives the same object, not a copy, to each initialised engine whose library has nothing similar;
// a later change to it therefore shows in all of them.
void CSynthCore::add_program_globally(const CRefcntPtr<CInstrProgram>& p)
{
    if (!p)
        return;
    CAllEnginesLock all;
    settle_smoothing(*p);
    for (CSynthCore* e : _instance_list) {
        if (!e->inited || e->get_program_similar(p))
            continue;
        p->resolve_instruments();
        e->program_list.push_back(p);
    }
}

void CSynthCore::incorporate_program_globally(const CRefcntPtr<CInstrProgram>& p)
{
    if (!p)
        return;
    CAllEnginesLock all;
    p->is_modified_copy = 0;
    // A pointer of its own rather than a reference into a library, because the push_back below may
    // move the entries of program_list.
    CRefcntPtr<CInstrProgram> match;
    if (p->time_stamp >= 1.0) {
        for (CSynthCore* e : _instance_list) {
            if (!e->inited)
                continue;
            for (const CRefcntPtr<CInstrProgram>& l : e->program_list) {
                if (same_program(*l, *p)) {
                    match = l;
                    break;
                }
            }
            if (match)
                break;
        }
    }
    if (match) {
        // The object already shared is brought up to date in place and joins this library; p
        // itself is not added.
        match->reconcile_playing_modes(p, false);
        settle_smoothing(*match);
        match->resolve_instruments();
        program_list.push_back(match);
        return;
    }
    settle_smoothing(*p);
    // A stamped program is offered to all engines, while one without a valid stamp stays in this
    // library alone.
    if (p->time_stamp >= 1.0) {
        add_program_globally(p);
    } else {
        p->resolve_instruments();
        program_list.push_back(p);
    }
}

void CSynthCore::add_remaining_global_programs()
{
    CAllEnginesLock all;
    for (CSynthCore* e : _instance_list) {
        // Skipping this engine also keeps the loop below from walking program_list while it
        // appends to it.
        if (e == this || !e->inited)
            continue;
        for (const CRefcntPtr<CInstrProgram>& q : e->program_list) {
            if (!(q->time_stamp >= 1.0))
                continue;
            int ix = -1;
            // Tested against the list as it grows: a program held by two other engines is added
            // from the first and found by name at the second.
            if (get_program_from_name(q->name, &ix))
                continue;
            if (!q->playing_modes.empty()) {
                const CPlayingMode& first = *q->playing_modes.front();
                int mode = -1;
                if (get_program_from_patch(first.patch, first.bank, &mode))
                    continue;
            }
            q->resolve_instruments();
            program_list.push_back(q);
        }
    }
}
