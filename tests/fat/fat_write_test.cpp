// Volumes written by the library, read back by mtools and checked by fsck.fat: long
// names, numeric tails, lower-case flags, nested directories, files over many clusters,
// directory growth, deletion with reuse of entries, renames and moves, on FAT12, 16 and 32.
#include <algorithm>
#include <map>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

struct Geometry {
    const char *name;
    uint32_t sectors;
    uint8_t fmt;
    uint32_t cluster_bytes;
    uint8_t type;
};

const Geometry geometries[] = {
    {"fat12", 4096, TFAT_FMT_FAT12, 512, TFAT_FAT12},
    {"fat16", 40960, TFAT_FMT_FAT16, 2048, TFAT_FAT16},
    {"fat32", 81920, TFAT_FMT_FAT32, 512, TFAT_FAT32},
};

// A volume made by the library on an in-memory disk.
struct Volume {
    Disk disk;
    tfat_volume_t vol;
    explicit Volume(const Geometry &g) : disk(g.sectors) {
        tfat_mkfs_opts_t o = {(uint8_t)(g.fmt | TFAT_FMT_SFD), 0, 2, 0, g.cluster_bytes};
        uint8_t work[2048];
        EXPECT_FR(FR_OK, tfat_mkfs(&ops, &disk, &o, work, sizeof work));
        EXPECT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
        EXPECT_EQ(vol.fs_type, g.type);
    }
};

// The tree the test builds: path -> contents ("/" at the end: a directory).
using Tree = std::map<std::string, std::string>;

const std::string long_name = std::string(200, 'L') + ".dat";

void build(tfat_volume_t *vol, Tree &tree) {
    auto file = [&](const std::string &path, const std::string &text) {
        put_file(vol, path, text);
        tree[path] = text;
    };
    auto dir = [&](const std::string &path) {
        ASSERT_FR(FR_OK, tfat_mkdir(vol, path.c_str()));
        tree[path + "/"] = "";
    };
    file("readme.txt", "lower case 8.3\n");
    file("README2.TXT", "upper case 8.3\n");
    file("ReadMe3.Txt", "mixed case\n");
    file("a long file name.text", "one\n");
    file("a long file name2.text", "two\n");
    file("archive.tar.gz", "dots\n");
    file("+plus,semi;.txt", "lossy\n");
    file("\xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt", "latin\n");
    file(".hidden", "leading dot\n");
    file(long_name, "long\n");
    dir("dir1");
    dir("dir1/dir2");
    dir("dir1/dir2/Dir Three");
    file("dir1/dir2/Dir Three/deep.txt", "deep\n");
    file("big.bin", pattern(300 * 1024 + 7, 1));
    dir("many");
    for (int i = 0; i < 60; i++) file("many/file number " + std::to_string(i) + ".txt", std::to_string(i));
}

// Deletes, renames and moves, then writes new files into the freed entries.
void modify(tfat_volume_t *vol, Tree &tree) {
    for (int i = 0; i < 60; i += 3) {
        std::string p = "many/file number " + std::to_string(i) + ".txt";
        ASSERT_FR(FR_OK, tfat_unlink(vol, p.c_str()));
        tree.erase(p);
    }
    ASSERT_FR(FR_OK, tfat_rename(vol, "ReadMe3.Txt", "renamed file.txt"));
    tree["renamed file.txt"] = tree["ReadMe3.Txt"];
    tree.erase("ReadMe3.Txt");
    ASSERT_FR(FR_OK, tfat_rename(vol, "dir1/dir2", "many/moved dir"));  // a directory moves
    for (auto key : {"dir1/dir2/", "dir1/dir2/Dir Three/", "dir1/dir2/Dir Three/deep.txt"}) {
        std::string k = key, moved = "many/moved dir" + k.substr(strlen("dir1/dir2"));
        tree[moved] = tree[k];
        tree.erase(k);
    }
    ASSERT_FR(FR_OK, tfat_rename(vol, "readme.txt", "README.TXT"));  // a change of case only
    tree["README.TXT"] = tree["readme.txt"];
    tree.erase("readme.txt");
    ASSERT_FR(FR_OK, tfat_unlink(vol, "big.bin"));
    tree.erase("big.bin");
    for (int i = 0; i < 10; i++) {
        std::string p = "many/n" + std::to_string(i);
        put_file(vol, p, pattern(1000 * i, i + 7));
        tree[p] = pattern(1000 * i, i + 7);
    }
}

// The tree as mtools sees it: every path with its contents.
Tree mtools_tree(const std::string &img) {
    std::string out;
    EXPECT_EQ(run("LANG=C.UTF-8 mdir -/ -b " + mimg(img) + " ::", &out), 0) << out;
    Tree seen;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        if (line.rfind("::/", 0) != 0) continue;
        std::string path = line.substr(3), text;
        if (path.back() != '/') {
            EXPECT_EQ(run("LANG=C.UTF-8 mcopy -n " + mimg(img) + " \"::" + path + "\" -", &text), 0) << path;
        }
        seen[path] = text;
    }
    return seen;
}

class WriteTest : public ::testing::TestWithParam<Geometry> {};

TEST_P(WriteTest, MtoolsAndFsckSeeWhatWasWritten) {
    Volume v(GetParam());
    Tree tree;
    build(&v.vol, tree);
    modify(&v.vol, tree);
    uint32_t free_before = 0;
    ASSERT_FR(FR_OK, tfat_getfree(&v.vol, &free_before));
    ASSERT_FR(FR_OK, tfat_unmount(&v.vol));

    TempDir tmp;
    std::string img = tmp.file("disk.img"), out;
    save(v.disk, img);
    expect_fsck_clean(img);
    EXPECT_EQ(mtools_tree(img), tree);

    // The 8.3 names other systems see: case flags, basis names and numeric tails.
    ASSERT_EQ(run("LANG=C.UTF-8 mdir " + mimg(img) + " ::", &out), 0);
    for (const char *shown : {"README   TXT", "README2  TXT", "RENAME~1 TXT", "ALONGF~1 TEX", "ALONGF~2 TEX",
                              "ARCHIV~1 GZ", "_PLUS_~1 TXT", "HIDDEN~1", "LLLLLL~1 DAT"}) {
        EXPECT_NE(out.find(shown), std::string::npos) << shown << " in\n" << out;
    }
    EXPECT_EQ(run("LANG=C.UTF-8 mdir " + mimg(img) + " ::many/moved\\ dir/Dir\\ Three", &out), 0);
    EXPECT_NE(out.find("deep     txt"), std::string::npos) << out;  // lower case, no long name

    // Free space and FSInfo agree with the FAT after a remount.
    Volume again(GetParam());
    load(again.disk, img);
    ASSERT_FR(FR_OK, tfat_mount(&again.vol, &ops, &again.disk, 0));
    uint32_t free_after = 0, counted = 0;
    ASSERT_FR(FR_OK, tfat_getfree(&again.vol, &free_after));
    EXPECT_EQ(free_after, free_before);
    again.vol.free_clst = 0xFFFFFFFF;
    ASSERT_FR(FR_OK, tfat_getfree(&again.vol, &counted));
    EXPECT_EQ(counted, free_before);
}

// Filling the disk: a write stops short with FR_OK, then mkdir and creating in a full
// directory are FR_DENIED; after deleting, the space and the entries are used again.
TEST_P(WriteTest, FullDiskIsDeniedAndFreedSpaceReused) {
    Volume v(GetParam());
    tfat_file_t f;
    ASSERT_FR(FR_OK, tfat_open(&v.vol, &f, "fill.bin", TFAT_O_WRITE | TFAT_O_CREATE_NEW));
    std::string chunk = pattern(64 * 1024, 3);
    uint32_t put = 0, total = 0;
    do {
        ASSERT_FR(FR_OK, tfat_write(&f, chunk.data(), (uint32_t)chunk.size(), &put));
        total += put;
    } while (put == chunk.size());
    ASSERT_FR(FR_OK, tfat_close(&f));
    uint32_t free_clst = 1;
    ASSERT_FR(FR_OK, tfat_getfree(&v.vol, &free_clst));
    EXPECT_EQ(free_clst, 0u);
    uint32_t cluster = v.vol.csize * 512u;
    uint32_t root_clusters = v.vol.fs_type == TFAT_FAT32 ? 1 : 0;
    EXPECT_EQ(total, (v.vol.n_fatent - 2 - root_clusters) * cluster);
    EXPECT_FR(FR_DENIED, tfat_mkdir(&v.vol, "nospace"));
    // An empty file needs no cluster, but once the root's space is used up it is denied too.
    tfat_result_t r = FR_OK;
    int made = 0;
    for (; r == FR_OK && made < 600; made++) {
        std::string p = "e" + std::to_string(made);
        r = tfat_open(&v.vol, &f, p.c_str(), TFAT_O_WRITE | TFAT_O_CREATE_NEW);
        if (r == FR_OK) r = tfat_close(&f);
    }
    EXPECT_FR(FR_DENIED, r);
    ASSERT_FR(FR_OK, tfat_unlink(&v.vol, "fill.bin"));
    ASSERT_FR(FR_OK, tfat_unlink(&v.vol, "e0"));
    put_file(&v.vol, "again.bin", chunk);
    EXPECT_EQ(get_file(&v.vol, "again.bin"), chunk);
    ASSERT_FR(FR_OK, tfat_unmount(&v.vol));
    TempDir tmp;
    std::string img = tmp.file("disk.img"), out;
    save(v.disk, img);
    expect_fsck_clean(img);
    ASSERT_EQ(run("mcopy -n " + mimg(img) + " ::again.bin -", &out), 0);
    EXPECT_EQ(out, chunk);
}

INSTANTIATE_TEST_SUITE_P(Types, WriteTest, ::testing::ValuesIn(geometries),
                         [](const ::testing::TestParamInfo<Geometry> &i) { return std::string(i.param.name); });

}  // namespace
