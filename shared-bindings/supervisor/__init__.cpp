// The supervisor module: how programs talk to the run loop (reloads, the next program, run
// reasons, the previous traceback, the status bar and the runtime's state).
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objenum.h"
#include "py/objfun_native.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/traceback.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"

// ---- RunReason ------------------------------------------------------------------------------

extern const xo_obj_type_t supervisor_run_reason_type;

// Defines one RunReason member object from its C name, its Python name and its number. The type is
// declared ahead of the macro because the two sides refer to each other: a member names its type,
// and the type's dictionary lists the members.
#define RUN_REASON(c_name, member, value) \
    static XO_DEFINE_ENUM_VALUE(supervisor_run_reason_type, c_name, XO_QSTR_supervisor, XO_QSTR_##member, value)
// The numbers are the run loop's own RUN_REASON constants, so a reason read from the loop can be
// turned into a member without a translation table.
RUN_REASON(run_reason_startup_obj, STARTUP, RUN_REASON_STARTUP);
RUN_REASON(run_reason_auto_reload_obj, AUTO_RELOAD, RUN_REASON_AUTO_RELOAD);
RUN_REASON(run_reason_supervisor_reload_obj, SUPERVISOR_RELOAD, RUN_REASON_SUPERVISOR_RELOAD);
RUN_REASON(run_reason_repl_reload_obj, REPL_RELOAD, RUN_REASON_REPL_RELOAD);

// A new reason needs both an object above and a row here; without the row, programs cannot reach
// it as an attribute of RunReason.
static const xo_rom_map_elem_t run_reason_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_STARTUP), XO_ROM_PTR(&run_reason_startup_obj)},
    {XO_ROM_QSTR(XO_QSTR_AUTO_RELOAD), XO_ROM_PTR(&run_reason_auto_reload_obj)},
    {XO_ROM_QSTR(XO_QSTR_SUPERVISOR_RELOAD), XO_ROM_PTR(&run_reason_supervisor_reload_obj)},
    {XO_ROM_QSTR(XO_QSTR_REPL_RELOAD), XO_ROM_PTR(&run_reason_repl_reload_obj)},
};
static XO_DEFINE_CONST_DICT(run_reason_locals, run_reason_locals_table);
XO_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, XO_QSTR_RunReason, 0, print, xo_enum_value_print, locals_dict,
                         &run_reason_locals);

// ---- Runtime --------------------------------------------------------------------------------

static xo_obj_t false_getter(xo_obj_t self) {
    (void)self;
    // Shared by usb_connected and by the read side of ble_workflow, which both read as False on
    // this board.
    return xo_const_false;
}
static XO_DEFINE_CONST_FUN_OBJ_1(false_getter_obj, false_getter);
static XO_DEFINE_CONST_PROPERTY_GET(runtime_usb_connected_obj, false_getter_obj);

static xo_obj_t runtime_serial_connected(xo_obj_t self) {
    (void)self;
    return xo_obj_new_bool(serial_connected());
}
static XO_DEFINE_CONST_FUN_OBJ_1(runtime_serial_connected_fun, runtime_serial_connected);
// Runtime attributes are built in two steps: the C function becomes a function object, and that
// becomes the getter of a property, which the locals table lists under the Python name. GET
// properties have no setter, GETSET ones take both.
static XO_DEFINE_CONST_PROPERTY_GET(runtime_serial_connected_obj, runtime_serial_connected_fun);

static xo_obj_t runtime_serial_bytes_available(xo_obj_t self) {
    (void)self;
    return xo_obj_new_int_from_uint(serial_bytes_available());
}
static XO_DEFINE_CONST_FUN_OBJ_1(runtime_serial_bytes_available_fun, runtime_serial_bytes_available);
static XO_DEFINE_CONST_PROPERTY_GET(runtime_serial_bytes_available_obj, runtime_serial_bytes_available_fun);

static xo_obj_t runtime_run_reason(xo_obj_t self) {
    (void)self;
    // Gives the enum member whose number equals the run loop's current reason, so programs compare
    // with RunReason.STARTUP and the like instead of with a bare int.
    return xo_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason());
}
static XO_DEFINE_CONST_FUN_OBJ_1(runtime_run_reason_fun, runtime_run_reason);
static XO_DEFINE_CONST_PROPERTY_GET(runtime_run_reason_obj, runtime_run_reason_fun);

static xo_obj_t raise_not_implemented(xo_obj_t self) {
    (void)self;
    // The attribute exists, but reading it raises NotImplementedError without a message. No return
    // follows because the raise does not come back.
    xo_raise_msg(&xo_type_NotImplementedError, nullptr);
}
static XO_DEFINE_CONST_FUN_OBJ_1(raise_not_implemented_fun, raise_not_implemented);
static XO_DEFINE_CONST_PROPERTY_GET(runtime_safe_mode_reason_obj, raise_not_implemented_fun);

static xo_obj_t raise_not_implemented_2(xo_obj_t self, xo_obj_t value) {
    (void)self, (void)value;
    xo_raise_msg(&xo_type_NotImplementedError, nullptr);
}
static XO_DEFINE_CONST_FUN_OBJ_2(raise_not_implemented_2_fun, raise_not_implemented_2);
// Reading gives False, while any assignment raises NotImplementedError, even assigning False.
static XO_DEFINE_CONST_PROPERTY_GETSET(runtime_ble_workflow_obj, false_getter_obj, raise_not_implemented_2_fun);

static xo_obj_t runtime_get_autoreload(xo_obj_t self) {
    (void)self;
    return xo_obj_new_bool(autoreload_is_enabled());
}
static XO_DEFINE_CONST_FUN_OBJ_1(runtime_get_autoreload_fun, runtime_get_autoreload);
static xo_obj_t runtime_set_autoreload(xo_obj_t self, xo_obj_t value) {
    (void)self;
    // Any object is accepted and judged by its truth value, so 0 or None turns autoreload off just
    // as False does.
    if (xo_obj_is_true(value)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(runtime_set_autoreload_fun, runtime_set_autoreload);
static XO_DEFINE_CONST_PROPERTY_GETSET(runtime_autoreload_obj, runtime_get_autoreload_fun, runtime_set_autoreload_fun);

// A C variable rather than a field of the runtime object, which is const. It starts at 255 and
// keeps the last value assigned; no code here sets it back when a program ends.
static uint8_t status_led_brightness = 255;

static xo_obj_t runtime_get_brightness(xo_obj_t self) {
    (void)self;
    return XO_OBJ_NEW_SMALL_INT(status_led_brightness);
}
static XO_DEFINE_CONST_FUN_OBJ_1(runtime_get_brightness_fun, runtime_get_brightness);
static xo_obj_t runtime_set_brightness(xo_obj_t self, xo_obj_t value) {
    (void)self;
    // The range is checked on the full int before it is narrowed: 256 cast straight to uint8_t
    // would become 0. A refused value leaves the old brightness in place, as the assignment is not
    // reached.
    status_led_brightness = (uint8_t)xo_arg_validate_int_range(xo_obj_get_int(value), 0, 255, XO_QSTR_brightness);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(runtime_set_brightness_fun, runtime_set_brightness);
static XO_DEFINE_CONST_PROPERTY_GETSET(runtime_rgb_status_brightness_obj, runtime_get_brightness_fun,
                                       runtime_set_brightness_fun);

// Each row maps to a property object, not to a plain function, so attributes are read and assigned
// without a call.
static const xo_rom_map_elem_t runtime_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_usb_connected), XO_ROM_PTR(&runtime_usb_connected_obj)},
    {XO_ROM_QSTR(XO_QSTR_serial_connected), XO_ROM_PTR(&runtime_serial_connected_obj)},
    {XO_ROM_QSTR(XO_QSTR_serial_bytes_available), XO_ROM_PTR(&runtime_serial_bytes_available_obj)},
    {XO_ROM_QSTR(XO_QSTR_run_reason), XO_ROM_PTR(&runtime_run_reason_obj)},
    {XO_ROM_QSTR(XO_QSTR_safe_mode_reason), XO_ROM_PTR(&runtime_safe_mode_reason_obj)},
    {XO_ROM_QSTR(XO_QSTR_autoreload), XO_ROM_PTR(&runtime_autoreload_obj)},
    {XO_ROM_QSTR(XO_QSTR_ble_workflow), XO_ROM_PTR(&runtime_ble_workflow_obj)},
    {XO_ROM_QSTR(XO_QSTR_rgb_status_brightness), XO_ROM_PTR(&runtime_rgb_status_brightness_obj)},
};
static XO_DEFINE_CONST_DICT(runtime_locals, runtime_locals_table);
// The accessors flag makes attribute access run the properties' getters and setters; a type that
// holds property objects in its dictionary needs it.
XO_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, XO_QSTR_Runtime, XO_TYPE_FLAG_ACCESSORS, locals_dict,
                                &runtime_locals);
// The single instance that programs see as supervisor.runtime. It holds nothing but its type,
// which is why the getters and setters ignore self and why it can be const.
static const xo_obj_base_t supervisor_runtime_obj = {&supervisor_runtime_type};

// ---- StatusBar ------------------------------------------------------------------------------

static xo_obj_t status_bar_get_console(xo_obj_t self) {
    (void)self;
    // Reading looks straight at the shared supervisor_status_bar, whereas assigning goes through
    // supervisor_status_bar_set_console. Keep to that function for changes, so that whatever it
    // does with the new value is not bypassed.
    return xo_obj_new_bool(supervisor_status_bar.console);
}
static XO_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_fun, status_bar_get_console);
static xo_obj_t status_bar_set_console(xo_obj_t self, xo_obj_t value) {
    (void)self;
    supervisor_status_bar_set_console(xo_obj_is_true(value));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_fun, status_bar_set_console);
static XO_DEFINE_CONST_PROPERTY_GETSET(status_bar_console_obj, status_bar_get_console_fun, status_bar_set_console_fun);

static xo_obj_t status_bar_get_display(xo_obj_t self) {
    (void)self;
    return xo_obj_new_bool(supervisor_status_bar.display);
}
static XO_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_fun, status_bar_get_display);
static xo_obj_t status_bar_set_display(xo_obj_t self, xo_obj_t value) {
    (void)self;
    // As with console, the value is reduced to its truth and the change goes through the status
    // bar's own function.
    supervisor_status_bar_set_display(xo_obj_is_true(value));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(status_bar_set_display_fun, status_bar_set_display);
static XO_DEFINE_CONST_PROPERTY_GETSET(status_bar_display_obj, status_bar_get_display_fun, status_bar_set_display_fun);

static const xo_rom_map_elem_t status_bar_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_console), XO_ROM_PTR(&status_bar_console_obj)},
    {XO_ROM_QSTR(XO_QSTR_display), XO_ROM_PTR(&status_bar_display_obj)},
};
static XO_DEFINE_CONST_DICT(status_bar_locals, status_bar_locals_table);
XO_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, XO_QSTR_StatusBar, XO_TYPE_FLAG_ACCESSORS, locals_dict,
                                &status_bar_locals);
// Like the runtime object, this one has no fields: the state is in supervisor_status_bar, shared
// with the C side.
static const xo_obj_base_t supervisor_status_bar_obj = {&supervisor_status_bar_type};

// ---- Functions ------------------------------------------------------------------------------

static xo_obj_t supervisor_reload(void) {
    // The reason passed is the number behind RunReason.SUPERVISOR_RELOAD, which sets a reload
    // asked for by a program apart from the other kinds.
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// The counter starts 65,536 ms before its wrap at 2**29, so that wrapping shows up early.
static xo_obj_t supervisor_ticks_ms(void) {
    uint64_t ms = supervisor_ticks_ms64();
    // At ms = 0 the unsigned subtraction wraps, and the mask keeps its low 29 bits: 536,870,912 -
    // 65,536 = 536,805,376. At ms = 65,536 the result is 0. Values stay within 0 to 536,870,911,
    // so they are never negative, and a program must take the difference of two readings modulo
    // 2**29.
    return XO_OBJ_NEW_SMALL_INT((xo_int_t)((ms - 65536) & ((1u << 29) - 1)));
}
static XO_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

static xo_obj_t supervisor_get_previous_traceback_fn(void) {
    const char *text = supervisor_get_previous_traceback();
    // No kept text and an empty one both give None, so a program needs only one test.
    if (text == nullptr || text[0] == '\0') {
        return xo_const_none;
    }
    // The str refers to the kept text; both go away before the next run starts.
    xo_obj_str_t *str = m_new_obj(xo_obj_str_t);
    // The str object is filled in by hand so that the text is not copied: data points into the
    // supervisor's own buffer. That buffer must therefore stay unchanged for as long as a program
    // can hold the str. The length leaves out the terminating zero.
    str->base.type = &xo_type_str;
    str->hash = 0;
    str->len = std::strlen(text);
    str->data = (const byte *)text;
    return (xo_obj_t)str;
}
static XO_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback_fn);

// get_setting(key, default=None): the value settings.toml gives [key]; [default] when there
// is no file or no such key; ValueError "Invalid %q" (value) for anything else.
static xo_obj_t supervisor_get_setting(size_t n_args, const xo_obj_t *args) {
    xo_obj_t value = XO_OBJ_NULL;
    // The result code decides, and value is used only after SETTINGS_OK; in the other cases it may
    // still be XO_OBJ_NULL, which must not reach a program.
    switch (settings_get_obj(xo_obj_str_get_str(args[0]), &value)) {
        case SETTINGS_OK:
            return value;
        case SETTINGS_ERR_OPEN:
        case SETTINGS_ERR_NOT_FOUND:
            // The count is checked first because args has no second element when the default is
            // left out. A given default is returned as it is, whatever its type.
            return n_args > 1 ? args[1] : xo_const_none;
        default:
            // Other failures raise even when a default was given, so a bad entry is not mistaken
            // for an absent one. The message names "value", not the key.
            xo_raise_ValueError_varg(XO_ERROR_TEXT("Invalid %q"), XO_QSTR_value);
    }
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

static xo_obj_t supervisor_set_usb_identification(size_t n_args, const xo_obj_t *args, xo_map_t *kws) {
    (void)n_args, (void)args, (void)kws;
    xo_raise_msg(&xo_type_NotImplementedError, nullptr);
}
// Declared to take keywords and no minimum of arguments, so that calls of different shapes reach
// the NotImplementedError instead of failing on their arguments.
static XO_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// The text of [obj] (a str or None, None giving [none_text]), else TypeError naming [name].
// The text of [obj] (a str or None, None giving [none_text]), else TypeError naming [name].
static const char *str_or_none(xo_obj_t obj, qstr name, const char *none_text) {
    xo_arg_validate_type_or_none(obj, &xo_type_str, name);
    // The pointer is into the str object itself, so it may be used only while that object is
    // alive; the caller's argument array keeps it so during the call.
    return obj == xo_const_none ? none_text : xo_obj_str_get_str(obj);
}

static xo_obj_t supervisor_set_next_code_file(size_t n_args, const xo_obj_t *args, xo_map_t *kws) {
    // These index vals and must stay in the order of the rows of allowed, as the parser fills vals
    // by row.
    enum { ARG_filename, ARG_working_directory, ARG_reload_on_success, ARG_reload_on_error, ARG_sticky_on_success,
           ARG_sticky_on_error, ARG_sticky_on_reload };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_filename, XO_ARG_REQUIRED | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_working_directory, XO_ARG_KW_ONLY | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_reload_on_success, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
        {XO_QSTR_reload_on_error, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
        {XO_QSTR_sticky_on_success, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
        {XO_QSTR_sticky_on_error, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
        {XO_QSTR_sticky_on_reload, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
    };
    xo_arg_val_t vals[sizeof allowed / sizeof allowed[0]];
    xo_arg_parse_all(n_args, args, kws, sizeof allowed / sizeof allowed[0], allowed, vals);
    // The filename is required but may be None. The two arguments turn None into different values,
    // and the checks below rely on that: the filename is tested by its first character, the
    // directory by its pointer.
    const char *filename = str_or_none(vals[ARG_filename].u_obj, XO_QSTR_filename, "");
    const char *directory = str_or_none(vals[ARG_working_directory].u_obj, XO_QSTR_working_directory, nullptr);
    // The name is looked up just as given, not joined to working_directory. Both checks come
    // before the setting is changed, so a refused call leaves the earlier choice of next program
    // alone.
    if (filename[0] != '\0' && xo_vfs_import_stat(filename) == XO_IMPORT_STAT_NO_EXIST) {
        xo_raise_ValueError(XO_ERROR_TEXT("File not found"));
    }
    if (directory != nullptr && xo_vfs_import_stat(directory) == XO_IMPORT_STAT_NO_EXIST) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("Invalid %q"), XO_QSTR_working_directory);
    }
    // Packs the five switches into one byte, one option bit for each true argument:
    // reload_on_success=True with sticky_on_error=True sets just those two bits. The parentheses
    // are needed, since ?: binds more loosely than |.
    uint8_t options = (vals[ARG_reload_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS : 0) |
                      (vals[ARG_reload_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR : 0) |
                      (vals[ARG_sticky_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS : 0) |
                      (vals[ARG_sticky_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR : 0) |
                      (vals[ARG_sticky_on_reload].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD : 0);
    size_t failed_size = 0;
    // A false result is treated as a failed allocation, and the size written to failed_size goes
    // into the memory error.
    if (!supervisor_next_code_set(filename, directory, options, &failed_size)) {
        m_malloc_fail(failed_size);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

// runtime and status_bar lead to ready instances, while RunReason leads to the type itself.
// SafeModeReason is plain None, so the name can be imported but has no members.
static const xo_rom_map_elem_t supervisor_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_supervisor)},
    {XO_ROM_QSTR(XO_QSTR_runtime), XO_ROM_PTR(&supervisor_runtime_obj)},
    {XO_ROM_QSTR(XO_QSTR_reload), XO_ROM_PTR(&supervisor_reload_obj)},
    {XO_ROM_QSTR(XO_QSTR_RunReason), XO_ROM_PTR(&supervisor_run_reason_type)},
    {XO_ROM_QSTR(XO_QSTR_SafeModeReason), XO_ROM_NONE},
    {XO_ROM_QSTR(XO_QSTR_set_next_code_file), XO_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {XO_ROM_QSTR(XO_QSTR_ticks_ms), XO_ROM_PTR(&supervisor_ticks_ms_obj)},
    {XO_ROM_QSTR(XO_QSTR_get_previous_traceback), XO_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {XO_ROM_QSTR(XO_QSTR_get_setting), XO_ROM_PTR(&supervisor_get_setting_obj)},
    {XO_ROM_QSTR(XO_QSTR_set_usb_identification), XO_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {XO_ROM_QSTR(XO_QSTR_status_bar), XO_ROM_PTR(&supervisor_status_bar_obj)},
};
static XO_DEFINE_CONST_DICT(supervisor_globals, supervisor_globals_table);
// The macro defines the module object around the dictionary, which can stay static because other
// code refers to xo_module_supervisor.
XO_DEFINE_BUILTIN_MODULE(xo_module_supervisor, supervisor_globals);
