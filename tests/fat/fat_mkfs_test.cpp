// Making volumes: the type chosen from the size and the allowed formats, the three
// placements (whole disk, new partition, existing partition), labels, checked by
// fsck.fat, minfo, mlabel and blkid.
#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

// Formats an in-memory disk for each row of a table and checks the result twice: first through the
// library's own mount, free count and label calls, then by unmounting, saving the disk as an image
// and running outside tools on it. A row's place decides whether a boot record is laid down
// beforehand, which format options are passed and at what byte offset the tools look. Rows with
// type 0 stop after the expected refusal. Two further tests cover label removal and the refusals
// that must leave the disk unwritten.
enum Place { WHOLE, NEW_PART, OLD_PART };

struct MkfsCase {
    const char *name;
    uint32_t sectors;
    uint8_t fmt;
    Place place;
    // 0 leaves the choice to the library, and the cluster size is then not checked after mounting.
    uint32_t cluster_bytes;
    uint8_t type;  // expected FAT type, 0: FR_MKFS_ABORTED
};

// The refusals follow from the cluster count, which fixes the FAT type: 2048 sectors cannot give
// the 4085 clusters FAT16 needs, 8192 cannot give the 65525 of FAT32, and 65536 sectors in
// 512-byte clusters are far over FAT12's 4084. In the other direction, 16384 sectors in 4096-byte
// clusters give at most 2048, so that row is FAT12.
const MkfsCase cases[] = {
    {"fat12_2m_whole", 4096, TFAT_FMT_ANY, WHOLE, 0, TFAT_FAT12},
    {"fat12_1m_old_part", 2048, TFAT_FMT_ANY, OLD_PART, 0, TFAT_FAT12},
    {"fat16_16m_whole", 32768, TFAT_FMT_ANY, WHOLE, 0, TFAT_FAT16},
    {"fat16_40m_new_part", 81920, TFAT_FMT_ANY, NEW_PART, 0, TFAT_FAT16},
    {"fat16_100m_no32", 204800, TFAT_FMT_FAT12 | TFAT_FMT_FAT16, WHOLE, 0, TFAT_FAT16},
    {"fat32_40m_only32", 81920, TFAT_FMT_FAT32, NEW_PART, 0, TFAT_FAT32},
    {"fat32_100m_any", 204800, TFAT_FMT_ANY, WHOLE, 0, TFAT_FAT32},
    {"fat32_100m_old_part", 204800, TFAT_FMT_ANY, OLD_PART, 0, TFAT_FAT32},
    {"fat12_4k_clusters", 16384, TFAT_FMT_ANY, WHOLE, 4096, TFAT_FAT12},
    {"fat16_too_small", 2048, TFAT_FMT_FAT16, WHOLE, 0, 0},
    {"fat32_too_small", 8192, TFAT_FMT_FAT32, WHOLE, 0, 0},
    {"fat12_too_big_for_cluster", 65536, TFAT_FMT_FAT12, WHOLE, 512, 0},
};

// The boot record the flash layer puts in front of its volume: one partition from
// sector 1 to the end of the disk.
void synthesised_mbr(Disk &d) {
    uint8_t *b = d.data.data();
    memset(b, 0, 512);
    memset(b + 447, 0xFF, 3);
    b[450] = 0x06;
    memset(b + 451, 0xFF, 3);
    // Start sector, little-endian in four bytes; the upper three are already zero from the memset.
    b[454] = 1;
    uint32_t n = d.sectors() - 1;
    // Copied in host byte order, so this relies on a little-endian host. A disk of 2048 sectors
    // gets a count of 2047.
    memcpy(b + 458, &n, 4);
    b[510] = 0x55;
    b[511] = 0xAA;
}

class MkfsTest : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(MkfsTest, MakesTheVolumeOutsideToolsAccept) {
    const MkfsCase &c = GetParam();
    Disk disk(c.sectors);
    if (c.place == OLD_PART) synthesised_mbr(disk);
    tfat_mkfs_opts_t opts = {};
    opts.fmt = (uint8_t)(c.fmt | (c.place == WHOLE ? TFAT_FMT_SFD : 0));
    opts.part = c.place == OLD_PART ? 1 : 0;
    opts.cluster_bytes = c.cluster_bytes;
    // Exactly one sector, the smallest buffer that is accepted: MkfsRefuses shows 511 bytes being
    // refused.
    uint8_t work[512];
    tfat_result_t r = tfat_mkfs(&ops, &disk, &opts, work, sizeof work);
    if (c.type == 0) {
        EXPECT_FR(FR_MKFS_ABORTED, r);
        return;
    }
    ASSERT_FR(FR_OK, r);
    if (c.place == OLD_PART) {
        // Holds for the FAT32 row too: the type byte stays 0x06 although the volume inside is
        // FAT32.
        EXPECT_EQ(disk.data[450], 0x06) << "the existing boot record is kept";
    }

    tfat_volume_t vol;
    ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
    EXPECT_EQ(vol.fs_type, c.type);
    if (c.cluster_bytes) {
        EXPECT_EQ(vol.csize * 512u, c.cluster_bytes);
    }
    uint32_t free_clst = 0;
    ASSERT_FR(FR_OK, tfat_getfree(&vol, &free_clst));
    // The entry count includes the two reserved entries at the start of the FAT. On FAT32 the
    // empty root directory also takes a cluster, so one fewer is free there.
    EXPECT_EQ(free_clst, vol.n_fatent - 2 - (c.type == TFAT_FAT32 ? 1 : 0));
    ASSERT_FR(FR_OK, tfat_setlabel(&vol, "Tarnlight"));
    char label[12];
    uint32_t serial = 0;
    ASSERT_FR(FR_OK, tfat_getlabel(&vol, label, &serial));
    EXPECT_STREQ(label, "TARNLIGHT");
    EXPECT_EQ(serial, fixed_volid());
    ASSERT_FR(FR_OK, tfat_unmount(&vol));

    TempDir tmp;
    std::string img = tmp.file("disk.img"), out;
    save(disk, img);
    // The tools need the volume's start in bytes. A partition starting at sector 1 gives 512.
    uint32_t offset = c.place == WHOLE ? 0 : vol.volbase * 512;
    // For the partitioned rows this proves the volume does not start at sector 0, where the boot
    // record is.
    EXPECT_EQ(offset == 0, c.place == WHOLE);
    expect_fsck_clean(img, offset);
    ASSERT_EQ(run("mlabel -s " + mimg(img, offset) + " ::", &out), 0) << out;
    EXPECT_NE(out.find("Volume label is TARNLIGHT"), std::string::npos) << out;
    ASSERT_EQ(run("minfo " + mimg(img, offset) + " ::", &out), 0) << out;
    const char *type_text = c.type == TFAT_FAT12 ? "FAT12" : c.type == TFAT_FAT16 ? "FAT16" : "FAT32";
    // The closing quote is left out of the search, so padding after the type name does not matter.
    EXPECT_NE(out.find(std::string("disk type=\"") + type_text), std::string::npos) << out;
    EXPECT_NE(out.find("serial number: 1234ABCD"), std::string::npos) << out;
    ASSERT_EQ(run("blkid -p -O " + std::to_string(offset) + " -o export '" + img + "'", &out), 0) << out;
    EXPECT_NE(out.find("LABEL_FATBOOT=TARNLIGHT"), std::string::npos) << out;
    // LABEL_FATBOOT comes from the boot sector and LABEL from the root directory entry, so the two
    // checks cover both copies. The leading newline keeps a longer key that ends in LABEL from
    // matching.
    EXPECT_NE(out.find("\nLABEL=TARNLIGHT"), std::string::npos) << out;
    if (c.place == NEW_PART) {  // the partition table names the volume's type and extent
        ASSERT_EQ(run("partx -g -o START,SECTORS,TYPE '" + img + "'", &out), 0) << out;
        uint32_t start = vol.volbase, size = c.sectors - vol.volbase;
        char want[64];
        // With a start of 63 on the 81920-sector disk, a FAT16 row would look for "63 81857 0x6".
        snprintf(want, sizeof want, "%u %u 0x%x", start, size, c.type == TFAT_FAT32 ? 0x0c : 0x06);
        std::string flat;
        // partx pads its columns, so runs of spaces are squeezed to one before the search.
        for (char ch : out) flat += (ch == ' ' && !flat.empty() && flat.back() == ' ') ? "" : std::string(1, ch);
        EXPECT_NE(flat.find(want), std::string::npos) << out;
    }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, MkfsTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<MkfsCase> &i) { return std::string(i.param.name); });

// Removing the label takes the root entry away and puts "NO NAME" back in the boot sector;
// a label with a character that cannot be in one is refused.
TEST(MkfsLabel, RemovedAndRefused) {
    Disk disk(4096);
    tfat_mkfs_opts_t opts = {TFAT_FMT_ANY | TFAT_FMT_SFD, 0, 0, 0, 0};
    uint8_t work[4096];
    ASSERT_FR(FR_OK, tfat_mkfs(&ops, &disk, &opts, work, sizeof work));
    tfat_volume_t vol;
    ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
    // The first is 12 characters, one over the limit of 11; the last fails for its leading space.
    for (const char *bad : {"TWELVE CHARS", "A*B", "A.B", " LEAD"}) EXPECT_FR(FR_INVALID_NAME, tfat_setlabel(&vol, bad)) << bad;
    ASSERT_FR(FR_OK, tfat_setlabel(&vol, "FIRST"));
    // Replaces a label that is already set. If this added a second root entry instead, one could
    // survive the removal below.
    ASSERT_FR(FR_OK, tfat_setlabel(&vol, "SECOND"));
    ASSERT_FR(FR_OK, tfat_setlabel(&vol, ""));
    char label[12];
    ASSERT_FR(FR_OK, tfat_getlabel(&vol, label, nullptr));
    EXPECT_STREQ(label, "");
    ASSERT_FR(FR_OK, tfat_unmount(&vol));
    // Offset 43 is the label field of a FAT12 or FAT16 boot sector, 11 bytes padded with spaces
    // and without a terminator. It fits here because a whole disk of 4096 sectors becomes FAT12;
    // on FAT32 the field is elsewhere.
    EXPECT_EQ(memcmp(disk.data.data() + 43, "NO NAME    ", 11), 0);
    TempDir tmp;
    std::string img = tmp.file("disk.img"), out;
    save(disk, img);
    expect_fsck_clean(img);
    ASSERT_EQ(run("mlabel -s " + mimg(img) + " ::", &out), 0) << out;
    EXPECT_NE(out.find("has no label"), std::string::npos) << out;
}

// A disk that reports write protection, or a work buffer under one sector, is refused.
TEST(MkfsRefuses, ProtectedDiskAndSmallBuffer) {
    Disk disk(4096);
    uint8_t work[512];
    EXPECT_FR(FR_NOT_ENOUGH_CORE, tfat_mkfs(&ops, &disk, nullptr, work, 511));
    disk.protect = true;
    EXPECT_FR(FR_WRITE_PROTECTED, tfat_mkfs(&ops, &disk, nullptr, work, sizeof work));
    // Checked after both calls, so it shows that neither refusal wrote a sector.
    EXPECT_EQ(disk.writes, 0);
    tfat_volume_t vol;
    EXPECT_FR(FR_NO_FILESYSTEM, tfat_mount(&vol, &ops, &disk, 0));
}

}  // namespace
