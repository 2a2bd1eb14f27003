#pragma once

#include <deque>
#include <string>

class CInstr;

// The process-wide registry of loaded instruments, in loading order. It owns the
// instruments and keeps them until the module is unloaded.
class CInstrList : public std::deque<CInstr*>
{
public:
    CInstrList() {}
    ~CInstrList();
    CInstrList(const CInstrList&) = delete;
    CInstrList& operator=(const CInstrList&) = delete;

    // The registry's first instrument of exactly that name (whole-string,
    // case-sensitive); null when none. Searches under the process-wide mutex.
    static CInstr* find_instr(const std::string& name);
    // Appends a loaded instrument under the process-wide mutex and takes ownership of
    // it. When the registry holds one of that name already, the new one is deleted
    // and the one registered is returned.
    static CInstr* add_instr(CInstr* instr);
};
