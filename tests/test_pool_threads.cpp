// The pools' blocks taken and returned by several threads at once: no block is handed
// out twice, none is lost, and a growth on another thread moves no block nor writes into
// a block in use when it makes the free ones resident.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "engine/StaticPool.h"

TEST(StaticPoolThreads, TakersAndAGrowerShareOnePool)
{
    CStaticPool pool(32, 200);
    constexpr int kThreads = 4, kRounds = 2000, kHeld = 40;
    std::atomic<int> clashes{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < kThreads; ++t) {
        takers.emplace_back([&pool, &clashes, t] {
            std::vector<unsigned char*> held;
            for (int r = 0; r < kRounds; ++r) {
                while (static_cast<int>(held.size()) < kHeld) {
                    auto* b = static_cast<unsigned char*>(pool.get_block());
                    if (!b)
                        break;
                    // A block handed out to two takers shows as a foreign mark.
                    if (b[0] != 0)
                        ++clashes;
                    b[0] = static_cast<unsigned char>(t + 1);
                    held.push_back(b);
                }
                for (size_t i = 0; i < held.size(); i += 2) {
                    if (held[i][0] != t + 1)
                        ++clashes;
                    held[i][0] = 0;
                    if (!pool.free_block(held[i]))
                        ++clashes;
                    held[i] = nullptr;
                }
                std::vector<unsigned char*> left;
                for (unsigned char* b : held)
                    if (b)
                        left.push_back(b);
                held.swap(left);
            }
            for (unsigned char* b : held) {
                b[0] = 0;
                pool.free_block(b);
            }
        });
    }
    std::thread grower([&pool] {
        for (unsigned n = 400; n <= 3200; n *= 2) {
            pool.reserve_total(n);
            pool.make_resident(n);
        }
    });
    grower.join();
    for (std::thread& t : takers)
        t.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(pool.used_count, 0);
    EXPECT_EQ(pool.get_refused_returns(), 0u);
    EXPECT_GE(pool.block_count, 3200u);
}
