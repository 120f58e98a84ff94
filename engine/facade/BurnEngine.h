// CBurnEngine: the one object through which callers reach the engine. It owns
// the compilation's record and the drive record, binds them at construction and
// forwards every operation to the engine function behind it.
#pragma once

// This header and the others of engine/facade/ that it names are what front
// ends see of the engine; they include nothing of its internals.
#include <cstdint>

#include "engine/facade/EngineTypes.h"

struct ImageContext;
struct DeviceContext;
namespace kv::os {
struct FindDataA;
struct FindDataW;
}  // namespace kv::os

class CBurnEngine {
public:
    CBurnEngine();
    // Stops a recording that still runs and waits for its threads before the
    // records go away.
    virtual ~CBurnEngine();
    CBurnEngine(const CBurnEngine&) = delete;
    CBurnEngine& operator=(const CBurnEngine&) = delete;

    // ---- drive list and drive
    int ScanDrives(int aspiOnly, const char* aspiLibrary, int reserved, const char* traceLogPath);
    int GetDriveCount();
    const char* GetDriveName(int index);
    int SelectDrive(int index);
    int SelectDriveByLetter(int letter);
    int IsDriveReady();
    int PollDrive();
    int LoadTray();
    int EjectTray();
    int LockTray();
    int UnlockTray();
    // HoldDrive(1) keeps the drive claimed by this engine (a Linux drive open
    // exclusively, a virtual recorder's disc locked) until HoldDrive(0), another
    // drive is selected or the engine ends: other programs' commands, an eject
    // among them, are refused as "in use", and the kernel keeps a locked tray
    // locked. 0 with kErrorDriveInUse when another program holds the drive.
    int HoldDrive(int hold);
    int GetMediaType();
    // The name, profile, 1x speed and abilities of a kind of disc (MediaType).
    static MediaDescription DescribeMedia(int mediaType);
    int IsDiscRewritable();
    int IsDiscWritable();
    int GetSessionCount();
    // The sessions of files a new session made without importing them would
    // hide: on media overwritten in place (DVD+RW, DVD-RAM, restricted-overwrite
    // DVD-RW) 1 when a file system (ISO 9660 or UDF) lies at the disc's start,
    // else 0, whatever the drive counts; on other kinds GetSessionCount.
    int GetSessionsToKeep();
    int GetFreeBlocks();
    int GetDiscCapacity();
    int CanWriteDiscs();
    // 1 when the drive's capabilities say it reads discs and writes none (a
    // CD-ROM or DVD-ROM drive); 0 also when they could not be read. Sends nothing.
    int IsReadOnlyDrive();
    int QueryDrive(int code);
    int GetMaxReadSpeed();
    int GetCurrentReadSpeed();
    int GetMaxWriteSpeed();
    int GetCurrentMaxWriteSpeed();
    int GetCurrentWriteSpeed();
    int SetSpeed(int readSpeed, int writeSpeed);
    int SetTestWrite(int on);
    int GetTestWrite();
    int SetUnderrunProtection(int on);
    int GetUnderrunProtection();
    int SetOpc(int on);
    int GetOpc();
    int SetCloseDisc(int on);
    int GetCloseDisc();
    int GetDriveBufferSize();
    int GetDriveBufferUsed();

    // ---- compilation
    int ResetCompilation();
    int ResetCompilation(int mode, int reserved);
    DirNode* CreateFolder(const char* parentPath, const char* name);
    DirNode* CreateFolder(const char16_t* parentPath, const char16_t* name);
    // The folder `name` with the time and (Rock Ridge) attributes of the folder
    // sourceFolder on disk; its contents are not added.
    DirNode* CreateFolder(const char* parentPath, const char* name, const char* sourceFolder);
    DirNode* CreateFolder(const char16_t* parentPath, const char16_t* name,
                          const char16_t* sourceFolder);
    DirNode* AddFolder(const char* targetPath, const char* sourceFolder, const char* pattern,
                       int recurse, int keepSourcePath);
    DirNode* AddFolder(const char16_t* targetPath, const char16_t* sourceFolder,
                       const char16_t* pattern, int recurse, int keepSourcePath);
    FileNode* AddFile(const char* targetPath, const char* sourceFile);
    FileNode* AddFile(const char16_t* targetPath, const char16_t* sourceFile);
    FileNode* AddFileAs(const char* targetPath, const char* sourceFile, const char* longName,
                        const char* shortName);
    FileNode* AddFileAs(const char16_t* targetPath, const char16_t* sourceFile,
                        const char16_t* longName, const char16_t* shortName);
    // Adds the symbolic link `sourceLink` itself (its text, not what it points
    // to) under targetPath; kept only with Rock Ridge on, else refused (error 10).
    FileNode* AddSymbolicLink(const char* targetPath, const char* sourceLink);
    FileNode* AddSymbolicLink(const char16_t* targetPath, const char16_t* sourceLink);
    FileNode* AddFileEntry(const char* targetPath, kv::os::FindDataA record, ReadCallback callback,
                           void* user);
    FileNode* AddFileEntry(const char16_t* targetPath, kv::os::FindDataW record,
                           ReadCallback callback, void* user);
    int SetVolumeLabel(const char* label);
    int SetVolumeLabel(const char16_t* label);
    const char* GetVolumeLabel();
    // Replaces the label of the ISO 9660 descriptors alone (SetVolumeLabel sets
    // it and the Joliet and UDF one together); at most 31 bytes are kept.
    int SetIsoVolumeLabel(const char* label);
    // A reproducible image (SOURCE_DATE_EPOCH): every date the image records
    // comes from `seconds` (since 1970-01-01 UTC), file times past it are taken
    // as it, and dates are recorded in UTC; -1 returns to the clock. Set it
    // before adding: entries take their dates as they are added. Kept across
    // ResetCompilation.
    int SetSourceDateEpoch(long long seconds);
    const char16_t* GetVolumeLabelW();
    int SetJoliet(int on);
    int GetJoliet();
    int SetUdfBridge(int on);
    int GetUdfBridge();
    // Rock Ridge in the ISO 9660 tree (POSIX names, modes, owners, times); off
    // by default. Set it before adding: entries keep the attributes of their
    // sources as they are added.
    int SetRockRidge(int on);
    int GetRockRidge();
    int SetDuplicateMode(int mode);
    int GetDuplicateMode();
    int SetReservedOption(int value);
    int GetReservedOption();
    int SetBootImage(const char* path);
    const char* GetBootImage();
    int GetFileCount();
    int GetFolderCount();
    // Imports the file tree of a session of the disc (0: the last) under targetPath.
    int ImportSession(int session, const char* targetPath);
    int ImportSession(int session, const char16_t* targetPath);
    // After adding: the files carried over from an imported session that files
    // added afterwards replaced (the new session is the newer state), each by
    // its path on the disc ("\\docs\\a.txt"); null for an index outside them.
    // Whether ImportSession keeps the El Torito boot record of a bootable
    // session (its catalog, pointing at boot images that stay on the disc) when
    // the compilation has no boot image of its own; 1 by default. 0 drops it:
    // the new session does not boot.
    int SetKeepBoot(int on);
    // 1 when the last import kept a boot record.
    int GetKeptBoot();
    int GetReplacedImportCount();
    const char* GetReplacedImport(int index);
    // A file and a folder of one name in one folder: neither replaces the
    // other, the one added first is kept. One line each naming the place, what
    // was kept and what was left out; null for an index outside them.
    int GetNameClashCount();
    const char* GetNameClash(int index);
    int PrepareImage();
    int GetImageSize();

    // ---- recording and errors
    int BurnToDisc(ProgressCallback callback, void* user);
    int BurnImageFile(const char* imagePath, ProgressCallback callback, void* user);
    int WriteImageFile(const char* imagePath, ProgressCallback callback, void* user);
    // Copies a disc on the fly: records the image `plan` describes, read from
    // the disc in the drive of `source` (another engine, its drive selected)
    // as the recording goes, onto the disc in this engine's drive from block
    // 0, as BurnImageFile records a file. `source` must outlive the recording
    // and be left alone until the completion call; its drive is held until
    // the image has been read. A block it cannot read ends the recording
    // with kErrorSourceUnreadable, the block in GetLastFailure; the read-back
    // (SetVerify) compares the new disc with the digests made while reading.
    int BurnDiscCopy(CBurnEngine* source, const DiscCopyPlan* plan, ProgressCallback callback,
                     void* user);
    // Starts erasing the disc in the current drive (quick 1: the quick erase).
    // Refused (0) while a recording or another erase runs.
    int EraseDisc(int quick, ProgressCallback callback, void* user);
    void Abort();
    // Abort, and stop the closing as well: the recording stops waiting for the
    // drive and sends no further closing command, leaving the session as the
    // drive has it (open, unless the drive was already closing it by itself).
    // The recording ends as failed, its closing reported as kClosingStopped.
    void StopClosing();
    void SetFinalizeOnly();
    int GetEngineState();
    int GetSectorsWritten();
    int SetBufferSize(int bytes);
    int GetBufferSize();
    int GetBufferFill();
    int GetLastErrorCode();
    // The code GetLastErrorCode would give next, left in place.
    int PeekLastErrorCode();
    const char* GetLastErrorText();
    const char16_t* GetLastErrorTextW();
    const char* GetEngineVersion();
    // The words for a system error code of EngineFailure (systemError,
    // failedSystemError); the number itself for a code without words.
    const char* GetSystemErrorText(unsigned code);
    // MD5 and SHA-256 of the image, made while it is produced (an image file
    // burned as it is: of the file); off by default. Read them with
    // GetRecordingCheck once the recording has ended.
    int SetImageDigest(int on);
    int GetImageDigest();
    // After each recording that completes, read it back (the disc's blocks, or
    // the image file from its disk) and compare it with what was sent; off by
    // default. The read-back runs before the completion call, shown as
    // kPhaseVerifying by GetOperationProgress; a difference ends the recording
    // as failed with error 12. Makes the digests too.
    int SetVerify(int on);
    int GetVerify();
    // The digests of the last recording and the outcome of its read-back; read
    // it after the completion call.
    RecordingCheck GetRecordingCheck();

    // ---- read-only views for front ends (nothing is cleared or sent)
    // The selected drive: its place in the list, letter and INQUIRY names.
    DriveIdentity GetDriveIdentity();
    // The letter of an entry of the drive list; 0 for an index outside it.
    char GetDriveLetter(int index);
    // The reasons of the last failure, as GetLastErrorCode and the drive's sense
    // data would give them, left in place.
    EngineFailure GetLastFailure();
    // What the running recording or erase is doing in the drive (a format, the
    // closing, a blank) and how far the drive says it is; and how the closing of
    // the last recording onto a disc left it. Safe from any thread.
    OperationProgress GetOperationProgress();
    // on 1: the status queries (free blocks, capacity, writability) send only
    // reading commands and leave the drive's write parameters as they are, for
    // a front end that only asks. Returns on.
    int SetReadOnlyQueries(int on);
    // Adds one line of the caller's own (a warning, say) to the trace log when
    // one is open; nothing else changes.
    void WriteTraceLine(const char* text);

    // ---- reading a disc (nothing is written to it)
    // Where session `session` of the disc lies (1 up; 0: the last complete
    // session; -1: the whole disc, from block 0 to the end of the last
    // complete session). 0 when it cannot be told: no disc, a blank disc
    // (extent->sessions 0) or no such session.
    int GetDiscExtent(int session, DiscExtent* extent);
    // The runs of recorded blocks of the same session (its tracks; for -1
    // every complete session's), in block order: at most `capacity` copied to
    // `runs`; returns how many there are, 0 when GetDiscExtent would fail.
    int GetDiscRuns(int session, BlockRun* runs, int capacity);
    // READ (10) of `count` blocks from `lba` into `buffer` (count * 2048
    // bytes), waiting out a busy drive.
    int ReadDiscBlocks(uint32_t lba, int count, void* buffer);
    // Reads the disc blocks of `ranges` into the existing file imagePath (disc
    // block b at byte (b - firstBlock) * 2048) on a worker thread, as a
    // recording runs: progress by GetSectorsWritten, Abort stops it, the
    // outcome by the callback. A request the drive refuses is read again in
    // smaller steps down to single blocks; blocks that stay unreadable are
    // written as zeros and listed by GetUnreadableBlocks.
    int ReadDiscImage(const char* imagePath, int64_t firstBlock, const BlockRun* ranges,
                      int rangeCount, ProgressCallback callback, void* user);
    // The unreadable blocks of the last ReadDiscImage in block order: at most
    // `capacity` copied to `ranges`; returns how many there are.
    int GetUnreadableBlocks(BlockRun* ranges, int capacity);
    // Calls `callback` for every entry of the compilation (an imported
    // session's too), a folder before its contents; returns the count.
    int ListEntries(EntryCallback callback, void* user);

    // The records, for the engine's own tools and tests.
    ImageContext* Image() { return image_; }
    DeviceContext* Device() { return device_; }

private:
    void ForgetRecordingFailure();
    void LetDriveGo();
    ImageContext* image_;
    DeviceContext* device_;
    bool driveHeld_ = false;  // claimed by HoldDrive
};
