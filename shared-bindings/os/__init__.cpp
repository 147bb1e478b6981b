// The os module's Python interface: argument checks and results of each function.
#include "shared-bindings/os/__init__.h"

#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/os/urandom.h"
#include "supervisor/shared/translate/translate.h"

// ---- uname() ----------------------------------------------------------------------------

static XO_DEFINE_CONST_STR(os_uname_sysname_obj, XO_MCU_NAME);
static XO_DEFINE_CONST_STR(os_uname_release_obj, XO_RELEASE);
// Adjacent literals join at compile time, so the whole text is a constant and uname() formats
// nothing at run time.
static XO_DEFINE_CONST_STR(os_uname_version_obj, XO_VERSION " on " XO_BUILD_DATE);
static XO_DEFINE_CONST_STR(os_uname_machine_obj, XO_MACHINE_TEXT);

// The order here must match items in os_uname, since names and values are paired by position.
static const qstr uname_fields[] = {
    XO_QSTR_sysname, XO_QSTR_nodename, XO_QSTR_release, XO_QSTR_version, XO_QSTR_machine,
};

// uname(): (sysname, nodename, release, version, machine), also readable by those names.
static xo_obj_t os_uname(void) {
    // The nodename slot repeats the sysname object, so both fields read as the microcontroller
    // name.
    const xo_obj_t items[5] = {(xo_obj_t)&os_uname_sysname_obj, (xo_obj_t)&os_uname_sysname_obj,
                               (xo_obj_t)&os_uname_release_obj, (xo_obj_t)&os_uname_version_obj,
                               (xo_obj_t)&os_uname_machine_obj};
    return xo_obj_new_attrtuple(uname_fields, 5, items);
}
static XO_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// ---- Directories and files ----------------------------------------------------------------

static xo_obj_t os_chdir(xo_obj_t path) {
    // The path goes down as the caller wrote it; making it absolute is left to the common_hal
    // layer. From "/", chdir("lib") therefore leads to "/lib", and later relative paths start
    // there.
    common_hal_os_chdir(xo_obj_str_get_str(path));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static xo_obj_t os_getcwd(void) {
    return common_hal_os_getcwd();
}
static XO_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

// The rows are read back by position in os_getenv: vals[0] is the key, vals[1] the default, which
// is None when omitted.
static const xo_arg_t getenv_args[] = {
    {XO_QSTR_key, XO_ARG_OBJ | XO_ARG_REQUIRED, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_default, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
};

static xo_obj_t os_getenv(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args) {
    xo_arg_val_t vals[XO_ARRAY_SIZE(getenv_args)];
    xo_arg_parse_all(n_args, args, kw_args, XO_ARRAY_SIZE(getenv_args), getenv_args, vals);
    // The validator is called only when the key is not a str, to raise the error that names the
    // argument. A bytes key is refused here, although os_listdir accepts bytes for its path.
    if (!xo_obj_is_str(vals[0].u_obj)) {
        xo_arg_validate_type(vals[0].u_obj, &xo_type_str, XO_QSTR_key);
    }
    // The default is passed on unchecked and may be an object of any type, as it is simply handed
    // back when the setting cannot be read.
    return common_hal_os_getenv(xo_obj_str_get_str(vals[0].u_obj), vals[1].u_obj);
}
static XO_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 0, os_getenv);

static xo_obj_t os_listdir(size_t n_args, const xo_obj_t *args) {
    // The function object below admits zero or one argument, so anything but 1 means no path was
    // given and the current directory is listed.
    const char *path = n_args == 1 ? xo_obj_str_get_str(args[0]) : ".";
    // The count is tested first so that args[0] is not read when absent. The type of the path
    // picks the type of the names: listdir(b"/") gives bytes, while listdir("/") and listdir()
    // give str.
    return common_hal_os_listdir(path, n_args == 1 && xo_obj_get_type(args[0]) == &xo_type_bytes);
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static xo_obj_t os_mkdir(xo_obj_t path) {
    common_hal_os_mkdir(xo_obj_str_get_str(path));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static xo_obj_t os_remove(xo_obj_t path) {
    common_hal_os_remove(xo_obj_str_get_str(path));
    return xo_const_none;
}
// This one object is entered in the module table under both remove and unlink, so a change to it
// affects both names.
static XO_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static xo_obj_t os_rename(xo_obj_t old_path, xo_obj_t new_path) {
    // Both arguments are converted before the call starts, so a bad new_path raises while the old
    // file is still untouched.
    common_hal_os_rename(xo_obj_str_get_str(old_path), xo_obj_str_get_str(new_path));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static xo_obj_t os_rmdir(xo_obj_t path) {
    common_hal_os_rmdir(xo_obj_str_get_str(path));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

static xo_obj_t os_stat(xo_obj_t path) {
    return common_hal_os_stat(xo_obj_str_get_str(path));
}
static XO_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static xo_obj_t os_statvfs(xo_obj_t path) {
    return common_hal_os_statvfs(xo_obj_str_get_str(path));
}
static XO_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static xo_obj_t os_utime(xo_obj_t path, xo_obj_t times) {
    // Only the path is converted here; times travels on as the object received, to be interpreted
    // further down.
    common_hal_os_utime(xo_obj_str_get_str(path), times);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

static xo_obj_t os_sync(void) {
    common_hal_os_sync();
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

// ---- urandom() ----------------------------------------------------------------------------

static xo_obj_t os_urandom(xo_obj_t size_in) {
    // Negative sizes must be stopped before the casts to size_t below: -1 would turn into
    // 4294967295 on this 32-bit build.
    xo_int_t size = xo_arg_validate_int_min(xo_obj_get_int(size_in), 0, XO_QSTR_size);
    vstr_t v;
    // This reserves one byte more than asked and sets the length to size: urandom(16) allocates 17
    // bytes with length 16, and urandom(0) allocates 1 byte and ends as an empty bytes object.
    vstr_init_len(&v, (size_t)size);
    // The random bytes are written straight into the builder's buffer, whose contents are not
    // initialised before. A false result must therefore raise, or those leftover bytes would be
    // returned as random data.
    if (!common_hal_os_urandom((uint8_t *)v.buf, (size_t)size)) {
        xo_raise_NotImplementedError(XO_ERROR_TEXT("No hardware random available"));
    }
    return xo_obj_new_bytes_from_vstr(&v);
}
static XO_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// Each row maps an attribute name to a constant object. A new function needs both its function
// object above and a row here, otherwise Python code cannot reach it; sep is a plain string rather
// than a function.
static const xo_rom_map_elem_t os_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_os)},
    {XO_ROM_QSTR(XO_QSTR_uname), XO_ROM_PTR(&os_uname_obj)},
    {XO_ROM_QSTR(XO_QSTR_chdir), XO_ROM_PTR(&os_chdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_getcwd), XO_ROM_PTR(&os_getcwd_obj)},
    {XO_ROM_QSTR(XO_QSTR_getenv), XO_ROM_PTR(&os_getenv_obj)},
    {XO_ROM_QSTR(XO_QSTR_listdir), XO_ROM_PTR(&os_listdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_mkdir), XO_ROM_PTR(&os_mkdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_remove), XO_ROM_PTR(&os_remove_obj)},
    {XO_ROM_QSTR(XO_QSTR_rename), XO_ROM_PTR(&os_rename_obj)},
    {XO_ROM_QSTR(XO_QSTR_rmdir), XO_ROM_PTR(&os_rmdir_obj)},
    {XO_ROM_QSTR(XO_QSTR_stat), XO_ROM_PTR(&os_stat_obj)},
    {XO_ROM_QSTR(XO_QSTR_statvfs), XO_ROM_PTR(&os_statvfs_obj)},
    {XO_ROM_QSTR(XO_QSTR_unlink), XO_ROM_PTR(&os_remove_obj)},
    {XO_ROM_QSTR(XO_QSTR_utime), XO_ROM_PTR(&os_utime_obj)},
    {XO_ROM_QSTR(XO_QSTR_sync), XO_ROM_PTR(&os_sync_obj)},
    {XO_ROM_QSTR(XO_QSTR_urandom), XO_ROM_PTR(&os_urandom_obj)},
    {XO_ROM_QSTR(XO_QSTR_sep), XO_ROM_QSTR(XO_QSTR__slash_)},
};
XO_DEFINE_CONST_DICT(xo_module_os_globals, os_module_globals_table);
