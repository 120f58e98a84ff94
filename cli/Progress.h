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
#include <cstdint>
#include <string>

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

enum class Job { Burn, ImageFile, Erase };

// Waits for the completion call, showing progress. A Ctrl-C stops a recording
// or an erase with Abort and keeps waiting until the engine has run the closing
// steps. True when the engine reported success and no interrupt stopped the
// job.
bool WaitForCompletion(Session& s, Completion& c, Job job, int64_t totalSectors);

// ---- formatting, shared with the summaries
// "1.5 MB" style (decimal megabytes) of a sector count.
std::string Megabytes(int64_t sectors);
// "1:05" or "2:03:04".
std::string Duration(double seconds);

}  // namespace kvcli
