#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/StaticPool.h"

namespace {
uint16_t index_of(CStaticPool& pool, void* block)
{
    return pool.block_index(block);
}
}  // namespace

TEST(StaticPool, SizesFromRequestedCounts)
{
    struct Case
    {
        unsigned requested;
        uint32_t words;
        uint32_t blocks;
    };
    const Case cases[] = {{0, 1, 32}, {32, 2, 64}, {300, 10, 320}, {8000, 251, 8032}, {16000, 501, 16032}};
    for (const Case& c : cases) {
        CStaticPool pool(8, c.requested);
        EXPECT_EQ(pool.word_count, c.words) << c.requested;
        EXPECT_EQ(pool.block_count, c.blocks) << c.requested;
        EXPECT_EQ(pool.used_count, 0);
        for (uint32_t i = 0; i < pool.block_count; ++i)
            ASSERT_EQ(index_of(pool, pool.blocks[i]), i);
    }
}

TEST(StaticPool, GrowthByHalf)
{
    struct Case
    {
        unsigned requested;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {{300, {15, 22, 33, 49}}, {0, {2, 3, 4, 6}}, {16000, {751, 1126, 1689, 2048}}};
    for (const Case& c : cases) {
        CStaticPool pool(4, c.requested);
        for (uint32_t expected : c.words) {
            pool.resize_up();
            EXPECT_EQ(pool.word_count, expected);
            EXPECT_EQ(pool.block_count, 32 * expected);
        }
    }
}

TEST(StaticPool, FullPoolRefusesUntilGrownAheadThenHandsOutTheNextBlock)
{
    // Taking a block never grows the pool (block processing takes blocks): a full pool
    // refuses, changes nothing, and hands out the next block once the message thread
    // has grown it.
    CStaticPool pool(16, 8000);
    for (int i = 0; i < 8032; ++i)
        ASSERT_NE(pool.get_block(), nullptr);
    EXPECT_EQ(pool.get_block(), nullptr);
    EXPECT_EQ(pool.find_free(), CStaticPool::kNoBlock);
    EXPECT_EQ(pool.word_count, 251u);
    EXPECT_EQ(pool.used_count, 8032);
    pool.reserve_total(8033);
    EXPECT_EQ(pool.word_count, 376u);
    EXPECT_EQ(pool.block_count, 12032u);
    void* next = pool.get_block();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(index_of(pool, next), 8032);
    EXPECT_EQ(pool.used_count, 8033);
}

TEST(StaticPool, LowestFreeBlockIsReusedFirst)
{
    CStaticPool pool(16, 100);
    std::vector<void*> taken;
    for (int i = 0; i <= 40; ++i)
        taken.push_back(pool.get_block());
    ASSERT_TRUE(pool.free_block(taken[5]));
    void* again = pool.get_block();
    EXPECT_EQ(again, taken[5]);

    ASSERT_TRUE(pool.free_block(taken[33]));
    ASSERT_TRUE(pool.free_block(taken[5]));
    EXPECT_EQ(pool.get_block(), taken[5]);
    EXPECT_EQ(pool.get_block(), taken[33]);
    EXPECT_EQ(pool.get_block(), pool.blocks[41]);
    EXPECT_EQ(pool.used_count, 42);
}

TEST(StaticPool, GrowthStopsAtTheSixteenBitIndexLimit)
{
    CStaticPool pool(1, 1689 * 32 - 1);  // 1689 words, as the simple-event pool after three growths
    ASSERT_EQ(pool.word_count, 1689u);
    pool.reserve_total(70000);
    std::set<void*> seen;
    for (int i = 0; i < 65535; ++i) {
        void* block = pool.get_block();
        ASSERT_NE(block, nullptr) << i;
        ASSERT_EQ(index_of(pool, block), i);
        seen.insert(block);
    }
    EXPECT_EQ(seen.size(), 65535u);
    EXPECT_EQ(pool.word_count, CStaticPool::kMaxWords);
    EXPECT_EQ(pool.get_block(), nullptr);
    EXPECT_EQ(pool.get_block(), nullptr);
    EXPECT_EQ(pool.used_count, 65535);

    // A returned block can be handed out again at the limit.
    void* b = pool.blocks[1000];
    ASSERT_TRUE(pool.free_block(b));
    EXPECT_EQ(pool.get_block(), b);
}

TEST(StaticPool, BlockIsReturnedExactlyOnce)
{
    CStaticPool pool(24, 10);
    void* a = pool.get_block();
    void* b = pool.get_block();
    ASSERT_TRUE(pool.free_block(a));
    EXPECT_EQ(pool.used_count, 1);

    EXPECT_FALSE(pool.free_block(a));  // second return
    EXPECT_EQ(pool.used_count, 1);
    EXPECT_EQ(pool.get_refused_returns(), 1u);

    // A foreign pointer whose trailing bytes name a block of the pool is refused too.
    alignas(16) unsigned char foreign[26] = {};
    uint16_t ix = index_of(pool, b);
    memcpy(foreign + 24, &ix, 2);
    EXPECT_FALSE(pool.free_block(foreign));
    EXPECT_EQ(pool.get_refused_returns(), 2u);
    EXPECT_TRUE(pool.free_block(b));
    EXPECT_EQ(pool.used_count, 0);
}

TEST(StaticPool, GrowsAheadToATotalAndKeepsItsBlocks)
{
    CStaticPool pool(40, 300);
    void* first = pool.get_block();
    pool.reserve_total(1024);
    EXPECT_GE(pool.block_count, 1024u);
    EXPECT_EQ(pool.word_count, 33u);  // 10 words grown by half: 15, 22, 33
    EXPECT_TRUE(pool.is_handed_out(first));
    EXPECT_EQ(index_of(pool, first), 0);
    // Every block of the grown pool is handed out without a further growth.
    for (uint32_t i = 1; i < pool.block_count; ++i)
        ASSERT_NE(pool.get_block(), nullptr);
    EXPECT_EQ(pool.word_count, 33u);
    pool.reserve_total(10);  // never shrinks
    EXPECT_EQ(pool.word_count, 33u);
}

// Making blocks resident writes each free block once, leaves a block in use as it is
// (and for a later call), and leaves what is handed out next unchanged.
TEST(StaticPool, MakesFreeBlocksResidentOnceAndLeavesBlocksInUse)
{
    CStaticPool pool(64, 60);  // 64 blocks
    ASSERT_EQ(pool.block_count, 64u);
    auto* b0 = static_cast<unsigned char*>(pool.get_block());
    auto* b1 = static_cast<unsigned char*>(pool.get_block());
    ASSERT_NE(b1, nullptr);
    std::memset(b1, 0x5a, 64);
    for (uint32_t i = 2; i < 64; ++i)
        std::memset(pool.blocks[i], 0xab, 64);
    EXPECT_EQ(pool.make_resident(40), 38u);  // blocks 2 to 39
    EXPECT_EQ(b1[0], 0x5a);
    EXPECT_EQ(b1[63], 0x5a);
    EXPECT_EQ(pool.blocks[2][0], 0);
    EXPECT_EQ(pool.blocks[39][63], 0);
    EXPECT_EQ(pool.blocks[40][0], 0xab);
    EXPECT_EQ(pool.used_count, 2);
    EXPECT_EQ(index_of(pool, pool.get_block()), 2);  // the lowest free block, as before
    EXPECT_TRUE(pool.free_block(b1));
    // Block 1 now, and 40 to 63; block 2 is in use, block 0 was never free.
    EXPECT_EQ(pool.make_resident(1000), 25u);
    EXPECT_EQ(pool.blocks[1][0], 0);
    EXPECT_EQ(pool.blocks[63][0], 0);
    EXPECT_EQ(pool.make_resident(1000), 0u);
    EXPECT_TRUE(pool.free_block(b0));
    EXPECT_EQ(pool.make_resident(1000), 1u);
    pool.resize_up();  // 3 words: the new blocks are written by the next call
    EXPECT_EQ(pool.make_resident(1000), 32u);
    EXPECT_EQ(pool.used_count, 1);
}
