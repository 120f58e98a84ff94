// The writer thread: takes the image chunk by chunk from the ring and writes it
// into the image file (or to the recorder), then closes and makes the one
// completion call.
#include <cstring>
#include <memory>

#include "engine/drive/DeviceContext.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/Recording.h"
#include "engine/record/SectorRing.h"

namespace {

constexpr uint32_t kChunkWaitMs = 10;
constexpr size_t kWriterStack = 256 * 1024;

// The CD kinds write their last chunk with only the sectors produced; every
// other medium (and an image file made without a disc) takes whole chunks.
bool IsCdKind(int m) {
    return m == 2 || m == 3 || m == 16 || m == 17;
}

// Takes the next chunk, waiting while none can be taken yet. Returns its byte
// count, or 0 at the end of the stream.
uint32_t NextChunk(ImageContext* ctx, uint8_t** staging) {
    for (;;) {
        uint32_t n = RingTake(ctx, staging);
        if (n != kRingNoneYet) return n;
        RingWaitFor(ctx, kChunkWaitMs, [ctx] {
            return ctx->ring.queuedChunks.load() > 1 || ctx->productionComplete.load() ||
                   ctx->producerDone.load() || ctx->stopFlag.load() == 1;
        });
    }
}

bool AllZero(const uint8_t* p, uint32_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// Appends chunks to the image file. Chunks of zeros become holes, so that the
// zero runs of an image (padding, sparse sources) take no disk space.
class ImageFileOutput {
public:
    explicit ImageFileOutput(kv::os::File& f) : file_(f) {}
    // False on a failed or short write (a full disk, say).
    bool Write(const uint8_t* data, uint32_t n) {
        if (AllZero(data, n)) {
            end_ += n;
            return true;
        }
        if (written_ != end_ && file_.Seek(static_cast<int64_t>(end_), SEEK_SET) < 0) return false;
        if (file_.Write(data, n) != static_cast<int64_t>(n)) return false;
        end_ += n;
        written_ = end_;
        return true;
    }
    // Gives the file its full length when it ends in a hole.
    bool Finish() { return written_ == end_ || file_.Truncate(end_); }

private:
    kv::os::File& file_;
    uint64_t end_ = 0;      // length of the image so far
    uint64_t written_ = 0;  // file position after the last write
};

// A failed write stops the producer and marks the recording failed; the
// closing steps still run.
void FailWrite(ImageContext* ctx) {
    ctx->stopFlag = 1;
    RingSignal(ctx);
    kv::os::SleepMs(100);
    ctx->recordingState = kStateWriteFailed;
}

void WriterMain(ImageContext* ctx) {
    DeviceContext* dev = ctx->device;
    ctx->lastError = 0;
    ctx->recordingState = kStateRecording;
    const int m = dev ? dev->mediaTypeAtStart : 0;
    if (dev) {
        dev->driveBufferLength = 0;
        dev->driveBufferBlank = 0;
        dev->keepLastError = 1;
    }
    const bool toDrive = !ctx->toImageFile && dev;
    DriveWriter drive{ctx, dev, m};
    ImageFileOutput file(ctx->imageFileHandle);
    bool failed = false;
    const bool closingOnly = ctx->finalizeOnly && !ctx->toImageFile;

    if (!closingOnly) {
        if (toDrive) drive.Prepare();
        std::unique_ptr<uint8_t[]> owned(new uint8_t[kChunkBytes]());
        uint8_t* staging = owned.release();
        ctx->sectorsWritten = 0;
        uint32_t n = NextChunk(ctx, &staging);
        if (n != 0 && toDrive && drive.NeedsFirstChunkAtZero() &&
            !drive.WriteFirstChunkAtZero(staging, n)) {
            FailWrite(ctx);
            failed = true;
            dev->keepLastError = 1;
        }
        while (n != 0 && !failed) {
            if (!(toDrive ? drive.WriteChunk(staging, n) : file.Write(staging, n))) {
                // A write the drive refused, or a full disk under the image file.
                FailWrite(ctx);
                failed = true;
                break;
            }
            ctx->sectorsWritten += n / kSectorSize;
            RingSignal(ctx);
            n = NextChunk(ctx, &staging);
            // On DVD media every write is a whole chunk of 32 blocks.
            if (n != 0 && !IsCdKind(m)) n = kChunkBytes;
        }
        if (!failed) {
            if (ctx->recordingState != kStateAborted) ctx->recordingState = kStateFinished;
            if (ctx->sectorsWritten != ctx->imageSectors) ctx->sectorsWritten = ctx->imageSectors;
        }
        delete[] staging;
    }

    // Closing.
    ctx->finalizeOnly = 0;
    if (dev) dev->closeAfterCommand = 1;
    if (toDrive) {
        drive.Close(closingOnly);
    } else {
        if (!failed && !file.Finish()) {
            ctx->recordingState = kStateWriteFailed;
            failed = true;
        }
        ctx->imageFileHandle.Close();
    }

    // The producer ends right after the stream (or at once when stopped; in
    // closing-only mode nothing consumes it): wait for it, so that nothing of
    // the recording runs after the completion call.
    if (failed || closingOnly || ctx->lastError != 0) ctx->stopFlag = 1;
    RingSignal(ctx);
    ctx->producerThread.Join();

    const int status = (ctx->lastError != 0 || failed) ? 1 : 0;
    ctx->recordingState = kStateIdle;
    if (dev) dev->keepLastError = 0;
    if (ctx->completionCallback) ctx->completionCallback(status, dev ? dev->recordUser : nullptr);
}

}  // namespace

bool StartWriter(ImageContext* ctx) {
    ctx->writerThread.Join();
    if (!ctx->writerThread.Create([ctx] { WriterMain(ctx); }, kWriterStack)) return false;
    ctx->writerThread.SetPriority(kv::os::Priority::BelowNormal);
    ctx->writerThread.Resume();
    return true;
}
