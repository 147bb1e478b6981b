// Randomised allocate/free/realloc/drop/collect sequences checked against a shadow model:
// block-table invariants, contents, sizes, finalisers and the areas that come and go.
#include <random>

#include "gc_test_support.h"

using namespace gctest;

namespace {

// One model slot. The slots live in the test's own frame, so the collector finds the live
// pointers on the machine stack; every other word of a slot is a small number.
struct Slot {
    uint8_t *ptr;   // null when the slot is empty
    size_t blocks;  // blocks the heap gave it
    uint8_t fill;   // every byte of the allocation holds this (odd: never an aligned address)
    bool fin;       // allocated with a finaliser
};

constexpr size_t kSlots = 160;
Slot *g_model;
size_t g_bad_finalisations;

// A finaliser may only run for an object the model no longer holds.
void check_not_live(void *obj) {
    for (size_t i = 0; g_model != nullptr && i < kSlots; i++) {
        if (g_model[i].ptr == obj) {
            g_bad_finalisations++;
        }
    }
}

::testing::AssertionResult content_ok(const Slot &s) {
    if (gc_nbytes(s.ptr) != 16 * s.blocks) {
        return ::testing::AssertionFailure() << "size " << gc_nbytes(s.ptr) << " != " << 16 * s.blocks;
    }
    for (size_t i = 0; i < 16 * s.blocks; i++) {
        if (s.ptr[i] != s.fill) {
            return ::testing::AssertionFailure() << "byte " << i << " changed";
        }
    }
    return ::testing::AssertionSuccess();
}

size_t random_size(std::mt19937 &rng) {
    unsigned r = rng() % 100;
    if (r < 60) {
        return 1 + rng() % 32;
    }
    if (r < 95) {
        return 1 + rng() % 400;
    }
    return 1 + rng() % 3000;
}

struct Stress : Heap {
    size_t first_area_size() const override { return 4096; }
    size_t pool_size() const override { return 256 * 1024; }
};

class StressSeed : public Stress, public ::testing::WithParamInterface<unsigned> {};

struct Counts {
    size_t fin_made, fin_freed, grew;
};

// Runs 3000 random steps from [seed]. The model lives in this frame only, so that once
// it returns nothing of the sequence is left on the stack above the caller.
__attribute__((noinline)) void run_sequence(unsigned seed, Counts *counts) {
    std::mt19937 rng(seed);
    Slot model[kSlots] = {};
    g_model = model;
    size_t fin_made = 0, fin_freed = 0, grew = 0;

    for (int step = 0; step < 3000; step++) {
        Slot &s = model[rng() % kSlots];
        unsigned op = rng() % 100;
        if (s.ptr == nullptr && op < 80) {
            bool fin = rng() % 4 == 0;
            unsigned flags = (fin ? GC_ALLOC_FLAG_HAS_FINALISER : 0) | (rng() % 2 ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0);
            size_t areas = area_count();
            uint8_t *p = (uint8_t *)gc_alloc(random_size(rng), flags);
            grew += area_count() > areas;
            if (p != nullptr) {
                s = Slot{p, gc_nbytes(p) / 16, (uint8_t)(1 + 2 * (rng() % 100)), fin};
                std::memset(p, s.fill, 16 * s.blocks);
                fin_made += fin;
            }
        } else if (s.ptr != nullptr && op < 20) {
            fin_freed += s.fin;
            if (rng() % 4 == 0) {
                ASSERT_EQ(gc_realloc(s.ptr, 0, true), nullptr);
            } else {
                gc_free(s.ptr);
            }
            s = Slot{};
        } else if (s.ptr != nullptr && op < 30) {
            s = Slot{};  // dropped: the collector will find it unreachable
        } else if (s.ptr != nullptr && op < 80) {
            bool move = rng() % 2;
            size_t n = random_size(rng);
            uint8_t *q = (uint8_t *)gc_realloc(s.ptr, n, move);
            if (q == nullptr) {
                ASSERT_TRUE(content_ok(s)) << "a failed realloc must leave the block intact";
                continue;
            }
            size_t blocks = gc_nbytes(q) / 16;
            ASSERT_EQ(blocks, (n + 15) / 16);
            ASSERT_TRUE(move || q == s.ptr) << "moved although not allowed";
            for (size_t i = 0; i < 16 * blocks; i++) {
                ASSERT_EQ(q[i], i < 16 * s.blocks ? s.fill : 0) << "byte " << i << " after realloc";
            }
            s.ptr = q;
            s.blocks = blocks;
            std::memset(q, s.fill, 16 * blocks);
        } else if (op >= 95) {
            gc_collect();
            for (const Slot &live : model) {
                if (live.ptr != nullptr) {
                    ASSERT_TRUE(content_ok(live));
                }
            }
        }
        ASSERT_TRUE(tables_ok()) << "after step " << step;
        if (s.ptr != nullptr) {
            ASSERT_EQ(gc_nbytes(s.ptr), 16 * s.blocks) << "after step " << step;
        }
    }
    *counts = Counts{fin_made, fin_freed, grew};

    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used + info.free, info.total);
    size_t live_blocks = 0;
    for (const Slot &live : model) {
        live_blocks += live.blocks;
    }
    EXPECT_GE(info.used, 16 * live_blocks);
    g_model = nullptr;
}

TEST_P(StressSeed, TablesContentsAndFinalisersMatchTheModel) {
    g_bad_finalisations = 0;
    on_finalise = check_not_live;
    Counts counts{};
    run_sequence(GetParam(), &counts);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_GT(counts.grew, 0u) << "the sequence never grew the heap";
    EXPECT_EQ(g_bad_finalisations, 0u);

    // Everything is dropped now: the added areas go back and every finaliser runs once.
    collect_clean();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(pool_outstanding, 0u);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
    gc_sweep_all();
    EXPECT_EQ(finalised, counts.fin_made - counts.fin_freed);
    EXPECT_EQ(g_bad_finalisations, 0u);
    EXPECT_TRUE(tables_ok());
}

INSTANTIATE_TEST_SUITE_P(Seeds, StressSeed, ::testing::Values(1u, 2u, 3u, 42u, 1234u, 99991u));

}  // namespace
