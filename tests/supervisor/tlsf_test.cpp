// The TLSF kit: fixed cases, then random allocation, release and resizing against a shadow
// model, through exhaustion, with the largest-free figure checked before every allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

// Every Heap below is built in these same two arrays, so only one Heap can be in use at a time;
// constructing another starts over on whatever the last one left there. The 8 spare bytes of
// memory_b let the second pool begin 4 bytes in and still span 65540 bytes.
alignas(16) uint8_t memory_a[256 * 1024];
alignas(16) uint8_t memory_b[64 * 1024 + 8];

struct Walk {
    size_t used_blocks = 0, free_blocks = 0, used_bytes = 0, free_bytes = 0;
    std::map<uintptr_t, size_t> used;  // payload -> size
};

// Runs once per block of a pool; the user pointer is the Walk that Heap::walk passes in. Only used
// blocks are recorded by address, because check_heap matches those against its model, while free
// ones matter only as totals.
void walker(void *ptr, size_t size, bool used, void *user) {
    Walk *w = (Walk *)user;
    if (used) {
        w->used_blocks++;
        w->used_bytes += size;
        w->used[(uintptr_t)ptr] = size;
    } else {
        w->free_blocks++;
        w->free_bytes += size;
    }
}

struct Heap {
    tlsf_t tlsf;
    tlsf_pool_t pools[2];
    // Payload plus per-block overhead that a pool can hold, constant for the pool's life.
    size_t capacity[2];

    Heap() {
        tlsf = tlsf_create_with_pool(memory_a, sizeof memory_a);
        pools[0] = tlsf_get_pool(tlsf);
        pools[1] = tlsf_add_pool(tlsf, memory_b + 4, sizeof memory_b - 4);  // misaligned start
        for (int i = 0; i < 2; i++) {
            Walk w = walk(i);
            // Each block costs its payload plus one overhead, so splitting and merging move bytes
            // between the terms without changing the sum. With an overhead of 8, a free block of
            // 1000 split into 400 used and 592 free still gives 1008.
            capacity[i] = w.used_bytes + w.free_bytes + (w.used_blocks + w.free_blocks) * tlsf_alloc_overhead();
        }
    }

    Walk walk(int i) const {
        Walk w;
        tlsf_walk_pool(pools[i], walker, &w);
        return w;
    }

    bool owns(const void *p) const {
        // Half-open ranges: an address one past the end of an array does not count as inside it.
        // Only the start of a block is tested here, not its end.
        auto in = [p](const uint8_t *m, size_t n) { return (const uint8_t *)p >= m && (const uint8_t *)p < m + n; };
        return in(memory_a, sizeof memory_a) || in(memory_b, sizeof memory_b);
    }
};

TEST(Tlsf, FreshPoolsAreOneFreeBlockEach) {
    Heap h;
    ASSERT_NE(h.tlsf, nullptr);
    ASSERT_NE(h.pools[1], nullptr);
    for (int i = 0; i < 2; i++) {
        Walk w = h.walk(i);
        EXPECT_EQ(w.used_blocks, 0u);
        EXPECT_EQ(w.free_blocks, 1u);
        EXPECT_EQ(tlsf_check_pool(h.pools[i]), 0);
    }
    EXPECT_EQ(tlsf_check(h.tlsf), 0);
    EXPECT_EQ(tlsf_add_pool(h.tlsf, memory_b, tlsf_pool_overhead()), nullptr);  // no room for a block
}

TEST(Tlsf, EdgeRequests) {
    Heap h;
    EXPECT_EQ(tlsf_malloc(h.tlsf, 0), nullptr);
    EXPECT_EQ(tlsf_malloc(h.tlsf, tlsf_block_size_max() + 1), nullptr);
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);
    void *p = tlsf_realloc(h.tlsf, nullptr, 24);  // null pointer: an allocation
    ASSERT_NE(p, nullptr);
    EXPECT_GE(tlsf_block_size(p), 24u);
    EXPECT_EQ(tlsf_realloc(h.tlsf, p, 0), nullptr);  // size 0: a release
    tlsf_free(h.tlsf, nullptr);
    // The block from the realloc above is not freed by hand; finding no used block in either pool
    // shows that the resize to 0 released it.
    EXPECT_EQ(h.walk(0).used_blocks + h.walk(1).used_blocks, 0u);
}

TEST(Tlsf, NeighboursMergeWhicheverOrderTheyAreFreed) {
    for (int order = 0; order < 6; order++) {
        Heap h;
        void *p[3];
        for (void *&q : p) {
            q = tlsf_malloc(h.tlsf, 1000);
            ASSERT_NE(q, nullptr);
        }
        // All 3! = 6 orders. In {1, 0, 2}, with the blocks side by side, block 1 is freed between
        // two used ones and stays alone, block 0 then joins the block after it, and block 2 joins
        // free space on both sides.
        static const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int k : orders[order]) {
            tlsf_free(h.tlsf, p[k]);
            EXPECT_EQ(tlsf_check(h.tlsf), 0);
        }
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(h.walk(i).free_blocks, 1u) << "order " << order;
            EXPECT_EQ(tlsf_check_pool(h.pools[i]), 0);
        }
    }
}

TEST(Tlsf, ReallocGrowsAndShrinksInPlaceWhenItCan) {
    Heap h;
    uint8_t *a = (uint8_t *)tlsf_malloc(h.tlsf, 100);
    void *b = tlsf_malloc(h.tlsf, 100);
    void *c = tlsf_malloc(h.tlsf, 100);
    ASSERT_TRUE(a && b && c);
    std::memset(a, 7, 100);
    tlsf_free(h.tlsf, b);
    // The two 100-byte payloads together already exceed 180, so no copy is needed.
    EXPECT_EQ(tlsf_realloc(h.tlsf, a, 180), a);  // takes over the freed neighbour
    EXPECT_EQ(tlsf_realloc(h.tlsf, a, 40), a);
    EXPECT_EQ(a[39], 7);
    uint8_t *moved = (uint8_t *)tlsf_realloc(h.tlsf, a, 5000);  // c blocks growth: moves
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // The shrink to 40 limits what a move has to preserve, so the first and last of those 40 bytes
    // are checked: 7 + 7 = 14.
    EXPECT_EQ(moved[0] + moved[39], 14);
    EXPECT_EQ(tlsf_check(h.tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(h.pools[0]), 0);
}

TEST(Tlsf, LargestFreeSizeIsExactlyTheLargestRequestThatSucceeds) {
    Heap h;
    std::vector<void *> held;
    // Carve the pools into odd pieces so that the largest free block is not a class bound.
    for (size_t n : {5000u, 70001u, 333u, 12345u}) {
        held.push_back(tlsf_malloc(h.tlsf, n));
    }
    // At 70001 bytes this block is larger than the whole second pool, so it came from the first
    // one.
    tlsf_free(h.tlsf, held[1]);
    size_t largest = tlsf_largest_free_size(h.tlsf);
    ASSERT_GT(largest, 0u);
    // The refused request must leave the heap unchanged, since the next line expects exactly one
    // byte less to fit.
    EXPECT_EQ(tlsf_malloc(h.tlsf, largest + 1), nullptr);
    void *p = tlsf_malloc(h.tlsf, largest);
    EXPECT_NE(p, nullptr);
    tlsf_free(h.tlsf, p);
    EXPECT_EQ(tlsf_largest_free_size(h.tlsf), largest);
}

// ---- Random operations against a shadow model ----

struct Block {
    size_t size;   // bytes asked for
    uint8_t fill;  // every byte of the request holds this
};

class Shadow {
  public:
    explicit Shadow(uint32_t seed) : rng(seed) {}

    void run(int steps) {
        // A failed ASSERT in a helper returns only from that helper, so the loop tests for it here
        // and stops before working on a broken heap.
        for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); i++) {
            unsigned op = rng() % 100;
            // Of 100 draws, 45 allocate, 35 release and 20 resize, so the heap tends to fill up.
            // With nothing live it must allocate, because pick_block would take a remainder by
            // zero.
            if (op < 45 || live.empty()) {
                allocate(pick_size());
            } else if (op < 80) {
                release(pick_block());
            } else {
                resize(pick_block(), pick_size());
            }
            if (i % 64 == 0) {
                check_heap();
            }
        }
        check_heap();
    }

    // Takes the largest free size until nothing is left, then gives everything back.
    void exhaust_and_drain() {
        for (size_t largest; (largest = tlsf_largest_free_size(h.tlsf)) != 0;) {
            // Stopping on failure matters: if the reported size could not be allocated, it would
            // never shrink and the loop would not end.
            ASSERT_NE(allocate(largest), nullptr);
        }
        EXPECT_EQ(tlsf_malloc(h.tlsf, 1), nullptr);
        check_heap();
        while (!live.empty()) {
            release(live.begin()->first);
        }
        check_heap();
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(h.walk(i).free_blocks, 1u) << "all neighbours merged again";
        }
    }

  private:
    Heap h;
    std::mt19937 rng;
    // Keyed by payload address and kept in order, so that expect_placed can find the neighbours of
    // a new block directly.
    std::map<uintptr_t, Block> live;

    // Never returns 0, so a null result from the realloc in resize always means failure and not a
    // release. About 70% of sizes are at most 256, 25% at most 8192 and the rest at most 65536.
    size_t pick_size() {
        unsigned kind = rng() % 100;
        if (kind < 70) {
            return 1 + rng() % 256;
        }
        if (kind < 95) {
            return 1 + rng() % 8192;
        }
        return 1 + rng() % 65536;
    }

    uintptr_t pick_block() {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        return it->first;
    }

    void fill(uintptr_t p, const Block &b) { std::memset((void *)p, b.fill, b.size); }

    void expect_intact(uintptr_t p, const Block &b, size_t n) {
        const uint8_t *bytes = (const uint8_t *)p;
        for (size_t i = 0; i < n; i++) {
            if (bytes[i] != b.fill) {
                ADD_FAILURE() << "block " << (void *)p << " byte " << i << " changed";
                return;
            }
        }
    }

    // A new block must be aligned, large enough, inside a pool and clear of every live block.
    void expect_placed(uintptr_t p, size_t size) {
        ASSERT_EQ(p % tlsf_align_size(), 0u);
        ASSERT_TRUE(h.owns((void *)p));
        ASSERT_GE(tlsf_block_size((void *)p), size);
        // The new block must not be in the model yet, or it would be found here as its own
        // neighbour. A live block at the same address also lands here and fails the overlap check,
        // as size is above 0.
        auto after = live.lower_bound(p);
        if (after != live.end()) {
            ASSERT_LE(p + size, after->first) << "overlaps the next block";
        }
        if (after != live.begin()) {
            auto before = std::prev(after);
            ASSERT_LE(before->first + tlsf_block_size((void *)before->first), p) << "overlaps the previous block";
        }
    }

    void *allocate(size_t size) {
        size_t largest = tlsf_largest_free_size(h.tlsf);
        void *p = tlsf_malloc(h.tlsf, size);
        // Checks both directions: a request within the reported figure must succeed and a larger
        // one must fail. The figure is read first because the allocation changes it.
        EXPECT_EQ(p != nullptr, size <= largest) << "size " << size << " largest " << largest;
        if (p != nullptr) {
            expect_placed((uintptr_t)p, size);
            Block b = {size, (uint8_t)rng()};
            live[(uintptr_t)p] = b;
            fill((uintptr_t)p, b);
        }
        return p;
    }

    void release(uintptr_t p) {
        // The contents are checked before the free, after which the allocator may reuse these
        // bytes.
        expect_intact(p, live[p], live[p].size);
        live.erase(p);
        tlsf_free(h.tlsf, (void *)p);
    }

    void resize(uintptr_t p, size_t size) {
        Block old = live[p];
        expect_intact(p, old, old.size);
        // Removed before the call so that a block resized in place, or moved to overlap its old
        // range, is not reported as colliding with itself. The copy in old allows it to be
        // restored.
        live.erase(p);
        void *q = tlsf_realloc(h.tlsf, (void *)p, size);
        if (q == nullptr) {
            live[p] = old;  // a failed resize leaves the block as it was
            expect_intact(p, old, old.size);
            return;
        }
        expect_placed((uintptr_t)q, size);
        // Only the shorter length survives: 100 to 40 checks 40 bytes, 100 to 300 checks 100. This
        // has to come before the new fill overwrites them.
        expect_intact((uintptr_t)q, old, old.size < size ? old.size : size);
        Block b = {size, (uint8_t)rng()};
        live[(uintptr_t)q] = b;
        fill((uintptr_t)q, b);
    }

    // The allocator's structures are sound, its used blocks are exactly the live ones, and
    // each pool's bytes are all accounted for.
    void check_heap() {
        ASSERT_EQ(tlsf_check(h.tlsf), 0);
        std::map<uintptr_t, size_t> used;
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(tlsf_check_pool(h.pools[i]), 0);
            Walk w = h.walk(i);
            EXPECT_EQ(w.used_bytes + w.free_bytes + (w.used_blocks + w.free_blocks) * tlsf_alloc_overhead(),
                      h.capacity[i]);
            used.insert(w.used.begin(), w.used.end());
        }
        // Equal counts, with every live address found among the used ones, mean the two sets are
        // the same: no block leaked and none lost.
        ASSERT_EQ(used.size(), live.size());
        for (auto &[p, b] : live) {
            ASSERT_EQ(used.count(p), 1u);
        }
    }
};

class TlsfRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TlsfRandom, MatchesTheShadowModelThroughExhaustion) {
    Shadow s(GetParam());
    s.run(6000);
    s.exhaust_and_drain();
    // The second round reuses the same heap, so it also shows that a fully drained heap still
    // works.
    s.run(2000);
    s.exhaust_and_drain();
}

// Each seed is a separate test with a repeatable sequence, so a failure can be replayed by running
// that one alone.
INSTANTIATE_TEST_SUITE_P(Seeds, TlsfRandom, ::testing::Values(1u, 2u, 3u, 20261220u));

}  // namespace
