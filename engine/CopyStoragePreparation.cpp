// The storages that block processing makes its private program copies in: measured and
// made on the message thread, handed to the channels under the engine's lock.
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

// The storages one channel is to have for the library's programs: for each, whether the
// channel's storage of that name is kept (reuse) or a new one is made.
struct CChannelPlan
{
    bool asked = false;
    bool build_general = false;
    std::vector<CCopyable> wanted;
    std::vector<bool> reuse;
};

bool holds_copy_named(const CChannelNew& n, const std::string& name)
{
    for (const CRefcntPtr<CInstrProgram>& p : n.private_programs)
        if (p && p->name == name)
            return true;
    return false;
}
}  // namespace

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
    bool any_build = false;
    {
        CTalvexMutex lock(engine_mutex);
        room = copy_room_needed();
        std::vector<CCopyable> library;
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
            plan.asked = true;
            plan.build_general = !n.copy_storage.ready() || !n.copy_storage.room().covers(room);
            bool build = plan.build_general;
            std::vector<bool> claimed(n.program_storages.size(), false);
            for (const CCopyable& p : library) {
                if (holds_copy_named(n, p.name))
                    continue;
                bool reuse = false;
                for (size_t k = 0; k < n.program_storages.size() && !reuse; ++k) {
                    const CChannelNew::CNamedCopyStorage& s = n.program_storages[k];
                    if (!claimed[k] && s.name == p.name && s.storage.ready() && s.storage.room().covers(p.room))
                        reuse = claimed[k] = true;
                }
                plan.wanted.push_back(p);
                plan.reuse.push_back(reuse);
                build = build || !reuse;
            }
            // Storages of names no longer wanted (copied, or gone from the library) go too.
            for (size_t k = 0; k < claimed.size(); ++k)
                build = build || !claimed[k];
            any_build = any_build || build;
            if (!build)
                copy_storage_settled(n);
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
        made[i] = std::vector<CChannelNew::CNamedCopyStorage>(plan.wanted.size());  // made in place: never moved
        for (size_t k = 0; k < plan.wanted.size(); ++k) {
            made[i][k].name = plan.wanted[k].name;
            if (!plan.reuse[k])
                made[i][k].storage = CProgramCopyStorage::make(plan.wanted[k].room);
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
        // used one meanwhile: that place stays empty until the next preparation).
        for (size_t k = 0; k < made[i].size(); ++k) {
            if (!plans[i].reuse[k])
                continue;
            for (CChannelNew::CNamedCopyStorage& s : n.program_storages) {
                if (s.name == made[i][k].name && s.storage.ready() && s.storage.room().covers(plans[i].wanted[k].room)) {
                    std::swap(s.storage, made[i][k].storage);
                    break;
                }
            }
        }
        std::swap(n.program_storages, made[i]);
        copy_storage_settled(n);
    }
    // What was not needed, and the storages given up, are freed as the function returns,
    // after the lock.
}
