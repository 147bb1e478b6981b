// Tidying after a cut: an update stopped after any one of its sector writes, then reclaimed.
#include <gtest/gtest.h>

#include "fat_support.h"

using namespace fattest;

namespace {

struct Geometry {
    const char *name;
    uint32_t sectors;
    uint8_t fmt;
    uint32_t cluster_bytes;
    uint8_t type;
    long stride;  // cuts tried: every stride-th write (the FAT32 image is large)
};

const Geometry geometries[] = {
    {"fat12", 4096, TFAT_FMT_FAT12, 512, TFAT_FAT12, 1},
    {"fat16", 8800, TFAT_FMT_FAT16, 512, TFAT_FAT16, 1},
    {"fat32", 68000, TFAT_FMT_FAT32, 512, TFAT_FAT32, 7},
};

class Reclaim : public ::testing::TestWithParam<Geometry> {};

const std::string kept = pattern(3000, 1), grown = pattern(2500, 2), doomed = pattern(1800, 3),
                  added = pattern(5000, 4), extra = pattern(1200, 5);

// The volume before the update: files in the root and in a directory.
Disk made_disk(const Geometry &g) {
    Disk disk(g.sectors);
    tfat_mkfs_opts_t o = {(uint8_t)(g.fmt | TFAT_FMT_SFD), 0, 2, 0, g.cluster_bytes};
    uint8_t work[2048];
    EXPECT_FR(FR_OK, tfat_mkfs(&ops, &disk, &o, work, sizeof work));
    tfat_volume_t vol;
    EXPECT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
    EXPECT_FR(FR_OK, tfat_mkdir(&vol, "/dir"));
    put_file(&vol, "/kept.bin", kept);
    put_file(&vol, "/dir/grown.bin", grown);
    put_file(&vol, "/dir/doomed.bin", doomed);
    EXPECT_FR(FR_OK, tfat_unmount(&vol));
    return disk;
}

// The update: a new file in the directory, an append, a removal. Stops at the first
// failure (the disk refuses every write from some point on, as after a power cut).
void update(tfat_volume_t *vol) {
    tfat_file_t f;
    uint32_t put;
    if (tfat_open(vol, &f, "/dir/added.bin", TFAT_O_WRITE | TFAT_O_CREATE_ALWAYS) != FR_OK ||
        tfat_write(&f, added.data(), (uint32_t)added.size(), &put) != FR_OK || tfat_close(&f) != FR_OK) {
        return;
    }
    if (tfat_open(vol, &f, "/dir/grown.bin", TFAT_O_WRITE | TFAT_O_APPEND) != FR_OK ||
        tfat_write(&f, extra.data(), (uint32_t)extra.size(), &put) != FR_OK || tfat_close(&f) != FR_OK) {
        return;
    }
    (void)tfat_unlink(vol, "/dir/doomed.bin");
}

// A cut after each write of the update in turn: the volume, reclaimed, is clean for
// fsck.fat, the untouched file is whole and each touched one is as before or as after.
TEST_P(Reclaim, ACutAfterAnyWriteOfAnUpdateLeavesACleanVolumeOnceReclaimed) {
    const Disk before = made_disk(GetParam());
    TempDir tmp;
    int untidy = 0;
    for (long cut = 0;; cut += GetParam().stride) {
        Disk disk = before;
        disk.fail_write_at = cut;
        tfat_volume_t vol;
        ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
        update(&vol);
        bool finished = disk.writes < cut;
        disk.fail_write_at = -1;  // power back: a fresh mount of what reached the disk
        ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
        std::string img = tmp.file("cut.img");
        save(disk, img);
        bool was_clean = run("fsck.fat -n '" + img + "' >/dev/null") == 0;
        std::vector<uint8_t> map(vol.n_fatent / 8 + 1);
        uint32_t freed = 99;
        ASSERT_FR(FR_OK, tfat_reclaim(&vol, map.data(), (uint32_t)map.size(), &freed)) << "cut " << cut;
        if (was_clean) {
            EXPECT_EQ(freed, 0u) << "cut " << cut;
        }
        untidy += !was_clean;
        EXPECT_EQ(get_file(&vol, "/kept.bin"), kept) << "cut " << cut;
        std::string g = get_file(&vol, "/dir/grown.bin"), a = get_file(&vol, "/dir/added.bin"),
                    d = get_file(&vol, "/dir/doomed.bin");
        EXPECT_TRUE(g == grown || g == grown + extra) << "cut " << cut;
        EXPECT_TRUE(a == "<error>" || a.empty() || a == added) << "cut " << cut;
        EXPECT_TRUE(d == "<error>" || d == doomed) << "cut " << cut;
        ASSERT_FR(FR_OK, tfat_unmount(&vol));
        save(disk, img);
        expect_fsck_clean(img);
        if (HasFailure()) {
            FAIL() << "at cut " << cut;
        }
        if (finished) {
            EXPECT_EQ(g, grown + extra);
            EXPECT_EQ(a, added);
            EXPECT_EQ(d, "<error>");
            break;
        }
    }
    EXPECT_GT(untidy, 0) << "no cut left anything to tidy: the test shows nothing";
}

// A tidy volume is left exactly as it is: nothing written.
TEST_P(Reclaim, ATidyVolumeIsNotWritten) {
    Disk disk = made_disk(GetParam());
    tfat_volume_t vol;
    ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
    long writes = disk.writes;
    std::vector<uint8_t> map(vol.n_fatent / 8 + 1);
    uint32_t freed = 99;
    ASSERT_FR(FR_OK, tfat_reclaim(&vol, map.data(), (uint32_t)map.size(), &freed));
    EXPECT_EQ(freed, 0u);
    EXPECT_EQ(disk.writes, writes);
    EXPECT_FR(FR_NOT_ENOUGH_CORE, tfat_reclaim(&vol, map.data(), (uint32_t)map.size() - 1, &freed));
    ASSERT_FR(FR_OK, tfat_unmount(&vol));
}

INSTANTIATE_TEST_SUITE_P(Types, Reclaim, ::testing::ValuesIn(geometries),
                         [](const ::testing::TestParamInfo<Geometry> &i) { return std::string(i.param.name); });

}  // namespace
