// The time module's Python interface: argument checks, the errors, struct_time and the
// calendar functions over shared/timeutils.
#include "shared-bindings/time/time.h"

#include "py/argcheck.h"
#include "py/floatconv.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// The first moment localtime() accepts, 2000-01-01 00:00:00: earlier stamps belong to the
// wall clock the board does not have.
static const xo_int_t FIRST_LOCALTIME = 946684800;
static const xo_int_t FIRST_MKTIME_YEAR = 2000;

[[noreturn]] static void raise_no_rtc(void) {
    xo_raise_RuntimeError(XO_ERROR_TEXT("RTC is not supported on this board"));
}

// ---- Clocks ------------------------------------------------------------------------------

// monotonic(): seconds since boot as a float; single precision, so it coarsens with uptime.
static xo_obj_t time_monotonic(void) {
    float ms = (float)common_hal_time_monotonic_ms();
    return xo_obj_new_float(ms / 1000.0f);
}
static XO_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

// monotonic_ns(): nanoseconds since boot, a big int once it passes a small int.
static xo_obj_t time_monotonic_ns(void) {
    return xo_obj_new_int_from_ull(common_hal_time_monotonic_ns());
}
static XO_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

// Waits [ms] milliseconds, in pieces the delay can count, until the time is up or an
// exception is pending.
static void delay_ms64(int64_t ms) {
    while (ms > 0 && !xo_pending_exception_is_set()) {
        uint32_t piece = ms > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)ms;
        common_hal_time_delay_ms(piece);
        ms -= piece;
    }
}

// sleep(seconds): rounds to whole milliseconds; a NaN sleeps 0 ms and an infinite or huge
// duration sleeps until interrupted, because the conversion saturates. A keyboard
// interrupt or reload ends the sleep and is raised from here.
static xo_obj_t time_sleep(xo_obj_t seconds_in) {
    float seconds = xo_obj_get_float(seconds_in);
    int64_t ms = xo_float_trunc_to_int64(seconds * 1000.0f + 0.5f);
    if (ms < 0) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("%q must be >= %d"), XO_QSTR_seconds, 0);
    }
    delay_ms64(ms);
    if (xo_pending_exception_is_set()) {
        xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

// time(): there is no wall clock.
static xo_obj_t time_time(void) {
    raise_no_rtc();
}
static XO_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// ---- struct_time -------------------------------------------------------------------------

xo_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm) {
    // The caller's weekday and day of the year may be stale: derive them from the date.
    timeutils_struct_time_t t;
    timeutils_seconds_since_1970_to_struct_time(
        timeutils_seconds_since_1970(tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_hour,
                                     tm->tm_min, tm->tm_sec),
        &t);
    xo_obj_t items[9] = {
        xo_obj_new_small_int(t.tm_year), xo_obj_new_small_int(t.tm_mon),
        xo_obj_new_small_int(t.tm_mday), xo_obj_new_small_int(t.tm_hour),
        xo_obj_new_small_int(t.tm_min),  xo_obj_new_small_int(t.tm_sec),
        xo_obj_new_small_int(t.tm_wday), xo_obj_new_small_int(t.tm_yday),
        xo_obj_new_small_int(-1),
    };
    return xo_obj_new_namedtuple(&time_struct_time_type, items);
}

// struct_time(seq): the nine items of a tuple or list, unchanged.
static xo_obj_t struct_time_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 1, false));
    size_t len;
    xo_obj_t *items;
    xo_obj_get_array(args[0], &len, &items);
    xo_arg_validate_length(len, 9, XO_QSTR_value);
    return xo_obj_new_namedtuple(type, items);
}

const xo_rom_namedtuple_type_t<9> time_struct_time_type_obj = xo_rom_namedtuple_type_with_make_new(
    struct_time_make_new, XO_QSTR_struct_time, XO_QSTR_tm_year, XO_QSTR_tm_mon, XO_QSTR_tm_mday,
    XO_QSTR_tm_hour, XO_QSTR_tm_min, XO_QSTR_tm_sec, XO_QSTR_tm_wday, XO_QSTR_tm_yday,
    XO_QSTR_tm_isdst);

// ---- Calendar ----------------------------------------------------------------------------

// localtime([secs]): the date of [secs] seconds since 1970, from 2000 on.
static xo_obj_t time_localtime(size_t n_args, const xo_obj_t *args) {
    if (n_args == 0 || args[0] == xo_const_none) {
        raise_no_rtc();
    }
    xo_obj_t secs = args[0];
    if (xo_obj_is_float(secs)) {
        secs = xo_obj_new_int_from_float(xo_obj_get_float(secs));
    }
    xo_int_t stamp = xo_obj_get_int(secs);
    if (stamp < FIRST_LOCALTIME) {
        xo_raise_OverflowError_varg(XO_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time((uint32_t)stamp, &tm);
    return struct_time_from_tm(&tm);
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

[[noreturn]] static void raise_year_out_of_range(void) {
    xo_raise_OverflowError_varg(XO_ERROR_TEXT("%q out of range"), XO_QSTR_tm_year);
}

// mktime(t): seconds since 1970 of a nine-item tuple or struct_time, its fields normalised;
// the weekday, day of the year and DST flag are ignored.
static xo_obj_t time_mktime(xo_obj_t t) {
    const xo_obj_type_t *type = xo_obj_get_type(t);
    if (type != &xo_type_tuple && type != &time_struct_time_type) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q, not %q"), XO_QSTR_value,
                                XO_QSTR_tuple, (qstr)type->name);
    }
    size_t len;
    xo_obj_t *items;
    xo_obj_get_array(t, &len, &items);
    if (len != 9) {
        xo_arg_error_takes_positional(9, len);
    }
    xo_int_t year = xo_obj_get_int(items[0]);
    if (year < FIRST_MKTIME_YEAR) {
        raise_year_out_of_range();
    }
    uint32_t seconds;
    // Past early 2106 the seconds no longer fit 32 bits: refuse rather than wrap.
    if (!timeutils_mktime_1970_checked((unsigned)year, xo_obj_get_int(items[1]),
                                       xo_obj_get_int(items[2]), xo_obj_get_int(items[3]),
                                       xo_obj_get_int(items[4]), xo_obj_get_int(items[5]),
                                       &seconds)) {
        raise_year_out_of_range();
    }
    return xo_obj_new_int_from_uint(seconds);
}
static XO_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static const xo_rom_map_elem_t time_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_time)},
    {XO_ROM_QSTR(XO_QSTR_monotonic), XO_ROM_PTR(&time_monotonic_obj)},
    {XO_ROM_QSTR(XO_QSTR_sleep), XO_ROM_PTR(&time_sleep_obj)},
    {XO_ROM_QSTR(XO_QSTR_struct_time), XO_ROM_PTR(&time_struct_time_type_obj)},
    {XO_ROM_QSTR(XO_QSTR_localtime), XO_ROM_PTR(&time_localtime_obj)},
    {XO_ROM_QSTR(XO_QSTR_mktime), XO_ROM_PTR(&time_mktime_obj)},
    {XO_ROM_QSTR(XO_QSTR_time), XO_ROM_PTR(&time_time_obj)},
    {XO_ROM_QSTR(XO_QSTR_monotonic_ns), XO_ROM_PTR(&time_monotonic_ns_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_time_globals, time_module_globals_table);
