// The time module: monotonic clocks, sleeping, and conversion between calendar dates and
// seconds since 1970. The board has no real-time clock, so the wall-clock functions
// (time(), localtime() without seconds) raise.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objnamedtuple.h"
#include "shared/timeutils/timeutils.h"

// The module's globals: __name__, monotonic, sleep, struct_time, localtime, mktime, time,
// monotonic_ns.
extern const xo_obj_dict_t xo_module_time_globals;

// time.struct_time: a named tuple of tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec,
// tm_wday (0 = Monday), tm_yday (1..366) and tm_isdst. Its constructor takes one tuple or
// list of nine items (ValueError "%q length must be %d" otherwise).
extern const xo_rom_namedtuple_type_t<9> time_struct_time_type_obj;
#define time_struct_time_type (*(const xo_obj_type_t *)&time_struct_time_type_obj)

// A new struct_time for the date and time in [tm]; the weekday and day of the year are
// recomputed from the date, and tm_isdst is -1. Raises MemoryError.
xo_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm);

// ---- Board layer ----------------------------------------------------------------------
// Milliseconds since boot.
uint64_t common_hal_time_monotonic_ms(void);
// Nanoseconds since boot, from the raw ticks and their subticks.
uint64_t common_hal_time_monotonic_ns(void);
// Waits [ms] milliseconds while background work runs; returns early once an exception
// (a keyboard interrupt, a reload) is pending.
void common_hal_time_delay_ms(uint32_t ms);
