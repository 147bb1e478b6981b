// VfsFat: a FAT volume on a block device as a mountable filesystem: construction and
// formatting, the directory and name operations, stat, the label and the permission rules.
#include "extmod/vfs_fat.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/sequence.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/xoerrno.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/translate/translate.h"

// ---- Results and locking ----------------------------------------------------------------------

int xo_vfs_fat_errno(tfat_result_t res) {
    // Indexed by the library's result code, so the entries must stay in the order of the codes.
    // Each entry is one byte, which makes sizeof the number of entries in the range test below.
    static const uint8_t table[] = {
        0,                // FR_OK
        XO_EIO,           // FR_DISK_ERR
        XO_EIO,           // FR_INT_ERR
        XO_EBUSY,         // FR_NOT_READY
        XO_ENOENT,        // FR_NO_FILE
        XO_ENOENT,        // FR_NO_PATH
        XO_EINVAL,        // FR_INVALID_NAME
        XO_EACCES,        // FR_DENIED
        XO_EEXIST,        // FR_EXIST
        XO_EINVAL,        // FR_INVALID_OBJECT
        XO_EROFS,         // FR_WRITE_PROTECTED
        XO_ENODEV,        // FR_INVALID_DRIVE
        XO_ENODEV,        // FR_NOT_ENABLED
        XO_ENODEV,        // FR_NO_FILESYSTEM
        XO_EIO,           // FR_MKFS_ABORTED
        XO_EIO,           // FR_TIMEOUT
        XO_EIO,           // FR_LOCKED
        XO_ENOMEM,        // FR_NOT_ENOUGH_CORE
        XO_EMFILE,        // FR_TOO_MANY_OPEN_FILES
        XO_EINVAL,        // FR_INVALID_PARAMETER
    };
    // The cast turns a negative code into a huge index, so codes outside the table on either side
    // become EIO.
    return (size_t)res < sizeof table ? (int)table[res] : (int)XO_EIO;
}

void xo_vfs_fat_check(tfat_result_t res, xo_obj_t path) {
    if (res == FR_OK) {
        return;
    }
    // Operations on a whole volume pass null and get an error without a file name. Since this
    // function raises, callers that took the volume lock must release it before calling.
    if (path == XO_OBJ_NULL) {
        xo_raise_OSError(xo_vfs_fat_errno(res));
    }
    xo_raise_OSError_errno_str(xo_vfs_fat_errno(res), path);
}

// The internal drive's volume is shared with the USB host's thread: every library call on
// it holds the volume lock. Calls on it never raise (its device is native), so the lock is
// never skipped by a jump.
void xo_vfs_fat_lock(fs_user_mount_t *vfs) {
    // The volume is recognised by the address of its record; for other volumes both functions do
    // nothing.
    if (vfs == filesystem_tarnlight()) {
        filesystem_lock_volume();
    }
}

void xo_vfs_fat_unlock(fs_user_mount_t *vfs) {
    // Must stay the same test as in xo_vfs_fat_lock, or a lock would be left held or released
    // without having been taken.
    if (vfs == filesystem_tarnlight()) {
        filesystem_unlock_volume();
    }
}

bool xo_vfs_fat_writable_by_python(const fs_user_mount_t *vfs) {
    // Programs are refused only when 0x10 and 0x20 are both set and 0x80 is not: flags 0x30
    // refuse, while 0x10, 0x20 or 0xB0 allow.
    return xo_vfs_blockdev_writable_by_python(vfs->blockdev.flags);
}

static void check_writable(const fs_user_mount_t *vfs) {
    // The methods that change the volume call this before they take the volume lock, because it
    // leaves by raising.
    if (!xo_vfs_fat_writable_by_python(vfs)) {
        xo_raise_OSError(XO_EROFS);
    }
}

static fs_user_mount_t *self_of(xo_obj_t self) {
    return (fs_user_mount_t *)self;
}

// ---- Construction and formatting ----------------------------------------------------------

static tfat_result_t mount_volume(fs_user_mount_t *vfs) {
    xo_vfs_fat_lock(vfs);
    // The mount record is handed over together with the disk operations, so that they can reach
    // its block device. The result is returned rather than raised, because the constructor accepts
    // FR_NO_FILESYSTEM.
    tfat_result_t res = tfat_mount(&vfs->fatfs, &xo_vfs_fat_disk_ops, vfs, 0);
    xo_vfs_fat_unlock(vfs);
    return res;
}

// VfsFat(block_device): mounts the volume found on the device; a device without one gets
// flag 0x08 (mount(mkfs=True) or mkfs() can make one).
static xo_obj_t vfs_fat_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 1, false));
    fs_user_mount_t *vfs = xo_obj_malloc(fs_user_mount_t, type);
    // Assigned before the device is bound, because xo_vfs_blockdev_init only adds
    // XO_BLOCKDEV_FLAG_HAVE_IOCTL to the flags it finds.
    vfs->blockdev.flags = XO_BLOCKDEV_FLAG_FREE_OBJ;
    // Python devices are lent buffers of block count times this size, so it has to equal the
    // library's sector size.
    vfs->blockdev.block_size = TFAT_SECTOR_SIZE;
    xo_vfs_blockdev_init(&vfs->blockdev, args[0]);
    tfat_result_t res = mount_volume(vfs);
    // Only a missing volume is tolerated, so that an unformatted device can still become an object
    // to format. Other failures, such as a read error, raise and no object is returned.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= XO_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else {
        xo_vfs_fat_check(res, XO_OBJ_NULL);
    }
    return (xo_obj_t)vfs;
}

// Makes a FAT12/16 volume without a partition table or, when the device is too big for
// that, a FAT32 volume behind a boot record.
static void make_filesystem(fs_user_mount_t *vfs) {
    // One sector of scratch memory on the stack, used by both attempts.
    uint8_t work[TFAT_SECTOR_SIZE];
    tfat_mkfs_opts_t opts = {};
    opts.fmt = TFAT_FMT_FAT12 | TFAT_FMT_FAT16 | TFAT_FMT_SFD;
    tfat_result_t res = tfat_mkfs(&xo_vfs_fat_disk_ops, vfs, &opts, work, sizeof work);
    // Only this result leads to the FAT32 attempt; another failure, for example a write error,
    // goes straight to the check below.
    if (res == FR_MKFS_ABORTED) {
        opts.fmt = TFAT_FMT_FAT32;
        res = tfat_mkfs(&xo_vfs_fat_disk_ops, vfs, &opts, work, sizeof work);
    }
    xo_vfs_fat_check(res, XO_OBJ_NULL);
}

// VfsFat.mkfs(block_device): a new volume on the device.
static xo_obj_t vfs_fat_mkfs(xo_obj_t bdev) {
    xo_obj_t args[1] = {bdev};
    // The constructor is reused to bind the device's methods and accepts a device without a
    // volume. The object is dropped after formatting, so the new volume is not mounted here.
    fs_user_mount_t *vfs = (fs_user_mount_t *)vfs_fat_make_new(&xo_fat_vfs_type, 1, 0, args);
    make_filesystem(vfs);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(vfs_fat_mkfs_fun_obj, vfs_fat_mkfs);
static const xo_obj_static_class_method_t vfs_fat_mkfs_obj = {{&xo_type_staticmethod}, &vfs_fat_mkfs_fun_obj};

// mount(readonly, mkfs): readonly is the USB side's write permission; a device without a
// volume needs mkfs.
static xo_obj_t vfs_fat_mount(xo_obj_t self, xo_obj_t readonly, xo_obj_t mkfs) {
    fs_user_mount_t *vfs = self_of(self);
    // The flag decides between the two sides only together with 0x20. With that set, a true
    // [readonly] gives 0x30 and programs are refused; a false one leaves 0x20 and the USB host is
    // refused.
    if (xo_obj_is_true(readonly)) {
        vfs->blockdev.flags |= BLOCKDEV_USB_WRITABLE;
    } else {
        // The operator ~ works on a promoted int, so the cast brings the mask back to the 16 bits
        // of the flags.
        vfs->blockdev.flags &= (uint16_t)~BLOCKDEV_USB_WRITABLE;
    }
    // The flag change above is already in place when this part raises.
    if (vfs->blockdev.flags & XO_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        if (!xo_obj_is_true(mkfs)) {
            xo_raise_OSError(XO_ENODEV);
        }
        make_filesystem(vfs);
        // The constructor's attempt found no volume, so the freshly made one has to be mounted
        // now. The flag is cleared last: if formatting or mounting fails, a later call with mkfs
        // can try again.
        xo_vfs_fat_check(mount_volume(vfs), XO_OBJ_NULL);
        vfs->blockdev.flags &= (uint16_t)~XO_BLOCKDEV_FLAG_NO_FILESYSTEM;
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

static xo_obj_t vfs_fat_umount(xo_obj_t self) {
    (void)self;
    // Nothing is done here, but xo_vfs_umount looks this method up on each filesystem object it
    // unmounts, so it has to exist.
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(vfs_fat_umount_obj, vfs_fat_umount);

// ---- Directory listing --------------------------------------------------------------------

// The iterator of ilistdir: an open directory record, closed at the end (or when the
// iterator is collected). [is_str] gives names as str, else bytes.
typedef struct _vfs_fat_ilistdir_t {
    xo_obj_base_t base;
    // This and the finaliser are set per object by vfs_fat_ilistdir, since the iterator's type is
    // a general one that knows nothing of FAT.
    xo_fun_1_t iternext;
    xo_fun_1_t finaliser;
    bool is_str;
    // True while [dir] still has to be given back to the library.
    bool open;
    fs_user_mount_t *vfs;
    tfat_dir_t dir;
} vfs_fat_ilistdir_t;

static void ilistdir_close(vfs_fat_ilistdir_t *it) {
    // Both the end of the listing and the finaliser come here. Clearing [open] on the first visit
    // keeps the directory from being closed twice.
    if (it->open) {
        it->open = false;
        xo_vfs_fat_lock(it->vfs);
        (void)tfat_closedir(&it->dir);
        xo_vfs_fat_unlock(it->vfs);
    }
}

static xo_obj_t ilistdir_next(xo_obj_t self) {
    vfs_fat_ilistdir_t *it = (vfs_fat_ilistdir_t *)self;
    if (!it->open) {
        return XO_OBJ_STOP_ITERATION;
    }
    // The record is big (a long name): keep it off the collected heap.
    static tfat_info_t info;
    // The lock covers just the library call; the objects below are made after it is released,
    // because allocation can raise.
    xo_vfs_fat_lock(it->vfs);
    tfat_result_t res = tfat_readdir(&it->dir, &info);
    xo_vfs_fat_unlock(it->vfs);
    // An empty name marks the end of the directory. A failed read ends the listing in the same
    // way, without an exception, and the directory is closed at once instead of waiting for the
    // collector.
    if (res != FR_OK || info.name[0] == '\0') {
        ilistdir_close(it);
        return XO_OBJ_STOP_ITERATION;
    }
    size_t len = std::strlen(info.name);
    // The type field uses the same values as the mode in stat(): 0x4000 for a directory, 0x8000
    // for a file.
    xo_obj_t t[4] = {
        it->is_str ? xo_obj_new_str(info.name, len) : xo_obj_new_bytes((const byte *)info.name, len),
        XO_OBJ_NEW_SMALL_INT((info.attr & TFAT_AM_DIR) ? 0x4000 : 0x8000), XO_OBJ_NEW_SMALL_INT(0),
        xo_obj_new_int_from_uint(info.size)};
    return xo_obj_new_tuple(4, t);
}

static xo_obj_t ilistdir_del(xo_obj_t self) {
    ilistdir_close((vfs_fat_ilistdir_t *)self);
    return xo_const_none;
}

// ilistdir(path=""): an iterator of (name, type, 0, size).
static xo_obj_t vfs_fat_ilistdir(size_t n_args, const xo_obj_t *args) {
    fs_user_mount_t *vfs = self_of(args[0]);
    xo_obj_t path = n_args > 1 ? args[1] : XO_OBJ_NEW_QSTR(XO_QSTR_);
    vfs_fat_ilistdir_t *it = xo_obj_malloc_with_finaliser(vfs_fat_ilistdir_t, &xo_type_polymorph_iter_with_finaliser);
    it->iternext = ilistdir_next;
    it->finaliser = ilistdir_del;
    // A bytes path gives bytes names; a str path, or none at all, gives str names.
    it->is_str = xo_obj_get_type(path) != &xo_type_bytes;
    it->vfs = vfs;
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = tfat_opendir(&vfs->fatfs, &it->dir, xo_obj_str_get_str(path));
    xo_vfs_fat_unlock(vfs);
    xo_vfs_fat_check(res, path);
    it->open = true;
    return (xo_obj_t)it;
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_ilistdir_obj, 1, 2, vfs_fat_ilistdir);

// ---- Names --------------------------------------------------------------------------------

// Runs [op] on [path] of [self]'s volume under its lock; raises the mapped error.
static void path_op(xo_obj_t self, xo_obj_t path, tfat_result_t (*op)(tfat_volume_t *, const char *)) {
    fs_user_mount_t *vfs = self_of(self);
    // The text is fetched before the lock is taken, because a path of the wrong type raises and
    // would leave the volume locked. [op] can be any library call that takes just a volume and a
    // path, such as tfat_mkdir, tfat_unlink or tfat_chdir.
    const char *p = xo_obj_str_get_str(path);
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = op(&vfs->fatfs, p);
    xo_vfs_fat_unlock(vfs);
    xo_vfs_fat_check(res, path);
}

// The attributes of [path], or the library's failure.
static tfat_result_t stat_attr(fs_user_mount_t *vfs, const char *path, tfat_info_t *info) {
    // Gives back the library's result without raising, which lets the import hook use it as well
    // as the Python methods.
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = tfat_stat(&vfs->fatfs, path, info);
    xo_vfs_fat_unlock(vfs);
    return res;
}

static xo_obj_t vfs_fat_mkdir(xo_obj_t self, xo_obj_t path) {
    check_writable(self_of(self));
    path_op(self, path, tfat_mkdir);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(vfs_fat_mkdir_obj, vfs_fat_mkdir);

// Removes the file (want_dir false) or directory (true) [path]; the other kind is refused
// with EISDIR or ENOTDIR.
static void remove_entry(xo_obj_t self, xo_obj_t path, bool want_dir) {
    fs_user_mount_t *vfs = self_of(self);
    check_writable(vfs);
    // Static to keep the large record off the stack. Its content is good only until the next call,
    // so it is used right away.
    static tfat_info_t info;
    tfat_result_t res = stat_attr(vfs, xo_obj_str_get_str(path), &info);
    xo_vfs_fat_check(res, path);
    bool is_dir = (info.attr & TFAT_AM_DIR) != 0;
    // remove() on a directory has is_dir true and want_dir false and raises EISDIR; rmdir() on a
    // file is the reverse and raises ENOTDIR. The test is needed because the same tfat_unlink
    // below serves both kinds.
    if (is_dir != want_dir) {
        xo_raise_OSError_errno_str(is_dir ? XO_EISDIR : XO_ENOTDIR, path);
    }
    path_op(self, path, tfat_unlink);
}

static xo_obj_t vfs_fat_remove(xo_obj_t self, xo_obj_t path) {
    remove_entry(self, path, false);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(vfs_fat_remove_obj, vfs_fat_remove);

static xo_obj_t vfs_fat_rmdir(xo_obj_t self, xo_obj_t path) {
    remove_entry(self, path, true);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(vfs_fat_rmdir_obj, vfs_fat_rmdir);

// rename(old, new): an existing file at [new] is replaced; an existing directory is not.
static xo_obj_t vfs_fat_rename(xo_obj_t self, xo_obj_t old_in, xo_obj_t new_in) {
    fs_user_mount_t *vfs = self_of(self);
    check_writable(vfs);
    const char *old_path = xo_obj_str_get_str(old_in);
    const char *new_path = xo_obj_str_get_str(new_in);
    // One lock spans the whole sequence, so on the shared drive the USB thread cannot step in
    // between removing the old target and the second rename.
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = tfat_rename(&vfs->fatfs, old_path, new_path);
    // Only a name that is already taken leads to the replacement. When the target is a directory,
    // or cannot be examined or removed, res stays FR_EXIST and the caller gets EEXIST.
    if (res == FR_EXIST) {
        static tfat_info_t info;
        if (tfat_stat(&vfs->fatfs, new_path, &info) == FR_OK && !(info.attr & TFAT_AM_DIR) &&
            tfat_unlink(&vfs->fatfs, new_path) == FR_OK) {
            res = tfat_rename(&vfs->fatfs, old_path, new_path);
        }
    }
    xo_vfs_fat_unlock(vfs);
    xo_vfs_fat_check(res, old_in);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_3(vfs_fat_rename_obj, vfs_fat_rename);

static xo_obj_t vfs_fat_chdir(xo_obj_t self, xo_obj_t path) {
    // Moves the volume's own current directory. xo_vfs_lookup_path passes relative paths through
    // unchanged, so this is the directory they start from. Nothing is written, hence no permission
    // check.
    path_op(self, path, tfat_chdir);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(vfs_fat_chdir_obj, vfs_fat_chdir);

static xo_obj_t vfs_fat_getcwd(xo_obj_t self) {
    fs_user_mount_t *vfs = self_of(self);
    // Receives the path as the volume sees it, without the mount path in front.
    char buf[256];
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = tfat_getcwd(&vfs->fatfs, buf, sizeof buf);
    xo_vfs_fat_unlock(vfs);
    xo_vfs_fat_check(res, XO_OBJ_NULL);
    return xo_obj_new_str_from_cstr(buf);
}
static XO_DEFINE_CONST_FUN_OBJ_1(vfs_fat_getcwd_obj, vfs_fat_getcwd);

// ---- Times and stat -----------------------------------------------------------------------

// Seconds since 1970 of a FAT date and time.
static uint32_t fat_seconds(uint16_t date, uint16_t time) {
    // The date holds years since 1980 in its top 7 bits, then 4 bits of month and 5 of day; the
    // time holds 5 bits of hour, 6 of minute and 5 counting steps of two seconds. Date 0x2821 is
    // year 20, month 1, day 1, so 2000-01-01.
    return timeutils_seconds_since_1970(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
                                        time >> 11, (time >> 5) & 0x3F, 2 * (time & 0x1F));
}

// stat(path): (mode, 0, 0, 0, 0, 0, size, time, time, time).
static xo_obj_t vfs_fat_stat(xo_obj_t self, xo_obj_t path) {
    fs_user_mount_t *vfs = self_of(self);
    const char *p = xo_obj_str_get_str(path);
    static tfat_info_t info;
    // The root is answered without the library, as it has no directory entry of its own on a FAT
    // volume.
    if (p[0] == '\0' || (p[0] == '/' && p[1] == '\0')) {
        info.attr = TFAT_AM_DIR;
        info.size = 0;
        // A fixed date stands in for the root's: 20 << 9 is 0x2800, month 1 adds 0x20 and day 1
        // adds 1, giving 0x2821, or 2000-01-01.
        info.date = (uint16_t)((2000 - 1980) << 9 | 1 << 5 | 1);
        info.time = 0;
    } else {
        tfat_result_t res = stat_attr(vfs, p, &info);
        // While gc_alloc_possible() is false, a failure comes back as None instead of an
        // exception, so a caller in that state has to test for None.
        if (res != FR_OK && !gc_alloc_possible()) {
            return xo_const_none;
        }
        xo_vfs_fat_check(res, path);
    }
    // One value fills all three time fields, as the info record supplies a single date and time.
    xo_obj_t seconds = xo_obj_new_int_from_uint(fat_seconds(info.date, info.time));
    xo_obj_t t[10] = {XO_OBJ_NEW_SMALL_INT((info.attr & TFAT_AM_DIR) ? 0x4000 : 0x8000),
                      XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0),
                      XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0),
                      xo_obj_new_int_from_uint(info.size), seconds, seconds, seconds};
    return xo_obj_new_tuple(10, t);
}
static XO_DEFINE_CONST_FUN_OBJ_2(vfs_fat_stat_obj, vfs_fat_stat);

// statvfs(path): (bsize, frsize, blocks, bfree, bavail, 0, 0, 0, 0, 255) in clusters.
static xo_obj_t vfs_fat_statvfs(xo_obj_t self, xo_obj_t path) {
    (void)path;
    fs_user_mount_t *vfs = self_of(self);
    uint32_t nfree = 0;
    xo_vfs_fat_lock(vfs);
    // Checked before the volume's size fields are used below, so a volume that cannot be read
    // raises instead of reporting numbers.
    tfat_result_t res = tfat_getfree(&vfs->fatfs, &nfree);
    xo_vfs_fat_unlock(vfs);
    xo_vfs_fat_check(res, XO_OBJ_NULL);
    xo_obj_t bsize = xo_obj_new_int_from_uint((xo_uint_t)vfs->fatfs.csize * TFAT_SECTOR_SIZE);
    // The first two FAT entries are reserved and stand for no cluster, so a table of 1002 entries
    // describes 1000 clusters. Free and available blocks are the same number.
    xo_obj_t t[10] = {bsize, bsize, xo_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2),
                      xo_obj_new_int_from_uint(nfree), xo_obj_new_int_from_uint(nfree),
                      XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0),
                      XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(255)};
    return xo_obj_new_tuple(10, t);
}
static XO_DEFINE_CONST_FUN_OBJ_2(vfs_fat_statvfs_obj, vfs_fat_statvfs);

// utime(path, (atime, mtime)): the modification time, as a FAT date and time.
static xo_obj_t vfs_fat_utime(xo_obj_t self, xo_obj_t path, xo_obj_t times) {
    fs_user_mount_t *vfs = self_of(self);
    check_writable(vfs);
    if (!xo_obj_type_is(times, &xo_type_tuple)) {
        xo_raise_TypeError(XO_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    xo_obj_t *items;
    xo_obj_get_array_fixed_n(times, 2, &items);
    // Both items must be integers, although only the second, the modification time, is used.
    if (!xo_obj_is_int(items[0]) || !xo_obj_is_int(items[1])) {
        xo_raise_TypeError(XO_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time((uint32_t)xo_obj_get_int_truncated(items[1]), &tm);
    // The packing that fat_seconds undoes, with the date in the upper 16 bits. 2000-01-01 00:00:10
    // becomes 0x28210005. Seconds are halved, so an odd second is lost: 11 is stored as 5 and
    // reads back as 10.
    uint32_t fattime = (uint32_t)(tm.tm_year - 1980) << 25 | (uint32_t)tm.tm_mon << 21 |
                       (uint32_t)tm.tm_mday << 16 | (uint32_t)tm.tm_hour << 11 |
                       (uint32_t)tm.tm_min << 5 | (uint32_t)(tm.tm_sec / 2);
    const char *p = xo_obj_str_get_str(path);
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = tfat_utime(&vfs->fatfs, p, fattime);
    xo_vfs_fat_unlock(vfs);
    xo_vfs_fat_check(res, path);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_3(vfs_fat_utime_obj, vfs_fat_utime);

// ---- Properties ---------------------------------------------------------------------------

static xo_obj_t vfs_fat_get_readonly(xo_obj_t self) {
    // Seen from the program's side: true means that programs may not write, whatever the USB host
    // may do.
    return xo_obj_new_bool(!xo_vfs_fat_writable_by_python(self_of(self)));
}
static XO_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_readonly_obj, vfs_fat_get_readonly);
static XO_DEFINE_CONST_PROPERTY_GET(vfs_fat_readonly_obj, vfs_fat_get_readonly_obj);

static xo_obj_t vfs_fat_get_label(xo_obj_t self) {
    fs_user_mount_t *vfs = self_of(self);
    // A FAT label has at most 11 characters, plus the terminator.
    char label[12];
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = tfat_getlabel(&vfs->fatfs, label, nullptr);
    xo_vfs_fat_unlock(vfs);
    xo_vfs_fat_check(res, XO_OBJ_NULL);
    return xo_obj_new_str_from_cstr(label);
}
static XO_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_label_obj, vfs_fat_get_label);

static xo_obj_t vfs_fat_set_label(xo_obj_t self, xo_obj_t label) {
    fs_user_mount_t *vfs = self_of(self);
    check_writable(vfs);
    // Fetched ahead of the lock, since a label that is not a string raises.
    const char *text = xo_obj_str_get_str(label);
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = tfat_setlabel(&vfs->fatfs, text);
    xo_vfs_fat_unlock(vfs);
    // check_writable looks only at the flags, so the library can still report write protection,
    // and that case gets a readable message instead of a bare error number.
    if (res == FR_WRITE_PROTECTED) {
        xo_raise_OSError_msg(XO_ERROR_TEXT("Read-only filesystem"));
    }
    xo_vfs_fat_check(res, XO_OBJ_NULL);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(vfs_fat_set_label_obj, vfs_fat_set_label);
static XO_DEFINE_CONST_PROPERTY_GETSET(vfs_fat_label_obj, vfs_fat_get_label_obj, vfs_fat_set_label_obj);

// ---- The type -----------------------------------------------------------------------------

static xo_import_stat_t vfs_fat_import_stat(xo_obj_t self, const char *path) {
    static tfat_info_t info;
    // The root needs no lookup, as in vfs_fat_stat.
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        return XO_IMPORT_STAT_DIR;
    }
    // Whatever the failure, the answer is "does not exist": the hook must not raise, because
    // xo_vfs_import_stat calls it without a handler.
    if (stat_attr(self_of(self), path, &info) != FR_OK) {
        return XO_IMPORT_STAT_NO_EXIST;
    }
    return (info.attr & TFAT_AM_DIR) ? XO_IMPORT_STAT_DIR : XO_IMPORT_STAT_FILE;
}

void xo_vfs_fat_sync(xo_obj_t self) {
    fs_user_mount_t *vfs = self_of(self);
    // The library's result is dropped, so a failed flush is not reported to the caller.
    xo_vfs_fat_lock(vfs);
    (void)tfat_volume_sync(&vfs->fatfs);
    xo_vfs_fat_unlock(vfs);
}

// xo_vfs_import_stat asks for a record with this name; finding it, it calls the hook directly and
// skips the Python stat() method.
static const xo_vfs_proto_t vfs_fat_proto = {XO_QSTR_vfs, vfs_fat_import_stat, xo_vfs_fat_sync};

// xo_vfs_proxy_call finds methods here by name, so open, stat and umount must keep the names and
// argument counts that the mount layer uses. readonly and label are properties, not functions.
static const xo_rom_map_elem_t vfs_fat_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_mkfs), XO_ROM_PTR(&vfs_fat_mkfs_obj)},
    {XO_ROM_QSTR(XO_QSTR_open), XO_ROM_PTR(&xo_vfs_fat_open_obj)},
    {XO_ROM_QSTR(XO_QSTR_ilistdir), XO_ROM_PTR(&vfs_fat_ilistdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_mkdir), XO_ROM_PTR(&vfs_fat_mkdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_rmdir), XO_ROM_PTR(&vfs_fat_rmdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_chdir), XO_ROM_PTR(&vfs_fat_chdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_getcwd), XO_ROM_PTR(&vfs_fat_getcwd_obj)},
    {XO_ROM_QSTR(XO_QSTR_remove), XO_ROM_PTR(&vfs_fat_remove_obj)},
    {XO_ROM_QSTR(XO_QSTR_rename), XO_ROM_PTR(&vfs_fat_rename_obj)},
    {XO_ROM_QSTR(XO_QSTR_stat), XO_ROM_PTR(&vfs_fat_stat_obj)},
    {XO_ROM_QSTR(XO_QSTR_statvfs), XO_ROM_PTR(&vfs_fat_statvfs_obj)},
    {XO_ROM_QSTR(XO_QSTR_mount), XO_ROM_PTR(&vfs_fat_mount_obj)},
    {XO_ROM_QSTR(XO_QSTR_umount), XO_ROM_PTR(&vfs_fat_umount_obj)},
    {XO_ROM_QSTR(XO_QSTR_utime), XO_ROM_PTR(&vfs_fat_utime_obj)},
    {XO_ROM_QSTR(XO_QSTR_readonly), XO_ROM_PTR(&vfs_fat_readonly_obj)},
    {XO_ROM_QSTR(XO_QSTR_label), XO_ROM_PTR(&vfs_fat_label_obj)},
};
static XO_DEFINE_CONST_DICT(vfs_fat_locals_dict, vfs_fat_locals_table);

// Ties the parts together: the constructor for VfsFat(device), the protocol record for the import
// search and syncing, and the table above for attribute lookups on an object.
XO_DEFINE_CONST_OBJ_TYPE(
    xo_fat_vfs_type, XO_QSTR_VfsFat, XO_TYPE_FLAG_ACCESSORS,
    make_new, vfs_fat_make_new,
    protocol, &vfs_fat_proto,
    locals_dict, &vfs_fat_locals_dict);
