// Bringing in the pages of a region ahead changes none of its contents, wherever the
// region starts and ends within its pages, and a region of heap memory shared with
// other blocks keeps theirs too.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/populate_pages.h"

TEST(PopulatePages, LeavesEveryByteAsItWas)
{
    const size_t page = 4096, bytes = 6 * page;
    void* raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    auto* region = static_cast<unsigned char*>(raw);
    // Pages written before and pages never touched, side by side.
    for (size_t i = 0; i < 2 * page; ++i)
        region[i] = static_cast<unsigned char>(i * 7 + 1);
    const struct { size_t offset, length; } cases[] = {{0, bytes}, {100, 1}, {page - 1, 2}, {3 * page + 5, 2 * page - 9}, {17, 0}};
    for (const auto& c : cases) {
        populate_pages(region + c.offset, c.length);
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_EQ(region[i], i < 2 * page ? static_cast<unsigned char>(i * 7 + 1) : 0) << "byte " << i;
    }
    munmap(raw, bytes);

    std::vector<std::vector<uint32_t>> blocks;
    for (uint32_t k = 0; k < 64; ++k)
        blocks.emplace_back(300 + k, k * 1000003u);
    for (std::vector<uint32_t>& b : blocks)
        populate_pages(b.data() + 1, (b.size() - 2) * sizeof(uint32_t));
    for (uint32_t k = 0; k < 64; ++k)
        for (uint32_t v : blocks[k])
            ASSERT_EQ(v, k * 1000003u);
    populate_pages(nullptr, 100);  // nothing to bring in
}
