#include "engine/StaticPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/debug_printf.h"
#include "engine/populate_pages.h"

CStaticPool::CStaticPool(int block_size_, unsigned count, size_t alignment_)
    : block_count(0), used_count(0), word_count(0), block_size(block_size_),
      alignment(alignment_ < sizeof(void*) ? sizeof(void*) : alignment_), piece_count(0), refused_returns(0)
{
    const size_t bytes = static_cast<size_t>(block_size) > 0 ? static_cast<size_t>(block_size) : 1;
    stride = (bytes + alignment - 1) / alignment * alignment;
    blocks.reserve(32 * kMaxWords);
    free_map.reserve(kMaxWords);
    resident_map.reserve(kMaxWords);
    reserve(count);
}

CStaticPool::~CStaticPool()
{
    free_all_blocks();
}

void CStaticPool::free_all_blocks()
{
    for (uint32_t k = 0; k < piece_count; ++k)
        free(pieces[k].raw);
    __atomic_store_n(&piece_count, 0u, __ATOMIC_RELEASE);
    blocks.clear();
}

void CStaticPool::add_blocks(uint32_t first, uint32_t last)
{
    if (last <= first)
        return;
    // Zeroed memory, aligned by hand: a large piece comes fresh from the system and its
    // pages are not touched before its blocks are used.
    unsigned char* raw = nullptr;
    if (piece_count < kMaxPieces)
        raw = static_cast<unsigned char*>(calloc(1, stride * (last - first) + alignment));
    unsigned char* start = nullptr;
    if (raw) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(raw);
        start = raw + (alignment - a % alignment) % alignment;
        pieces[piece_count] = {raw, start, first, last - first};
        __atomic_store_n(&piece_count, piece_count + 1, __ATOMIC_RELEASE);
    }
    for (uint32_t i = first; i < last; ++i) {
        if (i == kNoBlock || !start) {
            // Never handed out: the index that stands for no block, or a failed piece.
            free_map[i / 32] |= 1u << (i % 32);
            blocks[i] = nullptr;
            continue;
        }
        blocks[i] = start + stride * (i - first);
    }
}

void CStaticPool::reserve(unsigned n)
{
    CTalvexMutex lock(pool_mutex);
    uint32_t words = n / 32 + 1;
    if (words > kMaxWords)
        words = kMaxWords;
    free_all_blocks();
    blocks.assign(32 * words, nullptr);
    free_map.assign(words, 0u);
    resident_map.assign(words, 0u);
    add_blocks(0, 32 * words);
    __atomic_store_n(&block_count, 32 * words, __ATOMIC_RELEASE);
    __atomic_store_n(&word_count, words, __ATOMIC_RELEASE);
}

uint16_t CStaticPool::take_free()
{
    const uint32_t words = __atomic_load_n(&word_count, __ATOMIC_ACQUIRE);
    uint32_t* map = free_map.data();
    for (uint32_t w = 0; w < words; ++w) {
        uint32_t word = __atomic_load_n(&map[w], __ATOMIC_RELAXED);
        while (word != 0xFFFFFFFFu) {
            const unsigned b = static_cast<unsigned>(__builtin_ctz(~word));
            if (__atomic_compare_exchange_n(&map[w], &word, word | (1u << b), true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
                return static_cast<uint16_t>(32 * w + b);
        }
    }
    return kNoBlock;
}

uint16_t CStaticPool::find_free()
{
    // No growth here: block processing takes blocks, and a full pool refuses rather than
    // allocate or wait on the growth lock. The message thread grows pools ahead.
    return take_free();
}

void CStaticPool::resize_up()
{
    CTalvexMutex lock(pool_mutex);
    if (word_count >= kMaxWords)
        return;
    uint32_t new_words = word_count + (word_count >= 2 ? word_count / 2 : 1);
    if (new_words > kMaxWords)
        new_words = kMaxWords;
    const uint32_t new_blocks = 32 * new_words;
    // Within the reserved capacity: the arrays do not move under the other threads.
    blocks.resize(new_blocks, nullptr);
    free_map.resize(new_words, 0u);
    resident_map.resize(new_words, 0u);
    add_blocks(block_count, new_blocks);
    __atomic_store_n(&block_count, new_blocks, __ATOMIC_RELEASE);
    __atomic_store_n(&word_count, new_words, __ATOMIC_RELEASE);
}

void CStaticPool::reserve_total(unsigned n)
{
    CTalvexMutex lock(pool_mutex);
    while (block_count < n && word_count < kMaxWords)
        resize_up();
}

unsigned CStaticPool::make_resident(unsigned n)
{
    CTalvexMutex lock(pool_mutex);
    if (n > block_count)
        n = block_count;
    unsigned written = 0;
    uint32_t* map = free_map.data();
    // Nothing to do when every block below n was written (a further instance that
    // grew no pool): no walk over the pages.
    uint32_t from = 0;
    while (from < n && (resident_map[from / 32] & (1u << (from % 32))))
        from = (from % 32 == 0 && resident_map[from / 32] == 0xFFFFFFFFu) ? from + 32 : from + 1;
    if (from >= n)
        return 0;
    // The pages mapped in one call per piece first (their contents unchanged, blocks in
    // use included), which halves the time of the writes below.
    for (uint32_t k = 0; k < piece_count; ++k) {
        const CPiece& piece = pieces[k];
        if (piece.first >= n || piece.first + piece.count <= from)
            continue;
        const uint32_t first = std::max(piece.first, from);
        const uint32_t count = std::min(piece.first + piece.count, n) - first;
        populate_pages(piece.start + stride * (first - piece.first), stride * count);
    }
    for (uint32_t i = from; i < n; ++i) {
        const uint32_t w = i / 32, bit = 1u << (i % 32);
        if ((resident_map[w] & bit) || !blocks[i])
            continue;
        // Claimed as take_free claims it: block processing cannot take it meanwhile.
        uint32_t word = __atomic_load_n(&map[w], __ATOMIC_RELAXED);
        bool claimed = false;
        while (!(word & bit)) {
            if (__atomic_compare_exchange_n(&map[w], &word, word | bit, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
                claimed = true;
                break;
            }
        }
        if (!claimed)
            continue;  // in use: left for a later call
        std::memset(blocks[i], 0, static_cast<size_t>(block_size));
        __atomic_fetch_and(&map[w], ~bit, __ATOMIC_RELEASE);
        resident_map[w] |= bit;
        ++written;
    }
    return written;
}

void* CStaticPool::get_block()
{
    uint16_t i = find_free();
    if (i == kNoBlock)
        return nullptr;
    unsigned char* block = blocks[i];
    if (!block)  // its allocation failed: keep it marked, hand out nothing
        return nullptr;
    __atomic_fetch_add(&used_count, 1, __ATOMIC_RELAXED);
    return block;
}

uint16_t CStaticPool::block_index(const void* block) const
{
    const unsigned char* p = static_cast<const unsigned char*>(block);
    const uint32_t n = __atomic_load_n(&piece_count, __ATOMIC_ACQUIRE);
    for (uint32_t k = 0; k < n; ++k) {
        const CPiece& piece = pieces[k];
        if (p < piece.start || p >= piece.start + stride * piece.count)
            continue;
        const size_t offset = static_cast<size_t>(p - piece.start);
        if (offset % stride != 0)
            return kNoBlock;  // inside a block, not at its start
        return static_cast<uint16_t>(piece.first + offset / stride);
    }
    return kNoBlock;
}

bool CStaticPool::is_handed_out(const void* block)
{
    if (!block)
        return false;
    const uint16_t i = block_index(block);
    return i != kNoBlock && i < __atomic_load_n(&block_count, __ATOMIC_ACQUIRE) && blocks[i] == block &&
           (__atomic_load_n(&free_map[i / 32], __ATOMIC_ACQUIRE) & (1u << (i % 32))) != 0;
}

bool CStaticPool::free_block(void* block)
{
    if (!block)
        return false;
    bool ok = false;
    if (is_handed_out(block)) {
        const uint16_t i = block_index(block);
        const uint32_t bit = 1u << (i % 32);
        // Only the one return that clears the bit counts (two returns of the same block
        // at once: the second is refused).
        ok = (__atomic_fetch_and(&free_map[i / 32], ~bit, __ATOMIC_ACQ_REL) & bit) != 0;
    }
    if (!ok) {
        __atomic_fetch_add(&refused_returns, 1u, __ATOMIC_RELAXED);
        debug_printf("CStaticPool::free_block: refused a block that is not handed out\n");
        return false;
    }
    __atomic_fetch_sub(&used_count, 1, __ATOMIC_RELAXED);
    return true;
}
