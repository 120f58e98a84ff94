// The drive side of a recording: preparing the disc before the threads start,
// the writer's preparation of the drive, the writes with their retries, and the
// closing of track, session or disc by the kind of medium.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/DriveAnswers.h"
#include "engine/image/ImageContext.h"
#include "engine/record/Waits.h"

// Additional sense code of the last command.
inline uint8_t LastAsc(const DeviceContext* dev) {
    return dev->sense[12];
}
inline uint8_t LastAscq(const DeviceContext* dev) {
    return dev->sense[13];
}

// Sense keys: not ready, unit attention.
constexpr uint8_t kSenseNotReady = 0x02, kSenseUnitAttention = 0x06;
inline uint8_t LastSenseKey(const DeviceContext* dev) {
    return dev->sense[2] & 0x0F;
}

// Additional sense code NOT READY; with ASCQ 04h or 07h/08h a format, a blank or
// a closing still runs.
constexpr uint8_t kAscNotReady = 0x04;
// FORMAT UNIT byte 1: format data follows (FmtData), format code 1.
constexpr int kFormatWithData = 0x11;

// Whether the drive is still busy with its last long operation. A BUSY answer
// tells nothing yet, so it counts as busy too: ending a wait on it would report
// a format or closing done that still runs. The progress indication of a NOT
// READY answer is kept for the front ends.
bool StillBusy(DeviceContext* dev);

// Names the long operation the drive is busy with for the front ends while the
// guard lives; its progress is unknown until the drive reports some.
class DrivePhase {
public:
    DrivePhase(DeviceContext* dev, OperationPhase phase);
    ~DrivePhase();
    DrivePhase(const DrivePhase&) = delete;
    DrivePhase& operator=(const DrivePhase&) = delete;

private:
    DeviceContext* dev_;
    uint8_t previous_;
};
// Sends a command with `send()` (1 when the drive took it) and again every
// kBusyRetryMs while the drive answers it busy or not ready, for at most
// `limitMs` (scaled like the sleeps), until the calling thread's abort request
// or budget ends the wait. Returns the last result.
template <class Send>
int SendWhileBusy(DeviceContext* dev, uint32_t limitMs, Send send) {
    int ok = 0;
    PollWhile(kBusyRetryMs, limitMs, false, [&] {
        ok = send();
        return !ok && StillBusy(dev);
    });
    return ok;
}

// Polls READ DISC INFORMATION (42 bytes) every `pollMs` while the drive is still
// busy; false when it stayed busy beyond `limitMs`.
bool WaitWhileDiscBusy(DeviceContext* dev, uint32_t pollMs, uint32_t limitMs);

// FORMAT UNIT of a blank DVD+RW (basic format, 2,295,104 blocks, immediate).
int FormatDvdPlusRw(DeviceContext* dev);
// FORMAT UNIT of a disc of `kind` that is formatted by the host before its
// first use, as its row says: a DVD+RW as above; a DVD+RW DL with the blocks
// its drive lists; a BD-RE with the drive's default spare areas (format type
// 30h as the drive lists it), fully unless `quick` (a quick re-format of a
// formatted BD-RE, which keeps its format). 0 for kinds without such a format,
// or when the drive lists none.
int FormatForKind(DeviceContext* dev, int kind, bool quick = false);
// Whether a disc of `kind` is formatted by the host before its first use.
inline bool FormattedByHost(int kind) {
    return MediaRow(kind).format != MediaFormat::None;
}
// Polls READ DISC INFORMATION every 5 s while the drive reports "not ready"
// (a format in progress); false when it never became ready.
bool WaitForFormat(DeviceContext* dev);

inline bool IsCdKind(int m) {
    return MediaIsAnyOf(RulesOf(m), {kMediaCdR, kMediaCdRw, kMediaDdcdR, kMediaDdcdRw});
}

// Before the threads start: the write parameters, the formats a blank medium
// needs, and the block the session starts at (sessionStartLba). Returns false
// when a blank DVD+RW rejects its format, and refuses (error 1) a disc that
// takes no further session.
bool PrepareDisc(ImageContext* ctx);
// How many sessions of files the disc holds that a new session made without
// importing them would hide: on media overwritten in place (DVD+RW, DVD-RAM,
// restricted-overwrite DVD-RW) 1 when a file system lies at the disc's start
// and 0 when none does, whatever the drive counts (a formatted disc reports a
// session); on every other kind the drive's count of complete sessions.
int SessionsToKeep(DeviceContext* dev);
// Whether the disc keeps its earlier sessions as recorded tracks: every kind
// recorded in sessions, and a DVD-RW that holds sessions.
bool RecordedInSessions(const ImageContext* ctx, int m);

// A piece of what goes to the start of an overwritable disc: its first sector
// and its bytes (whole sectors).
struct DiscPiece {
    uint32_t sector = 0;
    std::vector<uint8_t> data;
};
// Whether the recording copies the new session's descriptors to the start of
// the disc: on overwritable media, when the session starts behind an earlier one.
bool CopiesToDiscStart(const ImageContext* ctx, int m);
// What readers need at the disc's start, taken from the session's leading
// sectors (`bytes` of them from its block 0): the system area, the volume
// descriptor set through its terminator, and the UDF recognition sequence right
// behind it when there is one; with the UDF bridge, the UDF anchor and file set
// that lead to the session's UDF tree (blocks 256 to 258). Nothing else: the
// blocks behind may hold the data of kept files.
std::vector<DiscPiece> DiscStartPieces(ImageContext* ctx, const uint8_t* leading, uint32_t bytes);

// The writer's state on a drive.
struct DriveWriter {
    ImageContext* ctx;
    DeviceContext* dev;
    int kind;  // MediaType at the start
    int m;     // the kind whose recording rules it follows (RulesOf)
    uint32_t lba = 0;
    int pollCountdown = 2;
    bool noBufferPoll = false;
    uint8_t sessionCount = 0;
    bool formatTried = false;
    // The closing did not end: a closing command the drive still answered
    // busy or not ready when the wait ended (its answer is noted as the
    // recording's failed command), or a session the disc still shows open.
    bool closingUnfinished = false;

    // DVD-R, and a DVD-RW recorded in sessions: a reserved track, closed as on
    // a DVD-R.
    bool ClosesAsDvdR() const {
        return m == kMediaDvdR || m == kMediaDvdR14 || ctx->recordSequentially;
    }

    // Configures the drive for the disc (speed, streaming, reservation, OPC).
    void Prepare();
    // On overwritable media the newest session's descriptors go to the disc's
    // start as well, so that they are the ones found there.
    bool CopiesToDiscStart() const { return ::CopiesToDiscStart(ctx, m); }
    // Writes the pieces, each retried while the drive is busy or not ready; an
    // unformatted DVD+RW is formatted on the way.
    bool WriteDiscStart(const std::vector<DiscPiece>& pieces);
    // One chunk at lba, retried while the drive is busy or not ready.
    bool WriteChunk(uint8_t* data, uint32_t bytes);
    // Synchronises the cache and closes track, session or disc; then waits
    // until the drive is ready again. An append that did not complete on a
    // disc recorded in sessions closes only its track. Each closing command
    // is sent again while the drive answers it busy or not ready.
    // Leaves in closedAs how the disc was left.
    void Close(bool closingOnly, bool complete);
    // The closing steps of the session by the kind of disc.
    void CloseSession(int next);
    // SYNCHRONIZE CACHE and CLOSE TRACK/SESSION of the closing, sent again
    // while the drive is busy; one still refused that way leaves the closing
    // unfinished.
    bool SyncCache(int immediate);
    bool CloseBy(int immediate, int function, int track);
    // Takes the outcome of a closing command of operation code `opcode`.
    bool Closing(int ok, uint8_t opcode);
};
