#include "engine/record/Verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/drive/TraceLog.h"
#include "engine/image/Compilation.h"
#include "engine/record/DiscRead.h"
#include "engine/record/DiscSteps.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Thread.h"

namespace {

// One READ (10), or one read of the image file: a chunk.
constexpr uint32_t kReadSectors = kChunkSectors;
// Chunks read back ahead of the digests (1 MiB).
constexpr size_t kReadBuffers = 16;

const uint8_t kZeros[kChunkBytes] = {};

void Hex(const unsigned char* bytes, unsigned n, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

uint32_t SectorSum(const uint8_t* sector) {
    return static_cast<uint32_t>(crc32(0L, sector, kSectorSize));
}

uint32_t ZeroSectorSum() {
    static const uint32_t sum = SectorSum(kZeros);
    return sum;
}

// The stream up to `position` holds zeros where nothing was summed yet.
void SumZerosTo(SentRecord* r, uint64_t position) {
    if (position <= r->summed) return;
    if (r->summed < r->digestBytes)
        r->digest.Add(nullptr, std::min(position, r->digestBytes) - r->summed);
    if (r->sectorSums)
        r->sums.resize(std::min<uint64_t>(position / kSectorSize, r->sectors), ZeroSectorSum());
    r->summed = position;
}

// The disc path of the file whose data holds image sector `sector`; "" for
// the file system's own structures, the boot image and the padding.
std::string FileAtSector(const ImageContext* ctx, uint32_t sector) {
    if (ctx->fromImageFile || sector < ctx->dataStart) return {};
    const uint32_t inData = sector - ctx->dataStart;
    for (const DirNode* d : ctx->dirs) {
        for (const FileNode* f = d->children; f; f = f->next) {
            if (f->directory || f->imported || f->size == 0) continue;
            if (inData < f->extent || inData - f->extent >= SectorCount(f->size)) continue;
            std::u16string path = DirectoryPath(d);
            path += f->NameW();
            std::replace(path.begin(), path.end(), u'\\', u'/');
            return kv::os::WideToAnsi(path);
        }
    }
    return {};
}

// Reads the recording back: from the disc, or from the image file's disk.
class ReadBack {
public:
    ReadBack(ImageContext* ctx, uint32_t start) : ctx_(ctx), start_(start) {}

    // False when the image file cannot be opened again.
    bool Open() {
        if (!ctx_->toImageFile) return true;
        if (!file_.Open(ctx_->imagePath, kv::os::OpenMode::ReadExisting, kv::os::kShareRead))
            return false;
        // What was written must come from the disk, not from the page cache
        // that still holds it.
        file_.Sync();
        posix_fadvise(file_.Descriptor(), 0, 0, POSIX_FADV_DONTNEED);
        return true;
    }

    // `count` sectors from image sector `first`.
    bool Read(uint32_t first, uint32_t count, uint8_t* out) {
        if (ctx_->toImageFile) {
            const int64_t want = int64_t(count) * kSectorSize;
            return file_.ReadAt(uint64_t(first) * kSectorSize, out, size_t(want)) == want;
        }
        // From the medium itself, not from the drive's cache.
        return ReadDiscBlocks(ctx_->device, start_ + first, count, out, 1) != 0;
    }

    // The first of `count` sectors from `first` that cannot be read.
    uint32_t FirstUnreadable(uint32_t first, uint32_t count, uint8_t* scratch) {
        for (uint32_t i = 0; i < count; ++i)
            if (!Read(first + i, 1, scratch)) return first + i;
        return first;  // read one by one, all of them could
    }

private:
    ImageContext* ctx_;
    uint32_t start_;
    kv::os::File file_;
};

void CopyDigests(const char* md5, const char* sha256, char* md5Out, char* sha256Out) {
    std::memcpy(md5Out, md5, 33);
    std::memcpy(sha256Out, sha256, 65);
}

// One running digest (an EVP context of the algorithm it was made for).
class Digest {
public:
    explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(ctx_, md, nullptr);
    }
    ~Digest() { EVP_MD_CTX_free(ctx_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void Add(const uint8_t* data, size_t bytes) { EVP_DigestUpdate(ctx_, data, bytes); }
    // `bytes` zeros; false when `go` says stop before they are all added.
    template <class Go>
    bool AddZeros(uint64_t bytes, Go go) {
        while (bytes > 0) {
            if (!go()) return false;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, sizeof kZeros));
            Add(kZeros, n);
            bytes -= n;
        }
        return true;
    }
    // Ends the sum into lower-case hexadecimal.
    void Finish(char* hex) {
        unsigned char sum[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx_, sum, &n);
        Hex(sum, n, hex);
    }

private:
    EVP_MD_CTX* ctx_;
};

// A piece of the stream handed to DigestThreads: `bytes` at `data`, or zeros.
struct Piece {
    const uint8_t* data = nullptr;
    uint64_t bytes = 0;
};

// One of the sums of DigestThreads and its thread.
struct PieceSum {
    explicit PieceSum(const EVP_MD* md) : digest(md) {}
    Digest digest;
    uint64_t done = 0;  // pieces summed
    bool gone = false;  // the thread left (it reads no piece any more)
    kv::os::Thread thread;

    // Sums `p`; false when `go` said stop in the middle of a run of zeros.
    template <class Go>
    bool Sum(const Piece& p, Go go) {
        if (!p.data) return digest.AddZeros(p.bytes, go);
        digest.Add(p.data, static_cast<size_t>(p.bytes));
        return true;
    }
};

// The hashing threads' own stacks: OpenSSL needs little, sanitizers more.
constexpr size_t kDigestStack = 256 * 1024;
// Sums that wait for pieces are woken once this much has come (or the end, or
// a feeder that waits for them), not for every piece: a tree of small files
// hands over a piece per file.
constexpr uint64_t kWakeBytes = kChunkBytes;

// What the feeder and the two sums of DigestThreads share. Everything but
// `quit` and the digests' contexts changes only under `m`; each context is
// used by its own thread alone while the threads run.
struct DigestFeed {
    std::mutex m;
    std::condition_variable work;    // the sums wait for a piece, the end or the stop
    std::condition_variable passed;  // the feeder waits for the sums to pass a piece
    std::deque<Piece> pieces;        // the pieces not yet passed by both; the front is `first`
    uint64_t first = 1;
    uint64_t added = 0;             // pieces added
    uint64_t unwoken = 0;           // bytes added since the sums were last woken
    uint64_t feederWaitsFor = 0;    // the piece the feeder waits for (0: none)
    bool closing = false;           // no more pieces come
    bool threads = false;           // the sums run on their threads
    std::atomic<bool> quit{false};  // the sums leave: abandoned, or the recording stops
    const std::atomic<int32_t>* stop = nullptr;
    PieceSum sums[2] = {PieceSum(EVP_md5()), PieceSum(EVP_sha256())};

    bool Going() const { return !quit.load() && !(stop && stop->load() == 1); }
    bool PassedBy(const PieceSum& s, uint64_t piece) const { return s.done >= piece || s.gone; }
    bool Passed(uint64_t piece) const {
        return PassedBy(sums[0], piece) && PassedBy(sums[1], piece);
    }

    // The thread of `sum`: every piece in order, until the last one after
    // closing, or the stop.
    void Run(PieceSum& sum) {
        auto go = [this] { return Going(); };
        std::unique_lock<std::mutex> hold(m);
        for (;;) {
            work.wait(hold, [&] { return !go() || sum.done < added || closing; });
            if (!go() || sum.done == added) break;
            const Piece p = pieces[sum.done + 1 - first];
            hold.unlock();
            const bool whole = sum.Sum(p, go);
            hold.lock();
            if (!whole) break;
            sum.done += 1;
            const uint64_t both = std::min(sums[0].done, sums[1].done);
            while (first <= both) {
                pieces.pop_front();
                first += 1;
            }
            if (feederWaitsFor != 0 && Passed(feederWaitsFor)) passed.notify_all();
        }
        // A stop seen here ends the other sum too, and the feeder's wait.
        if (!go()) quit = true;
        sum.gone = true;
        passed.notify_all();
        work.notify_all();
    }
};

}  // namespace

struct DigestThreads::State : DigestFeed {};

DigestThreads::DigestThreads() : s_(new State) {}

DigestThreads::~DigestThreads() {
    Abandon();
}

void DigestThreads::Start(const std::atomic<int32_t>* stop) {
    State& s = *s_;
    if (s.threads || s.added > 0) return;
    s.stop = stop;
    s.threads = true;
    for (PieceSum& sum : s.sums) {
        if (!sum.thread.Create([&s, &sum] { s.Run(sum); }, kDigestStack)) {
            // Both sums on the feeder's thread rather than none.
            Abandon();
            s.quit = false;
            s.threads = false;
            for (PieceSum& each : s.sums) each.gone = false;
            return;
        }
    }
    for (PieceSum& sum : s.sums) {
        sum.thread.SetPriority(kv::os::Priority::BelowNormal);
        sum.thread.Resume();
    }
}

uint64_t DigestThreads::Add(const uint8_t* data, uint64_t bytes) {
    State& s = *s_;
    const Piece p{data, bytes};
    if (!s.threads) {
        for (PieceSum& sum : s.sums) {
            sum.Sum(p, [] { return true; });
            sum.done += 1;
        }
        return ++s.added;
    }
    uint64_t piece;
    bool wake;
    {
        std::lock_guard<std::mutex> hold(s.m);
        s.pieces.push_back(p);
        piece = ++s.added;
        s.unwoken += bytes;
        wake = s.unwoken >= kWakeBytes;
        if (wake) s.unwoken = 0;
    }
    if (wake) s.work.notify_all();
    return piece;
}

bool DigestThreads::Passed(uint64_t piece) {
    State& s = *s_;
    std::lock_guard<std::mutex> hold(s.m);
    return s.Passed(piece);
}

bool DigestThreads::WaitPassed(uint64_t piece) {
    State& s = *s_;
    std::unique_lock<std::mutex> hold(s.m);
    if (!s.Passed(piece)) {
        // The sums may wait for a batch that is not complete yet.
        s.unwoken = 0;
        s.work.notify_all();
        s.feederWaitsFor = piece;
        s.passed.wait(hold, [&] { return s.Passed(piece); });
        s.feederWaitsFor = 0;
    }
    return s.sums[0].done >= piece && s.sums[1].done >= piece;
}

bool DigestThreads::Finish(char md5[33], char sha256[65]) {
    State& s = *s_;
    {
        std::lock_guard<std::mutex> hold(s.m);
        s.closing = true;
    }
    s.work.notify_all();
    for (PieceSum& sum : s.sums) sum.thread.Join();
    // The threads are gone: their counts and contexts are this thread's now.
    for (PieceSum& sum : s.sums)
        if (sum.done != s.added) return false;
    s.sums[0].digest.Finish(md5);
    s.sums[1].digest.Finish(sha256);
    return true;
}

void DigestThreads::Abandon() {
    State& s = *s_;
    {
        std::lock_guard<std::mutex> hold(s.m);
        s.quit = true;
    }
    s.work.notify_all();
    s.passed.notify_all();
    for (PieceSum& sum : s.sums) sum.thread.Join();
}

int SetImageDigest(ImageContext* ctx, int on) {
    ctx->imageDigest = on != 0;
    return on;
}
int GetImageDigest(const ImageContext* ctx) {
    return ctx->imageDigest;
}
int SetVerify(ImageContext* ctx, int on) {
    ctx->verify = on != 0;
    return on;
}
int GetVerify(const ImageContext* ctx) {
    return ctx->verify;
}

void StartSentRecord(ImageContext* ctx) {
    ctx->check = RecordingCheck{};
    ctx->sent.reset();
    if (!ctx->imageDigest && !ctx->verify) return;
    ctx->sent = std::make_shared<SentRecord>();
    ctx->sent->sectorSums = ctx->verify != 0;
}

uint64_t SumStream(SentRecord* r, uint64_t position, const uint8_t* data, uint32_t bytes) {
    SumZerosTo(r, position);
    uint64_t piece = 0;
    if (r->summed < r->digestBytes)
        piece = r->digest.Add(data, std::min<uint64_t>(bytes, r->digestBytes - r->summed));
    if (r->sectorSums) {
        for (uint32_t at = 0; at + kSectorSize <= bytes && r->sums.size() < r->sectors;
             at += kSectorSize)
            r->sums.push_back(SectorSum(data + at));
    }
    r->summed += bytes;
    return piece;
}

void SumStreamEnd(SentRecord* r, const uint8_t* closing) {
    const uint64_t end = uint64_t(r->sectors) * kSectorSize;
    if (closing && r->summed + kSectorSize <= end) {
        SumStream(r, end - kSectorSize, closing, kSectorSize);
    } else if (closing) {
        // The closing sector would lie over data already summed: the sums
        // describe no image, and the recording reports none.
        TraceLine("Digest: the closing sector lies inside the data; no digest\n");
        r->digest.Abandon();
        return;
    }
    SumZerosTo(r, end);
    if (r->summed != end) {
        r->digest.Abandon();
        return;
    }
    r->finished = r->digest.Finish(r->md5, r->sha256);
}

bool VerifyRecording(ImageContext* ctx, uint32_t start, uint32_t sent) {
    RecordingCheck& check = ctx->check;
    SentRecord* r = ctx->sent.get();
    if (!r || !r->finished) return true;
    check.bytes = static_cast<int64_t>(r->digestBytes);
    CopyDigests(r->md5, r->sha256, check.md5, check.sha256);
    if (!ctx->verify || r->sums.size() != r->sectors) return true;
    DeviceContext* dev = ctx->device;
    if (!ctx->toImageFile && (!dev || dev->testWrite)) {
        TraceLine("Verify: a test write leaves the disc as it was; nothing is read back\n");
        return true;
    }

    const uint32_t total = r->sectors;
    sent = ctx->toImageFile ? total : std::min(sent, total);
    check.startBlock = ctx->toImageFile ? 0 : start;
    std::optional<DrivePhase> phase;
    if (dev) phase.emplace(dev, kPhaseVerifying);
    if (ctx->toImageFile)
        TraceLine("Verify: reading back the image file's %u sectors\n", total);
    else
        TraceLine("Verify: reading back %u sectors from block %u\n", total, start);

    ReadBack disc(ctx, start);
    // The chunks are read into these in turn, so that the next ones are read
    // while the digests sum the last ones; each is read into again once both
    // digests have passed it.
    std::unique_ptr<uint8_t[]> buffers[kReadBuffers];
    uint64_t lastPiece[kReadBuffers] = {};
    for (auto& b : buffers) b.reset(new uint8_t[kChunkBytes]);
    DigestThreads read;  // declared after the buffers: gone before them
    read.Start(&ctx->stopFlag);
    uint64_t digestLeft = r->digestBytes;
    bool whole = disc.Open();
    if (!whole) {
        check.verify = kVerifyUnreadable;
        check.firstBad = 0;
    }
    for (uint32_t at = 0, next = 0; whole && at < total; next = (next + 1) % kReadBuffers) {
        if (ctx->stopFlag != 0 || !read.WaitPassed(lastPiece[next])) {
            check.verify = kVerifyStopped;
            whole = false;
            break;
        }
        uint8_t* buffer = buffers[next].get();
        uint32_t n = std::min(kReadSectors, total - at);
        const uint8_t* data = kZeros;  // the sectors never sent: padding
        if (at < sent) {
            n = std::min(n, sent - at);
            if (!disc.Read(at, n, buffer)) {
                read.Abandon();
                if (check.firstBad < 0) check.firstBad = disc.FirstUnreadable(at, n, buffer);
                check.verify = kVerifyUnreadable;
                whole = false;
                break;
            }
            data = buffer;
        }
        const uint64_t bytes = uint64_t(n) * kSectorSize;
        if (digestLeft > 0)
            lastPiece[next] =
                read.Add(data == kZeros ? nullptr : data, std::min(bytes, digestLeft));
        digestLeft -= std::min(bytes, digestLeft);
        for (uint32_t i = 0; i < n && check.firstBad < 0; ++i) {
            if (SectorSum(data + size_t{i} * kSectorSize) != r->sums[at + i])
                check.firstBad = at + i;
        }
        at += n;
        check.sectors = at;
        if (dev) dev->opProgress = static_cast<int32_t>(uint64_t(at) * 65535 / total);
    }
    if (whole && !read.Finish(check.readMd5, check.readSha256)) {
        check.verify = kVerifyStopped;
        whole = false;
    }
    if (whole) {
        const bool same = check.firstBad < 0 && std::strcmp(check.readSha256, r->sha256) == 0 &&
                          std::strcmp(check.readMd5, r->md5) == 0;
        check.verify = same ? kVerifySame : kVerifyDiffers;
    }
    if (check.firstBad >= 0) {
        const std::string file = FileAtSector(ctx, static_cast<uint32_t>(check.firstBad));
        std::snprintf(check.file, sizeof check.file, "%s", file.c_str());
    }
    switch (check.verify) {
        case kVerifySame:
            TraceLine("Verify: all %u sectors read back as they were sent\n", total);
            return true;
        case kVerifyStopped:
            TraceLine("Verify: stopped after %lld sectors\n",
                      static_cast<long long>(check.sectors));
            return false;
        default:
            TraceLine(
                "Verify: sector %lld (block %lld) %s%s%s\n", static_cast<long long>(check.firstBad),
                static_cast<long long>(check.startBlock + std::max<int64_t>(check.firstBad, 0)),
                check.verify == kVerifyUnreadable ? "cannot be read back"
                                                  : "differs from what was sent",
                check.file[0] ? ", in " : "", check.file);
            ctx->lastError = kErrorVerifyFailed;
            return false;
    }
}

RecordingCheck GetRecordingCheck(const ImageContext* ctx) {
    return ctx->check;
}
