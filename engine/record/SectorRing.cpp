#include "engine/record/SectorRing.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

using Hold = std::unique_lock<std::mutex>;

// Each side wakes the other for a batch of chunks, not for every chunk: a
// waiting writer once this many chunks can be taken, a producer that waits for
// room once the writer has taken a quarter of the ring (it holds three
// quarters still).
constexpr uint32_t kWakeBatch = 8;

uint32_t RefillLevel(uint32_t limit) {
    return limit <= 1 ? 1 : limit - std::max<uint32_t>(1, limit / 4);
}

bool Stopped(const ImageContext* ctx) {
    return ctx->stopFlag.load() == 1;
}

// The end-of-stream rule, the only place it is written: the newest queued
// chunk stays in the ring until production is complete, because the producer
// may still write the closing anchor into its last sector (RingComplete).
uint32_t TakeableChunks(const ImageContext* ctx) {
    const uint32_t q = ctx->ring.queuedChunks.load();
    return ctx->productionComplete.load() || q == 0 ? q : q - 1;
}

// Whether RingTake has an answer other than kRingNoneYet: the writer's wait
// ends. A producer that is still producing wakes the writer only for a batch of
// chunks (or before it waits itself).
bool WriterMayGo(const ImageContext* ctx, uint32_t batch) {
    const uint32_t takeable = TakeableChunks(ctx);
    return takeable >= batch || (takeable > 0 && ctx->productionComplete.load()) ||
           ctx->producerDone.load() || Stopped(ctx);
}

// What stops the producer: an abort or failure, or a writer that is gone.
bool ProducerStops(const ImageContext* ctx) {
    return Stopped(ctx) || ctx->ring.writerClosed;
}

// Frees the chunks and spares. Runs under the mutex.
void FreeAll(SectorRing& r) {
    for (RingChunk& c : r.slots) c = RingChunk{};
    r.spare.clear();
    r.head = 0;
    r.queuedChunks = 0;
    r.bytesQueued = 0;
}

// Queues `chunk` as the newest. Runs under the mutex.
void Push(SectorRing& r, RingChunk chunk) {
    const uint32_t q = r.queuedChunks.load();
    if (q + 1 > r.slots.size()) {
        std::vector<RingChunk> grown(r.slots.size() * 2 + 8);
        for (uint32_t i = 0; i < q; ++i)
            grown[i] = std::move(r.slots[(r.head + i) % r.slots.size()]);
        r.slots = std::move(grown);
        r.head = 0;
    }
    r.sectorsProduced += chunk.bytes / kSectorSize;
    r.slots[(r.head + q) % r.slots.size()] = std::move(chunk);
    r.queuedChunks = q + 1;
}

bool PushAndWake(ImageContext* ctx, RingChunk chunk) {
    SectorRing& r = ctx->ring;
    Hold hold(r.mutex);
    if (ProducerStops(ctx)) return false;
    Push(r, std::move(chunk));
    const bool wake = WriterMayGo(ctx, kWakeBatch);
    hold.unlock();
    if (wake) r.data.notify_all();
    return true;
}

}  // namespace

void RingStart(ImageContext* ctx, uint32_t maxChunks) {
    SectorRing& r = ctx->ring;
    Hold hold(r.mutex);
    FreeAll(r);
    r.maxQueuedChunks = std::clamp<uint32_t>(maxChunks, 2, kRingSlots);
    // The producer may queue a chunk or two beyond the depth (the closing
    // anchor); Push grows the slots should it ever need more.
    r.slots.clear();
    r.slots.resize(r.maxQueuedChunks + 8);
    r.sectorsProduced = 0;
    r.writerClosed = false;
    r.producerWaitsBelow = 0;
    ctx->bufferPrimed = false;
    ctx->productionComplete = false;
    ctx->producerDone = false;
}

void RingFreeAll(ImageContext* ctx) {
    Hold hold(ctx->ring.mutex);
    FreeAll(ctx->ring);
}

void RingWake(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    // Taking the mutex orders the caller's flag before the waiters' next look.
    { Hold hold(r.mutex); }
    r.space.notify_all();
    r.data.notify_all();
}

ChunkBuffer RingNewBuffer(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    {
        Hold hold(r.mutex);
        if (!r.spare.empty()) {
            ChunkBuffer p = std::move(r.spare.back());
            r.spare.pop_back();
            return p;
        }
    }
    ChunkBuffer p(new uint8_t[kChunkBytes]);
#ifndef NDEBUG
    // Debug builds hand out poisoned buffers, so that a stale byte reaching the
    // image shows in every test run, not only when the heap happens to be dirty.
    std::memset(p.get(), 0xA5, kChunkBytes);
#endif
    return p;
}

bool RingPush(ImageContext* ctx, ChunkBuffer data, uint32_t bytes) {
    return PushAndWake(ctx, RingChunk{std::move(data), bytes, nullptr, 0});
}

bool RingPushUnbuffered(ImageContext* ctx, std::shared_ptr<ChunkSource> source, uint64_t offset,
                        uint32_t bytes) {
    return PushAndWake(ctx, RingChunk{nullptr, bytes, std::move(source), offset});
}

bool RingWaitForSpace(ImageContext* ctx, uint32_t limit) {
    SectorRing& r = ctx->ring;
    Hold hold(r.mutex);
    if (r.queuedChunks.load() < limit) return !ProducerStops(ctx);
    ctx->bufferPrimed = true;
    // The writer may wait for a batch that will not come while the ring is
    // full: it goes on with what there is.
    r.data.notify_all();
    // Let the writer take a batch before filling again.
    const uint32_t resume = RefillLevel(limit);
    while (r.queuedChunks.load() >= resume && !ProducerStops(ctx)) {
        // Set anew for every wait: the writer clears it when it wakes us.
        r.producerWaitsBelow = resume;
        r.space.wait(hold);
    }
    r.producerWaitsBelow = 0;
    return !ProducerStops(ctx);
}

void RingComplete(ImageContext* ctx, const std::function<RingChunk(RingChunk* newest)>& last) {
    SectorRing& r = ctx->ring;
    {
        Hold hold(r.mutex);
        const uint32_t q = r.queuedChunks.load();
        RingChunk* newest = q ? &r.slots[(r.head + q - 1) % r.slots.size()] : nullptr;
        const uint32_t before = newest ? newest->bytes : 0;
        RingChunk more = last(newest);
        if (newest && newest->bytes > before) {
            r.sectorsProduced += (newest->bytes - before) / kSectorSize;
            r.bytesQueued += newest->bytes - before;
        }
        if (more.bytes) {
            r.bytesQueued += more.bytes;
            Push(r, std::move(more));
        }
        ctx->productionComplete = true;
        ctx->bufferPrimed = true;
    }
    r.data.notify_all();
}

bool RingWaitForWriter(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    Hold hold(r.mutex);
    r.space.wait(hold, [&] {
        return ctx->sectorsWritten.load() >= r.sectorsProduced.load() || ProducerStops(ctx);
    });
    return !ProducerStops(ctx);
}

void RingCloseProducer(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    {
        Hold hold(r.mutex);
        ctx->producerDone = true;
        FreeAll(r);
    }
    r.data.notify_all();
}

uint32_t RingTake(ImageContext* ctx, ChunkBuffer* staging, RingChunk* unbuffered) {
    SectorRing& r = ctx->ring;
    if (unbuffered) *unbuffered = RingChunk{};
    Hold hold(r.mutex);
    if (ctx->producerDone || Stopped(ctx)) return 0;
    if (TakeableChunks(ctx) == 0) return kRingNoneYet;
    RingChunk& slot = r.slots[r.head];
    const uint32_t bytes = slot.bytes;
    if (slot.data || !unbuffered) {
        // The chunk's buffer becomes the writer's staging buffer; the old
        // staging buffer goes back to the producer. Same bytes, no copy.
        std::swap(slot.data, *staging);
        if (slot.data) r.spare.push_back(std::move(slot.data));
    } else {
        *unbuffered = std::move(slot);
    }
    slot = RingChunk{};
    r.head = (r.head + 1) % r.slots.size();
    r.bytesQueued -= bytes;
    const uint64_t sectors = SectorCount(bytes);
    r.sectorsPending -= std::min<uint64_t>(sectors, r.sectorsPending);
    r.queuedChunks -= 1;
    const bool wake = r.queuedChunks.load() < r.producerWaitsBelow;
    if (wake) r.producerWaitsBelow = 0;
    hold.unlock();
    if (wake) r.space.notify_all();
    return bytes;
}

void RingWaitForData(ImageContext* ctx, bool orComplete) {
    SectorRing& r = ctx->ring;
    Hold hold(r.mutex);
    r.data.wait(hold, [&] {
        return WriterMayGo(ctx, 1) || (orComplete && ctx->productionComplete.load());
    });
}

void RingWritten(ImageContext* ctx, uint32_t sectors) {
    SectorRing& r = ctx->ring;
    bool wake;
    {
        Hold hold(r.mutex);
        ctx->sectorsWritten = sectors;
        wake = ctx->productionComplete.load() && sectors >= r.sectorsProduced.load();
    }
    if (wake) r.space.notify_all();
}

void RingCloseWriter(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    {
        Hold hold(r.mutex);
        r.writerClosed = true;
    }
    r.space.notify_all();
}

void RingReturnBuffer(ImageContext* ctx, ChunkBuffer buffer) {
    SectorRing& r = ctx->ring;
    Hold hold(r.mutex);
    // Once the producer has ended nothing reads it any more.
    if (!ctx->producerDone.load()) r.spare.push_back(std::move(buffer));
}

bool RingWaitPrimed(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    Hold hold(r.mutex);
    r.data.wait(
        hold, [&] { return ctx->bufferPrimed.load() || ctx->producerDone.load() || Stopped(ctx); });
    return ctx->bufferPrimed.load();
}
