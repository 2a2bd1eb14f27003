#pragma once

#include <mutex>

// FFTW's planner is not safe to call from two threads at once (its plans, once made,
// are): the analysis makes and destroys its plans under this lock, so that several
// instruments can be analysed at once.
inline std::mutex& fftw_plan_lock()
{
    static std::mutex lock;
    return lock;
}
