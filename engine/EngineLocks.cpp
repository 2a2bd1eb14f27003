/*
 * Takes locks in one fixed order, cross-engine mutex, engine mutexes, then the shared one, and
 * releases them in reverse. A parameter write holds either its own engine's mutex or the whole
 * set. The processing scope records the thread that lets a write recognise block processing.
 */
#include "engine/EngineLocks.h"

#include "engine/SynthCore.h"

CAllEnginesLock::CAllEnginesLock(CSynthCore* joining)
{
    CSynthCore::_cross_engine_mutex.lock();
    locked.reserve(CSynthCore::_instance_list.size() + 1);
    for (CSynthCore* e : CSynthCore::_instance_list)
        locked.push_back(e);
    if (joining)
        locked.push_back(joining);
    for (CSynthCore* e : locked)
        e->engine_mutex.lock();
    CSynthCore::_mutex_object.lock();
    for (CSynthCore* e : locked)
        e->apply_requests();
    CSynthCore::_shared_mode_writes.apply();
}

CAllEnginesLock::~CAllEnginesLock()
{
    CSynthCore::_mutex_object.unlock();
    for (auto it = locked.rbegin(); it != locked.rend(); ++it)
        (*it)->engine_mutex.unlock();
    CSynthCore::_cross_engine_mutex.unlock();
}

CParamWriteLock::CParamWriteLock(CSynthCore& core, int id) : own(&core)
{
    core.engine_mutex.lock();
    if (in_block_processing_of(&core) || !core.param_write_reaches_other_engines(id))
        return;
    // Released before the full set is taken: waiting for the cross-engine mutex while holding an
    // engine's would reverse the order and could deadlock.
    core.engine_mutex.unlock();
    own = nullptr;
    all.emplace();
}

CParamWriteLock::~CParamWriteLock()
{
    if (own)
        own->engine_mutex.unlock();
}

void CAllEnginesLock::apply_posted()
{
    CAllEnginesLock all;
}

bool in_block_processing_of(const CSynthCore* core)
{
    // A positive depth guarantees that the thread stored before it is visible.
    return core && core->processing_depth.load(std::memory_order_acquire) > 0 &&
           pthread_equal(core->processing_thread.load(std::memory_order_acquire), pthread_self());
}

CBlockProcessingScope::CBlockProcessingScope(CSynthCore* core_)
    : core(core_), previous_thread(core_->processing_thread.load(std::memory_order_relaxed))
{
    core->processing_thread.store(pthread_self(), std::memory_order_release);
    core->processing_depth.fetch_add(1, std::memory_order_acq_rel);
}

CBlockProcessingScope::~CBlockProcessingScope()
{
    core->processing_depth.fetch_sub(1, std::memory_order_acq_rel);
    // After a nested scope, depth returns from 2 to 1 and the outer scope's thread is back in
    // place.
    core->processing_thread.store(previous_thread, std::memory_order_release);
}
