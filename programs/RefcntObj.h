#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/talvex_mutex.h"

// Base of the pooled, shared objects (programs and playing modes). A count of 0 means
// the object is free in its pool. The count is atomic: the message thread and the
// audio thread both copy and drop counted pointers.
class CRefcntObj
{
public:
    virtual ~CRefcntObj() {}

    virtual void refcnt_incr() { refcnt.fetch_add(1, std::memory_order_relaxed); }

    // Decrements unless the count is already 0; returns the count after the step. A
    // release of a free object is an error of its caller: it changes nothing and is
    // reported and counted.
    virtual int refcnt_decr()
    {
        int32_t c = refcnt.load(std::memory_order_relaxed);
        while (c > 0) {
            if (refcnt.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) {
                if (c == 1)
                    note_free();
                return c - 1;
            }
        }
        report_zero_release();
        return 0;
    }

    virtual int get_refcnt() { return refcnt.load(std::memory_order_acquire); }
    virtual void reset_refcnt()
    {
        refcnt.store(0, std::memory_order_release);
        note_free();
    }

    // Releases of objects whose count was already 0, since load.
    static std::atomic<unsigned> _zero_releases;
    // Set by the pool that made the object: its place in the pool's creation order, and
    // the pool's record of the first place that became free since its last search.
    size_t pool_ix = 0;
    std::atomic<size_t>* pool_first_free = nullptr;

protected:
    CRefcntObj() : refcnt(0) {}

    std::atomic<int32_t> refcnt;

    // The object became free: its pool's next search starts at its place at the latest.
    void note_free()
    {
        if (!pool_first_free)
            return;
        size_t first = pool_first_free->load(std::memory_order_relaxed);
        while (pool_ix < first &&
               !pool_first_free->compare_exchange_weak(first, pool_ix, std::memory_order_acq_rel)) {
        }
    }

private:
    static void report_zero_release();
};

// Counted pointer to a CRefcntObj-derived object.
template <typename T>
class CRefcntPtr
{
public:
    CRefcntPtr() : ptr(nullptr) {}
    explicit CRefcntPtr(T* object) : ptr(object)
    {
        if (ptr)
            ptr->refcnt_incr();
    }
    CRefcntPtr(const CRefcntPtr& other) : ptr(other.ptr)
    {
        if (ptr)
            ptr->refcnt_incr();
    }
    ~CRefcntPtr()
    {
        if (ptr)
            ptr->refcnt_decr();
    }

    CRefcntPtr& operator=(const CRefcntPtr& other)
    {
        if (other.ptr == ptr)
            return *this;
        if (ptr)
            ptr->refcnt_decr();
        ptr = other.ptr;
        if (ptr)
            ptr->refcnt_incr();
        return *this;
    }

    // Drops the reference and leaves the pointer empty.
    void release()
    {
        if (ptr)
            ptr->refcnt_decr();
        ptr = nullptr;
    }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    bool operator==(const CRefcntPtr& other) const { return ptr == other.ptr; }
    bool operator!=(const CRefcntPtr& other) const { return ptr != other.ptr; }

    T* ptr;
};

// The pool of one class of counted objects: every object ever created, in creation
// order, owned by the pool. A free object (count 0) is handed out again; the pool
// grows by half when every object is in use and never shrinks.
template <typename T>
class CRefcntObjPool
{
public:
    explicit CRefcntObjPool(unsigned initial)
    {
        for (unsigned i = 0; i < initial; ++i)
            add_object();
    }
    ~CRefcntObjPool()
    {
        for (T* o : objects)
            delete o;
        objects.clear();
    }
    CRefcntObjPool(const CRefcntObjPool&) = delete;
    CRefcntObjPool& operator=(const CRefcntObjPool&) = delete;

    // The first free object in creation order, counted once (not reset: the caller
    // resets it); empty when the pool has fewer than two objects and none free. The
    // walk starts past the objects the last search found in use, or at the first place
    // that became free since, whichever comes first.
    CRefcntPtr<T> take()
    {
        CTalvexMutex lock(mutex);
        size_t ix = std::min(search_from, first_free.exchange(kNone, std::memory_order_acq_rel));
        while (ix < objects.size() && objects[ix]->get_refcnt() != 0)
            ++ix;
        if (ix == objects.size()) {
            size_t s = objects.size();
            if (s < 2)
                return CRefcntPtr<T>();
            size_t add = s >= 4 ? s / 2 : 1;
            for (size_t i = 0; i < add; ++i)
                add_object();
        }
        search_from = ix + 1;
        return CRefcntPtr<T>(objects[ix]);
    }

    std::deque<T*> objects;
    CTalvexMutexObject mutex;

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    void add_object()
    {
        T* o = new T();
        o->pool_ix = objects.size();
        o->pool_first_free = &first_free;
        objects.push_back(o);
    }

    // Every object before search_from was in use at the last search, except those at or
    // after first_free: an object that becomes free lowers first_free to its place.
    size_t search_from = 0;
    std::atomic<size_t> first_free{0};
};
