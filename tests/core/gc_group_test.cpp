// The group summaries of the first area stay in step with its allocation table, and the
// searches that pass groups by their summaries still take the run first fit takes.
#include <random>
#include <vector>

#include "gc_test_support.h"

using namespace gctest;

namespace {

struct Summary {
    size_t head_free, tail_free, inner;
};

// The summary of blocks [first, first + len) worked out from the table alone: blocks past
// the area's last table word count as in use, as the searches read them.
Summary rescan(const xo_state_mem_area_t *a, size_t first, size_t len) {
    size_t n_blocks = 4 * a->gc_alloc_table_byte_len;
    size_t end = std::min(first + len, (n_blocks + 15) / 16 * 16);
    Summary s = {0, 0, 0};
    size_t run = 0;
    bool in_head = true;
    for (size_t b = first; b < end; b++) {
        bool free = b < n_blocks && atb_kind(a, b) == BLOCK_FREE;
        if (free) {
            run++;
            continue;
        }
        if (in_head) {
            s.head_free = run;
            in_head = false;
        } else {
            s.inner = std::max(s.inner, run);
        }
        run = 0;
    }
    s.tail_free = run;
    if (in_head) {
        s.head_free = run;  // all free
    }
    return s;
}

// A kept summary agrees with the table when its end runs are exact and no run between
// them is longer than its inner bound (allocation may leave the bound too high).
::testing::AssertionResult agrees(const char *what, size_t i, size_t head, size_t tail, size_t inner,
                                  const Summary &s) {
    if (head == s.head_free && tail == s.tail_free && inner >= s.inner) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << what << " " << i << " kept " << head << "/" << tail << "/"
                                         << inner << " table " << s.head_free << "/" << s.tail_free
                                         << "/" << s.inner;
}

// Every summary of a group or span not marked stale agrees with a rescan of its blocks;
// [known] counts them.
::testing::AssertionResult groups_ok(size_t *known) {
    const xo_state_mem_t &mem = xo_state_ctx.mem;
    size_t n_blocks = 4 * mem.area.gc_alloc_table_byte_len;
    size_t shift = mem.gc_group_shift;
    if (shift < 6 || mem.gc_group_count > XO_GC_GROUPS ||
        mem.gc_group_count != (n_blocks + ((size_t)1 << shift) - 1) >> shift) {
        return ::testing::AssertionFailure() << "groups misshapen: shift " << shift << " count "
                                             << mem.gc_group_count;
    }
    for (size_t g = 0; g < mem.gc_group_count; g++) {
        const xo_gc_group_t &kept = mem.gc_group[g];
        if (kept.inner == XO_GC_GROUP_STALE) {
            continue;
        }
        ++*known;
        Summary s = rescan(&mem.area, g << shift, (size_t)1 << shift);
        ::testing::AssertionResult ok = agrees("group", g, kept.head_free, kept.tail_free, kept.inner, s);
        if (!ok) {
            return ok;
        }
    }
    size_t span_len = (size_t)XO_GC_GROUPS_PER_SPAN << shift;
    for (size_t i = 0; i * XO_GC_GROUPS_PER_SPAN < mem.gc_group_count; i++) {
        const xo_gc_span_t &kept = mem.gc_span[i];
        if (kept.inner == XO_GC_SPAN_STALE) {
            continue;
        }
        ++*known;
        Summary s = rescan(&mem.area, i * span_len, span_len);
        ::testing::AssertionResult ok = agrees("span", i, kept.head_free, kept.tail_free, kept.inner, s);
        if (!ok) {
            return ok;
        }
    }
    return ::testing::AssertionSuccess();
}

// A request length: mostly small, some of a few groups, a few longer than most holes.
size_t pick_length(std::mt19937 &rng) {
    switch (rng() % 8) {
    case 0:
        return 1 + rng() % 600;
    case 1:
        return 60 + rng() % 70;
    default:
        return 1 + rng() % 9;
    }
}

// Random allocations, frees and reallocations with the heap kept from collecting; after
// each step the summaries match the table, and each allocation lands where a plain first
// fit from block 0 says. Returns how many known summaries were checked.
size_t churn(unsigned seed, int steps) {
    xo_state_ctx.mem.gc_auto_collect_enabled = 0;  // the live list is out of the collector's sight
    std::mt19937 rng(seed);
    std::vector<void *> live;
    const uint8_t *pool = xo_state_ctx.mem.area.gc_pool_start;
    size_t known = 0;
    for (int step = 0; step < steps; step++) {
        // Phases that fill the heap and phases that empty it.
        unsigned pick = rng() % 10 + ((step / 300) % 2 ? 2 : 0);
        if (pick < 6 || live.empty()) {
            size_t n = pick_length(rng);
            size_t expect = plain_first_fit(n);
            void *p = gc_alloc(16 * n, 0);
            if (expect == SIZE_MAX) {
                EXPECT_EQ(p, nullptr) << "step " << step;
                if (p != nullptr) {
                    return known;
                }
            } else {
                EXPECT_EQ((const uint8_t *)p, pool + 16 * expect) << "step " << step << " n " << n;
                if ((const uint8_t *)p != pool + 16 * expect) {
                    return known;
                }
                live.push_back(p);
            }
        } else if (pick < 11) {
            size_t k = rng() % live.size();
            gc_free(live[k]);
            live[k] = live.back();
            live.pop_back();
        } else {
            size_t k = rng() % live.size();
            void *p = gc_realloc(live[k], 16 * pick_length(rng), rng() % 2 == 0);
            if (p != nullptr) {
                live[k] = p;
            }
        }
        ::testing::AssertionResult ok = groups_ok(&known);
        EXPECT_TRUE(ok) << "step " << step;
        if (!ok) {
            return known;
        }
    }
    EXPECT_TRUE(tables_ok());
    for (void *p : live) {
        gc_free(p);
    }
    return known;
}

struct Heap256k : Heap {
    size_t first_area_size() const override { return 256 * 1024; }
};

// Large enough that the groups must grow past their least size to stay within the count.
struct Heap6m : Heap {
    size_t first_area_size() const override { return 6 * 1024 * 1024; }
};

TEST_F(Heap256k, SummariesStayInStepThroughAllocationFreeAndRealloc) {
    EXPECT_EQ(xo_state_ctx.mem.gc_group_shift, 6u);
    size_t known = churn(7, 6000);
    EXPECT_GT(known, 1000u) << "the searches hardly ever passed a group by its summary";
}

TEST_F(Heap6m, LargerAreasUseLargerGroupsThatStayInStep) {
    EXPECT_GT(xo_state_ctx.mem.gc_group_shift, 6u);
    size_t known = churn(11, 400);
    EXPECT_GT(known, 1000u);
}

TEST_F(Heap256k, SummariesStayInStepAcrossCollections) {
    // A kept array, reachable from a root, holds the objects that survive; the rest die at
    // the next collection. Collections happen on request and when the heap fills.
    const size_t slots = 400;
    void **keep = (void **)gc_alloc(slots * sizeof(void *), 0);
    STATE_WORD(vm.cwd_path) = keep;
    std::mt19937 rng(5);
    size_t known = 0;
    for (int step = 0; step < 5000; step++) {
        size_t k = rng() % slots;
        switch (rng() % 10) {
        case 0:
            gc_free(keep[k]);
            keep[k] = nullptr;
            break;
        case 1:
            keep[k] = nullptr;  // garbage for the next collection
            break;
        case 2:
            if (keep[k] != nullptr) {
                void *p = gc_realloc(keep[k], 16 * pick_length(rng), true);
                keep[k] = p != nullptr ? p : keep[k];
            }
            break;
        case 3:
            if (rng() % 20 == 0) {
                collect_clean();
            }
            break;
        default:
            // Garbage too: what the slot held is dropped.
            keep[k] = gc_alloc(16 * pick_length(rng), 0);
            break;
        }
        ::testing::AssertionResult ok = groups_ok(&known);
        ASSERT_TRUE(ok) << "step " << step;
    }
    EXPECT_TRUE(tables_ok());
    EXPECT_GT(known, 1000u);
    STATE_WORD(vm.cwd_path) = nullptr;
}

}  // namespace
