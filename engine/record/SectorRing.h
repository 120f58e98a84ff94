// The hand-off of 64 KiB chunks between the sector producer and the writer.
//
// The producer brackets every change with RingEnter/RingLeave (it waits while
// the writer copies, then holds the lock); the writer takes the oldest chunk
// with RingTake. Waits end early when the other side signals, with the fixed
// sleeps as their longest wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/image/ImageContext.h"

// RingTake's answer when no chunk can be taken yet.
constexpr uint32_t kRingNoneYet = 0xFFFFFFFFu;

// Empties the ring and sets its depth for a new recording (at most kRingSlots
// chunks).
void RingStart(ImageContext* ctx, uint32_t maxChunks);
// A chunk buffer of kChunkBytes: a spare one given back by the writer, or new.
uint8_t* RingNewBuffer(ImageContext* ctx);
void RingEnter(ImageContext* ctx);
void RingLeave(ImageContext* ctx);
// Queues `data` (kChunkBytes long, `bytes` of it used) as the newest chunk. Call
// between RingEnter and RingLeave.
void RingPush(ImageContext* ctx, uint8_t* data, uint32_t bytes);
// Queues a chunk without a buffer: `bytes` bytes of `source` from `offset`, or
// zeros when `source` is null. Only for image files, which the writer fills by
// copying inside the kernel. Call between RingEnter and RingLeave.
void RingPushUnbuffered(ImageContext* ctx, std::shared_ptr<ChunkSource> source, uint64_t offset,
                        uint32_t bytes);
// The newest queued chunk (for the closing anchor), or null.
RingChunk* RingNewest(ImageContext* ctx);
// Takes the oldest chunk: swaps its buffer with *staging (the old staging buffer
// becomes a spare) and returns its byte count; 0 at the end of the stream;
// kRingNoneYet when nothing can be taken yet. A chunk without a buffer leaves
// *staging alone and is moved to *unbuffered (whose `bytes` is 0 otherwise).
uint32_t RingTake(ImageContext* ctx, uint8_t** staging, RingChunk* unbuffered = nullptr);
// Frees every queued chunk and the spares. Call under the lock or with the
// writer stopped.
void RingFreeAll(ImageContext* ctx);

// Wakes every thread waiting in RingWaitFor.
void RingSignal(ImageContext* ctx);
// Sleeps up to `ms`, or less once `done()` holds (checked whenever the other
// side signals). Returns done().
template <class Pred>
bool RingWaitFor(ImageContext* ctx, uint32_t ms, Pred done) {
    std::unique_lock<std::mutex> hold(ctx->ring.wakeMutex);
    return ctx->ring.wake.wait_for(hold, std::chrono::milliseconds(ms), done);
}
