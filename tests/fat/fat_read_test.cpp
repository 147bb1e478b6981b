// Volumes made by mkfs.fat and filled by mtools, read by the library: FAT12, 16 and 32,
// long names, ~N tails, lower-case flags, nested directories, files over many clusters,
// time stamps, and entries that mtools deleted and reused.
#include <algorithm>
#include <set>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

// Builds one image per FAT type with outside tools, loads it into an in-memory disk and checks
// what the library reads from it. The fixture's SetUp does the building and mounting before each
// test, so every test starts from a fresh volume. The expected contents come from the same table
// that filled the image, which works because the generated patterns repeat for equal arguments.
// The tests then compare names and contents, directory entry details, and reads at scattered
// positions.
struct MadeBy {
    const char *name;
    const char *mkfs_args;  // for mkfs.fat
    // Volume size in units of 1024 bytes, as mkfs.fat counts its blocks.
    uint32_t kib;
    uint8_t type;
};

// The cluster sizes keep each count within its type's range: 32768 KiB in 1 KiB clusters is just
// under 32768 clusters for FAT16, and 40960 KiB in 512-byte clusters is just under 81920, above
// the 65525 that FAT32 needs.
const MadeBy images[] = {
    {"fat12", "-F 12", 2048, TFAT_FAT12},
    {"fat16", "-F 16 -s 2", 32768, TFAT_FAT16},
    {"fat32", "-F 32 -s 1", 40960, TFAT_FAT32},
};

// A host file put on the image: where, what, the time stamp it carries.
struct HostFile {
    // Relative, with forward slashes; used both below the host directory and as the path on the
    // volume.
    std::string path;
    std::string content;
};

std::vector<HostFile> host_files() {
    return {
        {"readme.txt", "lower\n"},
        {"UPPER.TXT", "upper\n"},
        {"MixedCase.Txt", "mixed\n"},
        {"a long name with spaces.text", "spaces\n"},
        {"name1.longext", "1\n"},
        {"name2.longext", "2\n"},
        {"\xc3\xa9t\xc3\xa9.txt", "accents\n"},
        {"sub/deeper/deepest/file.bin", pattern(5000, 9)},
        {"sub/Second File.txt", "second\n"},
        {"big.bin", pattern(200 * 1024 + 123, 4)},
    };
}

class ReadTest : public ::testing::TestWithParam<MadeBy> {
protected:
    TempDir tmp;
    std::string img;
    // The volume is mounted on this disk's address, so both are fixture members and last for the
    // whole test.
    Disk disk;
    tfat_volume_t vol;

    // Makes the image with mkfs.fat and mtools; the file "gone.txt" is copied and deleted
    // before "after.txt" is copied, so "after.txt" reuses deleted entries.
    void SetUp() override {
        const MadeBy &m = GetParam();
        img = tmp.file("disk.img");
        std::string out, host = tmp.file("host");
        ASSERT_EQ(run("mkfs.fat -C " + std::string(m.mkfs_args) + " -n SOURCE '" + img + "' " + std::to_string(m.kib), &out), 0) << out;
        for (const HostFile &f : host_files()) {
            // The part before the last slash, or nothing for a file in the root: "sub/Second
            // File.txt" gives "sub", "big.bin" gives "".
            std::string dir = host + "/" + f.path.substr(0, f.path.rfind('/') == std::string::npos ? 0 : f.path.rfind('/'));
            ASSERT_EQ(run("mkdir -p '" + dir + "'"), 0);
            spit(host + "/" + f.path, f.content);
        }
        // These two are not in host_files(), so the tests have to name them separately.
        spit(host + "/gone.txt", "gone\n");
        spit(host + "/after.txt", "after\n");
        // The seconds are even because FAT stores them in steps of two. This must come before the
        // copy, where -m carries the time over.
        ASSERT_EQ(run("touch -d '2021-03-04 05:06:08' '" + host + "/readme.txt'"), 0);
        std::string env = "LANG=C.UTF-8 ";
        // The names are spelled out because after.txt already lies in the same directory and must
        // not be copied yet. The UTF-8 locale lets mtools convert the accented name.
        ASSERT_EQ(run("cd '" + host + "' && " + env + "mcopy -m -s -i '" + img + "' readme.txt UPPER.TXT MixedCase.Txt 'a long name with spaces.text' "
                      "name1.longext name2.longext \xc3\xa9t\xc3\xa9.txt sub big.bin gone.txt ::", &out), 0) << out;
        ASSERT_EQ(run(env + "mdel -i '" + img + "' ::gone.txt", &out), 0) << out;
        ASSERT_EQ(run("cd '" + host + "' && " + env + "mcopy -i '" + img + "' after.txt ::", &out), 0) << out;
        // Done after the last tool has run, since the library reads this copy and not the image
        // file.
        load(disk, img);
        ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
    }
};

TEST_P(ReadTest, NamesAndContentsReadBack) {
    EXPECT_EQ(vol.fs_type, GetParam().type);
    for (const HostFile &f : host_files()) EXPECT_EQ(get_file(&vol, f.path), f.content) << f.path;
    EXPECT_EQ(get_file(&vol, "after.txt"), "after\n");
    EXPECT_FR(FR_NO_FILE, tfat_stat(&vol, "gone.txt", nullptr));
    std::vector<std::string> root = list_dir(&vol, "/"), want = {"readme.txt", "UPPER.TXT", "MixedCase.Txt",
        "a long name with spaces.text", "name1.longext", "name2.longext", "\xc3\xa9t\xc3\xa9.txt", "sub", "big.bin", "after.txt"};
    // Sorted on both sides because directory order is not being tested. Equality also shows that
    // neither the deleted file nor the volume label appears in the listing.
    std::sort(root.begin(), root.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(root, want);
    std::vector<std::string> sub = list_dir(&vol, "sub");
    // Only direct children are expected: no dot entries, and nothing from inside "deeper".
    EXPECT_EQ(std::set<std::string>(sub.begin(), sub.end()), (std::set<std::string>{"deeper", "Second File.txt"}));
    char label[12];
    ASSERT_FR(FR_OK, tfat_getlabel(&vol, label, nullptr));
    EXPECT_STREQ(label, "SOURCE");
}

TEST_P(ReadTest, EntriesCarryShortNamesSizesAndTimes) {
    struct Want {
        const char *path;
        const char *altname;
        uint32_t size;
        uint8_t dir;
    };
    // An alias keeps up to six characters before the tail, drops spaces and cuts the extension to
    // three. name1 and name2 already differ within those six, so both end in ~1.
    const Want wants[] = {
        {"readme.txt", "readme.txt", 6, 0},          // lower-case flags, no long name
        {"README.TXT", "readme.txt", 6, 0},          // lookups ignore letter case
        {"name2.longext", "NAME2~1.LON", 2, 0},
        {"NAME1~1.LON", "NAME1~1.LON", 2, 0},        // found by its 8.3 alias
        {"sub/deeper", "deeper", 0, TFAT_AM_DIR},
        {"/sub/./deeper/../Second File.txt", "SECOND~1.TXT", 7, 0},
        {"big.bin", "big.bin", 200 * 1024 + 123, 0},
    };
    for (const Want &w : wants) {
        tfat_info_t info;
        ASSERT_FR(FR_OK, tfat_stat(&vol, w.path, &info)) << w.path;
        EXPECT_STREQ(info.altname, w.altname) << w.path;
        EXPECT_EQ(info.size, w.size) << w.path;
        // Masked so that other attributes, such as the archive bit, do not matter.
        EXPECT_EQ(info.attr & TFAT_AM_DIR, w.dir) << w.path;
    }
    tfat_info_t info;
    ASSERT_FR(FR_OK, tfat_stat(&vol, "readme.txt", &info));
    // Years count from 1980, above four bits of month and five of day: 41, 3 and 4 give 21092.
    EXPECT_EQ(info.date, (2021 - 1980) << 9 | 3 << 5 | 4);
    // Hours, minutes and two-second steps: 5, 6 and 4 give 10436.
    EXPECT_EQ(info.time, 5 << 11 | 6 << 5 | 8 / 2);
}

// Random seeks over a file of many clusters read the right bytes, with and without a
// cluster map; a map too small reports the size it needs.
TEST_P(ReadTest, SeeksWithAndWithoutClusterMap) {
    std::string want = pattern(200 * 1024 + 123, 4);
    for (bool mapped : {false, true}) {
        tfat_file_t f;
        ASSERT_FR(FR_OK, tfat_open(&vol, &f, "big.bin", TFAT_O_READ));
        uint32_t map[64];
        if (mapped) {
            // Too short on purpose; the failed call leaves the needed length in the first element.
            uint32_t tiny[2] = {0, 0};
            ASSERT_FR(FR_NOT_ENOUGH_CORE, tfat_cluster_map(&f, tiny, 2));
            ASSERT_GE(tiny[0], 3u);
            // That length is passed on as the size of map, so it must not exceed the 64 entries
            // there.
            ASSERT_LE(tiny[0], 64u);
            ASSERT_FR(FR_OK, tfat_cluster_map(&f, map, tiny[0]));
        }
        // A fixed start gives the same positions with and without the map.
        uint32_t x = 77;
        for (int i = 0; i < 200; i++) {
            x = x * 1103515245u + 12345u;
            // The position stays inside the file and the length below the buffer's 3000 bytes; 0
            // is possible. The first round gives position 34567 and length 2448.
            uint32_t pos = (x >> 8) % (uint32_t)want.size(), n = (x >> 3) % 3000, got = 0;
            char buf[3000];
            ASSERT_FR(FR_OK, tfat_seek(&f, pos));
            ASSERT_FR(FR_OK, tfat_read(&f, buf, n, &got));
            // A read that crosses the end is cut short: at position 204900 of 204923, asking for
            // 100 bytes yields 23.
            uint32_t expect_n = std::min<uint32_t>(n, (uint32_t)want.size() - pos);
            ASSERT_EQ(got, expect_n);
            ASSERT_EQ(std::string(buf, got), want.substr(pos, got)) << "pos " << pos;
        }
        ASSERT_FR(FR_OK, tfat_close(&f));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ReadTest, ::testing::ValuesIn(images),
                         [](const ::testing::TestParamInfo<MadeBy> &i) { return std::string(i.param.name); });

}  // namespace
