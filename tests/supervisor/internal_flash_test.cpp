// The flash layer: finding the flash, blocks over pages, the RAM cache and the scratch page, faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "flash_support.h"
#include "py/xoerrno.h"

namespace {

struct Geometry {
    size_t page_size;
    size_t pages;
    bool ram_cache;
};

class FlashLayer : public testing::TestWithParam<Geometry> {};

std::string geometry_name(const testing::TestParamInfo<Geometry> &info) {
    return "page" + std::to_string(info.param.page_size) + (info.param.ram_cache ? "_cache" : "_scratch");
}

INSTANTIATE_TEST_SUITE_P(Pages, FlashLayer,
                         testing::Values(Geometry{512, 256, true}, Geometry{512, 256, false},
                                         Geometry{4096, 64, true}, Geometry{4096, 64, false},
                                         Geometry{65536, 5, true}, Geometry{65536, 5, false}),
                         geometry_name);

// Behaviour of one of the two ways of holding a page.
class FlashCache : public FlashLayer {};
class FlashScratch : public FlashLayer {};
INSTANTIATE_TEST_SUITE_P(Pages, FlashCache,
                         testing::Values(Geometry{4096, 64, true}, Geometry{65536, 5, true}), geometry_name);
INSTANTIATE_TEST_SUITE_P(Pages, FlashScratch,
                         testing::Values(Geometry{512, 256, false}, Geometry{4096, 64, false},
                                         Geometry{65536, 5, false}),
                         geometry_name);

// What each block may hold: the tags of the writes it may show now, and those it may show
// after a power cut. A reported write pins a block to its tag; a failed one only adds the
// tag (the block holds the old data or the new, nothing else); a reported flush makes the
// current state the one a power cut returns to. Tag 0 is erased flash.
struct Model {
    std::vector<std::set<uint32_t>> now, durable;
    explicit Model(uint32_t blocks) : now(blocks, {0}), durable(blocks, {0}) {}

    void written(uint32_t block, uint32_t tag, bool ok) {
        if (ok) {
            now[block] = {tag};
        } else {
            now[block].insert(tag);
        }
        durable[block].insert(tag);
    }
    void flushed() { durable = now; }
    void cut() { now = durable; }
};

uint32_t tag_of(const std::vector<uint8_t> &data, uint32_t block) {
    if (data == std::vector<uint8_t>(512, 0xFF)) {
        return 0;
    }
    uint32_t tag;
    std::memcpy(&tag, data.data(), 4);
    return block_pattern(tag, block) == data ? tag : UINT32_MAX;
}

// Reads [block] and checks it against the model; pins the block to what it showed.
void check_block(Model &m, uint32_t block) {
    std::vector<uint8_t> data(512);
    ASSERT_EQ(supervisor_flash_read_blocks(data.data(), block, 1), 0u);
    uint32_t tag = tag_of(data, block);
    ASSERT_NE(tag, UINT32_MAX) << "block " << block << " holds data nobody wrote";
    ASSERT_TRUE(m.now[block].count(tag)) << "block " << block << " shows write " << tag;
    m.now[block] = {tag};
}

TEST_P(FlashLayer, BlockCountLeavesTheLastTwoPagesForJournalAndScratch) {
    FlashBoard board(GetParam().page_size, GetParam().pages);
    EXPECT_EQ(supervisor_flash_get_block_size(), 512u);
    EXPECT_EQ(supervisor_flash_get_block_count(), (GetParam().pages - 2) * GetParam().page_size / 512);
    std::vector<uint8_t> data(512);
    uint32_t past = supervisor_flash_get_block_count();
    EXPECT_EQ(supervisor_flash_read_blocks(data.data(), past, 1), 1u);
    EXPECT_EQ(supervisor_flash_write_blocks(data.data(), past, 1), 1u);
    EXPECT_EQ(supervisor_flash_write_blocks(data.data(), past - 1, 2), 1u);
}

// Random writes, reads, flushes, releases and power cuts against the model, first without
// faults, then with faults injected into reads, writes and erases. Strict mode is on
// throughout (the fixture checks that no write ever set a bit).
TEST_P(FlashLayer, RandomTrafficWithFaultsAndPowerCutsMatchesTheModel) {
    FlashBoard board(GetParam().page_size, GetParam().pages);
    if (!GetParam().ram_cache) {
        board.exhaust_heap();
    }
    uint32_t blocks = supervisor_flash_get_block_count();
    uint32_t per_page = (uint32_t)GetParam().page_size / 512;
    Model m(blocks);
    std::mt19937 rng(GetParam().page_size * 7 + GetParam().ram_cache);
    uint32_t next_tag = 1;
    // Power cuts come at any step, after failed writes and flushes too.
    int cuts = 0, faults = 0;
    for (int step = 0; step < 3000; step++) {
        bool faulty = step >= 1000;
        if (faulty && rng() % 8 == 0) {
            sim_flash_fail_at(board.dev, (sim_flash_op_t)(rng() % 3), 1 + rng() % 6, false);
            faults++;
        }
        uint32_t op = rng() % 100;
        // Traffic clusters in a few pages so the cache sees rewrites.
        uint32_t page = rng() % 3 == 0 ? rng() % (blocks / per_page) : rng() % 2;
        uint32_t block = std::min(blocks - 1, page * per_page + (uint32_t)(rng() % per_page));
        if (op < 55) {
            uint32_t count = std::min<uint32_t>(1 + rng() % 3, blocks - block);
            std::vector<uint8_t> data;
            std::vector<uint32_t> tags;
            for (uint32_t i = 0; i < count; i++) {
                tags.push_back(next_tag++);
                auto b = block_pattern(tags.back(), block + i);
                data.insert(data.end(), b.begin(), b.end());
            }
            bool ok = supervisor_flash_write_blocks(data.data(), block, count) == 0;
            for (uint32_t i = 0; i < count; i++) {
                m.written(block + i, tags[i], ok);
            }
        } else if (op < 80) {
            sim_flash_fail_at(board.dev, SIM_FLASH_READ, 0, false);
            ASSERT_NO_FATAL_FAILURE(check_block(m, block));
        } else if (op < 90) {
            bool ok = (op < 85 ? port_internal_flash_flush() : supervisor_flash_release_cache()) == 0;
            if (ok) {
                m.flushed();
            }
        } else if (op < 93) {
            for (int i = 0; i < SIM_FLASH_OP_COUNT; i++) {
                sim_flash_fail_at(board.dev, (sim_flash_op_t)i, 0, false);
            }
            board.power_cut();
            m.cut();
            cuts++;
            for (uint32_t b = 0; b < blocks; b++) {
                ASSERT_NO_FATAL_FAILURE(check_block(m, b)) << "after power cut " << cuts;
            }
        }
    }
    for (int i = 0; i < SIM_FLASH_OP_COUNT; i++) {
        sim_flash_fail_at(board.dev, (sim_flash_op_t)i, 0, false);
    }
    ASSERT_EQ(supervisor_flash_release_cache(), 0u);
    m.flushed();
    board.power_cut();
    for (uint32_t b = 0; b < blocks; b++) {
        ASSERT_NO_FATAL_FAILURE(check_block(m, b));
    }
    EXPECT_GT(cuts, 10);
    EXPECT_GT(faults, 100);
}

// Which of two writes each block of a page shows: 1 for [a], 2 for [b], 0 for neither.
int version_of(uint32_t block, uint32_t a, uint32_t b) {
    auto data = read_block(block);
    return data == block_pattern(a, block) ? 1 : data == block_pattern(b, block) ? 2 : 0;
}

// The power fails at every single flash change of a flush in turn (the change it fails in
// torn: half a write, a half-done erase). After the restart every page shows either all of
// its flushed old data or all of its new data, never a mix, erased bytes or garbage; pages
// the flush did not touch keep their data.
TEST_P(FlashLayer, APowerCutAtAnyChangeOfAFlushLeavesEachPageOldOrNew) {
    uint32_t per_page = (uint32_t)GetParam().page_size / 512;
    int cuts = 0;
    for (uint32_t at = 1;; at++) {
        FlashBoard board(GetParam().page_size, GetParam().pages);
        if (!GetParam().ram_cache) {
            board.exhaust_heap();
        }
        uint32_t blocks = 2 * per_page + 1;  // pages 0 and 1, and the first block of page 2
        for (uint32_t round = 1; round <= 2; round++) {  // the second round rewrites: cached
            for (uint32_t b = 0; b < blocks; b++) {
                auto data = block_pattern(round, b);
                ASSERT_EQ(supervisor_flash_write_blocks(data.data(), b, 1), 0u);
            }
        }
        ASSERT_EQ(supervisor_flash_release_cache(), 0u);
        // New data for a few blocks of pages 0 and 1 (two pages, so one flush happens on
        // the way, the other at the release).
        uint32_t changed[] = {0, per_page - 1, per_page, per_page + per_page / 2};
        sim_flash_cut_after(board.dev, at);
        bool ok = true;
        for (uint32_t b : changed) {
            auto data = block_pattern(3, b);
            ok = supervisor_flash_write_blocks(data.data(), b, 1) == 0 && ok;
        }
        ok = supervisor_flash_release_cache() == 0 && ok;
        sim_flash_cut_after(board.dev, 0);
        board.power_cut();
        for (uint32_t page = 0; page < 2; page++) {
            int seen = -1;
            for (uint32_t b = page * per_page; b < (page + 1) * per_page; b++) {
                bool is_changed = std::find(std::begin(changed), std::end(changed), b) != std::end(changed);
                int v = version_of(b, 2, is_changed ? 3 : 2);
                ASSERT_NE(v, 0) << "block " << b << " after a cut at change " << at;
                if (is_changed) {
                    ASSERT_TRUE(seen == -1 || seen == v) << "page " << page << " mixed, cut at change " << at;
                    seen = v;
                }
            }
            if (ok) {
                EXPECT_EQ(seen, 2) << "a flush that reported success lost page " << page;
            }
        }
        EXPECT_EQ(version_of(2 * per_page, 2, 2), 1);
        // The layer goes on working after the cut.
        auto again = block_pattern(4, 1);
        ASSERT_EQ(supervisor_flash_write_blocks(again.data(), 1, 1), 0u);
        ASSERT_EQ(supervisor_flash_release_cache(), 0u);
        board.power_cut();
        EXPECT_EQ(read_block(1), again);
        if (ok) {
            break;  // the cut came after the last change
        }
        cuts++;
    }
    EXPECT_GE(cuts, 6);
}

// A journal page holding data that is no record (a torn record, or the data of a drive
// laid out without a journal) is erased at start, and the layer keeps working; a start
// with a clean journal changes nothing in flash.
TEST_P(FlashLayer, AJournalPageOfForeignDataIsErasedAtStartAndACleanOneIsLeftAlone) {
    FlashBoard board(GetParam().page_size, GetParam().pages);
    uint32_t journal = (uint32_t)((GetParam().pages - 2) * GetParam().page_size);
    std::vector<uint8_t> junk(GetParam().page_size);
    for (size_t i = 0; i < junk.size(); i++) {
        junk[i] = (uint8_t)(i * 31 + 7);
    }
    ASSERT_EQ(sim_flash_write(board.dev, journal, junk.data(), junk.size()), 0);
    board.power_cut();
    std::vector<uint8_t> now(GetParam().page_size);
    ASSERT_EQ(sim_flash_read(board.dev, journal, now.data(), now.size()), 0);
    EXPECT_EQ(now, std::vector<uint8_t>(GetParam().page_size, 0xFF));
    for (uint32_t tag = 1; tag <= 3; tag++) {
        auto data = block_pattern(tag, 0);
        ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 0, 1), 0u);
        ASSERT_EQ(supervisor_flash_release_cache(), 0u);
    }
    sim_flash_reset_stats(board.dev);
    board.power_cut();
    sim_flash_stats_t stats = sim_flash_stats(board.dev);
    EXPECT_EQ(stats.calls[SIM_FLASH_WRITE] + stats.calls[SIM_FLASH_ERASE], 0u);
    EXPECT_EQ(read_block(0), block_pattern(3, 0));
}

// A block marked erased by one flush and written afterwards must be written back by the
// next: its flags are assigned on a write, not added to.
TEST_P(FlashLayer, BlockFoundErasedAtAFlushIsWrittenBackWhenWrittenLater) {
    FlashBoard board(GetParam().page_size, GetParam().pages);
    if (!GetParam().ram_cache) {
        board.exhaust_heap();
    }
    auto a = block_pattern(1, 0), b = block_pattern(2, 0), c = block_pattern(3, 1);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 0, 1), 0u);  // erased flash: straight in
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 0, 1), 0u);  // rewrite: the page is cached
    ASSERT_EQ(port_internal_flash_flush(), 0u);  // block 1 (and the rest) seen erased
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 1, 1), 0u);
    ASSERT_EQ(supervisor_flash_release_cache(), 0u);
    board.power_cut();
    EXPECT_EQ(read_block(0), b);
    EXPECT_EQ(read_block(1), c);
}

// Without a RAM cache the scratch page holds the page's new blocks; writing one of them
// again must not program its scratch slot a second time (the flash would keep the AND of
// both writes).
TEST_P(FlashScratch, RewritingABlockNeverProgramsAScratchSlotTwice) {
    FlashBoard board(GetParam().page_size, GetParam().pages);
    board.exhaust_heap();
    for (uint32_t tag = 1; tag <= 5; tag++) {
        auto data = block_pattern(tag, 2);
        ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 2, 1), 0u) << "write " << tag;
        EXPECT_EQ(read_block(2), data);
    }
    ASSERT_EQ(supervisor_flash_release_cache(), 0u);
    board.power_cut();
    EXPECT_EQ(read_block(2), block_pattern(5, 2));
    EXPECT_EQ(sim_flash_stats(board.dev).violations, 0u);
}

// A flush erases two pages: the scratch page for the new image, then the page itself.
TEST_P(FlashCache, RewritesCollectInTheCacheAndCostTwoErasesPerFlush) {
    FlashBoard board(GetParam().page_size, GetParam().pages);
    uint32_t next_page = (uint32_t)GetParam().page_size / 512;
    auto first = block_pattern(1, 0);
    ASSERT_EQ(supervisor_flash_write_blocks(first.data(), 0, 1), 0u);
    sim_flash_reset_stats(board.dev);
    for (uint32_t tag = 2; tag < 100; tag++) {
        auto data = block_pattern(tag, 0);
        ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 0, 1), 0u);
    }
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 0u);
    ASSERT_EQ(port_internal_flash_flush(), 0u);
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 2u);
    ASSERT_EQ(port_internal_flash_flush(), 0u);  // nothing dirty: nothing to do
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 2u);
    // A write into erased flash of another page goes straight in and leaves the cached
    // page alone.
    auto cached = block_pattern(200, 0), other = block_pattern(201, next_page);
    ASSERT_EQ(supervisor_flash_write_blocks(cached.data(), 0, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(other.data(), next_page, 1), 0u);
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 2u);
    EXPECT_EQ(read_block(0), cached);
    EXPECT_EQ(read_block(next_page), other);
    ASSERT_EQ(supervisor_flash_release_cache(), 0u);
    board.power_cut();
    EXPECT_EQ(read_block(0), cached);
    EXPECT_EQ(read_block(next_page), other);
}

// A flush whose reads fail leaves the page and its cache as they were; a later flush
// completes it.
TEST_P(FlashCache, AFlushThatCannotReadLeavesEverythingForTheNextOne) {
    FlashBoard board(GetParam().page_size, GetParam().pages);
    auto old_data = block_pattern(1, 0), new_data = block_pattern(2, 0), neighbour = block_pattern(3, 1);
    ASSERT_EQ(supervisor_flash_write_blocks(old_data.data(), 0, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(neighbour.data(), 1, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(new_data.data(), 0, 1), 0u);
    sim_flash_reset_stats(board.dev);
    sim_flash_fail_at(board.dev, SIM_FLASH_READ, 1, false);
    EXPECT_EQ(supervisor_flash_release_cache(), 1u);
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 0u);
    EXPECT_EQ(read_block(0), new_data);
    ASSERT_EQ(supervisor_flash_release_cache(), 0u);
    board.power_cut();
    EXPECT_EQ(read_block(0), new_data);
    EXPECT_EQ(read_block(1), neighbour);
}

}  // namespace

namespace {

// The first ready device with a driver, not covered by a fixed region and with at least
// 64 KiB of equal pages from its start is the drive; its region is that uniform part.
TEST(FlashDiscovery, TakesTheFirstUsableDeviceAndItsUniformPart) {
    port_heap_init();
    sim_flash_config_t covered = {"covered", nullptr, {{16, 4096}}, 1, true};
    sim_flash_config_t no_api = {"no-api", nullptr, {{16, 4096}}, 1, false};
    sim_flash_config_t small = {"small", nullptr, {{15, 4096}, {4, 65536}}, 2, true};
    sim_flash_config_t mixed = {"mixed", nullptr, {{8, 8192}, {8, 32768}}, 2, true};
    sim_flash_t *devs[] = {sim_flash_create(&covered), sim_flash_create(&no_api), sim_flash_create(&small),
                           sim_flash_create(&mixed)};
    sim_flash_area_t area = {0, 0, 65536, devs[0]};
    sim_flash_board_set(devs, 4, &area, 1);
    supervisor_flash_deinit();
    supervisor_flash_init();
    // "mixed": 8 pages of 8 KiB = 64 KiB, the last two the journal and scratch pages.
    EXPECT_EQ(supervisor_flash_get_block_count(), 6u * 8192 / 512);
    auto data = block_pattern(9, 3);
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 3, 1), 0u);
    std::vector<uint8_t> raw(512);
    ASSERT_EQ(sim_flash_read(devs[3], 3 * 512, raw.data(), 512), 0);
    EXPECT_EQ(raw, data);
    // Without the usable one there is no drive.
    sim_flash_board_set(devs, 3, &area, 1);
    supervisor_flash_deinit();
    supervisor_flash_init();
    EXPECT_EQ(supervisor_flash_get_block_count(), 0u);
    EXPECT_EQ(supervisor_flash_read_blocks(raw.data(), 0, 1), 1u);
    supervisor_flash_deinit();
    sim_flash_board_set(nullptr, 0, nullptr, 0);
    for (sim_flash_t *d : devs) {
        sim_flash_destroy(d);
    }
}

}  // namespace
