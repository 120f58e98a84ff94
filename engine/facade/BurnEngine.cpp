#include "engine/facade/BurnEngine.h"

#include <cstdio>
#include <cstring>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/DriveAnswers.h"
#include "engine/drive/DriveList.h"
#include "engine/drive/MediaKinds.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/facade/ErrorText.h"
#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/EntryList.h"
#include "engine/image/Layout.h"
#include "engine/image/SessionImport.h"
#include "engine/record/DiscCopy.h"
#include "engine/record/DiscRead.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/Erase.h"
#include "engine/record/Recording.h"
#include "engine/record/Verify.h"

namespace {

// Holds the current drive for one operation that changes the disc; a refusal
// leaves the in-use code. Released at the end of the scope unless a worker
// thread the operation started keeps it (and releases it when it ends).
class HeldDrive {
public:
    // Claims the drive at once, so the caller must test refused() before sending any command. The
    // refusal code goes to the image record, where PeekLastErrorCode looks first.
    HeldDrive(ImageContext* image, DeviceContext* device)
        : device_(device), claim_(ClaimDrive(device)) {
        if (claim_ == kClaimRefused) image->lastError = kErrorDriveInUse;
    }
    // Gives back only what this object took. A refused claim belongs to someone else, and one
    // passed on through KeptBy is still needed by the running worker.
    ~HeldDrive() {
        if (claim_ == kClaimTaken && !kept_) ReleaseDrive(device_);
    }
    // A copy would release the same claim a second time, so copying is ruled out.
    HeldDrive(const HeldDrive&) = delete;
    HeldDrive& operator=(const HeldDrive&) = delete;
    bool refused() const { return claim_ == kClaimRefused; }
    // The operation's result: when it started its worker thread, the thread
    // keeps the drive.
    int KeptBy(int started) {
        // Zero means that no worker started, so the destructor releases the drive when the caller
        // returns. Any other value leaves the claim in place after this object is gone.
        kept_ = started != 0;
        return started;
    }

private:
    DeviceContext* device_;
    // Three cases matter: refused stops the operation, taken must be released, and any other value
    // lets the operation go on with nothing for this scope to release.
    int claim_;
    bool kept_ = false;
};

// A job that has reported its end may still be leaving its thread (the
// completion call is its last step): reading the disc right after it waits for
// that instead of being refused as if the job still ran.
void SettleFinishedJob(ImageContext* image, DeviceContext* device) {
    // Waits only when both states already read idle, so it covers the short tail of a finished
    // thread. With a job still active it returns at once, and the caller's own
    // RecordingOrEraseRuns test then refuses.
    if (image->recordingState == kStateIdle && device->eraseState == 0) WaitForRecording(image);
}

}  // namespace

// Both records exist before the body runs. The link between them is set before the reset, and the
// first drive scan happens here, so creating an engine already looks for drives without a separate
// ScanDrives call.
CBurnEngine::CBurnEngine() : image_(CreateImageContext()), device_(CreateDeviceContext()) {
    // Bind the two records.
    device_->underrunProtection = 1;
    device_->hostAdapter = 0x7F;
    device_->target = 0x7F;
    device_->lun = 0x7F;
    device_->driveLetter = 0x7F;
    device_->closeAfterCommand = 1;
    image_->device = device_;
    image_->ring.queuedChunks = 0;
    ::ResetCompilation(image_, 0);
    image_->escapeLevel1[0] = 0x25, image_->escapeLevel1[1] = 0x2F, image_->escapeLevel1[2] = 0x40;
    image_->escapeLevel3[0] = 0x25, image_->escapeLevel3[1] = 0x2F, image_->escapeLevel3[2] = 0x45;
    ::ScanDrives(device_, 0, nullptr, 0, nullptr);
    image_->bufferSize = kDefaultBufferSize;
}

CBurnEngine::~CBurnEngine() {
    // The worker threads use both records: stop a recording that still runs and
    // wait for it (and for an erase) before the records are freed.
    ::Abort(image_);
    WaitForRecording(image_);
    // Only the recording was told to stop above; AbortErase is not called here, so destroying the
    // engine during an erase can block until the erase ends.
    WaitForErase(device_);
    DestroyDeviceContext(device_);
    DestroyImageContext(image_);
}

int CBurnEngine::ScanDrives(int aspiOnly, const char* aspiLibrary, int reserved,
                            const char* traceLogPath) {
    // The leading :: is needed here and in the other forwarding methods: inside the class the bare
    // name finds the member, which hides the free function, and the call would not compile.
    return ::ScanDrives(device_, aspiOnly, aspiLibrary, reserved, traceLogPath);
}
const char* CBurnEngine::GetDriveName(int index) {
    return ::GetDriveName(device_, index);
}
// The tray commands of the facade wait for the drive (immediate bit 0).
int CBurnEngine::LoadTray() {
    HeldDrive held(image_, device_);
    // The command runs while held is still in scope, so the drive is released only after it has
    // returned. A result of 0 can mean a refused claim as well as a failed command; the error code
    // tells a refusal apart.
    return held.refused() ? 0 : ::LoadTray(device_, 0);
}
int CBurnEngine::EjectTray() {
    HeldDrive held(image_, device_);
    return held.refused() ? 0 : ::EjectTray(device_, 0);
}
int CBurnEngine::SetSpeed(int readSpeed, int writeSpeed) {
    HeldDrive held(image_, device_);
    return held.refused() ? 0 : ::SetSpeed(device_, readSpeed, writeSpeed);
}
int CBurnEngine::GetDriveCount() {
    return ::GetDriveCount(device_);
}
// The status queries from here on take no claim, so a drive held elsewhere does not make them fail
// with the in-use code at this level.
int CBurnEngine::IsDriveReady() {
    return ::IsDriveReady(device_);
}
int CBurnEngine::PollDrive() {
    return ::PollDrive(device_);
}
int CBurnEngine::LockTray() {
    HeldDrive held(image_, device_);
    return held.refused() ? 0 : ::LockTray(device_);
}
int CBurnEngine::UnlockTray() {
    HeldDrive held(image_, device_);
    return held.refused() ? 0 : ::UnlockTray(device_);
}
// Keeps the drive claimed across several calls, where HeldDrive covers just one. A nonzero
// argument claims and zero lets go; letting go succeeds even when nothing was held.
int CBurnEngine::HoldDrive(int hold) {
    if (!hold) {
        LetDriveGo();
        return 1;
    }
    // Holds do not nest. HoldDrive(1), HoldDrive(1), HoldDrive(0) makes one claim and one release,
    // so the first zero ends the hold however often it was asked for.
    if (driveHeld_) return 1;
    const int claim = ClaimDrive(device_);
    if (claim == kClaimRefused) {
        image_->lastError = kErrorDriveInUse;
        return 0;
    }
    // A claim that was neither refused nor newly taken still reports success, but is not marked as
    // held, so LetDriveGo does not release something this call did not take.
    driveHeld_ = claim == kClaimTaken;
    return 1;
}
// May be called at any time: without a hold it does nothing, and clearing the flag prevents a
// second release.
void CBurnEngine::LetDriveGo() {
    if (driveHeld_) ReleaseDrive(device_);
    driveHeld_ = false;
}
int CBurnEngine::GetMediaType() {
    return ::GetMediaType(device_);
}
// Answered from the media table alone, without asking the drive, so it can describe a type that is
// not inserted.
MediaDescription CBurnEngine::DescribeMedia(int mediaType) {
    const MediaKindRow& row = MediaRow(mediaType);
    MediaDescription d;
    d.name = row.name;
    d.profile = row.profile;
    d.oneXKBps = row.oneXKBps;
    d.blueRay = row.family == MediaFamily::Bd;
    // The flag set just above settles the third choice; a family that is none of the three gets an
    // empty text.
    d.family = row.family == MediaFamily::Cd    ? "CD"
               : row.family == MediaFamily::Dvd ? "DVD"
               : d.blueRay                      ? "BD"
                                                : "";
    // Tests the kind whose rules the row follows, not the row's own code, so a kind that borrows
    // the rules of one of these three counts as read-only too.
    d.readOnly = MediaIsAnyOf(row.rulesOf, {kMediaCdRom, kMediaDvdRom, kMediaDdcdRom});
    d.testWrite = row.testWrite;
    d.refusal = row.refusal;
    // Must come after readOnly is set. A kind counts as written only if it is not read-only, its
    // row carries no refusal and it is not the no-media entry; failing one of these is enough for
    // false.
    d.written = !d.readOnly && !row.refusal && row.code != kMediaNone;
    return d;
}
int CBurnEngine::IsDiscRewritable() {
    return ::IsDiscRewritable(device_);
}
int CBurnEngine::IsDiscWritable() {
    return ::IsDiscWritable(device_);
}
int CBurnEngine::GetSessionCount() {
    return ::GetSessionCount(device_);
}
int CBurnEngine::GetSessionsToKeep() {
    return ::SessionsToKeep(device_);
}
int CBurnEngine::GetFreeBlocks() {
    return ::GetFreeBlocks(device_);
}
int CBurnEngine::GetDiscCapacity() {
    return ::GetDiscCapacity(device_);
}
int CBurnEngine::CanWriteDiscs() {
    return ::CanWriteDiscs(device_);
}
int CBurnEngine::IsReadOnlyDrive() {
    return ::IsReadOnlyDrive(device_);
}
int CBurnEngine::GetMaxReadSpeed() {
    return ::GetMaxReadSpeed(device_);
}
int CBurnEngine::GetCurrentReadSpeed() {
    return ::GetCurrentReadSpeed(device_);
}
int CBurnEngine::GetMaxWriteSpeed() {
    return ::GetMaxWriteSpeed(device_);
}
int CBurnEngine::GetCurrentMaxWriteSpeed() {
    return ::GetCurrentMaxWriteSpeed(device_);
}
int CBurnEngine::GetCurrentWriteSpeed() {
    return ::GetCurrentWriteSpeed(device_);
}
int CBurnEngine::GetTestWrite() {
    return ::GetTestWrite(device_);
}
int CBurnEngine::GetUnderrunProtection() {
    return ::GetUnderrunProtection(device_);
}
int CBurnEngine::GetOpc() {
    return ::GetOpc(device_);
}
int CBurnEngine::GetCloseDisc() {
    return ::GetCloseDisc(device_);
}
int CBurnEngine::GetDriveBufferSize() {
    return ::GetDriveBufferSize(device_);
}
int CBurnEngine::GetDriveBufferUsed() {
    return ::GetDriveBufferUsed(device_);
}
// ReleaseDrive is given only the device record, so the hold has to go back while that record still
// names the old drive. The hold is lost even if the selection then fails; a caller who wants one
// must call HoldDrive again.
int CBurnEngine::SelectDrive(int v) {
    LetDriveGo();
    return ::SelectDrive(device_, v);
}
int CBurnEngine::SelectDriveByLetter(int v) {
    LetDriveGo();
    return ::SelectDriveByLetter(device_, v);
}
int CBurnEngine::QueryDrive(int v) {
    return ::QueryDrive(device_, v);
}
int CBurnEngine::SetTestWrite(int v) {
    return ::SetTestWrite(device_, v);
}
int CBurnEngine::SetUnderrunProtection(int v) {
    return ::SetUnderrunProtection(device_, v);
}
int CBurnEngine::SetOpc(int v) {
    return ::SetOpc(device_, v);
}
int CBurnEngine::SetCloseDisc(int v) {
    return ::SetCloseDisc(device_, v);
}
int CBurnEngine::GetJoliet() {
    return ::GetJoliet(image_);
}
int CBurnEngine::GetUdfBridge() {
    return ::GetUdfBridge(image_);
}
int CBurnEngine::GetDuplicateMode() {
    return ::GetDuplicateMode(image_);
}
int CBurnEngine::GetReservedOption() {
    return ::GetReservedOption(image_);
}
int CBurnEngine::GetFileCount() {
    return ::GetFileCount(image_);
}
int CBurnEngine::GetFolderCount() {
    return ::GetFolderCount(image_);
}
int CBurnEngine::GetBufferSize() {
    return ::GetBufferSize(image_);
}
int CBurnEngine::GetBufferFill() {
    return ::GetBufferFill(image_);
}
int CBurnEngine::GetSectorsWritten() {
    return ::GetSectorsWritten(image_);
}
int CBurnEngine::GetEngineState() {
    return ::GetEngineState(image_);
}
int CBurnEngine::SetJoliet(int v) {
    return ::SetJoliet(image_, v);
}
int CBurnEngine::SetUdfBridge(int v) {
    return ::SetUdfBridge(image_, v);
}
int CBurnEngine::SetRockRidge(int v) {
    return ::SetRockRidge(image_, v);
}
int CBurnEngine::GetRockRidge() {
    return ::GetRockRidge(image_);
}
int CBurnEngine::SetDuplicateMode(int v) {
    return ::SetDuplicateMode(image_, v);
}
int CBurnEngine::SetReservedOption(int v) {
    return ::SetReservedOption(image_, v);
}
int CBurnEngine::SetBufferSize(int v) {
    return ::SetBufferSize(image_, v);
}

int CBurnEngine::ResetCompilation() {
    return ::ResetCompilation(image_, 0, 0);
}
int CBurnEngine::ResetCompilation(int mode, int reserved) {
    return ::ResetCompilation(image_, mode, reserved);
}
// The calls that add folders and files come in char and char16_t versions, picked by argument
// type. Passing nullptr for all the text arguments fits both, and the compiler rejects the call as
// ambiguous.
DirNode* CBurnEngine::CreateFolder(const char* parentPath, const char* name) {
    return ::CreateFolder(image_, parentPath, name);
}
DirNode* CBurnEngine::CreateFolder(const char16_t* parentPath, const char16_t* name) {
    return ::CreateFolder(image_, parentPath, name);
}
DirNode* CBurnEngine::CreateFolder(const char* parentPath, const char* name,
                                   const char* sourceFolder) {
    return ::CreateFolder(image_, parentPath, name, sourceFolder);
}
DirNode* CBurnEngine::CreateFolder(const char16_t* parentPath, const char16_t* name,
                                   const char16_t* sourceFolder) {
    return ::CreateFolder(image_, parentPath, name, sourceFolder);
}
DirNode* CBurnEngine::AddFolder(const char* targetPath, const char* sourceFolder,
                                const char* pattern, int recurse, int keepSourcePath) {
    return ::AddFolder(image_, targetPath, sourceFolder, pattern, recurse, keepSourcePath);
}
DirNode* CBurnEngine::AddFolder(const char16_t* targetPath, const char16_t* sourceFolder,
                                const char16_t* pattern, int recurse, int keepSourcePath) {
    return ::AddFolder(image_, targetPath, sourceFolder, pattern, recurse, keepSourcePath);
}
FileNode* CBurnEngine::AddFile(const char* targetPath, const char* sourceFile) {
    return ::AddFile(image_, targetPath, sourceFile);
}
FileNode* CBurnEngine::AddFile(const char16_t* targetPath, const char16_t* sourceFile) {
    return ::AddFile(image_, targetPath, sourceFile);
}
FileNode* CBurnEngine::AddSymbolicLink(const char* targetPath, const char* sourceLink) {
    return ::AddSymbolicLink(image_, targetPath, sourceLink);
}
FileNode* CBurnEngine::AddSymbolicLink(const char16_t* targetPath, const char16_t* sourceLink) {
    return ::AddSymbolicLink(image_, targetPath, sourceLink);
}
FileNode* CBurnEngine::AddFileAs(const char* targetPath, const char* sourceFile,
                                 const char* longName, const char* shortName) {
    return ::AddFileAs(image_, targetPath, sourceFile, longName, shortName);
}
FileNode* CBurnEngine::AddFileAs(const char16_t* targetPath, const char16_t* sourceFile,
                                 const char16_t* longName, const char16_t* shortName) {
    return ::AddFileAs(image_, targetPath, sourceFile, longName, shortName);
}
// The find record comes in by value, so the caller may reuse its own as soon as the call returns.
FileNode* CBurnEngine::AddFileEntry(const char* targetPath, kv::os::FindDataA record,
                                    ReadCallback callback, void* user) {
    return ::AddFileEntry(image_, targetPath, record, callback, user);
}
FileNode* CBurnEngine::AddFileEntry(const char16_t* targetPath, kv::os::FindDataW record,
                                    ReadCallback callback, void* user) {
    return ::AddFileEntry(image_, targetPath, record, callback, user);
}
int CBurnEngine::SetVolumeLabel(const char* label) {
    return ::SetVolumeLabel(image_, label);
}
int CBurnEngine::SetVolumeLabel(const char16_t* label) {
    return ::SetVolumeLabel(image_, label);
}
int CBurnEngine::SetIsoVolumeLabel(const char* label) {
    if (!label) return 0;
    // Writes the field directly instead of going through SetVolumeLabel. A label that is too long
    // is cut to fit with its terminator and the call still returns 1; the fixed format keeps a
    // percent sign in the label from being read as a conversion.
    snprintf(image_->volumeLabel, sizeof image_->volumeLabel, "%s", label);
    return 1;
}
int CBurnEngine::SetSourceDateEpoch(long long seconds) {
    return ::SetSourceDateEpoch(image_, seconds);
}
const char* CBurnEngine::GetVolumeLabel() {
    return ::GetVolumeLabel(image_);
}
const char16_t* CBurnEngine::GetVolumeLabelW() {
    return ::GetVolumeLabelW(image_);
}
int CBurnEngine::SetBootImage(const char* path) {
    return ::SetBootImage(image_, path);
}
const char* CBurnEngine::GetBootImage() {
    return ::GetBootImage(image_);
}
// A refused claim gives -1 here, not the 0 of the tray and burn calls. The claim ends with the
// call, since nothing is passed on to a worker.
int CBurnEngine::ImportSession(int session, const char* targetPath) {
    HeldDrive held(image_, device_);
    return held.refused() ? -1 : ::ImportSession(image_, session, targetPath);
}
int CBurnEngine::ImportSession(int session, const char16_t* targetPath) {
    HeldDrive held(image_, device_);
    return held.refused() ? -1 : ::ImportSession(image_, session, targetPath);
}
int CBurnEngine::SetKeepBoot(int on) {
    // Any nonzero argument is stored as 1, and the result is the new setting, not a success code:
    // SetKeepBoot(5) returns 1 and SetKeepBoot(0) returns 0.
    image_->keepBoot = on ? 1 : 0;
    return image_->keepBoot;
}
int CBurnEngine::GetKeptBoot() {
    return image_->keptBootCatalog.empty() ? 0 : 1;
}
int CBurnEngine::GetReplacedImportCount() {
    return static_cast<int>(image_->replacedCarried.size());
}
// The pointer leads into a string kept in the image record, so it holds only until that list
// changes; copy the text to keep it. With 2 entries, indexes 0 and 1 are valid and others give
// null.
const char* CBurnEngine::GetReplacedImport(int index) {
    if (index < 0 || size_t(index) >= image_->replacedCarried.size()) return nullptr;
    return image_->replacedCarried[size_t(index)].c_str();
}
int CBurnEngine::GetNameClashCount() {
    return static_cast<int>(image_->nameClashes.size());
}
// Same index rule and pointer lifetime as GetReplacedImport, for the list of name clashes.
const char* CBurnEngine::GetNameClash(int index) {
    if (index < 0 || size_t(index) >= image_->nameClashes.size()) return nullptr;
    return image_->nameClashes[size_t(index)].c_str();
}
int CBurnEngine::PrepareImage() {
    return static_cast<int>(::PrepareImage(image_));
}
int CBurnEngine::GetImageSize() {
    return static_cast<int>(::GetImageSize(image_));
}

int CBurnEngine::BurnToDisc(ProgressCallback callback, void* user) {
    if (RecordingOrEraseRuns(image_)) return 0;
    ForgetRecordingFailure();
    HeldDrive held(image_, device_);
    return held.refused() ? 0 : held.KeptBy(::BurnToDisc(image_, callback, user));
}
int CBurnEngine::BurnImageFile(const char* imagePath, ProgressCallback callback, void* user) {
    if (RecordingOrEraseRuns(image_)) return 0;
    ForgetRecordingFailure();
    HeldDrive held(image_, device_);
    return held.refused() ? 0 : held.KeptBy(::BurnImageFile(image_, imagePath, callback, user));
}
int CBurnEngine::BurnDiscCopy(CBurnEngine* source, const DiscCopyPlan* plan,
                              ProgressCallback callback, void* user) {
    if (!source || !plan || RecordingOrEraseRuns(image_)) return 0;
    SettleFinishedJob(source->image_, source->device_);
    if (RecordingOrEraseRuns(source->image_)) return 0;
    ForgetRecordingFailure();
    HeldDrive held(image_, device_);
    return held.refused()
               ? 0
               : held.KeptBy(::BurnDiscCopy(image_, source->device_, *plan, callback, user));
}
void CBurnEngine::ForgetRecordingFailure() {
    // Not while a recording runs: its writer may be noting its failure.
    if (GetEngineState() != kStateIdle) return;
    device_->failedValid = 0;
    image_->sourceFailedBlock = -1;
}
int CBurnEngine::WriteImageFile(const char* imagePath, ProgressCallback callback, void* user) {
    return ::WriteImageFile(image_, imagePath, callback, user);
}
int CBurnEngine::EraseDisc(int quick, ProgressCallback callback, void* user) {
    // An erase and a recording must not send commands to one drive at once.
    if (RecordingOrEraseRuns(image_)) return 0;
    HeldDrive held(image_, device_);
    return held.refused() ? 0 : held.KeptBy(::EraseDisc(device_, quick, callback, user));
}
void CBurnEngine::Abort() {
    ::Abort(image_);
    // An erase stops too, failing with the same code.
    if (AbortErase(device_)) image_->lastError = kErrorAborted;
}
void CBurnEngine::StopClosing() {
    ::StopClosing(image_);
}
void CBurnEngine::SetFinalizeOnly() {
    ::SetFinalizeOnly(image_);
}

int CBurnEngine::GetLastErrorCode() {
    return TakeLastError(image_, device_);
}
int CBurnEngine::PeekLastErrorCode() {
    // The image record's code wins, and the drive's code shows only when the image has none: with
    // kErrorDriveInUse in one and a drive error in the other, the result is kErrorDriveInUse.
    // Neither field is changed, so the call can be repeated.
    return image_->lastError != kErrorNone ? image_->lastError : device_->driveError.load();
}
const char* CBurnEngine::GetLastErrorText() {
    // Fetches the code with TakeLastError, just as GetLastErrorCode does. PeekLastErrorCode looks
    // at the code without that step.
    return ErrorText(image_, device_, TakeLastError(image_, device_));
}
const char16_t* CBurnEngine::GetLastErrorTextW() {
    return ErrorTextW(image_, device_, TakeLastError(image_, device_));
}
DriveIdentity CBurnEngine::GetDriveIdentity() {
    DriveIdentity id;
    // With no drive found, or a selection beyond the list, the caller gets a default-constructed
    // identity.
    if (device_->driveCount == 0 || device_->driveIndex >= device_->driveCount) return id;
    id.index = device_->driveIndex;
    id.letter = device_->drives[device_->driveIndex].letter;
    snprintf(id.vendor, sizeof id.vendor, "%s", device_->vendorId);
    snprintf(id.product, sizeof id.product, "%s", device_->productId);
    // Strips trailing spaces from the copies only; the device record keeps its padding. For "AB"
    // followed by two spaces, n runs 4, 3 and stops at 2 on the B; an all-space text ends up empty
    // because n > 0 ends the loop.
    for (char* text : {id.vendor, id.product}) {
        for (size_t n = strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = 0;
    }
    return id;
}

char CBurnEngine::GetDriveLetter(int index) {
    // Valid indexes run from 0 to driveCount - 1; others give 0 instead of a letter.
    if (index < 0 || index >= device_->driveCount) return 0;
    return device_->drives[index].letter;
}

int CBurnEngine::SetImageDigest(int on) {
    return ::SetImageDigest(image_, on);
}
int CBurnEngine::GetImageDigest() {
    return ::GetImageDigest(image_);
}
int CBurnEngine::SetVerify(int on) {
    return ::SetVerify(image_, on);
}
int CBurnEngine::GetVerify() {
    return ::GetVerify(image_);
}
RecordingCheck CBurnEngine::GetRecordingCheck() {
    return ::GetRecordingCheck(image_);
}

OperationProgress CBurnEngine::GetOperationProgress() {
    OperationProgress p;
    p.phase = device_->opPhase;
    const int32_t progress = p.phase == kPhaseNone ? -1 : device_->opProgress.load();
    p.percent = progress < 0 ? -1 : static_cast<int>(int64_t(progress) * 100 / 65536);
    p.closing = device_->closedAs;
    return p;
}
EngineFailure CBurnEngine::GetLastFailure() {
    EngineFailure f;
    f.imageError = image_->lastError;
    f.driveError = device_->driveError.load();
    // The sense bytes name the key when they belong to the same failure.
    if (f.driveError != 0 && device_->sense[12] == (f.driveError >> 8) &&
        device_->sense[13] == (f.driveError & 0xFF)) {
        f.senseKey = device_->sense[2] & 0x0F;
    }
    f.systemError = device_->lastSystemError;
    f.lastSenseKey = device_->sense[2] & 0x0F;
    f.lastAsc = device_->sense[12];
    f.lastAscq = device_->sense[13];
    f.lastBusy = device_->busy ? 1 : 0;
    if (device_->failedValid) {
        f.failedCommand = device_->failedOpcode;
        snprintf(f.failedCommandName, sizeof f.failedCommandName, "%s",
                 device_->commandNames[device_->failedOpcode]);
        for (size_t n = strlen(f.failedCommandName); n > 0 && f.failedCommandName[n - 1] == ' ';
             --n)
            f.failedCommandName[n - 1] = 0;
        f.failedSenseKey = device_->failedSense[0];
        f.failedAsc = device_->failedSense[1];
        f.failedAscq = device_->failedSense[2];
        f.failedBusy = device_->failedBusy;
        f.failedSystemError = device_->failedSystemError;
    }
    if (image_->sourceFailedBlock >= 0) {
        f.sourceBlock = image_->sourceFailedBlock;
        f.sourceSenseKey = image_->sourceSense[0];
        f.sourceAsc = image_->sourceSense[1];
        f.sourceAscq = image_->sourceSense[2];
        f.sourceBusy = image_->sourceBusy;
    }
    return f;
}

int CBurnEngine::SetReadOnlyQueries(int on) {
    // The result is the setting as stored, not a success code: switching it off returns 0.
    return device_->readOnlyQueries = on;
}

void CBurnEngine::WriteTraceLine(const char* text) {
    // The text goes in as an argument, not as the format, so a percent sign in it is written as it
    // stands. TraceLine flushes, so the line leaves the program's buffer at once. The log is
    // shared by the whole process, so it need not have been opened through this object.
    if (text && TraceLogOpen()) TraceLine("%s\n", text);
}

const char* CBurnEngine::GetSystemErrorText(unsigned code) {
    return SystemErrorText(code);
}

const char* CBurnEngine::GetEngineVersion() {
    // Rebuilt on each call in a buffer of the image record, so the returned pointer is good only
    // as long as this engine exists.
    snprintf(image_->versionText, sizeof image_->versionText, "%s (Date: %s)", kEngineVersion,
             kEngineBuildDate);
    return image_->versionText;
}

int CBurnEngine::GetDiscExtent(int session, DiscExtent* extent) {
    if (!extent) return 0;
    *extent = DiscExtent{};
    // Has to come before the running test: a job that has just reported its end could otherwise
    // still count as running and make this call return 0. The extent is already cleared by then,
    // so a refusal leaves no old values in it.
    SettleFinishedJob(image_, device_);
    if (RecordingOrEraseRuns(image_)) return 0;
    return ::GetDiscExtent(device_, session, extent);
}
int CBurnEngine::GetDiscRuns(int session, BlockRun* runs, int capacity) {
    SettleFinishedJob(image_, device_);
    if (RecordingOrEraseRuns(image_)) return 0;
    return ::GetDiscRuns(device_, session, runs, capacity);
}
int CBurnEngine::ReadDiscBlocks(uint32_t lba, int count, void* buffer) {
    SettleFinishedJob(image_, device_);
    // Checked before the cast below, where a count of -1 would turn into 4294967295. Counts from 1
    // to 65535 pass.
    if (count <= 0 || count > 0xFFFF || !buffer || RecordingOrEraseRuns(image_)) return 0;
    return ::ReadDiscBlocks(device_, lba, static_cast<uint32_t>(count), buffer);
}
int CBurnEngine::ReadDiscImage(const char* imagePath, int64_t firstBlock, const BlockRun* ranges,
                               int rangeCount, ProgressCallback callback, void* user) {
    SettleFinishedJob(image_, device_);
    // The parameter is 64 bits wide so that a block number out of range can be refused here; cast
    // unchecked, 4294967296 would become block 0. Accepted are 0 to 4294967295.
    if (RecordingOrEraseRuns(image_) || firstBlock < 0 || firstBlock > UINT32_MAX) return 0;
    ForgetRecordingFailure();
    HeldDrive held(image_, device_);
    return held.refused()
               ? 0
               : held.KeptBy(::ReadDiscImage(image_, imagePath, static_cast<uint32_t>(firstBlock),
                                             ranges, rangeCount, callback, user));
}
// Passes on the image record with no claim and no wait for a finishing job, unlike the disc reads
// above.
int CBurnEngine::GetUnreadableBlocks(BlockRun* ranges, int capacity) {
    return ::GetUnreadableBlocks(image_, ranges, capacity);
}
int CBurnEngine::ListEntries(EntryCallback callback, void* user) {
    return ::ListEntries(image_, callback, user);
}
