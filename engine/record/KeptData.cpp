#include "engine/record/KeptData.h"

#include <algorithm>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/record/DiscSteps.h"
#include "platform/kernel/Text.h"

namespace {

std::u16string Number(uint64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// First block behind the range, in 64 bits so that a range reaching the top of the 32-bit block
// numbers does not wrap to a small end.
uint64_t End(const BlockRange& r) {
    return uint64_t(r.first) + r.count;
}

// The recorded part of the track READ TRACK INFORMATION last described: up to
// its next writable address while it is open, else all of it.
uint32_t RecordedBlocks(const DeviceContext* dev) {
    if (dev->trackInfo[6] & 0x40) return 0;  // blank
    const uint32_t start = TrackStart(dev);
    if (dev->trackInfo[7] & 0x01) {  // next writable address valid: an open track
        const uint32_t nwa = TrackNextWritable(dev);
        // A track from block 1000 with next writable address 1500 holds 500 blocks; an address at
        // or before the start gives 0, where the unsigned subtraction would wrap.
        return nwa > start ? nwa - start : 0;
    }
    const uint32_t size = TrackSize(dev);
    return size == 0xFFFFFFFF ? 0 : size;
}

// The recorded tracks of a disc recorded in sessions, as the drive reports them.
std::vector<BlockRange> RecordedTracks(DeviceContext* dev) {
    std::vector<BlockRange> tracks;
    if (!ReadDiscInformation(dev, dev->discInfo, 66)) return tracks;
    const uint32_t last = LastTrackOfLastSession(dev);
    for (uint32_t t = 1; t <= last; ++t) {
        if (!ReadTrackInformation(dev, t)) continue;
        // The length and the start both come from dev->trackInfo, which the next pass of the loop
        // overwrites.
        if (const uint32_t n = RecordedBlocks(dev))
            tracks.push_back({TrackStart(dev), n, u"track " + Number(t)});
    }
    return tracks;
}

// Sectors of the image file (or the streamed image) being burned, as the
// writer pads it: whole chunks.
uint32_t ImageFileSectors(ImageContext* ctx) {
    const int64_t size =
        ctx->streamedImage ? int64_t(ctx->streamedBytes) : ctx->imageFileHandle.Size();
    if (size <= 0) return 0;
    return RoundToChunk(SectorCount(static_cast<uint64_t>(size)));
}

}  // namespace

bool FindOverlap(const std::vector<BlockRange>& writes, const std::vector<BlockRange>& kept,
                 const BlockRange** write, const BlockRange** hit) {
    for (const BlockRange& w : writes) {
        for (const BlockRange& k : kept) {
            // Ends are exclusive: a write of blocks 0 to 31 and a kept range from 32 do not meet.
            // The counts are tested because an empty range at 10 would otherwise pass as lying
            // inside 0 to 19.
            if (w.count && k.count && w.first < End(k) && k.first < End(w)) {
                *write = &w;
                *hit = &k;
                return true;
            }
        }
    }
    return false;
}

std::vector<BlockRange> ImportedExtents(const ImageContext* ctx) {
    std::vector<BlockRange> extents;
    for (const FileNode* f : ctx->files) {
        if (!f->imported || f->directory || f->size == 0) continue;
        extents.push_back(
            {f->extent, SectorCount(f->size), u"file \"" + std::u16string(f->NameW()) + u"\""});
    }
    return extents;
}

void RefuseRecording(ImageContext* ctx, const std::u16string& text) {
    ctx->refusal = text;
    ctx->lastError = kErrorNotPrepared;
    TraceLine("Recording refused: %s\n", kv::os::WideToAnsi(text).c_str());
}

bool CheckKeptData(ImageContext* ctx) {
    DeviceContext* dev = ctx->device;
    if (ctx->toImageFile || !dev || ctx->finalizeOnly) return true;
    const int m = dev->mediaTypeAtStart;

    std::vector<BlockRange> writes;
    if (ctx->fromImageFile) {
        writes.push_back({0, ImageFileSectors(ctx), u"the image"});
    } else {
        writes.push_back(
            {ctx->sessionStartLba, RoundToChunk(ctx->imageSectors), u"the new session"});
        if (CopiesToDiscStart(ctx, m)) {
            for (const DiscPiece& p :
                 DiscStartPieces(ctx, ctx->systemArea.get(), ctx->systemAreaBytes))
                writes.push_back({p.sector, SectorCount(p.data.size()),
                                  p.sector == 0
                                      ? u"the new session's volume descriptors at the disc's start"
                                      : u"the new session's UDF anchor at the disc's start (a "
                                        u"recording without the UDF bridge leaves it alone)"});
        }
    }

    // An image file brings no imported files along, whatever the compilation holds.
    std::vector<BlockRange> kept;
    if (!ctx->fromImageFile) kept = ImportedExtents(ctx);
    if (RecordedInSessions(ctx, m)) {
        std::vector<BlockRange> tracks = RecordedTracks(dev);
        kept.insert(kept.end(), tracks.begin(), tracks.end());
    }

    const BlockRange *write = nullptr, *hit = nullptr;
    // What goes to the disc's start must not land on the new session itself
    // (the set-up places the session behind it): a block of the session lost
    // to it would only show in a read-back.
    for (size_t i = 1; i < writes.size() && !ctx->fromImageFile; ++i) {
        if (!FindOverlap({writes[i]}, {writes.front()}, &write, &hit)) continue;
        RefuseRecording(ctx, u"Nothing was written: " + writes[i].what + u" would take blocks " +
                                 Number(writes[i].first) + u" to " + Number(End(writes[i]) - 1) +
                                 u" of the new session itself (blocks " +
                                 Number(writes.front().first) + u" to " +
                                 Number(End(writes.front()) - 1) + u")");
        return false;
    }
    if (!FindOverlap(writes, kept, &write, &hit)) return true;
    const uint64_t from = std::max(write->first, hit->first);
    const uint64_t to = std::min(End(*write), End(*hit)) - 1;
    RefuseRecording(ctx, u"Nothing was written: " + write->what + u" would take blocks " +
                             Number(write->first) + u" to " + Number(End(*write) - 1) +
                             u", but blocks " + Number(from) + u" to " + Number(to) + u" hold " +
                             hit->what + u" of a session the disc keeps");
    return false;
}
