#include "engine/record/Recording.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/image/SystemArea.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/KeptData.h"
#include "engine/record/SectorRing.h"
#include "engine/record/Verify.h"
#include "engine/record/Waits.h"
#include "engine/udf/Udf.h"
#include "platform/kernel/Text.h"

namespace {

// Stores the image file's name where the texts of errors 2 and 3 find it.
bool SetImagePath(ImageContext* ctx, const char* path) {
    if (!path || std::strlen(path) >= sizeof ctx->imagePath) return false;
    std::strcpy(ctx->imagePath, path);
    kv::os::AnsiToWide(path, -1, ctx->currentFileName, std::size(ctx->currentFileName));
    return true;
}

// The UDF tree must address every file it lists; a file carried over from
// below the UDF partition's start cannot be, so the bridge is refused before
// anything is written.
bool CheckUdfAddresses(ImageContext* ctx) {
    const FileNode* f = ctx->udfBridge ? UdfFirstUnaddressableFile(ctx) : nullptr;
    if (!f) return true;
    const std::string block = std::to_string(f->extent);
    RefuseRecording(ctx, u"Nothing was written: the UDF bridge cannot address file \"" +
                             std::u16string(f->NameW()) + u"\" of the imported session at block " +
                             std::u16string(block.begin(), block.end()) +
                             u", below the UDF partition; record without the UDF bridge");
    return false;
}

// While it lives, the start operation's set-up runs: Abort stops it, and
// the set-up's waits (a format, a drive that stays busy) look at that stop.
class SetUp {
public:
    explicit SetUp(ImageContext* ctx) : ctx_(ctx), stop_(&ctx->setUpStop) {
        ctx_->setUpStop = 0;
        ctx_->setUpRuns = 1;
    }
    ~SetUp() { ctx_->setUpRuns = 0; }
    // Ends the set-up: an abort from now on is the recording's. True when one
    // stopped the set-up first.
    bool End() {
        ctx_->setUpRuns = 0;
        return ctx_->setUpStop.load() == 1;
    }
    SetUp(const SetUp&) = delete;
    SetUp& operator=(const SetUp&) = delete;

    // Whether an abort stopped the set-up; it then fails with error 4.
    bool Stopped() {
        if (ctx_->setUpStop.load() != 1) return false;
        ctx_->lastError = kErrorAborted;
        TraceLine("Set-up: stopped by the user before the first write\n");
        return true;
    }

private:
    ImageContext* ctx_;
    WaitStop stop_;
};

}  // namespace

int StartRecording(ImageContext* ctx, ProgressCallback callback, void* user) {
    ctx->refusal.clear();
    if (ctx->device) ctx->device->stopClosing = 0;
    ctx->stopFlag = 0;
    SetUp setUp(ctx);
    // Every recording onto a disc prepares it the same way, an image file's too.
    if (!ctx->toImageFile && !PrepareDisc(ctx)) {
        setUp.Stopped();
        return 0;
    }
    if (ctx->toImageFile) {
        // An image file is laid out for block 0, where a later burn writes it.
        ctx->sessionStartLba = 0;
        if (ctx->udfBridge) ctx->udfBase = 0;
    }
    if (!ctx->fromImageFile && !BuildSystemArea(ctx)) return 0;
    // Nothing has been written yet: a recording that would write over data of
    // a session the disc keeps, or whose UDF tree cannot address a kept file,
    // stops here.
    if (setUp.Stopped() || !CheckKeptData(ctx) ||
        (!ctx->fromImageFile && !CheckUdfAddresses(ctx))) {
        ctx->systemArea.reset();
        ctx->systemAreaBytes = 0;
        return 0;
    }

    if (ctx->device) ctx->device->recordUser = user;
    ctx->completionCallback = callback;
    StartSentRecord(ctx);
    if (!StartProducer(ctx)) return 0;

    // Prime the ring before the first write: until it is full, or the whole
    // image is queued. From then on an abort is the recording's.
    const bool primed = RingWaitPrimed(ctx);
    if (!primed || setUp.End()) {
        if (primed) {
            ctx->stopFlag = 1;
            RingCloseWriter(ctx);
        }
        ctx->producerThread.Join();
        setUp.Stopped();
        return 0;
    }
    if (!StartWriter(ctx)) {
        ctx->stopFlag = 1;
        RingCloseWriter(ctx);
        ctx->producerThread.Join();
        return 0;
    }
    return 1;
}

int WriteImageFile(ImageContext* ctx, const char* path, ProgressCallback callback, void* user) {
    if (RecordingOrEraseRuns(ctx)) return 0;
    ctx->fromImageFile = 0;
    if (!SetImagePath(ctx, path)) {
        ctx->lastError = kErrorFileCreate;
        return 0;
    }
    // Only a file this call creates may be removed again: never a device, a
    // FIFO or a file someone else made.
    const bool existed = access(path, F_OK) == 0;
    if (!ctx->imageFileHandle.Open(path, kv::os::OpenMode::CreateAlways,
                                   kv::os::kShareRead | kv::os::kShareWrite)) {
        ctx->lastError = kErrorFileCreate;
        return 0;
    }
    ctx->toImageFile = 1;
    if (!StartRecording(ctx, callback, user)) {
        // Nothing was written: do not leave an empty or partial image behind.
        ctx->imageFileHandle.Close();
        if (!existed) unlink(path);
        return 0;
    }
    return 1;
}

int BurnToDisc(ImageContext* ctx, ProgressCallback callback, void* user) {
    if (RecordingOrEraseRuns(ctx) || !ctx->device) return 0;
    ctx->imagePath[0] = '\0';
    ctx->fromImageFile = 0;
    ctx->toImageFile = 0;
    ctx->device->mediaTypeAtStart = static_cast<uint8_t>(GetMediaType(ctx->device));
    return StartRecording(ctx, callback, user);
}

int BurnImageFile(ImageContext* ctx, const char* path, ProgressCallback callback, void* user) {
    if (RecordingOrEraseRuns(ctx) || !ctx->device) return 0;
    ctx->toImageFile = 0;
    ctx->fromImageFile = 1;
    if (!SetImagePath(ctx, path) ||
        !ctx->imageFileHandle.Open(path, kv::os::OpenMode::ReadExisting, kv::os::kShareRead)) {
        ctx->lastError = kErrorFileOpen;
        return 0;
    }
    ctx->device->mediaTypeAtStart = static_cast<uint8_t>(GetMediaType(ctx->device));
    if (!StartRecording(ctx, callback, user)) {
        ctx->imageFileHandle.Close();
        return 0;
    }
    return 1;
}

int SetBufferSize(ImageContext* ctx, int bytes) {
    ctx->bufferSize =
        bytes < static_cast<int>(kMinBufferSize) ? kMinBufferSize : static_cast<uint32_t>(bytes);
    return static_cast<int>(ctx->bufferSize);
}

int GetBufferSize(ImageContext* ctx) {
    return static_cast<int>(ctx->bufferSize);
}

int GetBufferFill(ImageContext* ctx) {
    uint64_t fill = uint64_t(ctx->ring.queuedChunks.load()) * kChunkBytes;
    return static_cast<int>(std::min<uint64_t>(fill, ctx->bufferSize));
}

int GetSectorsWritten(ImageContext* ctx) {
    return static_cast<int>(ctx->sectorsWritten.load());
}

int GetEngineState(ImageContext* ctx) {
    if (ctx->device && ctx->device->eraseState != 0) return ctx->device->eraseState;
    return ctx->recordingState;
}

void SetFinalizeOnly(ImageContext* ctx) {
    ctx->finalizeOnly = 1;
}

void Abort(ImageContext* ctx) {
    if (ctx->setUpRuns.load() == 1) {
        // The start operation is still preparing the disc: its waits end, and
        // it fails with error 4. A producer that already fills the ring (from
        // a slow source: another drive, a network folder) stops too, instead
        // of filling it first.
        ctx->setUpStop = 1;
        ctx->stopFlag = 1;
        RingWake(ctx);
        return;
    }
    if (ctx->recordingState == kStateIdle) return;
    ctx->lastError = kErrorAborted;
    ctx->recordingState = kStateAborted;
    ctx->stopFlag = 1;
    RingWake(ctx);
}

void StopClosing(ImageContext* ctx) {
    if (ctx->recordingState == kStateIdle || !ctx->device) return;
    ctx->device->stopClosing = 1;
    Abort(ctx);
}

void WaitForRecording(ImageContext* ctx) {
    ctx->writerThread.Join();
    ctx->producerThread.Join();
}
