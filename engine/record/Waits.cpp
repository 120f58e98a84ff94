/*
 * Sleeps in short steps, looking before each at the calling thread's abort flag and budget, which
 * scoped guards set and restore.
 */
#include "engine/record/Waits.h"

#include <algorithm>

#include "platform/kernel/Thread.h"

namespace {
std::atomic<uint32_t> g_percent{100};
// The calling thread's abort request, and what is left of its budget (-1: no
// budget).
thread_local const std::atomic<int32_t>* t_stop = nullptr;
thread_local int64_t t_budgetMs = -1;
}  // namespace

void RecordSleep(uint32_t ms) {
    // The product is 64-bit because a long sleep times the percentage can exceed 32 bits.
    uint64_t scaled = uint64_t(ms) * g_percent.load() / 100;
    kv::os::SleepMs(static_cast<uint32_t>(scaled));
}

void SetRecordTimeScale(uint32_t percent) {
    g_percent = percent;
}

WaitStop::WaitStop(const std::atomic<int32_t>* flag) : previous_(t_stop) {
    t_stop = flag;
}

WaitStop::~WaitStop() {
    t_stop = previous_;
}

bool StopRequested() {
    return t_stop && t_stop->load() == 1;
}

WaitBudget::WaitBudget(uint32_t ms) : previous_(t_budgetMs) {
    // A nested budget can only tighten the outer one: 5000 inside 2000 gives 2000.
    t_budgetMs = previous_ >= 0 ? std::min<int64_t>(previous_, ms) : ms;
}

WaitBudget::~WaitBudget() {
    t_budgetMs = previous_;
}

bool PauseMs(uint32_t ms) {
    while (ms > 0) {
        if (StopRequested() || t_budgetMs == 0) return false;
        uint32_t step = std::min(ms, kStopCheckMs);
        // With 1200 left, a 2500 ms pause sleeps 1000, then 200, then returns false.
        if (t_budgetMs > 0) step = static_cast<uint32_t>(std::min<int64_t>(step, t_budgetMs));
        RecordSleep(step);
        if (t_budgetMs > 0) t_budgetMs -= step;
        ms -= step;
    }
    // Catches an abort during the last step; a budget that step used up exactly still counts as
    // success.
    return !StopRequested();
}
