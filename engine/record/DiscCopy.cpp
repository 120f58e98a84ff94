#include "engine/record/DiscCopy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/image/SectorSource.h"
#include "engine/record/DiscRead.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/KeptData.h"
#include "engine/record/Recording.h"
#include "engine/record/Waits.h"

namespace {

// The image of a disc as the source drive reads it, request by request as
// the producer asks for sectors: the runs read from the disc, zeros between
// them and past the image's end (the padding of its last chunk), the plan's
// replacement blocks laid over both.
class DiscCopySectors : public SectorSource {
public:
    DiscCopySectors(ImageContext* ctx, DeviceContext* source, bool claimed,
                    const DiscCopyPlan& plan)
        : ctx_(ctx),
          source_(source),
          claimed_(claimed),
          first_(uint64_t(plan.firstBlock)),
          padded_(uint64_t(RoundToChunk(uint32_t(plan.blocks))) * kSectorSize),
          runs_(plan.runs, plan.runs + plan.runCount),
          replaceFirst_(uint64_t(plan.replaceFirst)) {
        if (plan.replaceCount > 0) {
            const auto* bytes = static_cast<const uint8_t*>(plan.replacement);
            replacement_.assign(bytes, bytes + size_t(plan.replaceCount) * kSectorSize);
        }
    }
    ~DiscCopySectors() override {
        if (claimed_) ReleaseDrive(source_);
    }
    DiscCopySectors(const DiscCopySectors&) = delete;
    DiscCopySectors& operator=(const DiscCopySectors&) = delete;

    uint64_t Remaining() const override { return padded_ - at_ * kSectorSize; }
    bool ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) override;
    int32_t ReadFailure() const override { return kErrorSourceUnreadable; }

private:
    // Reads `count` disc blocks from `block`; a request the drive refuses is
    // read again block by block, and the first block that fails then is the
    // source's fault. True also when the recording stops meanwhile (the
    // producer looks at that next).
    bool ReadBlocks(uint64_t block, uint32_t count, uint8_t* out);
    void LayReplacement(uint64_t block, uint32_t count, uint8_t* out) const;

    ImageContext* ctx_;
    DeviceContext* source_;
    bool claimed_;
    uint64_t first_;   // the disc block of the image's first sector
    uint64_t padded_;  // the image's bytes, padded to whole chunks
    std::vector<BlockRun> runs_;
    size_t run_ = 0;  // the first run not wholly behind `at_`
    uint64_t replaceFirst_;
    std::vector<uint8_t> replacement_;
    uint64_t at_ = 0;  // image sectors given so far
};

bool DiscCopySectors::ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) {
    *error = 0;
    // The source drive's waits (a busy drive, a disc spinning up) end at a stop.
    WaitStop stop(&ctx_->stopFlag);
    const uint32_t count = n / kSectorSize;
    const uint64_t start = first_ + at_;
    for (uint32_t i = 0; i < count;) {
        const uint64_t block = start + i;
        while (run_ < runs_.size() && uint64_t(runs_[run_].first + runs_[run_].count) <= block)
            ++run_;
        uint8_t* out = dest + size_t(i) * kSectorSize;
        uint64_t take = count - i;
        if (run_ < runs_.size() && uint64_t(runs_[run_].first) <= block) {
            take =
                std::min<uint64_t>(take, uint64_t(runs_[run_].first + runs_[run_].count) - block);
            if (!ReadBlocks(block, uint32_t(take), out)) return false;
        } else {
            // Between sessions, or past the last run: no data.
            if (run_ < runs_.size()) take = std::min<uint64_t>(take, runs_[run_].first - block);
            std::memset(out, 0, size_t(take) * kSectorSize);
        }
        i += uint32_t(take);
    }
    LayReplacement(start, count, dest);
    at_ += count;
    return true;
}

bool DiscCopySectors::ReadBlocks(uint64_t block, uint32_t count, uint8_t* out) {
    if (ReadDiscBlocks(source_, uint32_t(block), count, out)) return true;
    // A drive that stays not ready (its disc gone, or never coming ready) or
    // busy (another program's work) reads no block of the request: it is not
    // asked for each one again, and waited for each time.
    const bool atWork = source_->busy != 0 || LastSenseKey(source_) == kSenseNotReady;
    for (uint32_t i = 0; i < count; ++i) {
        if (ctx_->stopFlag != 0) return true;
        if (!atWork &&
            ReadDiscBlocks(source_, uint32_t(block + i), 1, out + size_t(i) * kSectorSize))
            continue;
        if (ctx_->stopFlag != 0) return true;
        ctx_->sourceFailedBlock = int64_t(block + i);
        ctx_->sourceSense[0] = LastSenseKey(source_);
        ctx_->sourceSense[1] = LastAsc(source_);
        ctx_->sourceSense[2] = LastAscq(source_);
        ctx_->sourceBusy = source_->busy != 0 ? 1 : 0;
        TraceLine("DiscCopy: block %llu of the source cannot be read (%02x/%02x/%02x)\n",
                  static_cast<unsigned long long>(block + i), ctx_->sourceSense[0],
                  ctx_->sourceSense[1], ctx_->sourceSense[2]);
        return false;
    }
    // Read block by block, every one of them could.
    return true;
}

void DiscCopySectors::LayReplacement(uint64_t block, uint32_t count, uint8_t* out) const {
    const uint64_t replaceEnd = replaceFirst_ + replacement_.size() / kSectorSize;
    const uint64_t from = std::max(block, replaceFirst_);
    const uint64_t to = std::min(block + count, replaceEnd);
    if (from >= to) return;
    std::memcpy(out + size_t(from - block) * kSectorSize,
                replacement_.data() + size_t(from - replaceFirst_) * kSectorSize,
                size_t(to - from) * kSectorSize);
}

bool SameDrive(const DeviceContext* a, const DeviceContext* b) {
    return a == b || (a->driveLetter == b->driveLetter && a->hostAdapter == b->hostAdapter &&
                      a->target == b->target && a->lun == b->lun);
}

// Why the plan cannot be copied; empty when it can.
std::u16string PlanFault(const DiscCopyPlan& p) {
    if (p.blocks <= 0 || p.firstBlock < 0 || p.runCount < 0 || (p.runCount > 0 && !p.runs))
        return u"the copy has no blocks";
    if (p.blocks > kMaxImageSectors || RoundToChunk(uint32_t(p.blocks)) > kMaxImageSectors ||
        p.firstBlock + p.blocks > int64_t(UINT32_MAX) + 1)
        return u"the copy holds more blocks than an image can";
    const int64_t end = p.firstBlock + p.blocks;
    int64_t last = p.firstBlock;
    for (int i = 0; i < p.runCount; ++i) {
        const BlockRun& r = p.runs[i];
        if (r.count < 0 || r.first < last || r.first + r.count > end)
            return u"its runs of blocks are not in order inside the copy";
        last = r.first + r.count;
    }
    if (p.replaceCount < 0 || (p.replaceCount > 0 && !p.replacement) ||
        (p.replaceCount > 0 &&
         (p.replaceFirst < p.firstBlock || p.replaceFirst + p.replaceCount > end)))
        return u"the blocks it replaces lie outside the copy";
    return {};
}

}  // namespace

int BurnDiscCopy(ImageContext* ctx, DeviceContext* source, const DiscCopyPlan& plan,
                 ProgressCallback callback, void* user) {
    if (RecordingOrEraseRuns(ctx) || !ctx->device || !source) return 0;
    ctx->sourceFailedBlock = -1;
    std::memset(ctx->sourceSense, 0, sizeof ctx->sourceSense);
    ctx->sourceBusy = 0;
    if (SameDrive(ctx->device, source)) {
        RefuseRecording(ctx, u"Nothing was written: the disc to copy is in the drive to write");
        return 0;
    }
    if (const std::u16string fault = PlanFault(plan); !fault.empty()) {
        RefuseRecording(ctx, u"Nothing was written: " + fault);
        return 0;
    }
    const int claim = ClaimDrive(source);
    if (claim == kClaimRefused) {
        RefuseRecording(ctx, std::u16string(1, char16_t(source->driveLetter)) +
                                 u": (the drive copied from) is in use by another program; "
                                 u"nothing was written");
        return 0;
    }
    ctx->toImageFile = 0;
    ctx->fromImageFile = 1;
    ctx->imagePath[0] = '\0';
    ctx->imageFileHandle.Close();
    ctx->streamedBytes = uint64_t(plan.blocks) * kSectorSize;
    ctx->imageSectors = RoundToChunk(uint32_t(plan.blocks));
    ctx->streamedImage = std::make_shared<DiscCopySectors>(ctx, source, claim == kClaimTaken, plan);
    ctx->device->mediaTypeAtStart = static_cast<uint8_t>(GetMediaType(ctx->device));
    TraceLine("DiscCopy: %lld blocks from block %lld of the source, %d runs\n",
              static_cast<long long>(plan.blocks), static_cast<long long>(plan.firstBlock),
              plan.runCount);
    if (!StartRecording(ctx, callback, user)) {
        ctx->streamedImage.reset();
        return 0;
    }
    return 1;
}
