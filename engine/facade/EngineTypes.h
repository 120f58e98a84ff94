// The vocabulary the engine and its callers share: callbacks, disc kinds, drive
// query codes, engine states, and the read-only views of the drive and of the
// last failure. A leaf: it includes nothing of the engine or the platform, so
// every layer and every front end can use it.
#pragma once

#include <cstdint>

struct FileNode;
struct DirNode;

// A sector of a disc or an image file.
constexpr uint32_t kSectorSize = 2048;
// The most entries (files and folders) one compilation counts: no table bounds
// them, memory and the image size end a compilation long before its count does.
constexpr int kMaxFileNodes = INT32_MAX;
// The most folders (the root included): the ISO 9660 path table numbers every
// folder and its parent in 16 bits.
constexpr int kMaxDirNodes = 65535;
// The most sectors an image may hold: its sector counts travel as int through
// the facade (PrepareImage, GetImageSize, the progress counters), which also
// keeps every disc address of it below 2^32.
constexpr uint32_t kMaxImageSectors = INT32_MAX;
// A recorder takes the image in chunks of 32 sectors (64 KiB): DVD media are
// written in whole chunks, and an image file is burned as whole chunks, its
// last one padded with zeros.
constexpr uint32_t kChunkSectors = 32;
// Sectors rounded up to whole chunks.
constexpr uint32_t RoundToChunk(uint32_t sectors) {
    return (sectors + kChunkSectors - 1) / kChunkSectors * kChunkSectors;
}
// The letter of a drive that has none.
constexpr char kUnknownLetter = '?';

// The completion callback of a recording or an erase: status 0 success, 1 failure.
using ProgressCallback = void (*)(int status, void* user);

// Supplies a file's bytes instead of a source path: fills `dest` with *count bytes
// of the file from `offset` and leaves in *count the number of bytes it delivered.
using ReadCallback = void (*)(FileNode* node, uint64_t offset, void* dest, uint32_t* count,
                              void* user);

// Kinds of disc (MediaType), derived from the drive's current profile.
enum MediaKind : int {
    kMediaNone = 0,
    kMediaCdRom = 1,
    kMediaCdR = 2,
    kMediaCdRw = 3,
    kMediaDvdRom = 4,
    kMediaDvdR = 5,
    kMediaDvdRam = 6,
    kMediaDvdR7 = 7,  // never detected; written like a DVD-R
    kMediaDvdRwRestricted = 8,
    kMediaDvdRwSequential = 9,
    kMediaDvdPlusRw = 10,
    kMediaDvdPlusR = 11,
    kMediaDvdPlusRDl = 12,
    kMediaDvdPlusRw13 = 13,  // never detected; handled like a DVD+RW
    kMediaDvdR14 = 14,       // never detected; closed like a DVD-R
    kMediaDdcdRom = 15,
    kMediaDdcdR = 16,
    kMediaDdcdRw = 17,
    // Kinds after the double-density CDs: Blu-ray and the double-layer DVDs.
    kMediaBdRom = 18,
    kMediaBdRSequential = 19,     // BD-R, sequential recording (SRM)
    kMediaBdRRandom = 20,         // BD-R, random recording (RRM): recognised, not written
    kMediaBdRe = 21,              // BD-RE
    kMediaDvdRDlSequential = 22,  // DVD-R dual layer, sequential recording
    kMediaDvdRDlLayerJump = 23,   // DVD-R dual layer, layer jump: recognised, not written
    kMediaDvdPlusRwDl = 24,       // DVD+RW dual layer
};

// What a kind of disc is, as front ends show it (CBurnEngine::DescribeMedia).
struct MediaDescription {
    const char* name = "";    // "BD-R", "DVD+RW", ...
    int profile = 0;          // the drive profile that names it; 0 for none
    int oneXKBps = 176;       // 1x in kB/s: CD 176, DVD 1385, BD 4495
    const char* family = "";  // "CD", "DVD", "BD"; "" for no disc
    bool blueRay = false;
    bool readOnly = false;              // a pressed disc
    bool testWrite = true;              // drives can simulate a recording on it
    bool written = true;                // the engine writes it (false also for pressed discs)
    const char16_t* refusal = nullptr;  // why it is not written, when it is writable media
};

// The codes of QueryDrive: the capability flags of the current drive, and two
// codes that open and close the trace log.
enum DriveQuery : int {
    kQueryReadsCdR = 1,
    kQueryReadsCdRw = 2,
    kQueryReadsDvdRam = 3,
    kQueryReadsDvdR = 4,
    kQueryReadsDvdRw = 5,
    kQueryReadsDvdPlusRw = 6,
    kQueryReadsDvdPlusR = 7,
    kQueryReadsDvdPlusRDl = 8,
    kQueryWritesCdR = 11,
    kQueryWritesCdRw = 12,
    kQueryWritesDvdRam = 13,
    kQueryWritesDvdR = 14,
    kQueryWritesDvdRw = 15,
    kQueryWritesDvdPlusRw = 16,
    kQueryWritesDvdPlusR = 17,
    kQueryWritesDvdPlusRDl = 18,
    kQueryTestWrite = 21,
    kQueryUnderrunProtection = 22,
    kQueryOpenTraceLog = 72,  // at its default path
    kQueryCloseTraceLog = 73,
};

// What GetEngineState returns while a recording is set up, runs or has ended.
enum : uint16_t {
    kStateIdle = 0,
    kStateRecording = 1,
    kStateFinished = 4,
    kStateLayout = 5,
    kStateAborted = 6,
    kStateImporting = 7,
    kStateWriteFailed = 8,
};

// The selected drive as the engine knows it.
struct DriveIdentity {
    int index = -1;         // in the drive list; -1 when none is selected
    char letter = 0;        // '?' when the drive has no letter
    char vendor[9] = {};    // INQUIRY vendor identification, trimmed
    char product[17] = {};  // INQUIRY product identification, trimmed
};

// The engine's image-side error codes (its last error, read once; texts in
// engine/facade/ErrorText.cpp). Drive-side codes are ASC * 256 + ASCQ of the
// last failed command.
enum EngineErrorCode : int32_t {
    kErrorNone = 0,
    kErrorNotPrepared = 1,     // structures asked for before the layout, or a set-up refused
    kErrorFileOpen = 2,        // a source file could not be opened or read
    kErrorFileCreate = 3,      // an image file could not be created or written
    kErrorAborted = 4,         // stopped by the user
    kErrorDriveInUse = 5,      // another program holds the drive: "X: is in use by another program"
    kErrorInvalidName = 10,    // a name the compilation cannot hold
    kErrorNoSessionTree = 11,  // the disc's session holds no files or folders
    // The recording read back differs from what was sent, or is unreadable.
    kErrorVerifyFailed = 12,
    // The session import cannot carry the disc's files over (the reason is kept).
    kErrorNotImported = 13,
    // The layout holds more sectors than the engine can address and count
    // (kMaxImageSectors); nothing was written.
    kErrorImageTooLarge = 14,
    // A disc copied on the fly could not be read at a block (EngineFailure's
    // sourceBlock): the recording stopped there.
    kErrorSourceUnreadable = 15,
};

// The reasons of the last failure, read without clearing them (the error getters
// of the engine take the code they return).
struct EngineFailure {
    int imageError = 0;        // the compilation's or recording's error code, 0 for none
    int driveError = 0;        // ASC << 8 | ASCQ of the last failed drive command, 0 for none
    int senseKey = -1;         // of the sense data, when it belongs to driveError; else -1
    unsigned systemError = 0;  // system error of the last pass-through request, 0 for none
    // The sense data of the last drive command, whatever its outcome.
    int lastSenseKey = 0, lastAsc = 0, lastAscq = 0;
    int lastBusy = 0;  // 1: the last drive command was answered with SCSI status BUSY
    // The drive command that ended the last recording, kept after its end and
    // cleared when the next one starts; failedCommand -1 when none failed.
    int failedCommand = -1;  // operation code
    char failedCommandName[32] = {};
    int failedSenseKey = 0, failedAsc = 0, failedAscq = 0;
    int failedBusy = 0;  // 1: the drive answered it with SCSI status BUSY (no sense data)
    unsigned failedSystemError = 0;
    // The block of the disc copied on the fly that could not be read
    // (kErrorSourceUnreadable) and its drive's answer; -1 when none. The
    // sense key is 2 (not ready) when that drive lost its disc.
    int64_t sourceBlock = -1;
    int sourceSenseKey = 0, sourceAsc = 0, sourceAscq = 0;
    int sourceBusy = 0;  // 1: that drive answered BUSY (no sense data) until the engine gave up
};

// The long drive operations of a recording or an erase that front ends show
// beside the sector count (GetOperationProgress).
enum OperationPhase : int {
    kPhaseNone = 0,         // nothing long: data is being written, or nothing runs
    kPhaseFormatting = 1,   // the disc is formatted before the data goes on it
    kPhaseClosing = 2,      // the drive flushes its cache and closes track, session or disc
    kPhaseBlanking = 3,     // an erase's BLANK or FORMAT runs in the drive
    kPhaseOverwriting = 4,  // an erase writes zeros over the disc
    kPhaseVerifying = 5,    // the recording is read back and compared with what was sent
};

// How the closing of the last recording onto a disc left it.
enum SessionClosing : int {
    // No recording onto a disc has been closed since the last one started.
    kClosingNone = 0,
    // The session holds everything and is closed.
    kClosingComplete = 1,
    // Stopped early: what was written is closed as the session; files past the
    // point where it stopped are unreadable.
    kClosingPartial = 2,
    // Stopped early in an append: its track is closed, its session left open;
    // readers find the session before, and the next recording closes it.
    kClosingLeftOpen = 3,
    // Stopped early on an overwritable disc that held a volume: the disc's start
    // still leads readers to the earlier one.
    kClosingKeptEarlier = 4,
    // The closing was stopped by the user (StopClosing) before it ended: the
    // session stays as the drive had it, open unless the drive was already
    // closing it by itself.
    kClosingStopped = 5,
    // The drive did not close what it was told to: it kept answering busy or
    // not ready until the program stopped waiting, or refused the closing, and
    // the disc still shows the session open. Readers find the sessions before
    // it; the next recording closes it.
    kClosingUnfinished = 6,
};

// What a recording or an erase is doing in the drive.
struct OperationProgress {
    int phase = kPhaseNone;      // OperationPhase
    int percent = -1;            // of the phase as the drive (or the erase) reports it; -1 unknown
    int closing = kClosingNone;  // SessionClosing, set once the last recording's closing ended
};

// How the read-back of the last recording ended (SetVerify).
enum VerifyOutcome : int {
    kVerifyNone = 0,        // not read back: verify off, the recording failed, a test write
    kVerifySame = 1,        // every sector read back as it was sent
    kVerifyDiffers = 2,     // sector firstBad differs from what was sent
    kVerifyUnreadable = 3,  // sector firstBad could not be read back
    kVerifyStopped = 4,     // Abort ended the read-back
};

// The digests of the last recording's image and the outcome of its read-back
// (GetRecordingCheck). Digests are lower-case hexadecimal, "" when none was made.
struct RecordingCheck {
    // The bytes the digests cover: the image; an image file burned as it is,
    // its own length.
    int64_t bytes = 0;
    char md5[33] = {};  // of what was sent
    char sha256[65] = {};
    int verify = kVerifyNone;  // VerifyOutcome
    int64_t sectors = 0;       // the image's sectors read back and compared
    int64_t startBlock = 0;    // disc block of the image's first sector (0 for an image file)
    int64_t firstBad = -1;     // the first sector (of the image) that differs or cannot be read
    // The disc path of the file firstBad belongs to ("/docs/a.txt"); "" when it
    // holds the file system's own structures or padding.
    char file[1024] = {};
    char readMd5[33] = {};  // of what was read back, when all of it was
    char readSha256[65] = {};
};

// A run of disc blocks.
struct BlockRun {
    int64_t first = 0;
    int64_t count = 0;
};

// A disc copied on the fly (CBurnEngine::BurnDiscCopy): the image is blocks
// firstBlock up to firstBlock + blocks of the disc in the source drive, read
// where `runs` lie (in block order) and zeros between them (the zones between
// sessions), except the replaceCount blocks from replaceFirst, which are taken
// from `replacement` (replaceCount * 2048 bytes). The engine copies all of it
// when the recording starts.
struct DiscCopyPlan {
    int64_t firstBlock = 0;
    int64_t blocks = 0;
    const BlockRun* runs = nullptr;
    int runCount = 0;
    int64_t replaceFirst = 0;
    int replaceCount = 0;
    const void* replacement = nullptr;
};

// Where a session, or the whole disc, lies (GetDiscExtent).
// The session number that stands for the whole disc.
constexpr int kSessionWholeDisc = -1;
struct DiscExtent {
    int session = 0;    // the session it spans; 0 for the whole disc
    int sessions = 0;   // complete sessions on the disc; 0 for a blank one
    int64_t first = 0;  // its first block
    int64_t count = 0;  // its blocks
};

// One entry of the compilation (ListEntries): a file, a folder or a symbolic
// link, with the attributes the compilation keeps of it. The texts are valid
// during the call only.
struct CompilationEntry {
    const char* path = "";      // "/docs/a.txt", UTF-8
    const char* source = "";    // the file its data is read from; "" for none
    const char* linkText = "";  // what a symbolic link holds
    int directory = 0;
    int link = 0;
    int imported = 0;        // its data lies on the disc, from discBlock on
    int64_t discBlock = -1;  // first block of an imported file; -1 for none
    uint64_t size = 0;
    int hasStatus = 0;  // mode, uid and gid are known (Rock Ridge)
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    // The last-write time as the image records it, to the second: its
    // calendar fields counted as seconds from 1970-01-01.
    int64_t modified = 0;
};
using EntryCallback = void (*)(const CompilationEntry* entry, void* user);
