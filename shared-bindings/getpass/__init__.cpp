// The getpass module: the Python face of password input.
#include "shared-bindings/getpass/__init__.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/getpass/__init__.h"

// getpass(prompt=None, stream=None): the prompt goes to stream (the console when None);
// the typed line is returned without echo.
static xo_obj_t getpass_getpass(size_t n_args, const xo_obj_t *args, xo_map_t *kws) {
    // These indexes must follow the order of the rows in allowed, because the parser fills vals by
    // row.
    enum { ARG_prompt, ARG_stream };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_prompt, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_stream, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
    };
    xo_arg_val_t vals[2];
    xo_arg_parse_all(n_args, args, kws, 2, allowed, vals);
    const char *prompt = "Password: ";
    if (vals[ARG_prompt].u_obj != xo_const_none) {
        // The type check runs first, so a prompt that is not a str is rejected by argument name
        // before its text is read.
        prompt = xo_obj_str_get_str(xo_arg_validate_type(vals[ARG_prompt].u_obj, &xo_type_str, XO_QSTR_prompt));
    }
    // Declared at function level because print may point to it until the call in the return
    // statement has finished.
    xo_print_t stream_print;
    const xo_print_t *print = nullptr;
    if (vals[ARG_stream].u_obj != xo_const_none) {
        // Called only for its check: an object that cannot be written to raises here, before any
        // prompt is output.
        xo_get_stream_raise(vals[ARG_stream].u_obj, XO_STREAM_OP_WRITE);
        stream_print = {(void *)vals[ARG_stream].u_obj, xo_stream_write_adaptor};
        print = &stream_print;
    }
    // A null print selects the console, the case when stream was omitted or None.
    return shared_module_getpass_getpass(prompt, print);
}
static XO_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const xo_rom_map_elem_t getpass_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_getpass)},
    {XO_ROM_QSTR(XO_QSTR_getpass), XO_ROM_PTR(&getpass_getpass_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_getpass_globals, getpass_globals_table);
