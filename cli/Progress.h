// Running a started recording or erase to its end: the completion callback,
// the progress display and Ctrl-C.
//
// The engine reports progress only by its getters (sectors written, image size,
// the fill of its own buffer and the drive's) and the end by one completion call
// on its worker thread. The waiting loop sleeps until that call, a signal or its
// next line wakes it: on a terminal it redraws one line every 100 ms, otherwise
// it prints a plain line every few seconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Session.h"

namespace kvcli {

// Filled by the engine's completion callback.
struct Completion {
    Completion();
    std::atomic<bool> done{false};
    std::atomic<int> status{0};  // 1: failed
};
// The ProgressCallback handed to the engine; user is the Completion.
void OnComplete(int status, void* user);

// From here on SIGINT and SIGTERM only set a flag that the waiting loop (and
// the composition between its steps) looks at.
void CatchInterrupts();
bool Interrupted();
// Interrupted, and then says so: a Ctrl-C before the recording starts nothing.
bool InterruptedBeforeStart();

// ReadImage: a disc read into an image file (the count is of blocks read).
enum class Job { Burn, ImageFile, Erase, ReadImage };

// Waits for the completion call, showing progress. A Ctrl-C stops a recording
// or an erase with Abort and keeps waiting until the engine has run the closing
// steps; one that comes after the last sector was written stops nothing. True
// when the engine reported success and no interrupt stopped the job.
bool WaitForCompletion(Session& s, Completion& c, Job job, int64_t totalSectors);
// A Ctrl-C came after the last sector was written: the job was left to close
// (or finish the image) instead of being stopped.
bool InterruptedAfterLastSector();
// After a recording onto a disc that failed (ok false) or met a Ctrl-C: how
// its closing left the disc, in one sentence; "" when there is nothing to add.
std::string DiscStateAfter(Session& s, bool ok);

// While a start call runs on this thread, shows on another what the drive is
// busy with: setting up a burn formats a blank DVD+RW or DVD-RW before
// BurnToDisc returns. A Ctrl-C meanwhile stops the set-up (Abort).
class SetUpDisplay {
public:
    explicit SetUpDisplay(Session& s);
    ~SetUpDisplay();
    // Runs start() with the display shown; returns what it returned.
    template <class Start>
    static int Run(Session& s, Start start) {
        SetUpDisplay shown(s);
        return start();
    }
    SetUpDisplay(const SetUpDisplay&) = delete;
    SetUpDisplay& operator=(const SetUpDisplay&) = delete;

private:
    Session& s_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Whether a Ctrl-C came while the last start call set up the disc (and was
// handed to it), with the drive's OperationPhase at that moment.
bool SetUpInterrupted(int* phase);

// ---- formatting, shared with the summaries
// "1.5 MB" style (decimal megabytes) of a sector count.
std::string Megabytes(int64_t sectors);
// "1:05" or "2:03:04".
std::string Duration(double seconds);

}  // namespace kvcli
