#pragma once

#include <pthread.h>

// A recursive mutex with the priority-inheritance protocol. Every lock of the
// engine is one of these: the process-wide engine mutex, each pool's lock and each
// channel's MIDI-activity lock.
class CTalvexMutexObject
{
public:
    CTalvexMutexObject();
    ~CTalvexMutexObject();
    CTalvexMutexObject(const CTalvexMutexObject&) = delete;
    CTalvexMutexObject& operator=(const CTalvexMutexObject&) = delete;

    // For guards that hold several locks at once; CTalvexMutex is the usual way.
    void lock();
    void unlock();

    pthread_mutex_t* mutex;
};

// Scoped lock: locks on construction, unlocks on destruction.
class CTalvexMutex
{
public:
    explicit CTalvexMutex(CTalvexMutexObject& object);
    ~CTalvexMutex();
    CTalvexMutex(const CTalvexMutex&) = delete;
    CTalvexMutex& operator=(const CTalvexMutex&) = delete;

private:
    CTalvexMutexObject& object;
};
