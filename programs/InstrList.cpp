/*
 * Finds and registers loaded instruments by name in CSynthCore::_instrs, under the process-wide
 * mutex, and deletes them when the list is destroyed.
 */
#include "programs/InstrList.h"

#include "engine/SynthCore.h"
#include "instruments/Instr.h"

CInstrList::~CInstrList()
{
    CTalvexMutex lock(CSynthCore::_mutex_object);
    for (CInstr* instr : *this)
        delete instr;
    clear();
}

CInstr* CInstrList::find_instr(const std::string& name)
{
    CTalvexMutex lock(CSynthCore::_mutex_object);
    for (CInstr* instr : CSynthCore::_instrs) {
        if (instr && instr->name == name)
            return instr;
    }
    return nullptr;
}

CInstr* CInstrList::add_instr(CInstr* instr)
{
    if (!instr)
        return nullptr;
    CTalvexMutex lock(CSynthCore::_mutex_object);
    // find_instr locks the same mutex again, so it must be re-entrant. Holding it from search to
    // append keeps names unique.
    if (CInstr* registered = find_instr(instr->name)) {
        // Registering the same object twice must not delete it.
        if (registered != instr)
            delete instr;
        return registered;
    }
    CSynthCore::_instrs.push_back(instr);
    return instr;
}
