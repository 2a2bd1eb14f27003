#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/talvex_mutex.h"

// A pool of fixed-size blocks with a free bitmap. The blocks of one reservation or
// growth step are one allocation (a piece), so a returned block finds its index, and
// its bit, from its place in its piece; a pointer that is not the start of a block of
// the pool has none. Blocks are never freed before the pool itself: a block pointer
// stays valid for the life of the process.
//
// Taking and returning blocks wait on no lock and allocate nothing (atomic operations
// on the bitmap); the arrays behind the bitmap and the block table are allocated once
// for the largest pool, so a growth never moves them. Growth (by half) takes the
// pool's lock and the heap: it happens only on the message thread (reserve_total when
// an engine is made); a full pool refuses a block instead of growing.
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

    // (Re)builds the pool for at least n blocks (n / 32 + 1 words). Not while blocks of
    // the pool are in use on other threads.
    void reserve(unsigned n);
    // Marks the lowest free block as used and returns its index; kNoBlock when every
    // block is in use (the pool does not grow here).
    uint16_t find_free();
    // Grows the pool by half its words (by one word below two words).
    void resize_up();
    // Grows the pool until it has at least n blocks in all (message thread: the audio
    // thread then finds its blocks without growing the pool).
    void reserve_total(unsigned n);
    // Writes every free block below n (at most the pool's blocks) that has not been
    // written here before, so that its pages are in memory before block processing
    // first uses it: a page's first touch costs far more than the work of a voice's
    // set-up. Each block is marked as used while it is written (block processing takes
    // the others meanwhile and never waits); a block in use is left for a later call.
    // Message thread, outside the engines' locks; allocates nothing once the pool has
    // grown. Returns the number of blocks written.
    unsigned make_resident(unsigned n);
    // Takes a block; null when every block is in use.
    void* get_block();
    // Gives a block back. A pointer that is not a handed-out block of this pool (a
    // second return of the same block, a foreign pointer) is refused: nothing
    // changes, a diagnostic line is printed and the refusal is counted.
    bool free_block(void* block);

    // True when the pointer is a block of this pool that is handed out.
    bool is_handed_out(const void* block);
    // The index of a block of this pool from its address; kNoBlock for any other pointer.
    uint16_t block_index(const void* block) const;
    unsigned get_refused_returns() const { return __atomic_load_n(&refused_returns, __ATOMIC_RELAXED); }
    void reset_refused_returns() { __atomic_store_n(&refused_returns, 0u, __ATOMIC_RELAXED); }

    std::vector<unsigned char*> blocks;  // capacity for every index: never moves
    std::vector<uint32_t> free_map;      // capacity kMaxWords: never moves
    std::vector<uint32_t> resident_map;  // bit set: the block was written by make_resident (under pool_mutex)
    uint32_t block_count;
    int32_t used_count;
    uint32_t word_count;
    int32_t block_size;
    CTalvexMutexObject pool_mutex;  // growth only

private:
    // Scans the bitmap for a free block and marks it; kNoBlock when every block is used.
    uint16_t take_free();
    // Allocates the blocks [first, last) as one piece.
    void add_blocks(uint32_t first, uint32_t last);
    void free_all_blocks();

    struct CPiece
    {
        unsigned char* raw;    // as allocated
        unsigned char* start;  // the first block, aligned
        uint32_t first;        // its index
        uint32_t count;
    };
    // The reservation and every growth by half until the 16-bit limit fit in this many.
    static constexpr uint32_t kMaxPieces = 48;

    size_t alignment;
    size_t stride;  // bytes from one block to the next within a piece
    CPiece pieces[kMaxPieces];
    uint32_t piece_count;  // published after its piece is filled in
    unsigned refused_returns;
};
