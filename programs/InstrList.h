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
};
