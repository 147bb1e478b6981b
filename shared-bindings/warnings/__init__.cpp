// The warnings module: one global filter, no memory of warnings already shown.
#include "shared-bindings/warnings/__init__.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

void common_hal_warnings_warn(const char *message, const xo_obj_type_t *category) {
    // The filter is read at each warning, so a change applies from the next call on.
    switch (XO_STATE_THREAD(warnings_action)) {
        case WARNINGS_IGNORE:
            return;
        case WARNINGS_ERROR: {
            // The length is taken with strlen, so the text ends at the first zero byte.
            xo_obj_t text = xo_obj_new_str(message, std::strlen(message));
            // Calling the category builds the exception, which is why it must be an exception
            // class. nlr_raise does not return, so the case cannot run on into the printing below.
            nlr_raise(xo_call_function_1((xo_obj_t)category, text));
        }
        // WARNINGS_DEFAULT, the state at power-up, prints just like WARNINGS_ALWAYS; so do the
        // module and once actions, as no record of shown warnings is kept.
        default:
            xo_printf(&xo_plat_print, "%q: %s\n", (qstr)category->name, message);
    }
}

// Replaces the single stored action; the previous one is not kept for restoring.
void common_hal_warnings_simplefilter(warnings_action_t action) { XO_STATE_THREAD(warnings_action) = action; }

// warn(message, category=Warning)
static xo_obj_t warnings_warn(size_t n_args, const xo_obj_t *args, xo_map_t *kws) {
    enum { ARG_message, ARG_category };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_message, XO_ARG_REQUIRED | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_category, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_PTR(&xo_type_Warning)}},
    };
    xo_arg_val_t vals[2];
    xo_arg_parse_all(n_args, args, kws, 2, allowed, vals);
    xo_obj_t category = vals[ARG_category].u_obj;
    // The first test must come first: it makes sure that category is a class before the subclass
    // check treats it as one. An instance such as Warning("x") is refused here.
    if (!xo_obj_type_is(category, &xo_type_type) || !xo_obj_is_subclass_fast(category, (xo_obj_t)&xo_type_Warning)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be a subclass of %q"), XO_QSTR_category, XO_QSTR_Warning);
    }
    common_hal_warnings_warn(xo_obj_str_get_str(vals[ARG_message].u_obj), (const xo_obj_type_t *)category);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 0, warnings_warn);

// simplefilter(action): "error", "ignore" or "always".
static xo_obj_t warnings_simplefilter(xo_obj_t action_in) {
    const char *action = xo_obj_str_get_str(action_in);
    static const struct {
        const char *text;
        warnings_action_t action;
    } actions[] = {{"error", WARNINGS_ERROR}, {"ignore", WARNINGS_IGNORE}, {"always", WARNINGS_ALWAYS}};
    // The match is exact and case-sensitive: "error" is found, "Error" is not. The default, module
    // and once actions have no text here, so programs cannot select them.
    for (const auto &a : actions) {
        if (std::strcmp(action, a.text) == 0) {
            common_hal_warnings_simplefilter(a.action);
            return xo_const_none;
        }
    }
    // Reached when no text matched; the filter is unchanged.
    xo_raise_ValueError(nullptr);
}
static XO_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const xo_rom_map_elem_t warnings_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_warnings)},
    {XO_ROM_QSTR(XO_QSTR_warn), XO_ROM_PTR(&warnings_warn_obj)},
    {XO_ROM_QSTR(XO_QSTR_simplefilter), XO_ROM_PTR(&warnings_simplefilter_obj)},
};
static XO_DEFINE_CONST_DICT(warnings_globals, warnings_globals_table);
XO_DEFINE_BUILTIN_MODULE(xo_module_warnings, warnings_globals);
