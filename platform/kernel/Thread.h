// Threads, locks, events, sleeps.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kv::os {

void SleepMs(uint32_t ms);

enum class Priority { Lowest, BelowNormal, Normal, AboveNormal, Highest };

// A thread created suspended: Resume() lets it run. Priorities are best effort
// (a process without the right to raise its priority keeps what it has).
//
// No thread outlives its owner unnoticed: the owner joins (or explicitly
// detaches) a resumed thread before destroying it. One that is still joinable
// at destruction is a fault of the owner: debug builds stop on it, release
// builds wait for the thread to end rather than leave it running on memory
// that is about to go. A thread that was never resumed leaves unrun.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread suspended with the given stack size (0: default).
    bool Create(std::function<void()> body, size_t stackBytes = 0);
    void Resume();
    // Sets the priority; callable from any thread, also from the thread itself.
    bool SetPriority(Priority p);
    Priority GetPriority() const;
    void Join();
    void Detach();
    bool Running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Sets the priority of the calling thread.
bool SetCurrentThreadPriority(Priority p);

// A lock that the same thread may take again (as a Windows critical section).
class Lock {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }
    // For use with std::condition_variable_any and std::lock_guard.
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

// A manual-reset event.
class Event {
public:
    explicit Event(bool initiallySet = false) : set_(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until the event is set or timeoutMs passed; returns true when set.
    // timeoutMs of UINT32_MAX waits without a limit.
    bool Wait(uint32_t timeoutMs);

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool set_;
};

}  // namespace kv::os
