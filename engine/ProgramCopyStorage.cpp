/*
 * Prepares, ahead of time, the parts a program copy is made of, and later assembles the copy from
 * them. CProgramCopyRoom gathers the sizes of one or more programs; make turns such a room into a
 * blank program, blank modes, ready-sized mode lists and loose map nodes. take_copy then checks
 * the source with fits, moves those parts into place and fills them with the source's values. A
 * storage yields one copy: handing out its program leaves it not ready, so another copy needs
 * another make.
 */
#include "engine/ProgramCopyStorage.h"

#include <algorithm>
#include <utility>


namespace {
// Moves every node of a map into the stock (within the stock's capacity).
template <typename Map, typename Node>
void stock_nodes(Map& map, std::vector<Node>& stock)
{
    // Extracting unlinks a node without freeing it, so its memory, and a name's character buffer
    // with it, lives on in the stock.
    while (!map.empty())
        stock.push_back(map.extract(map.begin()));
}

// Makes dst hold src's entries on nodes of the stock: no allocation while the stock has
// enough nodes and every value fits the room its node has.
template <typename Map, typename Node>
void copy_on_nodes(Map& dst, const Map& src, std::vector<Node>& stock)
{
    // The entries dst already has go back to the stock first, so dst starts empty and its own
    // nodes can be used again.
    stock_nodes(dst, stock);
    // The stock must now hold at least src.size() nodes, since back() on an empty vector is
    // undefined; take_copy ensures this through fits.
    for (const auto& entry : src) {
        Node node = std::move(stock.back());
        stock.pop_back();
        // A key can be changed here because the node is outside a map; inside one it is const.
        node.key() = entry.first;
        node.mapped() = entry.second;
        // src is walked in ascending key order, so the end is the right hint for each insertion
        // and no search of the tree is needed.
        dst.insert(dst.end(), std::move(node));
    }
}

size_t longest_name(const std::map<ParamIx, std::string>& names)
{
    size_t n = 0;
    for (const auto& entry : names)
        n = std::max(n, entry.second.size());
    return n;
}

// What a copy of a program takes: the longest name of the program and its modes, and
// their fader-map entries and display names; not whole when a mode is missing (such a
// program is never copied).
struct CProgramSize
{
    size_t name_chars = 0;
    size_t gui_nodes = 0;
    size_t name_nodes = 0;
    bool whole = true;

    explicit CProgramSize(const CInstrProgram& p)
    {
        // Names are measured by their maximum, nodes by their sum: any node may receive any name,
        // so each needs room for the longest, while each entry uses up a node of its own. A
        // program with 3 fader entries and modes with 4 and 5 needs 12 nodes; names of 10 and 22
        // characters need room for 22.
        name_chars = std::max({p.name.size(), p.expression_name.size(), longest_name(p.param_names)});
        gui_nodes = p.gui_map.size();
        name_nodes = p.param_names.size();
        for (const CRefcntPtr<CPlayingMode>& m : p.playing_modes) {
            if (!m) {
                // The null mode is noted and skipped, as the lines below dereference it.
                whole = false;
                continue;
            }
            name_chars = std::max({name_chars, m->name.size(), m->instr_name.size(), longest_name(m->param_names)});
            gui_nodes += m->gui_map.size();
            name_nodes += m->param_names.size();
        }
    }
};
}  // namespace

CProgramCopyRoom CProgramCopyRoom::least()
{
    CProgramCopyRoom room;
    // Counting upwards gives the 17 counts 0 to 16 already sorted, as the binary searches on
    // mode_counts require.
    for (size_t n = 0; n <= CProgramCopyStorage::kModes; ++n)
        room.mode_counts.push_back(n);
    room.name_chars = CProgramCopyStorage::kNameChars;
    room.gui_nodes = CProgramCopyStorage::kMapNodes;
    room.name_nodes = CProgramCopyStorage::kMapNodes;
    return room;
}

CProgramCopyRoom CProgramCopyRoom::of(const CInstrProgram& program)
{
    CProgramCopyRoom room;
    // This is a floor that cover can raise but not lower: a longest name of 9 characters leaves
    // 15, one of 40 gives 40.
    room.name_chars = CProgramCopyStorage::kShortNameChars;
    room.cover(program);
    return room;
}

void CProgramCopyRoom::cover(const CInstrProgram& program)
{
    const CProgramSize size(program);
    if (!size.whole)
        return;  // never copied: nothing to make room for
    const size_t count = program.playing_modes.size();
    // Inserting at the lower bound keeps the counts sorted and free of repeats: with {2, 5}, a
    // count of 3 gives {2, 3, 5} and a count of 5 changes nothing.
    auto at = std::lower_bound(mode_counts.begin(), mode_counts.end(), count);
    if (at == mode_counts.end() || *at != count)
        mode_counts.insert(at, count);
    // Maxima suffice, not sums, because a storage serves one copy, of whichever program it turns
    // out to be.
    name_chars = std::max(name_chars, size.name_chars);
    gui_nodes = std::max(gui_nodes, size.gui_nodes);
    name_nodes = std::max(name_nodes, size.name_nodes);
}

bool CProgramCopyRoom::covers(const CProgramCopyRoom& other) const
{
    // std::includes needs both count lists sorted. Counts must match exactly: {5} does not cover
    // {3}, although it is larger.
    return name_chars >= other.name_chars && gui_nodes >= other.gui_nodes && name_nodes >= other.name_nodes &&
           std::includes(mode_counts.begin(), mode_counts.end(), other.mode_counts.begin(), other.mode_counts.end());
}

bool CProgramCopyRoom::takes_mode_count(size_t count) const
{
    return std::binary_search(mode_counts.begin(), mode_counts.end(), count);
}

CProgramCopyStorage CProgramCopyStorage::make(const CProgramCopyRoom& room)
{
    CProgramCopyStorage s;
    CRefcntPtr<CInstrProgram> program = CInstrProgram::get();
    if (!program)
        return s;
    // The counts are sorted, so the last is the largest.
    const size_t most_modes = room.mode_counts.empty() ? 0 : room.mode_counts.back();
    s.modes.reserve(most_modes);
    s.gui_nodes.reserve(room.gui_nodes);
    s.name_nodes.reserve(room.name_nodes);
    // Nodes that the new program and modes already hold are collected here and used before fresh
    // ones are allocated; those left over are freed on return.
    std::vector<CGuiNode> gui_spare;
    std::vector<CNameNode> name_spare;
    program->name.reserve(room.name_chars);
    program->expression_name.reserve(room.name_chars);
    stock_nodes(program->gui_map, gui_spare);
    stock_nodes(program->param_names, name_spare);
    for (size_t i = 0; i < most_modes; ++i) {
        CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
        // s.program is still unset at this point, so the caller gets a storage that is not ready.
        if (!mode)
            return s;
        mode->name.reserve(room.name_chars);
        mode->instr_name.reserve(room.name_chars);
        stock_nodes(mode->gui_map, gui_spare);
        stock_nodes(mode->param_names, name_spare);
        s.modes.push_back(mode);
    }
    s.mode_lists.reserve(room.mode_counts.size());
    // List i has mode_counts[i] empty entries; take_copy relies on the two sharing their order.
    for (size_t count : room.mode_counts)
        s.mode_lists.emplace_back(count);
    std::map<ParamIx, ParamIx> gui_source;
    std::map<ParamIx, std::string> name_source;
    while (s.gui_nodes.size() < room.gui_nodes) {
        if (gui_spare.empty()) {
            // A node can't be built directly, so an entry is put into a scratch map and extracted.
            // Its key is a placeholder that copy_on_nodes overwrites.
            gui_source.emplace(kParamLevel, kParamLevel);
            gui_spare.push_back(gui_source.extract(gui_source.begin()));
        }
        s.gui_nodes.push_back(std::move(gui_spare.back()));
        gui_spare.pop_back();
    }
    while (s.name_nodes.size() < room.name_nodes) {
        if (name_spare.empty()) {
            name_source.emplace(kParamLevel, std::string());
            name_spare.push_back(name_source.extract(name_source.begin()));
        }
        s.name_nodes.push_back(std::move(name_spare.back()));
        // Reused and fresh nodes alike get the full name room here, so assigning a name later
        // needs no larger buffer.
        s.name_nodes.back().mapped().reserve(room.name_chars);
        name_spare.pop_back();
    }
    s.made_for = room;
    // The program is set last because ready() tests it: a storage counts as ready once all its
    // parts exist.
    s.program = program;
    return s;
}

bool CProgramCopyStorage::fits(const CInstrProgram& source) const
{
    if (!ready() || !made_for.takes_mode_count(source.playing_modes.size()))
        return false;
    const CProgramSize size(source);
    // An incomplete source is refused, which lets take_copy dereference each of its modes.
    return size.whole && size.name_chars <= made_for.name_chars && size.gui_nodes <= gui_nodes.size() &&
           size.name_nodes <= name_nodes.size();
}

CRefcntPtr<CInstrProgram> CProgramCopyStorage::take_copy(const CInstrProgram& source)
{
    if (!fits(source))
        return CRefcntPtr<CInstrProgram>();
    CInstrProgram& copy = *program;
    const size_t count = source.playing_modes.size();
    // fits has confirmed that the count is listed, so the lower bound is its exact position: with
    // counts {0, 2, 5}, a source of 5 modes uses list 2.
    const size_t list_ix = static_cast<size_t>(
        std::lower_bound(made_for.mode_counts.begin(), made_for.mode_counts.end(), count) -
        made_for.mode_counts.begin());
    CModeList& list = mode_lists[list_ix];
    for (size_t i = 0; i < count; ++i) {
        list[i] = modes[i];
        modes[i].release();
    }
    // The program's own (empty) list stays here in its place.
    copy.playing_modes.swap(list);
    copy.copy_values_from(source);
    // The program and its modes draw on the same two stocks, which is why CProgramSize adds up
    // their entries.
    copy_on_nodes(copy.gui_map, source.gui_map, gui_nodes);
    copy_on_nodes(copy.param_names, source.param_names, name_nodes);
    for (size_t i = 0; i < count; ++i) {
        CPlayingMode& mode = *copy.playing_modes[i];
        const CPlayingMode& from = *source.playing_modes[i];
        mode.copy_values_from(from);
        copy_on_nodes(mode.gui_map, from.gui_map, gui_nodes);
        copy_on_nodes(mode.param_names, from.param_names, name_nodes);
    }
    // The result takes its reference before the storage gives up its own, so the program stays
    // alive in between.
    CRefcntPtr<CInstrProgram> out = program;
    program.release();
    return out;
}
