// Calendar conversions between dates and seconds since 1970-01-01 00:00:00.
//
// The board has no time zone and no real-time clock: these functions only convert. Years
// divisible by 4 are leap years (no century exceptions), which is right from 1901 to 2099.
// All seconds are unsigned 32-bit, so the range ends early in February 2106.
#pragma once

#include <cstdint>

// A calendar date and time. tm_wday counts 0 = Monday .. 6 = Sunday; tm_yday 1..366.
struct timeutils_struct_time_t {
    uint16_t tm_year;  // full year, e.g. 2024
    uint8_t tm_mon;    // 1..12
    uint8_t tm_mday;   // 1..31
    uint8_t tm_hour;
    uint8_t tm_min;
    uint8_t tm_sec;
    uint8_t tm_wday;
    uint16_t tm_yday;
};

// Returns the day of the year (1..366) of [date] in [month] (1..12) of [year].
unsigned timeutils_year_day(unsigned year, unsigned month, unsigned date);

// Returns the number of days in [month] (1..12) of [year].
unsigned timeutils_days_in_month(unsigned year, unsigned month);

// Returns the seconds since 1970 of a date and time already in range, in unsigned 32-bit
// arithmetic (a date past 2106 wraps; see timeutils_mktime_1970_checked).
uint32_t timeutils_seconds_since_1970(unsigned year, unsigned month, unsigned date,
                                      unsigned hour, unsigned minute, unsigned second);

// Fills [tm] with the calendar date and time of [seconds] since 1970.
void timeutils_seconds_since_1970_to_struct_time(uint32_t seconds, timeutils_struct_time_t *tm);

// Returns the seconds since 1970 of a date whose fields may be out of range: seconds carry
// into minutes, minutes into hours, hours into days, months into years, and a day of 0 or
// less (or past the month's end) steps into the previous (or next) months.
uint32_t timeutils_mktime_1970(unsigned year, int month, int mday, int hours, int minutes,
                               int seconds);

// As timeutils_mktime_1970, but returns false instead of wrapping when the normalised date
// lies outside the 32-bit range of seconds from 1970; on success stores the result in [out].
bool timeutils_mktime_1970_checked(unsigned year, int month, int mday, int hours, int minutes,
                                   int seconds, uint32_t *out);
