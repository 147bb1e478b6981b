// The sys module.
#include "py/modsys.h"

#include "py/mpz.h"
#include "py/objexcept.h"
#include "py/objfun_native.h"
#include "py/objint.h"
#include "py/objnamedtuple.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/runtime/sys_stdio.h"

// Builds the sys namespace mostly from constant objects, which one globals table ties together.
// The entries for argv and modules point into the interpreter state instead, so their contents
// change while the table stays constant. `path` is not in the table, because a program may rebind
// or delete it; xo_module_sys_attr handles that name against the state's mutable slots. exit does
// not stop anything itself but raises SystemExit for the code above it to deal with.
static XO_DEFINE_CONST_STR(sys_version_obj, "3.4.0; Tarnlight " XO_VERSION " on " XO_BUILD_DATE);
static XO_DEFINE_CONST_STR(sys_platform_obj, "Zephyr");

// Must be changed together with the "3.4.0" that opens sys_version_obj.
static const xo_rom_tuple_t<3> sys_version_info_obj = {
    {&xo_type_tuple}, 3, {XO_ROM_INT(3), XO_ROM_INT(4), XO_ROM_INT(0)}};

// sys.implementation: (name, version, _machine, _xpy) as a constant named tuple.
static const xo_rom_namedtuple_type_t<4> sys_implementation_type = xo_rom_namedtuple_type(
    XO_QSTR_implementation, XO_QSTR_name, XO_QSTR_version, XO_QSTR__machine, XO_QSTR__xpy);
static const xo_rom_tuple_t<4> sys_implementation_version_obj = {
    {&xo_type_tuple}, 4, {XO_ROM_INT(10), XO_ROM_INT(3), XO_ROM_INT(0), XO_ROM_QSTR(XO_QSTR_)}};
static XO_DEFINE_CONST_STR(sys_machine_obj, XO_MACHINE_TEXT);
// The items are matched to the field names of sys_implementation_type by position alone, so both
// lists must keep the same order and length.
static const xo_rom_tuple_t<4> sys_implementation_obj = {
    {(const xo_obj_type_t *)&sys_implementation_type},
    4,
    {XO_ROM_QSTR(XO_QSTR_tarnlight), XO_ROM_PTR(&sys_implementation_version_obj), XO_ROM_PTR(&sys_machine_obj),
     XO_ROM_INT(774)}};

// 2**31 - 1 as a constant big integer, so that it compares and hashes like any int.
static const mpz_dig_t sys_maxsize_digits[] = {0xffff, 0x7fff};
// Digits are 16 bits wide, lowest first: 0xffff + 0x7fff * 65536 = 2147483647. Both 2s in the
// initialiser correspond to the two digits in the array.
static const xo_obj_int_t sys_maxsize_obj = {
    {&xo_type_int}, {0, 1, 2, 2, (mpz_dig_t *)sys_maxsize_digits}};

xo_obj_t xo_sys_exit(size_t n_args, const xo_obj_t *args) {
    // nlr_raise does not return, which is why the function has no return statement. The function
    // object below limits n_args to 0 or 1.
    nlr_raise(xo_obj_new_exception_args(&xo_type_SystemExit, n_args, args));
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, xo_sys_exit);

void xo_module_sys_attr(xo_obj_t module, qstr attr, xo_obj_t *dest) {
    (void)module;
    // XO_QSTRnull ends the list, so a further delegated name has to go before it.
    static const uint16_t keys[] = {XO_QSTR_path, XO_QSTRnull};
    xo_module_generic_attr(attr, dest, keys, XO_STATE_VM(sys_mutable));
}

static const xo_rom_map_elem_t sys_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_sys)},
    {XO_ROM_QSTR(XO_QSTR_argv), XO_ROM_PTR(&XO_STATE_VM(xo_sys_argv_obj))},
    {XO_ROM_QSTR(XO_QSTR_version), XO_ROM_PTR(&sys_version_obj)},
    {XO_ROM_QSTR(XO_QSTR_version_info), XO_ROM_PTR(&sys_version_info_obj)},
    {XO_ROM_QSTR(XO_QSTR_implementation), XO_ROM_PTR(&sys_implementation_obj)},
    {XO_ROM_QSTR(XO_QSTR_platform), XO_ROM_PTR(&sys_platform_obj)},
    {XO_ROM_QSTR(XO_QSTR_byteorder), XO_ROM_QSTR(XO_QSTR_little)},
    {XO_ROM_QSTR(XO_QSTR_maxsize), XO_ROM_PTR(&sys_maxsize_obj)},
    {XO_ROM_QSTR(XO_QSTR_exit), XO_ROM_PTR(&sys_exit_obj)},
    {XO_ROM_QSTR(XO_QSTR_stdin), XO_ROM_PTR(&xo_sys_stdin_obj)},
    {XO_ROM_QSTR(XO_QSTR_stdout), XO_ROM_PTR(&xo_sys_stdout_obj)},
    {XO_ROM_QSTR(XO_QSTR_stderr), XO_ROM_PTR(&xo_sys_stderr_obj)},
    {XO_ROM_QSTR(XO_QSTR_modules), XO_ROM_PTR(&XO_STATE_VM(xo_loaded_modules_dict))},
};
static XO_DEFINE_CONST_DICT(sys_globals, sys_globals_table);
XO_DEFINE_BUILTIN_MODULE(xo_module_sys, sys_globals);
