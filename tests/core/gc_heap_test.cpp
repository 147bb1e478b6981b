// The heap's tables and allocation: area layout, block counts, first fit, free, realloc,
// the lock and the statistics, and the safe-mode reset of an allocation without a heap.
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gc_test_support.h"
#include "sim/sim_kernel.h"
#include "supervisor/shared/safe_mode.h"

using namespace gctest;

namespace {

struct LayoutCase {
    size_t offset;      // start of the area past a 16-byte aligned base
    size_t size;        // bytes from start to end
    size_t atb_len;     // expected ATB length
};

// The unaligned case of 991 bytes is where the plain formula (A = 15) would put the last
// scan-table byte on the pool's first byte; the area gives up one ATB byte instead.
const LayoutCase kLayouts[] = {
    {0, 16384, (16383 * 8) / 528}, {0, 8192, (8191 * 8) / 528}, {8, 1000, 15},
    {1, 991, 14},                  {0, 66, 0},                  {3, 200, 2},
};

TEST(GcLayout, TablesAndPoolFollowTheAreaFormula) {
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        uint8_t *base = (uint8_t *)std::aligned_alloc(16, (c.size + 47) & ~(size_t)15);
        std::memset(base, 0xEE, 16 + c.size + 16);
        uint8_t *start = base + c.offset;
        uint8_t *end = start + c.size;
        gc_init(start, end);
        const xo_state_mem_area_t &a = xo_state_ctx.mem.area;
        size_t len = c.atb_len;
        EXPECT_EQ(a.gc_alloc_table_byte_len, len);
        EXPECT_EQ(a.gc_alloc_table_start, start);
        EXPECT_EQ(a.gc_finaliser_table_start, start + len + 1);
        EXPECT_EQ(a.gc_collect_table_start, start + len + 1 + (len + 1) / 2);
        EXPECT_EQ(a.gc_pool_end, (uint8_t *)((uintptr_t)end & ~(uintptr_t)15));
        EXPECT_EQ(a.gc_pool_start, a.gc_pool_end - 64 * len);
        EXPECT_TRUE(tables_ok());
        for (uint8_t *p = start; p < start + len + 1 + 2 * ((len + 1) / 2); p++) {
            EXPECT_EQ(*p, 0) << "table byte " << (p - start) << " not zeroed";
        }
        // Every block can be handed out without touching the tables.
        for (size_t i = 0; i < 4 * len; i++) {
            ASSERT_NE(gc_alloc(16, 0), nullptr);
        }
        EXPECT_TRUE(tables_ok());
        gc_deinit();
        std::free(base);
    }
}

struct Heap16k : Heap {};

struct BlockCase {
    size_t bytes;
    size_t blocks;
};
const BlockCase kBlocks[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {100, 7}, {1000, 63}};

TEST_F(Heap16k, RequestsTakeWholeBlocks) {
    for (const BlockCase &c : kBlocks) {
        void *p = gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), 16 * c.blocks) << c.bytes << " bytes";
        xo_state_mem_area_t *a = &xo_state_ctx.mem.area;
        size_t b = ((uint8_t *)p - a->gc_pool_start) / 16;
        EXPECT_EQ(atb_kind(a, b), (unsigned)BLOCK_HEAD);
        for (size_t t = 1; t < c.blocks; t++) {
            EXPECT_EQ(atb_kind(a, b + t), (unsigned)BLOCK_TAIL);
        }
        gc_free(p);
    }
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_TRUE(tables_ok());
}

TEST_F(Heap16k, AllocationIsZeroedAndFlagsSetTheTables) {
    uint8_t *p = (uint8_t *)gc_alloc(64, 0);
    std::memset(p, 0xAA, 64);
    gc_free(p);
    uint8_t *q = (uint8_t *)gc_alloc(64, GC_ALLOC_FLAG_HAS_FINALISER | GC_ALLOC_FLAG_DO_NOT_COLLECT);
    ASSERT_EQ(q, p);  // first fit reuses the freed run
    for (size_t i = 0; i < 64; i++) {
        ASSERT_EQ(q[i], 0);
    }
    xo_state_mem_area_t *a = &xo_state_ctx.mem.area;
    size_t b = (q - a->gc_pool_start) / 16;
    EXPECT_TRUE(table_bit(a->gc_finaliser_table_start, b));
    EXPECT_FALSE(table_bit(a->gc_collect_table_start, b));
    void *r = gc_alloc(16, 0);
    size_t rb = ((uint8_t *)r - a->gc_pool_start) / 16;
    EXPECT_FALSE(table_bit(a->gc_finaliser_table_start, rb));
    EXPECT_TRUE(table_bit(a->gc_collect_table_start, rb));
}

TEST_F(Heap16k, FirstFitFillsTheEarliestHoleThatIsBigEnough) {
    void *x[8];
    for (void *&p : x) {
        p = gc_alloc(16, 0);
    }
    for (int i = 1; i < 8; i++) {
        ASSERT_EQ((uint8_t *)x[i], (uint8_t *)x[0] + 16 * i);
    }
    gc_free(x[1]);
    gc_free(x[2]);
    gc_free(x[5]);
    EXPECT_TRUE(tables_ok());
    void *two = gc_alloc(32, 0);
    EXPECT_EQ(two, x[1]);
    void *one = gc_alloc(16, 0);
    EXPECT_EQ(one, x[5]);
    void *next = gc_alloc(16, 0);
    EXPECT_EQ(next, (uint8_t *)x[7] + 16);
    EXPECT_TRUE(tables_ok());
}

TEST_F(Heap16k, FirstFitLooksInsideAndPastLongRunsOfUsedBlocks) {
    // 300 single blocks, then holes of 1, 2 and 3 blocks after long used stretches and a
    // hole of 6 straddling two table bytes: each request takes the earliest hole that fits.
    void *x[300];
    for (void *&p : x) {
        p = gc_alloc(16, 0);
    }
    const int holes[][2] = {{37, 1}, {70, 2}, {133, 3}, {202, 6}, {290, 6}};
    for (const auto &h : holes) {
        for (int b = 0; b < h[1]; b++) {
            gc_free(x[h[0] + b]);
        }
    }
    EXPECT_EQ(gc_alloc(16 * 5, 0), x[202]);
    EXPECT_EQ(gc_alloc(16 * 3, 0), x[133]);
    EXPECT_EQ(gc_alloc(16 * 2, 0), x[70]);
    EXPECT_EQ(gc_alloc(16 * 6, 0), x[290]);
    EXPECT_EQ(gc_alloc(16, 0), x[37]);
    EXPECT_EQ(gc_alloc(16, 0), x[207]) << "the block left over from the hole of 6";
    EXPECT_TRUE(tables_ok());
}

struct Heap64k : Heap {
    size_t first_area_size() const override { return 65536; }
};

TEST_F(Heap64k, FreeingNextToAShortHoleMakesARunTheNextSearchFinds) {
    // An 8-block search passes a hole of 2 and moves its hint past the run it takes; the
    // blocks freed after that hole then join it into a run of 8 that starts before the hint.
    void *x[100];
    for (void *&p : x) {
        p = gc_alloc(16, 0);
    }
    gc_free(x[10]);
    gc_free(x[11]);
    void *far = gc_alloc(16 * 8, 0);
    EXPECT_EQ(far, (uint8_t *)x[99] + 16);
    for (int b = 12; b < 18; b++) {
        gc_free(x[b]);
    }
    EXPECT_EQ(gc_alloc(16 * 8, 0), x[10]);
    EXPECT_TRUE(tables_ok());
}

TEST_F(Heap64k, SearchHintsNeverChangeWhichRunFirstFitTakes) {
    // Random requests of every run class among frees and reallocations that leave holes
    // of all lengths: each allocation must land where a search from the start would.
    xo_state_ctx.mem.gc_auto_collect_enabled = 0;  // the live list is out of the collector's sight
    std::mt19937 rng(31);
    std::vector<void *> live;
    const uint8_t *pool = xo_state_ctx.mem.area.gc_pool_start;
    for (int step = 0; step < 20000; step++) {
        // Phases that fill the heap and phases that empty it, with requests of every class.
        unsigned pick = rng() % 10 + ((step / 500) % 2 ? 2 : 0);
        if (pick < 6 || live.empty()) {
            size_t n = rng() % 4 == 0 ? 1 + rng() % 200 : 1 + rng() % 12;
            size_t expect = plain_first_fit(n);
            void *p = gc_alloc(16 * n, 0);
            if (expect == SIZE_MAX) {
                ASSERT_EQ(p, nullptr) << "step " << step;
                continue;
            }
            ASSERT_EQ((const uint8_t *)p, pool + 16 * expect) << "step " << step << " n " << n;
            live.push_back(p);
        } else if (pick < 11) {
            size_t k = rng() % live.size();
            gc_free(live[k]);
            live[k] = live.back();
            live.pop_back();
        } else {
            // Shrinking frees a tail; growing in place takes the blocks after it.
            size_t k = rng() % live.size();
            size_t n = 1 + rng() % 60;
            void *p = gc_realloc(live[k], 16 * n, false);
            if (p != nullptr) {
                live[k] = p;
            }
        }
    }
    EXPECT_TRUE(tables_ok());
    for (void *p : live) {
        gc_free(p);
    }
}

TEST_F(Heap16k, FreeIgnoresWhatIsNotTheStartOfALiveAllocation) {
    uint8_t *p = (uint8_t *)gc_alloc(48, 0);
    void *q = gc_alloc(16, 0);
    gc_free(q);
    const xo_state_mem_area_t &a = xo_state_ctx.mem.area;
    uint8_t before[64];
    std::memcpy(before, a.gc_alloc_table_start, sizeof(before));
    int outside = 0;
    void *const bogus[] = {nullptr, p + 16, p + 4, q, &outside, a.gc_pool_end};
    for (void *b : bogus) {
        gc_free(b);
    }
    EXPECT_EQ(std::memcmp(before, a.gc_alloc_table_start, sizeof(before)), 0);
    EXPECT_EQ(gc_nbytes(p), 48u);
    EXPECT_EQ(gc_realloc(p + 16, 100, true), nullptr);
}

TEST_F(Heap16k, ShrinkingInPlaceFreesTheTailForTheNextAllocation) {
    uint8_t *p = (uint8_t *)gc_alloc(64, 0);
    void *after = gc_alloc(16, 0);
    EXPECT_EQ(gc_realloc(p, 20, false), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(gc_alloc(32, 0), p + 32);  // the two freed blocks, before `after`
    EXPECT_EQ(gc_realloc(p, 17, false), p);  // same block count: untouched
    EXPECT_NE(after, nullptr);
    EXPECT_TRUE(tables_ok());
}

TEST_F(Heap16k, GrowingInPlaceSucceedsExactlyWhenEnoughFreeBlocksFollow) {
    uint8_t *p = (uint8_t *)gc_alloc(16, 0);
    uint8_t *gap = (uint8_t *)gc_alloc(32, 0);
    uint8_t *wall = (uint8_t *)gc_alloc(16, 0);
    gc_free(gap);
    std::memset(p, 0x11, 16);
    EXPECT_EQ(gc_realloc(p, 48, false), p);  // 1 + 2 free blocks
    EXPECT_EQ(gc_nbytes(p), 48u);
    EXPECT_EQ(p[15], 0x11);
    EXPECT_EQ(p[16], 0);  // added bytes are zeroed
    EXPECT_EQ(p[47], 0);
    std::memset(p, 0x22, 48);
    EXPECT_EQ(gc_realloc(p, 64, false), nullptr);  // the wall is in the way
    EXPECT_EQ(gc_nbytes(p), 48u);
    EXPECT_EQ(p[47], 0x22);
    EXPECT_NE(wall, nullptr);
    EXPECT_TRUE(tables_ok());
}

TEST_F(Heap16k, GrowingByMovingKeepsContentAndProperties) {
    uint8_t *p = (uint8_t *)gc_alloc(32, GC_ALLOC_FLAG_HAS_FINALISER | GC_ALLOC_FLAG_DO_NOT_COLLECT);
    uint8_t *wall = (uint8_t *)gc_alloc(16, 0);
    for (int i = 0; i < 32; i++) {
        p[i] = (uint8_t)i;
    }
    uint8_t *q = (uint8_t *)gc_realloc(p, 100, true);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q, p);
    EXPECT_EQ(gc_nbytes(p), 0u);  // the old run is free
    EXPECT_EQ(gc_nbytes(q), 112u);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(q[i], i);
    }
    for (int i = 32; i < 112; i++) {
        EXPECT_EQ(q[i], 0);
    }
    xo_state_mem_area_t *a = &xo_state_ctx.mem.area;
    size_t b = (q - a->gc_pool_start) / 16;
    EXPECT_TRUE(table_bit(a->gc_finaliser_table_start, b));
    EXPECT_FALSE(table_bit(a->gc_collect_table_start, b));
    EXPECT_NE(wall, nullptr);
    EXPECT_TRUE(tables_ok());
}

TEST_F(Heap16k, ReallocOfNullAllocatesAndToZeroFrees) {
    void *p = gc_realloc(nullptr, 40, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_nbytes(p), 48u);
    EXPECT_EQ(gc_realloc(p, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(p), 0u);
}

TEST_F(Heap16k, LockedHeapRefusesAllocationAndIgnoresFrees) {
    void *p = gc_alloc(16, 0);
    EXPECT_FALSE(gc_is_locked());
    gc_lock();
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 16u);
    gc_unlock();
    EXPECT_TRUE(gc_is_locked());
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 0u);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(Heap16k, InfoCountsBlocksRunsAndHeadroom) {
    pool_budget = 5000;
    void *keep[4];
    keep[0] = gc_alloc(16, 0);
    keep[1] = gc_alloc(16, 0);
    keep[2] = gc_alloc(32, 0);
    keep[3] = gc_alloc(160, 0);
    void *hole = gc_alloc(48, 0);
    void *end = gc_alloc(16, 0);
    gc_free(hole);
    gc_info_t info;
    gc_info(&info);
    size_t blocks = 4 * xo_state_ctx.mem.area.gc_alloc_table_byte_len;
    EXPECT_EQ(info.total, 16 * blocks);
    EXPECT_EQ(info.used, 16 * (1 + 1 + 2 + 10 + 1));
    EXPECT_EQ(info.free, info.total - info.used);
    EXPECT_EQ(info.max_free, blocks - 15 - 3);  // the run after `end`
    EXPECT_EQ(info.num_1block, 3u);
    EXPECT_EQ(info.num_2block, 1u);
    EXPECT_EQ(info.max_block, 10u);
    EXPECT_EQ(info.max_new_split, 5000u);
    EXPECT_NE(keep[0], end);
}

// Without room to grow, exhaustion gives null after a collection and the heap stays
// usable once something is freed.
TEST_F(Heap16k, ExhaustedHeapReturnsNullAndRecovers) {
    size_t blocks = 4 * xo_state_ctx.mem.area.gc_alloc_table_byte_len;
    void *first = gc_alloc(16, 0);
    void *rest = gc_alloc(16 * (blocks - 1), 0);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(gc_alloc(1, 0), nullptr);
    EXPECT_EQ(gc_realloc(first, 32, true), nullptr);
    EXPECT_EQ(gc_nbytes(first), 16u);
    gc_free(rest);
    EXPECT_NE(gc_alloc(1000, 0), nullptr);
    EXPECT_TRUE(tables_ok());
}

TEST_F(Heap16k, AbsurdRequestsFailWithoutWrapping) {
    pool_budget = 1u << 20;
    EXPECT_EQ(gc_alloc(SIZE_MAX, 0), nullptr);
    EXPECT_EQ(gc_alloc(SIZE_MAX - 15, 0), nullptr);
    void *p = gc_alloc(16, 0);
    EXPECT_EQ(gc_realloc(p, SIZE_MAX, true), nullptr);
    EXPECT_EQ(gc_nbytes(p), 16u);
    EXPECT_EQ(pool_given, 0u);  // no area was even tried
}

TEST(GcNoHeap, CollectingAndTearingDownWithoutAHeapDoNothing) {
    std::memset((void *)&xo_state_ctx, 0, sizeof(xo_state_ctx));
    EXPECT_FALSE(gc_alloc_possible());
    gc_collect();  // nothing to do, and no fault
    gc_deinit();
    EXPECT_FALSE(gc_alloc_possible());
}

// The re-executed side of the next test (disabled for ordinary runs): the first process
// allocates without a heap, which resets the board into safe mode; the process that the
// reset starts checks the reason left in the saved word.
TEST(GcNoHeapStage, DISABLED_Run) {
    const char *dir = std::getenv("TL_GC_NO_HEAP_DIR");
    ASSERT_TRUE(dir != nullptr);
    ASSERT_EQ(sim_run_dir_set(dir), 0);
    std::ifstream log(std::string(dir) + "/kernel.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.find("allocating\n") == std::string::npos) {
        sim_printk("allocating\n");
        std::memset((void *)&xo_state_ctx, 0, sizeof(xo_state_ctx));
        gc_alloc(16, 0);
        _exit(1);  // not reached: the allocation resets
    }
    uint32_t want = SAFE_MODE_DATA_GUARD | ((uint32_t)SAFE_MODE_GC_ALLOC_OUTSIDE_VM << 8);
    _exit(sim_saved_word() == want && sim_reset_cause() == SIM_RESET_SOFTWARE ? 42 : 1);
}

TEST(GcNoHeap, AllocatingWithoutAHeapResetsIntoSafeMode) {
    char dir_template[] = "/tmp/tl-gc-no-heap-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TL_GC_NO_HEAP_DIR", dir_template, 1);
        execl(self, self, "--gtest_filter=GcNoHeapStage.DISABLED_Run",
              "--gtest_also_run_disabled_tests", (char *)nullptr);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
