// Threads on pthreads: created suspended (the body waits on a gate until
// Resume), priorities as per-thread nice values, a manual-reset event on a
// condition variable.
#include "platform/kernel/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>

namespace kv::os {

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {

pid_t CurrentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Nice offsets relative to the process' own nice value: Lowest +2 .. Highest -2.
int NiceOffset(Priority p) {
    switch (p) {
        case Priority::Lowest:
            return 2;
        case Priority::BelowNormal:
            return 1;
        case Priority::Normal:
            return 0;
        case Priority::AboveNormal:
            return -1;
        case Priority::Highest:
            return -2;
    }
    return 0;
}

// The nice value of the process when it first asked for a priority; every
// priority is relative to it so that Normal always returns to where we began.
int BaseNice() {
    static const int base = [] {
        errno = 0;
        int v = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno != 0 ? 0 : v;
    }();
    return base;
}

// Best effort: a failure to raise the priority (no CAP_SYS_NICE, RLIMIT_NICE
// too low) is not an error, the thread keeps what it has.
bool ApplyNice(pid_t tid, Priority p) {
    int nice = BaseNice() + NiceOffset(p);
    if (nice < -20) nice = -20;
    if (nice > 19) nice = 19;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return true;
    return errno == EPERM || errno == EACCES;
}

// What the thread and its owner share; outlives the Thread object when detached.
struct ThreadCore {
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> body;
    pthread_t handle{};
    pid_t tid = 0;           // known once the thread has started
    bool resumed = false;    // the gate is open
    bool cancelled = false;  // never resumed: leave without running the body
    bool finished = false;
    bool joinable = false;
    bool priorityPending = false;
    Priority priority = Priority::Normal;
};

void* ThreadMain(void* arg) {
    // The thread owns one reference to the state for as long as it runs.
    auto* holder = static_cast<std::shared_ptr<ThreadCore>*>(arg);
    std::shared_ptr<ThreadCore> st = std::move(*holder);
    delete holder;
    bool run;
    {
        std::unique_lock<std::mutex> lk(st->m);
        st->tid = CurrentTid();
        st->cv.notify_all();
        st->cv.wait(lk, [&] { return st->resumed || st->cancelled; });
        run = !st->cancelled;
        if (run && st->priorityPending) {
            ApplyNice(st->tid, st->priority);
            st->priorityPending = false;
        }
    }
    if (run && st->body) st->body();
    {
        std::lock_guard<std::mutex> lk(st->m);
        st->finished = true;
        st->body = nullptr;
    }
    return nullptr;
}

size_t RoundStack(size_t bytes) {
    size_t minimum = 16384;
    long sysMin = sysconf(_SC_THREAD_STACK_MIN);
    if (sysMin > 0 && static_cast<size_t>(sysMin) > minimum) minimum = static_cast<size_t>(sysMin);
    if (bytes < minimum) bytes = minimum;
    long page = sysconf(_SC_PAGESIZE);
    size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    return (bytes + p - 1) / p * p;
}

}  // namespace

struct Thread::State : ThreadCore {};

Thread::~Thread() {
    if (!state_) return;
    bool resumedAndJoinable;
    {
        std::lock_guard<std::mutex> lk(state_->m);
        resumedAndJoinable = state_->resumed && state_->joinable;
    }
    // A resumed thread whose owner neither joined nor detached it may still
    // use what the owner is about to free.
    assert(!resumedAndJoinable &&
           "a resumed thread must be joined or detached before its owner goes");
    (void)resumedAndJoinable;
    // A thread that was never resumed would wait for ever: Join lets it leave
    // without running its body and reaps it. One that was resumed is waited for.
    Join();
}

bool Thread::Create(std::function<void()> body, size_t stackBytes) {
    if (state_ && state_->joinable) return false;
    auto st = std::make_shared<State>();
    st->body = std::move(body);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    if (stackBytes != 0) pthread_attr_setstacksize(&attr, RoundStack(stackBytes));
    auto* holder = new std::shared_ptr<ThreadCore>(st);
    int rc = pthread_create(&st->handle, &attr, ThreadMain, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete holder;
        return false;
    }
    st->joinable = true;
    state_ = std::move(st);
    return true;
}

void Thread::Resume() {
    if (!state_) return;
    std::lock_guard<std::mutex> lk(state_->m);
    state_->resumed = true;
    state_->cv.notify_all();
}

bool Thread::SetPriority(Priority p) {
    if (!state_) return false;
    std::lock_guard<std::mutex> lk(state_->m);
    state_->priority = p;
    if (state_->finished) return true;
    if (state_->tid != 0 && state_->resumed && !state_->priorityPending) {
        return ApplyNice(state_->tid, p);
    }
    // Not yet running: applied by the thread itself once it is resumed.
    state_->priorityPending = true;
    return true;
}

Priority Thread::GetPriority() const {
    if (!state_) return Priority::Normal;
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->priority;
}

void Thread::Join() {
    if (!state_) return;
    pthread_t h;
    {
        std::lock_guard<std::mutex> lk(state_->m);
        if (!state_->joinable) return;
        if (!state_->resumed) {
            // Joining a thread nobody will resume would hang: it leaves unrun.
            state_->cancelled = true;
            state_->cv.notify_all();
        }
        state_->joinable = false;
        h = state_->handle;
    }
    pthread_join(h, nullptr);
}

void Thread::Detach() {
    if (!state_) return;
    std::lock_guard<std::mutex> lk(state_->m);
    if (!state_->joinable) return;
    state_->joinable = false;
    pthread_detach(state_->handle);
}

bool Thread::Running() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lk(state_->m);
    return !state_->finished && !state_->cancelled;
}

bool SetCurrentThreadPriority(Priority p) {
    return ApplyNice(CurrentTid(), p);
}

void Event::Set() {
    std::lock_guard<std::mutex> lk(m_);
    set_ = true;
    cv_.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lk(m_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lk(m_);
    return set_;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    if (timeoutMs == UINT32_MAX) {
        cv_.wait(lk, [&] { return set_; });
        return true;
    }
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
}

}  // namespace kv::os
