// The drive side of a recording: preparing the disc before the threads start,
// the writer's preparation of the drive, the writes with their retries, and the
// closing of track, session or disc by the kind of medium.
#pragma once

#include <cstdint>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/DriveAnswers.h"
#include "engine/image/ImageContext.h"

// Additional sense code of the last command.
inline uint8_t LastAsc(const DeviceContext* dev) {
    return dev->sense[12];
}
inline uint8_t LastAscq(const DeviceContext* dev) {
    return dev->sense[13];
}

// Additional sense code NOT READY; with ASCQ 04h or 07h/08h a format, a blank or
// a closing still runs.
constexpr uint8_t kAscNotReady = 0x04;
// FORMAT UNIT byte 1: format data follows (FmtData), format code 1.
constexpr int kFormatWithData = 0x11;

// Whether the drive is still busy with its last long operation. A BUSY answer
// tells nothing yet, so it counts as busy too: ending a wait on it would report
// a format or closing done that still runs.
inline bool StillBusy(const DeviceContext* dev) {
    return dev->busy != 0 || LastAsc(dev) == kAscNotReady;
}
// Polls READ DISC INFORMATION (42 bytes) every `pollMs` while the drive is still
// busy; false when it stayed busy beyond `limitMs`.
bool WaitWhileDiscBusy(DeviceContext* dev, uint32_t pollMs, uint32_t limitMs);

// FORMAT UNIT of a blank DVD+RW (basic format, 2,295,104 blocks, immediate).
int FormatDvdPlusRw(DeviceContext* dev);
// Polls READ DISC INFORMATION every 5 s while the drive reports "not ready"
// (a format in progress); false when it never became ready.
bool WaitForFormat(DeviceContext* dev);

// Before the threads start: the write parameters, the formats a blank medium
// needs, and the block the session starts at (sessionStartLba). Returns false
// when a blank DVD+RW rejects its format.
bool PrepareDisc(ImageContext* ctx);

// The writer's state on a drive.
struct DriveWriter {
    ImageContext* ctx;
    DeviceContext* dev;
    int m;  // MediaType at the start
    uint32_t lba = 0;
    int pollCountdown = 2;
    bool noBufferPoll = false;
    uint8_t sessionCount = 0;

    // Configures the drive for the disc (speed, streaming, reservation, OPC).
    void Prepare();
    // Overwritable media get the first chunk at block 0 as well, so that the
    // newest session's descriptors are the ones found at the disc's start.
    bool NeedsFirstChunkAtZero() const;
    bool WriteFirstChunkAtZero(uint8_t* data, uint32_t bytes);
    // One chunk at lba, retried while the drive is busy or not ready.
    bool WriteChunk(uint8_t* data, uint32_t bytes);
    // Synchronises the cache and closes track, session or disc; then waits
    // until the drive is ready again.
    void Close(bool closingOnly);
};
