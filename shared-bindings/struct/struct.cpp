// The struct module's Python interface: argument checks and buffer regions, over the format
// walk of shared-module/struct.
#include "shared-bindings/struct/struct.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/struct/struct.h"
#include "supervisor/shared/translate/translate.h"

// Converts between Python values and packed bytes, leaving the reading of the format to
// shared-module/struct. The functions here work out a region as a start and an end pointer and
// pass it on with the format, so the walk knows where the buffer stops. Packing to new bytes first
// asks for the size of the format, while pack_into and unpack_from place their region in a
// caller's buffer through region_offset.
static xo_obj_t struct_calcsize(xo_obj_t fmt_in) {
    return xo_obj_new_int_from_uint(shared_modules_struct_calcsize(fmt_in));
}

static xo_obj_t struct_pack(size_t n_args, const xo_obj_t *args) {
    size_t size = shared_modules_struct_calcsize(args[0]);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    byte *p = (byte *)vstr.buf;
    // The buffer is cleared so that a byte the format walk leaves unwritten, such as padding,
    // reads as 0 and not as old memory.
    std::memset(p, 0, size);
    // The format is args[0], so a call with a format and two values has n_args 3 and passes 2
    // values from args + 1.
    shared_modules_struct_pack_into(args[0], p, p + size, n_args - 1, args + 1);
    return xo_obj_new_bytes_from_vstr(&vstr);
}

// The start of a region at [offset_in] of a buffer of [len] bytes: a negative offset counts
// from the end; one still negative, or one beyond the end, is refused.
static size_t region_offset(xo_int_t offset, size_t len) {
    // For a buffer of 10 bytes, -4 becomes 6, while -12 becomes -2 and is refused below.
    if (offset < 0) {
        offset += (xo_int_t)len;
    }
    // The sign is tested first, so the cast only sees values of 0 or more. An offset equal to the
    // length passes and gives an empty region, which is left to the format walk.
    if (offset < 0 || (size_t)offset > len) {
        xo_raise_RuntimeError(XO_ERROR_TEXT("Buffer too small"));
    }
    return (size_t)offset;
}

static xo_obj_t struct_pack_into(size_t n_args, const xo_obj_t *args) {
    xo_buffer_info_t info;
    // Asking for write access refuses objects whose bytes cannot be changed.
    xo_get_buffer_raise(args[1], &info, XO_BUF_WRITE);
    size_t offset = region_offset(xo_obj_get_int(args[2]), info.len);
    byte *start = (byte *)info.buf;
    // The region runs to the end of the buffer, not just to the size of the format. This function
    // does not clear it first, unlike pack.
    shared_modules_struct_pack_into(args[0], start + offset, start + info.len, n_args - 3, args + 3);
    return xo_const_none;
}

static xo_obj_t struct_unpack(size_t n_args, const xo_obj_t *args) {
    (void)n_args;  // a third argument is ignored
    xo_buffer_info_t info;
    xo_get_buffer_raise(args[1], &info, XO_BUF_READ);
    byte *start = (byte *)info.buf;
    // The final flag is true here and false in unpack_from; the region is the whole buffer.
    return shared_modules_struct_unpack_from(args[0], start, start + info.len, true);
}

static xo_obj_t struct_unpack_from(size_t n_args, const xo_obj_t *pos_args, xo_map_t *kw_args) {
    // The names index vals, so their order must match the rows of allowed_args.
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const xo_arg_t allowed_args[] = {
        {XO_QSTR_format, XO_ARG_REQUIRED | XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}},
        {XO_QSTR_buffer, XO_ARG_REQUIRED | XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}},
        {XO_QSTR_offset, XO_ARG_INT, {.u_int = 0}},
    };
    xo_arg_val_t vals[XO_ARRAY_SIZE(allowed_args)];
    xo_arg_parse_all(n_args, pos_args, kw_args, XO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    xo_buffer_info_t info;
    xo_get_buffer_raise(vals[ARG_buffer].u_obj, &info, XO_BUF_READ);
    size_t offset = region_offset(vals[ARG_offset].u_int, info.len);
    byte *start = (byte *)info.buf;
    return shared_modules_struct_unpack_from(vals[ARG_format].u_obj, start + offset, start + info.len, false);
}

static XO_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);
static XO_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);
// The minimum of 3 keeps the unsigned n_args - 3 from wrapping; the 1 of pack does the same for
// n_args - 1.
static XO_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);
static XO_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

static const xo_rom_map_elem_t struct_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_struct)},
    {XO_ROM_QSTR(XO_QSTR_calcsize), XO_ROM_PTR(&struct_calcsize_obj)},
    {XO_ROM_QSTR(XO_QSTR_pack), XO_ROM_PTR(&struct_pack_obj)},
    {XO_ROM_QSTR(XO_QSTR_pack_into), XO_ROM_PTR(&struct_pack_into_obj)},
    {XO_ROM_QSTR(XO_QSTR_unpack), XO_ROM_PTR(&struct_unpack_obj)},
    {XO_ROM_QSTR(XO_QSTR_unpack_from), XO_ROM_PTR(&struct_unpack_from_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_struct_globals, struct_module_globals_table);
