// The virtual filesystem: the mount table, path resolution under the virtual root, calls
// into mounted filesystem objects, open() and the import system's file query.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// What a path names, for the import search.
typedef enum {
    XO_IMPORT_STAT_NO_EXIST = 0,
    XO_IMPORT_STAT_DIR = 1,
    XO_IMPORT_STAT_FILE = 2,
} xo_import_stat_t;

// One mount. The table (vfs_mount_table in the interpreter state) is a singly linked list,
// newest mount first, so the root mount "/" is always the last entry. [str] is the
// absolute mount path, zero-terminated, without a trailing "/" except for the root itself;
// [len] its length ([len] 0 marks a static record that is not mounted). Records made by
// programs, and their texts, live on the heap and are reachable from the table, which is in
// the collector's root section; the internal drive's record is static.
typedef struct _xo_vfs_mount_t {
    const char *str;
    size_t len;
    xo_obj_t obj;
    struct _xo_vfs_mount_t *next;
} xo_vfs_mount_t;

// Special results of xo_vfs_lookup_path. vfs_cur holds XO_VFS_ROOT while the current
// directory is the virtual root (or nothing was ever mounted).
#define XO_VFS_ROOT ((xo_vfs_mount_t *)0)  // the path is "/" (or empty after the leading "/")
#define XO_VFS_NONE ((xo_vfs_mount_t *)1)  // no mount holds the path

// The protocol record a native filesystem type may offer in its protocol slot, so that the
// import search asks it directly instead of calling stat() under a handler, and os.sync()
// reaches its device. [name] is XO_QSTR_vfs. [import_stat] answers for [path] inside the
// filesystem [self] and never raises; [sync] (may be null) flushes the volume's device.
typedef struct _xo_vfs_proto_t {
    uint16_t name;
    xo_import_stat_t (*import_stat)(xo_obj_t self, const char *path);
    void (*sync)(xo_obj_t self);
} xo_vfs_proto_t;

// Mode bits of an open() mode text, as xo_vfs_parse_mode gives them.
enum : uint8_t {
    XO_VFS_MODE_READ = 0x01,
    XO_VFS_MODE_WRITE = 0x02,
    XO_VFS_MODE_CREATE = 0x04,    // create when missing
    XO_VFS_MODE_TRUNCATE = 0x08,  // "w": cut to zero length
    XO_VFS_MODE_EXCL = 0x10,      // "x": must not exist yet
    XO_VFS_MODE_APPEND = 0x20,    // "a": start at the end
    XO_VFS_MODE_BINARY = 0x40,    // "b": bytes (FileIO), else text (TextIOWrapper)
};

// ---- Mount table and paths --------------------------------------------------------------

// Resets the current directory for a new interpreter run: cwd_path unset (reads as "/")
// and vfs_cur the root mount "/" when there is one. Mounts are kept.
void xo_vfs_init(void);

// Finds the mount that holds [path] (zero-terminated) and sets [*path_out] to the path
// inside it. A relative path while vfs_cur is a mount stays as it is, in vfs_cur; the root
// mount "/" takes every absolute path whole; another mount takes "/its/path" and
// "/its/path/rest" (rest "/" and "/rest"). Returns the mount, XO_VFS_ROOT for "/" itself,
// or XO_VFS_NONE. Never raises.
xo_vfs_mount_t *xo_vfs_lookup_path(const char *path, const char **path_out);

// As xo_vfs_lookup_path for the str or bytes [path]; [*path_out] becomes the path inside
// the mount as a value of the same type as [path]. Raises TypeError for another type.
xo_vfs_mount_t *xo_vfs_lookup_path_obj(xo_obj_t path, xo_obj_t *path_out);

// Calls method [meth] of [vfs]'s filesystem object with the [n_args] values [args] (at
// most 2) and returns its result. Raises OSError EPERM for XO_VFS_ROOT, ENODEV for
// XO_VFS_NONE, and whatever the method raises.
xo_obj_t xo_vfs_proxy_call(xo_vfs_mount_t *vfs, qstr meth, size_t n_args, const xo_obj_t *args);

// The mount whose path is exactly the absolute [path] (length [len]), or null.
xo_vfs_mount_t *xo_vfs_find_mount(const char *path, size_t len);

// Puts [vfs] (its str, len and obj filled in) at the head of the mount table.
void xo_vfs_add_mount(xo_vfs_mount_t *vfs);

// Unmounts [mnt]: a str is an absolute mount path (exact match), anything else the
// filesystem object. Unlinks the record, clears vfs_cur when it was that mount, and calls
// the filesystem's umount(). Raises OSError EINVAL when nothing matches.
void xo_vfs_umount(xo_obj_t mnt);

// Unmounts every mount whose record lives on the heap (those the program made), calling
// each filesystem's umount() and ignoring what it raises; static records (the internal
// drive) stay. The end of an interpreter run, while the heap still exists.
void xo_vfs_umount_heap_mounts(void);

// ---- Files ------------------------------------------------------------------------------

// Whether [path] (zero-terminated) names nothing, a directory or a file: through the
// filesystem's import hook when its type has one, else its stat() under a handler (mode
// bit 0x4000 means a directory). Never raises.
xo_import_stat_t xo_vfs_import_stat(const char *path);

// The mode bits of the open() mode text [mode]: exactly one of r, w, x, a, at most one +,
// at most one of b and t, nothing else. Raises ValueError "Invalid %q" (mode).
uint8_t xo_vfs_parse_mode(xo_obj_t mode);

// open(file, mode="r", buffering=-1, encoding=None): resolves [file] and returns the
// mount's open(path inside it, mode). buffering and encoding are accepted and ignored.
// Raises as xo_vfs_proxy_call does and whatever the filesystem's open raises.
xo_obj_t xo_vfs_open(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args);

// The built-in open.
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_open_obj;

// Raises OSError with [errno_] and the file name [path] when [errno_] is not 0.
void xo_vfs_raise_errno_if(int errno_, xo_obj_t path);
