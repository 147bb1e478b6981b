// The library's calls one by one: open modes, names and paths, sharing and the open limit,
// seeking past the end, truncation, the current directory, removal and rename rules,
// write protection, disk errors, stale records, mounting partitions, sectors written past
// the library, and names on disk that are not valid text.
#include <algorithm>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

// A fresh FAT12 volume (2 MiB, 512-byte clusters) on an in-memory disk.
class ApiTest : public ::testing::Test {
protected:
    Disk disk{4096};
    tfat_volume_t vol;
    void SetUp() override {
        tfat_mkfs_opts_t o = {TFAT_FMT_ANY | TFAT_FMT_SFD, 0, 2, 0, 512};
        uint8_t work[512];
        ASSERT_FR(FR_OK, tfat_mkfs(&ops, &disk, &o, work, sizeof work));
        ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
        put_file(&vol, "file.txt", "0123456789");
        ASSERT_FR(FR_OK, tfat_mkdir(&vol, "dir"));
    }
    // Checks the volume with fsck.fat after unmounting it.
    void fsck() {
        ASSERT_FR(FR_OK, tfat_unmount(&vol));
        TempDir tmp;
        save(disk, tmp.file("disk.img"));
        expect_fsck_clean(tmp.file("disk.img"));
    }
};

TEST_F(ApiTest, OpenModesAndPaths) {
    struct Case {
        const char *path;
        uint8_t mode;
        tfat_result_t result;
        uint32_t pos, size;  // after the open
    };
    const uint8_t R = TFAT_O_READ, W = TFAT_O_WRITE;
    const Case cases[] = {
        {"file.txt", R, FR_OK, 0, 10},
        {"/FILE.TXT", R | W, FR_OK, 0, 10},
        {"missing.txt", R, FR_NO_FILE, 0, 0},
        {"file.txt", W | TFAT_O_CREATE_NEW, FR_EXIST, 0, 0},
        {"file.txt", W | TFAT_O_APPEND, FR_OK, 10, 10},
        {"file.txt", W | TFAT_O_OPEN_ALWAYS, FR_OK, 0, 10},
        {"new.txt", W | TFAT_O_OPEN_ALWAYS, FR_OK, 0, 0},
        {"dir/new.txt", W | TFAT_O_CREATE_NEW, FR_OK, 0, 0},
        {"dir", R, FR_DENIED, 0, 0},
        {"/", R, FR_INVALID_NAME, 0, 0},
        {"a*b", W | TFAT_O_CREATE_NEW, FR_INVALID_NAME, 0, 0},
        {"a:b", W | TFAT_O_CREATE_NEW, FR_INVALID_NAME, 0, 0},
        {"bad\xff", W | TFAT_O_CREATE_NEW, FR_INVALID_NAME, 0, 0},
        {"...", W | TFAT_O_CREATE_NEW, FR_INVALID_NAME, 0, 0},
        {"file.txt/x", R, FR_NO_PATH, 0, 0},
        {"nodir/x", W | TFAT_O_CREATE_NEW, FR_NO_PATH, 0, 0},
        {"file.txt", W | TFAT_O_CREATE_ALWAYS, FR_OK, 0, 0},  // last: it empties the file
    };
    for (const Case &c : cases) {
        tfat_file_t f;
        ASSERT_FR(c.result, tfat_open(&vol, &f, c.path, c.mode)) << c.path;
        if (c.result != FR_OK) continue;
        EXPECT_EQ(tfat_tell(&f), c.pos) << c.path;
        EXPECT_EQ(tfat_size(&f), c.size) << c.path;
        ASSERT_FR(FR_OK, tfat_close(&f));
    }
    EXPECT_EQ(get_file(&vol, "file.txt"), "");
    fsck();
}

TEST_F(ApiTest, SharingRulesAndOpenLimit) {
    tfat_file_t a, b, w;
    ASSERT_FR(FR_OK, tfat_open(&vol, &a, "file.txt", TFAT_O_READ));
    ASSERT_FR(FR_OK, tfat_open(&vol, &b, "file.txt", TFAT_O_READ));
    EXPECT_FR(FR_LOCKED, tfat_open(&vol, &w, "file.txt", TFAT_O_WRITE));
    EXPECT_FR(FR_LOCKED, tfat_unlink(&vol, "file.txt"));
    EXPECT_FR(FR_LOCKED, tfat_rename(&vol, "file.txt", "other.txt"));
    ASSERT_FR(FR_OK, tfat_close(&a));
    ASSERT_FR(FR_OK, tfat_close(&b));
    EXPECT_FR(FR_INVALID_OBJECT, tfat_close(&b));
    ASSERT_FR(FR_OK, tfat_open(&vol, &w, "file.txt", TFAT_O_WRITE));
    EXPECT_FR(FR_LOCKED, tfat_open(&vol, &a, "file.txt", TFAT_O_READ));
    ASSERT_FR(FR_OK, tfat_close(&w));
    tfat_dir_t d;
    ASSERT_FR(FR_OK, tfat_opendir(&vol, &d, "dir"));
    EXPECT_FR(FR_LOCKED, tfat_unlink(&vol, "dir"));
    ASSERT_FR(FR_OK, tfat_closedir(&d));

    tfat_file_t many[TFAT_MAX_OPEN + 1];
    for (int i = 0; i < TFAT_MAX_OPEN; i++) {
        std::string p = "f" + std::to_string(i);
        ASSERT_FR(FR_OK, tfat_open(&vol, &many[i], p.c_str(), TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    }
    EXPECT_FR(FR_TOO_MANY_OPEN_FILES, tfat_open(&vol, &many[TFAT_MAX_OPEN], "extra", TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    EXPECT_FR(FR_NO_FILE, tfat_stat(&vol, "extra", nullptr)) << "nothing is created when no record is free";
    EXPECT_FR(FR_TOO_MANY_OPEN_FILES, tfat_opendir(&vol, &d, "/"));
    for (int i = 0; i < TFAT_MAX_OPEN; i++) ASSERT_FR(FR_OK, tfat_close(&many[i]));
    ASSERT_FR(FR_OK, tfat_open(&vol, &many[0], "extra", TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    ASSERT_FR(FR_OK, tfat_close(&many[0]));
}

// Writing after a seek past the end fills the gap with zeros (never old disk contents);
// truncation frees what lies after the position.
TEST_F(ApiTest, SeekPastEndAndTruncate) {
    put_file(&vol, "junk.bin", std::string(4000, 'J'));  // leaves old data in free clusters
    ASSERT_FR(FR_OK, tfat_unlink(&vol, "junk.bin"));
    tfat_file_t f;
    ASSERT_FR(FR_OK, tfat_open(&vol, &f, "gap.bin", TFAT_O_READ | TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    uint32_t n = 0;
    char buf[16];
    ASSERT_FR(FR_OK, tfat_seek(&f, 3000));
    ASSERT_FR(FR_OK, tfat_read(&f, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(tfat_size(&f), 0u);
    ASSERT_FR(FR_OK, tfat_write(&f, "end", 3, &n));
    EXPECT_EQ(tfat_size(&f), 3003u);
    ASSERT_FR(FR_OK, tfat_close(&f));
    EXPECT_EQ(get_file(&vol, "gap.bin"), std::string(3000, '\0') + "end");

    uint32_t free_before = 0, free_after = 0;
    ASSERT_FR(FR_OK, tfat_getfree(&vol, &free_before));
    ASSERT_FR(FR_OK, tfat_open(&vol, &f, "gap.bin", TFAT_O_WRITE));
    ASSERT_FR(FR_OK, tfat_seek(&f, 700));
    ASSERT_FR(FR_OK, tfat_truncate(&f));
    ASSERT_FR(FR_OK, tfat_close(&f));
    ASSERT_FR(FR_OK, tfat_getfree(&vol, &free_after));
    EXPECT_EQ(free_after - free_before, 4u);  // 6 clusters of 512 bytes down to 2
    EXPECT_EQ(get_file(&vol, "gap.bin"), std::string(700, '\0'));
    ASSERT_FR(FR_OK, tfat_open(&vol, &f, "gap.bin", TFAT_O_READ));
    EXPECT_FR(FR_DENIED, tfat_truncate(&f));
    EXPECT_FR(FR_DENIED, tfat_write(&f, "x", 1, &n));
    ASSERT_FR(FR_OK, tfat_close(&f));
    fsck();
}

// Two files written in turns are fragmented; the cluster map of each has several runs and
// reads the same bytes as walking the FAT.
TEST_F(ApiTest, ClusterMapOfFragmentedFile) {
    tfat_file_t a, b;
    ASSERT_FR(FR_OK, tfat_open(&vol, &a, "a.bin", TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    ASSERT_FR(FR_OK, tfat_open(&vol, &b, "b.bin", TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    std::string want_a, want_b;
    for (int i = 0; i < 8; i++) {
        std::string pa = pattern(1024, 10 + i), pb = pattern(512, 20 + i);
        uint32_t n;
        ASSERT_FR(FR_OK, tfat_write(&a, pa.data(), 1024, &n));
        ASSERT_FR(FR_OK, tfat_write(&b, pb.data(), 512, &n));
        want_a += pa;
        want_b += pb;
    }
    ASSERT_FR(FR_OK, tfat_close(&a));
    ASSERT_FR(FR_OK, tfat_close(&b));
    ASSERT_FR(FR_OK, tfat_open(&vol, &a, "a.bin", TFAT_O_READ));
    uint32_t map[40];
    ASSERT_FR(FR_OK, tfat_cluster_map(&a, map, 40));
    EXPECT_EQ(map[16], 0u);  // 8 runs of 2 clusters
    for (int i = 0; i < 8; i++) EXPECT_EQ(map[2 * i], 2u);
    std::string got(want_a.size(), '\0');
    for (uint32_t pos = want_a.size(); pos > 0;) {  // backwards, 300 bytes at a time
        uint32_t k = pos < 300 ? pos : 300, n;
        pos -= k;
        ASSERT_FR(FR_OK, tfat_seek(&a, pos));
        ASSERT_FR(FR_OK, tfat_read(&a, &got[pos], k, &n));
        ASSERT_EQ(n, k);
    }
    EXPECT_EQ(got, want_a);
    ASSERT_FR(FR_OK, tfat_close(&a));
    EXPECT_EQ(get_file(&vol, "b.bin"), want_b);
    ASSERT_FR(FR_OK, tfat_open(&vol, &b, "b.bin", TFAT_O_READ | TFAT_O_WRITE));
    EXPECT_FR(FR_DENIED, tfat_cluster_map(&b, map, 40));
    ASSERT_FR(FR_OK, tfat_close(&b));
}

TEST_F(ApiTest, CurrentDirectory) {
    ASSERT_FR(FR_OK, tfat_mkdir(&vol, "dir/A Long Directory"));
    ASSERT_FR(FR_OK, tfat_chdir(&vol, "dir/A Long Directory"));
    char cwd[64];
    ASSERT_FR(FR_OK, tfat_getcwd(&vol, cwd, sizeof cwd));
    EXPECT_STREQ(cwd, "/dir/A Long Directory");
    EXPECT_FR(FR_NOT_ENOUGH_CORE, tfat_getcwd(&vol, cwd, 10));
    put_file(&vol, "here.txt", "here");
    EXPECT_EQ(get_file(&vol, "/dir/a long directory/HERE.TXT"), "here");
    ASSERT_FR(FR_OK, tfat_unlink(&vol, "here.txt"));
    EXPECT_FR(FR_DENIED, tfat_unlink(&vol, "/dir/A Long Directory"));  // the current directory
    ASSERT_FR(FR_OK, tfat_chdir(&vol, ".."));
    ASSERT_FR(FR_OK, tfat_getcwd(&vol, cwd, sizeof cwd));
    EXPECT_STREQ(cwd, "/dir");
    EXPECT_FR(FR_NO_PATH, tfat_chdir(&vol, "/file.txt"));
    EXPECT_FR(FR_NO_PATH, tfat_chdir(&vol, "missing"));
    ASSERT_FR(FR_OK, tfat_chdir(&vol, "/"));
    ASSERT_FR(FR_OK, tfat_getcwd(&vol, cwd, sizeof cwd));
    EXPECT_STREQ(cwd, "/");
    ASSERT_FR(FR_OK, tfat_unlink(&vol, "/dir/A Long Directory"));
    fsck();
}

TEST_F(ApiTest, RemoveAndRenameRules) {
    put_file(&vol, "dir/inner.txt", "in");
    ASSERT_FR(FR_OK, tfat_mkdir(&vol, "dir/sub"));
    struct Case {
        bool rename;
        const char *a, *b;
        tfat_result_t result;
    };
    const Case cases[] = {
        {false, "dir", nullptr, FR_DENIED},               // not empty
        {false, "missing", nullptr, FR_NO_FILE},
        {false, "/", nullptr, FR_INVALID_NAME},
        {true, "file.txt", "dir", FR_EXIST},
        {true, "dir", "dir/sub/moved", FR_INVALID_NAME},  // into itself
        {true, "dir", "dir/moved", FR_INVALID_NAME},
        {true, "missing", "x", FR_NO_FILE},
        {true, "file.txt", "nodir/x", FR_NO_PATH},
        {true, "dir/sub", "sub", FR_OK},                  // out of its parent
        {true, "file.txt", "sub/file.txt", FR_OK},
        {false, "dir/inner.txt", nullptr, FR_OK},
        {false, "dir", nullptr, FR_OK},
    };
    for (const Case &c : cases) {
        tfat_result_t r = c.rename ? tfat_rename(&vol, c.a, c.b) : tfat_unlink(&vol, c.a);
        EXPECT_FR(c.result, r) << c.a << " " << (c.b ? c.b : "");
    }
    EXPECT_EQ(list_dir(&vol, "/"), std::vector<std::string>{"sub"});
    EXPECT_EQ(get_file(&vol, "sub/file.txt"), "0123456789");
    ASSERT_FR(FR_OK, tfat_chdir(&vol, "sub"));
    char cwd[16];
    ASSERT_FR(FR_OK, tfat_chdir(&vol, ".."));  // ".." of the moved directory is the root now
    ASSERT_FR(FR_OK, tfat_getcwd(&vol, cwd, sizeof cwd));
    EXPECT_STREQ(cwd, "/");
    fsck();
}

// utime sets what stat and mtools report; new entries carry the clock callback's time.
TEST_F(ApiTest, TimeStamps) {
    tfat_info_t info;
    ASSERT_FR(FR_OK, tfat_stat(&vol, "file.txt", &info));
    EXPECT_EQ((uint32_t)info.date << 16 | info.time, fixed_time());
    uint32_t t = (2020u - 1980) << 25 | 1u << 21 | 2u << 16 | 3u << 11 | 4u << 5 | 6u / 2;
    ASSERT_FR(FR_OK, tfat_utime(&vol, "dir", t));
    ASSERT_FR(FR_OK, tfat_stat(&vol, "dir", &info));
    EXPECT_EQ((uint32_t)info.date << 16 | info.time, t);
    ASSERT_FR(FR_OK, tfat_unmount(&vol));
    TempDir tmp;
    std::string img = tmp.file("disk.img"), out;
    save(disk, img);
    ASSERT_EQ(run("mdir " + mimg(img) + " ::", &out), 0);
    EXPECT_NE(out.find("2016-09-01  16:43"), std::string::npos) << out;
    EXPECT_NE(out.find("2020-01-02   3:04"), std::string::npos) << out;
}

TEST_F(ApiTest, WriteProtectionDiskErrorsAndStaleRecords) {
    tfat_file_t f;
    ASSERT_FR(FR_OK, tfat_open(&vol, &f, "file.txt", TFAT_O_READ | TFAT_O_WRITE));
    disk.protect = true;
    uint32_t n;
    EXPECT_FR(FR_WRITE_PROTECTED, tfat_write(&f, "x", 1, &n));
    EXPECT_FR(FR_WRITE_PROTECTED, tfat_mkdir(&vol, "new"));
    EXPECT_FR(FR_WRITE_PROTECTED, tfat_unlink(&vol, "file.txt"));
    EXPECT_FR(FR_WRITE_PROTECTED, tfat_setlabel(&vol, "X"));
    tfat_file_t r;
    EXPECT_FR(FR_WRITE_PROTECTED, tfat_open(&vol, &r, "n.txt", TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    char text[16];
    ASSERT_FR(FR_OK, tfat_read(&f, text, sizeof text, &n));  // reading still works
    EXPECT_EQ(std::string(text, n), "0123456789");
    disk.protect = false;
    ASSERT_FR(FR_OK, tfat_close(&f));

    disk.fail_write_at = disk.writes;
    EXPECT_FR(FR_DISK_ERR, tfat_mkdir(&vol, "new"));
    disk.fail_write_at = -1;
    ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));  // drop what the failed call left
    disk.fail_read_at = 0;
    disk.reads = 0;
    EXPECT_FR(FR_DISK_ERR, tfat_stat(&vol, "dir/x", nullptr));
    disk.fail_read_at = -1;

    ASSERT_FR(FR_OK, tfat_open(&vol, &f, "file.txt", TFAT_O_READ));
    tfat_dir_t d;
    ASSERT_FR(FR_OK, tfat_opendir(&vol, &d, "/"));
    ASSERT_FR(FR_OK, tfat_unmount(&vol));
    char buf[4];
    EXPECT_FR(FR_INVALID_OBJECT, tfat_read(&f, buf, 4, &n));
    EXPECT_FR(FR_NOT_ENABLED, tfat_stat(&vol, "file.txt", nullptr));
    ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
    EXPECT_FR(FR_INVALID_OBJECT, tfat_read(&f, buf, 4, &n)) << "a record of an older mount";
    tfat_info_t info;
    EXPECT_FR(FR_INVALID_OBJECT, tfat_readdir(&d, &info));
    fsck();
}

// The volume behind a boot record: found in partition 1 automatically or by number.
TEST(ApiMount, PartitionsAndBlankDisks) {
    Disk disk(8192);
    tfat_mkfs_opts_t o = {TFAT_FMT_ANY, 0, 2, 0, 0};  // a new boot record with one partition
    uint8_t work[512];
    ASSERT_FR(FR_OK, tfat_mkfs(&ops, &disk, &o, work, sizeof work));
    tfat_volume_t vol;
    ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
    EXPECT_EQ(vol.volbase, 63u);
    ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 1));
    EXPECT_EQ(vol.volbase, 63u);
    EXPECT_FR(FR_NO_FILESYSTEM, tfat_mount(&vol, &ops, &disk, 2));
    EXPECT_FR(FR_INVALID_DRIVE, tfat_mount(&vol, &ops, &disk, 5));
    Disk blank(8192);
    EXPECT_FR(FR_NO_FILESYSTEM, tfat_mount(&vol, &ops, &blank, 0));
    EXPECT_FR(FR_NOT_ENABLED, tfat_stat(&vol, "x", nullptr));
}

// Another writer (the USB host) changes sectors under the library: the window takes the
// new contents, so the next read sees them and a later write-back cannot undo them.
TEST_F(ApiTest, SectorsWrittenPastTheLibrary) {
    tfat_info_t info;
    ASSERT_FR(FR_OK, tfat_stat(&vol, "file.txt", &info));  // the root's sector is in the window
    uint32_t root = vol.dirbase;
    ASSERT_EQ(vol.winsect, root);
    std::vector<uint8_t> sect(disk.data.begin() + root * 512, disk.data.begin() + root * 512 + 1024);
    for (int i = 0; i < 16; i++) {  // the host renames FILE.TXT to HOST.TXT
        if (memcmp(&sect[i * 32], "FILE    TXT", 11) == 0) memcpy(&sect[i * 32], "HOST    TXT", 11);
    }
    memcpy(&disk.data[root * 512], sect.data(), sect.size());
    tfat_disk_written(&vol, root - 1, 3, disk.data.data() + (root - 1) * 512);
    EXPECT_FR(FR_OK, tfat_stat(&vol, "host.txt", nullptr));
    EXPECT_FR(FR_NO_FILE, tfat_stat(&vol, "file.txt", nullptr));
    tfat_disk_written(&vol, root, 1, nullptr);
    EXPECT_EQ(vol.winsect, 0xFFFFFFFFu);
    EXPECT_FR(FR_OK, tfat_stat(&vol, "host.txt", nullptr));
    // A host write into the FAT makes the free count be counted again.
    uint32_t free_clst;
    ASSERT_FR(FR_OK, tfat_getfree(&vol, &free_clst));
    disk.data[vol.fatbase * 512 + 100] = 0xFF;
    tfat_disk_written(&vol, vol.fatbase, 1, disk.data.data() + vol.fatbase * 512);
    EXPECT_EQ(vol.free_clst, 0xFFFFFFFFu);
}

// A long name on disk with an unpaired surrogate reads as U+FFFD, never as invalid UTF-8;
// a long name whose checksum does not match its 8.3 entry is ignored.
TEST_F(ApiTest, DamagedLongNames) {
    put_file(&vol, "Surrogate.txt", "s");
    put_file(&vol, "Checksum.txt", "c");
    ASSERT_FR(FR_OK, tfat_unmount(&vol));
    uint8_t *root = disk.data.data() + vol.dirbase * 512;
    for (int i = 0; i < 32; i++) {
        uint8_t *e = root + i * 32;
        if (e[11] != 0x0F) continue;
        if (e[1] == 'S') e[3] = 0x00, e[4] = 0xD8;  // "S\uD800rrogate.txt"
        if (e[1] == 'C') e[13] ^= 1;
    }
    ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
    std::vector<std::string> names = list_dir(&vol, "/");
    EXPECT_NE(std::find(names.begin(), names.end(), "S\xef\xbf\xbdrrogate.txt"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "CHECKSUM.TXT"), names.end());
    EXPECT_EQ(get_file(&vol, "checksum.txt"), "c");
}

// A deleted file's entries are taken again by a name that needs as many of them, so the
// directory does not grow; a longer name takes fresh entries after the last one.
TEST_F(ApiTest, DeletedEntriesReused) {
    tfat_file_t f;
    const char *names[] = {"first long name.txt", "second long name.txt", "third long name.txt"};
    uint32_t sect[3];
    uint16_t ofs[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_FR(FR_OK, tfat_open(&vol, &f, names[i], TFAT_O_WRITE | TFAT_O_CREATE_NEW));
        sect[i] = f.dir_sect;
        ofs[i] = f.dir_ofs;
        ASSERT_FR(FR_OK, tfat_close(&f));
    }
    ASSERT_FR(FR_OK, tfat_unlink(&vol, names[1]));
    ASSERT_FR(FR_OK, tfat_open(&vol, &f, "fourth long name.tx", TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    EXPECT_EQ(f.dir_sect, sect[1]);
    EXPECT_EQ(f.dir_ofs, ofs[1]);
    ASSERT_FR(FR_OK, tfat_close(&f));
    ASSERT_FR(FR_OK, tfat_unlink(&vol, names[0]));
    ASSERT_FR(FR_OK, tfat_open(&vol, &f, "a much longer name than any before it.txt", TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    EXPECT_GT(f.dir_sect * 512 + f.dir_ofs, sect[2] * 512 + ofs[2]);
    ASSERT_FR(FR_OK, tfat_close(&f));
    EXPECT_EQ(list_dir(&vol, "/"), (std::vector<std::string>{"file.txt", "dir", "fourth long name.tx", "third long name.txt",
                                                               "a much longer name than any before it.txt"}));
    fsck();
}

}  // namespace
