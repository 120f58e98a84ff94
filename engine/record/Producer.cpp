// The sector producer: the image's byte stream in disc order, queued in 64 KiB
// chunks. The stream is a row of parts, each a SectorSource: an existing image
// file (or an image streamed from elsewhere: a disc copied on the fly); or the
// leading structures, the boot image, the file structures and every file's
// data, then the sector that closes the image. One loop (Stream)
// moves every part into the ring; then the producer waits until the writer has
// written everything.
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

#include "engine/image/StreamParts.h"
#include "engine/record/DataSectors.h"
#include "engine/record/FileReaders.h"
#include "engine/record/Recording.h"
#include "engine/record/SectorRing.h"
#include "engine/record/Verify.h"
#include "platform/kernel/Text.h"

namespace {

// Linux threads need more room than 64,000 bytes once sanitizers
// or iconv are involved; the figure is a floor, not a budget.
constexpr size_t kProducerStack = 256 * 1024;

// While the digests are made, buffers the writer gave back whose bytes the
// digests have not passed yet are held aside, and new ones made instead, up to
// this many (4 MiB): the producer runs ahead of the slower digest by that much
// before it waits for it.
constexpr size_t kHeldBuffers = 64;

class Producer {
public:
    explicit Producer(ImageContext* ctx) : ctx_(ctx), ring_(ctx->ring), sent_(ctx->sent.get()) {}
    int Run();

private:
    ImageContext* ctx_;
    SectorRing& ring_;
    SentRecord* sent_;  // sums what is produced, when a digest or a verify is asked for
    ChunkBuffer cur_;   // the chunk being filled (private until queued)
    uint32_t fill_ = 0;
    // While summing: the last digest piece read from each buffer, and the
    // buffers held aside until the digests have passed their pieces (oldest
    // first).
    std::unordered_map<const uint8_t*, uint64_t> lastPiece_;
    std::deque<std::pair<ChunkBuffer, uint64_t>> held_;
    // The small files, read ahead on threads of their own (null: none).
    std::unique_ptr<FileReaders> readers_;
    SourceFolder folder_;  // of the file the producer opened last

    uint32_t Space() const { return kChunkBytes - fill_; }
    bool Stopped() const { return ctx_->stopFlag.load() == 1; }
    // Makes cur_ a buffer to fill: one the digests do not read any more. False
    // when the recording stops while it waits for them.
    bool TakeBuffer();

    // Moves `part` into the ring: fills the chunk being filled, queues every
    // full chunk (and, when `endsStream`, the last partial one) and waits while
    // the ring holds `limit` chunks. 0 when the part is done, else the thread's
    // exit code (stopped, or the part failed).
    int Stream(SectorSource& part, uint32_t limit, bool endsStream);
    // Ends the thread early: the writer sees the end of the stream at once.
    int Stop();
    // The producer's end, finished or stopped: the digests read no buffer any
    // more, then every buffer is freed and the writer's stream ends.
    void Close();
    // A source that cannot be opened or read: error 2 naming it (or the
    // part's own error).
    int FailSource(uint32_t sysError, int32_t code = kErrorFileOpen);
    // Queues the chunk being filled with `bytes`; zeros what holds no data so
    // that no stale bytes of a reused buffer reach the image. False when the
    // recording stops.
    bool QueueCurrent(uint32_t bytes);
    // Whether the files of at least `size` bytes go to an image file as chunks
    // without buffers, copied by the writer inside the kernel.
    bool CopiedByWriter(uint64_t size) const;
    // The stream to be summed: `sectors` long, its digests over its first `bytes`.
    void BeginSums(uint64_t bytes, uint32_t sectors);

    int DataItem(const std::u16string& path, bool wide, FileNode* node, uint64_t size,
                 bool lastItem);
    int ImageFile();
    int EndOfCompilation();
    int FinalWait();
};

int Producer::Stream(SectorSource& part, uint32_t limit, bool endsStream) {
    while (part.Remaining() > 0) {
        RingChunk reference;
        if (fill_ == 0 && part.ReferenceChunk(&reference)) {
            ring_.bytesQueued += reference.bytes;
            if (!RingPushUnbuffered(ctx_, std::move(reference.source), reference.sourceOffset,
                                    reference.bytes))
                return Stop();
        } else {
            // Every read is whole sectors: up to the end of the chunk, or the
            // rest of the part rounded up to its last sector.
            const uint32_t n = static_cast<uint32_t>(
                std::min<uint64_t>(Space(), uint64_t(SectorCount(part.Remaining())) * kSectorSize));
            if (!cur_ && !TakeBuffer()) return Stop();
            uint32_t error = 0;
            if (!part.ReadSectors(cur_.get() + fill_, n, &error))
                return FailSource(error, part.ReadFailure());
            if (Stopped()) return Stop();
            if (sent_) {
                if (uint64_t piece = SumStream(sent_, ring_.bytesQueued, cur_.get() + fill_, n))
                    lastPiece_[cur_.get()] = piece;
            }
            fill_ += n;
            ring_.bytesQueued += n;
            const bool full = fill_ == kChunkBytes || (endsStream && part.Remaining() == 0);
            if (full && !QueueCurrent(fill_)) return Stop();
        }
        if (!RingWaitForSpace(ctx_, limit)) return Stop();
    }
    return 0;
}

bool Producer::TakeBuffer() {
    if (!sent_) {
        cur_ = RingNewBuffer(ctx_);
        return true;
    }
    // The bytes of a buffer stay as they are until both digests have passed
    // the last piece read from it: the writer gives buffers back as soon as it
    // has written them, the digests may be further behind.
    DigestThreads& digest = sent_->digest;
    for (;;) {
        if (held_.size() > kHeldBuffers) {
            // Waits until a quarter of them are free, not for each one.
            if (!digest.WaitPassed(held_[kHeldBuffers / 4].second)) return false;
        }
        if (!held_.empty() && digest.Passed(held_.front().second)) {
            cur_ = std::move(held_.front().first);
            held_.pop_front();
            return true;
        }
        ChunkBuffer buf = RingNewBuffer(ctx_);
        const auto last = lastPiece_.find(buf.get());
        if (last == lastPiece_.end() || digest.Passed(last->second)) {
            cur_ = std::move(buf);
            return true;
        }
        held_.emplace_back(std::move(buf), last->second);
    }
}

bool Producer::QueueCurrent(uint32_t bytes) {
    uint8_t* buf = cur_.get();
    // Everything behind the data placed so far is padding, also when the chunk
    // goes out whole. The digests may be reading the data: they never read
    // behind it.
    if (fill_ < kChunkBytes) std::memset(buf + fill_, 0, kChunkBytes - fill_);
    fill_ = 0;
    return RingPush(ctx_, std::move(cur_), bytes);
}

int Producer::Stop() {
    if (ctx_->fromImageFile) ctx_->imageFileHandle.Close();
    ctx_->streamedImage.reset();
    Close();
    return 1;
}

void Producer::Close() {
    readers_.reset();
    if (sent_) sent_->digest.Abandon();
    held_.clear();
    cur_.reset();
    RingCloseProducer(ctx_);
}

int Producer::FailSource(uint32_t sysError, int32_t code) {
    ctx_->lastOpenError = sysError;
    ctx_->lastError = code;
    ctx_->stopFlag = 1;
    return Stop();
}

bool Producer::CopiedByWriter(uint64_t size) const {
    // What is summed must pass through memory: the digests read it from the
    // chunk buffers.
    if (!ctx_->toImageFile || ctx_->fromImageFile || sent_) return false;
    // Every such file stays open until the writer has copied it: the limit keeps
    // the files open at once to about 32, whatever the ring's depth.
    const uint64_t least =
        std::max<uint64_t>(1 << 20, uint64_t(ring_.maxQueuedChunks) * kChunkBytes / 32);
    return size >= least;
}

void Producer::BeginSums(uint64_t bytes, uint32_t sectors) {
    if (!sent_) return;
    sent_->digestBytes = bytes;
    sent_->sectors = sectors;
    if (sent_->sectorSums) sent_->sums.reserve(sectors);
    sent_->digest.Start(&ctx_->stopFlag);
}

int Producer::DataItem(const std::u16string& path, bool wide, FileNode* node, uint64_t size,
                       bool lastItem) {
    SetCurrentFileName(ctx_, path);
    FileReaders::Read ahead;
    if (readers_ && node && FileReaders::Takes(node) && readers_->Take(node, &ahead)) {
        if (ahead.error) return FailSource(ahead.error);
        MemorySectors part(ahead.data, ahead.bytes);
        const int rc = Stream(part, ring_.maxQueuedChunks - 1, lastItem);
        if (rc == 0) readers_->Release();
        return rc;
    }
    const bool callback = node && node->readCallback;
    const bool byReference = !callback && CopiedByWriter(size);
    FileSectors part(node, size, byReference);
    uint32_t error = 0;
    // A file copied by the writer is opened by its whole path, which refuses
    // a folder at once.
    if (!callback && !part.Open(path, wide, path, &error, byReference ? nullptr : &folder_))
        return FailSource(error);
    return Stream(part, ring_.maxQueuedChunks - 1, lastItem);
}

int Producer::ImageFile() {
    kv::os::File& image = ctx_->imageFileHandle;
    std::shared_ptr<SectorSource> streamed = ctx_->streamedImage;
    const int64_t size = streamed ? int64_t(ctx_->streamedBytes) : image.Size();
    if (size < 0) return FailSource(image.Error());
    const uint64_t sectors = RoundToChunk(SectorCount(uint64_t(size)));
    ctx_->imageSectors = static_cast<uint32_t>(sectors);
    ring_.sectorsPending = sectors;
    // The digests are those of the file as it is, without the padding.
    BeginSums(uint64_t(size), static_cast<uint32_t>(sectors));
    ImageFileSectors file(image, uint64_t(size), sectors * kSectorSize);
    // A streamed image pads itself the same way.
    if (int rc = Stream(streamed ? *streamed : file, ring_.maxQueuedChunks, false)) return rc;
    // Read whole: a streamed image lets go of its source now.
    image.Close();
    streamed.reset();
    ctx_->streamedImage.reset();
    RingComplete(ctx_, [](RingChunk*) { return RingChunk{}; });
    // The writer writes the last chunks while the digests end.
    if (sent_) SumStreamEnd(sent_, nullptr);
    return FinalWait();
}

int Producer::EndOfCompilation() {
    // No file item ended the stream: the last chunk goes out whole.
    if (fill_ > 0 && !QueueCurrent(kChunkBytes)) return Stop();
    uint8_t closing[kSectorSize];
    bool ownChunk = false;
    const bool hasClosing = WriteClosingSector(ctx_, closing, &ownChunk);
    // A chunk of its own for the closing sector gets its buffer now: the ring
    // is locked while the sector is placed.
    if (hasClosing && !cur_ && !TakeBuffer()) return Stop();
    RingComplete(ctx_, [this, &closing, hasClosing, ownChunk](RingChunk* newest) {
        if (!hasClosing) return RingChunk{};
        // The closing sector is the last of the newest chunk, or of a chunk of
        // its own (always when the newest has no buffer: such a chunk is
        // whole, and the layout then gave the closing sector its own chunk).
        if (ownChunk || !newest || !newest->data) {
            std::memset(cur_.get(), 0, kChunkBytes - kSectorSize);
            std::memcpy(cur_.get() + kChunkBytes - kSectorSize, closing, kSectorSize);
            return RingChunk{std::move(cur_), kChunkBytes, nullptr, 0};
        }
        uint8_t* data = newest->data.get();
        // A chunk that went out whole has its padding already.
        if (newest->bytes < kChunkBytes - kSectorSize)
            std::memset(data + newest->bytes, 0, kChunkBytes - kSectorSize - newest->bytes);
        std::memcpy(data + kChunkBytes - kSectorSize, closing, kSectorSize);
        newest->bytes = kChunkBytes;
        return RingChunk{};
    });
    if (sent_) SumStreamEnd(sent_, hasClosing ? closing : nullptr);
    return FinalWait();
}

int Producer::FinalWait() {
    if (!RingWaitForWriter(ctx_)) return Stop();
    Close();
    return 0;
}

int Producer::Run() {
    // The ring and the flags were set before the thread started (StartRecording,
    // StartProducer).
    if (ctx_->fromImageFile) return ImageFile();
    BeginSums(uint64_t(ctx_->imageSectors) * kSectorSize, ctx_->imageSectors);

    // The file nodes that carry data, in creation order; the last one ends the
    // stream.
    auto carriesData = [](const FileNode* f) {
        return (f->HasSource() || f->readCallback) && f->size != 0 && !f->directory;
    };
    size_t lastItem = ctx_->files.size();
    for (size_t i = ctx_->files.size(); i-- > 0;) {
        if (carriesData(ctx_->files[i])) {
            lastItem = i;
            break;
        }
    }

    // The readers start at once: the first files are read while the leading
    // structures are queued.
    if (const unsigned n = FileReaders::Threads())
        readers_ = std::make_unique<FileReaders>(ctx_, n);
    if (int rc = Stream(*LeadingStructureSectors(ctx_), ring_.maxQueuedChunks, false)) return rc;
    if (ctx_->bootImagePath[0]) {
        const std::u16string boot = kv::os::AnsiToWide(std::string(ctx_->bootImagePath));
        if (int rc = DataItem(boot, false, nullptr, uint64_t(ctx_->bootImageSize), false))
            return rc;
    }
    if (auto structures = FileStructureSectors(ctx_)) {
        if (int rc = Stream(*structures, ring_.maxQueuedChunks, false)) return rc;
    }
    for (size_t i = 0; i < ctx_->files.size(); ++i) {
        FileNode* f = ctx_->files[i];
        if (!carriesData(f)) continue;
        if (int rc = DataItem(f->SourcePath(), f->wideSource != 0, f, f->size, i == lastItem))
            return rc;
    }
    return EndOfCompilation();
}

}  // namespace

bool StartProducer(ImageContext* ctx) {
    ctx->chunkSize = kChunkBytes;
    ctx->producerThread.Join();
    RingStart(ctx, ctx->bufferSize / kChunkBytes);
    ctx->ring.sectorsPending = ctx->imageSectors;
    ctx->sectorsWritten = 0;
    if (!ctx->producerThread.Create([ctx] { Producer(ctx).Run(); }, kProducerStack)) return false;
    ctx->producerThread.SetPriority(kv::os::Priority::BelowNormal);
    ctx->producerThread.Resume();
    return true;
}
