// The storage module's Python interface: argument checks of mount, umount, remount,
// getmount and erase_filesystem, and the refused USB drive switches.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Turns Python calls on the storage module into common_hal_storage calls, which do the mounting
// and raise the errors that depend on what is mounted. Functions with keywords parse their
// arguments against a table like this one into a vals array, whose indexes follow the order of the
// rows, so moving a row means changing the indexes in its function. The functions keep no state of
// their own. The globals table at the end joins each Python name to its function object.
static const xo_arg_t mount_args[] = {
    {XO_QSTR_filesystem, XO_ARG_OBJ | XO_ARG_REQUIRED, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_mount_path, XO_ARG_OBJ | XO_ARG_REQUIRED, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_readonly, XO_ARG_BOOL | XO_ARG_KW_ONLY, {.u_bool = false}},
};

// mount(filesystem, mount_path, *, readonly=False)
static xo_obj_t storage_mount(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args) {
    xo_arg_val_t vals[XO_ARRAY_SIZE(mount_args)];
    xo_arg_parse_all(n_args, args, kw_args, XO_ARRAY_SIZE(mount_args), mount_args, vals);
    // The filesystem is checked before the path is read, because the mount call takes a plain
    // object and relies on it being a VfsFat.
    xo_obj_t vfs = xo_arg_validate_type(vals[0].u_obj, &xo_fat_vfs_type, XO_QSTR_filesystem);
    common_hal_storage_mount(vfs, xo_obj_str_get_str(vals[1].u_obj), vals[2].u_bool);
    return xo_const_none;
}
// The minimum of 0 positional arguments leaves the required ones to the parser, so both may also
// be given by keyword.
static XO_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

// umount(mount): a mount path or a filesystem object.
static xo_obj_t storage_umount(xo_obj_t mnt) {
    // Any argument that is not a str is taken as a filesystem object without a type check; one
    // that is not mounted ends in OSError EINVAL.
    if (xo_obj_is_str(mnt)) {
        common_hal_storage_umount_path(xo_obj_str_get_str(mnt));
    } else {
        common_hal_storage_umount_object(mnt);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

// Here readonly may be positional, as in remount("/", True), while mount takes it by keyword only.
static const xo_arg_t remount_args[] = {
    {XO_QSTR_mount_path, XO_ARG_OBJ | XO_ARG_REQUIRED, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_readonly, XO_ARG_BOOL, {.u_bool = false}},
    {XO_QSTR_disable_concurrent_write_protection, XO_ARG_BOOL | XO_ARG_KW_ONLY, {.u_bool = false}},
};

// remount(mount_path, readonly=False, *, disable_concurrent_write_protection=False)
static xo_obj_t storage_remount(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args) {
    xo_arg_val_t vals[XO_ARRAY_SIZE(remount_args)];
    xo_arg_parse_all(n_args, args, kw_args, XO_ARRAY_SIZE(remount_args), remount_args, vals);
    // With the defaults, remount("/") passes false, false: programs may write, the USB host may
    // not, and concurrent-write protection stays on.
    common_hal_storage_remount(xo_obj_str_get_str(vals[0].u_obj), vals[1].u_bool, vals[2].u_bool);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

static xo_obj_t storage_getmount(xo_obj_t path) {
    return common_hal_storage_getmount(xo_obj_str_get_str(path));
}
static XO_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static const xo_arg_t erase_args[] = {
    {XO_QSTR_extended, XO_ARG_OBJ | XO_ARG_KW_ONLY, {.u_rom_obj = XO_ROM_NONE}},
};

// erase_filesystem(*, extended=None): does not return.
static xo_obj_t storage_erase_filesystem(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args) {
    xo_arg_val_t vals[XO_ARRAY_SIZE(erase_args)];
    xo_arg_parse_all(n_args, args, kw_args, XO_ARRAY_SIZE(erase_args), erase_args, vals);
    // This tests for None itself, so extended=False is refused as well, before anything is erased.
    if (vals[0].u_obj != xo_const_none) {
        xo_raise_NotImplementedError_varg(XO_ERROR_TEXT("%q=%q"), XO_QSTR_extended, XO_QSTR_True);
    }
    // No return value follows because this call is declared [[noreturn]].
    common_hal_storage_erase_filesystem();
}
static XO_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// disable_usb_drive() and enable_usb_drive(): the USB devices are fixed on this board.
static xo_obj_t storage_usb_drive_switch(void) {
    xo_raise_RuntimeError(XO_ERROR_TEXT("Cannot change USB devices now"));
}
// One function object serves both names in the table below, since either call can only raise.
static XO_DEFINE_CONST_FUN_OBJ_0(storage_usb_drive_switch_obj, storage_usb_drive_switch);

// VfsFat is the very type object that mount checks its filesystem argument against.
static const xo_rom_map_elem_t storage_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_storage)},
    {XO_ROM_QSTR(XO_QSTR_mount), XO_ROM_PTR(&storage_mount_obj)},
    {XO_ROM_QSTR(XO_QSTR_umount), XO_ROM_PTR(&storage_umount_obj)},
    {XO_ROM_QSTR(XO_QSTR_remount), XO_ROM_PTR(&storage_remount_obj)},
    {XO_ROM_QSTR(XO_QSTR_getmount), XO_ROM_PTR(&storage_getmount_obj)},
    {XO_ROM_QSTR(XO_QSTR_erase_filesystem), XO_ROM_PTR(&storage_erase_filesystem_obj)},
    {XO_ROM_QSTR(XO_QSTR_disable_usb_drive), XO_ROM_PTR(&storage_usb_drive_switch_obj)},
    {XO_ROM_QSTR(XO_QSTR_enable_usb_drive), XO_ROM_PTR(&storage_usb_drive_switch_obj)},
    {XO_ROM_QSTR(XO_QSTR_VfsFat), XO_ROM_PTR(&xo_fat_vfs_type)},
};
XO_DEFINE_CONST_DICT(xo_module_storage_globals, storage_module_globals_table);
