// The drive as the USB host's disk: status and hold, host writes through mtools, sync and reload.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "extmod/vfs_fat.h"
#include "flash_support.h"
#include "py/xoerrno.h"
#include "sim/sim_disk.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/usb_disk.h"
#include "tests/support/shell.h"

namespace {

// A host with the board's disk: it reads the whole disk into an image, lets mtools edit
// the image, and writes back the blocks that changed, as a host's file system would.
class Host : public testing::Test {
  protected:
    void SetUp() override {
        drive_path = std::string(testing::TempDir()) + "/usb_drive." + std::to_string(getpid());
        image_path = drive_path + ".img";
        std::remove(drive_path.c_str());
        board = new FlashBoard(4096, 512, drive_path.c_str());
        ASSERT_TRUE(filesystem_init(true, false));
        filesystem_flush();
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
        sim_disk_unregister_all();
        ASSERT_EQ(usb_disk_register(), 0);
        disk = sim_disk_find("TARNLIGHT");
        ASSERT_NE(disk, nullptr);
        autoreload_enable();
    }
    void TearDown() override {
        autoreload_resume(AUTORELOAD_SUSPEND_USB);
        autoreload_disable();
        filesystem_flush();
        sim_disk_unregister_all();
        delete board;
        std::remove(drive_path.c_str());
        std::remove(image_path.c_str());
    }
    uint32_t sectors() {
        uint32_t count = 0;
        EXPECT_EQ(disk->ioctl(SIM_DISK_IOCTL_GET_SECTOR_COUNT, &count), 0);
        return count;
    }
    std::string read_disk() {
        std::string data(sectors() * 512, '\0');
        EXPECT_EQ(disk->read((uint8_t *)data.data(), 0, sectors()), 0);
        return data;
    }
    std::string load_image() {
        std::ifstream in(image_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the mtools [command] on a copy of the disk; returns the blocks it changed.
    std::vector<uint32_t> host_edit(const std::string &command) {
        std::string before = read_disk();
        std::ofstream(image_path, std::ios::binary) << before;
        std::string out = shell_run("MTOOLS_SKIP_CHECK=1 " + command);
        EXPECT_EQ(out, "") << command;
        std::string after = load_image();
        std::vector<uint32_t> changed;
        for (uint32_t b = 0; b < before.size() / 512; b++) {
            if (before.compare(b * 512, 512, after, b * 512, 512) != 0) {
                changed.push_back(b);
            }
        }
        return changed;
    }
    int write_back(const std::vector<uint32_t> &blocks) {
        std::string after = load_image();
        for (uint32_t b : blocks) {
            int rc = disk->write((const uint8_t *)after.data() + b * 512, b, 1);
            if (rc != 0) {
                return rc;
            }
        }
        return 0;
    }

    std::string drive_path, image_path;
    FlashBoard *board = nullptr;
    const sim_disk_ops_t *disk = nullptr;
};

TEST_F(Host, StatusTakesTheVolumeForTheHostOnce) {
    fs_user_mount_t *vol = filesystem_tarnlight();
    EXPECT_EQ(disk->init(), 0);
    EXPECT_EQ(disk->status(), SIM_DISK_STATUS_OK);
    EXPECT_TRUE(vol->blockdev.flags & BLOCKDEV_HELD_BY_USB);
    EXPECT_EQ(disk->status(), SIM_DISK_STATUS_OK);
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_EQ(disk->status(), SIM_DISK_STATUS_WR_PROTECT);
    uint32_t size = 0;
    EXPECT_EQ(disk->ioctl(SIM_DISK_IOCTL_GET_SECTOR_SIZE, &size), 0);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(disk->ioctl(0x33, &size), -XO_ENOTSUP);
    std::vector<uint8_t> block(512);
    EXPECT_EQ(disk->read(block.data(), sectors() - 1, 2), -XO_EIO);
}

// A host copies a file and syncs: the board's own FAT view sees it, fsck is clean, and
// one reload is triggered.
TEST_F(Host, AFileCopiedByTheHostIsSeenByTheBoardAndTriggersOneReload) {
    // The firmware's window holds the root directory, as after a listing.
    tfat_info_t info;
    ASSERT_EQ(tfat_stat(&filesystem_tarnlight()->fatfs, "/code.py", &info), FR_OK);
    std::string source = drive_path + ".py";
    std::ofstream(source) << "print('from the host')\n";
    auto changed = host_edit("mcopy -o -i " + image_path + "@@512 " + source + " ::code.py");
    std::remove(source.c_str());
    ASSERT_FALSE(changed.empty());
    EXPECT_FALSE(autoreload_pending());
    ASSERT_EQ(write_back(changed), 0);
    ASSERT_EQ(disk->ioctl(SIM_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_TRUE(autoreload_pending());
    // The board reads the new file through its own library state.
    filesystem_lock_volume();
    tfat_file_t file;
    char text[64] = {};
    uint32_t got = 0;
    ASSERT_EQ(tfat_open(&filesystem_tarnlight()->fatfs, &file, "/code.py", TFAT_O_READ), FR_OK);
    ASSERT_EQ(tfat_read(&file, text, sizeof text - 1, &got), FR_OK);
    EXPECT_EQ(std::string(text, got), "print('from the host')\n");
    EXPECT_EQ(tfat_close(&file), FR_OK);
    filesystem_unlock_volume();
    EXPECT_EQ(shell_run("fsck.fat -n " + drive_path + " >/dev/null; echo $?"), "0\n");
}

TEST_F(Host, ASyncWithoutWritesToTheFilesystemTriggersNothing) {
    std::vector<uint8_t> record(512);
    ASSERT_EQ(disk->read(record.data(), 0, 1), 0);
    ASSERT_EQ(disk->write(record.data(), 0, 1), 0);  // the boot record: accepted, no effect
    ASSERT_EQ(disk->ioctl(SIM_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_FALSE(autoreload_pending());
}

// While programs own the volume the host's writes are refused, not acknowledged, and the
// flash stays as it was; a write the flash fails is reported too.
TEST_F(Host, WritesThatCannotBeDoneAreReportedToTheHost) {
    std::string source = drive_path + ".txt";
    std::ofstream(source) << "data";
    auto changed = host_edit("mcopy -o -i " + image_path + "@@512 " + source + " ::new.txt");
    std::remove(source.c_str());
    ASSERT_FALSE(changed.empty());
    std::string before = read_disk();
    filesystem_set_internal_writable_by_usb(false);  // storage.remount("/", readonly=False)
    EXPECT_EQ(write_back(changed), -XO_EROFS);
    EXPECT_EQ(read_disk(), before);
    filesystem_set_internal_writable_by_usb(true);
    sim_flash_fail_at(board->dev, SIM_FLASH_WRITE, 1, true);
    sim_flash_fail_at(board->dev, SIM_FLASH_ERASE, 1, true);
    // The write fails at once, or the cache takes it and the sync fails.
    bool reported = write_back(changed) == -XO_EIO || disk->ioctl(SIM_DISK_IOCTL_CTRL_SYNC, nullptr) == -XO_EIO;
    EXPECT_TRUE(reported);
    sim_flash_fail_at(board->dev, SIM_FLASH_WRITE, 0, false);
    sim_flash_fail_at(board->dev, SIM_FLASH_ERASE, 0, false);
}

}  // namespace
