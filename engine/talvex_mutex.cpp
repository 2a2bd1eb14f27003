/*
 * Wraps a heap-allocated pthread mutex and a guard that holds it for a scope; a thread may lock it
 * again while holding it, and each lock needs its own unlock.
 */
#include "engine/talvex_mutex.h"

#include <cstdlib>

CTalvexMutexObject::CTalvexMutexObject()
{
    mutex = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (!mutex)
        return;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // The holder runs at the priority of its highest waiter, so threads of middling priority
    // cannot delay that waiter.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CTalvexMutexObject::~CTalvexMutexObject()
{
    if (mutex) {
        pthread_mutex_destroy(mutex);
        free(mutex);
        mutex = nullptr;
    }
}

void CTalvexMutexObject::lock()
{
    if (mutex)
        pthread_mutex_lock(mutex);
}

void CTalvexMutexObject::unlock()
{
    if (mutex)
        pthread_mutex_unlock(mutex);
}

CTalvexMutex::CTalvexMutex(CTalvexMutexObject& object) : object(object)
{
    object.lock();
}

CTalvexMutex::~CTalvexMutex()
{
    object.unlock();
}
