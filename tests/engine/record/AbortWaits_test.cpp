// An abort reaches the waits of a recording and of an erase on a drive that
// never stops answering "in progress", and the closing after it keeps to its
// own bounded time instead of the closing's half-hour limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/drive/DriveList.h"
#include "engine/record/Erase.h"
#include "platform/devices/DeviceTable.h"
#include "platform/devices/FaultPlan.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/record/RecordFixture.h"

namespace {

class AbortWaits : public ::testing::Test {
protected:
    kvtest::FastWaits fast;
    std::unique_ptr<kvtest::VirtualDrives> drives;
    kvtest::Records rec;

    std::shared_ptr<kv::dev::VirtualRecorder> Use(const std::string& config) {
        // An earlier recorder goes first: its handle, then its environment.
        CloseDeviceHandle(rec.device);
        drives.reset();
        drives = std::make_unique<kvtest::VirtualDrives>(config);
        EXPECT_EQ(ScanDrives(rec.device, 0, nullptr, 0, nullptr), 1);
        EXPECT_EQ(SelectDriveByLetter(rec.device, 'V'), 1);
        return kv::dev::FindVirtualRecorder('V');
    }
    // Waits until the recorder has received `n` commands of `opcode` (from
    // entry `from` of its log on).
    static bool Received(kv::dev::VirtualRecorder& r, uint8_t opcode, size_t n, size_t from = 0) {
        for (int i = 0; i < 3000; ++i) {
            if (Count(r.CommandLog(), opcode, from) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Commands of `opcode` in the log from entry `from` on.
    static size_t Count(const std::vector<kv::dev::LoggedCommand>& log, uint8_t opcode,
                        size_t from) {
        return std::count_if(log.begin() + std::min(from, log.size()), log.end(),
                             [&](const auto& c) { return c.opcode() == opcode; });
    }
};

// Abort while every WRITE is answered 04/08; from then on READ DISC
// INFORMATION, which the closing polls, is answered 04/08 too.
TEST_F(AbortWaits, AnAbortEndsTheWriteRetriesAndTheClosingKeepsToItsTime) {
    auto recorder = Use("V dvd+r longwrite=2A:100000000");
    ResetCompilation(rec.image);
    ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"a.bin", 1 << 20),
                             kvtest::PatternRead, nullptr));
    PrepareImage(rec.image);
    kvtest::Completion done;
    ASSERT_EQ(BurnToDisc(rec.image, kvtest::Completion::Callback, &done), 1);
    ASSERT_TRUE(Received(*recorder, 0x2A, 3));

    kv::dev::FaultPlan f = recorder->Faults();
    f.opcodeFaults.push_back({0x51, kv::dev::FaultPlan::Answer::LongWrite, 100000000});
    recorder->SetFaults(f);
    const size_t at = recorder->CommandLog().size();
    Abort(rec.image);
    ASSERT_EQ(done.Wait(300), 1);
    WaitForRecording(rec.image);
    EXPECT_EQ(rec.image->lastError, 4);

    const auto log = recorder->CommandLog();
    EXPECT_LE(Count(log, 0x2A, at), 2u) << "the retries stop at the abort";
    EXPECT_GE(Count(log, 0x5B, at), 1u) << "the closing steps ran";
    // One poll every 5 s of the closing's minute, not of its half hour.
    EXPECT_LE(Count(log, 0x51, at), kClosingAfterStopLimitMs / 5000 + 2);
}

// Abort while the set-up waits, before anything is written: for the format of
// a blank DVD+RW that never ends, and for a drive that answers READ DISC
// INFORMATION with BUSY for ever. The start call returns at once, failed with
// error 4, and no WRITE is sent.
TEST_F(AbortWaits, AnAbortEndsTheSetUpsWaits) {
    for (const char* config : {"V dvd+rw inprogress=04:100000000", "V dvd+rw busy=51:100000000"}) {
        auto recorder = Use(config);
        ResetCompilation(rec.image);
        ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"a.bin", 1 << 20),
                                 kvtest::PatternRead, nullptr));
        PrepareImage(rec.image);
        kvtest::Completion done;
        int started = -1;
        const size_t at = recorder->CommandLog().size();
        std::thread start(
            [&] { started = BurnToDisc(rec.image, kvtest::Completion::Callback, &done); });
        ASSERT_TRUE(Received(*recorder, 0x51, 4, at)) << config;
        Abort(rec.image);
        start.join();
        EXPECT_EQ(started, 0) << config;
        EXPECT_EQ(rec.image->lastError, 4) << config;
        EXPECT_EQ(Count(recorder->CommandLog(), 0x2A, 0), 0u) << config;
        EXPECT_EQ(done.calls, 0) << config;
    }
}

// Abort while the ring is first filled from a slow source (here a file whose
// reads take 20 ms a chunk: 20 s for the ring): the start call fails with
// error 4 at once, nothing is written, and no completion call comes.
TEST_F(AbortWaits, AnAbortEndsTheFillingOfTheRingBeforeTheFirstWrite) {
    auto recorder = Use("V dvd+r");
    ResetCompilation(rec.image);
    const auto slowRead = [](FileNode* f, uint64_t offset, void* dest, uint32_t* count, void* u) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kvtest::PatternRead(f, offset, dest, count, u);
    };
    ASSERT_TRUE(AddFileEntry(rec.image, u"\\", kvtest::MemoryRecord(u"slow.bin", 64u << 20),
                             slowRead, nullptr));
    PrepareImage(rec.image);
    kvtest::Completion done;
    int started = -1;
    std::thread start(
        [&] { started = BurnToDisc(rec.image, kvtest::Completion::Callback, &done); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto stoppedAt = std::chrono::steady_clock::now();
    Abort(rec.image);
    start.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(5))
        << "the ring is not filled first";
    EXPECT_EQ(started, 0);
    EXPECT_EQ(rec.image->lastError, 4);
    EXPECT_EQ(Count(recorder->CommandLog(), 0x2A, 0), 0u);
    EXPECT_EQ(done.calls, 0);
}

// Abort while the drive blanks "for ever": the erase fails within its next
// look at the request.
TEST_F(AbortWaits, AnAbortEndsTheWaitForABlank) {
    auto recorder = Use("V cd-rw inprogress=A1:100000000");
    kvtest::Completion done;
    ASSERT_EQ(EraseDisc(rec.device, 1, kvtest::Completion::Callback, &done), 1);
    ASSERT_TRUE(Received(*recorder, 0x51, 2));
    const size_t at = recorder->CommandLog().size();
    EXPECT_TRUE(AbortErase(rec.device));
    EXPECT_EQ(done.Wait(300), 1);
    WaitForErase(rec.device);
    EXPECT_LE(Count(recorder->CommandLog(), 0x51, at), 2u);
    EXPECT_FALSE(AbortErase(rec.device)) << "nothing runs any more";
}

}  // namespace
