// Erasing a rewritable disc on a worker thread: CD-RW and DVD-RW are blanked
// with BLANK, DVD+RW is formatted and overwritten with zeros, DVD-RAM is
// overwritten at its start (quick) or formatted (full). The thread reports the
// outcome through one completion call; eraseState tells GetEngineState that an
// erase runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/drive/DeviceContext.h"

// eraseState values.
enum : uint8_t {
    kEraseIdle = 0,
    kEraseRunning = 2,
    kEraseOverwriting = 3,  // writing zeros over a whole DVD+RW
};

// Between two polls of a drive busy with a format or a blank.
constexpr uint32_t kErasePollMs = 5000;
// A format or blank that keeps the drive not ready longer than this has failed
// (a full blank of a CD-RW at 1x or a certified DVD-RAM format takes well
// below it).
constexpr uint32_t kEraseWaitLimitMs = 3 * 60 * 60 * 1000;
// A command the drive answers with BUSY (a write also with NOT READY 04h, for
// example a long write in progress) is sent again after this pause...
constexpr uint32_t kEraseRetryMs = 100;
// ... for at most this long (5000 attempts, as the writer allows a chunk).
constexpr uint32_t kEraseRetryLimitMs = 5000 * kEraseRetryMs;
// Stack of the erase thread: room for the command path under the sanitizers.
constexpr size_t kEraseStackBytes = 256 * 1024;

// Starts erasing the disc in the current drive: quick 1 is the quick erase, 0
// the full one (other values: BLANK treats them as quick, DVD-RAM as full, a
// DVD+RW is left as it is). Returns 1 when the erase thread runs; it makes
// exactly one call of callback(status, user), status 0 success or 1 failure,
// and sets eraseState back to 0 afterwards. Returns 0, and calls nothing, when
// an erase already runs on this record or the thread cannot be created.
int EraseDisc(DeviceContext* dev, int quick, ProgressCallback callback, void* user);

// Asks a running erase to stop: it leaves its waits within a second and
// reports failure (a BLANK or FORMAT the drive has begun goes on in the drive).
// Returns false, and does nothing, when no erase runs.
bool AbortErase(DeviceContext* dev);

// Waits until the thread of the last erase has ended. Must be called before the
// record is destroyed while an erase may run; never from the callback itself.
void WaitForErase(DeviceContext* dev);
