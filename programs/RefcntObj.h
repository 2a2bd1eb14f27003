#pragma once

#include <atomic>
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
                    _frees.fetch_add(1, std::memory_order_seq_cst);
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
        _frees.fetch_add(1, std::memory_order_seq_cst);
    }

    // Releases of objects whose count was already 0, since load.
    static std::atomic<unsigned> _zero_releases;
    // How often an object of any pool became free, since load: while it stays the same,
    // every object a pool's search found in use is still in use.
    static std::atomic<uint64_t> _frees;

protected:
    CRefcntObj() : refcnt(0) {}

    std::atomic<int32_t> refcnt;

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
            objects.push_back(new T());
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
    // walk from the front starts past the objects the last search found in use while no
    // object has become free since.
    CRefcntPtr<T> take()
    {
        CTalvexMutex lock(mutex);
        const uint64_t frees = CRefcntObj::_frees.load(std::memory_order_seq_cst);
        size_t ix = frees == search_frees ? search_from : 0;
        while (ix < objects.size() && objects[ix]->get_refcnt() != 0)
            ++ix;
        if (ix == objects.size()) {
            size_t s = objects.size();
            if (s < 2)
                return CRefcntPtr<T>();
            size_t add = s >= 4 ? s / 2 : 1;
            for (size_t i = 0; i < add; ++i)
                objects.push_back(new T());
        }
        search_from = ix + 1;
        search_frees = frees;
        return CRefcntPtr<T>(objects[ix]);
    }

    std::deque<T*> objects;
    CTalvexMutexObject mutex;

private:
    // Every object before search_from was in use when _frees was search_frees.
    size_t search_from = 0;
    uint64_t search_frees = 0;
};
