/*
 * Holds the engine's parameter tables and conversion helpers against reference values. The large
 * tables are compared with rows read from TSV files, while index decoding, off thresholds and
 * scaling are compared with short case lists inside the tests. Nearly everything here reads static
 * tables or calls functions that need no engine; one core is created, to query the id lookup
 * through it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "engine/GlobalParamsMap.h"
#include "engine/ParamIx.h"
#include "engine/SynthCore.h"
#include "programs/InstrProgram.h"
#include "programs/InstrProgramPre24.h"
#include "programs/ParamScaling.h"
#include "programs/PlayingMode.h"
#include "tsv.h"

TEST(ParamIndexes, GlobalIdsMapBothWays)
{
    auto rows = read_tsv("global_params_map.tsv");
    // Stops on a wrong row count, because the search for unknown ids further down treats whatever
    // the file lacks as unmapped.
    ASSERT_EQ(rows.size(), 110u);
    std::set<int> ids, ixs;
    for (auto& r : rows) {
        int id = std::stoi(r[0]), ix = std::stoi(r[1]);
        bool clipped = r[2] == "1";
        EXPECT_EQ(GlobalParamsMap::get_param_ix(static_cast<GlobalParamId>(id)), ix) << id;
        EXPECT_EQ(GlobalParamsMap::get_global_param_id(ix), id) << ix;
        EXPECT_EQ(GlobalParamsMap::is_param_id_clipped(static_cast<GlobalParamId>(id)), clipped) << id;
        ids.insert(id);
        ixs.insert(ix);
    }
    // With 110 entries on each side, neither direction can hold a pair that the file lacks, even
    // outside the ranges probed below.
    EXPECT_EQ(CSynthCore::_global_params_map.id_to_ix.size(), 110u);
    EXPECT_EQ(CSynthCore::_global_params_map.ix_to_id.size(), 110u);
    // Ids between and around the listed ones, negative ones included, must read as -1 and still
    // count as clipped.
    for (int id = -5; id < 200; ++id) {
        if (!ids.count(id)) {
            EXPECT_EQ(GlobalParamsMap::get_param_ix(static_cast<GlobalParamId>(id)), -1) << id;
            EXPECT_TRUE(GlobalParamsMap::is_param_id_clipped(static_cast<GlobalParamId>(id))) << id;
        }
    }
    for (int ix = -5; ix < 240; ++ix)
        if (!ixs.count(ix))
            EXPECT_EQ(GlobalParamsMap::get_global_param_id(ix), -1) << ix;

    std::unique_ptr<CSynthCore> core(CSynthCore::create_instance(nullptr));
    EXPECT_EQ(core->get_global_param_id(static_cast<ParamIx>(69)), 148);
    EXPECT_EQ(core->get_global_param_id(static_cast<ParamIx>(59)), -1);
    // A caller holding a flagged id has to reduce it with param_ix_of before this lookup.
    EXPECT_EQ(core->get_global_param_id(static_cast<ParamIx>(kNormalisedFlag + 50)), -1);  // bits not stripped
}

TEST(ParamIndexes, RequestModesAndKinds)
{
    struct Case
    {
        int32_t id;
        int mode;
        int32_t ix;
        ParamIxType type;
    };
    // The mode sits in the five bits of 0xF800 and the index is what remains, so (3 << 11) | 5 =
    // 6149 splits into mode 3 and index 5. The rows pin the edges of the kinds: playing mode up to
    // 46, program 47 to 66, channel 67 to 69, synth 70 to 150, then invalid. For -1 the remainder
    // is -63489, which stays invalid.
    const Case cases[] = {
        {0, 0, 0, kPlayingModeParam},
        {46, 0, 46, kPlayingModeParam},
        {kNormalisedFlag | 47, 1, 47, kProgramParam},
        {66, 0, 66, kProgramParam},
        {kCcAssignFlag | 67, 2, 67, kChannelParam},
        {69, 0, 69, kChannelParam},
        {70, 0, 70, kSynthParam},
        {150, 0, 150, kSynthParam},
        {151, 0, 151, kInvalidParam},
        {kCcAssignFlag | 161, 2, 161, kInvalidParam},
        {227, 0, 227, kInvalidParam},
        {(3 << 11) | 5, 3, 5, kPlayingModeParam},
        {(31 << 11) | 10, 31, 10, kPlayingModeParam},
        {0x10000 | 5, 0, 0x10005, kInvalidParam},  // higher bits are not stripped
        {-1, 31, -1 & ~0xF800, kInvalidParam},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(param_request_mode(c.id), c.mode) << c.id;
        EXPECT_EQ(param_ix_of(c.id), c.ix) << c.id;
        // The id goes in with its mode bits still on, so the kind must be judged from the stripped
        // index.
        EXPECT_EQ(param_ix_type(c.id), c.type) << c.id;
    }
}

TEST(ParamTables, HoldTheProductsRowsExactly)
{
    auto pm = read_tsv("playing_mode_params.tsv");
    ASSERT_EQ(pm.size(), static_cast<size_t>(kNumPlayingModeParams));
    for (auto& r : pm) {
        int i = std::stoi(r[0]);
        // ASSERT rather than EXPECT, because i indexes the arrays next and a bad row must end the
        // test before it reads outside them.
        ASSERT_GE(i, 0);
        ASSERT_LT(i, kNumPlayingModeParams);
        EXPECT_EQ(CPlayingMode::_params_name[i], r[1]) << i;
        EXPECT_EQ(CPlayingMode::_params_label[i], r[2]) << i;
        // There is no tolerance: the number in the file and the constant in the table must give
        // the very same float.
        EXPECT_EQ(CPlayingMode::_params_min[i], tsv_float(r[3])) << i;
        EXPECT_EQ(CPlayingMode::_params_max[i], tsv_float(r[4])) << i;
        EXPECT_EQ(CPlayingMode::_params_default[i], tsv_float(r[5])) << i;
        EXPECT_EQ(CPlayingMode::_params_off[i], tsv_float(r[6])) << i;
        EXPECT_EQ(CPlayingMode::_params_style[i], std::stoi(r[7])) << i;
    }
    auto pg = read_tsv("program_params.tsv");
    ASSERT_EQ(pg.size(), static_cast<size_t>(kNumProgramParams));
    for (auto& r : pg) {
        // Program rows carry the overall parameter index, which starts at 47, while the arrays
        // start at 0, so row 60 is entry 13.
        int i = std::stoi(r[0]) - 47;
        ASSERT_GE(i, 0);
        ASSERT_LT(i, kNumProgramParams);
        EXPECT_EQ(CInstrProgram::_params_name[i], r[1]) << i;
        EXPECT_EQ(CInstrProgram::_params_label[i], r[2]) << i;
        EXPECT_EQ(CInstrProgram::_params_min[i], tsv_float(r[3])) << i;
        EXPECT_EQ(CInstrProgram::_params_max[i], tsv_float(r[4])) << i;
        EXPECT_EQ(CInstrProgram::_params_default[i], tsv_float(r[5])) << i;
        EXPECT_EQ(CInstrProgram::_params_style[i], std::stoi(r[6])) << i;
    }
    auto lg = read_tsv("legacy_program_params.tsv");
    ASSERT_EQ(lg.size(), static_cast<size_t>(CInstrProgramPre24::kNumParams));
    for (auto& r : lg) {
        int i = std::stoi(r[0]);
        EXPECT_EQ(CInstrProgramPre24::_params_name[i], r[1]) << i;
        EXPECT_EQ(CInstrProgramPre24::_params_label[i], r[2]) << i;
        EXPECT_EQ(CInstrProgramPre24::_params_default[i], tsv_float(r[3])) << i;
    }
}

TEST(ParamTables, OffThresholds)
{
    const float off = -std::numeric_limits<float>::infinity();
    struct Case
    {
        int ix;
        float value;
        float read;
    };
    // A value under its threshold reads as minus infinity. For 14 and 15 the change lies above
    // 0.02 and no higher than 0.03; for 34 and 35 the value 0.02 is already kept. Indexes 0 and 26
    // have no such floor, so even -1000 passes unchanged.
    const Case cases[] = {
        {14, 0.02f, off}, {14, 0.03f, 0.03f}, {15, 0.02f, off},  {15, 0.03f, 0.03f}, {34, 0.019f, off},
        {34, 0.02f, 0.02f}, {35, 0.019f, off}, {35, 0.02f, 0.02f}, {0, -1000.0f, -1000.0f}, {26, -5.0f, -5.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPlayingMode::apply_off_threshold(c.ix, c.value), c.read) << c.ix << " " << c.value;
}

TEST(ParamTables, ScalingStyles)
{
    struct Case
    {
        int16_t style;
        float min, max, def;
        float native, normalised;
    };
    // Style 1 is a plain share of the range: 3 out of 0 to 12 gives 0.25, and the default of 4
    // plays no part. Style 4 works despite an empty range and turns 10 into 20, so a normalised
    // value is not always within 0 to 1.
    const Case cases[] = {
        {0, -18, 18, 0, -9, 0.25f},  // through the default
        {0, -18, 18, 0, 9, 0.75f},   {0, -18, 18, 0, 0, 0.5f},     {0, 0.6f, 0.9999f, 0.96f, 0.6f, 0.0f},
        {1, 0, 12, 4, 3, 0.25f},     {5, 1, 16, 1, 16, 1.0f},      {8, 0, 127, 64, 0, 0.0f},
        {3, 0, 1, 0.5f, 0.3f, 0.3f}, {2, 0, 1, 1, 1, 1},           {4, 0, 0, 0, 10, 20},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(scale_by_style(c.style, c.native, c.min, c.max, c.def), c.normalised, 1e-5) << c.style;
        // The way back has a looser tolerance because native values run to larger numbers than
        // normalised ones.
        EXPECT_NEAR(unscale_by_style(c.style, c.normalised, c.min, c.max, c.def), c.native, 1e-4) << c.style;
    }
    // Empty ranges (the spare slots 17 and 47, and "vibrato depth default") stay finite.
    for (int16_t style : {0, 1, 5, 8}) {
        for (float v : {-1.0f, 0.0f, 0.75f, 2.0f}) {
            EXPECT_TRUE(std::isfinite(scale_by_style(style, v, 0, 0, 0))) << style << " " << v;
            EXPECT_TRUE(std::isfinite(scale_by_style(style, v, 0.75f, 0.75f, 0.75f))) << style << " " << v;
        }
        EXPECT_EQ(unscale_by_style(style, 0.3f, 0.75f, 0.75f, 0.75f), 0.75f);
    }
    // Style 7 is not among the cases above; it gives 0 instead of passing 0.3 through.
    EXPECT_EQ(unscale_by_style(7, 0.3f, 0, 1, 0), 0.0f);
}
