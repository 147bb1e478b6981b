// The errno module: its constant tables and the name and text lookups for error numbers.
#include "py/moderrno.h"

#include "py/xoerrno.h"
#include "supervisor/shared/translate/translate.h"

// ORDER ERRNO: the numbers the module offers, each with its name. The board platform's
// numbering (py/xoerrno.h), never the host's.
#define XO_ERRNO_TABLE(X) \
    X(XO_QSTR_EPERM, XO_EPERM) \
    X(XO_QSTR_ENOENT, XO_ENOENT) \
    X(XO_QSTR_EIO, XO_EIO) \
    X(XO_QSTR_EBADF, XO_EBADF) \
    X(XO_QSTR_EAGAIN, XO_EAGAIN) \
    X(XO_QSTR_ENOMEM, XO_ENOMEM) \
    X(XO_QSTR_EACCES, XO_EACCES) \
    X(XO_QSTR_EEXIST, XO_EEXIST) \
    X(XO_QSTR_ENODEV, XO_ENODEV) \
    X(XO_QSTR_EISDIR, XO_EISDIR) \
    X(XO_QSTR_EINVAL, XO_EINVAL) \
    X(XO_QSTR_ENOSPC, XO_ENOSPC) \
    X(XO_QSTR_EROFS, XO_EROFS) \
    X(XO_QSTR_EOPNOTSUPP, XO_EOPNOTSUPP) \
    X(XO_QSTR_ECONNRESET, XO_ECONNRESET) \
    X(XO_QSTR_ENOBUFS, XO_ENOBUFS) \
    X(XO_QSTR_ECONNREFUSED, XO_ECONNREFUSED) \
    X(XO_QSTR_EADDRINUSE, XO_EADDRINUSE) \
    X(XO_QSTR_ECONNABORTED, XO_ECONNABORTED) \
    X(XO_QSTR_ETIMEDOUT, XO_ETIMEDOUT) \
    X(XO_QSTR_EHOSTUNREACH, XO_EHOSTUNREACH) \
    X(XO_QSTR_EINPROGRESS, XO_EINPROGRESS) \
    X(XO_QSTR_EALREADY, XO_EALREADY) \
    X(XO_QSTR_ENOTCONN, XO_ENOTCONN)

// Bare name to number, for the module's globals. The trailing comma belongs to the macro, because
// XO_ERRNO_TABLE sets its X(...) calls side by side without separators.
#define XO_ERRNO_GLOBAL(name, num) {XO_ROM_QSTR(name), XO_ROM_INT(num)},
// The same pair turned round, number to name, so both tables grow from one list and a new error
// number needs one added line.
#define XO_ERRNO_CODE(name, num) {XO_ROM_INT(num), XO_ROM_QSTR(name)},

// Serves twice: as the storage of errno.errorcode and as the list that xo_errno_to_str scans, so
// programs and OSError texts see the same names.
static const xo_rom_map_elem_t errorcode_table[] = {XO_ERRNO_TABLE(XO_ERRNO_CODE)};

// Keys are small ints, so the map is searched by equality, not by interned handle.
const xo_obj_dict_t xo_module_errno_errorcode = {
    {&xo_type_dict},
    {0, 1, 1, XO_ARRAY_SIZE(errorcode_table), XO_ARRAY_SIZE(errorcode_table),
     (xo_map_elem_t *)errorcode_table},
};

static const xo_rom_map_elem_t errno_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_errno)},
    {XO_ROM_QSTR(XO_QSTR_errorcode), XO_ROM_PTR(&xo_module_errno_errorcode)},
    XO_ERRNO_TABLE(XO_ERRNO_GLOBAL)
};

// Here the first map flag is 1, unlike in errorcode, since every key of this table is an interned
// name. The cast drops const only to suit the map's field type; the table must never be written
// through it.
const xo_obj_dict_t xo_module_errno_globals = {
    {&xo_type_dict},
    {1, 1, 1, XO_ARRAY_SIZE(errno_globals_table), XO_ARRAY_SIZE(errno_globals_table),
     (xo_map_elem_t *)errno_globals_table},
};

// A linear scan that compares handles, not values. It works because a small int carries its number
// in the handle itself, so equal numbers have equal handles; an object of another type matches no
// key.
qstr xo_errno_to_str(xo_obj_t errno_val) {
    for (const xo_rom_map_elem_t &elem : errorcode_table) {
        if (elem.key == errno_val) {
            return xo_obj_qstr_value(elem.value);
        }
    }
    return XO_QSTRnull;
}

// The description of [errno_] when it has one.
static xo_rom_error_text_t errno_description(xo_int_t errno_) {
    // Only some of the module's numbers have a text. XO_EAGAIN, for one, reaches the default, and
    // the null result sends xo_common_errno_to_str on to the name.
    switch (errno_) {
        case XO_EPERM:
            return XO_ERROR_TEXT("Operation not permitted");
        case XO_ENOENT:
            return XO_ERROR_TEXT("No such file/directory");
        case XO_EIO:
            return XO_ERROR_TEXT("Input/output error");
        case XO_EACCES:
            return XO_ERROR_TEXT("Permission denied");
        case XO_EEXIST:
            return XO_ERROR_TEXT("File exists");
        case XO_ENODEV:
            return XO_ERROR_TEXT("No such device");
        case XO_EINVAL:
            return XO_ERROR_TEXT("Invalid argument");
        case XO_ENOSPC:
            return XO_ERROR_TEXT("No space left on device");
        case XO_EROFS:
            return XO_ERROR_TEXT("Read-only filesystem");
        default:
            return nullptr;
    }
}

// The result points either into buf or at the interned name, so callers must use the returned
// pointer and not assume that buf was filled.
const char *xo_common_errno_to_str(xo_obj_t errno_val, char *buf, size_t len) {
    if (!xo_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    xo_rom_error_text_t desc = errno_description(xo_obj_small_int_value(errno_val));
    // The length is checked before anything is written, so a buffer that is too short is left
    // untouched. XO_ENOENT then yields "ENOENT" instead of its description.
    if (desc != nullptr && decompress_length(desc) <= len) {
        return decompress(desc, buf);
    }
    qstr name = xo_errno_to_str(errno_val);
    return name == XO_QSTRnull ? nullptr : qstr_str(name);
}
