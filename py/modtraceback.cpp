// The traceback module: the rules of print_exception and format_exception.
#include "py/modtraceback.h"

#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/objfun_native.h"
#include "supervisor/shared/translate/translate.h"

// Puts an exception's own traceback back when printing with a given one ends, by either
// path: a normal return pops the callback and runs it, a jump runs it on the way out.
struct traceback_swap_t {
    // The link in the chain of jump callbacks. It lies in the printing function's stack frame, so
    // it must be popped before that function returns.
    nlr_jump_callback_node_t node;
    xo_obj_exception_t *exc;
    xo_obj_traceback_t *saved;
};

// The callback is registered with the address of node but casts its context to the whole struct,
// so node has to stay the first member.
static void traceback_swap_restore(void *ctx) {
    traceback_swap_t *swap = static_cast<traceback_swap_t *>(ctx);
    swap->exc->traceback = swap->saved;
}

// The traceback record to print for the given [tb] argument; [limit_zero] when the limit
// given was 0 (not None).
static xo_obj_traceback_t *given_traceback(xo_obj_t tb, bool limit_zero) {
    // Tested before the type check, so with a limit of 0 the type of tb is not looked at. The
    // empty record is a shared constant whose const is cast away, so nothing may write to it.
    if (tb == xo_const_none || limit_zero) {
        return const_cast<xo_obj_traceback_t *>(&xo_const_empty_traceback_obj);
    }
    if (!xo_obj_type_is(tb, &xo_type_traceback)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q, not %q"), XO_QSTR_tb,
                                XO_QSTR_traceback, (qstr)xo_obj_get_type(tb)->name);
    }
    return static_cast<xo_obj_traceback_t *>(tb);
}

void xo_traceback_print_exception(const xo_print_t *print, xo_obj_t exc, xo_obj_t value,
                                  xo_obj_t tb, xo_obj_t limit, bool chain) {
    // A given value wins and exc is then not examined, so the older call form with a type, a value
    // and a traceback works as well.
    if (value != XO_OBJ_NULL) {
        exc = value;
    }
    if (!xo_obj_is_exception_instance(exc)) {
        xo_raise_TypeError(XO_ERROR_TEXT("invalid exception"));
    }
    // None and 0 both become 0, meaning all entries, which is why limit itself is compared again
    // below to tell a given 0 from None.
    xo_int_t max_entries = limit == xo_const_none ? 0 : xo_obj_get_int(limit);
    // Null means that tb was left out, and the exception's own traceback is printed; None is a
    // given value and shows no entries.
    if (tb == XO_OBJ_NULL) {
        xo_obj_print_exception_chain(print, exc, max_entries, chain);
        return;
    }
    traceback_swap_t swap;
    swap.exc = xo_obj_exception_get_native(exc);
    swap.saved = swap.exc->traceback;
    // May raise for a tb of the wrong type, so it runs before the callback is pushed and while the
    // exception is still unchanged.
    xo_obj_traceback_t *shown = given_traceback(tb, limit != xo_const_none && max_entries == 0);
    // Pushed before the traceback is replaced, so from the replacement on, a jump out of the
    // printing code also puts the saved one back.
    nlr_push_jump_callback(&swap.node, traceback_swap_restore);
    swap.exc->traceback = shown;
    xo_obj_print_exception_chain(print, exc, max_entries, chain);
    // Passing true runs the callback as it is popped, so the normal path restores through the same
    // function as a jump.
    nlr_pop_jump_callback(true);
}

// ---- The module's functions ----------------------------------------------------------------

// ORDER TRACEBACK ARGS: the parameters common to both functions, then print_exception's
// file; format_exception's table stops before it, so that it refuses `file`.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_chain, ARG_file };

// The ARG_ constants index the parsed values, so rows and enum must keep the same order.
static const xo_arg_t traceback_args[] = {
    {XO_QSTR_exc, XO_ARG_OBJ | XO_ARG_REQUIRED, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_value, XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_tb, XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_limit, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
    {XO_QSTR_chain, XO_ARG_BOOL, {.u_bool = true}},
    {XO_QSTR_file, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
};

static void print_parsed(const xo_print_t *print, const xo_arg_val_t *vals) {
    xo_traceback_print_exception(print, vals[ARG_exc].u_obj, vals[ARG_value].u_obj, vals[ARG_tb].u_obj,
                                 vals[ARG_limit].u_obj, vals[ARG_chain].u_bool);
}

xo_obj_t xo_traceback_format_exception(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args) {
    // Looked up ahead of the general parsing so that the error names `file`. The map may be null
    // when no keywords were passed.
    if (kw_args != nullptr && xo_map_lookup(kw_args, xo_obj_new_qstr(XO_QSTR_file), XO_MAP_LOOKUP) != nullptr) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("unexpected keyword argument '%q'"), XO_QSTR_file);
    }
    // ARG_file is 5, so it serves both as the array size and as the number of table rows parsed:
    // exc to chain.
    xo_arg_val_t vals[ARG_file];
    xo_arg_parse_all(n_args, args, kw_args, ARG_file, traceback_args, vals);
    xo_print_t print;
    vstr_t vstr;
    // Ties the printer to the growing buffer, so everything print_parsed writes is collected
    // there; 64 is only the starting size.
    vstr_init_print(&vstr, 64, &print);
    print_parsed(&print, vals);
    xo_obj_str_t *text = static_cast<xo_obj_str_t *>(xo_obj_malloc_helper(sizeof(xo_obj_str_t), &xo_type_str));
    text->len = vstr.len;
    // The str takes over the buffer instead of copying it, so vstr must not be freed or written
    // after this. The hash below needs data and len to be set first.
    text->data = reinterpret_cast<const byte *>(vstr_null_terminated_str(&vstr));
    text->hash = qstr_compute_hash(text->data, text->len);
    xo_obj_t item = text;
    return xo_obj_new_list(1, &item);
}

xo_obj_t xo_traceback_print_exception_fun(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args) {
    xo_arg_val_t vals[XO_ARRAY_SIZE(traceback_args)];
    xo_arg_parse_all(n_args, args, kw_args, XO_ARRAY_SIZE(traceback_args), traceback_args, vals);
    xo_obj_t file = vals[ARG_file].u_obj;
    if (file != xo_const_none) {
        // Called only for its check: a file that cannot be written to raises here, before any text
        // has been printed.
        xo_get_stream_raise(file, XO_STREAM_OP_WRITE);
        xo_print_t to_file = {file, xo_stream_write_adaptor};
        print_parsed(&to_file, vals);
        return xo_const_none;
    }
    print_parsed(&xo_plat_print, vals);
    return xo_const_none;
}

// The 1 is the minimum number of positional arguments, so exc has to be passed by position in both
// functions.
static XO_DEFINE_CONST_FUN_OBJ_KW(format_exception_obj, 1, xo_traceback_format_exception);
static XO_DEFINE_CONST_FUN_OBJ_KW(print_exception_obj, 1, xo_traceback_print_exception_fun);

static const xo_rom_map_elem_t traceback_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_traceback)},
    {XO_ROM_QSTR(XO_QSTR_format_exception), XO_ROM_PTR(&format_exception_obj)},
    {XO_ROM_QSTR(XO_QSTR_print_exception), XO_ROM_PTR(&print_exception_obj)},
};

const xo_obj_dict_t xo_module_traceback_globals = {
    {&xo_type_dict},
    {1, 1, 1, XO_ARRAY_SIZE(traceback_globals_table), XO_ARRAY_SIZE(traceback_globals_table),
     (xo_map_elem_t *)traceback_globals_table},
};
