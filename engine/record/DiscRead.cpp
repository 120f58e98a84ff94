#include "engine/record/DiscRead.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/drive/Bytes.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/Waits.h"
#include "platform/kernel/Text.h"

namespace {

// A read the drive answers busy or not ready is made again, kRetryMs apart,
// up to kAttempts times in all.
constexpr uint32_t kAttempts = 50;
constexpr uint32_t kRetryMs = 100;
// One READ (10) of a disc read: a chunk. A request that fails is read again in
// steps of an eighth of it.
constexpr uint32_t kRequestBlocks = kChunkSectors;
constexpr uint32_t kSplit = 8;
constexpr size_t kReaderStack = 256 * 1024;

// Track information fields beyond those StatusQueries.h names.
constexpr size_t kTrackSessionLow = 3;
constexpr size_t kTrackSessionHigh = 33;
constexpr size_t kTrackLastRecorded = 28;     // host order after the read
constexpr uint8_t kTrackBlank = 0x40;         // byte 6
constexpr uint8_t kLastRecordedValid = 0x02;  // byte 7

// Sense keys a read may end with.
constexpr uint8_t kKeyNotReady = 0x02;
constexpr uint8_t kAscNoMedium = 0x3A;

bool Overwritable(int media) {
    return media == kMediaDvdRam || media == kMediaDvdRwRestricted || media == kMediaDvdPlusRw ||
           media == kMediaDvdPlusRw13;
}

// The first block past the recorded part of the track in trackInfo; 0 when
// the drive tells none.
uint64_t TrackEnd(DeviceContext* dev, bool overwritable) {
    const uint32_t start = TrackStart(dev);
    if (overwritable) {
        // One track over the whole medium: the volume on it tells how much is
        // used, else the last block written.
        if (const int volume = ReadVolumeSize(dev); volume > 0) return uint32_t(volume);
        // ReadVolumeSize read sectors: the track's answer is gone.
        if (!ReadTrackInformation(dev, 1)) return 0;
    }
    if (dev->trackInfo[7] & kLastRecordedValid)
        return uint64_t(GetHost32(dev->trackInfo + kTrackLastRecorded)) + 1;
    const uint32_t size = TrackSize(dev);
    if (overwritable || size == 0xFFFFFFFF) return 0;
    return uint64_t(start) + size;
}

// The recorded runs of the tracks of session `session` (kSessionWholeDisc:
// of every complete session), in block order; `extent` gets the session
// number used and the disc's count of complete sessions. False when the drive
// tells no disc information or the disc holds no such session.
bool TrackRuns(DeviceContext* dev, int session, DiscExtent* extent, std::vector<BlockRun>* runs) {
    *extent = DiscExtent{};
    runs->clear();
    if (!ReadDiscInformation(dev, dev->discInfo, sizeof dev->discInfo)) return false;
    const uint32_t lastTrack =
        std::min<uint32_t>(255, dev->discInfo[6] | uint32_t(dev->discInfo[11]) << 8);
    const int sessions = GetSessionCount(dev);
    extent->sessions = sessions;
    if (sessions <= 0) return false;
    if (session == 0) session = sessions;
    if (session > sessions || session < kSessionWholeDisc) return false;
    extent->session = session == kSessionWholeDisc ? 0 : session;
    const bool overwritable = Overwritable(GetMediaType(dev));

    for (uint32_t track = 1; track <= std::max<uint32_t>(lastTrack, 1); ++track) {
        if (!ReadTrackInformation(dev, track)) continue;
        const int own = dev->trackInfo[kTrackSessionLow] | dev->trackInfo[kTrackSessionHigh] << 8;
        if ((dev->trackInfo[6] & kTrackBlank) || own > sessions) continue;
        if (session != kSessionWholeDisc && own != session) continue;
        const uint32_t start = TrackStart(dev);
        const uint64_t end = std::min<uint64_t>(TrackEnd(dev, overwritable), UINT32_MAX);
        if (end > start) runs->push_back({start, int64_t(end - start)});
    }
    std::sort(runs->begin(), runs->end(),
              [](const BlockRun& a, const BlockRun& b) { return a.first < b.first; });
    return !runs->empty();
}

}  // namespace

int GetDiscExtent(DeviceContext* dev, int session, DiscExtent* extent) {
    std::vector<BlockRun> runs;
    if (!TrackRuns(dev, session, extent, &runs)) return 0;
    const int64_t first = session == kSessionWholeDisc ? 0 : runs.front().first;
    int64_t end = 0;
    for (const BlockRun& r : runs) end = std::max(end, r.first + r.count);
    extent->first = first;
    extent->count = end - first;
    return 1;
}

int GetDiscRuns(DeviceContext* dev, int session, BlockRun* out, int capacity) {
    DiscExtent extent;
    std::vector<BlockRun> runs;
    if (!TrackRuns(dev, session, &extent, &runs)) return 0;
    for (size_t i = 0; i < runs.size() && int(i) < capacity && out; ++i) out[i] = runs[i];
    return static_cast<int>(runs.size());
}

int ReadDiscBlocks(DeviceContext* dev, uint32_t lba, uint32_t count, void* buffer,
                   int forceUnitAccess) {
    int read = 0;
    PollWhile(kRetryMs, kRetryMs * (kAttempts - 1), false, [&] {
        read = Read10(dev, lba, count, buffer, forceUnitAccess);
        return !read && (dev->busy || LastAsc(dev) == kAscNotReady);
    });
    return read;
}

namespace {

// One read of a disc into an image file, on the writer thread.
class DiscToFile {
public:
    DiscToFile(ImageContext* ctx, uint32_t firstBlock)
        : ctx_(ctx), dev_(ctx->device), firstBlock_(firstBlock) {}

    enum Outcome { kDone, kFileFailed, kDriveFailed, kStopped };

    // Reads [lba, lba + count) in requests of `step` blocks; a request that
    // fails is read again in steps of step / kSplit, a single block that fails
    // is unreadable.
    Outcome Read(uint32_t lba, uint32_t count, uint32_t step) {
        const uint64_t end = uint64_t(lba) + count;
        for (uint64_t at = lba; at < end;) {
            if (ctx_->stopFlag != 0) return kStopped;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(step, end - at));
            const uint32_t block = static_cast<uint32_t>(at);
            if (ReadDiscBlocks(dev_, block, n, buffer_.get())) {
                if (!Put(block, n, buffer_.get())) return kFileFailed;
            } else if ((dev_->sense[2] & 0x0F) == kKeyNotReady || LastAsc(dev_) == kAscNoMedium) {
                // No disc, or one that does not come ready: nothing more can be read.
                TraceLine("ReadImage: the drive is not ready at block %u\n", block);
                return kDriveFailed;
            } else if (n == 1) {
                TraceLine("ReadImage: block %u unreadable (%02x/%02x/%02x)\n", block,
                          dev_->sense[2] & 0x0F, LastAsc(dev_), LastAscq(dev_));
                AddUnreadable(block);
                std::memset(buffer_.get(), 0, kSectorSize);
                if (!Put(block, 1, buffer_.get())) return kFileFailed;
            } else if (Outcome o = Read(block, n, std::max<uint32_t>(1, n / kSplit)); o != kDone) {
                return o;
            }
            at += n;
        }
        return kDone;
    }

    kv::os::File& file() { return file_; }

    // Once the file is open: a regular file that already reaches past a run
    // of zeros holds zeros there (a hole, or an earlier read's zeros for the
    // blocks it could not read), so the run is not written again.
    void Opened() {
        struct stat st {};
        if (fstat(file_.Descriptor(), &st) == 0 && S_ISREG(st.st_mode)) holesUpTo_ = st.st_size;
    }

private:
    bool Put(uint32_t block, uint32_t n, const uint8_t* data) {
        const size_t bytes = size_t(n) * kSectorSize;
        const uint64_t offset = uint64_t(block - firstBlock_) * kSectorSize;
        const bool zeros = data[0] == 0 && std::memcmp(data, data + 1, bytes - 1) == 0;
        if (!(zeros && offset + bytes <= holesUpTo_) &&
            file_.WriteAt(offset, data, bytes) != int64_t(bytes))
            return false;
        ctx_->sectorsWritten += n;
        return true;
    }

    void AddUnreadable(uint32_t block) {
        std::vector<BlockRun>& bad = ctx_->unreadable;
        if (!bad.empty() && bad.back().first + bad.back().count == block)
            bad.back().count += 1;
        else
            bad.push_back({block, 1});
    }

    ImageContext* ctx_;
    DeviceContext* dev_;
    uint32_t firstBlock_;
    kv::os::File file_;
    uint64_t holesUpTo_ = 0;
    std::unique_ptr<uint8_t[]> buffer_{new uint8_t[size_t(kRequestBlocks) * kSectorSize]};
};

void ReaderMain(ImageContext* ctx, std::shared_ptr<DiscToFile> job, std::vector<BlockRun> ranges) {
    DeviceContext* dev = ctx->device;
    WaitStop stop(&ctx->stopFlag);
    DiscToFile::Outcome outcome = DiscToFile::kDone;
    for (const BlockRun& r : ranges) {
        outcome = job->Read(static_cast<uint32_t>(r.first), static_cast<uint32_t>(r.count),
                            kRequestBlocks);
        if (outcome != DiscToFile::kDone) break;
    }
    if (outcome == DiscToFile::kDone && !job->file().Sync()) outcome = DiscToFile::kFileFailed;
    job->file().Close();
    switch (outcome) {
        case DiscToFile::kFileFailed:
            ctx->lastOpenError = job->file().Error();
            ctx->lastError = kErrorFileCreate;
            break;
        case DiscToFile::kStopped:
            ctx->lastError = kErrorAborted;
            break;
        default:
            break;
    }
    TraceLine("ReadImage: %u blocks done, %zu unreadable ranges\n", ctx->sectorsWritten.load(),
              ctx->unreadable.size());
    const int status = outcome == DiscToFile::kDone ? 0 : 1;
    ctx->recordingState = kStateIdle;
    ReleaseDrive(dev);
    if (ctx->completionCallback) ctx->completionCallback(status, dev->recordUser);
}

}  // namespace

int ReadDiscImage(ImageContext* ctx, const char* path, uint32_t firstBlock, const BlockRun* ranges,
                  int rangeCount, ProgressCallback callback, void* user) {
    DeviceContext* dev = ctx->device;
    if (!dev || RecordingOrEraseRuns(ctx) || !path || rangeCount < 0) return 0;
    std::vector<BlockRun> row;
    for (int i = 0; i < rangeCount; ++i) {
        const BlockRun& r = ranges[i];
        if (r.count <= 0) continue;
        if (r.first < firstBlock || r.first + r.count > int64_t(UINT32_MAX) + 1) return 0;
        row.push_back(r);
    }
    kv::os::AnsiToWide(path, -1, ctx->currentFileName, std::size(ctx->currentFileName));
    auto job = std::make_shared<DiscToFile>(ctx, firstBlock);
    if (!job->file().Open(path, kv::os::OpenMode::ReadWriteExisting,
                          kv::os::kShareRead | kv::os::kShareWrite)) {
        ctx->lastOpenError = job->file().Error();
        ctx->lastError = kErrorFileCreate;
        return 0;
    }
    job->Opened();
    ctx->unreadable.clear();
    ctx->sectorsWritten = 0;
    ctx->stopFlag = 0;
    ctx->completionCallback = callback;
    dev->recordUser = user;
    ctx->recordingState = kStateRecording;
    ctx->writerThread.Join();
    if (!ctx->writerThread.Create([ctx, job, row] { ReaderMain(ctx, job, row); }, kReaderStack)) {
        ctx->recordingState = kStateIdle;
        return 0;
    }
    ctx->writerThread.Resume();
    return 1;
}

int GetUnreadableBlocks(const ImageContext* ctx, BlockRun* out, int capacity) {
    const int n = static_cast<int>(ctx->unreadable.size());
    for (int i = 0; i < n && i < capacity && out; ++i) out[i] = ctx->unreadable[i];
    return n;
}
