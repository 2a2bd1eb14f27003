#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/ParamIx.h"
#include "engine/TextReader.h"
#include "programs/InstrProgram.h"

// What a copy storage has room for: the playing-mode counts it can copy (sorted, no
// repeats), the characters of its longest name, and map nodes for the fader maps and
// for the display names of a program and all its modes.
struct CProgramCopyRoom
{
    std::vector<size_t> mode_counts;
    size_t name_chars = 0;
    size_t gui_nodes = 0;
    size_t name_nodes = 0;

    // The room every storage has at least: any program of up to CProgramCopyStorage::kModes
    // playing modes, kNameChars characters in every name and kMapNodes nodes of each map
    // kind.
    static CProgramCopyRoom least();
    // The room a copy of this one program takes, with names of at least
    // CProgramCopyStorage::kShortNameChars characters (so that a storage serves the
    // program renamed, or another of its shape); without any playing-mode count when
    // the program is never copied (a playing mode is missing).
    static CProgramCopyRoom of(const CInstrProgram& program);
    // Widened to take a copy of the program as well.
    void cover(const CInstrProgram& program);
    // Whether this room takes everything the other takes.
    bool covers(const CProgramCopyRoom& other) const;
    bool takes_mode_count(size_t count) const;
};

// Storage for a channel's private program copy, made ahead on the message thread, so
// that a copy made in block processing (a controller changes a program parameter)
// neither allocates nor waits on a lock, whatever program the channel plays by then.
// Its room is measured by the engine from the programs the channel can choose; it has at
// least the least room (CProgramCopyRoom::least).
class CProgramCopyStorage
{
public:
    static constexpr size_t kModes = 16;
    // Every name a saved state can carry.
    static constexpr size_t kNameChars = CTextReader::kMaxNameLength;
    static constexpr size_t kMapNodes = 96;
    // The least name room of a storage made for one program: what a string holds
    // without the heap.
    static constexpr size_t kShortNameChars = 15;

    // Storage ready to take a copy of any program the room covers; not ready when a pool
    // gave nothing. Allocates: the message thread makes it, outside the engines' locks.
    static CProgramCopyStorage make(const CProgramCopyRoom& room);

    bool ready() const { return program.get() != nullptr; }
    // What a ready storage has room for.
    const CProgramCopyRoom& room() const { return made_for; }
    // Whether a copy of source fits: the storage is ready and has room for its count of
    // playing modes, its map nodes and every one of its names.
    bool fits(const CInstrProgram& source) const;
    // Makes the storage's program a copy of source (as CInstrProgram::deep_copy does,
    // instruments included) and hands it out; the storage is empty afterwards (what the
    // copy did not need is released with the storage, on the message thread). Nothing
    // changes, and the pointer is empty, when the copy does not fit.
    CRefcntPtr<CInstrProgram> take_copy(const CInstrProgram& source);

private:
    using CGuiNode = std::map<ParamIx, ParamIx>::node_type;
    using CNameNode = std::map<ParamIx, std::string>::node_type;
    using CModeList = std::deque<CRefcntPtr<CPlayingMode>>;

    CProgramCopyRoom made_for;
    CRefcntPtr<CInstrProgram> program;
    // As many modes as the largest count of the room.
    std::vector<CRefcntPtr<CPlayingMode>> modes;
    // For each count of the room, a mode list of that many empty entries: the copy's
    // list is filled in place and swapped in, so block processing neither grows nor
    // shrinks a list (a shrinking list may free its blocks).
    std::vector<CModeList> mode_lists;
    std::vector<CGuiNode> gui_nodes;
    std::vector<CNameNode> name_nodes;
};
