#include "engine/EngineLocks.h"

#include "engine/SynthCore.h"

namespace {
thread_local const CSynthCore* t_processing = nullptr;
}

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
    return core && t_processing == core;
}

CBlockProcessingScope::CBlockProcessingScope(const CSynthCore* core) : previous(t_processing)
{
    t_processing = core;
}

CBlockProcessingScope::~CBlockProcessingScope()
{
    t_processing = previous;
}
