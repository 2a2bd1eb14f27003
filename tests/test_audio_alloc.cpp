// Block processing never touches the heap: with a counting allocator in place, two
// engines play a phrase of 16 channels with 16 players each (note starts, legato
// transitions, controller changes that make private program copies, pitch bend, note
// ends) and no allocation or release may happen between the start and the end of a
// block's processing on the rendering thread.
//
// A binary of its own: the allocator hooks replace malloc and operator new for the
// whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <malloc.h>

#include "engine/Channel.h"
#include "engine/SynthCore.h"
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

}  // namespace
