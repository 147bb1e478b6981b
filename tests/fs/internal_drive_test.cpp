// The internal drive through the virtual filesystem: mounted at "/" by the supervisor, read
// and (after a remount) written by programs through os and open(), importable, and still
// clean for fsck.fat and mtools afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "supervisor/shared/filesystem.h"
#include "tests/supervisor/flash_support.h"
#include "tests/vm/vm_support.h"
#include "tests/support/shell.h"

namespace {

using vmtest::VmTest;

// Fixture that gives each test a fresh drive image in a file, mounts it through the supervisor and
// runs Python programs against it. The programs print what they see and the C++ side compares the
// text; fsck.fat and mtools then read the same image file from outside. The drive starts read-only
// for programs, so a test that writes to it first calls storage.remount('/', False).
class InternalDrive : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // The process id keeps test processes running side by side from sharing one image.
        path_ = ::testing::TempDir() + "tl" + std::to_string(getpid()) + "_drive.img";
        std::remove(path_.c_str());
        board_ = new FlashBoard(4096, 512, path_.c_str());
        // A fatal failure here ends SetUp and gtest skips the test body, but TearDown still runs.
        ASSERT_TRUE(filesystem_init(true, false));
        // As at boot: the USB host may write, so programs may not.
        filesystem_set_internal_writable_by_usb(true);
        filesystem_set_internal_concurrent_write_protection(true);
        xo_vfs_init();
        ns_ = new_namespace();
        // Every later py() call runs in the same namespace, so these imports and errno_of stay
        // available. errno_of returns None when the call succeeds, so a printed number means that
        // an OSError was raised.
        ASSERT_EQ(run("import os, storage, sys\n"
                      "def errno_of(f, *args):\n"
                      "    try:\n        f(*args)\n    except OSError as e:\n        return e.errno\n",
                      ns_),
                  "");
    }
    void TearDown() override {
        delete board_;
        std::remove(path_.c_str());
        VmTest::TearDown();
    }
    std::string py(const std::string &src) { return run(src, ns_); }

    std::string path_;
    // Null until SetUp creates it, so the delete in TearDown is harmless if SetUp stops early.
    FlashBoard *board_ = nullptr;
    xo_obj_dict_t *ns_ = nullptr;
};

TEST_F(InternalDrive, ProgramsReadItAndWriteItOnlyAfterARemount) {
    // Mode 16384 is 0x4000, a directory, and 22 is the length of the print("Hello World!") line
    // with its newline. Errno 30 is EROFS, raised by open and mkdir until the remount. Here /sd is
    // an ordinary directory of the drive, so the rename into it stays within one filesystem.
    EXPECT_EQ(py("print(sorted(os.listdir('/')))\n"
                 "print(os.stat('/')[0], os.stat('/lib')[0], os.stat('/code.py')[6])\n"
                 "with open('/code.py') as f:\n    print(repr(f.read()))\n"
                 "fs = storage.getmount('/')\n"
                 "print(fs.readonly, fs.label, errno_of(open, '/new.txt', 'w'), errno_of(os.mkdir, '/d'))\n"
                 "storage.remount('/', False)\n"
                 "print(fs.readonly)\n"
                 "os.chdir('/lib')\n"
                 "with open('helper.py', 'w') as f:\n    f.write('NAME = \"helper\"\\n')\n"
                 "print(os.getcwd(), os.listdir('/lib'), os.listdir())\n"
                 "sys.path[:] = ['/lib']\nimport helper\nprint(helper.NAME, helper.__file__)\n"
                 "os.chdir('/')\n"
                 "with open('/new.txt', 'w') as f:\n    f.write('x' * 5000)\n"
                 "print(os.stat('/new.txt')[6], os.stat('/new.txt')[8])\n"
                 "os.rename('/new.txt', '/sd/moved.txt')\nos.remove('/settings.toml')\n"
                 "print(sorted(os.listdir('/sd')), 'settings.toml' in os.listdir('/'))\n"
                 "print(os.statvfs('/')[9], os.statvfs('/')[0])\n"
                 "os.sync()\n"),
              "['.Trash-1000', '.Trashes', '.fseventsd', '.metadata_never_index', 'code.py', 'lib', "
              "'sd', 'settings.toml']\n"
              "16384 16384 22\n"
              "'print(\"Hello World!\")\\n'\n"
              "True TARNLIGHT 30 30\n"
              "False\n"
              "/lib ['helper.py'] ['helper.py']\n"
              "helper /lib/helper.py\n"
              "5000 1472748214\n"  // every write is stamped 2016-09-01 16:43:34
              "['moved.txt', 'placeholder.txt'] False\n"
              "255 512\n");
    // The outside tools read the image file, so pending writes have to reach it before they start.
    filesystem_flush();
    // The echo puts the exit status into the captured text, where the next check looks for it.
    std::string fsck = shell_run("fsck.fat -n '" + path_ + "'; echo rc=$?");
    EXPECT_NE(fsck.find("rc=0"), std::string::npos) << fsck;
    // fsck.fat reports a bad free-cluster count as "Free cluster summary wrong", so the text is
    // checked as well as the status.
    EXPECT_EQ(fsck.find("wrong"), std::string::npos) << fsck;
    EXPECT_EQ(shell_run("MTOOLS_SKIP_CHECK=1 mtype -i '" + path_ + "' ::/lib/helper.py"), "NAME = \"helper\"\n");
    // Sorting makes the comparison independent of the order of the directory entries.
    EXPECT_EQ(shell_run("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + path_ + "' ::/sd | sort"),
              "::/sd/moved.txt\n::/sd/placeholder.txt\n");
}

// The volume has 10 open-file records: a file the program drops is closed (and its size
// written) by the collector.
TEST_F(InternalDrive, DroppedFilesAreClosedWhenCollected) {
    // Without the collector closing them, 25 dropped files would run out of the 10 records partway
    // through the loop. File i holds i bytes, so /f5 must show 5 and /f20 must show 20. The count
    // of names starting with 'f' leaves out .fseventsd, which starts with a dot.
    EXPECT_EQ(py("import gc\nstorage.remount('/', False)\n"
                 "for i in range(25):\n    open('/f%d' % i, 'w').write('x' * i)\n    gc.collect()\n"
                 "print(sum(1 for n in os.listdir('/') if n[0] == 'f'), os.stat('/f5')[6], os.stat('/f20')[6])\n"),
              "25 5 20\n");
}

TEST_F(InternalDrive, ProgramMountsEndWithTheRunAndTheDriveStays) {
    // The RAM disk has 256 blocks of 512 bytes, 128 KiB in all. Mounted at /sd it hides the
    // drive's own /sd directory, so only on_ram.txt is listed. Mounting over '/' fails with errno
    // 1, EPERM.
    EXPECT_EQ(py("class RamDisk:\n"
                 "    def __init__(self):\n        self.data = bytearray(256 * 512)\n"
                 "    def readblocks(self, n, buf):\n        buf[:] = self.data[n * 512 : n * 512 + len(buf)]\n"
                 "    def writeblocks(self, n, buf):\n        self.data[n * 512 : n * 512 + len(buf)] = buf\n"
                 "    def ioctl(self, op, arg):\n        return 256 if op == 4 else None\n"
                 "disk = RamDisk()\nstorage.VfsFat.mkfs(disk)\n"
                 "storage.mount(storage.VfsFat(disk), '/sd')\n"
                 "with open('/sd/on_ram.txt', 'w') as f:\n    f.write('ram')\n"
                 "print(os.listdir('/sd'), errno_of(storage.mount, storage.VfsFat(disk), '/'))\n"),
              "['on_ram.txt'] 1\n");
    // Same steps as between two program runs: the mount made by the program goes, and
    // placeholder.txt shows that /sd is the drive's directory again.
    xo_vfs_umount_heap_mounts();
    xo_vfs_init();
    EXPECT_EQ(py("print(os.listdir('/sd'), os.getcwd())\n"), "['placeholder.txt'] /\n");
}

}  // namespace
