/*
 * Tallies and logs releases of objects already free.
 */
#include "programs/RefcntObj.h"

#include "engine/debug_printf.h"

std::atomic<unsigned> CRefcntObj::_zero_releases{0};

void CRefcntObj::report_zero_release()
{
    // Relaxed order suffices: the tally publishes no other data.
    _zero_releases.fetch_add(1, std::memory_order_relaxed);
    debug_printf("CRefcntObj::refcnt_decr: released an object whose count is 0\n");
}
