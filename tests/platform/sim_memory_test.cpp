// The platform allocator's arena and the RAM regions of the supervisor heap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/sim_kernel.h"

// Fills the allocator until it refuses, frees the blocks and allocates again, then checks that
// resizing keeps the contents, that freeing an unknown address ends the process, and that the two
// RAM regions are separate and writable at both ends. The allocation tests draw on one bounded
// arena, so blocks left behind by one would shrink what the next can get. The region test takes no
// blocks and works on the bounds it is handed.
TEST(SimMalloc, RunsOutThenServesAgainAfterFrees) {
    std::vector<void *> blocks;
    for (;;) {
        void *p = sim_malloc(4096);
        if (p == nullptr) {
            break;
        }
        ASSERT_TRUE(sim_malloc_owns(p));
        ASSERT_EQ((uintptr_t)p % 8, 0u);
        std::memset(p, 0xA5, 4096);
        blocks.push_back(p);
    }
    // The arena is bounded: it ran out near its size, not at the first block.
    EXPECT_GE(blocks.size() * 4096, SIM_MALLOC_ARENA_SIZE * 3 / 4);
    EXPECT_LE(blocks.size() * 4096, SIM_MALLOC_ARENA_SIZE);
    for (void *p : blocks) {
        sim_free(p);
    }
    // One block this large must be contiguous, so it can be served only if the freed 4096-byte
    // neighbours were joined again.
    void *big = sim_malloc(SIM_MALLOC_ARENA_SIZE * 3 / 4);
    EXPECT_NE(big, nullptr);
    sim_free(big);
    EXPECT_EQ(sim_malloc(0), nullptr);
    sim_free(nullptr);
}

TEST(SimMalloc, ReallocKeepsContents) {
    char *p = (char *)sim_malloc(16);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "fifteen chars..", 16);
    char *q = (char *)sim_realloc(p, 5000);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "fifteen chars..");
    // Eight bytes no longer hold the terminator, so the result is compared by length and not as a
    // string.
    char *r = (char *)sim_realloc(q, 8);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r, "fifteen ", 8), 0);
    EXPECT_EQ(sim_realloc(r, 0), nullptr);
}

TEST(SimMalloc, FreeingAForeignPointerIsAFault) {
    static char not_ours[32];
    EXPECT_DEATH(sim_free(not_ours), "");
}

TEST(SimRam, TwoDisjointWritableRegionsOfTheBoardsSizes) {
    sim_ram_region_t onchip = sim_ram_region(SIM_RAM_ONCHIP);
    sim_ram_region_t sdram = sim_ram_region(SIM_RAM_SDRAM);
    ASSERT_NE(onchip.begin, nullptr);
    ASSERT_NE(sdram.begin, nullptr);
    EXPECT_EQ((size_t)(onchip.end - onchip.begin), SIM_RAM_ONCHIP_SIZE);
    EXPECT_EQ((size_t)(sdram.end - sdram.begin), SIM_RAM_SDRAM_SIZE);
    EXPECT_TRUE(onchip.end <= sdram.begin || sdram.end <= onchip.begin);
    EXPECT_EQ((uintptr_t)onchip.begin % 4096, 0u);
    for (sim_ram_region_t r : {onchip, sdram}) {
        r.begin[0] = 1;
        r.end[-1] = 2;
        EXPECT_EQ(r.begin[0] + r.end[-1], 3);
    }
    // Mapped once: asking again gives the same memory.
    EXPECT_EQ(sim_ram_region(SIM_RAM_SDRAM).begin, sdram.begin);
    // The count is one past the last region; it yields an empty range, not a fault.
    sim_ram_region_t none = sim_ram_region(SIM_RAM_REGION_COUNT);
    EXPECT_EQ(none.begin, none.end);
}
