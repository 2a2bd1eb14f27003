#include "engine/StaticPool.h"

#include <cstdlib>
#include <cstring>

#include "engine/debug_printf.h"

CStaticPool::CStaticPool(int block_size_, unsigned count, size_t alignment_)
    : block_count(0), used_count(0), word_count(0), block_size(block_size_),
      alignment(alignment_ < sizeof(void*) ? sizeof(void*) : alignment_), refused_returns(0)
{
    reserve(count);
}

CStaticPool::~CStaticPool()
{
    free_all_blocks();
}

void CStaticPool::free_all_blocks()
{
    for (unsigned char* b : blocks)
        free(b);
    blocks.clear();
}

unsigned char* CStaticPool::alloc_block(uint32_t index)
{
    void* p = nullptr;
    if (posix_memalign(&p, alignment, static_cast<size_t>(block_size) + 2) != 0)
        return nullptr;
    unsigned char* block = static_cast<unsigned char*>(p);
    memset(block, 0, static_cast<size_t>(block_size));
    uint16_t ix = static_cast<uint16_t>(index);
    memcpy(block + block_size, &ix, sizeof(ix));
    return block;
}

void CStaticPool::reserve(unsigned n)
{
    CTalvexMutex lock(pool_mutex);
    word_count = n / 32 + 1;
    if (word_count > kMaxWords)
        word_count = kMaxWords;
    block_count = 32 * word_count;
    free_all_blocks();
    blocks.assign(block_count, nullptr);
    free_map.assign(word_count, 0u);
    for (uint32_t i = 0; i < block_count; ++i) {
        if (i == kNoBlock) {
            free_map[i / 32] |= 1u << (i % 32);  // never handed out
            continue;
        }
        blocks[i] = alloc_block(i);
    }
}

uint16_t CStaticPool::find_free()
{
    CTalvexMutex lock(pool_mutex);
    for (uint32_t w = 0; w < word_count; ++w) {
        uint32_t word = free_map[w];
        if (word != 0xFFFFFFFFu) {
            unsigned b = static_cast<unsigned>(__builtin_ctz(~word));
            free_map[w] = word | (1u << b);
            return static_cast<uint16_t>(32 * w + b);
        }
    }
    if (word_count >= kMaxWords)
        return kNoBlock;
    resize_up();
    return find_free();
}

void CStaticPool::resize_up()
{
    CTalvexMutex lock(pool_mutex);
    if (word_count >= kMaxWords)
        return;
    uint32_t new_words = word_count + (word_count >= 2 ? word_count / 2 : 1);
    if (new_words > kMaxWords)
        new_words = kMaxWords;
    uint32_t new_blocks = 32 * new_words;
    blocks.resize(new_blocks, nullptr);
    free_map.resize(new_words, 0u);
    for (uint32_t i = block_count; i < new_blocks; ++i) {
        if (i == kNoBlock) {
            free_map[i / 32] |= 1u << (i % 32);
            continue;
        }
        blocks[i] = alloc_block(i);
    }
    block_count = new_blocks;
    word_count = new_words;
}

void* CStaticPool::get_block()
{
    CTalvexMutex lock(pool_mutex);
    uint16_t i = find_free();
    if (i == kNoBlock)
        return nullptr;
    if (!blocks[i]) {  // its allocation failed: keep it marked, hand out nothing
        return nullptr;
    }
    ++used_count;
    return blocks[i];
}

uint16_t CStaticPool::block_index(const void* block) const
{
    uint16_t ix;
    memcpy(&ix, static_cast<const unsigned char*>(block) + block_size, sizeof(ix));
    return ix;
}

bool CStaticPool::is_handed_out(const void* block)
{
    if (!block)
        return false;
    CTalvexMutex lock(pool_mutex);
    uint16_t i = block_index(block);
    return i < block_count && blocks[i] == block && (free_map[i / 32] & (1u << (i % 32))) != 0;
}

bool CStaticPool::free_block(void* block)
{
    if (!block)
        return false;
    CTalvexMutex lock(pool_mutex);
    if (!is_handed_out(block)) {
        ++refused_returns;
        debug_printf("CStaticPool::free_block: refused a block that is not handed out\n");
        return false;
    }
    uint16_t i = block_index(block);
    free_map[i / 32] &= ~(1u << (i % 32));
    --used_count;
    return true;
}
