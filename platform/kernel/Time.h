// System time, file times and the local time zone.
#pragma once

#include <cstdint>

namespace kv::os {

// Calendar fields in the layout of a Windows SYSTEMTIME.
struct CalendarTime {
    uint16_t year;
    uint16_t month;      // 1..12
    uint16_t dayOfWeek;  // 0 = Sunday
    uint16_t day;        // 1..31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
// File-time ticks (100 ns) in a second.
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// Now, as a file time (UTC).
uint64_t NowFileTime();
// Now, in seconds since 1970-01-01 UTC.
int64_t NowUnixSeconds();
// Converts a Unix time (seconds, nanoseconds) to a file time.
uint64_t UnixToFileTime(int64_t seconds, long nanoseconds);

// Calendar fields of a file time in UTC.
CalendarTime FileTimeToCalendar(uint64_t fileTime);
// Calendar fields of a file time in local time. Local time is UTC minus the
// standard-time bias (daylight saving is not applied), so that a local time and
// the zone offset written beside it always name the right instant.
CalendarTime FileTimeToLocalCalendar(uint64_t fileTime);
// Now, in local calendar fields.
CalendarTime NowLocalCalendar();
// The zone's standard-time bias in minutes: UTC = local time + bias. Honours TZ
// (re-read on every call); daylight saving is not applied.
int StandardBiasMinutes();

// Tests fix the clock that stamps volume descriptors and UDF timestamps: while a
// fixed time is set, NowFileTime and NowUnixSeconds return it. 0 releases it.
void SetFixedClock(int64_t unixSeconds);

}  // namespace kv::os
