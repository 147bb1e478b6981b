// The storage module's work: mount records, the permission flags of mounted FAT volumes
// and erasing the internal drive.
#include "shared-bindings/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/xoerrno.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/board_port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"

// The absolute form of [path] without a trailing "/" (the root stays "/"), into [*len].
static const char *mount_path(const char *path, size_t *len) {
    const char *abs = (const char *)xo_obj_str_get_data(common_hal_os_path_abspath(path), len);
    if (*len > 1 && abs[*len - 1] == '/') {
        (*len)--;
    }
    return abs;
}

void common_hal_storage_mount(xo_obj_t vfs_obj, const char *path_in, bool readonly) {
    size_t len;
    const char *path = mount_path(path_in, &len);
    char *text = m_new(char, len + 1);
    std::memcpy(text, path, len);
    text[len] = '\0';
    bool is_root = len == 1;
    if (!is_root && xo_vfs_import_stat(text) != XO_IMPORT_STAT_DIR) {
        xo_raise_RuntimeError(XO_ERROR_TEXT("Mount point directory missing"));
    }
    // No mounting over a mount point. "/" itself always looks up as the virtual root, so a
    // second root mount is found by its path.
    const char *rest;
    xo_vfs_mount_t *existing = xo_vfs_lookup_path(text, &rest);
    bool taken = existing != XO_VFS_ROOT && existing != XO_VFS_NONE && existing->len != 1;
    if (taken || (is_root && xo_vfs_find_mount("/", 1) != nullptr)) {
        xo_raise_OSError(XO_EPERM);
    }
    xo_vfs_mount_t *vfs = m_new_obj(xo_vfs_mount_t);
    vfs->str = text;
    vfs->len = len;
    vfs->obj = vfs_obj;
    xo_obj_t call[4];
    xo_load_method(vfs_obj, XO_QSTR_mount, call);
    call[2] = xo_obj_new_bool(readonly);
    call[3] = xo_const_false;
    xo_call_method_n_kw(2, 0, call);
    fs_user_mount_t *fat = (fs_user_mount_t *)vfs_obj;
    fat->blockdev.flags |= BLOCKDEV_WRITE_PROTECTED_FOR_SHARING;
    xo_vfs_add_mount(vfs);
}

void common_hal_storage_umount_path(const char *path_in) {
    size_t len;
    const char *path = mount_path(path_in, &len);
    xo_vfs_umount(xo_obj_new_str(path, len));
}

void common_hal_storage_umount_object(xo_obj_t vfs) {
    xo_vfs_umount(vfs);
}

// The mount record exactly at [path_in], or null.
static xo_vfs_mount_t *mount_at(const char *path_in) {
    size_t len;
    const char *path = mount_path(path_in, &len);
    return xo_vfs_find_mount(path, len);
}

xo_obj_t common_hal_storage_getmount(const char *path) {
    xo_vfs_mount_t *vfs = mount_at(path);
    if (vfs == nullptr) {
        xo_raise_OSError(XO_EINVAL);
    }
    return vfs->obj;
}

void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection) {
    xo_vfs_mount_t *vfs = mount_at(path);
    if (vfs == nullptr || !xo_obj_type_is(vfs->obj, &xo_fat_vfs_type)) {
        xo_raise_OSError(XO_EINVAL);
    }
    uint16_t *flags = &((fs_user_mount_t *)vfs->obj)->blockdev.flags;
    *flags &= (uint16_t)~(BLOCKDEV_USB_WRITABLE | BLOCKDEV_WRITE_PROTECTED_FOR_SHARING | BLOCKDEV_HELD_BY_USB);
    if (readonly) {
        *flags |= BLOCKDEV_USB_WRITABLE;
    }
    if (!disable_concurrent_write_protection) {
        *flags |= BLOCKDEV_WRITE_PROTECTED_FOR_SHARING;
    }
}

void common_hal_storage_erase_filesystem(void) {
    // (USB would be disconnected here; this board's simulated host notices the reset.)
    xo_hal_delay_ms(1000);
    (void)filesystem_init(false, true);
    safe_mode_on_next_reset(SAFE_MODE_NONE);  // the fresh drive starts in the normal run mode
    reset_cpu();
}
