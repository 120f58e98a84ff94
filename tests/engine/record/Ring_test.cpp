// The recording threads and the ring between them: sizes, fill, failures,
// aborts. These tests also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/record/SectorRing.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

struct FixedClock {
    FixedClock() { kv::os::SetFixedClock(1700000000); }
    ~FixedClock() { kv::os::SetFixedClock(0); }
};

TEST(Ring, BufferSizeRules) {
    kvtest::Records rec;
    struct Case {
        int request;
        int stored;
    } cases[] = {{0, 0x200000},
                 {-5, 0x200000},
                 {1000000, 0x200000},
                 {0x200000, 0x200000},
                 {0x3000000, 0x3000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetBufferSize(rec.image, c.request), c.stored) << c.request;
        EXPECT_EQ(GetBufferSize(rec.image), c.stored);
    }
    SetBufferSize(rec.image, 0x2000000);
    rec.image->ring.queuedChunks = 1000;
    EXPECT_EQ(GetBufferFill(rec.image), 33554432);
    rec.image->ring.queuedChunks = 3;
    EXPECT_EQ(GetBufferFill(rec.image), 3 * 65536);
    rec.image->ring.queuedChunks = 0;
}

TEST(Ring, TakeWaitsForTheLastChunkUntilProductionIsComplete) {
    kvtest::Records rec;
    ImageContext* ctx = rec.image;
    RingStart(ctx, 32);
    ChunkBuffer staging(new uint8_t[kChunkBytes]);
    EXPECT_EQ(RingTake(ctx, &staging), kRingNoneYet);
    RingPush(ctx, RingNewBuffer(ctx), 4096);
    EXPECT_EQ(RingTake(ctx, &staging), kRingNoneYet);  // the producer may still add to it
    ctx->productionComplete = true;
    EXPECT_EQ(RingTake(ctx, &staging), 4096u);
    EXPECT_EQ(ctx->ring.queuedChunks, 0u);
    ctx->producerDone = true;
    EXPECT_EQ(RingTake(ctx, &staging), 0u);
    RingFreeAll(ctx);
}

// The same compilation gives the same bytes with a ring smaller than the image
// (2 MiB, the minimum) and one larger than it.
TEST(Ring, ImageSmallerAndLargerThanTheRing) {
    FixedClock clock;
    kvtest::TempDir tmp;
    std::string images[2];
    int sizes[2] = {1000000, 0x4000000};  // below the minimum: 2 MiB; 64 MiB
    for (int i = 0; i < 2; ++i) {
        kvtest::Records rec;
        SetBufferSize(rec.image, sizes[i]);
        ASSERT_TRUE(AddFileEntry(rec.image, u"\\",
                                 kvtest::MemoryRecord(u"big.bin", 9 * 1048576 + 5),
                                 kvtest::PatternRead, nullptr));
        ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"small.bin", 3000),
                                 kvtest::PatternRead, nullptr));
        images[i] = tmp / ("ring" + std::to_string(i) + ".iso");
        ASSERT_EQ(rec.WriteImage(images[i]), 0);
        EXPECT_EQ(GetEngineState(rec.image), kStateIdle);
        EXPECT_EQ(rec.image->ring.queuedChunks, 0u);
    }
    std::string a = kvtest::ReadFile(images[0]), b = kvtest::ReadFile(images[1]);
    EXPECT_EQ(a.size() % 65536, 0u);
    EXPECT_TRUE(a == b);
}

// A file removed after it was added: error 2 naming it. Before the ring is
// primed the start fails and leaves no image behind; after, the completion
// reports the failure.
TEST(Ring, VanishedSourceFile) {
    for (bool primed : {false, true}) {
        kvtest::TempDir tmp;
        kvtest::Records rec;
        SetBufferSize(rec.image, 0x200000);
        if (primed) {
            ASSERT_TRUE(AddFileEntry(rec.image, u"\\",
                                     kvtest::MemoryRecord(u"first.bin", 4 * 1048576),
                                     kvtest::PatternRead, nullptr));
        }
        std::string gone = tmp.Write("gone.txt", "soon gone");
        ASSERT_TRUE(AddFile(rec.image, "\\", gone.c_str()));
        unlink(gone.c_str());
        std::string img = tmp / "out.iso";
        int status = rec.WriteImage(img);
        EXPECT_EQ(status, primed ? 1 : -2);
        EXPECT_EQ(rec.image->lastError, 2);
        EXPECT_EQ(std::u16string(rec.image->currentFileName), kv::os::Utf8ToWide(gone));
        EXPECT_EQ(access(img.c_str(), F_OK) == 0, primed);
        EXPECT_EQ(GetEngineState(rec.image), kStateIdle);
    }
}

// The directories are made while the image is streamed: one that no longer
// fits the room its layout gave it ends the recording with error 1 (not
// laid out), once, the engine idle, instead of a misplaced tree.
TEST(Ring, ADirectoryThatOutgrewItsLayoutFailsTheRecording) {
    for (bool joliet : {false, true}) {
        kvtest::TempDir tmp;
        kvtest::Records rec;
        SetBufferSize(rec.image, 0x200000);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(AddFileEntry(
                rec.image, u"\\",
                kvtest::MemoryRecord(
                    kv::os::Utf8ToWide("file number " + std::to_string(i) + ".txt"), 100),
                kvtest::PatternRead, nullptr));
        PrepareImage(rec.image);
        DirNode* root = rec.image->root;
        (joliet ? root->jolietSize : root->isoSize) = 2048;  // its records need more
        kvtest::Completion done;
        const int started = WriteImageFile(rec.image, (tmp / "out.iso").c_str(),
                                           kvtest::Completion::Callback, &done);
        const int status = started ? done.Wait() : -2;
        WaitForRecording(rec.image);
        EXPECT_NE(status, 0) << joliet;
        EXPECT_LE(done.calls, 1);
        EXPECT_EQ(rec.image->lastError, 1) << joliet;
        EXPECT_EQ(GetEngineState(rec.image), kStateIdle);
    }
}

// A file that shrank after it was added is not padded with stale bytes: the
// recording fails with error 2.
TEST(Ring, ShortSourceFileFails) {
    kvtest::TempDir tmp;
    kvtest::Records rec;
    std::string f = tmp.WriteSized("shrinks.bin", 100000);
    ASSERT_TRUE(AddFile(rec.image, "\\", f.c_str()));
    ASSERT_EQ(truncate(f.c_str(), 5000), 0);
    EXPECT_EQ(rec.WriteImage(tmp / "out.iso"), -2);
    EXPECT_EQ(rec.image->lastError, 2);
}

// A full disk (here: a file size limit) fails the recording, whether the data
// comes through the ring's buffers (a memory file) or is copied from the source
// file inside the kernel (a large file on disk).
TEST(Ring, FullDiskFailsTheRecording) {
    for (bool onDisk : {false, true}) {
        kvtest::TempDir tmp;
        kvtest::Records rec;
        if (onDisk) {
            ASSERT_TRUE(AddFile(rec.image, "\\", tmp.WriteSized("big.bin", 8 * 1048576).c_str()));
        } else {
            ASSERT_TRUE(AddFileEntry(rec.image, u"\\",
                                     kvtest::MemoryRecord(u"big.bin", 8 * 1048576),
                                     kvtest::PatternRead, nullptr));
        }
        PrepareImage(rec.image);
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old);
        struct rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit small = saved;
        small.rlim_cur = 3 * 1048576 + 1000;
        setrlimit(RLIMIT_FSIZE, &small);
        kvtest::Completion done;
        int started = WriteImageFile(rec.image, (tmp / "out.iso").c_str(),
                                     kvtest::Completion::Callback, &done);
        int status = started ? done.Wait() : -2;
        WaitForRecording(rec.image);
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &old, nullptr);
        ASSERT_EQ(started, 1) << onDisk;
        EXPECT_EQ(status, 1) << onDisk;
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(rec.image->lastError, 0) << "a write fault, not a source fault";
        EXPECT_EQ(GetEngineState(rec.image), kStateIdle);
    }
}

// The writer's side of chunks without buffers, with the producer played by the
// test: runs of one file are copied, a chunk without a source stays a hole, and
// a source that ends before its chunks fails the recording with error 2 naming
// it, the image keeping what was copied before.
TEST(Ring, WriterCopiesChunksWithoutBuffers) {
    kvtest::TempDir tmp;
    kvtest::Records rec;
    ImageContext* ctx = rec.image;
    auto source = std::make_shared<ChunkSource>();
    source->name = u"/data/short.bin";
    ASSERT_TRUE(source->file.Open(tmp.WriteSized("short.bin", 3 * kChunkBytes).c_str(),
                                  kv::os::OpenMode::ReadExisting));
    std::string img = tmp / "out.iso";
    ASSERT_TRUE(ctx->imageFileHandle.Open(img.c_str(), kv::os::OpenMode::CreateAlways));
    ctx->toImageFile = 1;
    ctx->imageSectors = 6 * 32;
    RingStart(ctx, 16);
    ChunkBuffer first = RingNewBuffer(ctx);
    std::memset(first.get(), 'a', kChunkBytes);
    RingPush(ctx, std::move(first), kChunkBytes);
    RingPushUnbuffered(ctx, source, 0, kChunkBytes);
    RingPushUnbuffered(ctx, source, kChunkBytes, kChunkBytes);
    RingPushUnbuffered(ctx, nullptr, 0, kChunkBytes);  // a hole
    RingPushUnbuffered(ctx, source, 2 * kChunkBytes, kChunkBytes);
    RingPushUnbuffered(ctx, source, 3 * kChunkBytes, kChunkBytes);  // past its end
    ctx->productionComplete = true;
    ctx->bufferPrimed = true;

    kvtest::Completion done;
    ctx->completionCallback = kvtest::Completion::Callback;
    ctx->device->recordUser = &done;
    ASSERT_TRUE(StartWriter(ctx));
    // The producer's final wait: until everything is written, or the writer stops.
    RingWaitForWriter(ctx);
    RingCloseProducer(ctx);
    EXPECT_EQ(done.Wait(), 1);
    WaitForRecording(ctx);

    EXPECT_EQ(ctx->lastError, 2);
    EXPECT_EQ(ctx->lastOpenError, kv::os::kErrHandleEof);
    EXPECT_EQ(std::u16string(ctx->currentFileName), u"/data/short.bin");
    EXPECT_EQ(source.use_count(), 1) << "the writer let go of the source";
    const std::string data = kvtest::ReadFile(img);
    ASSERT_GE(data.size(), 4u * kChunkBytes);
    EXPECT_EQ(data.substr(0, kChunkBytes), std::string(kChunkBytes, 'a'));
    for (uint32_t i = 0; i < 2 * kChunkBytes; i += 4099)
        EXPECT_EQ(uint8_t(data[kChunkBytes + i]), kvtest::PatternByte(i)) << i;
    EXPECT_EQ(data.substr(3 * kChunkBytes, kChunkBytes), std::string(kChunkBytes, '\0'));
}

// Abort from inside the file phase: one completion call with status 1, error 4,
// every chunk freed.
TEST(Ring, AbortWhileFilesAreRead) {
    struct Ctx {
        ImageContext* image;
        std::atomic<int> calls{0};
    };
    kvtest::TempDir tmp;
    kvtest::Records rec;
    SetBufferSize(rec.image, 0x200000);
    static Ctx* current;
    Ctx c{rec.image};
    current = &c;
    auto cb = [](FileNode*, uint64_t offset, void* dest, uint32_t* count, void*) {
        std::memset(dest, 1, *count);
        if (offset >= 8 * 1048576 && current->calls++ == 0) Abort(current->image);
    };
    ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"big.bin", 64 * 1048576), cb,
                             nullptr));
    PrepareImage(rec.image);
    kvtest::Completion done;
    ASSERT_EQ(
        WriteImageFile(rec.image, (tmp / "out.iso").c_str(), kvtest::Completion::Callback, &done),
        1);
    EXPECT_EQ(done.Wait(), 1);
    WaitForRecording(rec.image);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(rec.image->lastError, 4);
    EXPECT_EQ(GetEngineState(rec.image), kStateIdle);
    EXPECT_EQ(rec.image->ring.queuedChunks, 0u);
}

// Abort at arbitrary moments: every recording ends with exactly one completion
// call, idle, and no chunk left; one that was not aborted in time succeeds.
TEST(Ring, AbortAtAnyMoment) {
    kvtest::TempDir tmp;
    for (int delayUs : {0, 100, 500, 1000, 3000, 10000, 30000}) {
        kvtest::Records rec;
        SetBufferSize(rec.image, 0x200000);
        SetBootImage(rec.image, tmp.WriteSized("boot.img", 1228800).c_str());
        for (int i = 0; i < 40; ++i)
            CreateFolder(rec.image, u"\\", kv::os::Utf8ToWide("dir" + std::to_string(i)).c_str());
        ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"a.bin", 6 * 1048576),
                                 kvtest::PatternRead, nullptr));
        ASSERT_TRUE(AddFile(rec.image, "\\", tmp.WriteSized("b.bin", 6 * 1048576).c_str()));
        PrepareImage(rec.image);
        kvtest::Completion done;
        ASSERT_EQ(WriteImageFile(rec.image, (tmp / "out.iso").c_str(), kvtest::Completion::Callback,
                                 &done),
                  1);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        Abort(rec.image);
        int status = done.Wait();
        WaitForRecording(rec.image);
        EXPECT_TRUE(status == 0 || status == 1) << delayUs;
        if (status == 1) {
            EXPECT_EQ(rec.image->lastError, 4) << delayUs;
        }
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(GetEngineState(rec.image), kStateIdle);
        EXPECT_EQ(rec.image->ring.queuedChunks, 0u);
    }
}

}  // namespace

namespace {

// Padding behind a file's last byte and behind the last data is zero, also when
// the chunk buffers come from memory that held other data before.
TEST(Ring, PaddingIsZero) {
    kvtest::TempDir tmp;
    {
        kvtest::Records dirty;
        ASSERT_TRUE(AddFileEntry(dirty.image, u"\\",
                                 kvtest::MemoryRecord(u"noise.bin", 20 * 1048576),
                                 kvtest::PatternRead, nullptr));
        ASSERT_EQ(dirty.WriteImage(tmp / "noise.iso"), 0);
    }
    for (int udf : {0, 1}) {
        kvtest::Records rec;
        SetUdfBridge(rec.image, udf);
        ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"one.bin", 1),
                                 kvtest::PatternRead, nullptr));
        std::string img = tmp / "one.iso";
        ASSERT_EQ(rec.WriteImage(img), 0);
        std::string data = kvtest::ReadFile(img);
        size_t at = size_t(rec.image->dataStart) * 2048;
        ASSERT_GT(data.size(), at + 1);
        EXPECT_EQ(uint8_t(data[at]), kvtest::PatternByte(0));
        size_t end = udf ? data.size() - 2048 : data.size();  // the closing anchor
        EXPECT_EQ(data.find_first_not_of('\0', at + 1), udf ? end : std::string::npos) << udf;
    }
    // No file data at all: the stream ends with the UDF structures' last chunk.
    kvtest::Records rec;
    ASSERT_TRUE(CreateFolder(rec.image, u"\\", u"only a folder"));
    std::string img = tmp / "empty.iso";
    ASSERT_EQ(rec.WriteImage(img), 0);
    std::string data = kvtest::ReadFile(img);
    size_t at = size_t(rec.image->udfStructureStart + rec.image->udfStructureSectors) * 2048;
    ASSERT_GT(data.size(), at + 2048);
    EXPECT_EQ(data.find_first_not_of('\0', at), data.size() - 2048);
}

}  // namespace
