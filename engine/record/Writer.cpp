// The writer thread: takes the image chunk by chunk from the ring and writes it
// into the image file (or to the recorder), then closes and makes the one
// completion call.
#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/TraceLog.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/Recording.h"
#include "engine/record/SectorRing.h"
#include "engine/record/Verify.h"
#include "engine/record/Waits.h"

namespace {

constexpr size_t kWriterStack = 256 * 1024;

// Takes the next chunk, waiting while none can be taken yet; `idle(&holding)`
// runs before each wait, and ends the stream when it returns false; it sets
// holding when it keeps work back until production completes, which then ends
// the wait too. Returns the chunk's byte count, or 0 at the end of the stream.
template <class Idle>
uint32_t NextChunk(ImageContext* ctx, ChunkBuffer* staging, RingChunk* unbuffered, Idle idle) {
    for (;;) {
        uint32_t n = RingTake(ctx, staging, unbuffered);
        if (n != kRingNoneYet) return n;
        bool holding = false;
        if (!idle(&holding)) return 0;
        RingWaitForData(ctx, holding);
    }
}

bool AllZero(const uint8_t* p, uint32_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// A source file that failed while the writer copied it.
struct SourceFault {
    std::u16string name;
    uint32_t error = 0;
};

// Appends chunks to the image file. In a regular file chunks of zeros become
// holes, so that the zero runs of an image (padding, sparse sources) take no
// disk space; a device or a FIFO gets every byte, in order. Chunks without
// buffers are copied from their source file inside the kernel; the ones that
// follow each other in one file go in one call.
class ImageFileOutput {
public:
    enum Result { kOk, kWriteFailed, kSourceFailed };

    // A source that fails under a copy is described in *fault.
    ImageFileOutput(kv::os::File& f, SourceFault* fault)
        : file_(f), fault_(fault), holes_(IsRegularFile(f)) {}

    Result Write(const uint8_t* data, uint32_t n) {
        if (Result r = Flush(); r != kOk) return r;
        if (!holes_ || !AllZero(data, n)) {
            // A failed or short write: a full disk, say.
            if (file_.WriteAt(end_, data, n) != static_cast<int64_t>(n)) return kWriteFailed;
            fileEnd_ = end_ + n;
        }
        end_ += n;
        return WriteBehind();
    }

    Result Copy(const RingChunk& c) {
        const bool follows = pending_.source && pending_.source == c.source &&
                             pending_.sourceOffset + pending_.bytes == c.sourceOffset &&
                             pending_.bytes + c.bytes <= kMostPending;
        if (!follows) {
            if (Result r = Flush(); r != kOk) return r;
            if (!c.source && !holes_) {
                static const uint8_t zeros[kChunkBytes] = {};
                return Write(zeros, c.bytes);
            }
            if (c.source) {
                pending_ = RingChunk{nullptr, c.bytes, c.source, c.sourceOffset};
                pendingAt_ = end_;
            }
        } else {
            pending_.bytes += c.bytes;
        }
        end_ += c.bytes;  // a chunk without a source stays a hole
        return kOk;
    }

    // Copies what is pending.
    Result Flush() {
        if (!pending_.source) return kOk;
        uint32_t fromError = 0;
        const int64_t r = file_.CopyFrom(pending_.source->file, pending_.sourceOffset, pendingAt_,
                                         pending_.bytes, &fromError);
        if (r < 0 && fromError == 0) return kWriteFailed;
        if (r != static_cast<int64_t>(pending_.bytes)) {
            // A read fault, or a file that got shorter since it was added.
            fault_->name = pending_.source->name;
            fault_->error = r < 0 ? fromError : kv::os::kErrHandleEof;
            return kSourceFailed;
        }
        fileEnd_ = pendingAt_ + pending_.bytes;
        pending_ = RingChunk{};
        return WriteBehind();
    }

    // Whether chunks wait to be copied.
    bool Pending() const { return pending_.source != nullptr; }
    // The bytes of the image in the file (what is pending is not).
    uint64_t Committed() const { return end_ - (pending_.source ? pending_.bytes : 0); }
    // Gives the file its full length when it ends in a hole.
    bool Finish() { return !holes_ || fileEnd_ == end_ || file_.Truncate(end_); }

private:
    // Write-behind: each window of kWriteBehind bytes the image grows by is
    // handed to the disk as soon as it is written, and the window before the
    // last one is waited for. The disk then works while the image is made
    // instead of after it, the dirty pages stay at about three windows (a
    // large image never reaches the kernel's dirty limit, where every write is
    // held to the disk's pace), and the fsync that makes a finished image
    // durable finds little left. An image of less than a window is left to
    // the kernel alone.
    Result WriteBehind() {
        if (!holes_) return kOk;
        while (fileEnd_ >= started_ + kWriteBehind) {
            // A disk failure found at writeback is the image's: the fsync
            // after the job might no longer be told of it.
            if (!file_.StartWriteback(started_, kWriteBehind)) return kWriteFailed;
            started_ += kWriteBehind;
            if (started_ >= 3 * kWriteBehind) {
                const uint64_t upTo = started_ - 2 * kWriteBehind;
                if (!file_.WaitWriteback(waited_, upTo - waited_)) return kWriteFailed;
                waited_ = upTo;
            }
        }
        return kOk;
    }

    static bool IsRegularFile(const kv::os::File& f) {
        struct stat st;
        return fstat(f.Descriptor(), &st) == 0 && S_ISREG(st.st_mode);
    }

    // Copies of more than this are split, so that progress keeps moving (the
    // kernel copies 64 MiB in some 50 ms); a file up to this size is copied
    // with one call.
    static constexpr uint32_t kMostPending = 64 << 20;
    // The window of the write-behind: 8 to 64 MiB measured alike.
    static constexpr uint64_t kWriteBehind = 16 << 20;

    kv::os::File& file_;
    uint64_t end_ = 0;      // length of the image so far
    uint64_t fileEnd_ = 0;  // end of the last bytes put into the file
    RingChunk pending_;     // chunks taken but not yet copied
    uint64_t pendingAt_ = 0;
    uint64_t started_ = 0;  // writeback started up to here
    uint64_t waited_ = 0;   // on the disk up to here
    SourceFault* fault_;
    bool holes_;  // zero runs may stay holes: a regular file
};

// A failed write stops the producer and marks the recording failed; the
// closing steps still run.
void FailWrite(ImageContext* ctx) {
    ctx->stopFlag = 1;
    RingCloseWriter(ctx);
    ctx->recordingState = kStateWriteFailed;
}

void WriterMain(ImageContext* ctx) {
    DeviceContext* dev = ctx->device;
    ctx->lastError = kErrorNone;
    ctx->recordingState = kStateRecording;
    const int m = dev ? dev->mediaTypeAtStart : 0;
    if (dev) {
        dev->driveBufferLength = 0;
        dev->driveBufferBlank = 0;
        dev->keepLastError = 1;
    }
    const bool toDrive = !ctx->toImageFile && dev;
    DriveWriter drive{ctx, dev, m, RulesOf(m)};
    bool failed = false;
    const bool closingOnly = ctx->finalizeOnly && !ctx->toImageFile;

    // A source file that failed under the writer's copy ends the recording
    // like one that failed under the producer's read: error 2 naming it.
    SourceFault sourceFault;
    bool sourceFailed = false;
    // The disc's start was written: readers find the new session there.
    bool startShowsSession = false;
    // The disc block the session starts at, for the read-back.
    uint32_t firstBlock = 0;
    ImageFileOutput file(ctx->imageFileHandle, &sourceFault);
    // Takes the outcome of an image file step; true when it succeeded.
    auto settle = [&](ImageFileOutput::Result r) {
        failed = r == ImageFileOutput::kWriteFailed;
        sourceFailed = r == ImageFileOutput::kSourceFailed;
        return r == ImageFileOutput::kOk;
    };
    if (!closingOnly) {
        // The waits of the writing end at an abort.
        WaitStop stop(&ctx->stopFlag);
        if (toDrive) {
            drive.Prepare();
            firstBlock = drive.lba;
        }
        // Swapped with the chunks' buffers as they are taken.
        ChunkBuffer staging(new uint8_t[kChunkBytes]());
        RingChunk unbuffered;
        auto idle = [&](bool* holding) {
            if (toDrive) return true;
            // A run of chunks of one file stays pending while the producer is
            // still producing, so that the file is copied with one call even
            // when the ring ran dry in its middle; at the end of the stream the
            // producer waits for it.
            if (!ctx->productionComplete.load()) {
                *holding = file.Pending();
                return true;
            }
            if (!settle(file.Flush())) return false;
            RingWritten(ctx, static_cast<uint32_t>(file.Committed() / kSectorSize));
            return true;
        };
        RingWritten(ctx, 0);
        uint32_t n = NextChunk(ctx, &staging, &unbuffered, idle);
        // What goes to the disc's start is taken from the first chunk (a drive
        // gets every chunk with its buffer), and written only once the whole
        // session is on the disc: until then the earlier file system stays the
        // one readers find there.
        std::vector<DiscPiece> discStart;
        if (n != 0 && toDrive && drive.CopiesToDiscStart())
            discStart = DiscStartPieces(ctx, staging.get(), n);
        while (n != 0 && !failed && !sourceFailed) {
            if (toDrive) {
                // A write the drive refused (or an abort while it was retried).
                if (!drive.WriteChunk(staging.get(), n)) {
                    failed = !StopRequested();
                    break;
                }
                RingWritten(ctx, ctx->sectorsWritten.load() + n / kSectorSize);
            } else {
                if (!settle(unbuffered.bytes ? file.Copy(unbuffered)
                                             : file.Write(staging.get(), n)))
                    break;
                RingWritten(ctx, static_cast<uint32_t>(file.Committed() / kSectorSize));
            }
            n = NextChunk(ctx, &staging, &unbuffered, idle);
            // On DVD media every write is a whole chunk of 32 blocks; the CD kinds
            // write their last chunk with only the sectors produced. An image
            // file takes whole chunks, whatever disc the drive held last.
            if (n != 0 && (!toDrive || !IsCdKind(m))) n = kChunkBytes;
        }
        RingReturnBuffer(ctx, std::move(staging));
        if (!toDrive && !failed && !sourceFailed) settle(file.Flush());
        if (!discStart.empty() && !failed && ctx->stopFlag == 0 && ctx->lastError == kErrorNone) {
            if (!drive.WriteDiscStart(discStart)) {
                failed = !StopRequested();
                dev->keepLastError = 1;
            } else {
                startShowsSession = true;
            }
        } else if (!discStart.empty()) {
            TraceLine(
                "Writer: the session did not complete; the disc's start still shows the "
                "earlier one\n");
        }
        if (failed) FailWrite(ctx);
        if (sourceFailed) {
            ctx->stopFlag = 1;
            RingCloseWriter(ctx);
        }
        if (!failed) {
            if (ctx->recordingState != kStateAborted) ctx->recordingState = kStateFinished;
            // The count comes to the image's whole length only when the whole
            // stream came: a producer that failed or was stopped leaves it
            // at what reached the disc.
            if (!sourceFailed && ctx->stopFlag == 0 && ctx->lastError == kErrorNone &&
                ctx->sectorsWritten != ctx->imageSectors)
                ctx->sectorsWritten = ctx->imageSectors;
        }
    }

    // Closing.
    ctx->finalizeOnly = 0;
    if (dev) dev->closeAfterCommand = 1;
    if (toDrive) {
        // Whether the session holds everything it was to hold.
        // Once the disc's start leads readers to the new session, a stop
        // comes too late to keep the earlier one: the session is complete.
        const bool complete =
            closingOnly || (startShowsSession && !failed && !sourceFailed) ||
            (!failed && !sourceFailed && ctx->stopFlag == 0 && ctx->lastError == kErrorNone &&
             ctx->recordingState != kStateAborted);
        // After an abort or a failure the drive closes what it has, and the
        // program waits for it only so long.
        std::optional<WaitBudget> budget;
        if (ctx->stopFlag == 1) budget.emplace(kClosingAfterStopLimitMs);
        drive.Close(closingOnly, complete);
        // A session the drive did not close is no success, whatever was written.
        if (drive.closingUnfinished && !failed) {
            ctx->recordingState = kStateWriteFailed;
            failed = true;
        }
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
    if (failed || closingOnly || ctx->lastError != kErrorNone) ctx->stopFlag = 1;
    RingCloseWriter(ctx);
    ctx->producerThread.Join();
    if (sourceFailed) {
        // Set only now: the producer, gone at last, set the file name last.
        SetCurrentFileName(ctx, sourceFault.name);
        ctx->lastOpenError = sourceFault.error;
        ctx->lastError = kErrorFileOpen;
    }
    // A recording that completed is read back (when asked), while the drive
    // is still held; its digests are kept either way.
    if (!closingOnly && !failed && !sourceFailed && ctx->lastError == kErrorNone &&
        ctx->stopFlag == 0)
        VerifyRecording(ctx, firstBlock, toDrive ? drive.lba - firstBlock : ctx->imageSectors);

    // A stop that came after the disc's start was written stopped nothing:
    // the job ended in full, and saying it was aborted would be untrue.
    if (startShowsSession && !failed && !sourceFailed && ctx->lastError == kErrorAborted)
        ctx->lastError = kErrorNone;
    const int status = (ctx->lastError != kErrorNone || failed) ? 1 : 0;
    ctx->recordingState = kStateIdle;
    if (dev) {
        dev->keepLastError = 0;
        // The drive held for the recording is free for others again.
        ReleaseDrive(dev);
    }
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
