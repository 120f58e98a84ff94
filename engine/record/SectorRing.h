// The hand-off of 64 KiB chunks between the sector producer and the writer.
//
// One mutex guards the ring; the producer waits on its `space` condition, the
// writer and the set-up on its `data` condition. Every wait ends on its own
// condition or when the recording stops (stopFlag, or the other side closed):
// nothing sleeps for a fixed time. Chunk buffers move between the sides as
// owners (ChunkBuffer): the writer writes from the very buffer the producer
// filled.
//
// Each side closes explicitly: the producer with RingCloseProducer (the end of
// the stream, finished or stopped), the writer with RingCloseWriter (it takes
// no more chunks, which stops a producer that still runs).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/image/ImageContext.h"

// RingTake's answer when no chunk can be taken yet.
constexpr uint32_t kRingNoneYet = 0xFFFFFFFFu;

// Empties the ring, sets its depth for a new recording (2 to kRingSlots chunks)
// and clears the stream's state (primed, complete, closed).
void RingStart(ImageContext* ctx, uint32_t maxChunks);
// Frees every queued chunk and the spare buffers.
void RingFreeAll(ImageContext* ctx);
// Wakes every wait of the ring; call after setting stopFlag.
void RingWake(ImageContext* ctx);

// ---- the producer's side
// A chunk buffer: a spare one given back by the writer, or a new one.
ChunkBuffer RingNewBuffer(ImageContext* ctx);
// Queues a chunk as the newest: `data` with `bytes` of it used, or, without a
// buffer, `bytes` bytes of `source` from `offset` (zeros when `source` is
// null; only for image files, which the writer fills by copying inside the
// kernel). False, and nothing queued, once the recording stops.
bool RingPush(ImageContext* ctx, ChunkBuffer data, uint32_t bytes);
bool RingPushUnbuffered(ImageContext* ctx, std::shared_ptr<ChunkSource> source, uint64_t offset,
                        uint32_t bytes);
// Waits while the ring holds `limit` chunks or more (it then lets the writer
// take a few before it returns); the first such wait marks the ring primed.
// False once the recording stops.
bool RingWaitForSpace(ImageContext* ctx, uint32_t limit);
// Production is complete. First, under the mutex, `last` may still change the
// newest queued chunk (null when none is queued) and may return one more chunk
// to queue (a RingChunk of 0 bytes: none). See TakeableChunks in
// SectorRing.cpp for why the newest chunk can still be changed here.
void RingComplete(ImageContext* ctx, const std::function<RingChunk(RingChunk* newest)>& last);
// Waits until the writer has written every sector produced; false once the
// recording stops.
bool RingWaitForWriter(ImageContext* ctx);
// The producer's end, whether it finished or stopped: the writer's stream ends
// and every chunk is freed.
void RingCloseProducer(ImageContext* ctx);

// ---- the writer's side
// Takes the oldest chunk and returns its byte count: its buffer becomes
// *staging (the old staging buffer goes back to the producer as a spare); a
// chunk without a buffer leaves *staging alone and is moved to *unbuffered
// (whose `bytes` is 0 otherwise). 0 at the end of the stream (the producer
// closed, or the recording stops); kRingNoneYet when nothing can be taken yet.
uint32_t RingTake(ImageContext* ctx, ChunkBuffer* staging, RingChunk* unbuffered = nullptr);
// Waits until RingTake has something to answer other than kRingNoneYet; with
// `orComplete`, also until production is complete.
void RingWaitForData(ImageContext* ctx, bool orComplete = false);
// Stores the sectors written so far (sectorsWritten) where the producer's
// final wait sees them.
void RingWritten(ImageContext* ctx, uint32_t sectors);
// The writer takes no more chunks: a producer that still runs stops.
void RingCloseWriter(ImageContext* ctx);
// The writer's last buffer goes back to the ring, which frees it with the
// others once the producer has ended: the image's digests may still be
// reading what it holds.
void RingReturnBuffer(ImageContext* ctx, ChunkBuffer buffer);

// ---- the set-up
// Waits until the ring is primed: true; false when the producer ended or the
// recording stopped first.
bool RingWaitPrimed(ImageContext* ctx);
