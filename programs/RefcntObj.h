#pragma once

#include <atomic>
#include <cstdint>

// Base of the pooled, shared objects (programs and playing modes). A count of 0 means
// the object is free in its pool. The count is atomic: the message thread and the
// audio thread both copy and drop counted pointers.
class CRefcntObj
{
public:
    virtual ~CRefcntObj() {}

    virtual void refcnt_incr() { refcnt.fetch_add(1, std::memory_order_relaxed); }

    // Decrements unless the count is already 0; returns the count after the step.
    virtual int refcnt_decr()
    {
        int32_t c = refcnt.load(std::memory_order_relaxed);
        while (c > 0) {
            if (refcnt.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel))
                return c - 1;
        }
        return 0;
    }

    virtual int get_refcnt() { return refcnt.load(std::memory_order_acquire); }
    virtual void reset_refcnt() { refcnt.store(0, std::memory_order_release); }

protected:
    CRefcntObj() : refcnt(0) {}

    std::atomic<int32_t> refcnt;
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
