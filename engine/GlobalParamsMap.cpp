/*
 * Fills and queries three maps in the one process-wide instance, so the static methods need no
 * object. add_standard_entries expands a table of runs through add_entry, which keeps the forward,
 * clipping and reverse maps in step; the lookups only read and turn a missing key into a fixed
 * answer.
 */
#include "engine/GlobalParamsMap.h"

#include "engine/SynthCore.h"

GlobalParamsMap::~GlobalParamsMap()
{
    ix_to_id.clear();
    id_clipped.clear();
    id_to_ix.clear();
}

void GlobalParamsMap::add_entry(GlobalParamId id, ParamIx ix, bool clipped)
{
    GlobalParamsMap& m = CSynthCore::_global_params_map;
    m.id_to_ix[id] = ix;
    m.id_clipped[id] = clipped ? 1 : 0;
    // A second number on the same index would take over the reverse lookup; the standard runs give
    // each number its own index.
    m.ix_to_id[ix] = id;
}

void GlobalParamsMap::add_standard_entries()
{
    // Runs of consecutive numbers mapped to consecutive indexes.
    struct Run
    {
        int first_id, last_id, first_ix;
    };
    static const Run runs[] = {
        {0, 3, 0},       {6, 13, 6},      {15, 24, 18},    {31, 32, 48},   {33, 33, 50},
        {34, 41, 51},    {50, 51, 67},    {52, 52, 70},    {54, 54, 72},   {56, 63, 74},
        {70, 85, 88},    {104, 131, 122}, {136, 136, 155}, {139, 139, 158}, {142, 144, 14},
        {145, 147, 33},  {148, 148, 69},  {149, 149, 36},  {159, 159, 46}, {150, 158, 37},
        {160, 160, 150},
    };
    for (const Run& r : runs) {
        // Both ends of a run are included: {15, 24, 18} sends number 20 to index 18 + 20 - 15 =
        // 23. Number 33 alone is entered as not clipped.
        for (int id = r.first_id; id <= r.last_id; ++id)
            add_entry(static_cast<GlobalParamId>(id), static_cast<ParamIx>(r.first_ix + id - r.first_id), id != 33);
    }
}

int32_t GlobalParamsMap::get_param_ix(GlobalParamId id)
{
    const GlobalParamsMap& m = CSynthCore::_global_params_map;
    auto it = m.id_to_ix.find(id);
    return it == m.id_to_ix.end() ? -1 : it->second;
}

bool GlobalParamsMap::is_param_id_clipped(GlobalParamId id)
{
    const GlobalParamsMap& m = CSynthCore::_global_params_map;
    auto it = m.id_clipped.find(id);
    return it == m.id_clipped.end() ? true : it->second != 0;
}

GlobalParamId GlobalParamsMap::get_global_param_id(int32_t ix)
{
    const GlobalParamsMap& m = CSynthCore::_global_params_map;
    auto it = m.ix_to_id.find(static_cast<ParamIx>(ix));
    return it == m.ix_to_id.end() ? kGlobalParamNone : it->second;
}
