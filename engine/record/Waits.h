// The fixed sleeps of the recording and erase threads, and the limits of the
// waits for a drive that is busy or not ready.
//
// A drive that never becomes ready must not hang a recording forever: every
// wait that polls the drive gives up after its limit and the operation fails.
// Tests shorten all sleeps with a time scale.
#pragma once

#include <cstdint>

// How long a format (FORMAT UNIT in the background) may take.
constexpr uint32_t kFormatWaitLimitMs = 90 * 60 * 1000;
// How long closing a track, session or disc may keep the drive not ready.
constexpr uint32_t kClosingWaitLimitMs = 30 * 60 * 1000;

// Sleeps `ms` times the time scale.
void RecordSleep(uint32_t ms);
// Polls `step()` after each sleep of `sleepMs` while it returns true; false when
// the limit passed first (the limit is scaled like the sleeps). With
// `sleepFirst` false the first poll comes before the first sleep.
template <class Step>
bool PollWhile(uint32_t sleepMs, uint32_t limitMs, bool sleepFirst, Step step) {
    uint64_t waited = 0;
    if (!sleepFirst && !step()) return true;
    for (;;) {
        if (waited >= limitMs) return false;
        RecordSleep(sleepMs);
        waited += sleepMs;
        if (!step()) return true;
    }
}

// Tests: every sleep lasts `percent` percent of its time (100 restores it).
void SetRecordTimeScale(uint32_t percent);
