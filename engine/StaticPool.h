#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/talvex_mutex.h"

// A pool of fixed-size blocks with a free bitmap and its own lock. Every block is a
// separate heap allocation of block_size + 2 bytes; the last two bytes hold the
// block's 16-bit index, so a returned block finds its bit from the pointer alone.
// Blocks are allocated up front and when the pool grows (by half), never freed
// before the pool itself: a block pointer stays valid for the life of the process.
class CStaticPool
{
public:
    static constexpr uint16_t kNoBlock = 0xFFFF;
    // Block indexes are 16 bits and kNoBlock stands for none: at most 65535 blocks
    // (indexes 0 to 65534), held in at most 2048 bitmap words.
    static constexpr unsigned kMaxWords = 2048;

    CStaticPool(int block_size, unsigned count, size_t alignment = alignof(std::max_align_t));
    ~CStaticPool();
    CStaticPool(const CStaticPool&) = delete;
    CStaticPool& operator=(const CStaticPool&) = delete;

    // (Re)builds the pool for at least n blocks (n / 32 + 1 words).
    void reserve(unsigned n);
    // Marks the lowest free block as used and returns its index, growing the pool
    // first when none is free; kNoBlock once the 16-bit index space is used up.
    uint16_t find_free();
    // Grows the pool by half its words (by one word below two words).
    void resize_up();
    // Takes a block; null when the pool can give none.
    void* get_block();
    // Gives a block back. A pointer that is not a handed-out block of this pool (a
    // second return of the same block, a foreign pointer) is refused: nothing
    // changes, a diagnostic line is printed and the refusal is counted.
    bool free_block(void* block);

    // True when the pointer is a block of this pool that is handed out.
    bool is_handed_out(const void* block);
    // The index stored behind a block of this pool.
    uint16_t block_index(const void* block) const;
    unsigned get_refused_returns() const { return refused_returns; }
    void reset_refused_returns() { refused_returns = 0; }

    std::vector<unsigned char*> blocks;
    std::vector<uint32_t> free_map;
    uint32_t block_count;
    int32_t used_count;
    uint32_t word_count;
    int32_t block_size;
    CTalvexMutexObject pool_mutex;

private:
    unsigned char* alloc_block(uint32_t index);
    void free_all_blocks();

    size_t alignment;
    unsigned refused_returns;
};
