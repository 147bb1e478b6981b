// Calendar conversions, checked against CPython's time.gmtime and calendar.timegm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "shared/timeutils/timeutils.h"
#include "tests/support/cpython.h"

// The last second at which the every-fourth-year leap rule still agrees with the Gregorian
// calendar that CPython uses: 2100 is not a leap year there.
static const uint32_t LAST_GREGORIAN_AGREEMENT = 4107542399u;  // 2100-02-28 23:59:59

// The seed is fixed, so with a given C library each run draws the same 400 stamps and a failure
// can be repeated. The hand-picked stamps sit on minute, day, leap-day and year edges, and the
// last is the final second at which both calendars agree.
TEST(Timeutils, SecondsToDateMatchesGmtime) {
    std::vector<uint32_t> seconds = {0, 59, 86399, 86400, 68169599, 68256000, 951782400,
                                     951868799, 946684799, 946684800, 1709164800, 1709251199,
                                     4102444799u, 4102444800u, LAST_GREGORIAN_AGREEMENT};
    srand(1234);
    for (int i = 0; i < 400; i++) {
        // The first draw's low 16 bits fill the upper half of the word and the second draw is
        // mixed in, so stamps above the 31 bits of a single rand() also occur.
        uint32_t r = (static_cast<uint32_t>(rand()) << 16) ^ static_cast<uint32_t>(rand());
        // The remainder stays below the agreement limit; past it CPython's dates run one day ahead
        // and every comparison would fail.
        seconds.push_back(r % LAST_GREGORIAN_AGREEMENT);
    }
    // One script prints eight numbers per stamp in the vector's order, so the loop below must walk
    // the same vector in the same order to stay in step.
    std::ostringstream script;
    script << "import time\nfor s in [";
    for (uint32_t s : seconds) {
        script << s << ",";
    }
    script << "]:\n    t = time.gmtime(s)\n"
              "    print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,"
              " t.tm_wday, t.tm_yday)\n";
    std::istringstream expected(cpython_run(script.str()));
    for (uint32_t s : seconds) {
        unsigned year, mon, mday, hour, min, sec, wday, yday;
        // Too little output stops the test here, before the comparisons use numbers that were
        // never read.
        ASSERT_TRUE(expected >> year >> mon >> mday >> hour >> min >> sec >> wday >> yday) << s;
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(s, &tm);
        EXPECT_EQ(tm.tm_year, year) << s;
        EXPECT_EQ(tm.tm_mon, mon) << s;
        EXPECT_EQ(tm.tm_mday, mday) << s;
        EXPECT_EQ(tm.tm_hour, hour) << s;
        EXPECT_EQ(tm.tm_min, min) << s;
        EXPECT_EQ(tm.tm_sec, sec) << s;
        EXPECT_EQ(tm.tm_wday, wday) << s;
        EXPECT_EQ(tm.tm_yday, yday) << s;
        // The way back is fed from the converted fields, so each stamp must survive the round trip
        // exactly.
        EXPECT_EQ(timeutils_seconds_since_1970(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour,
                                               tm.tm_min, tm.tm_sec),
                  s);
    }
}

// The fields after the year are signed because the cases use zero and negative values, such as
// month -1 or day -400.
struct MktimeCase {
    unsigned year;
    int month, mday, hour, minute, second;
};

TEST(Timeutils, MktimeNormalisesLikeTimegm) {
    // Out-of-range fields carry as mktime does; CPython's timegm carries days, hours,
    // minutes and seconds arithmetically, so months are carried in the script first.
    std::vector<MktimeCase> cases = {
        {2000, 1, 1, 0, 0, 0},      {2001, 13, 1, 0, 0, 0},    {2000, 3, 0, 0, 0, 0},
        {2024, 2, 29, 12, 30, 15},  {2023, 1, 0, 0, 0, 0},     {2000, 1, 1, -1, 0, 0},
        {2010, 6, 15, 25, 61, 61},  {2010, 6, 15, 0, -61, -1}, {2005, -1, 31, 0, 0, 0},
        {2005, 0, 1, 0, 0, 0},      {2004, 2, 30, 0, 0, 0},    {2003, 2, 29, 0, 0, 0},
        {2015, 12, 32, 0, 0, 0},    {2015, 14, -40, 0, 0, 0},  {2090, 25, 400, 100, 100, 100},
        {1999, 12, 31, 23, 59, 60}, {2016, 1, -400, 0, 0, 0},
    };
    std::ostringstream script;
    script << "import calendar\nfor y, m, d, H, M, S in [";
    for (const MktimeCase &c : cases) {
        script << "(" << c.year << "," << c.month << "," << c.mday << "," << c.hour << ","
               << c.minute << "," << c.second << "),";
    }
    // Python's divmod rounds down, so month -1 of 2005 gives q = -1 and r = 10, which is November
    // 2004; day 31 then adds 30 days and lands on 1 December 2004.
    script << "]:\n    q, r = divmod(m - 1, 12)\n"
              "    print(calendar.timegm((y + q, r + 1, 1, 0, 0, 0)) + (d - 1) * 86400 +"
              " H * 3600 + M * 60 + S)\n";
    std::istringstream expected(cpython_run(script.str()));
    for (const MktimeCase &c : cases) {
        long long want;
        ASSERT_TRUE(expected >> want);
        // All the cases normalise to dates between 1970 and 2100, so the expected value fits 32
        // bits and the cast below loses nothing.
        uint32_t got = timeutils_mktime_1970(c.year, c.month, c.mday, c.hour, c.minute, c.second);
        EXPECT_EQ(got, static_cast<uint32_t>(want))
            << c.year << "-" << c.month << "-" << c.mday << " " << c.hour << ":" << c.minute
            << ":" << c.second;
        uint32_t checked = 0;
        // For dates in range the checked form has to accept and store the same value as the plain
        // one.
        EXPECT_TRUE(timeutils_mktime_1970_checked(c.year, c.month, c.mday, c.hour, c.minute,
                                                  c.second, &checked));
        EXPECT_EQ(checked, got);
    }
}

TEST(Timeutils, LeapDaysAndMonthLengths) {
    EXPECT_EQ(timeutils_days_in_month(2024, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2023, 2), 28u);
    EXPECT_EQ(timeutils_days_in_month(2023, 12), 31u);
    // Days of the year count from 1: 31 + 29 + 1 = 61 for 1 March in a leap year, and 60
    // otherwise.
    EXPECT_EQ(timeutils_year_day(2024, 3, 1), 61u);
    EXPECT_EQ(timeutils_year_day(2023, 3, 1), 60u);
    EXPECT_EQ(timeutils_year_day(2024, 12, 31), 366u);
    EXPECT_EQ(timeutils_mktime_1970(2000, 1, 1, 0, 0, 0), 946684800u);

    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(946684800u, &tm);
    EXPECT_EQ(tm.tm_wday, 5);  // a Saturday
    EXPECT_EQ(tm.tm_yday, 1);
    // Midnight on a leap day goes through both directions, which would show a slip to 1 March.
    uint32_t leap = timeutils_mktime_1970(2024, 2, 29, 0, 0, 0);
    timeutils_seconds_since_1970_to_struct_time(leap, &tm);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 29);
}

TEST(Timeutils, CheckedMktimeRefusesDatesPastTheRange) {
    uint32_t out = 0;
    // The last representable second, and one past it, which the plain form wraps to 0.
    timeutils_struct_time_t last;
    // The date is derived from the largest word instead of written out, because the four-year rule
    // puts it on 6 February 2106, a day before the Gregorian date.
    timeutils_seconds_since_1970_to_struct_time(UINT32_MAX, &last);
    EXPECT_EQ(last.tm_year, 2106);
    EXPECT_TRUE(timeutils_mktime_1970_checked(last.tm_year, last.tm_mon, last.tm_mday,
                                              last.tm_hour, last.tm_min, last.tm_sec, &out));
    EXPECT_EQ(out, UINT32_MAX);
    EXPECT_EQ(timeutils_mktime_1970(last.tm_year, last.tm_mon, last.tm_mday, last.tm_hour,
                                    last.tm_min, last.tm_sec + 1),
              0u);
    // The same date that wrapped to 0 above must be refused here, so a caller can tell overflow
    // from 1970.
    EXPECT_FALSE(timeutils_mktime_1970_checked(last.tm_year, last.tm_mon, last.tm_mday,
                                               last.tm_hour, last.tm_min, last.tm_sec + 1, &out));
    EXPECT_FALSE(timeutils_mktime_1970_checked(2200, 1, 1, 0, 0, 0, &out));
    // A huge seconds field is fine as long as the sum fits: 946684800 + 2147483647 = 3094168447,
    // above the signed range but below UINT32_MAX.
    EXPECT_TRUE(timeutils_mktime_1970_checked(2000, 1, 1, 0, 0, INT32_MAX, &out));
    EXPECT_EQ(out, 946684800u + 2147483647u);
}
