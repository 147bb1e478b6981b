// VfsHost: the host computer's directory tree as a mountable filesystem, with file objects
// over host file descriptors.
#include "ports/zephyr-cp/host/vfs_host.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "extmod/vfs.h"
#include "extmod/vfs_file.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/xoerrno.h"
#include "shared-bindings/os/__init__.h"

// The board's number for the host error [e]. Most agree with the host; a non-empty
// directory reads as refused, as on a FAT volume.
static int board_errno(int e) {
    // The rows are searched in order, and each side uses its own constants, so nothing depends on
    // the host and board numbers being equal. ENOTEMPTY shares XO_EACCES with EACCES, so a program
    // can't tell these two failures apart.
    static const struct {
        int host;
        int board;
    } table[] = {
        {EPERM, XO_EPERM}, {ENOENT, XO_ENOENT}, {EIO, XO_EIO}, {EBADF, XO_EBADF},
        {EAGAIN, XO_EAGAIN}, {ENOMEM, XO_ENOMEM}, {EACCES, XO_EACCES}, {EBUSY, XO_EBUSY},
        {EEXIST, XO_EEXIST}, {ENODEV, XO_ENODEV}, {ENOTDIR, XO_ENOTDIR}, {EISDIR, XO_EISDIR},
        {EINVAL, XO_EINVAL}, {EMFILE, XO_EMFILE}, {EFBIG, XO_EFBIG}, {ENOSPC, XO_ENOSPC},
        {EROFS, XO_EROFS}, {ENOTEMPTY, XO_EACCES}, {ENOSYS, XO_ENOSYS},
        {EOPNOTSUPP, XO_EOPNOTSUPP},
    };
    for (const auto &row : table) {
        if (row.host == e) {
            return row.board;
        }
    }
    // An errno without a row, such as ENAMETOOLONG or ELOOP, ends up here as a plain I/O error.
    return XO_EIO;
}

// Raises OSError for the host call that just failed on [path].
[[noreturn]] static void raise_host_error(xo_obj_t path) {
    // errno is read only now, so no other library call may come between the failed host call and
    // this one.
    xo_raise_OSError_errno_str(board_errno(errno), path);
}

// An empty path stands for the working directory. The host calls refuse "" with ENOENT, so "." is
// passed in its place.
static const char *host_path(xo_obj_t path) {
    const char *p = xo_obj_str_get_str(path);
    return p[0] == '\0' ? "." : p;
}

// ---- File objects ---------------------------------------------------------------------------

// An open host file; fd is -1 once closed.
typedef struct {
    // Comes first because an xo_obj_t is cast straight to host_file_t in the stream functions.
    xo_obj_base_t base;
    // Owned by this object once host_open has stored it; the close request in host_file_ioctl
    // gives it back.
    int fd;
} host_file_t;

// Both file types read through this function. The bytes arrive as the host delivers them, with no
// newline translation for text files.
static size_t host_file_read(xo_obj_t o, void *buf, size_t size, int *errcode) {
    host_file_t *f = (host_file_t *)o;
    ssize_t n;
    do {
        // The comma expression sets errno and yields -1, so a closed file takes the same error
        // path as a failed read. EBADF is not EINTR, so the loop ends; only a call interrupted by
        // a signal is tried again.
        n = f->fd < 0 ? (errno = EBADF, -1) : ::read(f->fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errcode = board_errno(errno);
        return XO_STREAM_ERROR;
    }
    // May be less than [size], and is 0 at end of file; nothing here loops to fill the buffer.
    return (size_t)n;
}

// Works as host_file_read does, including the EBADF for a closed file and the retry after a
// signal.
static size_t host_file_write(xo_obj_t o, const void *buf, size_t size, int *errcode) {
    host_file_t *f = (host_file_t *)o;
    ssize_t n;
    do {
        n = f->fd < 0 ? (errno = EBADF, -1) : ::write(f->fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errcode = board_errno(errno);
        return XO_STREAM_ERROR;
    }
    // A short write is reported as its count, which leaves the remaining bytes to the caller.
    return (size_t)n;
}

// The close request is answered before the check for an open descriptor, so closing a file twice
// succeeds. Every other request on a closed file fails with XO_EBADF, even a flush.
static size_t host_file_ioctl(xo_obj_t o, unsigned request, uintptr_t arg, int *errcode) {
    host_file_t *f = (host_file_t *)o;
    if (request == XO_STREAM_CLOSE) {
        if (f->fd >= 0) {
            ::close(f->fd);
            // The host may give the same number to the next file opened. Forgetting it here keeps
            // a second close from shutting that other file.
            f->fd = -1;
        }
        return 0;
    }
    if (f->fd < 0) {
        *errcode = XO_EBADF;
        return XO_STREAM_ERROR;
    }
    if (request == XO_STREAM_FLUSH) {
        return 0;  // nothing is buffered here
    }
    if (request == XO_STREAM_SEEK) {
        xo_stream_seek_t *s = (xo_stream_seek_t *)arg;
        // `whence` goes to the host unchanged, so it must hold the host's SEEK_SET, SEEK_CUR or
        // SEEK_END value.
        off64_t pos = ::lseek64(f->fd, (off64_t)s->offset, s->whence);
        if (pos < 0) {
            *errcode = board_errno(errno);
            return XO_STREAM_ERROR;
        }
        // The request carries the offset in and the new absolute position out: offset -4 from
        // SEEK_END on a 10-byte file comes back as 6. After a failed seek it keeps the caller's
        // value.
        s->offset = (xo_int_t)pos;
        return 0;
    }
    *errcode = XO_EINVAL;
    return XO_STREAM_ERROR;
}

static const xo_stream_p_t host_fileio_stream = {0, host_file_read, host_file_write, host_file_ioctl, 0, 0, 0, 0};
// Shares its functions with the table above and differs in a single field, 1 here and 0 there.
static const xo_stream_p_t host_textio_stream = {0, host_file_read, host_file_write, host_file_ioctl, 1, 0, 0, 0};

XO_DEFINE_CONST_OBJ_TYPE(
    xo_vfs_host_fileio_type, XO_QSTR_FileIO, XO_TYPE_FLAG_ITER_STREAM,
    print, xo_vfs_file_print,
    protocol, &host_fileio_stream,
    locals_dict, &xo_vfs_file_locals_dict);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_vfs_host_textio_type, XO_QSTR_TextIOWrapper, XO_TYPE_FLAG_ITER_STREAM,
    print, xo_vfs_file_print,
    protocol, &host_textio_stream,
    locals_dict, &xo_vfs_file_locals_dict);

// Turns the parsed mode bits into host open flags. Reading and writing together needs O_RDWR,
// which is not O_RDONLY and O_WRONLY combined; a mode with neither bit opens for reading. For
// example, WRITE with CREATE and TRUNCATE gives O_WRONLY | O_CREAT | O_TRUNC.
static int open_flags(uint8_t mode) {
    int flags = (mode & XO_VFS_MODE_READ) && (mode & XO_VFS_MODE_WRITE) ? O_RDWR
                : (mode & XO_VFS_MODE_WRITE)                              ? O_WRONLY
                                                                          : O_RDONLY;
    flags |= (mode & XO_VFS_MODE_CREATE) ? O_CREAT : 0;
    flags |= (mode & XO_VFS_MODE_TRUNCATE) ? O_TRUNC : 0;
    flags |= (mode & XO_VFS_MODE_EXCL) ? O_EXCL : 0;
    flags |= (mode & XO_VFS_MODE_APPEND) ? O_APPEND : 0;
    // O_CLOEXEC keeps the descriptor out of programs this process executes; O_LARGEFILE goes with
    // the 64-bit seek and stat calls used here.
    return flags | O_CLOEXEC | O_LARGEFILE;
}

// open(path, mode): a FileIO for "b" modes, else a TextIOWrapper.
static xo_obj_t host_open(xo_obj_t self, xo_obj_t path, xo_obj_t mode_in) {
    (void)self;
    uint8_t mode = xo_vfs_parse_mode(mode_in);
    // Allocated before the host file is opened, so an allocation that raises leaves no descriptor
    // behind.
    host_file_t *f = xo_obj_malloc_with_finaliser(host_file_t, (mode & XO_VFS_MODE_BINARY) ? &xo_vfs_host_fileio_type : &xo_vfs_host_textio_type);
    // Until the open succeeds there is nothing to close, and a close of the half-made object must
    // see that.
    f->fd = -1;
    // The mode 0666 matters only when a file is created, and the process's umask still takes bits
    // away from it.
    int fd = ::open(host_path(path), open_flags(mode), 0666);
    if (fd < 0) {
        raise_host_error(path);
    }
    struct stat64 st;
    // The host lets a directory be opened for reading, though it can't be read as a file, so it is
    // refused here. The descriptor is closed by hand because the object does not own it yet.
    if (::fstat64(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        xo_raise_OSError_errno_str(XO_EISDIR, path);
    }
    f->fd = fd;
    return (xo_obj_t)f;
}
static XO_DEFINE_CONST_FUN_OBJ_3(host_open_obj, host_open);

// ---- Directories and names ------------------------------------------------------------------

static xo_obj_t mode_bits(const struct stat64 *st) {
    // Anything that is not a directory, a device or a pipe included, counts as a regular file.
    // Permission bits are left out.
    return XO_OBJ_NEW_SMALL_INT(S_ISDIR(st->st_mode) ? 0x4000 : 0x8000);
}

// Appends (name, type, 0, size) for every entry of the open [dir] at [path] to [list].
static void list_entries(DIR *dir, const char *path, bool as_bytes, xo_obj_t list) {
    // One buffer serves all entries; it is reset and refilled with the full path for each of them.
    vstr_t full;
    vstr_init(&full, 64);
    struct dirent64 *e;
    while ((e = ::readdir64(dir)) != nullptr) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        vstr_reset(&full);
        vstr_add_str(&full, path);
        vstr_add_byte(&full, '/');
        vstr_add_str(&full, e->d_name);
        struct stat64 st;
        // stat64 follows symbolic links, so a link is listed with the type and size of its target.
        if (::stat64(vstr_null_terminated_str(&full), &st) != 0) {
            continue;  // vanished, or a dangling link
        }
        size_t len = std::strlen(e->d_name);
        xo_obj_t item[4] = {
            as_bytes ? xo_obj_new_bytes((const byte *)e->d_name, len) : xo_obj_new_str(e->d_name, len),
            mode_bits(&st), XO_OBJ_NEW_SMALL_INT(0), xo_obj_new_int_from_uint((xo_uint_t)st.st_size)};
        xo_obj_list_append(list, xo_obj_new_tuple(4, item));
    }
    vstr_clear(&full);
}

// ilistdir([path]): an iterator of (name, type, 0, size), names of the path's type.
static xo_obj_t host_ilistdir(size_t n_args, const xo_obj_t *args) {
    // args[0] is the filesystem itself. Without a path the empty string is used, which host_path
    // turns into "." and which makes the names str.
    xo_obj_t path = n_args > 1 ? args[1] : XO_OBJ_NEW_QSTR(XO_QSTR_);
    const char *p = host_path(path);
    // Made before opendir, so that an allocation failing here has no directory stream to leak.
    xo_obj_t list = xo_obj_new_list(0, nullptr);
    DIR *dir = ::opendir(p);
    if (dir == nullptr) {
        raise_host_error(path);
    }
    // The directory stream is the C library's: close it even when an allocation raises.
    nlr_buf_t nlr;
    // nlr_push returns 0 at first and non-zero when an exception raised below jumps back here. The
    // normal path must call nlr_pop before leaving, since the handler record lives in this stack
    // frame.
    if (nlr_push(&nlr) == 0) {
        list_entries(dir, p, xo_obj_get_type(path) == &xo_type_bytes, list);
        nlr_pop();
        ::closedir(dir);
    } else {
        ::closedir(dir);
        // Passes the same exception on to the next handler out, now that the stream is closed.
        nlr_jump(nlr.ret_val);
    }
    // The whole directory has been read by now: an iterator dropped halfway holds no host
    // resource, and later changes to the directory don't show in it.
    return xo_getiter(list, nullptr);
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(host_ilistdir_obj, 1, 2, host_ilistdir);

// Calls the host's [fun] on [path]; raises its error.
static xo_obj_t path_call(xo_obj_t path, int (*fun)(const char *)) {
    // [fun] must return 0 on success and set errno otherwise, as the host's own calls do.
    if (fun(host_path(path)) != 0) {
        raise_host_error(path);
    }
    return xo_const_none;
}

// path_call passes a path and nothing else, so the mode is bound here; the umask applies to it.
static int mkdir_0777(const char *p) { return ::mkdir(p, 0777); }

static xo_obj_t host_mkdir(xo_obj_t self, xo_obj_t path) { (void)self; return path_call(path, mkdir_0777); }
static xo_obj_t host_rmdir(xo_obj_t self, xo_obj_t path) { (void)self; return path_call(path, ::rmdir); }
static xo_obj_t host_remove(xo_obj_t self, xo_obj_t path) { (void)self; return path_call(path, ::unlink); }
// Changes the directory of the whole process, so relative paths in every later host call start
// from there.
static xo_obj_t host_chdir(xo_obj_t self, xo_obj_t path) { (void)self; return path_call(path, ::chdir); }
static XO_DEFINE_CONST_FUN_OBJ_2(host_mkdir_obj, host_mkdir);
static XO_DEFINE_CONST_FUN_OBJ_2(host_rmdir_obj, host_rmdir);
static XO_DEFINE_CONST_FUN_OBJ_2(host_remove_obj, host_remove);
static XO_DEFINE_CONST_FUN_OBJ_2(host_chdir_obj, host_chdir);

static xo_obj_t host_rename(xo_obj_t self, xo_obj_t old_path, xo_obj_t new_path) {
    (void)self;
    // An existing file at the new path is replaced, as POSIX rename does. An error names the old
    // path even when the new one is at fault.
    if (::rename(host_path(old_path), host_path(new_path)) != 0) {
        raise_host_error(old_path);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_3(host_rename_obj, host_rename);

static xo_obj_t host_getcwd(xo_obj_t self) {
    (void)self;
    char buf[PATH_MAX];
    // A directory too long for the buffer fails with ERANGE, which board_errno reports as XO_EIO.
    if (::getcwd(buf, sizeof buf) == nullptr) {
        raise_host_error(XO_OBJ_NEW_QSTR(XO_QSTR_));
    }
    return xo_obj_new_str_from_cstr(buf);
}
static XO_DEFINE_CONST_FUN_OBJ_1(host_getcwd_obj, host_getcwd);

// stat(path): (mode, 0, 0, 0, 0, 0, size, mtime, mtime, mtime), mode 0x4000 or 0x8000.
static xo_obj_t host_stat(xo_obj_t self, xo_obj_t path) {
    (void)self;
    struct stat64 st;
    if (::stat64(host_path(path), &st) != 0) {
        raise_host_error(path);
    }
    // Whole seconds; one integer object fills the last three places of the tuple.
    xo_obj_t mtime = xo_obj_new_int((xo_int_t)st.st_mtime);
    xo_obj_t items[10] = {mode_bits(&st), XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0),
                          XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0),
                          xo_obj_new_int_from_uint((xo_uint_t)st.st_size), mtime, mtime, mtime};
    return xo_obj_new_tuple(10, items);
}
static XO_DEFINE_CONST_FUN_OBJ_2(host_stat_obj, host_stat);

// Caps a host count at 32 bits instead of letting it wrap: 5000000000 blocks are reported as
// 4294967295.
static xo_obj_t clamped(unsigned long long v) {
    return xo_obj_new_int_from_uint(v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (xo_uint_t)v);
}

// statvfs(path): (bsize, frsize, blocks, bfree, bavail, 0, 0, 0, 0, namemax).
static xo_obj_t host_statvfs(xo_obj_t self, xo_obj_t path) {
    (void)self;
    struct statvfs64 sv;
    if (::statvfs64(host_path(path), &sv) != 0) {
        raise_host_error(path);
    }
    xo_obj_t items[10] = {clamped(sv.f_bsize), clamped(sv.f_frsize), clamped(sv.f_blocks),
                          clamped(sv.f_bfree), clamped(sv.f_bavail), XO_OBJ_NEW_SMALL_INT(0),
                          XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(0),
                          clamped(sv.f_namemax)};
    return xo_obj_new_tuple(10, items);
}
static XO_DEFINE_CONST_FUN_OBJ_2(host_statvfs_obj, host_statvfs);

// utime(path, (atime, mtime)).
static xo_obj_t host_utime(xo_obj_t self, xo_obj_t path, xo_obj_t times) {
    (void)self;
    // A list is refused even with two items; the length is checked only after this.
    if (!xo_obj_type_is(times, &xo_type_tuple)) {
        xo_raise_TypeError(nullptr);
    }
    xo_obj_t *t;
    xo_obj_get_array_fixed_n(times, 2, &t);
    // utimes expects the access time first, the same order as the tuple. Times are whole seconds,
    // so the microseconds are 0.
    struct timeval tv[2] = {{(time_t)xo_obj_get_int(t[0]), 0}, {(time_t)xo_obj_get_int(t[1]), 0}};
    if (::utimes(host_path(path), tv) != 0) {
        raise_host_error(path);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_3(host_utime_obj, host_utime);

// mount(readonly, mkfs) and umount(): the host tree is always there.
static xo_obj_t host_mount(xo_obj_t self, xo_obj_t readonly, xo_obj_t mkfs) {
    (void)self, (void)readonly, (void)mkfs;
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_3(host_mount_obj, host_mount);
static xo_obj_t host_umount(xo_obj_t self) {
    (void)self;
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(host_umount_obj, host_umount);

// Gets a C string instead of an object, so it applies the empty-path rule itself. Any stat
// failure, a refused one too, reads as "does not exist" and raises nothing.
static xo_import_stat_t host_import_stat(xo_obj_t self, const char *path) {
    (void)self;
    struct stat64 st;
    if (::stat64(path[0] == '\0' ? "." : path, &st) != 0) {
        return XO_IMPORT_STAT_NO_EXIST;
    }
    return S_ISDIR(st.st_mode) ? XO_IMPORT_STAT_DIR : XO_IMPORT_STAT_FILE;
}

static const xo_vfs_proto_t host_vfs_proto = {XO_QSTR_vfs, host_import_stat, nullptr};

// Programs find the methods by name through this table, so a new method needs a row here as well
// as its function object.
static const xo_rom_map_elem_t host_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_open), XO_ROM_PTR(&host_open_obj)},
    {XO_ROM_QSTR(XO_QSTR_ilistdir), XO_ROM_PTR(&host_ilistdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_mkdir), XO_ROM_PTR(&host_mkdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_rmdir), XO_ROM_PTR(&host_rmdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_remove), XO_ROM_PTR(&host_remove_obj)},
    {XO_ROM_QSTR(XO_QSTR_rename), XO_ROM_PTR(&host_rename_obj)},
    {XO_ROM_QSTR(XO_QSTR_chdir), XO_ROM_PTR(&host_chdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_getcwd), XO_ROM_PTR(&host_getcwd_obj)},
    {XO_ROM_QSTR(XO_QSTR_stat), XO_ROM_PTR(&host_stat_obj)},
    {XO_ROM_QSTR(XO_QSTR_statvfs), XO_ROM_PTR(&host_statvfs_obj)},
    {XO_ROM_QSTR(XO_QSTR_utime), XO_ROM_PTR(&host_utime_obj)},
    {XO_ROM_QSTR(XO_QSTR_mount), XO_ROM_PTR(&host_mount_obj)},
    {XO_ROM_QSTR(XO_QSTR_umount), XO_ROM_PTR(&host_umount_obj)},
};
static XO_DEFINE_CONST_DICT(host_locals_dict, host_locals_table);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_vfs_host_type, XO_QSTR_VfsHost, 0,
    protocol, &host_vfs_proto,
    locals_dict, &host_locals_dict);

void xo_vfs_host_mount_root(void) {
    // A bare type header is enough: the filesystem keeps no state of its own beyond the host
    // process's.
    xo_obj_base_t *fs = m_new_obj(xo_obj_base_t);
    fs->type = &xo_vfs_host_type;
    xo_vfs_mount_t *vfs = m_new_obj(xo_vfs_mount_t);
    vfs->str = "/";
    // Must stay the length of `str`.
    vfs->len = 1;
    vfs->obj = (xo_obj_t)fs;
    xo_vfs_add_mount(vfs);
    // The new mount becomes the current one before the directory change below, which then works on
    // the host tree.
    XO_STATE_VM(vfs_cur) = vfs;
    char cwd[PATH_MAX];
    // If the host can't name its working directory, the change is skipped without an error.
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
        common_hal_os_chdir(cwd);
    }
}
