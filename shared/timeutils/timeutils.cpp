// Calendar conversions: dates to seconds since 1970 and back, with out-of-range fields
// normalised the way mktime does.
#include "shared/timeutils/timeutils.h"

// Days before the first of each month of a common year; entry 12 is the year's length.
static const uint16_t days_since_jan1[13] = {0,   31,  59,  90,  120, 151, 181,
                                             212, 243, 273, 304, 334, 365};

// Month lengths from March of one year to February of the next, which is taken as a leap
// February: counting from March puts the leap day at the end of the cycle.
static const uint8_t month_lengths_from_march[12] = {31, 30, 31, 30, 31, 31,
                                                     30, 31, 30, 31, 31, 29};

static bool is_leap_year(unsigned year) {
    return year % 4 == 0;
}

unsigned timeutils_year_day(unsigned year, unsigned month, unsigned date) {
    unsigned yday = date + days_since_jan1[month - 1];
    if (is_leap_year(year) && month > 2) {
        yday += 1;
    }
    return yday;
}

unsigned timeutils_days_in_month(unsigned year, unsigned month) {
    unsigned days = days_since_jan1[month] - days_since_jan1[month - 1];
    if (month == 2 && is_leap_year(year)) {
        days += 1;
    }
    return days;
}

uint32_t timeutils_seconds_since_1970(unsigned year, unsigned month, unsigned date,
                                      unsigned hour, unsigned minute, unsigned second) {
    uint32_t days = year * 365u + (year - 1969u) / 4u + timeutils_year_day(year, month, date) -
                    719051u;
    return days * 86400u + hour * 3600u + minute * 60u + second;
}

void timeutils_seconds_since_1970_to_struct_time(uint32_t seconds, timeutils_struct_time_t *tm) {
    uint32_t second_of_day = seconds % 86400u;
    tm->tm_hour = second_of_day / 3600u;
    tm->tm_min = second_of_day / 60u % 60u;
    tm->tm_sec = second_of_day % 60u;

    uint32_t days = seconds / 86400u;
    tm->tm_wday = (days + 3u) % 7u;  // 1970-01-01 was a Thursday

    // Count in four-year cycles from 1968-03-01, the March before the first leap day.
    uint32_t since_march_1968 = days + 671u;
    uint32_t cycles = since_march_1968 / 1461u;
    uint32_t day_of_cycle = since_march_1968 % 1461u;
    uint32_t year_of_cycle = day_of_cycle / 365u;
    if (year_of_cycle > 3) {
        year_of_cycle = 3;  // the cycle's last day, a leap day
    }
    unsigned year = 1968u + 4u * cycles + year_of_cycle;
    uint32_t day_of_year = day_of_cycle - 365u * year_of_cycle;

    unsigned month = 0;  // 0 = March
    while (day_of_year >= month_lengths_from_march[month]) {
        day_of_year -= month_lengths_from_march[month];
        month++;
    }
    if (month + 2 > 11) {
        year += 1;
        tm->tm_mon = month - 9;
    } else {
        tm->tm_mon = month + 3;
    }
    tm->tm_year = year;
    tm->tm_mday = day_of_year + 1;
    tm->tm_yday = timeutils_year_day(tm->tm_year, tm->tm_mon, tm->tm_mday);
}

// Splits [value] into a quotient of [unit] carried upward and a remainder in 0..unit-1.
static int64_t floor_carry(int64_t *value, int64_t unit) {
    int64_t quotient = *value / unit;
    int64_t remainder = *value % unit;
    if (remainder < 0) {
        remainder += unit;
        quotient -= 1;
    }
    *value = remainder;
    return quotient;
}

// The normalised date of mktime's fields, with a 64-bit year so that nothing wraps.
struct normalised_time {
    int64_t year, month, mday, hours, minutes, seconds;
};

static unsigned days_in_month_of(int64_t year, int64_t month) {
    // Only divisibility by 4 matters, so reduce the year into a range that keeps it.
    unsigned reduced = static_cast<unsigned>(((year % 4) + 4) % 4) + 2000u;
    return timeutils_days_in_month(reduced, static_cast<unsigned>(month));
}

static normalised_time normalise(unsigned year, int month, int mday, int hours, int minutes,
                                 int seconds) {
    normalised_time t = {year, month, mday, hours, minutes, seconds};
    t.minutes += floor_carry(&t.seconds, 60);
    t.hours += floor_carry(&t.minutes, 60);
    t.mday += floor_carry(&t.hours, 24);
    t.month -= 1;
    t.year += floor_carry(&t.month, 12);
    t.month += 1;
    while (t.mday <= 0) {
        if (--t.month == 0) {
            t.month = 12;
            t.year -= 1;
        }
        t.mday += days_in_month_of(t.year, t.month);
    }
    while (t.mday > static_cast<int64_t>(days_in_month_of(t.year, t.month))) {
        t.mday -= days_in_month_of(t.year, t.month);
        if (++t.month == 13) {
            t.month = 1;
            t.year += 1;
        }
    }
    return t;
}

uint32_t timeutils_mktime_1970(unsigned year, int month, int mday, int hours, int minutes,
                               int seconds) {
    normalised_time t = normalise(year, month, mday, hours, minutes, seconds);
    return timeutils_seconds_since_1970(static_cast<unsigned>(t.year), t.month, t.mday, t.hours,
                                        t.minutes, t.seconds);
}

bool timeutils_mktime_1970_checked(unsigned year, int month, int mday, int hours, int minutes,
                                   int seconds, uint32_t *out) {
    normalised_time t = normalise(year, month, mday, hours, minutes, seconds);
    if (t.year < 1970 || t.year > 2106) {
        return false;
    }
    unsigned y = static_cast<unsigned>(t.year);
    int64_t days = static_cast<int64_t>(y) * 365 + (static_cast<int64_t>(y) - 1969) / 4 +
                   timeutils_year_day(y, t.month, t.mday) - 719051;
    int64_t total = days * 86400 + t.hours * 3600 + t.minutes * 60 + t.seconds;
    if (total < 0 || total > UINT32_MAX) {
        return false;
    }
    *out = static_cast<uint32_t>(total);
    return true;
}
