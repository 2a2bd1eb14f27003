/*
 * Checks how programs and playing modes are handed out from their pools, counted, reset and
 * copied, and how instruments are found by name. The pools and the instrument registry are static,
 * so they carry over what earlier tests left; the pool tests therefore compare with sizes and free
 * counts taken as they run. References held in a vector keep objects in use, which is how a test
 * exhausts a pool and reaches newly constructed objects. When the vector goes, the objects become
 * free again but stay in the pool.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/SynthCore.h"
#include "instruments/Instr.h"
#include "programs/InstrList.h"
#include "programs/InstrProgram.h"
#include "programs/PlayingMode.h"

namespace {
using Map = std::map<ParamIx, ParamIx>;
// Takes plain integers so that expected maps can be written as literals; a key given twice keeps
// its last value.
Map gui(std::initializer_list<std::pair<int, int>> entries)
{
    Map m;
    for (auto& e : entries)
        m[static_cast<ParamIx>(e.first)] = static_cast<ParamIx>(e.second);
    return m;
}

// A free object stays in the pool's list with a count of 0, so the free ones are found by going
// through the whole list.
template <typename T>
size_t free_count(CRefcntObjPool<T>& pool)
{
    size_t n = 0;
    for (T* o : pool.objects)
        n += o->get_refcnt() == 0;
    return n;
}

// Takes objects from the pool until it grows (every object then in use) and returns the
// first object the growth made, freshly constructed; the caller's vector holds them all.
template <typename T>
T* hold_until_grown(CRefcntObjPool<T>& pool, std::vector<CRefcntPtr<T>>& held)
{
    const size_t size = pool.objects.size();
    // Each object must stay in held: a dropped reference would make it free again, the next
    // request could hand it out once more, and the pool would never have to grow.
    while (pool.objects.size() == size)
        held.push_back(T::get());
    return held.back().get();
}

// An instrument that adds nothing but a name, enough for the lookup by name and for a playing mode
// to point at.
struct NamedInstr : CInstrNew
{
    explicit NamedInstr(const char* n) { name = n; }
};
}  // namespace

TEST(CountedObjects, PoolsStartWithFreeDefaultObjectsAndGrowByHalf)
{
    // The pools start with 256 objects and grow by half, so their size is 256 x 1.5^k
    // whatever earlier users of the process did with them.
    auto& pool = CInstrProgram::_program_pool;
    for (size_t size : {pool.objects.size(), CPlayingMode::_playing_mode_pool.objects.size()}) {
        // Steps through 256, 384, 576, 864 and so on, and stops at the first term not below the
        // size; a size between two terms, such as 400, would be compared with 576 and fail.
        size_t expected = 256;
        while (expected < size)
            expected += expected / 2;
        EXPECT_EQ(size, expected);
    }

    // Once every object is in use the next request grows the pool by half and hands out
    // the first new object, constructed with the defaults.
    const size_t size = pool.objects.size();
    const size_t free_before = free_count(pool);
    std::vector<CRefcntPtr<CInstrProgram>> held;
    EXPECT_EQ(hold_until_grown(pool, held), pool.objects[size]);
    EXPECT_EQ(pool.objects.size(), size + size / 2);
    // The objects that were free are used up first; the one extra is the first new object.
    EXPECT_EQ(held.size(), free_before + 1);
    // One of the size / 2 new objects is handed out: at size 256, 128 are added and 127 stay free.
    EXPECT_EQ(free_count(pool), size / 2 - 1);
    const size_t grown = pool.objects.size();
    hold_until_grown(pool, held);
    EXPECT_EQ(pool.objects.size(), grown + grown / 2);
    held.clear();
    // The references taken here are gone, so the free objects are the earlier ones plus both
    // growths: from 256 through 384 to 576, that is 320 more.
    EXPECT_EQ(free_count(pool), free_before + pool.objects.size() - size);

    std::vector<CRefcntPtr<CPlayingMode>> modes;
    CPlayingMode* fresh_mode = hold_until_grown(CPlayingMode::_playing_mode_pool, modes);
    EXPECT_EQ(fresh_mode->params[22], 600.0f);
    EXPECT_EQ(fresh_mode->get_refcnt(), 1);
}

TEST(CountedObjects, PoolsHandOutTheFirstFreeObjectInCreationOrder)
{
    // Every object in use, then two released out of order: the next requests find them
    // from the front again, the earlier one first, before the pool grows.
    std::vector<CRefcntPtr<CPlayingMode>> held;
    hold_until_grown(CPlayingMode::_playing_mode_pool, held);
    // Growth leaves further new objects free behind the one handed out. Requests fill the pool
    // from the front, so once its last object is in use none is free.
    while (CPlayingMode::_playing_mode_pool.objects.back()->get_refcnt() == 0)
        held.push_back(CPlayingMode::get());
    const size_t size = CPlayingMode::_playing_mode_pool.objects.size();
    CPlayingMode* early = held[2].get();
    CPlayingMode* later = held[5].get();
    // The later object is released first, so a pool that handed objects out in the order of their
    // release would fail here.
    held[5].release();
    held[2].release();
    CRefcntPtr<CPlayingMode> first = CPlayingMode::get();
    CRefcntPtr<CPlayingMode> second = CPlayingMode::get();
    EXPECT_EQ(first.get(), early);
    EXPECT_EQ(second.get(), later);
    EXPECT_EQ(CPlayingMode::_playing_mode_pool.objects.size(), size);

    // A program that becomes free by its count being set back counts as free as well.
    std::vector<CRefcntPtr<CInstrProgram>> programs;
    hold_until_grown(CInstrProgram::_program_pool, programs);
    while (CInstrProgram::_program_pool.objects.back()->get_refcnt() == 0)
        programs.push_back(CInstrProgram::get());
    CInstrProgram* reset = programs[1].get();
    // Emptying the pointer by hand skips the release, so the count stays at 1 until reset_refcnt()
    // sets it back; otherwise the vector would release the program a second time when it is
    // destroyed.
    programs[1].ptr = nullptr;
    reset->reset_refcnt();
    EXPECT_EQ(CInstrProgram::get().get(), reset);
}

TEST(CountedObjects, CountsFollowCopiesAndReleases)
{
    CRefcntPtr<CInstrProgram> p = CInstrProgram::get();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->get_refcnt(), 1);
    {
        // p, a and b count one each, which makes 3; at the closing brace a and b release theirs
        // and only p's is left.
        CRefcntPtr<CInstrProgram> a(p);
        CRefcntPtr<CInstrProgram> b;
        b = a;
        EXPECT_EQ(p->get_refcnt(), 3);
        b = a;  // the same object: no change
        EXPECT_EQ(p->get_refcnt(), 3);
    }
    EXPECT_EQ(p->get_refcnt(), 1);
    EXPECT_TRUE(CRefcntPtr<CInstrProgram>() == NULL_INSTR_PROGRAM_PTR);
    EXPECT_TRUE(CRefcntPtr<CPlayingMode>() == playing_mode_null);

    // The last release leaves the program as it was; only its next hand-out resets it
    // and releases its former playing modes.
    CInstrProgram* raw = p.get();
    raw->name = "violin";
    CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
    CPlayingMode* raw_mode = mode.get();
    raw->playing_modes.push_back(mode);
    // The program's list now holds the only reference to the mode, so the mode's count shows
    // whether the program has let go of it.
    mode.release();
    p.release();
    EXPECT_EQ(raw->get_refcnt(), 0);
    EXPECT_EQ(raw->name, "violin");
    EXPECT_EQ(raw_mode->get_refcnt(), 1);

    // A release of a free object leaves 0 and is reported.
    unsigned before = CRefcntObj::_zero_releases.load();
    EXPECT_EQ(raw->refcnt_decr(), 0);
    EXPECT_EQ(raw->get_refcnt(), 0);
    EXPECT_EQ(CRefcntObj::_zero_releases.load(), before + 1);
    // Sets the shared counter back, so that this deliberate extra release does not show up in a
    // later reading of it.
    CRefcntObj::_zero_releases = 0;

    std::vector<CRefcntPtr<CInstrProgram>> held;
    while (true) {
        // Holding each program forces the next request on to another free one, so raw, being free,
        // must come up before the pool has to grow.
        held.push_back(CInstrProgram::get());
        if (held.back().get() == raw)
            break;
    }
    EXPECT_EQ(raw->name, "empty");
    EXPECT_TRUE(raw->playing_modes.empty());
    // The hand-out emptied the program's list, which dropped the last reference to the mode.
    EXPECT_EQ(raw_mode->get_refcnt(), 0);
}

TEST(Programs, FreshObjectsHoldTheirDefaults)
{
    CRefcntPtr<CPlayingMode> m = CPlayingMode::get();
    EXPECT_EQ(m->name, "empty");
    EXPECT_EQ(m->instr_name, "empty");
    EXPECT_EQ(m->gui_map, gui({{162, 2}, {166, 0}, {168, 3}}));
    EXPECT_TRUE(m->param_names.empty());
    for (int i = 0; i < CPlayingMode::kNumParams; ++i)
        EXPECT_EQ(m->params[i], CPlayingMode::_params_default[i]) << i;
    EXPECT_EQ(m->smooth_coef, 0.82f);
    EXPECT_EQ(m->instr, nullptr);

    // Handing out resets what init() resets; the players keep their values from one
    // user to the next, so their construction values show on a new object.
    std::vector<CRefcntPtr<CInstrProgram>> held;
    // p is set before held is cleared, so the clearing gives up the filler programs while p still
    // refers to the new one.
    CRefcntPtr<CInstrProgram> p(hold_until_grown(CInstrProgram::_program_pool, held));
    held.clear();
    EXPECT_EQ(p->name, "empty");
    EXPECT_TRUE(p->playing_modes.empty());
    EXPECT_EQ(p->gui_map, gui({{67, 67}, {161, 50}, {170, 48}}));
    EXPECT_EQ(p->expression_name, "expression");
    EXPECT_EQ(p->players_gain, 1.0f);
    for (int i = 0; i < CInstrProgram::kNumParams; ++i)
        EXPECT_EQ(p->params[i], CInstrProgram::_params_default[i]) << i;
    EXPECT_EQ(p->players[15].pos.y, 7.0f);
    EXPECT_EQ(p->players[0].num_dests, 3u);
    EXPECT_EQ(p->players[0].loc_mode, 1);
    EXPECT_EQ(p->players[0].taps_ready, 0);
}

TEST(Programs, GuiMapsDisplayNamesAndMidiEnableFlags)
{
    CRefcntPtr<CPlayingMode> m = CPlayingMode::get();
    m->horn_gui_map_setup(nullptr);
    EXPECT_EQ(m->gui_map, gui({{162, 2}, {163, 11}, {164, 35}, {165, 68}, {166, 0}, {167, 34}, {168, 3}}));
    // The entry for 162 depends on this parameter: with its default the map gives 2, with 0 it
    // gives 14. The second call overwrites the entry that the first one left.
    m->params[CPlayingMode::kBoostCutIx] = 0.0f;
    m->horn_gui_map_setup(nullptr);
    EXPECT_EQ(m->gui_map.at(static_cast<ParamIx>(162)), 14);

    m->add_param_name_entry(static_cast<ParamIx>(5), "first");
    // A second name for the same parameter replaces the first, so one entry remains.
    m->add_param_name_entry(static_cast<ParamIx>(5), "second");
    EXPECT_EQ(m->param_names.size(), 1u);
    EXPECT_EQ(m->param_names.at(static_cast<ParamIx>(5)), "second");

    // Pairs of a parameter and the index of its MIDI enable flag; -1 is the answer for a parameter
    // without one, such as 4, and for a negative index.
    const std::pair<int, int> flags[] = {{0, 63}, {1, 64}, {2, 60}, {3, 65}, {6, 61},
                                         {7, 62}, {48, 66}, {50, 59}, {4, -1}, {-3, -1}};
    for (auto& f : flags)
        EXPECT_EQ(CInstrProgram::get_param_ix_midi_enable_for(f.first), f.second) << f.first;
}

TEST(Programs, DeepCopies)
{
    NamedInstr instr("violin");
    CRefcntPtr<CPlayingMode> src = CPlayingMode::get();
    src->name = "arco";
    src->instr_name = "violin";
    src->instr = &instr;
    src->patch = 40;
    src->bank = 256;
    // The copy must not take over parameters 34 and 14: it ends with 0 for both, and for the
    // smoothed value of 14 as well, while parameter 9 carries over.
    src->params[34] = 0.5f;  // trill
    src->params[14] = 0.7f;  // wah
    src->smoothed_params[14] = 0.7f;
    src->params[9] = 33.0f;
    // Differs from the 33 in params, so filling both arrays of the copy from one of them would be
    // noticed.
    src->smoothed_params[9] = 30.0f;
    src->add_param_name_entry(static_cast<ParamIx>(9), "spread");
    src->gui_map[static_cast<ParamIx>(170)] = static_cast<ParamIx>(9);
    src->last_tick = 77;

    CRefcntPtr<CPlayingMode> copy = CPlayingMode::get();
    // An entry that src lacks. It must vanish, since the copy replaces the whole name map instead
    // of merging into it.
    copy->add_param_name_entry(static_cast<ParamIx>(3), "gone");
    copy->deep_copy(src);
    EXPECT_EQ(copy->name, "arco");
    EXPECT_EQ(copy->instr_name, "violin");
    // The instrument itself is not duplicated; both modes point to the same one.
    EXPECT_EQ(copy->instr, &instr);
    EXPECT_EQ(copy->patch, 40);
    EXPECT_EQ(copy->bank, 256);
    EXPECT_EQ(copy->gui_map, src->gui_map);
    EXPECT_EQ(copy->param_names, src->param_names);
    EXPECT_EQ(copy->params[34], 0.0f);
    EXPECT_EQ(copy->params[14], 0.0f);
    EXPECT_EQ(copy->smoothed_params[14], 0.0f);
    EXPECT_EQ(copy->params[9], 33.0f);
    EXPECT_EQ(copy->smoothed_params[9], 30.0f);
    EXPECT_EQ(copy->last_tick, 77);
    EXPECT_EQ(copy->smooth_countdown, 50);
    EXPECT_EQ(copy->get_refcnt(), 1);

    CRefcntPtr<CInstrProgram> prog = CInstrProgram::get();
    prog->name = "violins1";
    prog->time_stamp = 1234.0;
    prog->is_factory = 1;
    prog->reserved = 9;
    prog->players_gain = 0.5f;
    prog->expression_name = "expression brassiness";
    prog->params[8] = 5.0f;
    for (int i = 0; i < 3; ++i) {
        CRefcntPtr<CPlayingMode> m = CPlayingMode::get();
        m->deep_copy(src);
        // Patches 40, 41 and 42 tell the modes apart, so a copy that mixed up their order would
        // fail.
        m->patch = static_cast<int8_t>(40 + i);
        prog->playing_modes.push_back(m);
    }
    // Into an empty program, into one with as many modes, and into one with fewer.
    for (int start_modes : {0, 3, 2}) {
        CRefcntPtr<CInstrProgram> dst = CInstrProgram::get();
        // Raw pointers, which take no part in the counting; they record which mode objects dst had
        // before the copy, to show afterwards whether it kept them.
        std::vector<CPlayingMode*> own;
        for (int i = 0; i < start_modes; ++i) {
            dst->playing_modes.push_back(CPlayingMode::get());
            own.push_back(dst->playing_modes.back().get());
        }
        dst->deep_copy(prog);
        // The program's own values arrive in all three cases, even where the modes are not copied.
        EXPECT_EQ(dst->name, "violins1");
        EXPECT_EQ(dst->time_stamp, 1234.0);
        EXPECT_EQ(dst->is_factory, 1);
        EXPECT_EQ(dst->reserved, 9u);
        EXPECT_EQ(dst->players_gain, 0.5f);
        EXPECT_EQ(dst->expression_name, "expression brassiness");
        EXPECT_EQ(dst->params[8], 5.0f);
        if (start_modes == 2) {
            // Differing counts: the program keeps its own modes, untouched.
            ASSERT_EQ(dst->playing_modes.size(), 2u);
            EXPECT_EQ(dst->playing_modes[0].get(), own[0]);
            EXPECT_EQ(dst->playing_modes[1].get(), own[1]);
            EXPECT_EQ(dst->playing_modes[1]->name, "empty");
            continue;
        }
        ASSERT_EQ(dst->playing_modes.size(), 3u) << start_modes;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NE(dst->playing_modes[i], prog->playing_modes[i]);  // separate objects
            EXPECT_EQ(dst->playing_modes[i]->patch, 40 + i);
            EXPECT_EQ(dst->playing_modes[i]->name, "arco");
        }
        if (start_modes == 3)
            EXPECT_EQ(dst->playing_modes[0].get(), own[0]);  // equal counts: copied in place
    }
}

TEST(Programs, PlayingModeAt)
{
    CRefcntPtr<CInstrProgram> p = CInstrProgram::get();
    // Without modes there is no first one to fall back on, so the result is the null pointer.
    EXPECT_TRUE(p->playing_mode_at(0) == playing_mode_null);
    EXPECT_TRUE(p->playing_mode_at(-1) == playing_mode_null);
    p->playing_modes.push_back(CPlayingMode::get());
    p->playing_modes.push_back(CPlayingMode::get());
    EXPECT_EQ(p->playing_mode_at(1), p->playing_modes[1]);
    // An index past the end or below 0 falls back to the first mode: with two modes, 5, 2 and -1
    // all give mode 0.
    EXPECT_EQ(p->playing_mode_at(5), p->playing_modes[0]);
    EXPECT_EQ(p->playing_mode_at(2), p->playing_modes[0]);
    EXPECT_EQ(p->playing_mode_at(-1), p->playing_modes[0]);
}

TEST(InstrumentRegistry, FindsExactNamesFirstMatchFirst)
{
    // Two instruments share a name, and a stands before c in the registry, so a must be found.
    // This relies on no "violin" being registered earlier, as that one would match first.
    auto* a = new NamedInstr("violin");
    auto* b = new NamedInstr("violinpizz");
    auto* c = new NamedInstr("violin");
    size_t before = CSynthCore::_instrs.size();
    CSynthCore::_instrs.push_back(a);
    CSynthCore::_instrs.push_back(b);
    CSynthCore::_instrs.push_back(c);
    EXPECT_EQ(CInstrList::find_instr("violin"), a);
    EXPECT_EQ(CInstrList::find_instr("violinpizz"), b);
    // A difference in case, a longer name and a mere beginning of a name must all miss.
    EXPECT_EQ(CInstrList::find_instr("Violin"), nullptr);
    EXPECT_EQ(CInstrList::find_instr("violin.isr"), nullptr);
    EXPECT_EQ(CInstrList::find_instr("violi"), nullptr);
    EXPECT_EQ(CInstrList::find_instr(""), nullptr);
    // Must come before the deletes, or the registry would be left with pointers to destroyed
    // instruments.
    CSynthCore::_instrs.resize(before);
    delete a;
    delete b;
    delete c;
}
