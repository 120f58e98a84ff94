/*
 * Checks the conversions between Unix seconds, file times (100 ns units since 1601) and calendar
 * fields, then the clock that can be fixed. Tables of known instants go through the conversions,
 * and each failure prints the row's input. The time zone and the fixed clock are process-wide, so
 * tests that change them put them back before they end.
 */
#include "platform/kernel/Time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/TestSupport.h"

using namespace kv::os;

namespace {

constexpr uint64_t kSecond = 10000000ULL;

struct CalendarCase {
    int64_t unixSeconds;
    uint32_t ticks;  // 100 ns units past the second
    CalendarTime expected;
};

TEST(Time, FileTimeToCalendar) {
    // {year, month, dayOfWeek, day, hour, minute, second, milliseconds}
    const CalendarCase cases[] = {
        {-11644473600LL, 0, {1601, 1, 1, 1, 0, 0, 0, 0}},  // the first file time, a Monday
        {0, 0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {951827696, 7891234, {2000, 2, 2, 29, 12, 34, 56, 789}},
        {1234567890, 0, {2009, 2, 5, 13, 23, 31, 30, 0}},
        {2147483648LL, 0, {2038, 1, 2, 19, 3, 14, 8, 0}},
        {4107542400LL, 0, {2100, 3, 1, 1, 0, 0, 0, 0}},  // 2100 is no leap year
        {1704067199, 9999999, {2023, 12, 0, 31, 23, 59, 59, 999}},
    };
    for (const CalendarCase& c : cases) {
        // Ticks are added to the whole second and cut, not rounded, to milliseconds: 7891234 gives
        // 789, and 9999999 gives 999 without spilling into 2024.
        uint64_t ft = UnixToFileTime(c.unixSeconds, 0) + c.ticks;
        CalendarTime t = FileTimeToCalendar(ft);
        const CalendarTime& e = c.expected;
        EXPECT_EQ(t.year, e.year) << c.unixSeconds;
        EXPECT_EQ(t.month, e.month) << c.unixSeconds;
        EXPECT_EQ(t.dayOfWeek, e.dayOfWeek) << c.unixSeconds;
        EXPECT_EQ(t.day, e.day) << c.unixSeconds;
        EXPECT_EQ(t.hour, e.hour) << c.unixSeconds;
        EXPECT_EQ(t.minute, e.minute) << c.unixSeconds;
        EXPECT_EQ(t.second, e.second) << c.unixSeconds;
        EXPECT_EQ(t.milliseconds, e.milliseconds) << c.unixSeconds;
    }
}

TEST(Time, UnixToFileTime) {
    EXPECT_EQ(UnixToFileTime(0, 0), kFileTimeUnixEpoch);
    // 999999999 ns is 9999999 whole units of 100 ns; the remaining 99 ns are dropped.
    EXPECT_EQ(UnixToFileTime(1, 999999999), kFileTimeUnixEpoch + kSecond + 9999999);
    EXPECT_EQ(UnixToFileTime(-11644473600LL, 0), 0u);
    EXPECT_EQ(UnixToFileTime(-11644473601LL, 0), 0u);  // before 1601: the earliest time
}

// bias is in minutes and is what must be added to local time to get UTC: UTC+5 gives 300.
struct ZoneCase {
    const char* tz;
    int bias;
};

TEST(Time, StandardBiasHonoursTzWithoutDaylightSaving) {
    const ZoneCase cases[] = {
        {"UTC0", 0},        {"UTC+5", 300},  // POSIX: five hours west of Greenwich
        {"UTC-5:30", -330}, {"IST-5:30", -330},
        {"NST+3:30", 210},  {"CET-1CEST,M3.5.0,M10.5.0/3", -60},
    };
    for (const ZoneCase& c : cases) {
        kvtest::EnvGuard tz("TZ", c.tz);
        // Makes the C library read the zone that the guard has just set.
        tzset();
        EXPECT_EQ(StandardBiasMinutes(), c.bias) << c.tz;
    }
    // The last guard has restored TZ by now, but the C library keeps the old zone until it reads
    // the variable again.
    tzset();
}

struct LocalCase {
    const char* tz;
    int64_t utc;  // seconds
    uint16_t day, hour, minute;
};

TEST(Time, LocalCalendarIsUtcMinusStandardBias) {
    const int64_t july = 1593604800;     // 2020-07-01 12:00 UTC
    const int64_t january = 1578830400;  // 2020-01-12 12:00 UTC
    const LocalCase cases[] = {
        {"UTC+5", july, 1, 7, 0},
        {"UTC-5:30", july, 1, 17, 30},
        {"CET-1CEST,M3.5.0,M10.5.0/3", july, 1, 13, 0},  // no summer time
        {"CET-1CEST,M3.5.0,M10.5.0/3", january, 12, 13, 0},
        {"UTC+5", 1593561600, 30, 19, 0},  // 2020-07-01 00:00 UTC is the day before
    };
    for (const LocalCase& c : cases) {
        // No tzset follows, so the conversion itself has to notice the changed variable.
        kvtest::EnvGuard tz("TZ", c.tz);
        CalendarTime t = FileTimeToLocalCalendar(UnixToFileTime(c.utc, 0));
        EXPECT_EQ(t.day, c.day) << c.tz;
        EXPECT_EQ(t.hour, c.hour) << c.tz;
        EXPECT_EQ(t.minute, c.minute) << c.tz;
    }
    tzset();
}

TEST(Time, FixedClock) {
    SetFixedClock(1234567890);
    EXPECT_EQ(NowUnixSeconds(), 1234567890);
    EXPECT_EQ(NowFileTime(), UnixToFileTime(1234567890, 0));
    {
        kvtest::EnvGuard tz("TZ", "UTC+5");
        CalendarTime t = NowLocalCalendar();
        // The fixed instant is 23:31:30 UTC; less 300 minutes that is 18:31.
        EXPECT_EQ(t.hour, 18);
        EXPECT_EQ(t.minute, 31);
    }
    // Zero returns to the real clock, so later tests are not stuck in 2009.
    SetFixedClock(0);
    int64_t now = time(nullptr);
    EXPECT_LE(std::llabs(NowUnixSeconds() - now), 2);
    // The values are unsigned: adding 2 maps differences of -2 to 2 onto 0 to 4, and anything
    // lower wraps to a huge number that fails.
    EXPECT_LE(NowFileTime() / kSecond - UnixToFileTime(now, 0) / kSecond + 2, 4u);
    tzset();
}

}  // namespace
