// The virtual filesystem core: the mount table, path lookup, calls into mounted
// filesystems, open(), unmounting and the import system's file query.
#include "extmod/vfs.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/xoerrno.h"

// ---- Mount table and paths --------------------------------------------------------------

static xo_vfs_mount_t *root_mount(void) {
    // Walks to the tail, because xo_vfs_add_mount inserts at the head and so the earliest mount
    // sits last. The tail counts as the root only when its path is one character long, the bare
    // "/". An empty table gives null.
    xo_vfs_mount_t *vfs = XO_STATE_VM(vfs_mount_table);
    while (vfs != nullptr && vfs->next != nullptr) {
        vfs = vfs->next;
    }
    return vfs != nullptr && vfs->len == 1 ? vfs : nullptr;
}

void xo_vfs_init(void) {
    XO_STATE_VM(cwd_path) = XO_OBJ_NULL;
    // Mounts outlive a run, so the current mount is picked afresh from the table instead of being
    // kept from the run before.
    xo_vfs_mount_t *root = root_mount();
    XO_STATE_VM(vfs_cur) = root != nullptr ? root : XO_VFS_ROOT;
}

xo_vfs_mount_t *xo_vfs_lookup_path(const char *path, const char **path_out) {
    xo_vfs_mount_t *cur = XO_STATE_VM(vfs_cur);
    // The table is not searched in this case: the path goes unchanged to the current mount, whose
    // filesystem resolves it against its own current directory.
    if (path[0] != '/' && cur != XO_VFS_ROOT) {
        *path_out = path;
        return cur;
    }
    // Dropping the slash lets one comparison below serve both "/sd/a" and, at the virtual root,
    // the relative "sd/a".
    const char *p = path[0] == '/' ? path + 1 : path;
    if (*p == '\0') {
        // [*path_out] stays unset for both special results, so a caller must test the returned
        // mount before it reads the path.
        return XO_VFS_ROOT;
    }
    // (An SD-card module would get its chance to mount a card here; this board has none.)
    for (xo_vfs_mount_t *vfs = XO_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // The root accepts whatever gets this far, so a mount behind it in the list would not be
        // found.
        if (vfs->len == 1) {
            *path_out = path;
            return vfs;
        }
        size_t len = vfs->len - 1;  // the mount path without its leading "/"
        // strncmp stops at the end of p, so a match proves that p[len] may be read. With the mount
        // "/sd" len is 2: "/sd/a.py" leaves "/a.py", "/sd" leaves "/", and "/sdx" matches the
        // prefix but fails both tests below, so the search goes on.
        if (std::strncmp(p, vfs->str + 1, len) != 0) {
            continue;
        }
        if (p[len] == '/') {
            *path_out = p + len;
            return vfs;
        }
        if (p[len] == '\0') {
            *path_out = "/";
            return vfs;
        }
    }
    return XO_VFS_NONE;
}

xo_vfs_mount_t *xo_vfs_lookup_path_obj(xo_obj_t path, xo_obj_t *path_out) {
    const char *text = xo_obj_str_get_str(path);
    const char *rest;
    xo_vfs_mount_t *vfs = xo_vfs_lookup_path(text, &rest);
    // [rest] has no value for the two special results, so this test comes first. A new string is
    // made only when a mount prefix was cut off; an unchanged path reuses the caller's object.
    if (vfs == XO_VFS_NONE || vfs == XO_VFS_ROOT) {
        *path_out = path;
    } else if (rest == text) {
        *path_out = path;
    } else {
        *path_out = xo_obj_new_str_of_type(xo_obj_get_type(path), (const byte *)rest, std::strlen(rest));
    }
    return vfs;
}

xo_obj_t xo_vfs_proxy_call(xo_vfs_mount_t *vfs, qstr meth, size_t n_args, const xo_obj_t *args) {
    // The special results are the pointer values 1 and 0, not records, so both must be ruled out
    // before vfs->obj is read.
    if (vfs == XO_VFS_NONE) {
        xo_raise_OSError(XO_ENODEV);
    }
    if (vfs == XO_VFS_ROOT) {
        xo_raise_OSError(XO_EPERM);
    }
    // Two words for the method and its self, which xo_load_method fills in, then two for
    // arguments. [n_args] is not checked here, so a method with more arguments needs a larger
    // array.
    xo_obj_t call[2 + 2];
    xo_load_method(vfs->obj, meth, call);
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    return xo_call_method_n_kw(n_args, 0, call);
}

xo_vfs_mount_t *xo_vfs_find_mount(const char *path, size_t len) {
    for (xo_vfs_mount_t *vfs = XO_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // Comparing the lengths first keeps "/sd" from matching "/sdcard", and [path] needs no
        // terminator.
        if (vfs->len == len && std::memcmp(vfs->str, path, len) == 0) {
            return vfs;
        }
    }
    return nullptr;
}

void xo_vfs_add_mount(xo_vfs_mount_t *vfs) {
    // Duplicates are not looked for: a second record with the same path would hide the older one,
    // since lookups take the first match.
    vfs->next = XO_STATE_VM(vfs_mount_table);
    XO_STATE_VM(vfs_mount_table) = vfs;
}

// Takes [vfs] out of the table; the current mount becomes the virtual root when it was.
static void unlink_mount(xo_vfs_mount_t *vfs) {
    // p points at the link that leads to a record, either the table head or the previous record's
    // next, so removing the first entry needs no special case. A record that is not in the table
    // leaves the list as it was.
    for (xo_vfs_mount_t **p = &XO_STATE_VM(vfs_mount_table); *p != nullptr; p = &(*p)->next) {
        if (*p == vfs) {
            *p = vfs->next;
            break;
        }
    }
    // Otherwise relative paths would still be sent to the unlinked mount.
    if (XO_STATE_VM(vfs_cur) == vfs) {
        XO_STATE_VM(vfs_cur) = XO_VFS_ROOT;
    }
}

void xo_vfs_umount(xo_obj_t mnt) {
    xo_vfs_mount_t *found = nullptr;
    if (xo_obj_is_str(mnt)) {
        size_t len;
        const char *path = (const char *)xo_obj_str_get_data(mnt, &len);
        found = xo_vfs_find_mount(path, len);
    } else {
        for (xo_vfs_mount_t *vfs = XO_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
            // Objects are compared by identity; one that is mounted twice loses its newest mount,
            // which comes first in the list.
            if (vfs->obj == mnt) {
                found = vfs;
                break;
            }
        }
    }
    if (found == nullptr) {
        xo_raise_OSError(XO_EINVAL);
    }
    // Unlinking comes first, so the mount is gone even when the filesystem's umount() raises.
    unlink_mount(found);
    xo_vfs_proxy_call(found, XO_QSTR_umount, 0, nullptr);
}

void xo_vfs_umount_heap_mounts(void) {
    xo_vfs_mount_t *vfs = XO_STATE_VM(vfs_mount_table);
    while (vfs != nullptr) {
        // Read before the record is unlinked and before umount() runs, which may be program code.
        xo_vfs_mount_t *next = vfs->next;
        if (gc_ptr_on_heap(vfs)) {
            unlink_mount(vfs);
            nlr_buf_t nlr;
            // One handler per mount, so an umount() that raises does not keep the later ones from
            // being unmounted.
            if (nlr_push(&nlr) == 0) {
                xo_vfs_proxy_call(vfs, XO_QSTR_umount, 0, nullptr);
                nlr_pop();
            }
        }
        vfs = next;
    }
}

// ---- Files ------------------------------------------------------------------------------

// The import answer from a filesystem's stat(): mode bit 0x4000 means a directory.
static xo_import_stat_t import_stat_by_stat(xo_vfs_mount_t *vfs, const char *path) {
    nlr_buf_t nlr;
    // The handler is set before the path string is made, so a failed allocation counts as "does
    // not exist" just like a stat() that raises.
    if (nlr_push(&nlr) != 0) {
        return XO_IMPORT_STAT_NO_EXIST;
    }
    xo_obj_t path_o = xo_obj_new_str_from_cstr(path);
    xo_obj_t st = xo_vfs_proxy_call(vfs, XO_QSTR_stat, 1, &path_o);
    xo_obj_t *items;
    xo_obj_get_array_fixed_n(st, 10, &items);
    xo_int_t mode = xo_obj_get_int(items[0]);
    // The handler record lives in this stack frame, so it must be popped before the function
    // returns.
    nlr_pop();
    return (mode & 0x4000) != 0 ? XO_IMPORT_STAT_DIR : XO_IMPORT_STAT_FILE;
}

xo_import_stat_t xo_vfs_import_stat(const char *path) {
    const char *rest;
    xo_vfs_mount_t *vfs = xo_vfs_lookup_path(path, &rest);
    // "/" itself ends here too, even with a root mount, because the lookup answers XO_VFS_ROOT for
    // it.
    if (vfs == XO_VFS_NONE || vfs == XO_VFS_ROOT) {
        return XO_IMPORT_STAT_NO_EXIST;
    }
    const xo_vfs_proto_t *proto = (const xo_vfs_proto_t *)xo_proto_get(XO_QSTR_vfs, vfs->obj);
    if (proto != nullptr) {
        return proto->import_stat(vfs->obj, rest);
    }
    return import_stat_by_stat(vfs, rest);
}

uint8_t xo_vfs_parse_mode(xo_obj_t mode_in) {
    const char *mode = xo_obj_str_get_str(mode_in);
    uint8_t bits = 0;
    int kinds = 0, plus = 0, bt = 0;
    // Bits add up letter by letter: "w" gives 0x02 | 0x04 | 0x08 = 0x0E, and "rb+" gives 0x01 |
    // 0x40 | 0x03 = 0x43.
    for (const char *c = mode; *c != '\0'; c++) {
        switch (*c) {
            case 'r': bits |= XO_VFS_MODE_READ; kinds++; break;
            case 'w': bits |= XO_VFS_MODE_WRITE | XO_VFS_MODE_CREATE | XO_VFS_MODE_TRUNCATE; kinds++; break;
            case 'x': bits |= XO_VFS_MODE_WRITE | XO_VFS_MODE_CREATE | XO_VFS_MODE_EXCL; kinds++; break;
            case 'a': bits |= XO_VFS_MODE_WRITE | XO_VFS_MODE_CREATE | XO_VFS_MODE_APPEND; kinds++; break;
            case '+': bits |= XO_VFS_MODE_READ | XO_VFS_MODE_WRITE; plus++; break;
            case 'b': bits |= XO_VFS_MODE_BINARY; bt++; break;
            case 't': bt++; break;
            // The other cases only count upward, so after 99 the count cannot come back to 1 and
            // an unknown letter is refused wherever it stands.
            default: kinds = 99; break;
        }
    }
    // An empty text has kinds 0 and "rw" has 2, so both are refused.
    if (kinds != 1 || plus > 1 || bt > 1) {
        xo_arg_error_invalid(XO_QSTR_mode);
    }
    return bits;
}

static const xo_arg_t open_args[] = {
    {XO_QSTR_file, XO_ARG_OBJ | XO_ARG_REQUIRED, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_mode, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_QSTR(XO_QSTR_r)}},
    {XO_QSTR_buffering, XO_ARG_INT, {.u_int = -1}},
    {XO_QSTR_encoding, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
};

xo_obj_t xo_vfs_open(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args) {
    xo_arg_val_t vals[XO_ARRAY_SIZE(open_args)];
    xo_arg_parse_all(n_args, args, kw_args, XO_ARRAY_SIZE(open_args), open_args, vals);
    xo_obj_t call_args[2];
    xo_vfs_mount_t *vfs = xo_vfs_lookup_path_obj(vals[0].u_obj, &call_args[0]);
    // The mode goes on as the caller's object, unchecked here; judging it is left to the
    // filesystem's open.
    call_args[1] = vals[1].u_obj;
    return xo_vfs_proxy_call(vfs, XO_QSTR_open, 2, call_args);
}
XO_DEFINE_CONST_FUN_OBJ_KW(xo_builtin_open_obj, 0, xo_vfs_open);

void xo_vfs_raise_errno_if(int errno_, xo_obj_t path) {
    if (errno_ != 0) {
        xo_raise_OSError_errno_str(errno_, path);
    }
}
