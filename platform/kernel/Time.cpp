// System time, file times (100 ns since 1601-01-01 UTC) and the zone's
// standard-time bias.
#include "platform/kernel/Time.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kv::os {

namespace {

std::atomic<int64_t> g_fixedClock{0};

constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

uint64_t UnixToFileTime(int64_t seconds, long nanoseconds) {
    if (seconds < -kSecondsFrom1601To1970) return 0;
    int64_t s = seconds + kSecondsFrom1601To1970;
    if (static_cast<uint64_t>(s) > (UINT64_MAX - kTicksPerSecond) / kTicksPerSecond) {
        return UINT64_MAX;
    }
    if (nanoseconds < 0) nanoseconds = 0;
    if (nanoseconds > 999999999L) nanoseconds = 999999999L;
    return static_cast<uint64_t>(s) * kTicksPerSecond + static_cast<uint64_t>(nanoseconds / 100);
}

uint64_t NowFileTime() {
    int64_t fixed = g_fixedClock.load(std::memory_order_relaxed);
    if (fixed != 0) return UnixToFileTime(fixed, 0);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixToFileTime(ts.tv_sec, ts.tv_nsec);
}

int64_t NowUnixSeconds() {
    int64_t fixed = g_fixedClock.load(std::memory_order_relaxed);
    if (fixed != 0) return fixed;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

CalendarTime FileTimeToCalendar(uint64_t fileTime) {
    const uint64_t secs = fileTime / kTicksPerSecond;
    const uint64_t ticks = fileTime % kTicksPerSecond;
    const int64_t days1601 = static_cast<int64_t>(secs / 86400);
    const uint64_t sod = secs % 86400;
    // 1601-01-01 is 134774 days before 1970-01-01.
    const int64_t days = days1601 - 134774;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    CalendarTime c{};
    c.year = static_cast<uint16_t>(y);
    c.month = static_cast<uint16_t>(m);
    c.day = static_cast<uint16_t>(d);
    // 1601-01-01 was a Monday.
    c.dayOfWeek = static_cast<uint16_t>((days1601 + 1) % 7);
    c.hour = static_cast<uint16_t>(sod / 3600);
    c.minute = static_cast<uint16_t>(sod / 60 % 60);
    c.second = static_cast<uint16_t>(sod % 60);
    c.milliseconds = static_cast<uint16_t>(ticks / 10000);
    return c;
}

namespace {

// tzset and the timezone global are process-wide; read them under one lock.
std::mutex g_zoneMutex;

struct ZoneCache {
    bool valid = false;
    bool tzSet = false;
    std::string tz;  // TZ as it was when the bias was read
    std::chrono::steady_clock::time_point readAt;
    int bias = 0;
};
ZoneCache g_zone;

int ReadBiasLocked() {
    tzset();
    const char* tz = getenv("TZ");
    g_zone.valid = true;
    g_zone.tzSet = tz != nullptr;
    g_zone.tz = tz ? tz : "";
    g_zone.readAt = std::chrono::steady_clock::now();
    g_zone.bias = static_cast<int>(timezone / 60);
    return g_zone.bias;
}

// The bias for converting many times in a row: tzset() stats /etc/localtime on
// every call when TZ is unset, which a scan of 50,000 files would pay for each
// file. The bias is read again whenever TZ changes, and at least every second.
int CachedBiasMinutes() {
    std::lock_guard<std::mutex> lk(g_zoneMutex);
    const char* tz = getenv("TZ");
    if (g_zone.valid && g_zone.tzSet == (tz != nullptr) && (!tz || g_zone.tz == tz) &&
        std::chrono::steady_clock::now() - g_zone.readAt < std::chrono::seconds(1)) {
        return g_zone.bias;
    }
    return ReadBiasLocked();
}

}  // namespace

int StandardBiasMinutes() {
    std::lock_guard<std::mutex> lk(g_zoneMutex);
    return ReadBiasLocked();
}

CalendarTime FileTimeToLocalCalendar(uint64_t fileTime) {
    // local = UTC - bias
    const int64_t shift =
        static_cast<int64_t>(CachedBiasMinutes()) * 60 * static_cast<int64_t>(kTicksPerSecond);
    uint64_t local = fileTime;
    if (shift > 0) {
        local =
            fileTime > static_cast<uint64_t>(shift) ? fileTime - static_cast<uint64_t>(shift) : 0;
    } else if (shift < 0) {
        const uint64_t add = static_cast<uint64_t>(-shift);
        local = fileTime > UINT64_MAX - add ? UINT64_MAX : fileTime + add;
    }
    return FileTimeToCalendar(local);
}

CalendarTime NowLocalCalendar() {
    return FileTimeToLocalCalendar(NowFileTime());
}

void SetFixedClock(int64_t unixSeconds) {
    g_fixedClock.store(unixSeconds, std::memory_order_relaxed);
}

}  // namespace kv::os
