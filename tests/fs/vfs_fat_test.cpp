// VfsFat over block devices written in Python: files and directories through open() and os
// on a RAM disk, the errors with their numbers, write permissions, and the images checked
// with fsck.fat and mtools (both ways: what the board wrote, and what mtools wrote).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "extmod/vfs.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "tests/vm/vm_support.h"
#include "tests/support/shell.h"

namespace {

using vmtest::VmTest;

// A RAM disk: its bytes are a bytearray the test reads back; [fail] makes reads fail.
const char kRamDisk[] = R"PY(
import os, storage, sys
class RamDisk:
    def __init__(self, blocks=0, data=None):
        self.data = data if data is not None else bytearray(blocks * 512)
        self.fail = False
    def readblocks(self, n, buf):
        if self.fail:
            return False
        buf[:] = self.data[n * 512 : n * 512 + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * 512 : n * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512
def errno_of(f, *args):
    try:
        f(*args)
    except OSError as e:
        return e.errno
    return None
)PY";

// The process id in the name keeps test processes that run side by side from overwriting each
// other's images. Within one process the same name gives the same path again.
std::string temp_path(const std::string &name) {
    return ::testing::TempDir() + "tl" + std::to_string(getpid()) + "_" + name;
}

// Fixture whose scripts share one namespace, so a disk or filesystem that one py() call makes is
// still there for the next. save_image() and load_image() carry a RamDisk's bytes between that
// namespace and real files, where the command-line tools can reach them.
class VfsFat : public VmTest {
protected:
    // Room for a FAT32 image of 34 MiB held in a bytearray.
    size_t heap_bytes() const override { return 80 * 1024 * 1024; }
    // The base fixture is set up before the namespace is made and the RamDisk source runs in it.
    // run() returns what a script prints, with an uncaught exception as a line starting with "!",
    // so an empty string means the definitions loaded.
    void SetUp() override {
        VmTest::SetUp();
        ns_ = new_namespace();
        ASSERT_EQ(run(kRamDisk, ns_), "");
    }
    // Returns the printed output, which lets a test check a whole script with one string
    // comparison. Globals stay in ns_ between calls.
    std::string py(const std::string &src) { return run(src, ns_); }

    // Writes the bytearray held by the global [name] to a new image file; returns its path.
    std::string save_image(const char *name, const std::string &file) {
        // Looks the disk up by its Python name and then follows its data attribute, so the image
        // holds the bytes the filesystem code left in the bytearray. A RamDisk(2048) gives a file
        // of 2048 * 512 = 1048576 bytes.
        xo_obj_t disk = xo_obj_dict_get((xo_obj_t)ns_, XO_OBJ_NEW_QSTR(qstr_from_str(name)));
        xo_obj_t data = xo_load_attr(disk, qstr_from_str("data"));
        xo_buffer_info_t info;
        xo_get_buffer_raise(data, &info, XO_BUF_READ);
        std::string path = temp_path(file);
        FILE *f = fopen(path.c_str(), "wb");
        // The explicit length matters because an image is full of zero bytes.
        fwrite(info.buf, 1, info.len, f);
        fclose(f);
        return path;
    }

    // Loads the image file at [path] into the global [name] as a RamDisk.
    void load_image(const std::string &path, const char *name) {
        // Binary mode keeps the image byte for byte. The ASSERT macros return from the function
        // they stand in, which is why this helper returns void.
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string bytes;
        char buf[65536];
        size_t n;
        // Reads until fread gives 0, so no file size is needed beforehand. The 34 MiB FAT32 image
        // takes 544 full chunks of 64 KiB.
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            bytes.append(buf, n);
        }
        fclose(f);
        xo_obj_t data = xo_obj_new_bytearray(bytes.size(), bytes.data());
        // The bytes go in under a helper global because the script below can only reach them by
        // name. RamDisk keeps the bytearray it is given, so image_data and the disk's data are one
        // object, and the next load replaces both.
        xo_obj_dict_store((xo_obj_t)ns_, XO_OBJ_NEW_QSTR(qstr_from_str("image_data")), data);
        ASSERT_EQ(py(std::string(name) + " = RamDisk(data=image_data)\n"), "");
    }

    xo_obj_dict_t *ns_ = nullptr;
};

// Runs one volume through the ordinary file operations, then hands the resulting bytes to outside
// tools, so that a mistake shared by the reading and writing code would still show.
TEST_F(VfsFat, FilesWrittenThroughOsAndOpenReadBackAndPassFsck) {
    // data.bin is 256 * 8 = 2048 bytes, each equal to its offset modulo 256. Offset 1000 therefore
    // reads e8 e9 (1000 - 3 * 256 = 232), and the last byte, at 2047, is ff. Appending "end" makes
    // 2051 bytes, and the r+b write changes offsets 2 and 3 without truncating. In the modes,
    // 16384 marks a directory and 32768 a regular file. The time given to utime is even, so FAT's
    // two-second time stamps can hold it exactly.
    EXPECT_EQ(py("disk = RamDisk(2048)\n"
                 "storage.VfsFat.mkfs(disk)\n"
                 "fs = storage.VfsFat(disk)\n"
                 "storage.mount(fs, '/')\n"
                 "print(os.listdir('/'), fs.readonly, os.stat('/')[0])\n"
                 "os.mkdir('/lib')\n"
                 "with open('/lib/Long File Name.py', 'w') as f:\n"
                 "    print(f.write('VALUE = 42\\n' * 100))\n"
                 "with open('/data.bin', 'wb') as f:\n"
                 "    f.write(bytes(range(256)) * 8)\n"
                 "with open('/data.bin', 'rb') as f:\n"
                 "    print(f.read(3), f.seek(1000), f.read(2), f.seek(-1, 2), f.read(), f.tell())\n"
                 "with open('/data.bin', 'ab') as f:\n"
                 "    f.write(b'end')\n"
                 "with open('/data.bin', 'r+b') as f:\n"
                 "    f.seek(2)\n    f.write(b'XY')\n"
                 "print(open('/data.bin', 'rb').read()[:5], os.stat('/data.bin')[6])\n"
                 "print(sorted(os.listdir('/')), os.listdir('/lib'))\n"
                 "print([x[1] for x in fs.ilistdir('/')], list(fs.ilistdir(b'/lib'))[0][0])\n"
                 "os.chdir('/lib')\n"
                 "with open('Long File Name.py') as f:\n    print(os.getcwd(), f.readline().strip())\n"
                 "os.rename('Long File Name.py', 'renamed.py')\n"
                 "os.chdir('/')\n"
                 "sys.path.append('/lib')\nimport renamed\nprint(renamed.VALUE)\n"
                 "with open('/gone.txt', 'w') as f:\n    f.write('x')\n"
                 "os.remove('/gone.txt')\n"
                 "os.mkdir('/empty')\nos.rmdir('/empty')\n"
                 "print(sorted(os.listdir('/')), os.statvfs('/')[0] % 512, repr(fs.label))\n"
                 "fs.label = 'RAMDISK'\nprint(fs.label)\n"
                 "os.utime('/data.bin', (0, 1262304000))\nprint(os.stat('/data.bin')[8])\n"
                 "os.sync()\n"),
              "[] False 16384\n"
              "1100\n"
              "b'\\x00\\x01\\x02' 1000 b'\\xe8\\xe9' 2047 b'\\xff' 2048\n"
              "b'\\x00\\x01XY\\x04' 2051\n"
              "['data.bin', 'lib'] ['Long File Name.py']\n"
              "[16384, 32768] b'Long File Name.py'\n"
              "/lib VALUE = 42\n"
              "42\n"
              "['data.bin', 'lib'] 0 ''\n"
              "RAMDISK\n"
              "1262304000\n");
    // Saved after the script's os.sync(), so the tools see the volume in its final state.
    std::string image = save_image("disk", "written.img");
    // The echo puts the exit status into the captured text, and -n keeps fsck.fat from changing
    // the image it checks.
    std::string fsck = shell_run("fsck.fat -n '" + image + "'; echo rc=$?");
    EXPECT_NE(fsck.find("rc=0"), std::string::npos) << fsck;
    // A message containing "wrong" fails the test even when the exit status is 0.
    EXPECT_EQ(fsck.find("wrong"), std::string::npos) << fsck;
    // The bare listing must be exactly one line, which shows that the rename left no entry under
    // the old long name.
    std::string dir = shell_run("mdir -i '" + image + "' -b ::/lib");
    EXPECT_EQ(dir, "::/lib/renamed.py\n") << dir;
    // The first four bytes are 00 01 and then 58 59, the "XY" written over offsets 2 and 3.
    EXPECT_EQ(shell_run("mtype -i '" + image + "' ::/data.bin | head -c 4 | od -An -tx1 | tr -d ' '"), "00015859\n");
    EXPECT_NE(shell_run("mlabel -s -i '" + image + "' ::").find("RAMDISK"), std::string::npos);
    unlink(image.c_str());
}

TEST_F(VfsFat, ErrorsCarryTheBoardsNumbers) {
    // errno_of() returns None when nothing is raised and catches only OSError, so each number
    // printed proves that an OSError came out. Renaming /f onto the directory /d gives 17, but
    // renaming it onto the file /g replaces that file, leaving ['d', 'g']. Mounting over the
    // occupied root gives 1 (EPERM), and asking for a mount at the plain directory /d gives 22
    // (EINVAL).
    EXPECT_EQ(py("disk = RamDisk(1024)\nstorage.VfsFat.mkfs(disk)\nfs = storage.VfsFat(disk)\n"
                 "storage.mount(fs, '/')\nos.mkdir('/d')\nopen('/f', 'w').close()\n"
                 "print(errno_of(open, '/missing'), errno_of(open, '/no/dir/x', 'w'))\n"   // ENOENT
                 "print(errno_of(open, '/f', 'x'), errno_of(os.mkdir, '/d'))\n"            // EEXIST
                 "print(errno_of(os.remove, '/d'), errno_of(os.rmdir, '/f'))\n"            // EISDIR, ENOTDIR
                 "print(errno_of(os.mkdir, '/'), errno_of(os.rename, '/f', '/d'))\n"       // EEXIST x2
                 "open('/g', 'w').close()\nos.rename('/f', '/g')\nprint(sorted(os.listdir('/')))\n"
                 "try:\n    open('/g', 'rt+b')\nexcept ValueError:\n    print('ValueError')\n"
                 "print(errno_of(storage.mount, fs, '/'), errno_of(storage.getmount, '/d'))\n"
                 "try:\n    storage.mount(fs, '/sd')\nexcept RuntimeError as e:\n    print(e)\n"
                 "try:\n    storage.mount(disk, '/d')\nexcept TypeError:\n    print('TypeError')\n"
                 "print(storage.getmount('/') is fs)\n"),
              "2 2\n17 17\n21 20\n17 17\n['d', 'g']\nValueError\n1 22\n"
              "Mount point directory missing\nTypeError\nTrue\n");
}

TEST_F(VfsFat, MountsNestAndRenameAcrossThemIsRefused) {
    // The directory /sd is made on the first volume before the second is mounted there, since a
    // mount needs an existing directory. While mounted, /sd shows on_b.txt. After umount the same
    // path shows the first volume's own empty directory, hence []. Renaming from one volume to the
    // other gives 1 (EPERM). The end covers both forms of umount, by path and by filesystem
    // object.
    EXPECT_EQ(py("a = RamDisk(1024)\nb = RamDisk(1024)\n"
                 "storage.VfsFat.mkfs(a)\nstorage.VfsFat.mkfs(b)\n"
                 "fa = storage.VfsFat(a)\nfb = storage.VfsFat(b)\n"
                 "storage.mount(fa, '/')\nos.mkdir('/sd')\nstorage.mount(fb, '/sd')\n"
                 "with open('/sd/on_b.txt', 'w') as f:\n    f.write('b')\n"
                 "with open('/on_a.txt', 'w') as f:\n    f.write('a')\n"
                 "print(sorted(os.listdir('/')), os.listdir('/sd'), errno_of(os.rename, '/on_a.txt', '/sd/x'))\n"
                 "print(errno_of(storage.mount, fb, '/sd'), errno_of(os.mkdir, '/sd'))\n"
                 "storage.umount('/sd')\nprint(os.listdir('/sd'), errno_of(storage.umount, '/sd'))\n"
                 "storage.mount(fb, '/sd')\nstorage.umount(fb)\nprint(errno_of(storage.getmount, '/sd'))\n"),
              "['on_a.txt', 'sd'] ['on_b.txt'] 1\n1 17\n[] 22\n22\n");
}

// Error 30 is EROFS, and setting the label is refused just like creating a file or directory.
// Remounting with False opens the volume to programs. The later remount with True would close it
// again, but disable_concurrent_write_protection=True leaves fs.readonly False.
TEST_F(VfsFat, PermissionsDecideWhoWrites) {
    // readonly=True mounts the volume for the USB host to write: programs may not.
    EXPECT_EQ(py("disk = RamDisk(1024)\nstorage.VfsFat.mkfs(disk)\nfs = storage.VfsFat(disk)\n"
                 "storage.mount(fs, '/', readonly=True)\n"
                 "print(fs.readonly, errno_of(open, '/x', 'w'), errno_of(os.mkdir, '/d'))\n"
                 "print(errno_of(setattr, fs, 'label', 'X'))\n"
                 "storage.remount('/', False)\nprint(fs.readonly)\n"
                 "with open('/x', 'w') as f:\n    f.write('1')\n"
                 "storage.remount('/', True, disable_concurrent_write_protection=True)\n"
                 "print(fs.readonly, open('/x').read())\n"
                 "print(errno_of(storage.remount, '/nope'))\n"),
              "True 30 30\n30\nFalse\nFalse 1\n22\n");
}

TEST_F(VfsFat, AFailingDeviceGivesEIOAndAMissingVolumeENODEV) {
    // The file is opened while the disk still works, so the 5 (EIO) belongs to the read alone, and
    // the failure is switched off again before close(). Building a VfsFat on the blank disk raises
    // nothing, and after nofs.mount(False, True) its root lists 0 entries. NoDisk's readblocks
    // raises ValueError, yet the constructor must give OSError 5, the only kind errno_of()
    // catches.
    EXPECT_EQ(py("disk = RamDisk(1024)\nstorage.VfsFat.mkfs(disk)\nfs = storage.VfsFat(disk)\n"
                 "storage.mount(fs, '/')\n"
                 "with open('/big', 'wb') as f:\n    f.write(bytes(5000))\n"
                 "f = open('/big', 'rb')\ndisk.fail = True\nprint(errno_of(f.read))\n"
                 "disk.fail = False\nf.close()\n"
                 "blank = RamDisk(256)\nnofs = storage.VfsFat(blank)\n"
                 "print(errno_of(storage.mount, nofs, '/'))\n"
                 "nofs.mount(False, True)\nprint(nofs.readonly, len(list(nofs.ilistdir('/'))))\n"
                 "class NoDisk:\n    def readblocks(self, n, buf):\n        raise ValueError\n"
                 "    def count(self):\n        return 100\n"
                 "print(errno_of(storage.VfsFat, NoDisk()))\n"),
              "5\n1\n"  // the root is taken: EPERM
              "False 0\n5\n");
}

// No str with invalid UTF-8 reaches the program from a text read.
TEST_F(VfsFat, TextReadsOfInvalidUtf8RaiseUnicodeError) {
    // The byte ff can't occur in valid UTF-8, so the text read must raise. The binary read
    // afterwards returns the same bytes unchanged, which places the check in text decoding and not
    // in the file.
    EXPECT_EQ(py("disk = RamDisk(256)\nstorage.VfsFat.mkfs(disk)\nstorage.mount(storage.VfsFat(disk), '/')\n"
                 "with open('/t.txt', 'wb') as f:\n    f.write(b'ok\\xff\\n')\n"
                 "try:\n    with open('/t.txt') as f:\n        f.read()\nexcept UnicodeError:\n    print('UnicodeError')\n"
                 "with open('/t.txt', 'rb') as f:\n    print(f.read())\n"),
              "UnicodeError\nb'ok\\xff\\n'\n");
}

TEST_F(VfsFat, StorageRefusesWhatThisBoardCannotDo) {
    // A call that returned normally would print nothing, so the missing line would fail the
    // comparison.
    EXPECT_EQ(py("for f in (storage.disable_usb_drive, storage.enable_usb_drive):\n"
                 "    try:\n        f()\n    except RuntimeError as e:\n        print(e)\n"
                 "try:\n    storage.erase_filesystem(extended=True)\nexcept NotImplementedError as e:\n    print(e)\n"),
              "Cannot change USB devices now\nCannot change USB devices now\nextended=True\n");
}

TEST_F(VfsFat, ImagesMadeByMkfsAndMtoolsReadBack) {
    for (int fat : {12, 16, 32}) {
        // Adds the FAT type to any failure message from this pass, as the checks are the same for
        // all three.
        SCOPED_TRACE(fat);
        std::string image = temp_path("mtools" + std::to_string(fat) + ".img");
        std::string src = temp_path("src.txt");
        FILE *f = fopen(src.c_str(), "w");
        fputs("hello from mtools\n", f);
        // Closing flushes the text to disk before mcopy reads it.
        fclose(f);
        // Sizes that give each type the cluster count it needs, with 512-byte clusters above
        // FAT12.
        int kib = fat == 32 ? 34 * 1024 : fat == 16 ? 4096 : 2048;
        // The && chain prints "ok" only if every step succeeded. The old image is removed first
        // because mkfs.fat -C won't overwrite an existing file.
        ASSERT_EQ(shell_run("rm -f '" + image + "' && mkfs.fat -C -F " + std::to_string(fat) + (fat != 12 ? " -s 1" : "") +
                        " -n MTOOLSVOL '" + image + "' " + std::to_string(kib) + " >/dev/null && "
                        "mmd -i '" + image + "' ::/Sub && mcopy -i '" + image + "' '" + src +
                        "' '::/Sub/A long name.txt' && mcopy -i '" + image + "' '" + src + "' ::/lower.txt && echo ok"),
                  "ok\n");
        load_image(image, "img");
        // Calls the filesystem object directly, with no mount. The size 18 is the length of "hello
        // from mtools" plus its newline. Opening the name in capitals works because FAT lookups
        // ignore case, while the listings keep the case mtools stored.
        EXPECT_EQ(py("v = storage.VfsFat(img)\nprint(v.label, sorted(x[0] for x in v.ilistdir('/')))\n"
                     "print([x[0] for x in v.ilistdir('/Sub')], v.stat('/Sub/A long name.txt')[6])\n"
                     "with v.open('/Sub/A LONG NAME.TXT', 'r') as f:\n    print(f.read().strip())\n"),
                  "MTOOLSVOL ['Sub', 'lower.txt']\n['A long name.txt'] 18\nhello from mtools\n");
        unlink(image.c_str());
        unlink(src.c_str());
    }
}

}  // namespace
