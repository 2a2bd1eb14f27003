#include "engine/ProgramCopyStorage.h"

#include <utility>

namespace {
// Moves every node of a map into the stock (within the stock's capacity).
template <typename Map, typename Node>
void stock_nodes(Map& map, std::vector<Node>& stock)
{
    while (!map.empty())
        stock.push_back(map.extract(map.begin()));
}

// Makes dst hold src's entries on nodes of the stock: no allocation while the stock has
// enough nodes and every value fits the room its node has.
template <typename Map, typename Node>
void copy_on_nodes(Map& dst, const Map& src, std::vector<Node>& stock)
{
    stock_nodes(dst, stock);
    for (const auto& entry : src) {
        Node node = std::move(stock.back());
        stock.pop_back();
        node.key() = entry.first;
        node.mapped() = entry.second;
        dst.insert(dst.end(), std::move(node));
    }
}

bool fits_name(const std::string& text)
{
    return text.size() <= CProgramCopyStorage::kNameChars;
}

bool names_fit(const std::map<ParamIx, std::string>& names)
{
    for (const auto& entry : names)
        if (!fits_name(entry.second))
            return false;
    return true;
}
}  // namespace

CProgramCopyStorage CProgramCopyStorage::make()
{
    CProgramCopyStorage s;
    CRefcntPtr<CInstrProgram> program = CInstrProgram::get();
    if (!program)
        return s;
    s.gui_nodes.reserve(kMapNodes);
    s.name_nodes.reserve(kMapNodes);
    std::vector<CGuiNode> gui_spare;
    std::vector<CNameNode> name_spare;
    gui_spare.reserve(kMapNodes * 4);
    name_spare.reserve(kMapNodes * 4);
    program->name.reserve(kNameChars);
    program->expression_name.reserve(kNameChars);
    stock_nodes(program->gui_map, gui_spare);
    stock_nodes(program->param_names, name_spare);
    for (size_t i = 0; i < kModes; ++i) {
        CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
        if (!mode)
            return s;
        mode->name.reserve(kNameChars);
        mode->instr_name.reserve(kNameChars);
        stock_nodes(mode->gui_map, gui_spare);
        stock_nodes(mode->param_names, name_spare);
        program->playing_modes.push_back(mode);
    }
    std::map<ParamIx, ParamIx> gui_source;
    std::map<ParamIx, std::string> name_source;
    while (s.gui_nodes.size() < kMapNodes) {
        if (gui_spare.empty()) {
            gui_source.emplace(kParamLevel, kParamLevel);
            gui_spare.push_back(gui_source.extract(gui_source.begin()));
        }
        s.gui_nodes.push_back(std::move(gui_spare.back()));
        gui_spare.pop_back();
    }
    while (s.name_nodes.size() < kMapNodes) {
        if (name_spare.empty()) {
            name_source.emplace(kParamLevel, std::string());
            name_spare.push_back(name_source.extract(name_source.begin()));
        }
        s.name_nodes.push_back(std::move(name_spare.back()));
        s.name_nodes.back().mapped().reserve(kNameChars);
        name_spare.pop_back();
    }
    s.program = program;
    return s;
}

bool CProgramCopyStorage::fits(const CInstrProgram& source) const
{
    if (!ready() || source.playing_modes.size() > program->playing_modes.size())
        return false;
    if (!fits_name(source.name) || !fits_name(source.expression_name) || !names_fit(source.param_names))
        return false;
    size_t gui = source.gui_map.size(), names = source.param_names.size();
    for (const CRefcntPtr<CPlayingMode>& m : source.playing_modes) {
        if (!m || !fits_name(m->name) || !fits_name(m->instr_name) || !names_fit(m->param_names))
            return false;
        gui += m->gui_map.size();
        names += m->param_names.size();
    }
    return gui <= gui_nodes.size() && names <= name_nodes.size();
}

CRefcntPtr<CInstrProgram> CProgramCopyStorage::take_copy(const CInstrProgram& source)
{
    if (!fits(source))
        return CRefcntPtr<CInstrProgram>();
    CInstrProgram& copy = *program;
    // Surplus modes go back to their pool (their maps are empty: their nodes are here).
    while (copy.playing_modes.size() > source.playing_modes.size())
        copy.playing_modes.pop_back();
    copy.copy_values_from(source);
    copy_on_nodes(copy.gui_map, source.gui_map, gui_nodes);
    copy_on_nodes(copy.param_names, source.param_names, name_nodes);
    for (size_t i = 0; i < source.playing_modes.size(); ++i) {
        CPlayingMode& mode = *copy.playing_modes[i];
        const CPlayingMode& from = *source.playing_modes[i];
        mode.copy_values_from(from);
        copy_on_nodes(mode.gui_map, from.gui_map, gui_nodes);
        copy_on_nodes(mode.param_names, from.param_names, name_nodes);
    }
    CRefcntPtr<CInstrProgram> out = program;
    program.release();
    return out;
}
