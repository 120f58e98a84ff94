// The fixed sleeps of the recording and erase threads, and the limits of the
// waits for a drive that is busy or not ready.
//
// A drive that never becomes ready must not hang a recording forever: every
// wait that polls the drive gives up after its limit and the operation fails.
// A thread's waits also look at its abort request (WaitStop) at least once a
// second, and the closing after an abort or a failure keeps to its own time
// (WaitBudget). Tests shorten all sleeps with a time scale.
#pragma once

#include <atomic>
#include <cstdint>

// How long a format (FORMAT UNIT in the background) may take.
constexpr uint32_t kFormatWaitLimitMs = 90 * 60 * 1000;
// How long closing a track, session or disc may keep the drive not ready.
constexpr uint32_t kClosingWaitLimitMs = 30 * 60 * 1000;
// All the waiting of a closing after an abort or a failed recording: the drive
// goes on closing by itself; the program does not wait for it past this.
constexpr uint32_t kClosingAfterStopLimitMs = 60 * 1000;
// A command the drive answers busy or not ready (a long write, an operation in
// progress) is sent again after this pause, as long as its wait allows.
constexpr uint32_t kBusyRetryMs = 200;
// How long a command of the set-up or the writer's preparation is sent again
// while the drive stays busy: about as long as a write is retried.
constexpr uint32_t kCommandBusyLimitMs = 8 * 60 * 1000;
// The longest single sleep between two looks at the abort request.
constexpr uint32_t kStopCheckMs = 1000;

// Sleeps `ms` times the time scale.
void RecordSleep(uint32_t ms);

// The abort request the waits of the calling thread look at, while the guard
// lives: a flag that becomes 1.
class WaitStop {
public:
    explicit WaitStop(const std::atomic<int32_t>* flag);
    ~WaitStop();
    WaitStop(const WaitStop&) = delete;
    WaitStop& operator=(const WaitStop&) = delete;

private:
    const std::atomic<int32_t>* previous_;
};
// Whether the calling thread's abort request is set.
bool StopRequested();

// A bound on all the waiting the calling thread does in PollWhile (scaled like
// the sleeps), while the guard lives.
class WaitBudget {
public:
    explicit WaitBudget(uint32_t ms);
    ~WaitBudget();
    WaitBudget(const WaitBudget&) = delete;
    WaitBudget& operator=(const WaitBudget&) = delete;

private:
    int64_t previous_;
};

// Sleeps `ms` times the time scale, in steps of at most kStopCheckMs, charging
// the thread's budget. False, early, when the abort request is set or the
// budget is spent.
bool PauseMs(uint32_t ms);

// Polls `step()` after each sleep of `sleepMs` while it returns true; false when
// the limit passed first (the limit is scaled like the sleeps), or the thread's
// abort request or budget ended the wait. With `sleepFirst` false the first
// poll comes before the first sleep.
template <class Step>
bool PollWhile(uint32_t sleepMs, uint32_t limitMs, bool sleepFirst, Step step) {
    uint64_t waited = 0;
    if (!sleepFirst && !step()) return true;
    for (;;) {
        if (waited >= limitMs || !PauseMs(sleepMs)) return false;
        waited += sleepMs;
        if (!step()) return true;
    }
}

// Tests: every sleep lasts `percent` percent of its time (100 restores it).
void SetRecordTimeScale(uint32_t percent);
