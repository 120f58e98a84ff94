#include "engine/image/StreamParts.h"

#include <algorithm>
#include <cstring>

#include "engine/image/SystemArea.h"
#include "engine/udf/Udf.h"

namespace {

class UdfFileStructureSectors : public SectorSource {
public:
    explicit UdfFileStructureSectors(ImageContext* ctx)
        : ctx_(ctx), remaining_(uint64_t(ctx->udfStructureSectors) * kSectorSize) {}
    uint64_t Remaining() const override { return remaining_; }
    bool ReadSectors(uint8_t* dest, uint32_t n, uint32_t*) override {
        // The generator keeps its own position: successive reads are one run.
        UdfGenerateSectors(ctx_, dest, n / kSectorSize);
        // Clamped because the count is unsigned: a read larger than what is left must end at 0,
        // not wrap.
        remaining_ -= std::min<uint64_t>(n, remaining_);
        return true;
    }

private:
    ImageContext* ctx_;
    uint64_t remaining_;
};

}  // namespace

bool MemorySectors::ReadSectors(uint8_t* dest, uint32_t n, uint32_t*) {
    const uint64_t have = std::min<uint64_t>(n, Remaining());
    std::memcpy(dest, data_ + at_, have);
    std::memset(dest + have, 0, n - have);
    at_ += have;
    return true;
}

std::unique_ptr<SectorSource> LeadingStructureSectors(ImageContext* ctx) {
    if (!ctx->systemArea) return std::make_unique<MemorySectors>(nullptr, 0);
    return LeadingStructureStream(ctx);
}

std::unique_ptr<SectorSource> FileStructureSectors(ImageContext* ctx) {
    if (!ctx->udfBridge) return nullptr;
    return std::make_unique<UdfFileStructureSectors>(ctx);
}

bool WriteClosingSector(ImageContext* ctx, uint8_t* dest, bool* ownChunk) {
    // *ownChunk keeps the caller's value here.
    if (!ctx->udfBridge) return false;
    std::memset(dest, 0, kSectorSize);
    UdfWriteAnchor(ctx, ctx->udfClosingAnchorSector, dest);
    *ownChunk = ctx->udfAnchorOwnChunk != 0;
    return true;
}
