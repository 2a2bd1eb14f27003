#pragma once

#include <cstdint>
#include <map>

#include "engine/ParamIx.h"

// The two-way map between the stable external parameter numbers and parameter
// indexes, with the clipping flag of each number. One instance per process
// (CSynthCore::_global_params_map), filled at load and only read afterwards.
class GlobalParamsMap
{
public:
    GlobalParamsMap() {}
    ~GlobalParamsMap();

    // Inserts or overwrites the entry in the process-wide map.
    static void add_entry(GlobalParamId id, ParamIx ix, bool clipped);
    // Adds the product's 110 entries to the process-wide map.
    static void add_standard_entries();
    // The index of an external number; -1 when the map holds no such number.
    static int32_t get_param_ix(GlobalParamId id);
    // Whether a value arriving under this number without a request mode is clipped to
    // the parameter's range; true for a number the map does not hold.
    static bool is_param_id_clipped(GlobalParamId id);
    // The external number of an index exactly as passed (request-mode bits included);
    // -1 when it has none.
    static GlobalParamId get_global_param_id(int32_t ix);

    std::map<GlobalParamId, ParamIx> id_to_ix;
    std::map<GlobalParamId, int8_t> id_clipped;
    std::map<ParamIx, GlobalParamId> ix_to_id;
};
