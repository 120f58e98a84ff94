// How the engine's worker threads reach the window: a call runs on the
// user-interface thread and the caller waits until it has run, as a sent
// window message would. Once the bridge is closed (the window goes away)
// calls return at once without running, so a worker never waits for a
// window that is gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class UiBridge {
public:
    UiBridge();
    ~UiBridge();
    UiBridge(const UiBridge&) = delete;
    UiBridge& operator=(const UiBridge&) = delete;

    // Runs `call` on the user-interface thread (directly when already on it).
    void Send(std::function<void()> call);
    // From the user-interface thread: no call runs after this one.
    void Close();

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool closed = false;
    };
    std::shared_ptr<State> state_;
};
