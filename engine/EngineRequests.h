#pragma once

#include <atomic>
#include <cstdint>

#include "engine/ChannelNew.h"
#include "programs/RefcntObj.h"
#include "engine/talvex_mutex.h"

// A change that the block processing of one engine makes to every channel of another
// engine (an apply-to-all switch or a controller assignment that reaches all
// channels). It is posted to the other engine's request box and applied by that
// engine at the start of its next block, under its own lock.
struct CEngineRequest
{
    enum EKind : int32_t {
        kDelayForExpression,  // value: the switch
        kKeyswitchStart,      // value: the keyswitch start note
        kControllerMap,       // map: the whole controller map of every channel
        kControllerAssign,    // param_id assigned to controller row cc on every channel
    };
    CEngineRequest() = default;
    CEngineRequest(EKind kind_, int32_t value_) : kind(kind_), value(value_) {}

    EKind kind = kDelayForExpression;
    int32_t value = 0;
    int32_t param_id = -1;
    float cc = -1.0f;
    int16_t map[CChannelNew::kCcRows][CChannelNew::kCcSlots] = {};
};

// A fixed ring of requests with its own leaf lock: posting and taking allocate
// nothing and take no other lock. A full box keeps the first requests and replaces
// its newest with the latest one, so the last change of a storm still lands.
class CEngineRequestBox
{
public:
    static constexpr int kCapacity = 16;

    void post(const CEngineRequest& request);

    // Hands every posted request, oldest first, to apply and empties the box; apply
    // runs under the box's lock and must take no lock.
    template <typename Apply>
    void drain(Apply apply)
    {
        if (count.load(std::memory_order_acquire) == 0)
            return;
        CTalvexMutex lock(box_mutex);
        int n = count.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
            apply(static_cast<const CEngineRequest&>(slots[i]));
        count.store(0, std::memory_order_release);
    }

private:
    CEngineRequest slots[kCapacity];
    std::atomic<int> count{0};
    CTalvexMutexObject box_mutex;
};

// The playing-mode index that block processing records in a program that libraries
// share (the program's "playing mode index" parameter, which choosing the program
// again starts from). Another engine may read that program at the same time, so the
// write waits here until a thread holds every engine (CAllEnginesLock), which makes
// it before anything reads the value on the message thread. Leaf lock; a full box
// replaces its newest entry.
class CSharedModeWrites
{
public:
    static constexpr int kCapacity = 64;

    void post(const CRefcntPtr<CInstrProgram>& program, int mode_ix);
    // Writes every posted index into its program; the caller holds every engine.
    void apply();

private:
    CRefcntPtr<CInstrProgram> programs[kCapacity];
    int32_t modes[kCapacity] = {};
    std::atomic<int> count{0};
    CTalvexMutexObject box_mutex;
};
