// The os module's work: absolute paths, the current directory and the file operations,
// each resolved through the mount table and handed to the holding filesystem.
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/xoerrno.h"
#include "py/unicode.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"

// ---- Absolute paths ---------------------------------------------------------------------

// Whether [path] has a ".." component: "/.." followed by "/" or the end.
static bool has_dotdot(const char *path, size_t len) {
    // The bound keeps three characters readable at i, and the end test comes before path[i + 3] is
    // touched. "/a/.." and "/a/../b" match, while "/..a" does not.
    for (size_t i = 0; i + 3 <= len; i++) {
        if (path[i] == '/' && path[i + 1] == '.' && path[i + 2] == '.' &&
            (i + 3 == len || path[i + 3] == '/')) {
            return true;
        }
    }
    return false;
}

// Rewrites the absolute [v] without "." components, each ".." taking away the one before it.
static void normalise(vstr_t *v) {
    // Works in place: the result is never longer than the input, because each kept component had
    // at least one "/" before it. Traced on "/a/b/../c": out is 2 after "/a", 4 after "/a/b", back
    // to 2 at "..", and 4 again with "/a/c".
    size_t len = v->len;
    char *buf = v->buf;
    size_t out = 0;  // buf[0..out) is the normalised prefix, without a trailing "/"
    size_t i = 0;
    while (i < len) {
        while (i < len && buf[i] == '/') {
            i++;
        }
        size_t start = i;
        while (i < len && buf[i] != '/') {
            i++;
        }
        size_t n = i - start;
        // An empty component comes from a trailing "/"; runs of slashes were skipped above.
        if (n == 0 || (n == 1 && buf[start] == '.')) {
            continue;
        }
        if (n == 2 && buf[start] == '.' && buf[start + 1] == '.') {
            // Steps back over the last kept name. At the root out is already 0, so an extra ".."
            // has no effect and "/../x" becomes "/x".
            while (out > 0 && buf[out - 1] != '/') {
                out--;
            }
            if (out > 0) {
                out--;  // the "/" before the dropped component
            }
            continue;
        }
        buf[out++] = '/';
        // Source and target can overlap once something was dropped, hence memmove.
        std::memmove(buf + out, buf + start, n);
        out += n;
    }
    // Every component was dropped, as in "/a/..": the result is the root, not an empty path.
    if (out == 0) {
        buf[out++] = '/';
    }
    v->len = out;
}

xo_obj_t common_hal_os_path_abspath(const char *path) {
    vstr_t v;
    vstr_init(&v, 32);
    if (path[0] != '/') {
        // The current directory is unset until first needed and then starts at "/".
        if (XO_STATE_VM(cwd_path) == XO_OBJ_NULL) {
            XO_STATE_VM(cwd_path) = XO_OBJ_NEW_QSTR(XO_QSTR__slash_);
        }
        size_t cwd_len;
        const char *cwd = (const char *)xo_obj_str_get_data(XO_STATE_VM(cwd_path), &cwd_len);
        vstr_add_strn(&v, cwd, cwd_len);
        // Avoids a doubled slash: "lib" becomes "/lib" in "/" and "/sd/lib" in "/sd".
        if (cwd_len == 0 || cwd[cwd_len - 1] != '/') {
            vstr_add_byte(&v, '/');
        }
    }
    vstr_add_str(&v, path);
    // Only a path with a ".." component is rewritten; others keep their "." components and
    // repeated slashes as given.
    if (has_dotdot(v.buf, v.len)) {
        normalise(&v);
    }
    return xo_obj_new_str_from_vstr(&v);
}

// ---- The current directory ----------------------------------------------------------------

static xo_vfs_mount_t *root_mount(void) {
    return xo_vfs_find_mount("/", 1);
}

// The str of [rest] with a trailing "/" dropped (at least one character is kept).
static xo_obj_t without_trailing_slash(const char *rest) {
    // Drops one slash at most: "/sd/" gives "/sd", and "/" stays as it is.
    size_t len = std::strlen(rest);
    if (len > 1 && rest[len - 1] == '/') {
        len--;
    }
    return xo_obj_new_str(rest, len);
}

void common_hal_os_chdir(const char *path) {
    xo_obj_t abs = without_trailing_slash(xo_obj_str_get_str(common_hal_os_path_abspath(path)));
    const char *rest;
    xo_vfs_mount_t *vfs = xo_vfs_lookup_path(xo_obj_str_get_str(abs), &rest);
    // The virtual root belongs to no filesystem, so the mount at "/", if there is one, is told to
    // go to its own top. Without one, there is nobody to tell and the change succeeds.
    if (vfs == XO_VFS_ROOT) {
        xo_vfs_mount_t *root = root_mount();
        if (root != nullptr) {
            xo_obj_t slash = XO_OBJ_NEW_QSTR(XO_QSTR__slash_);
            xo_vfs_proxy_call(root, XO_QSTR_chdir, 1, &slash);
        }
    } else {
        xo_obj_t rest_o = without_trailing_slash(rest);
        xo_vfs_proxy_call(vfs, XO_QSTR_chdir, 1, &rest_o);
    }
    // Only a directory change that the filesystem accepted moves the current directory.
    XO_STATE_VM(cwd_path) = abs;
    // cwd_path and vfs_cur describe the same place and must change together.
    XO_STATE_VM(vfs_cur) = vfs;
}

xo_obj_t common_hal_os_getcwd(void) {
    xo_obj_t cwd = XO_STATE_VM(cwd_path);
    // Reports "/" while no directory is set, without storing it.
    return cwd == XO_OBJ_NULL ? XO_OBJ_NEW_QSTR(XO_QSTR__slash_) : cwd;
}

xo_obj_t common_hal_os_getenv(const char *key, xo_obj_t default_) {
    vstr_t v;
    vstr_init(&v, 64);
    // Any lookup result but SETTINGS_OK gives the default, and so does a value that is not valid
    // UTF-8, because it could not become a str. The buffer is released on this path; on success it
    // passes to the new str.
    if (settings_get_raw_vstr(key, &v) != SETTINGS_OK || !utf8_check((const byte *)v.buf, v.len)) {
        vstr_clear(&v);
        return default_;
    }
    return xo_obj_new_str_from_utf8_vstr(&v);
}

// ---- Files and directories -----------------------------------------------------------------

// Resolves the absolute form of [path]; [*rest] becomes the path inside the mount.
static xo_vfs_mount_t *resolve(const char *path, xo_obj_t *rest) {
    // The result may also be XO_VFS_ROOT or XO_VFS_NONE instead of a real mount, so callers must
    // test for these before using it as one.
    return xo_vfs_lookup_path_obj(common_hal_os_path_abspath(path), rest);
}

// As resolve, with the virtual root standing for the root mount's "/" (when there is one).
static xo_vfs_mount_t *resolve_root_as_mount(const char *path, xo_obj_t *rest) {
    xo_vfs_mount_t *vfs = resolve(path, rest);
    // With no mount at "/", XO_VFS_ROOT still comes back, and the caller has to deal with it.
    if (vfs == XO_VFS_ROOT && root_mount() != nullptr) {
        *rest = XO_OBJ_NEW_QSTR(XO_QSTR__slash_);
        return root_mount();
    }
    return vfs;
}

xo_obj_t common_hal_os_listdir(const char *path, bool as_bytes) {
    xo_obj_t rest;
    xo_vfs_mount_t *vfs = resolve_root_as_mount(path, &rest);
    // The type of the path argument is the only way the choice of bytes or str names reaches the
    // filesystem.
    if (as_bytes) {
        size_t len;
        const byte *data = xo_obj_str_get_data(rest, &len);
        rest = xo_obj_new_bytes(data, len);
    }
    xo_obj_t iter = xo_vfs_proxy_call(vfs, XO_QSTR_ilistdir, 1, &rest);
    xo_obj_t names = xo_obj_new_list(0, nullptr);
    xo_obj_t entry;
    while ((entry = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        size_t len;
        xo_obj_t *items;
        xo_obj_tuple_get(entry, &len, &items);
        // Each entry is a tuple with the name first; the other items are dropped.
        xo_obj_list_append(names, items[0]);
        // A long directory would otherwise hold off background work until the whole list is built.
        background_callback_run_all();
    }
    return names;
}

void common_hal_os_mkdir(const char *path) {
    xo_obj_t rest;
    xo_vfs_mount_t *vfs = resolve(path, &rest);
    // The root of the tree and the top of a mount both exist already. rest is compared only when a
    // mount was found.
    if (vfs == XO_VFS_ROOT || (vfs != XO_VFS_NONE && std::strcmp(xo_obj_str_get_str(rest), "/") == 0)) {
        xo_raise_OSError(XO_EEXIST);
    }
    xo_vfs_proxy_call(vfs, XO_QSTR_mkdir, 1, &rest);
}

void common_hal_os_remove(const char *path) {
    xo_obj_t rest;
    xo_vfs_mount_t *vfs = resolve(path, &rest);
    xo_vfs_proxy_call(vfs, XO_QSTR_remove, 1, &rest);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    const char *old_rest, *new_rest;
    xo_vfs_mount_t *old_vfs = xo_vfs_lookup_path(old_path, &old_rest);
    xo_vfs_mount_t *new_vfs = xo_vfs_lookup_path(new_path, &new_rest);
    // A rename stays within one filesystem: paths on different mounts raise EPERM before either
    // filesystem is called, and nothing is copied across.
    if (old_vfs != new_vfs) {
        xo_raise_OSError(XO_EPERM);
    }
    xo_obj_t args[2] = {xo_obj_new_str_from_cstr(old_rest), xo_obj_new_str_from_cstr(new_rest)};
    xo_vfs_proxy_call(old_vfs, XO_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(const char *path) {
    xo_obj_t rest;
    xo_vfs_mount_t *vfs = resolve(path, &rest);
    xo_vfs_proxy_call(vfs, XO_QSTR_rmdir, 1, &rest);
}

// A 10-tuple whose first item is [first], the last [last] and the rest zeros.
static xo_obj_t tuple10(xo_int_t first, xo_int_t last) {
    xo_obj_tuple_t *t = (xo_obj_tuple_t *)xo_obj_new_tuple(10, nullptr);
    for (size_t i = 0; i < 10; i++) {
        // The tuple is created without contents, so every item gets a value before the two ends
        // are set.
        t->items[i] = XO_OBJ_NEW_SMALL_INT(0);
    }
    t->items[0] = xo_obj_new_int(first);
    t->items[9] = xo_obj_new_int(last);
    return (xo_obj_t)t;
}

xo_obj_t common_hal_os_stat(const char *path) {
    xo_obj_t rest;
    xo_vfs_mount_t *vfs = resolve(path, &rest);
    // No filesystem can describe the virtual root, so it is answered here: 0x4000 is the directory
    // type in a POSIX mode.
    if (vfs == XO_VFS_ROOT) {
        return tuple10(0x4000, 0);
    }
    return xo_vfs_proxy_call(vfs, XO_QSTR_stat, 1, &rest);
}

xo_obj_t common_hal_os_statvfs(const char *path) {
    xo_obj_t rest;
    xo_vfs_mount_t *vfs = resolve_root_as_mount(path, &rest);
    // Reached only when nothing is mounted at "/"; otherwise that mount gives the figures.
    if (vfs == XO_VFS_ROOT) {
        return tuple10(0, 96);
    }
    return xo_vfs_proxy_call(vfs, XO_QSTR_statvfs, 1, &rest);
}

void common_hal_os_utime(const char *path, xo_obj_t times) {
    xo_obj_t args[2];
    // resolve fills args[0] with the path inside the mount; times follows it unexamined.
    xo_vfs_mount_t *vfs = resolve(path, &args[0]);
    args[1] = times;
    xo_vfs_proxy_call(vfs, XO_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    // Walks every mount, not just the current one; those without a native protocol or a sync
    // function are skipped.
    for (xo_vfs_mount_t *vfs = XO_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        const xo_vfs_proto_t *proto = (const xo_vfs_proto_t *)xo_proto_get(XO_QSTR_vfs, vfs->obj);
        if (proto != nullptr && proto->sync != nullptr) {
            proto->sync(vfs->obj);
        }
    }
}
