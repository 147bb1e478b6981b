// The supervisor heap over the board's two RAM regions, its fallback, and its thread safety.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_kernel.h"
#include "supervisor/port_heap.h"
#include "supervisor/port_heap_regions.h"

namespace {

std::string run_dir;

// The heap is set up once per process, as at boot, with the kernel log in a fresh run
// directory.
class PortHeap : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!run_dir.empty()) {
            return;
        }
        char tmpl[] = "/tmp/tl-heap-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        run_dir = tmpl;
        ASSERT_EQ(sim_run_dir_set(run_dir.c_str()), 0);
        port_heap_init();
        port_heap_init();  // a second call changes nothing
    }
};

bool in_region(unsigned i, const void *p) {
    sim_ram_region_t r = sim_ram_region(i);
    return (const uint8_t *)p >= r.begin && (const uint8_t *)p < r.end;
}

bool in_regions(const void *p) { return in_region(SIM_RAM_ONCHIP, p) || in_region(SIM_RAM_SDRAM, p); }

std::string kernel_log() {
    std::ifstream f(run_dir + "/kernel.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Takes the largest block the pools offer until they offer less than [below] bytes (1:
// until they are full).
std::vector<void *> fill_pools(size_t below) {
    std::vector<void *> held;
    for (size_t n; (n = port_heap_get_largest_free_size()) >= below;) {
        void *p = port_malloc(n, false);
        EXPECT_TRUE(in_regions(p)) << "a block of the largest free size must come from the pools";
        if (!in_regions(p)) {
            port_free(p);
            break;
        }
        held.push_back(p);
    }
    return held;
}

void free_all(std::vector<void *> &held) {
    for (void *p : held) {
        port_free(p);
    }
    held.clear();
}

TEST_F(PortHeap, InitLogsOneLinePerRegionInBoardOrder) {
    std::string expected;
    for (unsigned i : {SIM_RAM_ONCHIP, SIM_RAM_SDRAM}) {
        sim_ram_region_t r = sim_ram_region(i);
        char line[128];
        std::snprintf(line, sizeof line, "Init heap at %p - %p with size %d\n", (void *)r.begin, (void *)r.end,
                      (int)(r.end - r.begin));
        expected += line;
    }
    EXPECT_EQ(kernel_log(), expected);
}

TEST_F(PortHeap, LargestFreeSizeIsAllocatableAndComesFromThePools) {
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, SIM_RAM_SDRAM_SIZE / 2);
    EXPECT_LE(largest, SIM_RAM_SDRAM_SIZE);
    void *p = port_malloc(largest, true);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(in_region(SIM_RAM_SDRAM, p));
    std::memset(p, 0x5A, largest);
    port_free(p);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    void *small = port_malloc(100, false);
    EXPECT_TRUE(in_regions(small));
    port_free(small);
    port_free(nullptr);
}

TEST_F(PortHeap, FullPoolsFallBackToThePlatformAllocatorAndItsBlocksGoBackThere) {
    size_t initial = port_heap_get_largest_free_size();
    std::vector<void *> held = fill_pools(1);
    size_t big = SIM_MALLOC_ARENA_SIZE * 3 / 4;
    void *fallback = port_malloc(big, false);
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(sim_malloc_owns(fallback));
    std::memset(fallback, 1, big);
    port_free(fallback);
    // Only if the block went back to the platform allocator can it hand out as much again.
    void *again = sim_malloc(big);
    EXPECT_NE(again, nullptr);
    sim_free(again);
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u) << "the fallback block must not join the pools";
    EXPECT_EQ(port_malloc(SIM_MALLOC_ARENA_SIZE + 1, false), nullptr);
    free_all(held);
    EXPECT_EQ(port_heap_get_largest_free_size(), initial);
}

TEST_F(PortHeap, ReallocKeepsContentsAndStaysWithItsAllocator) {
    char *p = (char *)port_realloc(nullptr, 32, false);
    ASSERT_TRUE(in_regions(p));
    std::strcpy(p, "kept across resizes");
    p = (char *)port_realloc(p, 100000, false);
    ASSERT_TRUE(in_regions(p));
    EXPECT_STREQ(p, "kept across resizes");
    p = (char *)port_realloc(p, 24, false);
    EXPECT_STREQ(p, "kept across resizes");
    EXPECT_EQ(port_realloc(p, 0, false), nullptr);

    std::vector<void *> held = fill_pools(1);
    char *q = (char *)port_malloc(64, false);
    ASSERT_TRUE(sim_malloc_owns(q));
    std::strcpy(q, "platform block");
    q = (char *)port_realloc(q, 2000, false);
    ASSERT_TRUE(sim_malloc_owns(q));
    EXPECT_STREQ(q, "platform block");
    port_free(q);
    free_all(held);
}

// The USB stack's thread allocates while the main thread does: every block must stay
// intact and all memory must come back.
TEST_F(PortHeap, ThreadsAllocatingAtOnceDoNotCorruptTheHeap) {
    size_t initial = port_heap_get_largest_free_size();
    std::atomic<int> damaged{0};
    auto worker = [&](uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<std::pair<uint8_t *, size_t>> mine;
        for (int i = 0; i < 20000; i++) {
            if (mine.size() < 64 && rng() % 2 == 0) {
                size_t n = 1 + rng() % 2048;
                uint8_t *p = (uint8_t *)port_malloc(n, false);
                if (p != nullptr) {
                    std::memset(p, (uint8_t)seed, n);
                    mine.push_back({p, n});
                }
            } else if (!mine.empty()) {
                size_t k = rng() % mine.size();
                auto [p, n] = mine[k];
                damaged += p[0] != (uint8_t)seed || p[n - 1] != (uint8_t)seed;
                if (rng() % 3 == 0) {
                    size_t m = 1 + rng() % 4096;
                    uint8_t *q = (uint8_t *)port_realloc(p, m, false);
                    if (q != nullptr) {
                        damaged += q[0] != (uint8_t)seed || q[(n < m ? n : m) - 1] != (uint8_t)seed;
                        std::memset(q, (uint8_t)seed, m);
                        mine[k] = {q, m};
                    }
                } else {
                    port_free(p);
                    mine.erase(mine.begin() + (long)k);
                }
            }
        }
        for (auto &[p, n] : mine) {
            port_free(p);
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t seed = 1; seed <= 4; seed++) {
        threads.emplace_back(worker, seed);
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(port_heap_get_largest_free_size(), initial);
}

}  // namespace

namespace {

std::string log_of(const std::string &dir) {
    std::ifstream f(dir + "/kernel.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Regions the linker filled up or that hold the platform allocator's arena are skipped; with
// no pool left, the platform allocator serves everything.
bool skipped_regions_scenario(const std::string &dir) {
    bool ok = sim_run_dir_set(dir.c_str()) == 0;
    static uint8_t tiny[1000];
    uint8_t *probe = (uint8_t *)sim_malloc(32);
    sim_free(probe);
    sim_ram_region_t regions[2] = {{tiny, tiny + sizeof tiny}, {probe - 64, probe + 4096}};
    port_heap_init_regions(regions, 2);
    ok = ok && log_of(dir) ==
                   "Skipping region because the linker filled it up.\n"
                   "Skipping region because Zephyr malloc is within bounds\n";
    ok = ok && port_heap_get_largest_free_size() == 65536;
    void *p = port_malloc(100, false);
    ok = ok && sim_malloc_owns(p);
    p = port_realloc(p, 5000, false);
    ok = ok && sim_malloc_owns(p);
    port_free(p);
    void *all = sim_malloc(SIM_MALLOC_ARENA_SIZE * 3 / 4);  // the block went back
    return ok && all != nullptr;
}

// Runs in a fresh process (the threadsafe style re-executes the test alone), since the heap
// is set up once per process.
TEST(PortHeapRegions, SkippedRegionsLeaveThePlatformAllocatorInCharge) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/tl-heap-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    EXPECT_EXIT(std::exit(skipped_regions_scenario(dir) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
