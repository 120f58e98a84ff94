#include "engine/record/SectorRing.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/kernel/Thread.h"

void RingStart(ImageContext* ctx, uint32_t maxChunks) {
    SectorRing& r = ctx->ring;
    RingFreeAll(ctx);
    r.maxQueuedChunks = std::clamp<uint32_t>(maxChunks, 2, kRingSlots);
    // The producer may queue a chunk or two beyond the depth (the closing
    // anchor); RingPush grows the slots should it ever need more.
    r.slots.assign(r.maxQueuedChunks + 8, RingChunk{});
    r.sectorsProduced = 0;
    r.producerBusy = 0;
    r.consumerBusy = 0;
}

uint8_t* RingNewBuffer(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    {
        std::lock_guard<kv::os::Lock> hold(ctx->lock);
        if (!r.spare.empty()) {
            uint8_t* p = r.spare.back();
            r.spare.pop_back();
            return p;
        }
    }
    uint8_t* p = new uint8_t[kChunkBytes];
#ifndef NDEBUG
    // Debug builds hand out poisoned buffers, so that a stale byte reaching the
    // image shows in every test run, not only when the heap happens to be dirty.
    std::memset(p, 0xA5, kChunkBytes);
#endif
    return p;
}

void RingEnter(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    while (r.consumerBusy.load()) kv::os::SleepMs(2);
    r.producerBusy = 1;
    ctx->lock.Enter();
}

void RingLeave(ImageContext* ctx) {
    ctx->lock.Leave();
    ctx->ring.producerBusy = 0;
    RingSignal(ctx);
}

namespace {

// Queues `chunk` as the newest. Runs under the lock.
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

}  // namespace

void RingPush(ImageContext* ctx, uint8_t* data, uint32_t bytes) {
    Push(ctx->ring, RingChunk{data, bytes, nullptr, 0});
}

void RingPushUnbuffered(ImageContext* ctx, std::shared_ptr<ChunkSource> source, uint64_t offset,
                        uint32_t bytes) {
    Push(ctx->ring, RingChunk{nullptr, bytes, std::move(source), offset});
}

RingChunk* RingNewest(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    uint32_t q = r.queuedChunks.load();
    if (q == 0) return nullptr;
    return &r.slots[(r.head + q - 1) % r.slots.size()];
}

uint32_t RingTake(ImageContext* ctx, uint8_t** staging, RingChunk* unbuffered) {
    SectorRing& r = ctx->ring;
    if (unbuffered) *unbuffered = RingChunk{};
    if (ctx->producerDone) return 0;
    if (r.queuedChunks == 0) return kRingNoneYet;
    // The producer may still write into the only queued chunk (the closing
    // anchor) until production is complete.
    if (r.queuedChunks == 1 && !ctx->productionComplete) return kRingNoneYet;
    while (r.producerBusy.load()) {
        if (ctx->stopFlag == 1) return 0;
        kv::os::SleepMs(2);
    }
    if (r.queuedChunks == 0) return ctx->producerDone ? 0 : kRingNoneYet;

    std::lock_guard<kv::os::Lock> hold(ctx->lock);
    if (r.queuedChunks == 0) return ctx->producerDone ? 0 : kRingNoneYet;
    r.consumerBusy = 1;
    RingChunk& slot = r.slots[r.head];
    uint32_t bytes = slot.bytes;
    if (slot.data || !unbuffered) {
        // The chunk's buffer becomes the writer's staging buffer; the old
        // staging buffer goes back to the producer. Same bytes, no copy.
        std::swap(slot.data, *staging);
        if (slot.data) r.spare.push_back(slot.data);
    } else {
        *unbuffered = std::move(slot);
    }
    slot = RingChunk{};
    r.head = (r.head + 1) % r.slots.size();
    r.bytesQueued -= bytes;
    const uint64_t sectors = SectorCount(bytes);
    r.sectorsPending -= std::min<uint64_t>(sectors, r.sectorsPending);
    r.queuedChunks -= 1;
    r.consumerBusy = 0;
    RingSignal(ctx);
    return bytes;
}

void RingFreeAll(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    std::lock_guard<kv::os::Lock> hold(ctx->lock);
    for (RingChunk& c : r.slots) {
        delete[] c.data;
        c = RingChunk{};
    }
    for (uint8_t* p : r.spare) delete[] p;
    r.spare.clear();
    r.head = 0;
    r.queuedChunks = 0;
    r.bytesQueued = 0;
}

void RingSignal(ImageContext* ctx) {
    SectorRing& r = ctx->ring;
    { std::lock_guard<std::mutex> hold(r.wakeMutex); }
    r.wake.notify_all();
}
