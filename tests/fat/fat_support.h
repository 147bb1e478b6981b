// Helpers of the FAT library tests: a disk image in memory behind the disk operations,
// and the outside tools (dosfstools, mtools) that check what the library writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/fat/tfat.h"
#include "tests/support/shell.h"

namespace fattest {

// A disk of 512-byte sectors in memory. Faults can be injected: reads or writes fail
// from the Nth call on; status can report write protection.
struct Disk {
    std::vector<uint8_t> data;
    bool protect = false;
    long fail_write_at = -1, fail_read_at = -1;
    long writes = 0, reads = 0, syncs = 0;

    explicit Disk(uint32_t sectors = 0) : data((size_t)sectors * 512, 0) {}
    uint32_t sectors() const { return (uint32_t)(data.size() / 512); }
};

inline uint8_t op_init(void *d) { return ((Disk *)d)->protect ? TFAT_STA_PROTECT : 0; }
inline uint8_t op_status(void *d) { return ((Disk *)d)->protect ? TFAT_STA_PROTECT : 0; }
inline tfat_disk_result_t op_read(void *d, uint8_t *buf, uint32_t sector, uint32_t count) {
    Disk *k = (Disk *)d;
    if (k->fail_read_at >= 0 && k->reads++ >= k->fail_read_at) return TFAT_DISK_ERROR;
    if ((uint64_t)sector + count > k->sectors()) return TFAT_DISK_PARERR;
    memcpy(buf, k->data.data() + (size_t)sector * 512, (size_t)count * 512);
    return TFAT_DISK_OK;
}
inline tfat_disk_result_t op_write(void *d, const uint8_t *buf, uint32_t sector, uint32_t count) {
    Disk *k = (Disk *)d;
    if (k->fail_write_at >= 0 && k->writes >= k->fail_write_at) return TFAT_DISK_ERROR;
    k->writes++;
    if ((uint64_t)sector + count > k->sectors()) return TFAT_DISK_PARERR;
    memcpy(k->data.data() + (size_t)sector * 512, buf, (size_t)count * 512);
    return TFAT_DISK_OK;
}
inline tfat_disk_result_t op_ioctl(void *d, uint8_t cmd, uint32_t *out) {
    Disk *k = (Disk *)d;
    switch (cmd) {
        case TFAT_IOCTL_SYNC: k->syncs++; return TFAT_DISK_OK;
        case TFAT_IOCTL_SECTOR_COUNT: *out = k->sectors(); return TFAT_DISK_OK;
        case TFAT_IOCTL_SECTOR_SIZE: *out = 512; return TFAT_DISK_OK;
        case TFAT_IOCTL_ERASE_BLOCK: *out = 1; return TFAT_DISK_OK;
        default: return TFAT_DISK_PARERR;
    }
}
// 2016-09-01 16:43:34, the board's fixed clock.
inline uint32_t fixed_time() { return 0x49218571; }
inline uint32_t fixed_volid() { return 0x1234ABCD; }

inline const tfat_disk_ops_t ops = {op_init, op_status, op_read, op_write, op_ioctl, fixed_time, fixed_volid};

// A scratch directory removed at the end of the test.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/tfat_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline void save(const Disk &d, const std::string &file) {
    std::ofstream(file, std::ios::binary).write((const char *)d.data.data(), (std::streamsize)d.data.size());
}
inline void load(Disk &d, const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    d.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void spit(const std::string &file, const std::string &text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Runs shell command [cmd]; returns its exit status and puts stdout+stderr into [out].
inline int run(const std::string &cmd, std::string *out = nullptr) {
    int status;
    std::string text = shell_run("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + cmd, &status);
    if (out) *out = text;
    return status;
}

// Checks [image] (its volume at byte [offset]) with fsck.fat -n: no errors, nothing to fix.
inline void expect_fsck_clean(const std::string &image, uint32_t offset = 0) {
    std::string img = image, out;
    if (offset) {  // fsck.fat takes no offset: check a copy of the volume alone
        img = image + ".vol";
        ASSERT_EQ(run("dd if='" + image + "' of='" + img + "' bs=512 skip=" + std::to_string(offset / 512) +
                      " status=none"), 0);
    }
    int rc = run("fsck.fat -n '" + img + "'", &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("\n  "), std::string::npos) << "fsck.fat reported: " << out;
}

// The mtools image argument for [image] with its volume at byte [offset].
inline std::string mimg(const std::string &image, uint32_t offset = 0) {
    return "-i '" + image + (offset ? "@@" + std::to_string(offset) : std::string()) + "'";
}

// Returns [r] as a readable name for assertion messages.
inline const char *fr_name(tfat_result_t r) {
    static const char *const names[] = {
        "FR_OK", "FR_DISK_ERR", "FR_INT_ERR", "FR_NOT_READY", "FR_NO_FILE", "FR_NO_PATH",
        "FR_INVALID_NAME", "FR_DENIED", "FR_EXIST", "FR_INVALID_OBJECT", "FR_WRITE_PROTECTED",
        "FR_INVALID_DRIVE", "FR_NOT_ENABLED", "FR_NO_FILESYSTEM", "FR_MKFS_ABORTED", "FR_TIMEOUT",
        "FR_LOCKED", "FR_NOT_ENOUGH_CORE", "FR_TOO_MANY_OPEN_FILES", "FR_INVALID_PARAMETER"};
    return (unsigned)r < sizeof names / sizeof names[0] ? names[r] : "?";
}

#define EXPECT_FR(expected, call) EXPECT_STREQ(fattest::fr_name(expected), fattest::fr_name(call))
#define ASSERT_FR(expected, call) ASSERT_STREQ(fattest::fr_name(expected), fattest::fr_name(call))

// Writes [content] to a new file [path] of [vol].
inline void put_file(tfat_volume_t *vol, const std::string &path, const std::string &content) {
    tfat_file_t f;
    ASSERT_FR(FR_OK, tfat_open(vol, &f, path.c_str(), TFAT_O_WRITE | TFAT_O_CREATE_ALWAYS));
    uint32_t put = 0;
    ASSERT_FR(FR_OK, tfat_write(&f, content.data(), (uint32_t)content.size(), &put));
    ASSERT_EQ(put, content.size());
    ASSERT_FR(FR_OK, tfat_close(&f));
}

// Returns the contents of file [path] of [vol] ("<error>" when it cannot be read).
inline std::string get_file(tfat_volume_t *vol, const std::string &path) {
    tfat_file_t f;
    if (tfat_open(vol, &f, path.c_str(), TFAT_O_READ) != FR_OK) return "<error>";
    std::string s(tfat_size(&f), '\0');
    uint32_t got = 0;
    tfat_result_t r = tfat_read(&f, s.data(), (uint32_t)s.size(), &got);
    tfat_close(&f);
    return r == FR_OK && got == s.size() ? s : "<error>";
}

// Returns the names in directory [path] of [vol], in directory order.
inline std::vector<std::string> list_dir(tfat_volume_t *vol, const std::string &path) {
    std::vector<std::string> names;
    tfat_dir_t d;
    if (tfat_opendir(vol, &d, path.c_str()) != FR_OK) return {"<error>"};
    tfat_info_t info;
    while (tfat_readdir(&d, &info) == FR_OK && info.name[0]) names.push_back(info.name);
    tfat_closedir(&d);
    return names;
}

// Deterministic content of [n] bytes, different for every [seed].
inline std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

}  // namespace fattest
