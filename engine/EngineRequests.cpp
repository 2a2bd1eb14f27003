/*
 * Fills and empties two fixed-size boxes that carry changes between threads: a poster writes a
 * slot under the box's lock and only then raises count, so a reader that sees a nonzero count and
 * takes the lock finds complete entries.
 */
#include "engine/EngineRequests.h"

void CEngineRequestBox::post(const CEngineRequest& request)
{
    CTalvexMutex lock(box_mutex);
    int n = count.load(std::memory_order_relaxed);
    // Full at 16, n drops to 15: slot 15 is overwritten and count returns to 16.
    if (n == kCapacity)
        --n;
    slots[n] = request;
    count.store(n + 1, std::memory_order_release);
}

void CSharedModeWrites::post(const CRefcntPtr<CInstrProgram>& program, int mode_ix)
{
    CTalvexMutex lock(box_mutex);
    int n = count.load(std::memory_order_relaxed);
    if (n == kCapacity)
        --n;
    programs[n] = program;
    modes[n] = mode_ix;
    count.store(n + 1, std::memory_order_release);
}

void CSharedModeWrites::apply()
{
    if (count.load(std::memory_order_acquire) == 0)
        return;
    CTalvexMutex lock(box_mutex);
    const int n = count.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        if (programs[i])
            programs[i]->params[CInstrProgram::kPlayingModeIndex] = static_cast<float>(modes[i]);
        programs[i].release();
    }
    count.store(0, std::memory_order_release);
}
