// The drive's block device: the boot record, disk block numbers, dirty tracking and the periodic flush.
#include <gtest/gtest.h>

#include "flash_support.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

namespace {

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

TEST(FlashBlockdev, BlockZeroIsAOnePartitionBootRecordOverTheFlashBlocks) {
    FlashBoard board(4096, 64);
    uint32_t blocks = supervisor_flash_get_block_count();
    std::vector<uint8_t> disk(1024, 0xAA);
    auto first = block_pattern(5, 0);
    ASSERT_EQ(flash_write_blocks(nullptr, first.data(), 1, 1), 0u);
    ASSERT_EQ(flash_read_blocks(nullptr, disk.data(), 0, 2), 0u);
    const uint8_t *entry = disk.data() + 446;
    EXPECT_EQ(std::vector<uint8_t>(disk.begin(), disk.begin() + 446), std::vector<uint8_t>(446, 0));
    EXPECT_EQ((std::vector<uint8_t>(entry, entry + 8)),
              (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(le32(entry + 8), 1u);
    EXPECT_EQ(le32(entry + 12), blocks);
    EXPECT_EQ(std::vector<uint8_t>(entry + 16, entry + 64), std::vector<uint8_t>(48, 0));
    EXPECT_EQ(disk[510], 0x55);
    EXPECT_EQ(disk[511], 0xAA);
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 512, disk.end()), first) << "disk block 1 is flash block 0";
    // Writing the record alone is accepted and changes nothing; a write from it onward fails.
    std::vector<uint8_t> junk(1024, 0x11);
    EXPECT_EQ(flash_write_blocks(nullptr, junk.data(), 0, 1), 0u);
    EXPECT_EQ(flash_write_blocks(nullptr, junk.data(), 0, 2), 1u);
    EXPECT_EQ(read_block(0), first);
    xo_uint_t out;
    ASSERT_TRUE(flash_ioctl(nullptr, XO_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out));
    EXPECT_EQ(out, blocks + 1);
    ASSERT_TRUE(flash_ioctl(nullptr, XO_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &out));
    EXPECT_EQ(out, 512u);
    EXPECT_FALSE(flash_ioctl(nullptr, XO_BLOCKDEV_IOCTL_BLOCK_ERASE, 0, &out));
    EXPECT_FALSE(flash_ioctl(nullptr, 99, 0, &out));
    ASSERT_EQ(supervisor_flash_flush(), 0u);
}

TEST(FlashBlockdev, EmptyFlashGivesARecordWithoutCylinderFields) {
    uint8_t record[512];
    supervisor_flash_boot_record(record, 0);
    EXPECT_EQ(record[447], 0);
    EXPECT_EQ(record[451], 0);
    EXPECT_EQ(record[450], 0x06);
    EXPECT_EQ(le32(record + 458), 0u);
}

// The first write after a flush makes the drive dirty; the flush (by ioctl sync here)
// writes the page out and makes it clean.
TEST(FlashBlockdev, WritesMakeTheDriveDirtyAndSyncMakesItClean) {
    FlashBoard board(4096, 64);
    auto a = block_pattern(1, 0), b = block_pattern(2, 0);
    ASSERT_EQ(supervisor_flash_flush(), 0u);
    EXPECT_FALSE(supervisor_flash_is_dirty());
    ASSERT_EQ(flash_write_blocks(nullptr, a.data(), 1, 1), 0u);
    ASSERT_EQ(flash_write_blocks(nullptr, b.data(), 1, 1), 0u);  // cached
    EXPECT_TRUE(supervisor_flash_is_dirty());
    sim_flash_reset_stats(board.dev);
    xo_uint_t out = 99;
    ASSERT_TRUE(flash_ioctl(nullptr, XO_BLOCKDEV_IOCTL_SYNC, 0, &out));
    EXPECT_EQ(out, 0u);
    EXPECT_FALSE(supervisor_flash_is_dirty());
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 2u);  // a flush: scratch page and page
    // A flush that fails keeps the drive dirty for the next try.
    ASSERT_EQ(flash_write_blocks(nullptr, a.data(), 1, 1), 0u);
    sim_flash_fail_at(board.dev, SIM_FLASH_ERASE, 1, false);
    EXPECT_EQ(supervisor_flash_flush(), 1u);
    EXPECT_TRUE(supervisor_flash_is_dirty());
    EXPECT_EQ(supervisor_flash_flush(), 0u);
    EXPECT_FALSE(supervisor_flash_is_dirty());
    board.power_cut();
    EXPECT_EQ(read_block(0), a);
}

// The tick counts the interval down; the 1000th tick requests the flush that the
// background tick then performs. (The drive is written below the block device here, so
// the real tick stays off and only these calls count.)
TEST(FilesystemTick, TheThousandthTickRequestsTheFlush) {
    FlashBoard board(4096, 64);
    constexpr uint32_t ERASES_PER_FLUSH = 2;  // the scratch page, then the page itself
    filesystem_flush();
    auto a = block_pattern(1, 0), b = block_pattern(2, 0);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 0, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 0, 1), 0u);
    sim_flash_reset_stats(board.dev);
    for (int i = 0; i < 999; i++) {
        filesystem_tick();
    }
    filesystem_background();
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 0u);
    filesystem_tick();
    filesystem_background();
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, ERASES_PER_FLUSH);
    filesystem_background();  // the request was used up
    // filesystem_flush restarts the countdown, flushes and frees the cache.
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 0, 1), 0u);
    for (int i = 0; i < 500; i++) {
        filesystem_tick();
    }
    filesystem_flush();
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 2 * ERASES_PER_FLUSH);
    for (int i = 0; i < 999; i++) {
        filesystem_tick();
    }
    filesystem_background();
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 0, 1), 0u);
    filesystem_background();
    EXPECT_EQ(sim_flash_stats(board.dev).pages_erased, 2 * ERASES_PER_FLUSH) << "the countdown started again at the flush";
    board.power_cut();
    EXPECT_EQ(read_block(0), a);
}

}  // namespace
