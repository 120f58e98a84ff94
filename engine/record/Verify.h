// What a recording sent, and reading it back.
//
// While the producer makes the image's byte stream it sums it: MD5 and
// SHA-256 of the image (SetImageDigest), each on a thread of its own, and,
// when the recording is to be verified, a CRC-32 of every sector on the
// producer's thread. After the recording the writer reads the session back
// (READ (10) of the disc's own blocks, or the image file from its disk), sums
// what it reads the same way and compares it sector by sector, so that a
// difference is named by its first sector and the file that sector belongs to.
// Both are off unless asked for: the recording is then as it always was.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/image/ImageContext.h"

// MD5 and SHA-256 of a byte stream (OpenSSL's EVP digests), each made on a
// thread of its own, so that neither holds up the thread that makes or reads
// the stream, nor the other. The stream is handed over in pieces, in order;
// the threads read a piece's bytes after Add has returned, so they must stay
// as they are until both sums have passed the piece (Passed). Without threads
// (none could be made) Add sums at once.
class DigestThreads {
public:
    DigestThreads();
    // Abandons what is not summed yet.
    ~DigestThreads();
    DigestThreads(const DigestThreads&) = delete;
    DigestThreads& operator=(const DigestThreads&) = delete;

    // Starts the threads; they stop on their own, between two pieces, once
    // *stop is 1 (the recording stops).
    void Start(const std::atomic<int32_t>* stop);
    // Queues `bytes` at `data` (null: zeros) and returns the piece's number,
    // counting from 1.
    uint64_t Add(const uint8_t* data, uint64_t bytes);
    // Whether no sum will read piece `piece` (nor any before it) any more:
    // both have passed it, or they stopped. 0 is always passed.
    bool Passed(uint64_t piece);
    // Waits until Passed(piece); false when the sums stopped first.
    bool WaitPassed(uint64_t piece);
    // Waits until both sums have taken every piece and ends them into
    // lower-case hexadecimal (32 and 64 digits and a NUL). False, and nothing
    // written, when they stopped first.
    bool Finish(char md5[33], char sha256[65]);
    // Both threads leave after the piece they are at and are gone when this
    // returns: no byte of any piece is read afterwards.
    void Abandon();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The sums of what one recording sent, in stream order. The producer feeds it
// (SumStream, SumStreamEnd); the writer reads it once the producer has ended.
struct SentRecord {
    DigestThreads digest;
    // The bytes the digests cover: the whole image; an image file burned as it
    // is, its own length (not the zeros that pad it to whole chunks).
    uint64_t digestBytes = 0;
    uint32_t sectors = 0;     // sectors of the stream
    uint64_t summed = 0;      // bytes of the stream summed so far
    bool sectorSums = false;  // whether sums[] is kept (a verify follows)
    std::vector<uint32_t> sums;
    bool finished = false;  // the whole stream was summed; md5 and sha256 hold it
    char md5[33] = {};
    char sha256[65] = {};
};

// The options, each off by default; the setters return their argument. The
// digests are made while the producer makes the stream (SetImageDigest); a
// verify (SetVerify) makes them too, and reads the recording back.
int SetImageDigest(ImageContext* ctx, int on);
int GetImageDigest(const ImageContext* ctx);
int SetVerify(ImageContext* ctx, int on);
int GetVerify(const ImageContext* ctx);

// At the start of a recording: a new record when a digest or a verify is asked
// for, else none (and the producer sums nothing).
void StartSentRecord(ImageContext* ctx);
// The producer's calls, in stream order: `bytes` of the stream at byte
// `position` (whole sectors; what lies between the last call and `position`
// is zeros), whose bytes must stay as they are until r->digest has passed the
// piece returned (0: the digests do not read them); and the end of the
// stream: zeros up to the image's end, whose last sector is `closing` when
// there is one (2048 bytes), or zeros. SumStreamEnd waits for the digests: no
// piece is read after it returns.
uint64_t SumStream(SentRecord* r, uint64_t position, const uint8_t* data, uint32_t bytes);
void SumStreamEnd(SentRecord* r, const uint8_t* closing);

// The writer's step after the recording, with the drive still held: reads the
// `sent` sectors that went to the disc from block `start` (or the image file)
// and compares them with the record; the image's sectors behind them were
// never sent and count as the zeros they are. True when every sector is the
// same or no verify was asked for; false, with kErrorVerifyFailed (or the stop)
// in lastError and the outcome in ctx->check.
bool VerifyRecording(ImageContext* ctx, uint32_t start, uint32_t sent);
// The digests and the outcome of the last recording's read-back.
RecordingCheck GetRecordingCheck(const ImageContext* ctx);
