// The time module from Python code: calendar conversions against CPython's gmtime and
// mktime (in UTC) over the supported range, the boundaries and errors, struct_time, sleep
// ended early by a pending exception from another thread, and clocks that never go back.
#include <atomic>
#include <chrono>
#include <thread>

#include "shared-bindings/time/time.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "tests/vm/vm_support.h"

namespace {

using vmtest::VmTest;

class TimeTest : public VmTest {
protected:
    // A namespace holding the time module's functions under their own names.
    xo_obj_dict_t *time_namespace() {
        xo_obj_dict_t *ns = new_namespace();
        const xo_map_t *globals = &xo_module_time_globals.map;
        for (size_t i = 0; i < globals->used; i++) {
            xo_obj_dict_store(ns, globals->table[i].key, globals->table[i].value);
        }
        return ns;
    }
    std::string run_time(const std::string &src) { return run(src, time_namespace()); }
};

// Stamps from 2000 to the end of the word range, with leap days and month ends; every
// one converts back through mktime.
const char *kStampProgram = R"(
stamps = [946684800, 946771199, 951782400, 951868799, 954547200, 978307199, 978307200,
          1078012800, 1234567890, 1330473600, 1456704000, 1582934400, 1709164800, 1709251199,
          1735689599, 2000000000, 2147483647]
stamps += [946684800 + k * 7654321 for k in range(156)]
for s in stamps:
    t = localtime(s)
    print(tuple(t), t.tm_year, t.tm_yday, mktime(t) == s)
)";

TEST_F(TimeTest, LocaltimeAndMktimeAgreeWithCPythonsGmtime) {
    std::string expected = cpython(
        "import time\n"
        "def localtime(s): return time.struct_time(tuple(time.gmtime(s))[:8] + (-1,))\n"
        "import calendar\n"
        "def mktime(t): return calendar.timegm(t)\n" +
        std::string(kStampProgram));
    EXPECT_EQ(run_time(kStampProgram), expected);
}

// Out-of-range fields are normalised as C's mktime does (month 13 is January of the next
// year, day 0 the last day of the previous month, negative seconds borrow...).
const char *kMktimeProgram = R"(
dates = [(2000, 1, 1, 0, 0, 0), (2001, 13, 1, 0, 0, 0), (2002, 1, 1, 0, 0, 0),
         (2024, 3, 0, 0, 0, 0), (2024, 2, 29, 12, 30, 45), (2023, 3, 0, 0, 0, 0),
         (2000, 1, 1, 0, 0, -1), (2001, 1, 1, 0, -1, 0), (2010, 6, 15, 25, 61, 61),
         (2010, 1, 1, -1, 0, 0), (2010, 0, 1, 0, 0, 0), (2010, -13, 1, 0, 0, 0),
         (2010, 27, -40, 0, 0, 0), (2010, 1, 400, 0, 0, 0), (2012, 2, 30, 0, 0, 0),
         (2099, 12, 31, 23, 59, 59), (2100, 2, 28, 23, 59, 59), (2037, 12, 31, 0, 0, 0),
         (2050, 7, 4, 1000, -5000, 100000), (2000, 1, -364, 0, 0, 0)]
for d in dates:
    print(d, mktime(d + (0, 0, -1)))
)";

TEST_F(TimeTest, MktimeNormalisesLikeCPythonInUtc) {
    std::string expected = cpython(
        "import os, time\nos.environ['TZ'] = 'UTC'\ntime.tzset()\n"
        "def mktime(t): return int(time.mktime(t))\n" + std::string(kMktimeProgram));
    EXPECT_EQ(run_time(kMktimeProgram), expected);
}

// The calendar counts every fourth year as a leap year, 2100 too (CPython does not), and
// its seconds end with the 32-bit word.
TEST_F(TimeTest, CalendarEndsWithTheWordAndKeepsTheFourYearRule) {
    timeutils_struct_time_t last;
    timeutils_seconds_since_1970_to_struct_time(UINT32_MAX, &last);
    char src[256];
    std::snprintf(src, sizeof src,
                  "t = (%u, %u, %u, %u, %u, %u, 0, 0, -1)\nprint(mktime(t))\n"
                  "print(mktime((t[0], t[1], t[2], t[3], t[4], t[5] + 1, 0, 0, -1)))\n",
                  last.tm_year, last.tm_mon, last.tm_mday, last.tm_hour, last.tm_min, last.tm_sec);
    EXPECT_EQ(run_time(src), "4294967295\n! OverflowError: tm_year out of range\n");
    EXPECT_EQ(last.tm_year, 2106);
    EXPECT_EQ(run_time("print(mktime((2100, 2, 29, 0, 0, 0, 0, 0, 0)) - mktime((2100, 2, 28, 0, 0, 0, 0, 0, 0)))\n"
                       "print(mktime((2100, 3, 1, 0, 0, 0, 0, 0, 0)) - mktime((2100, 2, 28, 0, 0, 0, 0, 0, 0)))\n"),
              "86400\n172800\n");
    EXPECT_EQ(run_time("print(mktime((2107, 1, 1, 0, 0, 0, 0, 0, 0)))"),
              "! OverflowError: tm_year out of range\n");
    EXPECT_EQ(run_time("print(mktime((2200, 1, 1, 0, 0, 0, 0, 0, 0)))"),
              "! OverflowError: tm_year out of range\n");
}

struct ErrorCase {
    const char *code;
    const char *expected;
};

const ErrorCase kTimeCases[] = {
    {"print(localtime(946684800))",
     "struct_time(tm_year=2000, tm_mon=1, tm_mday=1, tm_hour=0, tm_min=0, tm_sec=0, tm_wday=5, "
     "tm_yday=1, tm_isdst=-1)\n"},
    // 2**30 is exact in the boxed float; the fraction is lost in its rounding.
    {"print(tuple(localtime(1073741824.25)))", "(2004, 1, 10, 13, 37, 4, 5, 10, -1)\n"},
    {"localtime(946684799)", "! OverflowError: timestamp out of range for platform time_t\n"},
    {"localtime(-5)", "! OverflowError: timestamp out of range for platform time_t\n"},
    {"localtime(2**40)", "! OverflowError: overflow converting long int to machine word\n"},
    {"localtime()", "! RuntimeError: RTC is not supported on this board\n"},
    {"localtime(None)", "! RuntimeError: RTC is not supported on this board\n"},
    {"localtime(1, 2)", "! TypeError: function expected at most 1 arguments, got 2\n"},
    {"time()", "! RuntimeError: RTC is not supported on this board\n"},
    {"print(mktime((2000, 1, 1, 0, 0, 0, 0, 0, -1)))", "946684800\n"},
    {"print(mktime(localtime(1709164800)))", "1709164800\n"},
    {"mktime([2000, 1, 1, 0, 0, 0, 0, 0, 0])", "! TypeError: value must be of type tuple, not list\n"},
    {"mktime((2000, 1, 1))", "! TypeError: function takes 9 positional arguments but 3 were given\n"},
    {"mktime((1999, 12, 31, 23, 59, 59, 0, 0, 0))", "! OverflowError: tm_year out of range\n"},
    {"mktime((2000, 1.5, 1, 0, 0, 0, 0, 0, 0))", "! TypeError: can't convert float to int\n"},
    {"t = struct_time([1, 2, 3, 4, 5, 6, 7, 8, 9])\nprint(t.tm_year, t.tm_isdst, t[6], len(t))",
     "1 9 7 9\n"},
    {"print(struct_time((2000, 99, 'x', 0, 0, 0, 0, 0, 0)).tm_mday)", "x\n"},
    {"struct_time((1, 2))", "! ValueError: value length must be 9\n"},
    {"struct_time('abcdefghi')", "! TypeError: object 'str' isn't a tuple or list\n"},
    {"struct_time()", "! TypeError: function takes 1 positional arguments but 0 were given\n"},
    {"struct_time([0] * 9, x=1)", "! TypeError: function doesn't take keyword arguments\n"},
    {"localtime(946684800).tm_year = 5", "! AttributeError: can't set attribute\n"},
    {"print(isinstance(localtime(946684800), tuple), localtime(2.0**30) == localtime(2**30))",
     "True True\n"},
    {"print(sleep(0.0004), sleep(-0.0004), sleep(0))", "None None None\n"},
    {"sleep(-0.002)", "! ValueError: seconds must be >= 0\n"},
    {"sleep(float('-inf'))", "! ValueError: seconds must be >= 0\n"},
    {"sleep(-1e30)", "! ValueError: seconds must be >= 0\n"},
    {"print(sleep(float('nan')))", "None\n"},
    {"sleep('1')", "! TypeError: can't convert str to float\n"},
};

TEST_F(TimeTest, ResultsAndErrors) {
    for (const ErrorCase &c : kTimeCases) {
        EXPECT_EQ(run_time(std::string(c.code) + "\n"), c.expected) << c.code;
    }
}

// Sets the keyboard interrupt from another thread after [delay_ms], as the console's
// receive context does for CTRL-C.
std::thread interrupt_later(int delay_ms) {
    return std::thread([delay_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        xo_sched_keyboard_interrupt();
        port_wake_main_task();
    });
}

// The sleeps are an hour and for ever: only an interrupt that ends them lets the test
// finish (a sleep that ignored it would hold the test until its time-out).
TEST_F(TimeTest, SleepEndsEarlyOnAPendingException) {
    std::thread other = interrupt_later(30);
    EXPECT_EQ(run_time("print('before')\nsleep(3600)\nprint('after')\n"),
              "before\n! KeyboardInterrupt\n");
    other.join();
    other = interrupt_later(30);
    EXPECT_EQ(run_time("try:\n    sleep(float('inf'))\nexcept KeyboardInterrupt:\n    print('stopped')\n"),
              "stopped\n");
    other.join();
    EXPECT_FALSE(xo_pending_exception_is_set());
}

// Work queued by another context runs while a sleep waits; here the work itself asks for
// the interrupt, so the sleep can only end if the work ran inside it.
std::atomic<int> work_runs;
background_callback_t work;
void work_then_interrupt(void *) {
    work_runs++;
    xo_sched_keyboard_interrupt();
}

TEST_F(TimeTest, SleepKeepsBackgroundWorkRunning) {
    work_runs = 0;
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        background_callback_add(&work, work_then_interrupt, nullptr);
        port_wake_main_task();
    });
    EXPECT_EQ(run_time("sleep(3600)\n"), "! KeyboardInterrupt\n");
    other.join();
    EXPECT_EQ(work_runs.load(), 1);
}

TEST_F(TimeTest, ClocksNeverGoBackwards) {
    EXPECT_EQ(run_time("last, last_ns = monotonic(), monotonic_ns()\n"
                       "ok = True\n"
                       "for i in range(2000):\n"
                       "    now, now_ns = monotonic(), monotonic_ns()\n"
                       "    ok = ok and now >= last and now_ns >= last_ns\n"
                       "    last, last_ns = now, now_ns\n"
                       "    if i % 500 == 0:\n"
                       "        sleep(0.002)\n"
                       "print(ok, tname(last), tname(last_ns))\n"),
              "True float int\n");
    // Nanoseconds and milliseconds tell the same time.
    uint64_t ms = common_hal_time_monotonic_ms();
    uint64_t ns = common_hal_time_monotonic_ns();
    EXPECT_GE(ns / 1000000, ms);
    EXPECT_LT(ns / 1000000, ms + 1000);
}

}  // namespace
