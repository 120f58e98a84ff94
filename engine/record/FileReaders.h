// The reading threads of small files: they open and read the compilation's
// small files ahead of the sector producer, so that opening and reading them
// overlaps the rest of the stream (the producer's own work, the writer's). The
// producer takes the files in the order of the stream, whatever order they
// were read in; what is read ahead waits in one buffer of fixed size.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/image/ImageContext.h"

class FileReaders {
public:
    // Files of at most this many bytes are read ahead.
    static constexpr uint64_t kMaxBytes = 256 * 1024;
    // Whether the readers read `f` ahead: a file of the stream with a source
    // path (no read callback) and at most kMaxBytes of data.
    static bool Takes(const FileNode* f);
    // How many reading threads a recording gets (0: none).
    static unsigned Threads();

    // Starts `threads` readers over the files of `ctx` (ctx->files, in their
    // order) that Takes() accepts.
    FileReaders(ImageContext* ctx, unsigned threads);
    // Stops the readers and waits for them.
    ~FileReaders();
    FileReaders(const FileReaders&) = delete;
    FileReaders& operator=(const FileReaders&) = delete;

    // One file as read ahead: its sectors (the last one padded with zeros),
    // valid until Release; or the system's error code of its open or read.
    struct Read {
        const uint8_t* data = nullptr;
        uint64_t bytes = 0;
        uint32_t error = 0;
    };
    // The next file in stream order, which must be `f`: waits until it is read.
    // False when the readers ended first (the recording stops) or `f` is not
    // the next file; the caller reads it itself.
    bool Take(const FileNode* f, Read* read);
    // The file taken last is done with: its room goes back to the readers.
    void Release();

private:
    struct Slot {
        const FileNode* node;
        uint64_t offset;  // of its bytes in buffer_
        uint64_t span;    // its bytes and the end of the buffer skipped before them
        Read read;
        bool done = false;
    };
    void Work();
    // Gives back the room of the files released since the last call. Runs
    // under the mutex.
    bool GiveBack();

    ImageContext* ctx_;
    std::unique_ptr<uint8_t[]> buffer_;  // kAheadBytes, used as a ring
    std::mutex mutex_;
    std::condition_variable ready_;  // a slot was read, or a reader ended
    std::condition_variable room_;   // room was released, or the readers end
    std::deque<Slot> slots_;         // read, being read or taken, in stream order
    size_t taken_ = 0;               // slots at the front the producer took
    size_t next_ = 0;                // the next index of ctx->files to look at
    uint64_t head_ = 0;              // where the next file's bytes go in buffer_
    uint64_t used_ = 0;              // bytes of buffer_ in the slots
    unsigned running_ = 0;           // readers that have not ended
    unsigned idle_ = 0;              // readers waiting for room
    bool producerWaits_ = false;     // the producer waits for its slot
    // The producer's side, touched by it alone: the files it took from the
    // slots at its last look, and the slots released but not yet given back.
    std::vector<std::pair<const FileNode*, Read>> batch_;
    size_t batchAt_ = 0;
    size_t released_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};
