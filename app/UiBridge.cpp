#include "app/UiBridge.h"

#include <wx/app.h>
#include <wx/thread.h>

UiBridge::UiBridge() : state_(std::make_shared<State>()) {}

UiBridge::~UiBridge() {
    Close();
}

void UiBridge::Send(std::function<void()> call) {
    if (wxIsMainThread()) {
        call();
        return;
    }
    std::shared_ptr<State> state = state_;
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->closed || !wxTheApp) return;
    }
    // The call and the state travel with the event, so the event outlives
    // neither, whatever happens to the window.
    wxTheApp->CallAfter([state, done, call = std::move(call)] {
        bool run;
        {
            std::lock_guard<std::mutex> hold(state->lock);
            run = !state->closed;
        }
        // Close() runs on this thread too, so the window stays while the call runs.
        if (run) call();
        std::lock_guard<std::mutex> hold(state->lock);
        *done = true;
        state->changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(state->lock);
    state->changed.wait(hold, [&] { return *done || state->closed; });
}

void UiBridge::Close() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->closed = true;
    state_->changed.notify_all();
}
