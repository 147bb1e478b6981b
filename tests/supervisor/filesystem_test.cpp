// The internal volume: made on first start with its label and default files, checked by fsck and mtools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "extmod/vfs_fat.h"
#include "flash_support.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/settings.h"
#include "tests/support/shell.h"

namespace {

std::string temp_path(const char *name) {
    // The process id keeps test processes that run side by side from using the same file.
    return std::string(testing::TempDir()) + "/" + name + "." + std::to_string(getpid());
}

// A drive file of [pages] pages of [page_size] bytes, blank at the start.
class Drive {
  public:
    // A file left by an earlier process with the same id is removed first, since the board would
    // otherwise start with its old contents.
    Drive(size_t page_size, size_t pages) : path(temp_path("drive")) {
        std::remove(path.c_str());
        board = new FlashBoard(page_size, pages, path.c_str());
    }
    // The board goes before its file is removed.
    ~Drive() {
        delete board;
        std::remove(path.c_str());
    }
    // Runs an mtools command on the drive file itself, so the volume is judged by a FAT
    // implementation other than the one that wrote it. MTOOLS_SKIP_CHECK relaxes the tools' own
    // checks of the boot sector.
    std::string mtools(const char *command, const char *args, int *status = nullptr) {
        return shell_run(std::string("MTOOLS_SKIP_CHECK=1 ") + command + " -i " + path + " " + args, status);
    }
    std::string path;
    FlashBoard *board;
};

struct Size {
    size_t page_size, pages;
    const char *fat_bits;  // how fsck names the FAT type
};

class Volume : public testing::TestWithParam<Size> {};

// The drives hold 2, 4, 10 and 32 MiB (for example 4096 * 512 bytes = 2 MiB). Only the last has
// enough clusters to need 16-bit entries, so both FAT types are covered, as are small and large
// flash pages.
INSTANTIATE_TEST_SUITE_P(Sizes, Volume,
                         testing::Values(Size{4096, 512, "12 bit"}, Size{512, 8192, "12 bit"},
                                         Size{65536, 160, "12 bit"}, Size{4096, 8192, "16 bit"}),
                         [](const testing::TestParamInfo<Size> &info) {
                             // The first two characters of "12 bit" complete the name, giving for
                             // instance "page4096_fat12"; a test name may not contain the space.
                             return "page" + std::to_string(info.param.page_size) + "_fat" + std::string(info.param.fat_bits, 2);
                         });

TEST_P(Volume, BlankFlashGetsTheLabelAndExactlyTheDefaultFiles) {
    Drive drive(GetParam().page_size, GetParam().pages);
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    ASSERT_NE(filesystem_tarnlight(), nullptr);
    // The tools below read the drive file directly, so cached writes have to reach it first.
    filesystem_flush();

    int status;
    // With -n fsck only reports and changes nothing; -v makes it print the FAT type that is looked
    // for below.
    std::string fsck = shell_run("fsck.fat -n -v " + drive.path, &status);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_NE(fsck.find(GetParam().fat_bits), std::string::npos) << fsck;
    EXPECT_EQ(drive.mtools("mlabel", "-s ::"), " Volume label is TARNLIGHT  \n");
    // -/ descends into directories, -a includes hidden entries and -b prints bare paths. The whole
    // output is compared, so an extra file or another order fails too.
    EXPECT_EQ(drive.mtools("mdir", "-/ -a -b ::"),
              "::/.fseventsd/\n::/.metadata_never_index\n::/.Trashes\n::/.Trash-1000\n::/sd/\n"
              "::/settings.toml\n::/code.py\n::/lib/\n::/.fseventsd/no_log\n::/sd/placeholder.txt\n");
    // Every entry carries the board's fixed time stamp (mdir shows it to the minute; the
    // seconds are checked in the entries themselves).
    std::string listing = drive.mtools("mdir", "-/ -a ::");
    // Counts the lines with any date; the next check counts those with the fixed one. Equal
    // numbers mean that no entry has a different stamp.
    std::string dated = shell_run("echo '" + listing + "' | grep -cE '[0-9]{4}-[0-9]{2}-[0-9]{2} +[0-9]+:[0-9]+'");
    EXPECT_EQ(shell_run("echo '" + listing + "' | grep -cE ' 2016-09-01 +16:43'"), dated) << listing;
    // Two counts of 0 would be equal as well, so this makes sure that at least the ten default
    // entries were seen.
    EXPECT_GE(std::stoi(dated), 10) << listing;
    const char *paths[] = {"/.fseventsd", "/.fseventsd/no_log", "/code.py", "/lib", "/sd/placeholder.txt"};
    for (const char *path : paths) {
        tfat_info_t info;
        ASSERT_EQ(tfat_stat(&filesystem_tarnlight()->fatfs, path, &info), FR_OK) << path;
        // FAT keeps date and time as 16-bit words; the date goes into the upper half, matching the
        // layout of the constant.
        EXPECT_EQ((uint32_t)info.date << 16 | info.time, FILESYSTEM_FAT_TIME) << path;
    }
    EXPECT_EQ(drive.mtools("mtype", "::code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(drive.mtools("mtype", "::sd/placeholder.txt"),
              "SD cards mounted at /sd will hide this file from Python.\n");
    // The file is present, as the listing above showed, but empty.
    EXPECT_EQ(drive.mtools("mtype", "::settings.toml"), "");
}

// The drive as the USB host sees it: the boot record, then the volume.
TEST(Volume, TheHostSeesOnePartitionHoldingTheVolume) {
    Drive drive(4096, 512);
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    std::string image = drive.path + ".img";
    {
        // The stream lives in its own scope, so the image is closed and complete before the tools
        // open it.
        std::ofstream out(image, std::ios::binary);
        // One block more than the volume has: block 0 is the boot record, and the volume follows
        // from block 1.
        uint32_t disk_blocks = supervisor_flash_get_block_count() + 1;
        std::vector<uint8_t> block(512);
        for (uint32_t b = 0; b < disk_blocks; b++) {
            ASSERT_EQ(flash_read_blocks(nullptr, block.data(), b, 1), 0u);
            out.write((const char *)block.data(), 512);
        }
    }
    std::string partx = shell_run("partx -g -o START,SECTORS,TYPE " + image + " | tr -s ' '");
    // One line means one partition. It starts at sector 1, covers the whole volume and has type 6,
    // a FAT type.
    EXPECT_EQ(partx, " 1 " + std::to_string(supervisor_flash_get_block_count()) + " 0x6\n");
    // The offset of 512 bytes skips the boot record, so the probe begins at the volume's own boot
    // sector.
    std::string blkid = shell_run("blkid -p -O 512 " + image);
    EXPECT_NE(blkid.find("LABEL=\"TARNLIGHT\""), std::string::npos) << blkid;
    std::remove(image.c_str());
}

TEST(Volume, AnExistingVolumeIsMountedAsItIsAndUnwrittenOnASecondStart) {
    Drive drive(4096, 512);
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    std::string settings = drive.path + ".toml";
    std::ofstream(settings) << "TARNLIGHT_HEAP_START_SIZE = 0x10000\nGREETING = \"caf\\u00e9\"\n";
    // Written from outside while the volume is mounted. The power cycle below makes the next start
    // read the flash again and not rely on what was known before.
    ASSERT_EQ(shell_run("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + drive.path + " " + settings + " ::settings.toml"), "");
    std::remove(settings.c_str());
    drive.board->power_cycle();
    // Cleared after the power cycle, so the counts cover the second start and its flush only.
    sim_flash_reset_stats(drive.board->dev);
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    EXPECT_EQ(sim_flash_stats(drive.board->dev).calls[SIM_FLASH_WRITE], 0u);
    EXPECT_EQ(sim_flash_stats(drive.board->dev).calls[SIM_FLASH_ERASE], 0u);
    // settings.toml is read from the volume.
    xo_int_t heap;
    EXPECT_EQ(settings_get_int("TARNLIGHT_HEAP_START_SIZE", &heap), SETTINGS_OK);
    // 0x10000 is 65536, so hexadecimal values are understood.
    EXPECT_EQ(heap, 65536);
    char greeting[16];
    EXPECT_EQ(settings_get_str("GREETING", greeting, sizeof greeting), SETTINGS_OK);
    // The escape has become the two UTF-8 bytes of 'é'.
    EXPECT_STREQ(greeting, "caf\xc3\xa9");
    EXPECT_EQ(settings_get_int("MISSING", &heap), SETTINGS_ERR_NOT_FOUND);
}

TEST(Volume, WithoutCreationABlankFlashStaysUnmounted) {
    Drive drive(4096, 512);
    // The first flag allows a volume to be made on blank flash, the second makes a new one in any
    // case. With neither, the flash is left alone.
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_FALSE(filesystem_present());
    EXPECT_EQ(filesystem_tarnlight(), nullptr);
    xo_int_t value;
    // With no volume the file cannot be opened, which is told apart from a key missing in an
    // existing file.
    EXPECT_EQ(settings_get_int("A", &value), SETTINGS_ERR_OPEN);
    // Forcing makes it even so; forcing again makes a new empty volume over the old one.
    ASSERT_TRUE(filesystem_init(false, true));
    // Copying /dev/null makes an empty file, a marker that must be gone after the second forced
    // start.
    ASSERT_EQ(shell_run("MTOOLS_SKIP_CHECK=1 mcopy -i " + drive.path + " /dev/null ::extra.txt"), "");
    drive.board->power_cycle();
    ASSERT_TRUE(filesystem_init(false, true));
    filesystem_flush();
    int status;
    drive.mtools("mdir", "-b ::extra.txt", &status);
    EXPECT_NE(status, 0) << "the old volume's file survived";
    std::string fsck = shell_run("fsck.fat -n " + drive.path, &status);
    EXPECT_EQ(status, 0) << fsck;
}

TEST(Volume, WriteRulesFollowTheFlags) {
    Drive drive(4096, 512);
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vol = filesystem_tarnlight();
    struct {
        // Without protection, or with it ignored, both sides may write. Otherwise exactly one may:
        // the host if usb_writable is set, Python if it is not. In the first row protection holds
        // and the host has the right, so Python is refused.
        bool usb_writable, protection, ignore;
        bool python, usb;
    } cases[] = {
        {true, true, false, false, true},  {false, true, false, true, false}, {true, true, true, true, true},
        {false, true, true, true, true},   {true, false, false, true, true},  {false, false, false, true, true},
    };
    for (auto &c : cases) {
        filesystem_set_writable_by_usb(vol, c.usb_writable);
        filesystem_set_concurrent_write_protection(vol, c.protection);
        filesystem_set_ignore_write_protection(vol, c.ignore);
        EXPECT_EQ(filesystem_is_writable_by_python(vol), c.python) << c.usb_writable << c.protection << c.ignore;
        EXPECT_EQ(filesystem_is_writable_by_usb(vol), c.usb) << c.usb_writable << c.protection << c.ignore;
    }
    // The FAT library sees the protection: programs cannot write while the host may.
    filesystem_set_internal_writable_by_usb(true);
    // The loop ended with protection off, so it is switched on again here.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_ignore_write_protection(vol, false);
    tfat_file_t file;
    EXPECT_EQ(tfat_open(&vol->fatfs, &file, "/new.txt", TFAT_O_WRITE | TFAT_O_CREATE_NEW), FR_WRITE_PROTECTED);
    // The refused open left no file behind: TFAT_O_CREATE_NEW would fail if "/new.txt" already
    // existed.
    filesystem_set_internal_writable_by_usb(false);
    ASSERT_EQ(tfat_open(&vol->fatfs, &file, "/new.txt", TFAT_O_WRITE | TFAT_O_CREATE_NEW), FR_OK);
    EXPECT_EQ(tfat_close(&file), FR_OK);
    filesystem_flush();
}

// The mount that holds a path: the internal volume for every path while it is the root
// mount, with the path inside it; nothing once no volume is mounted.
TEST(Volume, FilesystemForPathFindsTheVolumeAndThePathInIt) {
    Drive drive(4096, 512);
    ASSERT_TRUE(filesystem_init(true, false));
    // The volume is the root mount, so nothing is cut from the front and the path inside it keeps
    // its leading slash.
    struct {
        const char *path, *rest;
    } cases[] = {{"/code.py", "/code.py"}, {"/", "/"}, {"/lib/a/b.py", "/lib/a/b.py"}};
    for (auto &c : cases) {
        const char *rest = nullptr;
        EXPECT_EQ(filesystem_for_path(c.path, &rest), filesystem_tarnlight()) << c.path;
        EXPECT_STREQ(rest, c.rest) << c.path;
    }
    filesystem_flush();
    drive.board->power_cycle();
    sim_flash_t *dev = drive.board->dev;
    // The power is cycled before the erase, so the mount attempt below has to read the boot sector
    // from the flash, where it no longer exists.
    ASSERT_EQ(sim_flash_erase(dev, 0, 4096), 0);  // the boot sector gone: nothing to mount
    EXPECT_FALSE(filesystem_init(false, false));
    // Starts as null, and only the returned mount is checked: with no volume the rest of the path
    // has no meaning.
    const char *rest = nullptr;
    EXPECT_EQ(filesystem_for_path("/code.py", &rest), nullptr);
}

}  // namespace
