// The sector producer: the image's byte stream in disc order, queued in 64 KiB
// chunks. Phases: an existing image file (A), or the leading structures (B), the
// boot image (C), the UDF file structures (D), every file's data (E) and the
// closing UDF anchor (F); then the final wait (G).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/record/Recording.h"
#include "engine/record/SectorRing.h"
#include "engine/udf/Udf.h"
#include "platform/kernel/Text.h"

namespace {

// Linux threads need more room than 64,000 bytes once sanitizers
// or iconv are involved; the figure is a floor, not a budget.
constexpr size_t kProducerStack = 256 * 1024;

class Producer {
public:
    explicit Producer(ImageContext* ctx) : ctx_(ctx), ring_(ctx->ring) {}
    int Run();

private:
    ImageContext* ctx_;
    SectorRing& ring_;
    ChunkBuffer cur_;  // the chunk being filled (private until queued)
    uint32_t fill_ = 0;
    // The file being read. Image files share it with the chunks that refer to it.
    std::shared_ptr<ChunkSource> source_;
    // What is known of the source's layout: [knownFrom_, knownTo_) is a hole
    // (knownHole_) or data.
    uint64_t knownFrom_ = 0, knownTo_ = 0;
    bool knownHole_ = false;

    uint32_t Space() const { return kChunkBytes - fill_; }
    bool Stopped() const { return ctx_->stopFlag.load() == 1; }
    uint8_t* Current() {
        if (!cur_) cur_ = RingNewBuffer(ctx_);
        return cur_.get();
    }

    // Ends the thread early: the writer sees the end of the stream at once.
    int Stop();
    // A source that cannot be opened or read: error 2 naming it.
    int FailSource(uint32_t sysError);
    // Queues the chunk being filled with `bytes`; zeros what holds no data so
    // that no stale bytes of a reused buffer reach the image. False when the
    // recording stops.
    bool QueueCurrent(uint32_t bytes);
    // Whether the files of at least `size` bytes go to an image file as chunks
    // without buffers, copied by the writer inside the kernel.
    bool CopiedByWriter(uint64_t size) const;
    // Whether [offset, offset + n) of the source lies wholly in a hole.
    bool InHole(uint64_t offset, uint64_t n);

    bool LeadingStructures();
    int DataItem(const char16_t* name, const std::u16string& path, bool wide, FileNode* node,
                 uint64_t size, bool lastItem);
    bool UdfStructures();
    int ImageFile();
    int EndOfCompilation();
    int FinalWait();
};

bool Producer::QueueCurrent(uint32_t bytes) {
    uint8_t* buf = Current();
    // Everything behind the data placed so far is padding, also when the chunk
    // goes out whole.
    if (fill_ < kChunkBytes) std::memset(buf + fill_, 0, kChunkBytes - fill_);
    fill_ = 0;
    return RingPush(ctx_, std::move(cur_), bytes);
}

int Producer::Stop() {
    source_.reset();
    if (ctx_->fromImageFile) ctx_->imageFileHandle.Close();
    cur_.reset();
    RingCloseProducer(ctx_);
    return 1;
}

int Producer::FailSource(uint32_t sysError) {
    ctx_->lastOpenError = sysError;
    ctx_->lastError = 2;
    ctx_->stopFlag = 1;
    return Stop();
}

bool Producer::LeadingStructures() {
    const uint8_t* src = ctx_->systemArea.get();
    uint64_t remaining = ctx_->systemAreaBytes;
    while (remaining > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(Space(), remaining));
        std::memcpy(Current() + fill_, src, n);
        src += n;
        remaining -= n;
        fill_ += n;
        ring_.bytesQueued += n;
        if (fill_ == kChunkBytes && !QueueCurrent(kChunkBytes)) return false;
        if (!RingWaitForSpace(ctx_, ring_.maxQueuedChunks)) return false;
    }
    ctx_->systemArea.reset();
    return true;
}

bool Producer::CopiedByWriter(uint64_t size) const {
    if (!ctx_->toImageFile || ctx_->fromImageFile) return false;
    // Every such file stays open until the writer has copied it: the limit keeps
    // the files open at once to about 32, whatever the ring's depth.
    const uint64_t least =
        std::max<uint64_t>(1 << 20, uint64_t(ring_.maxQueuedChunks) * kChunkBytes / 32);
    return size >= least;
}

bool Producer::InHole(uint64_t offset, uint64_t n) {
    if (offset < knownFrom_ || offset >= knownTo_) {
        kv::os::File& f = source_->file;
        const int64_t data = f.NextData(offset);
        knownFrom_ = offset;
        if (data > static_cast<int64_t>(offset)) {
            knownTo_ = static_cast<uint64_t>(data);
            knownHole_ = true;
        } else {
            // Data here; or the file ended early or cannot tell, which the
            // writer's copy finds out.
            const int64_t hole = data < 0 ? -1 : f.NextHole(offset);
            knownTo_ =
                hole > static_cast<int64_t>(offset) ? static_cast<uint64_t>(hole) : UINT64_MAX;
            knownHole_ = false;
        }
    }
    return knownHole_ && offset + n <= knownTo_;
}

int Producer::DataItem(const char16_t* name, const std::u16string& path, bool wide, FileNode* node,
                       uint64_t size, bool lastItem) {
    SetCurrentFileName(ctx_, name);
    source_.reset();
    const bool callback = node && node->readCallback;
    const bool byWriter = !callback && CopiedByWriter(size);
    if (!callback) {
        source_ = std::make_shared<ChunkSource>();
        kv::os::File& f = source_->file;
        bool ok;
        if (wide) {
            ok = f.Open(path.c_str(), kv::os::OpenMode::ReadExisting);
        } else {
            char ansi[4096];
            kv::os::WideToAnsi(path.c_str(), -1, ansi, sizeof ansi);
            ok = f.Open(ansi, kv::os::OpenMode::ReadExisting);
        }
        if (!ok) return FailSource(f.Error());
        if (byWriter) {
            // The writer finds a file that ends early only when it copies it;
            // one that is already too short fails here, as a read would.
            const int64_t now = f.Size();
            if (now < 0) return FailSource(f.Error());
            if (static_cast<uint64_t>(now) < size) return FailSource(kv::os::kErrHandleEof);
            source_->name = name;
            knownFrom_ = knownTo_ = 0;
        }
    }

    uint64_t remaining = size;
    while (remaining > 0) {
        const uint64_t offset = size - remaining;
        if (byWriter && fill_ == 0 && remaining >= kChunkBytes) {
            // A whole chunk of the file: the writer copies it, or leaves a hole
            // where the source has one.
            std::shared_ptr<ChunkSource> from = InHole(offset, kChunkBytes) ? nullptr : source_;
            if (!RingPushUnbuffered(ctx_, std::move(from), offset, kChunkBytes)) return Stop();
            ring_.bytesQueued += kChunkBytes;
            remaining -= kChunkBytes;
            if (!RingWaitForSpace(ctx_, ring_.maxQueuedChunks - 1)) return Stop();
            continue;
        }
        // Every read is whole sectors: up to the end of the chunk, or the rest of
        // the file rounded up to its last sector.
        uint32_t n = Space();
        if (remaining < n) n = SectorCount(remaining) * kSectorSize;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n, remaining));
        uint8_t* dest = Current() + fill_;
        uint64_t got;
        if (callback) {
            uint32_t count = want;
            node->readCallback(node, offset, dest, &count, node->callbackUser);
            got = count;
        } else {
            int64_t r = source_->file.ReadAt(offset, dest, want);
            got = r < 0 ? 0 : static_cast<uint64_t>(r);
            if (r < 0) return FailSource(source_->file.Error());
        }
        // A file that delivers less than the size it was added with would leave
        // stale bytes in the image: fail the recording and name the file.
        if (got != want) return FailSource(kv::os::kErrHandleEof);
        if (want < n) std::memset(dest + want, 0, n - want);

        if (Stopped()) return Stop();
        fill_ += n;
        ring_.bytesQueued += n;
        const bool last = lastItem && remaining <= n;
        if ((fill_ == kChunkBytes || last) && !QueueCurrent(fill_)) return Stop();
        remaining -= std::min<uint64_t>(n, remaining);
        if (!RingWaitForSpace(ctx_, ring_.maxQueuedChunks - 1)) return Stop();
    }
    source_.reset();
    return 0;
}

bool Producer::UdfStructures() {
    uint64_t remaining = uint64_t(ctx_->udfStructureSectors) * kSectorSize;
    while (remaining > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(Space(), remaining));
        UdfGenerateSectors(ctx_, Current() + fill_, n / kSectorSize);
        fill_ += n;
        ring_.bytesQueued += n;
        remaining -= n;
        if (fill_ == kChunkBytes && !QueueCurrent(kChunkBytes)) return false;
        if (!RingWaitForSpace(ctx_, ring_.maxQueuedChunks)) return false;
    }
    return true;
}

int Producer::ImageFile() {
    kv::os::File& image = ctx_->imageFileHandle;
    const int64_t size = image.Size();
    if (size < 0) return FailSource(image.Error());
    uint64_t sectors = (uint64_t(size) + kSectorSize - 1) / kSectorSize;
    sectors = (sectors + 31) / 32 * 32;
    ctx_->imageSectors = static_cast<uint32_t>(sectors);
    ring_.sectorsPending = sectors;
    uint64_t remaining = sectors * kSectorSize;
    uint64_t offset = 0;
    while (remaining > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, remaining));
        uint8_t* buf = Current();
        // Past the end of the file the image is padded with zeros.
        uint64_t inFile = offset < uint64_t(size) ? std::min<uint64_t>(n, size - offset) : 0;
        int64_t r = inFile ? image.ReadAt(offset, buf, inFile) : 0;
        if (r < 0 || uint64_t(r) != inFile)
            return FailSource(r < 0 ? image.Error() : kv::os::kErrHandleEof);
        ring_.bytesQueued += n;
        fill_ = static_cast<uint32_t>(inFile);
        if (!QueueCurrent(n)) return Stop();
        remaining -= n;
        offset += n;
        if (!RingWaitForSpace(ctx_, ring_.maxQueuedChunks)) return Stop();
    }
    image.Close();
    RingComplete(ctx_, [](RingChunk*) { return RingChunk{}; });
    return FinalWait();
}

int Producer::EndOfCompilation() {
    // No file item ended the stream: the last chunk goes out whole.
    if (fill_ > 0 && !QueueCurrent(kChunkBytes)) return Stop();
    source_.reset();
    RingComplete(ctx_, [this](RingChunk* newest) {
        if (!ctx_->udfBridge) return RingChunk{};
        // The closing anchor goes into the last sector of the newest chunk, or
        // of a chunk of its own (always when the newest has no buffer: such a
        // chunk is whole, and the layout then gave the anchor its own chunk).
        if (ctx_->udfAnchorOwnChunk || !newest || !newest->data) {
            ChunkBuffer buf = RingNewBuffer(ctx_);
            std::memset(buf.get(), 0, kChunkBytes);
            UdfWriteAnchor(ctx_, ctx_->udfClosingAnchorSector,
                           buf.get() + kChunkBytes - kSectorSize);
            return RingChunk{std::move(buf), kChunkBytes, nullptr, 0};
        }
        std::memset(newest->data.get() + newest->bytes, 0, kChunkBytes - newest->bytes);
        UdfWriteAnchor(ctx_, ctx_->udfClosingAnchorSector,
                       newest->data.get() + kChunkBytes - kSectorSize);
        newest->bytes = kChunkBytes;
        return RingChunk{};
    });
    return FinalWait();
}

int Producer::FinalWait() {
    if (!RingWaitForWriter(ctx_)) return Stop();
    cur_.reset();
    RingCloseProducer(ctx_);
    return 0;
}

int Producer::Run() {
    // The ring and the flags were set before the thread started (StartRecording,
    // StartProducer).
    if (ctx_->fromImageFile) return ImageFile();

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

    if (!LeadingStructures()) return Stop();
    if (ctx_->bootImagePath[0]) {
        std::u16string boot = kv::os::AnsiToWide(std::string(ctx_->bootImagePath));
        if (int rc =
                DataItem(boot.c_str(), boot, false, nullptr, uint64_t(ctx_->bootImageSize), false))
            return rc;
    }
    if (ctx_->udfBridge && !UdfStructures()) return Stop();
    for (size_t i = 0; i < ctx_->files.size(); ++i) {
        FileNode* f = ctx_->files[i];
        if (!carriesData(f)) continue;
        const std::u16string source = f->SourcePath();
        if (int rc =
                DataItem(source.c_str(), source, f->wideSource != 0, f, f->size, i == lastItem))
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
