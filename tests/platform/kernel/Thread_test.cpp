/*
 * Runs real threads to check starting, joining, detaching, priorities, events and the lock. A test
 * creates a suspended thread from a lambda, resumes it and joins it, then reads what the lambda
 * left in an atomic or signalled through an event. The lambdas capture by reference, so what they
 * use is declared before the thread object and outlives it.
 */
#include "platform/kernel/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

using namespace kv::os;

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds: 29.9 ms counts as 29, so the lower bounds below sit a little
// under the requested time.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(Thread, StartsSuspendedUntilResumed) {
    std::atomic<bool> ran{false};
    Thread t;
    ASSERT_TRUE(t.Create([&] { ran = true; }));
    // Gives a thread that wrongly started at once time to set the flag; without the pause the
    // check could pass by luck.
    SleepMs(50);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(t.Running());
    t.Resume();
    t.Join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(t.Running());
}

TEST(Thread, SmallStacksAreRoundedUpToWhatTheSystemNeeds) {
    // One byte is too little for any stack frame, and 40000 and 64000 are not multiples of a
    // 4096-byte page.
    for (size_t stack : {size_t{1}, size_t{40000}, size_t{64000}}) {
        std::atomic<int> sum{0};
        Thread t;
        ASSERT_TRUE(t.Create(
            [&] {
                volatile char buf[8192];
                std::memset(const_cast<char*>(buf), 1, sizeof buf);
                sum = buf[0] + buf[sizeof buf - 1];
            },
            stack))
            << stack;
        t.Resume();
        t.Join();
        EXPECT_EQ(sum, 2) << stack;
    }
}

TEST(Thread, NeverResumedThreadDoesNotRunOrHang) {
    std::atomic<bool> ran{false};
    {
        Thread t;
        ASSERT_TRUE(t.Create([&] { ran = true; }));
    }
    Thread j;
    ASSERT_TRUE(j.Create([&] { ran = true; }));
    j.Join();
    EXPECT_FALSE(ran);
}

TEST(Thread, DetachedThreadFinishesOnItsOwn) {
    // Lives outside the block because the detached thread may still use it after t is gone.
    Event done;
    {
        Thread t;
        ASSERT_TRUE(t.Create([&] { done.Set(); }));
        t.Resume();
        t.Detach();
    }
    EXPECT_TRUE(done.Wait(5000));
}

// An owner that forgets to join a resumed thread must not leave it running on
// what the owner frees: debug builds stop there, release builds wait for it.
TEST(Thread, AResumedThreadIsNeverLeftRunningByItsOwner) {
    for (bool finishedFirst : {false, true}) {
        std::atomic<bool> finished{false};
        auto forget = [&] {
            Thread t;
            if (!t.Create([&] {
                    SleepMs(finishedFirst ? 0 : 50);
                    finished = true;
                }))
                return;
            t.Resume();
            // Waits for the flag only, not for a join, so the owner still abandons a resumed,
            // unjoined thread.
            if (finishedFirst)
                while (!finished) SleepMs(1);
        };
#ifdef NDEBUG
        forget();
        EXPECT_TRUE(finished) << finishedFirst;
#else
        // Starts the test binary afresh for the child that is to die, instead of going on from a
        // bare fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(forget(), "joined or detached") << finishedFirst;
#endif
    }
}

TEST(Thread, PriorityIsTheThreadsNiceValue) {
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    std::atomic<int> seen{-100};
    // check tells that the first reading is stored; go holds the thread until the second priority
    // is set.
    Event check, go;
    Thread t;
    ASSERT_TRUE(t.Create([&] {
        // Linux keeps a nice value per thread, so this asks by kernel thread id rather than by
        // process id.
        seen = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        check.Set();
        go.Wait(5000);
        seen = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    }));
    // Only lowered here: raising needs a right the test may not have.
    EXPECT_TRUE(t.SetPriority(Priority::BelowNormal));  // before it runs: applied at its start
    EXPECT_EQ(t.GetPriority(), Priority::BelowNormal);
    t.Resume();
    ASSERT_TRUE(check.Wait(5000));
    EXPECT_EQ(seen, base + 1);
    EXPECT_TRUE(t.SetPriority(Priority::Lowest));  // while it runs
    go.Set();
    t.Join();
    EXPECT_EQ(seen, base + 2);
    // Raising may be refused without the right to; that is not a failure.
    EXPECT_TRUE(SetCurrentThreadPriority(Priority::Highest));
    EXPECT_TRUE(SetCurrentThreadPriority(Priority::Normal));
}

TEST(Event, ManualResetWakesEveryWaiter) {
    Event e;
    std::atomic<int> woken{0};
    Thread a, b;
    for (Thread* t : {&a, &b}) {
        ASSERT_TRUE(t->Create([&] {
            if (e.Wait(UINT32_MAX)) ++woken;
        }));
        t->Resume();
    }
    // Time for both threads to reach their wait. A late one still passes, because the event stays
    // set after Set.
    SleepMs(20);
    EXPECT_EQ(woken, 0);
    e.Set();
    a.Join();
    b.Join();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));  // stays set until reset
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    EXPECT_TRUE(Event(true).Wait(0));
}

TEST(Event, WaitTimesOut) {
    Event e;
    auto start = Clock::now();
    EXPECT_FALSE(e.Wait(60));
    EXPECT_GE(ElapsedMs(start), 55);
    start = Clock::now();
    EXPECT_FALSE(e.Wait(0));
    EXPECT_LT(ElapsedMs(start), 50);
}

TEST(Thread, SleepMsSleeps) {
    auto start = Clock::now();
    SleepMs(30);
    EXPECT_GE(ElapsedMs(start), 29);
}

TEST(Lock, SameThreadMayEnterAgainOthersWait) {
    Lock l;
    l.Enter();
    // A second hold by the same thread, which is why two Leave calls are needed before u can get
    // the lock.
    EXPECT_TRUE(l.TryEnter());
    std::atomic<int> other{-1};
    Thread t;
    ASSERT_TRUE(t.Create([&] {
        other = l.TryEnter() ? 1 : 0;
        if (other == 1) l.Leave();
    }));
    t.Resume();
    t.Join();
    EXPECT_EQ(other, 0);
    l.Leave();
    l.Leave();
    Thread u;
    ASSERT_TRUE(u.Create([&] {
        std::lock_guard<Lock> g(l);
        other = 2;
    }));
    u.Resume();
    u.Join();
    EXPECT_EQ(other, 2);
}

}  // namespace
