// The virtual filesystem core: path lookup over the mount table, absolute paths, and the
// os functions, open() and import reaching filesystems written in Python.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extmod/vfs.h"
#include "py/objstr.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/settings.h"
#include "tests/vm/vm_support.h"

namespace {

using vmtest::VmTest;

// mount(fs, path): puts [fs] into the mount table at [path] directly, as the supervisor's
// own mounts do (storage.mount only takes FAT volumes).
xo_obj_t test_mount(xo_obj_t fs, xo_obj_t path) {
    size_t len;
    const char *p = (const char *)xo_obj_str_get_data(path, &len);
    // Allocated on the VM heap, which is why xo_vfs_umount_heap_mounts later removes these mounts
    // like those of a program.
    xo_vfs_mount_t *vfs = m_new_obj(xo_vfs_mount_t);
    // The entry keeps a pointer to its path, so it gets a copy of its own. The extra byte holds
    // the terminating zero, which vfs->len does not count: "/sd" has length 3.
    char *text = m_new(char, len + 1);
    std::memcpy(text, p, len + 1);
    vfs->str = text;
    vfs->len = len;
    vfs->obj = fs;
    xo_vfs_add_mount(vfs);
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_2(test_mount_obj, test_mount);

// A filesystem in Python that records each call it gets and answers from a dict of paths.
const char kFsClass[] = R"PY(
import os
log = []
class Fs:
    def __init__(self, name, files):
        self.name = name
        self.files = files
    def _note(self, *call):
        log.append((self.name,) + call)
    def stat(self, path):
        self._note('stat', path)
        if path in ('/', ''):
            return (0x4000, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        if path not in self.files:
            raise OSError(2)
        kind = 0x4000 if self.files[path] is None else 0x8000
        return (kind, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    def statvfs(self, path):
        self._note('statvfs', path)
        return (512, 512, 10, 5, 5, 0, 0, 0, 0, 255)
    def ilistdir(self, path):
        self._note('ilistdir', path)
        prefix = path.rstrip('/') + '/'
        for p in sorted(self.files):
            if p.startswith(prefix) and '/' not in p[len(prefix):]:
                yield (p[len(prefix):], 0x8000, 0, 0)
    def open(self, path, mode):
        self._note('open', path, mode)
        return 'file:' + self.name + path
    def mkdir(self, path): self._note('mkdir', path)
    def rmdir(self, path): self._note('rmdir', path)
    def remove(self, path): self._note('remove', path)
    def rename(self, a, b): self._note('rename', a, b)
    def chdir(self, path): self._note('chdir', path)
    def utime(self, path, t): self._note('utime', path, t)
    def umount(self): self._note('umount')
def show():
    for entry in log:
        print(entry)
    log.clear()
)PY";

// Fixture whose namespace offers mount(), the Fs class, its call log and show(). Tests mount Fs
// objects, run os calls, and compare the log to see which filesystem was called and with what
// path. show() clears the log, so each call prints only what came after the previous one.
class VfsCore : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        ns_ = new_namespace();
        xo_obj_dict_store(ns_, XO_OBJ_NEW_QSTR(qstr_from_str("mount")), (xo_obj_t)&test_mount_obj);
        // This also imports os into ns_, so the snippets of the tests use it without an import of
        // their own.
        ASSERT_EQ(run(kFsClass, ns_), "");
    }
    std::string py(const std::string &src) { return run(src, ns_); }
    xo_obj_dict_t *ns_ = nullptr;
};

// Mounts of plain markers (lookup never calls into them).
TEST_F(VfsCore, LookupPicksTheMountAndThePathInsideIt) {
    // The position in this array is also the marker's value and the number used in Case::mount.
    static const char *const mounts[] = {"/", "/sd", "/sd/deep"};
    xo_obj_t markers[3];
    for (int i = 0; i < 3; i++) {
        markers[i] = XO_OBJ_NEW_SMALL_INT(i);
        test_mount(markers[i], xo_obj_new_str_from_cstr(mounts[i]));
    }
    struct Case {
        const char *path;
        int mount;  // index, -1 virtual root, -2 none
        const char *rest;
    };
    // A mount matches only at a path boundary: "/sdcard/a" belongs to "/" although it begins with
    // "/sd", and "/sd/deeper" belongs to "/sd", not "/sd/deep". The mount point itself, with or
    // without a final slash, gives "/" as the inner path.
    static const Case cases[] = {
        {"/", -1, nullptr},          {"", -1, nullptr},
        {"/lib/x.py", 0, "/lib/x.py"}, {"/sd", 1, "/"},
        {"/sd/", 1, "/"},             {"/sd/a/b", 1, "/a/b"},
        {"/sdcard/a", 0, "/sdcard/a"}, {"/sd/deep", 2, "/"},
        {"/sd/deeper", 1, "/deeper"},  {"/sd/deep/x", 2, "/x"},
        {"rel/x", 0, "rel/x"},
    };
    for (const Case &c : cases) {
        const char *rest = nullptr;
        xo_vfs_mount_t *vfs = xo_vfs_lookup_path(c.path, &rest);
        // "/" and "" give the virtual root even though a filesystem is mounted at "/". There is no
        // entry to compare, so the loop moves on.
        if (c.mount == -1) {
            EXPECT_EQ(vfs, XO_VFS_ROOT) << c.path;
            continue;
        }
        // These two are fatal because the next check dereferences vfs, and neither special value
        // is a mount entry to read from.
        ASSERT_NE(vfs, XO_VFS_ROOT) << c.path;
        ASSERT_NE(vfs, XO_VFS_NONE) << c.path;
        EXPECT_EQ(vfs->obj, markers[c.mount]) << c.path;
        EXPECT_STREQ(rest, c.rest) << c.path;
    }
    // A relative path stays whole in the current mount.
    XO_STATE_VM(vfs_cur) = xo_vfs_find_mount("/sd", 3);
    const char *rest;
    // The same kind of name went to the "/" mount in the table above; only vfs_cur has changed.
    EXPECT_EQ(xo_vfs_lookup_path("x.py", &rest)->obj, markers[1]);
    EXPECT_STREQ(rest, "x.py");
    // Without a root mount, a path outside every mount has none.
    XO_STATE_VM(vfs_mount_table) = xo_vfs_find_mount("/sd/deep", 8);
    XO_STATE_VM(vfs_mount_table)->next = xo_vfs_find_mount("/sd", 3);
    // Ending the list after "/sd" is what drops the entry for "/".
    XO_STATE_VM(vfs_mount_table)->next->next = nullptr;
    EXPECT_EQ(xo_vfs_lookup_path("/lib", &rest), XO_VFS_NONE);
}

TEST_F(VfsCore, AbsolutePathsJoinTheCurrentDirectoryAndNormaliseDotDot) {
    struct Case {
        const char *cwd;  // null: unset
        const char *path;
        const char *abs;
    };
    // In these cases a path without ".." is only joined, so "/a/./b" keeps its dot. Once a ".."
    // element is present, "." elements, double slashes and a final slash go too. Climbing stops at
    // the root: "/lib" with "a/../../../b" goes through "/lib/a", "/lib", "/" and "/" again, then
    // gives "/b". The name "..b" is an ordinary one.
    static const Case cases[] = {
        {nullptr, "x.py", "/x.py"},      {"/lib", "x.py", "/lib/x.py"},
        {"/lib/", "x.py", "/lib/x.py"},  {nullptr, "/a/b/../c", "/a/c"},
        {nullptr, "/a/./b", "/a/./b"},   {nullptr, "/../x", "/x"},
        {nullptr, "/a/..", "/"},         {"/lib", "a/../../../b", "/b"},
        {"/lib", "./a/../b/./c", "/lib/b/c"}, {nullptr, "/a/..b", "/a/..b"},
        {nullptr, "/a//b/../c/", "/a/c"},
    };
    for (const Case &c : cases) {
        // Set directly instead of through os.chdir, so no filesystem has to be mounted. An unset
        // directory acts as "/".
        XO_STATE_VM(cwd_path) = c.cwd == nullptr ? XO_OBJ_NULL : xo_obj_new_str_from_cstr(c.cwd);
        EXPECT_STREQ(xo_obj_str_get_str(common_hal_os_path_abspath(c.path)), c.abs) << c.path;
    }
}

TEST_F(VfsCore, OsFunctionsCallTheHoldingMountWithThePathInsideIt) {
    // Paths below /sd reach S with that prefix removed, so '/sd/f.txt' arrives as '/f.txt'.
    // Relative names differ by function: open hands 'a.py' on as it is, relying on the earlier
    // chdir inside the filesystem, while mkdir, utime and the like get '/lib/new' or '/lib/a.py'.
    // os.stat('/') leaves no log entry because the virtual root answers it, yet os.listdir('/')
    // does reach R.
    EXPECT_EQ(py("root = Fs('R', {'/lib': None, '/lib/a.py': 1, '/sd': None})\n"
                 "sd = Fs('S', {'/f.txt': 1})\n"
                 "mount(root, '/')\nmount(sd, '/sd')\n"
                 "print(os.listdir('/'), os.listdir('/sd'), os.listdir('/lib'))\n"
                 "print(os.stat('/'), os.stat('/sd/f.txt')[0])\n"
                 "os.chdir('/lib')\nprint(os.getcwd())\n"
                 "print(open('a.py'), open('/sd/f.txt', 'rb'))\n"
                 "os.mkdir('new')\nos.remove('/sd/f.txt')\nos.rmdir('/lib/old')\n"
                 "os.rename('/sd/a', '/sd/b')\nos.utime('a.py', (1, 2))\n"
                 "print(os.statvfs('/sd')[9])\n"
                 "show()\n"),
              "['lib', 'sd'] ['f.txt'] ['a.py']\n"
              "(16384, 0, 0, 0, 0, 0, 0, 0, 0, 0) 32768\n"
              "/lib\n"
              "file:Ra.py file:S/f.txt\n"
              "255\n"
              "('R', 'ilistdir', '/')\n('S', 'ilistdir', '/')\n('R', 'ilistdir', '/lib')\n"
              "('S', 'stat', '/f.txt')\n"
              "('R', 'chdir', '/lib')\n"
              "('R', 'open', 'a.py', 'r')\n('S', 'open', '/f.txt', 'rb')\n"
              "('R', 'mkdir', '/lib/new')\n('S', 'remove', '/f.txt')\n('R', 'rmdir', '/lib/old')\n"
              "('S', 'rename', '/a', '/b')\n('R', 'utime', '/lib/a.py', (1, 2))\n"
              "('S', 'statvfs', '/')\n");
}

TEST_F(VfsCore, ChdirIntoAMountMakesItCurrentForRelativeNames) {
    // The final slash of '/sd/' is gone from getcwd, and S is told to change to its own root, '/'.
    // After that the bare name 'x' goes to S; changing back to '/' sends 'y' to R.
    EXPECT_EQ(py("root = Fs('R', {})\nsd = Fs('S', {})\nmount(root, '/')\nmount(sd, '/sd')\n"
                 "os.chdir('/sd/')\nprint(os.getcwd(), open('x'))\n"
                 "os.chdir('/')\nprint(os.getcwd(), open('y'))\nshow()\n"),
              "/sd file:Sx\n/ file:Ry\n"
              "('S', 'chdir', '/')\n('S', 'open', 'x', 'r')\n('R', 'chdir', '/')\n('R', 'open', 'y', 'r')\n");
}

// At first only /sd is mounted, so '/lib' has no holder and '/' is purely virtual, with a statvfs
// of zeros and a name limit of 96. The second mount(sd, '/sd') puts an entry for it ahead of the
// one for '/'. The 17s come from the core, since Fs.mkdir raises nothing, and the rename fails
// because its two paths lie on different mounts. The last 2 is the OSError that Fs.stat raises.
TEST_F(VfsCore, ErrorsOfTheMountTable) {
    // Each line: what it does, then the errno it raised.
    // The root mount is mounted first, as the supervisor does, so it is the last entry.
    EXPECT_EQ(py("root = Fs('R', {})\nsd = Fs('S', {})\nmount(sd, '/sd')\n"
                 "def errno_of(f, *a):\n"
                 "    try:\n        f(*a)\n    except OSError as e:\n        return e.errno\n"
                 "print(errno_of(os.listdir, '/lib'), errno_of(open, '/lib/x'))\n"  // no mount: ENODEV
                 "print(errno_of(os.listdir, '/'), errno_of(open, '/'))\n"          // virtual root: EPERM
                 "print(os.statvfs('/'))\n"
                 "mount(root, '/')\nmount(sd, '/sd')\n"
                 "print(errno_of(os.mkdir, '/'), errno_of(os.mkdir, '/sd'))\n"      // EEXIST
                 "print(errno_of(os.rename, '/sd/a', '/b'))\n"                       // EPERM
                 "print(errno_of(os.stat, '/sd/missing'))\n"),                       // the fs's own
              "19 19\n1 1\n(0, 0, 0, 0, 0, 0, 0, 0, 0, 96)\n17 17\n1\n2\n");
}

TEST_F(VfsCore, OpenChecksNothingButPassesModeAndIgnoresBufferingAndEncoding) {
    // Fs has no files here, yet both opens succeed, because the core does not look a file up
    // before calling open. The log shows that only path and mode are passed on, whether given by
    // position or by keyword.
    EXPECT_EQ(py("mount(Fs('R', {}), '/')\n"
                 "print(open('/a', 'w', -1, 'utf-8'), open(file='/b', mode='ab', buffering=0))\n"
                 "show()\n"),
              "file:R/a file:R/b\n('R', 'open', '/a', 'w')\n('R', 'open', '/b', 'ab')\n");
}

TEST_F(VfsCore, ImportStatAsksTheFilesystemsStat) {
    ASSERT_EQ(py("mount(Fs('R', {'/lib': None, '/lib/m.py': 1}), '/')\n"), "");
    EXPECT_EQ(xo_vfs_import_stat("/lib"), XO_IMPORT_STAT_DIR);
    EXPECT_EQ(xo_vfs_import_stat("/lib/m.py"), XO_IMPORT_STAT_FILE);
    // Fs.stat raises OSError(2) here, and the lookup has to turn it into "does not exist" instead
    // of letting it escape into C++.
    EXPECT_EQ(xo_vfs_import_stat("/lib/none.py"), XO_IMPORT_STAT_NO_EXIST);
    // The virtual root answers without asking Fs.stat, which would have reported a directory.
    EXPECT_EQ(xo_vfs_import_stat("/"), XO_IMPORT_STAT_NO_EXIST);
    // Each exception handler pushed during the calls must be popped again, also after the raising
    // one. One left behind would point into a stack frame that has already returned.
    EXPECT_EQ(XO_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(VfsCore, UmountUnlinksCallsUmountAndLeavesTheVirtualRoot) {
    // The show() at the end empties the log, so the checks below see nothing but umount calls.
    EXPECT_EQ(py("root = Fs('R', {})\nsd = Fs('S', {})\nmount(root, '/')\nmount(sd, '/sd')\n"
                 "os.chdir('/sd')\nshow()\n"),
              "('S', 'chdir', '/')\n");
    xo_vfs_mount_t *sd = xo_vfs_find_mount("/sd", 3);
    ASSERT_NE(sd, nullptr);
    xo_vfs_umount(xo_obj_new_str_from_cstr("/sd"));
    EXPECT_EQ(xo_vfs_find_mount("/sd", 3), nullptr);
    // /sd was the current mount, so vfs_cur has to move off the entry that was just unlinked.
    EXPECT_EQ(XO_STATE_VM(vfs_cur), XO_VFS_ROOT);
    EXPECT_EQ(py("show()\n"), "('S', 'umount')\n");
    // Program mounts (on the heap) all go at the end of a run.
    xo_vfs_umount_heap_mounts();
    EXPECT_EQ(XO_STATE_VM(vfs_mount_table), nullptr);
    // Only R is told now; S had its umount call above and must not get a second one.
    EXPECT_EQ(py("show()\n"), "('R', 'umount')\n");
}

}  // namespace

// The settings file of the getenv test, as a memory source.
const char kSettings[] = "A = \"x y\"\nB = 12 # comment\nBAD = \"\xff\"\n[table]\nC = 1\n";

bool open_test_settings(xo_reader_t *reader) {
    // The length leaves out the literal's terminating zero, which is not part of the settings
    // text. Each call starts a new reader at the beginning.
    xo_reader_new_mem(reader, (const uint8_t *)kSettings, sizeof(kSettings) - 1, 0);
    return true;
}

TEST_F(VfsCore, GetenvGivesTheSettingsTextOrTheDefault) {
    settings_set_source(open_test_settings);
    // A loses its quotes, and B comes back as the text '12' without its comment. C is not found
    // because it stands under [table], and BAD gives None because the byte 0xFF is not valid
    // UTF-8. The missing Z takes its default 5, while A ignores the default 0.
    EXPECT_EQ(py("print(repr(os.getenv('A')), repr(os.getenv('B')), os.getenv('C'), os.getenv('Z', 5),"
                 " os.getenv('BAD'), os.getenv(key='A', default=0))\n"),
              "'x y' '12' None 5 None x y\n");
    // The source is global and the fixture does not reset it, so without this later tests would
    // still read kSettings.
    settings_set_source(nullptr);
    EXPECT_EQ(py("print(os.getenv('A'))\n"), "None\n");
}
