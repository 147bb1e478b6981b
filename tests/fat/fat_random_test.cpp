// Random sequences of file and directory operations against a model of the tree; the
// library, mtools and fsck.fat must all agree with the model at the end.
#include <algorithm>
#include <map>
#include <random>

#include "tests/fat/fat_support.h"

using namespace fattest;

namespace {

// Names compare without regard to letter case, so the model keys paths by their folded
// form (the test's names differ in ASCII case only).
std::string fold(std::string s) {
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

struct Model {
    std::map<std::string, std::string> files;  // folded path -> contents
    std::vector<std::string> dirs{""};          // as created; "" is the root
    bool has_dir(const std::string &p) const {
        for (const std::string &d : dirs) {
            if (fold(d) == fold(p)) return true;
        }
        return false;
    }
};

std::string name_for(std::mt19937 &rng) {
    static const char *const stems[] = {"a", "Readme", "long file name", "x.y.z", "data", "\xc3\xa9t\xc3\xa9", "UPPER"};
    static const char *const exts[] = {"", ".txt", ".TXT", ".longext", ".c"};
    return std::string(stems[rng() % 7]) + std::to_string(rng() % 5) + exts[rng() % 5];
}

std::string join(const std::string &dir, const std::string &name) { return dir.empty() ? name : dir + "/" + name; }

// One random step on [vol] and [m]; every result must be the one the model predicts.
void step(tfat_volume_t *vol, Model &m, std::mt19937 &rng) {
    const std::string dir = m.dirs[rng() % m.dirs.size()];
    std::string path = join(dir, name_for(rng));
    bool is_file = m.files.count(fold(path)) > 0;
    bool is_dir = m.has_dir(path);
    switch (rng() % 6) {
        case 0: {  // mkdir
            ASSERT_FR(is_file || is_dir ? FR_EXIST : FR_OK, tfat_mkdir(vol, path.c_str())) << path;
            if (!is_file && !is_dir) m.dirs.push_back(path);
            break;
        }
        case 1:
        case 2: {  // write at a random place (creating the file)
            if (is_dir) break;
            tfat_file_t f;
            ASSERT_FR(FR_OK, tfat_open(vol, &f, path.c_str(), TFAT_O_READ | TFAT_O_WRITE | TFAT_O_OPEN_ALWAYS)) << path;
            std::string &text = m.files[fold(path)];
            uint32_t pos = (uint32_t)(rng() % (text.size() + 2000)), n = (uint32_t)(rng() % 3000), put;
            std::string data = pattern(n, (uint32_t)rng());
            ASSERT_FR(FR_OK, tfat_seek(&f, pos));
            ASSERT_FR(FR_OK, tfat_write(&f, data.data(), n, &put));
            ASSERT_EQ(put, n);
            if (text.size() < pos + n) text.resize(pos + n, '\0');
            text.replace(pos, n, data);
            if (rng() % 4 == 0) {  // and cut it somewhere
                uint32_t cut = (uint32_t)(rng() % (text.size() + 1));
                ASSERT_FR(FR_OK, tfat_seek(&f, cut));
                ASSERT_FR(FR_OK, tfat_truncate(&f));
                text.resize(cut);
            }
            ASSERT_FR(FR_OK, tfat_close(&f));
            break;
        }
        case 3: {  // unlink a file
            if (!is_file) break;
            ASSERT_FR(FR_OK, tfat_unlink(vol, path.c_str()));
            m.files.erase(fold(path));
            break;
        }
        case 4: {  // rename a file into another directory
            if (!is_file) break;
            std::string to = join(m.dirs[rng() % m.dirs.size()], name_for(rng));
            bool self = fold(to) == fold(path);
            bool taken = !self && (m.files.count(fold(to)) || m.has_dir(to));
            ASSERT_FR(taken ? FR_EXIST : FR_OK, tfat_rename(vol, path.c_str(), to.c_str())) << path << " -> " << to;
            if (!taken && !self) {
                m.files[fold(to)] = m.files[fold(path)];
                m.files.erase(fold(path));
            }
            break;
        }
        default: {  // read back a file
            if (!is_file) break;
            ASSERT_EQ(get_file(vol, path), m.files[fold(path)]) << path;
        }
    }
}

TEST(RandomOps, LibraryMtoolsAndFsckAgreeWithTheModel) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        Disk disk(8192);
        tfat_mkfs_opts_t o = {(uint8_t)(TFAT_FMT_ANY | TFAT_FMT_SFD), 0, 2, 0, 1024};
        uint8_t work[512];
        ASSERT_FR(FR_OK, tfat_mkfs(&ops, &disk, &o, work, sizeof work));
        tfat_volume_t vol;
        ASSERT_FR(FR_OK, tfat_mount(&vol, &ops, &disk, 0));
        std::mt19937 rng(seed);
        Model m;
        for (int i = 0; i < 400 && !::testing::Test::HasFatalFailure(); i++) step(&vol, m, rng);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "seed " << seed;
        EXPECT_GT(m.files.size(), 10u) << "the sequence leaves a tree worth checking";
        EXPECT_GT(m.dirs.size(), 5u);
        for (const auto &[path, text] : m.files) EXPECT_EQ(get_file(&vol, path), text) << path;
        ASSERT_FR(FR_OK, tfat_unmount(&vol));
        TempDir tmp;
        std::string img = tmp.file("disk.img"), out;
        save(disk, img);
        expect_fsck_clean(img);
        for (const auto &[path, text] : m.files) {
            ASSERT_EQ(run("LANG=C.UTF-8 mcopy -n " + mimg(img) + " \"::" + path + "\" -", &out), 0) << path;
            EXPECT_EQ(out, text) << path;
        }
    }
}

}  // namespace
