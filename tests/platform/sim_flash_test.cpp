// The simulated NOR flash: erase and program rules, strict mode, layout, faults, the backing file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "py/xoerrno.h"
#include "sim/sim_flash.h"

namespace {

// Makes a device with a single region of equal pages. Without a path no backing file is named; the
// caller ends the device with sim_flash_destroy.
sim_flash_t *uniform(size_t pages, size_t page_size, const char *path = nullptr) {
    sim_flash_config_t config = {"test", path, {{pages, page_size}}, 1, true};
    return sim_flash_create(&config);
}

// The process id keeps test processes that run at the same time from sharing a file. A leftover
// from an earlier process with the same id is still possible, so callers remove the path before
// using it.
std::string temp_path(const char *name) {
    return std::string(testing::TempDir()) + "/" + name + "." + std::to_string(getpid());
}

// Uses EXPECT because ASSERT cannot return from a function with a result, so a failed read is
// reported and the buffer still comes back. The read goes through the device and therefore counts
// in its statistics.
std::vector<uint8_t> read_all(sim_flash_t *dev, uint32_t offset, size_t length) {
    std::vector<uint8_t> out(length);
    EXPECT_EQ(sim_flash_read(dev, offset, out.data(), length), 0);
    return out;
}

TEST(SimFlash, BlankEraseSetsFFAndWritesOnlyClearBits) {
    sim_flash_t *dev = uniform(4, 4096);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(read_all(dev, 0, 16384), std::vector<uint8_t>(16384, 0xFF));
    // Programming ANDs new bits into old: 0xF0 & 0x0F gives 0x00, while 0x3C & 0xFF leaves 0x3C,
    // so writing 0xFF changes nothing.
    const uint8_t first[2] = {0xF0, 0x3C};
    const uint8_t second[2] = {0x0F, 0xFF};
    ASSERT_EQ(sim_flash_write(dev, 100, first, 2), 0);
    ASSERT_EQ(sim_flash_write(dev, 100, second, 2), 0);  // lenient: old AND new
    EXPECT_EQ(read_all(dev, 100, 2), (std::vector<uint8_t>{0x00, 0x3C}));
    // Only an erase brings bits back to 1, and it does so for the whole page around offset 100.
    ASSERT_EQ(sim_flash_erase(dev, 0, 4096), 0);
    EXPECT_EQ(read_all(dev, 100, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(sim_flash_get_parameters(dev)->erase_value, 0xFF);
    sim_flash_destroy(dev);
}

TEST(SimFlash, StrictModeRefusesSettingABitAndCountsIt) {
    sim_flash_t *dev = uniform(2, 512);
    sim_flash_set_strict(dev, true);
    // From 0x5A, 0x50 only clears bits 1 and 3. Going from 0x50 to 0x5B would have to set bits 0,
    // 1 and 3, so strict mode refuses it.
    const uint8_t a = 0x5A, cleared = 0x50, needs_set = 0x5B;
    ASSERT_EQ(sim_flash_write(dev, 7, &a, 1), 0);
    EXPECT_EQ(sim_flash_write(dev, 7, &cleared, 1), 0);  // only clears bits: allowed
    EXPECT_EQ(sim_flash_write(dev, 7, &needs_set, 1), -XO_EIO);
    EXPECT_EQ(read_all(dev, 7, 1)[0], 0x50);  // the refused write changed nothing
    // The permitted second write is not counted, only the refused one.
    EXPECT_EQ(sim_flash_stats(dev).violations, 1u);
    sim_flash_destroy(dev);
}

TEST(SimFlash, EraseNeedsWholePagesAndRangesStayInside) {
    sim_flash_t *dev = uniform(4, 65536);
    uint8_t byte = 0;
    // The offset is inside a page here, and in the next call the length is not a whole page;
    // either one is enough to be refused.
    EXPECT_EQ(sim_flash_erase(dev, 512, 65536), -XO_EINVAL);
    EXPECT_EQ(sim_flash_erase(dev, 0, 1000), -XO_EINVAL);
    // Pages 1 to 3 end exactly at the device's end, which is allowed; one page more, in the next
    // call, is not.
    EXPECT_EQ(sim_flash_erase(dev, 65536, 3 * 65536), 0);
    EXPECT_EQ(sim_flash_erase(dev, 65536, 4 * 65536), -XO_EINVAL);
    EXPECT_EQ(sim_flash_read(dev, 4 * 65536, &byte, 1), -XO_EINVAL);
    EXPECT_EQ(sim_flash_write(dev, 4 * 65536 - 1, &byte, 2), -XO_EINVAL);
    // The refused erases add nothing, so the count is the three pages of the one that succeeded.
    EXPECT_EQ(sim_flash_stats(dev).pages_erased, 3u);
    sim_flash_destroy(dev);
}

// Eight pages of 8192 bytes fill 65536 bytes, so page 8 is the first large one; page 10 starts at
// 65536 + 2 * 32768 = 131072 and the device ends at 163840.
TEST(SimFlash, PageInfoFollowsAMixedLayout) {
    sim_flash_config_t config = {"mixed", nullptr, {{8, 8192}, {3, 32768}}, 2, true};
    sim_flash_t *dev = sim_flash_create(&config);
    ASSERT_EQ(sim_flash_get_page_count(dev), 11u);
    struct {
        uint32_t index, start;
        size_t size;
    } pages[] = {{0, 0, 8192}, {7, 57344, 8192}, {8, 65536, 32768}, {10, 131072, 32768}};
    for (auto &p : pages) {
        sim_flash_page_info_t info;
        ASSERT_EQ(sim_flash_get_page_info_by_idx(dev, p.index, &info), 0);
        EXPECT_EQ(info.start_offset, p.start);
        EXPECT_EQ(info.size, p.size);
        // Looking up a page's last byte must give the same page, which catches an off-by-one at
        // the change of page size.
        ASSERT_EQ(sim_flash_get_page_info_by_offs(dev, p.start + (uint32_t)p.size - 1, &info), 0);
        EXPECT_EQ(info.index, p.index);
    }
    sim_flash_page_info_t info;
    EXPECT_EQ(sim_flash_get_page_info_by_idx(dev, 11, &info), -XO_EINVAL);
    EXPECT_EQ(sim_flash_get_page_info_by_offs(dev, 163840, &info), -XO_EINVAL);
    sim_flash_destroy(dev);
}

TEST(SimFlash, InjectedFaultsHitTheNthCallAndLeaveTheFlashAlone) {
    const sim_flash_op_t ops[] = {SIM_FLASH_READ, SIM_FLASH_WRITE, SIM_FLASH_ERASE};
    for (sim_flash_op_t op : ops) {
        sim_flash_t *dev = uniform(2, 4096);
        const uint8_t zero = 0;
        uint8_t byte;
        ASSERT_EQ(sim_flash_write(dev, 4096, &zero, 1), 0);
        // Drops the setup write from the counts, so the total checked below covers the calls under
        // test only.
        sim_flash_reset_stats(dev);
        // The third call from now fails once; the last argument makes a fault sticky.
        sim_flash_fail_at(dev, op, 3, false);
        auto call = [&](uint32_t offset) {
            switch (op) {
                case SIM_FLASH_READ: return sim_flash_read(dev, offset, &byte, 1);
                case SIM_FLASH_WRITE: return sim_flash_write(dev, offset, &zero, 1);
                default: return sim_flash_erase(dev, offset, 4096);
            }
        };
        EXPECT_EQ(call(0), 0);
        EXPECT_EQ(call(0), 0);
        EXPECT_EQ(call(4096), -XO_EIO) << "op " << op;
        EXPECT_EQ(call(0), 0);  // not sticky: the next call works again
        // The failed call counts too: two good, one failed, one good. This is checked before
        // read_all, which would add a fifth call when the operation is a read.
        EXPECT_EQ(sim_flash_stats(dev).calls[op], 4u);
        EXPECT_EQ(read_all(dev, 4096, 1)[0], 0x00) << "a failed call must not touch the flash";
        // The count starts afresh when a fault is set, so 1 means the very next call even though
        // several went before.
        sim_flash_fail_at(dev, op, 1, true);
        EXPECT_EQ(call(0), -XO_EIO);
        EXPECT_EQ(call(0), -XO_EIO);
        // A call number of 0 removes the sticky fault.
        sim_flash_fail_at(dev, op, 0, false);
        EXPECT_EQ(call(0), 0);
        sim_flash_destroy(dev);
    }
}

TEST(SimFlash, BackingFileIsCreatedBlankAndHoldsEveryChangeAtOnce) {
    std::string path = temp_path("sim_flash_file");
    std::remove(path.c_str());
    sim_flash_t *dev = uniform(4, 512, path.c_str());
    ASSERT_NE(dev, nullptr);
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(sim_flash_write(dev, 600, data, 3), 0);
    ASSERT_EQ(sim_flash_erase(dev, 0, 512), 0);
    // Read the file while the device is still open: nothing waits for a close.
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is twice the device's 4 * 512 bytes, so reading exactly 2048 also shows that the
    // file is no longer than the device.
    std::vector<uint8_t> file(4096);
    size_t got = std::fread(file.data(), 1, file.size(), f);
    std::fclose(f);
    ASSERT_EQ(got, 2048u);
    // Offset 600 lies in page 1, so erasing page 0 leaves the data alone and the byte before it
    // stays blank.
    EXPECT_EQ(file[599], 0xFF);
    EXPECT_EQ(file[600], 1);
    EXPECT_EQ(file[602], 3);
    sim_flash_destroy(dev);
    // A larger device over the same file keeps its contents and extends it erased.
    dev = uniform(8, 512, path.c_str());
    EXPECT_EQ(read_all(dev, 600, 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_all(dev, 2048, 2048), std::vector<uint8_t>(2048, 0xFF));
    sim_flash_destroy(dev);
    std::remove(path.c_str());
}

TEST(SimFlash, BoardHasTheCoveredOnChipFlashThenTheDrive) {
    std::string path = temp_path("sim_flash_board");
    std::remove(path.c_str());
    // A drive of 1 << 20 bytes in 4096-byte pages gives the 256 pages expected below.
    ASSERT_EQ(sim_flash_board_init(path.c_str(), 1 << 20, 4096), 0);
    sim_flash_t *onchip = sim_flash_device(0);
    sim_flash_t *drive = sim_flash_device(1);
    ASSERT_NE(onchip, nullptr);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(sim_flash_device(2), nullptr);
    ASSERT_NE(sim_flash_fixed_area(0), nullptr);
    EXPECT_EQ(sim_flash_fixed_area(0)->device, onchip);
    EXPECT_EQ(sim_flash_fixed_area(1), nullptr);
    EXPECT_EQ(sim_flash_get_page_count(drive), 256u);
    // The board is emptied before its devices are destroyed, so that later lookups do not find
    // devices that are gone.
    sim_flash_board_set(nullptr, 0, nullptr, 0);
    sim_flash_destroy(onchip);
    sim_flash_destroy(drive);
    std::remove(path.c_str());
}

}  // namespace
