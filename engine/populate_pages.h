#pragma once

#include <cstddef>

// Maps in, writable and in one call, every page that [p, p + bytes) touches, where the
// system can: memory about to be written throughout then costs one call instead of one
// page fault per page (fresh memory written this way came in about twice as fast here).
// The contents do not change. Where the system cannot, nothing happens and the pages come
// in as they are first written. For regions of the caller's own that are mapped (heap
// or mapped memory); p may be anywhere in its first page.
void populate_pages(void* p, std::size_t bytes);
