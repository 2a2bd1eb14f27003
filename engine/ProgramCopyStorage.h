#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "engine/ParamIx.h"
#include "engine/TextReader.h"
#include "programs/InstrProgram.h"

// Storage for a channel's private program copy, made ahead on the message thread, so
// that a copy made in block processing (a controller changes a program parameter)
// neither allocates nor waits on a lock, whatever program the channel plays by then: a
// program with kModes playing modes, names with room for kNameChars characters, and
// map nodes for the fader maps and display names of a program and all its modes.
class CProgramCopyStorage
{
public:
    static constexpr size_t kModes = 16;
    // Every name a saved state can carry.
    static constexpr size_t kNameChars = CTextReader::kMaxNameLength;
    static constexpr size_t kMapNodes = 96;

    // Storage ready to take a copy; not ready when a pool gave nothing. Allocates: the
    // message thread makes it, outside the engines' locks.
    static CProgramCopyStorage make();

    bool ready() const { return program.get() != nullptr; }
    // Whether a copy of source fits: the storage is ready and has enough playing modes,
    // map nodes and room in every name.
    bool fits(const CInstrProgram& source) const;
    // Makes the storage's program a copy of source (as CInstrProgram::deep_copy does,
    // instruments included) and hands it out; the storage is empty afterwards. Nothing
    // changes, and the pointer is empty, when the copy does not fit.
    CRefcntPtr<CInstrProgram> take_copy(const CInstrProgram& source);

private:
    using CGuiNode = std::map<ParamIx, ParamIx>::node_type;
    using CNameNode = std::map<ParamIx, std::string>::node_type;

    CRefcntPtr<CInstrProgram> program;
    std::vector<CGuiNode> gui_nodes;
    std::vector<CNameNode> name_nodes;
};
