// Block processing never touches the heap: with a counting allocator in place, two
// engines play a phrase of 16 channels with 16 players each (note starts, legato
// transitions, controller changes that make private program copies, pitch bend, note
// ends) and no allocation or release may happen between the start and the end of a
// block's processing on the rendering thread. The same holds for a MIDI program change
// followed by a controller (a copy of a program the message thread never saw on the
// channel), for long display names and programs larger than the least copy storage
// (also when a restore on another engine grew them, and after engines with larger
// storages went), and for notes that find a pool full.
//
// A binary of its own: the allocator hooks replace malloc and operator new for the
// whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>

#include "engine/Channel.h"
#include "engine/ProgramCopyStorage.h"
#include "engine/SynthCore.h"
#include "engine/TalvexEvent.h"
#include "engine/VoicePool.h"
#include "programs/PlayerPlacement.h"
#include "synthetic_horn.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Set on the rendering thread while a block is processed.
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_releases{0};

// TALVEX_ALLOC_TRAP=1 stops at the first counted allocation (for a debugger's
// backtrace).
bool g_trap = false;

inline void count_allocation()
{
    if (t_counting) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        if (g_trap)
            __builtin_trap();
    }
}
}  // namespace

extern "C" {
void* malloc(size_t n) noexcept
{
    count_allocation();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) noexcept
{
    count_allocation();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) noexcept
{
    count_allocation();
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) noexcept
{
    count_allocation();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) noexcept
{
    count_allocation();
    return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n) noexcept
{
    count_allocation();
    void* r = __libc_memalign(a, n);
    if (!r)
        return ENOMEM;
    *p = r;
    return 0;
}
void free(void* p) noexcept
{
    if (p && t_counting)
        g_releases.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
}

// operator new and delete go through malloc and free above (counted there); replaced
// here as well so that a standard library built with its own allocator path is still
// seen.
void* operator new(size_t n)
{
    void* p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new(size_t n, std::align_val_t a)
{
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<size_t>(a), n ? n : 1) != 0)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }

namespace {

constexpr double kFs = 44100.0;
constexpr int kBlock = 256;
constexpr int kPlayers = 16;

struct Engine
{
    std::unique_ptr<CSynthCore> core{CSynthCore::create_instance(nullptr)};
    std::vector<float> l = std::vector<float>(kBlock), r = std::vector<float>(kBlock);
    std::vector<std::vector<signed char>> pending;

    Engine()
    {
        core->update_instr_ptrs();
        core->set_fs(kFs);
    }

    void choose_program(int program_ix)
    {
        for (int c = 0; c < CSynthCore::kNumChannels; ++c)
            core->set_channel_program(c, program_ix);
    }

    void midi(int status, int d1, int d2)
    {
        pending.push_back({static_cast<signed char>(status), static_cast<signed char>(d1), static_cast<signed char>(d2)});
    }

    // One block as a host delivers it: the block's MIDI, then its rendering; counted.
    bool block()
    {
        float* outs[2] = {l.data(), r.data()};
        t_counting = true;
        for (auto& m : pending)
            core->process_event(m.data(), 0, 0, nullptr);
        const bool ok = core->process(outs, kBlock, 2, false, 0.0);
        t_counting = false;
        pending.clear();
        return ok;
    }
};

// The MIDI of block b on every channel: notes start, move legato, controllers change
// (a program parameter makes the channel's private copy), the wheel bends, notes end
// and start again on the players that the ended notes freed.
void phrase_midi(Engine& e, int b)
{
    for (int c = 0; c < CSynthCore::kNumChannels; ++c) {
        const int n1 = 45 + c % 12, n2 = n1 + 2 + c % 3;
        switch (b) {
        case 2:
            e.midi(0x90 | c, n1, 90);
            break;
        case 40:
            e.midi(0xB0 | c, 10, 20 + 5 * c);  // a program parameter: a private copy
            e.midi(0xB0 | c, 1, 60);
            break;
        case 60:
            e.midi(0x90 | c, n2, 80);  // legato
            e.midi(0x80 | c, n1, 0);
            break;
        case 80:
            e.midi(0xE0 | c, 0, 80);
            e.midi(0xB0 | c, 7, 100);
            break;
        case 100:
            e.midi(0x80 | c, n2, 0);
            break;
        case 130:
            e.midi(0x90 | c, n1 + 1, 110);
            e.midi(0xE0 | c, 0, 64);
            break;
        case 160:
            e.midi(0x80 | c, n1 + 1, 0);
            break;
        default:
            break;
        }
    }
}

TEST(AudioThreadMemory, TwoEnginesOfSixteenSectionsPlayWithoutTouchingTheHeap)
{
    RegisteredHorn reg;
    long voices_seen = 0;
    {
        Engine a, b;
        int horns = -1;
        const CRefcntPtr<CInstrProgram>& section = a.core->get_program_from_name("horns8", &horns);
        ASSERT_TRUE(section);
        // The largest section: the program of the phrase has 16 players.
        section->params[8] = static_cast<float>(kPlayers);
        update_players(a.core->reverb, section, static_cast<float>(kFs));
        CSynthCore::settle_smoothing(*section);
        a.choose_program(horns);
        b.choose_program(horns);
        g_allocations = 0;
        g_releases = 0;
        g_trap = getenv("TALVEX_ALLOC_TRAP") != nullptr;
        for (int blk = 0; blk < 240; ++blk) {
            for (Engine* e : {&a, &b}) {
                phrase_midi(*e, blk);
                const long before = g_allocations.load() + g_releases.load();
                ASSERT_TRUE(e->block());
                if (g_allocations.load() + g_releases.load() != before)
                    ADD_FAILURE() << "block " << blk << " touched the heap";
            }
            if (blk == 50)
                for (int c = 0; c < CSynthCore::kNumChannels; ++c)
                    voices_seen += static_cast<long>(a.core->channel_at(c)->chan_new.voices.size());
            if (::testing::Test::HasFailure())
                break;
        }
        EXPECT_EQ(g_allocations.load(), 0);
        EXPECT_EQ(g_releases.load(), 0);
        // The phrase did play full sections (and their private copies).
        EXPECT_GE(voices_seen, CSynthCore::kNumChannels * kPlayers);
        for (int c = 0; c < CSynthCore::kNumChannels; ++c)
            EXPECT_TRUE(a.core->channel_at(c)->chan_new.program->is_modified_copy);
    }
}


// Counts the heap traffic of the blocks run inside.
struct HeapWatch
{
    HeapWatch()
    {
        g_allocations = 0;
        g_releases = 0;
        g_trap = getenv("TALVEX_ALLOC_TRAP") != nullptr;
    }
    long touches() const { return g_allocations.load() + g_releases.load(); }
};

// The NRPN that lets MIDI program changes through on a channel.
void allow_program_changes(Engine& e, int c)
{
    e.midi(0xB0 | c, 99, 0);
    e.midi(0xB0 | c, 98, 104 + c);
    e.midi(0xB0 | c, 6, 0);
    e.midi(0xB0 | c, 38, 0);
}

void program_change(Engine& e, int c, int program_ix)
{
    const int bank = e.core->get_bank(program_ix, 0);
    e.midi(0xB0 | c, 0, (bank >> 7) & 0x7F);
    e.midi(0xB0 | c, 32, bank & 0x7F);
    e.midi(0xC0 | c, e.core->get_patch(program_ix, 0), 0);
}

// The copy holds everything of the source but the program parameter `changed`.
void expect_whole_copy(const CInstrProgram& copy, const CInstrProgram& source, int changed)
{
    EXPECT_EQ(copy.name, source.name);
    EXPECT_EQ(copy.expression_name, source.expression_name);
    EXPECT_EQ(copy.gui_map, source.gui_map);
    EXPECT_EQ(copy.param_names, source.param_names);
    for (int i = 0; i < CInstrProgram::kNumParams; ++i)
        if (i != changed)
            EXPECT_EQ(copy.params[i], source.params[i]) << i;
    ASSERT_EQ(copy.playing_modes.size(), source.playing_modes.size());
    for (size_t m = 0; m < source.playing_modes.size(); ++m) {
        const CPlayingMode& a = *copy.playing_modes[m];
        const CPlayingMode& b = *source.playing_modes[m];
        EXPECT_NE(&a, &b);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.instr_name, b.instr_name);
        EXPECT_EQ(a.instr, b.instr);
        EXPECT_EQ(a.patch, b.patch);
        EXPECT_EQ(a.bank, b.bank);
        EXPECT_EQ(a.gui_map, b.gui_map);
        EXPECT_EQ(a.param_names, b.param_names);
    }
}

// A MIDI program change, then (in the same block or the next) a controller that
// changes a program parameter: the copy is made in the storage prepared ahead, in full,
// and the library's program keeps its value. Display names beyond the short-string size
// are copied without the heap, and so is a program larger than the least storage (more
// playing modes, display names or longer names) once the message thread has prepared for
// it. Every library program has a storage of its own on every channel, so a copy of a
// second program, before the message thread comes round, is made at once too. A
// program that grew after the preparation makes the copy refuse cleanly (the channel
// plays the library's program, unchanged) and asks for a new storage: after the next
// preparation, as the processor's timer makes it, the change goes through.
// On channel 0, whose program changes lie open: a program change to program_ix and
// controller 10 (it drives the program parameter `changed`) find no storage with room
// for a copy (the channel keeps the program itself); after the message thread's
// preparation the next such controller makes the copy, whole. Neither block touches
// the heap.
void expect_copy_only_after_preparation(Engine& e, int program_ix, const CRefcntPtr<CInstrProgram>& program,
                                        int changed)
{
    HeapWatch heap;
    program_change(e, 0, program_ix);
    e.midi(0xB0, 10, 90);
    ASSERT_TRUE(e.block());
    EXPECT_EQ(heap.touches(), 0);
    EXPECT_EQ(e.core->channel_at(0)->chan_new.program, program);
    e.core->prepare_copy_storages();
    e.midi(0xB0, 10, 100);
    ASSERT_TRUE(e.block());
    EXPECT_EQ(heap.touches(), 0);
    const CChannelNew& n = e.core->channel_at(0)->chan_new;
    ASSERT_NE(n.program, program);
    expect_whole_copy(*n.program, *program, changed);
}

TEST(AudioThreadMemory, ProgramChangeThenAControllerCopiesIntoPreparedStorage)
{
    RegisteredHorn reg;
    constexpr int kPan = 49 - kFirstProgramParam;  // controller 10 drives it
    constexpr size_t kName = CProgramCopyStorage::kNameChars;
    constexpr size_t kNodes = CProgramCopyStorage::kMapNodes;
    struct Case
    {
        const char* label;
        bool next_block;
        size_t name_chars;     // a display name of the target's first mode; 0 none
        size_t modes;          // the target's playing modes at least
        size_t display_names;  // display names over the target and its modes at least
        bool grown_after_preparation;
        bool copied;  // at once (else after the next preparation)
    };
    const Case cases[] = {
        {"same block", false, 0, 0, 0, false, true},
        {"next block", true, 0, 0, 0, false, true},
        {"long display name", false, 40, 0, 0, true, true},
        {"longest display name", true, kName, 0, 0, true, true},
        {"display name beyond the least storage", false, kName + 1, 0, 0, false, true},
        {"more playing modes than the least storage", false, 0, CProgramCopyStorage::kModes + 4, 0, false, true},
        {"more display names than the least storage", true, 0, 0, kNodes + 30, false, true},
        {"all of it", false, kName + 60, 5 * CProgramCopyStorage::kModes, 2 * kNodes, false, true},
        {"display name grown beyond the storage", false, kName + 1, 0, 0, true, false},
        {"playing modes grown beyond the storage", true, 0, CProgramCopyStorage::kModes + 1, 0, true, false},
        {"display names grown beyond the storage", false, 0, 0, kNodes + 1, true, false},
    };
    auto display_names = [](const CInstrProgram& p) {
        size_t n = p.param_names.size();
        for (const CRefcntPtr<CPlayingMode>& m : p.playing_modes)
            n += m->param_names.size();
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Engine e;
        int target = -1;
        const CRefcntPtr<CInstrProgram>& library = e.core->get_program_from_name("horns4", &target);
        ASSERT_TRUE(library);
        if (c.name_chars > 0)
            library->playing_modes[0]->add_param_name_entry(static_cast<ParamIx>(3), std::string(c.name_chars, 'n'));
        while (library->playing_modes.size() < c.modes) {
            CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
            ASSERT_TRUE(mode);
            mode->deep_copy(library->playing_modes[0]);
            mode->name = "extra" + std::to_string(library->playing_modes.size());
            library->playing_modes.push_back(mode);
        }
        for (int ix = 0; display_names(*library) < c.display_names; ++ix) {
            ASSERT_LT(ix, 100000);
            CPlayingMode& mode = *library->playing_modes[static_cast<size_t>(ix) % library->playing_modes.size()];
            mode.param_names.emplace(static_cast<ParamIx>(ix % 160), "name " + std::to_string(ix));
        }
        // A restore or a program choice prepares for what the library holds by now.
        if (!c.grown_after_preparation)
            e.core->prepare_copy_storages(true);
        const float library_pan = library->params[kPan];
        for (int ch = 0; ch < 3; ++ch)
            allow_program_changes(e, ch);
        ASSERT_TRUE(e.block());

        HeapWatch heap;
        for (int ch = 0; ch < 3; ++ch)
            program_change(e, ch, target);
        if (c.next_block)
            ASSERT_TRUE(e.block());
        for (int ch = 0; ch < 3; ++ch)
            e.midi(0xB0 | ch, 10, 5 + 60 * (ch % 2));
        ASSERT_TRUE(e.block());
        EXPECT_EQ(heap.touches(), 0);

        EXPECT_EQ(library->params[kPan], library_pan);
        for (int ch = 0; ch < 3; ++ch) {
            const CChannelNew& n = e.core->channel_at(ch)->chan_new;
            ASSERT_TRUE(n.program);
            if (!c.copied) {
                EXPECT_EQ(n.program, library) << ch;
                continue;
            }
            ASSERT_NE(n.program, library) << ch;
            EXPECT_TRUE(n.program->is_modified_copy);
            EXPECT_NE(n.program->params[kPan], library_pan);
            expect_whole_copy(*n.program, *library, kPan);
            ASSERT_EQ(n.private_programs.size(), 1u);
            EXPECT_EQ(n.private_programs.front(), n.program);
        }
        if (!c.copied) {
            e.core->prepare_copy_storages();
            HeapWatch later;
            for (int ch = 0; ch < 3; ++ch)
                e.midi(0xB0 | ch, 10, 70);
            ASSERT_TRUE(e.block());
            EXPECT_EQ(later.touches(), 0);
            EXPECT_EQ(library->params[kPan], library_pan);
            for (int ch = 0; ch < 3; ++ch) {
                const CChannelNew& n = e.core->channel_at(ch)->chan_new;
                ASSERT_NE(n.program, library) << ch;
                expect_whole_copy(*n.program, *library, kPan);
            }
            continue;
        }

        // A storage was used: a copy of another library program before the message
        // thread prepares anew is made at once too, in the storage made for it.
        int other = -1;
        const CRefcntPtr<CInstrProgram>& horn = e.core->get_program_from_name("horn", &other);
        ASSERT_TRUE(horn);
        HeapWatch second;
        program_change(e, 0, other);
        e.midi(0xB0, 10, 90);
        ASSERT_TRUE(e.block());
        EXPECT_EQ(second.touches(), 0);
        const CChannelNew& n = e.core->channel_at(0)->chan_new;
        ASSERT_NE(n.program, horn);
        expect_whole_copy(*n.program, *horn, kPan);
        EXPECT_EQ(n.private_programs.size(), 2u);
    }
}

// Engines that go leave their copy storages to later ones, and a later engine takes only
// storages made for the very room it prepares for: after an engine with larger storages
// went, a program grown beyond the new engine's own storages is still not copied in
// block processing (as on an engine made first in the process) until the next
// preparation; then it is, whole and without the heap.
TEST(AudioThreadMemory, AnEngineMadeAfterOthersWentHasTheStoragesOfAFreshOne)
{
    RegisteredHorn reg;
    constexpr int kPan = 49 - kFirstProgramParam;  // controller 10 drives it
    const std::string long_name(CProgramCopyStorage::kNameChars + 1, 'n');
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            Engine big;  // storages with room for the long name
            const CRefcntPtr<CInstrProgram>& library = big.core->get_program_from_name("horns4", nullptr);
            ASSERT_TRUE(library);
            library->playing_modes[0]->add_param_name_entry(static_cast<ParamIx>(3), long_name);
            big.core->prepare_copy_storages(true);
        }
        Engine e;
        int target = -1;
        const CRefcntPtr<CInstrProgram>& library = e.core->get_program_from_name("horns4", &target);
        ASSERT_TRUE(library);
        library->playing_modes[0]->add_param_name_entry(static_cast<ParamIx>(3), long_name);
        allow_program_changes(e, 0);
        ASSERT_TRUE(e.block());
        expect_copy_only_after_preparation(e, target, library, kPan);
    }
}

// A restore on one engine that adds playing modes to a program other engines share: the
// other engine prepares for the grown program at its next preparation (its processor's
// timer), so its first controller change on that program makes the copy at once,
// without the heap.
TEST(AudioThreadMemory, ARestoreThatGrowsASharedProgramIsPreparedForEverywhere)
{
    RegisteredHorn reg;
    constexpr int kPan = 49 - kFirstProgramParam;
    constexpr size_t kModes = CProgramCopyStorage::kModes + 6;
    Engine a, b;
    int target = -1, in_a = -1;
    const CRefcntPtr<CInstrProgram>& library = b.core->get_program_from_name("horns4", &target);
    ASSERT_TRUE(library);
    ASSERT_EQ(a.core->get_program_from_name("horns4", &in_a), library);
    const size_t modes = library->playing_modes.size();
    while (library->playing_modes.size() < kModes) {
        CRefcntPtr<CPlayingMode> mode = CPlayingMode::get();
        ASSERT_TRUE(mode);
        mode->deep_copy(library->playing_modes[0]);
        mode->name = "extra" + std::to_string(library->playing_modes.size());
        library->playing_modes.push_back(mode);
    }
    void* data = nullptr;
    const int n = a.core->get_chunk(&data, false);
    ASSERT_GT(n, 0);
    const std::string saved(static_cast<const char*>(data), static_cast<size_t>(n));
    while (library->playing_modes.size() > modes)
        library->playing_modes.pop_back();
    b.core->prepare_copy_storages(true);

    a.core->set_chunk(saved.c_str(), false);
    ASSERT_EQ(library->playing_modes.size(), kModes);
    b.core->prepare_copy_storages();
    allow_program_changes(b, 0);
    ASSERT_TRUE(b.block());
    const float library_pan = library->params[kPan];
    HeapWatch heap;
    program_change(b, 0, target);
    b.midi(0xB0, 10, 90);
    ASSERT_TRUE(b.block());
    EXPECT_EQ(heap.touches(), 0);
    EXPECT_EQ(library->params[kPan], library_pan);
    const CChannelNew& ch = b.core->channel_at(0)->chan_new;
    ASSERT_NE(ch.program, library);
    expect_whole_copy(*ch.program, *library, kPan);
}

// Every program of the library in turn on one channel, each changed by a controller
// after its program change, with the message thread preparing between them (as the
// processor's timer does when blocks come at real-time pace) or not at all (blocks as
// fast as a host can render): every copy is made and kept, and neither the channel's
// list of private copies nor anything else touches the heap in block processing. Then
// each program chosen again plays its copy, and a further change makes no new one.
TEST(AudioThreadMemory, ManyPrivateCopiesOnOneChannelWithoutTheHeap)
{
    RegisteredHorn reg;
    for (const bool prepare_between : {true, false}) {
        SCOPED_TRACE(prepare_between ? "preparing between" : "without preparing");
        Engine e;
        allow_program_changes(e, 0);
        ASSERT_TRUE(e.block());
        const CChannelNew& n = e.core->channel_at(0)->chan_new;
        const int programs = e.core->get_program_cnt();
        ASSERT_GT(static_cast<size_t>(programs), CChannelNew::kPrivateCopiesAhead);
        for (int round = 0; round < 2; ++round) {
            for (int p = 0; p < programs; ++p) {
                SCOPED_TRACE(p);
                char name[256] = {};
                e.core->get_program_name(p, name);
                HeapWatch heap;
                program_change(e, 0, p);
                e.midi(0xB0, 10, 5 + p % 100 + round);
                ASSERT_TRUE(e.block());
                EXPECT_EQ(heap.touches(), 0);
                ASSERT_TRUE(n.program);
                EXPECT_EQ(n.program->name, name);
                EXPECT_TRUE(n.program->is_modified_copy);
                EXPECT_EQ(n.private_programs.size(), static_cast<size_t>(round == 0 ? p + 1 : programs));
                if (prepare_between)
                    e.core->prepare_copy_storages();
            }
        }
    }
}

// Notes that find the note-record pool or the voice pool full: the pools do not grow
// from block processing; the notes are dropped without the heap and nothing else
// changes, and once blocks are free again the next note sounds. A full pool of queued
// messages drops the controllers and the bend that come with the notes, and the notes,
// which need none of its blocks, sound.
TEST(AudioThreadMemory, NotesFindingAFullPoolAreDroppedWithoutTheHeap)
{
    RegisteredHorn reg;
    struct Case
    {
        const char* label;
        CStaticPool* pool;
        bool notes_sound;
    };
    const Case cases[] = {
        {"note records", &CNoteOnEvent::_note_on_event_pool, false},
        {"voices", &CSynthCore::_voice_pool, false},
        {"queued messages", &CSimpleEvent::_simple_event_pool, true},
    };
    auto voices_playing = [](Engine& e) {
        size_t voices = 0;
        for (int ch = 0; ch < CSynthCore::kNumChannels; ++ch)
            voices += e.core->channel_at(ch)->chan_new.voices.size();
        return voices;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Engine e;
        int horns = -1;
        ASSERT_TRUE(e.core->get_program_from_name("horns4", &horns));
        e.choose_program(horns);
        std::vector<void*> held;
        for (void* b = c.pool->get_block(); b; b = c.pool->get_block())
            held.push_back(b);
        const uint32_t blocks = c.pool->block_count;
        const unsigned refused = c.pool->get_refused_returns();

        HeapWatch heap;
        for (int ch = 0; ch < CSynthCore::kNumChannels; ++ch) {
            e.midi(0xB0 | ch, 7, 30);
            e.midi(0xE0 | ch, 0, 90);
            e.midi(0x90 | ch, 60, 100);
        }
        for (int b = 0; b < 40; ++b)
            ASSERT_TRUE(e.block());
        EXPECT_EQ(heap.touches(), 0);
        EXPECT_EQ(c.pool->block_count, blocks);
        EXPECT_EQ(voices_playing(e) > 0, c.notes_sound);
        for (float x : e.l)
            ASSERT_TRUE(std::isfinite(x));

        for (void* b : held)
            ASSERT_TRUE(c.pool->free_block(b));
        EXPECT_EQ(c.pool->get_refused_returns(), refused);
        for (int ch = 0; ch < CSynthCore::kNumChannels; ++ch)
            e.midi(0x80 | ch, 60, 0);
        for (int b = 0; b < 100 && voices_playing(e) > 0; ++b)
            ASSERT_TRUE(e.block());
        e.midi(0x90, 64, 100);
        for (int b = 0; b < 40; ++b)
            ASSERT_TRUE(e.block());
        EXPECT_EQ(heap.touches(), 0);
        EXPECT_GT(e.core->channel_at(0)->chan_new.voices.size(), 0u);
    }
}

}  // namespace
