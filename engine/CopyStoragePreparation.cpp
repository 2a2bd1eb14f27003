// The storages that block processing makes its private program copies in: measured and
// made on the message thread, handed to the channels under the engine's lock.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/Channel.h"
#include "engine/EngineLocks.h"
#include "engine/SynthCore.h"

namespace {
// The channel's storages are in place (the engine's lock held): room kept for the next
// copies of new names (block processing never grows the list); nothing more asked for
// unless a storage is missing (a pool gave nothing, or block processing used one while
// the new ones were made).
void copy_storage_settled(CChannelNew& n)
{
    n.keep_private_copy_room();
    bool all_ready = n.copy_storage.ready();
    for (const CChannelNew::CNamedCopyStorage& s : n.program_storages)
        all_ready = all_ready && s.storage.ready();
    n.copy_storage_wanted.store(!all_ready, std::memory_order_release);
}

// A library program that block processing may copy, and the room its copy takes.
struct CCopyable
{
    std::string name;
    CProgramCopyRoom room;
};

// The storages one channel is to have for the library's programs (indexes into the
// library's list): for each, the place of the channel's storage that it keeps, or
// kMake for a new one.
struct CChannelPlan
{
    static constexpr size_t kMake = static_cast<size_t>(-1);
    bool asked = false;
    bool build_general = false;
    std::vector<size_t> wanted;
    std::vector<size_t> kept;
    // Places of storages that no program wants now, kept (without a name) for the
    // programs that come next: a copy renamed, saved or deleted, a user program saved.
    std::vector<size_t> spare;
    // Storages taken over from a channel that went and not kept: freed after the lock.
    std::deque<CProgramCopyStorage> dropped;  // (a storage is not moved, only swapped)
};

// How many such storages a channel keeps.
constexpr size_t kSpareStorages = 4;

bool holds_copy_named(const CChannelNew& n, const std::string& name)
{
    for (const CRefcntPtr<CInstrProgram>& p : n.private_programs)
        if (p && p->name == name)
            return true;
    return false;
}

bool storage_has_room(const CChannelNew::CNamedCopyStorage& s, const CCopyable& p)
{
    return s.storage.ready() && s.storage.room().covers(p.room);
}

bool storage_serves(const CChannelNew::CNamedCopyStorage& s, const CCopyable& p)
{
    return s.name == p.name && storage_has_room(s, p);
}

bool same_room(const CProgramCopyRoom& a, const CProgramCopyRoom& b)
{
    return a.covers(b) && b.covers(a);
}

// Of the storages a channel took over from one that went, only those this preparation
// would make for a fresh channel stay: the general storage of the very room, and for
// each library program at most one storage of its name and of its very room. So what
// block processing can copy never depends on the engines that went before. The others
// go to plan.dropped.
void keep_what_a_fresh_channel_has(CChannelNew& n, const std::vector<CCopyable>& library,
                                   const CProgramCopyRoom& room, CChannelPlan& plan)
{
    auto drop = [&plan](CProgramCopyStorage& s) {
        plan.dropped.emplace_back();
        std::swap(plan.dropped.back(), s);
    };
    if (n.copy_storage.ready() && !same_room(n.copy_storage.room(), room))
        drop(n.copy_storage);
    std::vector<bool> matched(library.size(), false);
    for (CChannelNew::CNamedCopyStorage& s : n.program_storages) {
        bool keep = false;
        for (size_t j = 0; j < library.size() && !keep; ++j) {
            keep = !matched[j] && s.storage.ready() && s.name == library[j].name &&
                   same_room(s.storage.room(), library[j].room);
            matched[j] = matched[j] || keep;
        }
        if (!keep && s.storage.ready())
            drop(s.storage);
    }
}

// Whether the channel's storages are those the library asks for, in library order
// (as the last preparation left them): the common case, checked without the heap.
bool storages_in_place(const CChannelNew& n, const std::vector<CCopyable>& library)
{
    size_t at = 0;
    for (const CCopyable& p : library) {
        if (holds_copy_named(n, p.name))
            continue;
        if (at == n.program_storages.size() || !storage_serves(n.program_storages[at], p))
            return false;
        ++at;
    }
    if (n.program_storages.size() - at > kSpareStorages)
        return false;
    for (; at < n.program_storages.size(); ++at)
        if (!n.program_storages[at].name.empty() || !n.program_storages[at].storage.ready())
            return false;
    return true;
}

// Which storages the channel is to have, and which of its own it keeps: first the
// storage of the same name, then one left over (its program was copied, renamed or
// deleted) that has room for the program.
void plan_storages(const CChannelNew& n, const std::vector<CCopyable>& library, CChannelPlan& plan)
{
    std::vector<bool> claimed(n.program_storages.size(), false);
    for (size_t j = 0; j < library.size(); ++j) {
        if (holds_copy_named(n, library[j].name))
            continue;
        size_t kept = CChannelPlan::kMake;
        for (size_t k = 0; k < n.program_storages.size() && kept == CChannelPlan::kMake; ++k)
            if (!claimed[k] && storage_serves(n.program_storages[k], library[j]))
                kept = k;
        if (kept != CChannelPlan::kMake)
            claimed[kept] = true;
        plan.wanted.push_back(j);
        plan.kept.push_back(kept);
    }
    for (size_t w = 0; w < plan.wanted.size(); ++w) {
        for (size_t k = 0; k < n.program_storages.size() && plan.kept[w] == CChannelPlan::kMake; ++k) {
            if (!claimed[k] && storage_has_room(n.program_storages[k], library[plan.wanted[w]])) {
                plan.kept[w] = k;
                claimed[k] = true;
            }
        }
    }
    for (size_t k = 0; k < n.program_storages.size() && plan.spare.size() < kSpareStorages; ++k)
        if (!claimed[k] && n.program_storages[k].storage.ready())
            plan.spare.push_back(k);
}

// The storages of channels that went (CChannelNew::keep_copy_storages_for_later), and
// their lock (a leaf: nothing else is locked under it). Made at first use, after the
// pools, so it goes before them at unloading.
struct CKeptCopyStorages
{
    struct CSet
    {
        CProgramCopyStorage general;
        std::vector<CChannelNew::CNamedCopyStorage> programs;
    };
    CTalvexMutexObject mutex;
    CSet kept[CSynthCore::kNumChannels];
    size_t count = 0;
    size_t next_out = 0;  // when all places are taken, the set that gives way to a newer one
};

CKeptCopyStorages& kept_copy_storages()
{
    static CKeptCopyStorages kept;
    return kept;
}
}  // namespace

void CChannelNew::keep_copy_storages_for_later()
{
    if (!copy_storage.ready() && program_storages.empty())
        return;
    CKeptCopyStorages& k = kept_copy_storages();
    CTalvexMutex lock(k.mutex);
    size_t at = k.count;
    if (k.count < CSynthCore::kNumChannels) {
        ++k.count;
    } else {
        at = k.next_out;  // the set that was there is freed with this channel
        k.next_out = (k.next_out + 1) % CSynthCore::kNumChannels;
    }
    std::swap(k.kept[at].general, copy_storage);
    std::swap(k.kept[at].programs, program_storages);
}

bool CChannelNew::take_kept_copy_storages()
{
    if (copy_storage.ready() || !program_storages.empty())
        return false;
    CKeptCopyStorages& k = kept_copy_storages();
    CTalvexMutex lock(k.mutex);
    if (k.count == 0)
        return false;
    --k.count;
    std::swap(k.kept[k.count].general, copy_storage);
    std::swap(k.kept[k.count].programs, program_storages);
    return true;
}

CProgramCopyRoom CSynthCore::copy_room_needed()
{
    CTalvexMutex library(_mutex_object);
    CProgramCopyRoom room = CProgramCopyRoom::least();
    for (const CRefcntPtr<CInstrProgram>& p : program_list)
        if (p)
            room.cover(*p);
    for (CChannel* c : channels) {
        if (!c)
            continue;
        const CChannelNew& n = c->chan_new;
        if (n.program)
            room.cover(*n.program);
        for (const CRefcntPtr<CInstrProgram>& p : n.private_programs)
            if (p)
                room.cover(*p);
    }
    return room;
}

void CSynthCore::ask_copy_storage_checks()
{
    for (CChannel* c : channels)
        if (c)
            c->chan_new.copy_storage_wanted.store(true, std::memory_order_release);
}

void CSynthCore::prepare_copy_storages(bool every_channel)
{
    if (in_block_processing_of(this))
        return;
    if (every_channel)
        ask_copy_storage_checks();
    auto asked = [](const CChannelNew& n) { return n.copy_storage_wanted.load(std::memory_order_acquire); };
    bool any_asked = false;
    for (CChannel* c : channels)
        any_asked = any_asked || (c && asked(c->chan_new));
    if (!any_asked)
        return;
    // Measured and checked under this engine's lock, which block processing holds
    // while it takes a storage; only the storages that are missing or too small are
    // made, without any lock (the pools take their own), and installed under the lock.
    CProgramCopyRoom room;
    CChannelPlan plans[kNumChannels];
    std::vector<CCopyable> library;
    bool any_build = false;
    {
        CTalvexMutex lock(engine_mutex);
        room = copy_room_needed();
        {
            CTalvexMutex library_lock(_mutex_object);
            for (const CRefcntPtr<CInstrProgram>& p : program_list) {
                if (!p)
                    continue;
                CCopyable c{p->name, CProgramCopyRoom::of(*p)};
                if (!c.room.mode_counts.empty())
                    library.push_back(std::move(c));
            }
        }
        for (int i = 0; i < kNumChannels; ++i) {
            CChannel* c = channels[i];
            if (!c || !asked(c->chan_new))
                continue;
            CChannelNew& n = c->chan_new;
            CChannelPlan& plan = plans[i];
            if (n.take_kept_copy_storages())
                keep_what_a_fresh_channel_has(n, library, room, plan);
            plan.asked = true;
            plan.build_general = !n.copy_storage.ready() || !n.copy_storage.room().covers(room);
            // Storages missing or too small are made; those of names no longer wanted
            // (copied, or gone from the library) go.
            const bool build = plan.build_general || !storages_in_place(n, library);
            if (build)
                plan_storages(n, library, plan);
            else
                copy_storage_settled(n);
            any_build = any_build || build;
            plan.asked = build;
        }
    }
    if (!any_build)
        return;
    CProgramCopyStorage fresh[kNumChannels];
    std::vector<CChannelNew::CNamedCopyStorage> made[kNumChannels];
    for (int i = 0; i < kNumChannels; ++i) {
        const CChannelPlan& plan = plans[i];
        if (!plan.asked)
            continue;
        if (plan.build_general)
            fresh[i] = CProgramCopyStorage::make(room);
        // Made in place (never moved): the wanted storages, then the spare ones.
        made[i] = std::vector<CChannelNew::CNamedCopyStorage>(plan.wanted.size() + plan.spare.size());
        for (size_t k = 0; k < plan.wanted.size(); ++k) {
            const CCopyable& p = library[plan.wanted[k]];
            made[i][k].name = p.name;
            if (plan.kept[k] == CChannelPlan::kMake)
                made[i][k].storage = CProgramCopyStorage::make(p.room);
        }
    }
    CTalvexMutex lock(engine_mutex);
    for (int i = 0; i < kNumChannels; ++i) {
        CChannel* c = channels[i];
        if (!c || !plans[i].asked)
            continue;
        CChannelNew& n = c->chan_new;
        if (fresh[i].ready() && (!n.copy_storage.ready() || !n.copy_storage.room().covers(fresh[i].room())))
            std::swap(n.copy_storage, fresh[i]);
        // The kept storages move over from the channel's list (block processing may have
        // used one meanwhile, or another preparation replaced the list: that place stays
        // empty until the next preparation).
        for (size_t k = 0; k < plans[i].wanted.size(); ++k) {
            const size_t from = plans[i].kept[k];
            if (from != CChannelPlan::kMake && from < n.program_storages.size() &&
                storage_has_room(n.program_storages[from], library[plans[i].wanted[k]]))
                std::swap(n.program_storages[from].storage, made[i][k].storage);
        }
        for (size_t k = 0; k < plans[i].spare.size(); ++k) {
            const size_t from = plans[i].spare[k];
            if (from < n.program_storages.size())
                std::swap(n.program_storages[from].storage, made[i][plans[i].wanted.size() + k].storage);
        }
        std::swap(n.program_storages, made[i]);
        copy_storage_settled(n);
    }
    // What was not needed, and the storages given up, are freed as the function returns,
    // after the lock.
}
