// Erasing discs in virtual recorders: what each kind of disc holds afterwards,
// the commands sent, the one completion call, the erase state, and drives that
// reject, stay busy or never become ready.
#include "engine/record/Erase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "engine/drive/DriveList.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/image/SessionImport.h"
#include "engine/record/Waits.h"
#include "engine/udf/UdfDescriptors.h"
#include "platform/kernel/ByteOrder.h"
#include "tests/engine/drive/FakeDrive.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/record/RecordFixture.h"

namespace {

using kv::dev::LoggedCommand;
using kv::dev::MediumKind;

constexpr uint32_t kImageBlocks = 64;

// An image of 64 blocks of 0xA5 holding a primary volume descriptor at block 16
// that gives the volume's size, as an ISO 9660 session does.
std::string VolumeImage(const kvtest::TempDir& dir) {
    std::string bytes(kImageBlocks * 2048, '\xA5');
    char* pvd = &bytes[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    pvd[80] = static_cast<char>(kImageBlocks);
    pvd[81] = pvd[82] = pvd[83] = 0;
    return dir.Write("volume.iso", bytes);
}

// The volume image of 300 blocks with a UDF anchor in block 256, where the UDF
// bridge puts it.
std::string AnchoredVolumeImage(const kvtest::TempDir& dir) {
    std::string bytes(300 * 2048, '\xA5');
    std::memcpy(bytes.data(), kvtest::ReadFile(VolumeImage(dir)).data(), kImageBlocks * 2048);
    auto* anchor = reinterpret_cast<uint8_t*>(&bytes[256 * 2048]);
    std::memset(anchor, 0, 2048);
    UdfMakeTag(anchor, kUdfTagAnchor, 496, 256);
    return dir.Write("anchored.iso", bytes);
}

// Virtual recorder V holding `kind`, scanned and selected, with an image record
// bound to its device record as the engine binds them.
struct Rig {
    explicit Rig(const std::string& kind) : drives("V " + kind) {
        dev->closeAfterCommand = 1;
        selected = ScanDrives(dev, 0, nullptr, 0, nullptr) && SelectDriveByLetter(dev, 'V');
        recorder = kv::dev::FindVirtualRecorder('V');
    }
    ~Rig() { WaitForErase(dev); }

    // Puts in a disc of `kind` that holds the volume image.
    bool InsertVolume(MediumKind kind) { return recorder->Insert(kind, VolumeImage(tmp)); }
    bool InsertAnchoredVolume(MediumKind kind) {
        return recorder->Insert(kind, AnchoredVolumeImage(tmp));
    }
    // Replaces the faults with the options given ("busy=A1:2 inprogress=51:3").
    void Inject(const std::string& options) {
        kv::dev::FaultPlan plan;
        std::istringstream words(options);
        for (std::string w; words >> w;) ASSERT_TRUE(kv::dev::ParseFaultOption(w, &plan)) << w;
        recorder->SetFaults(plan);
    }
    // Erases and waits for the thread to end; the completion status, or -2 when
    // the erase did not start.
    int Erase(int quick) {
        recorder->ClearCommandLog();
        if (!EraseDisc(dev, quick, kvtest::Completion::Callback, &done)) return -2;
        int status = done.Wait(120);
        WaitForErase(dev);
        return status;
    }
    int EngineState() { return GetEngineState(rec.image); }

    kvtest::VirtualDrives drives;
    kvtest::TempDir tmp;
    kvtest::Records rec;
    DeviceContext* dev = rec.device;
    bool selected = false;
    std::shared_ptr<kv::dev::VirtualRecorder> recorder;
    kvtest::Completion done;
};

std::vector<LoggedCommand> Sent(Rig& v, uint8_t op) {
    std::vector<LoggedCommand> out;
    for (const auto& c : v.recorder->CommandLog())
        if (c.opcode() == op) out.push_back(c);
    return out;
}
int Count(Rig& v, uint8_t op) {
    return static_cast<int>(Sent(v, op).size());
}
// Commands of opcode `op` sent after the last command of opcode `after`.
int CountAfter(Rig& v, uint8_t after, uint8_t op) {
    int n = 0;
    for (const auto& c : v.recorder->CommandLog()) {
        if (c.opcode() == after) n = 0;
        if (c.opcode() == op) ++n;
    }
    return n;
}

uint32_t Lba(const LoggedCommand& c) {
    return kv::os::GetBe32(&c.cdb[2]);
}

// The erase's writes: `n` writes of 32 blocks from block 0 on, in order.
void ExpectZeroWrites(Rig& v, size_t n) {
    auto writes = Sent(v, 0x2A);
    ASSERT_EQ(writes.size(), n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(Lba(writes[i]), i * 32);
        EXPECT_EQ(writes[i].cdb[8], 32);
        EXPECT_EQ(writes[i].transferLength, 65536u);
    }
}

bool BlocksAreZero(DeviceContext* dev, uint32_t first, uint32_t count) {
    std::vector<uint8_t> buf(32 * 2048);
    for (uint32_t lba = first; lba < first + count; lba += 32) {
        if (!Read10(dev, lba, 32, buf.data())) return false;
        for (uint8_t b : buf)
            if (b != 0) return false;
    }
    return true;
}

// Erases the disc of a recorder `kind` with the faults given and checks what
// every erase owes: one completion call with `status`, and the state back to 0.
// Returns the rig for the checks of the case.
std::unique_ptr<Rig> EraseWithFaults(const char* kind, const char* faults, int quick, int status) {
    auto v = std::make_unique<Rig>(kind);
    EXPECT_TRUE(v->selected);
    v->Inject(faults);
    EXPECT_EQ(v->Erase(quick), status);
    EXPECT_EQ(v->done.calls, 1);
    EXPECT_EQ(v->EngineState(), 0);
    return v;
}

class Erase : public ::testing::Test {
protected:
    // The 5 s polls last 50 ms, the 100 ms retries 1 ms.
    void SetUp() override { SetRecordTimeScale(1); }
    void TearDown() override { SetRecordTimeScale(100); }
};

TEST_F(Erase, QuickEraseLeavesAnEmptyDisc) {
    const struct {
        const char* name;
        MediumKind kind;
        int mediaBefore, mediaAfter;
        size_t writes;  // blocks overwritten / 32; 0 for a BLANK
    } cases[] = {
        {"cd-rw", MediumKind::CdRw, 3, 3, 0},
        {"dvd-rw", MediumKind::DvdRwSequential, 9, 9, 0},
        // Blanking takes a restricted-overwrite DVD-RW back to sequential recording.
        {"dvd-rw-ro", MediumKind::DvdRwRestricted, 8, 9, 0},
        {"dvd+rw", MediumKind::DvdPlusRw, 10, 10, 16},
        {"dvd-ram", MediumKind::DvdRam, 6, 6, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig v("none");
        ASSERT_TRUE(v.selected);
        ASSERT_TRUE(v.InsertVolume(c.kind));
        ASSERT_EQ(GetMediaType(v.dev), c.mediaBefore);
        ASSERT_EQ(ReadVolumeSize(v.dev), int(kImageBlocks));

        EXPECT_EQ(v.Erase(1), 0);
        EXPECT_EQ(v.done.calls, 1);
        EXPECT_EQ(v.dev->eraseState, 0);
        EXPECT_EQ(v.EngineState(), 0);
        EXPECT_EQ(GetMediaType(v.dev), c.mediaAfter);
        EXPECT_EQ(ReadVolumeSize(v.dev), 0) << "no file system is left";

        if (c.writes == 0) {
            auto blank = Sent(v, 0xA1);
            ASSERT_EQ(blank.size(), 1u);
            EXPECT_EQ(blank[0].cdb[1], 0x11) << "immediate, minimal blank";
            EXPECT_GE(CountAfter(v, 0xA1, 0x51), 1) << "polled until done";
            EXPECT_TRUE(v.recorder->Disc().blank());
            ASSERT_EQ(ReadDiscInformation(v.dev, v.dev->discInfo, 66), 1);
            EXPECT_EQ(DiscStatus(v.dev), 0);
            EXPECT_EQ(GetSessionCount(v.dev), 0);
            EXPECT_EQ(IsDiscWritable(v.dev), 1);
        } else {
            ExpectZeroWrites(v, c.writes);
            EXPECT_EQ(CountAfter(v, 0x2A, 0x35), 1) << "cache flushed after the writes";
            EXPECT_EQ(Count(v, 0xA1), 0);
            EXPECT_TRUE(BlocksAreZero(v.dev, 0, uint32_t(c.writes) * 32));
            EXPECT_TRUE(v.recorder->Disc().formatted);
        }
        if (c.kind == MediumKind::DvdPlusRw) {
            EXPECT_EQ(Count(v, 0x04), 1) << "formatted first";
            auto close = Sent(v, 0x5B);
            ASSERT_EQ(close.size(), 1u);
            EXPECT_EQ(close[0].cdb[1], 0) << "not immediate";
            EXPECT_EQ(close[0].cdb[2], 3) << "compatible closure";
        }
    }
}

TEST_F(Erase, QuickEraseFormatsABlankDvdPlusRw) {
    Rig v("dvd+rw");
    ASSERT_TRUE(v.selected);
    ASSERT_FALSE(v.recorder->Disc().formatted);
    EXPECT_EQ(v.Erase(1), 0);
    EXPECT_TRUE(v.recorder->Disc().formatted);
    ExpectZeroWrites(v, 16);
    EXPECT_EQ(GetFreeBlocks(v.dev), 2295104);
}

TEST_F(Erase, FullEraseBlanksOrFormatsTheWholeDisc) {
    {
        Rig v("none");
        ASSERT_TRUE(v.InsertVolume(MediumKind::CdRw));
        EXPECT_EQ(v.Erase(0), 0);
        auto blank = Sent(v, 0xA1);
        ASSERT_EQ(blank.size(), 1u);
        EXPECT_EQ(blank[0].cdb[1], 0x10) << "immediate, whole disc";
        EXPECT_TRUE(v.recorder->Disc().blank());
    }
    {
        Rig v("none");
        ASSERT_TRUE(v.InsertVolume(MediumKind::DvdRam));
        EXPECT_EQ(v.Erase(0), 0);
        auto format = Sent(v, 0x04);
        ASSERT_EQ(format.size(), 1u);
        EXPECT_EQ(format[0].cdb[1], 0x11) << "format data, format code 1";
        EXPECT_EQ(format[0].transferLength, 12u);
        EXPECT_GE(CountAfter(v, 0x04, 0x00), 1) << "polled with TEST UNIT READY";
        EXPECT_EQ(Count(v, 0x2A), 0);
        EXPECT_EQ(v.recorder->Disc().extent, 0u);
        EXPECT_EQ(ReadVolumeSize(v.dev), 0);
        EXPECT_EQ(GetFreeBlocks(v.dev), 2236704);
    }
}

TEST_F(Erase, FullEraseOverwritesAWholeDvdPlusRw) {
    Rig v("none");
    ASSERT_TRUE(v.InsertVolume(MediumKind::DvdPlusRw));
    ASSERT_EQ(EraseDisc(v.dev, 0, kvtest::Completion::Callback, &v.done), 1);
    // What GetEngineState reports while the thread runs: 2, then 3 while the
    // zeros are written.
    std::set<int> seen{v.EngineState()};
    EXPECT_EQ(*seen.begin(), kEraseRunning);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(v.done.m);
            if (v.done.calls != 0) break;
        }
        seen.insert(v.EngineState());
        kv::os::SleepMs(1);
    }
    WaitForErase(v.dev);
    EXPECT_EQ(v.done.status, 0);
    EXPECT_EQ(v.done.calls, 1);
    EXPECT_TRUE(seen.count(kEraseOverwriting));
    EXPECT_EQ(v.EngineState(), 0);
    auto writes = Sent(v, 0x2A);
    ASSERT_EQ(writes.size(), 71000u);
    EXPECT_EQ(Lba(writes.back()), 2272000u - 32);
    EXPECT_EQ(Count(v, 0x5B), 0);
    EXPECT_EQ(v.recorder->Disc().extent, 2272000u);
    EXPECT_TRUE(BlocksAreZero(v.dev, 0, kImageBlocks));
}

TEST_F(Erase, DvdPlusRwIsLeftAloneForOtherEraseKinds) {
    Rig v("none");
    ASSERT_TRUE(v.InsertVolume(MediumKind::DvdPlusRw));
    EXPECT_EQ(v.Erase(2), 0);
    EXPECT_EQ(Count(v, 0x04), 0);
    EXPECT_EQ(Count(v, 0x2A), 0);
    EXPECT_EQ(ReadVolumeSize(v.dev), int(kImageBlocks));
}

// Every failure: one completion call with status 1, and the state back to 0.
TEST_F(Erase, RejectedCommandsFailOnce) {
    const struct {
        const char* kind;
        const char* faults;
        int quick;
        int writes;       // WRITE (10) commands expected
        bool flushAfter;  // SYNCHRONIZE CACHE after the failed write
    } cases[] = {
        // A CD-R cannot be blanked.
        {"cd-r", "", 1, 0, false},
        {"cd-r", "", 0, 0, false},
        // A DVD-RAM format the drive refuses (a format still running).
        {"dvd-ram", "formatting=04:1", 0, 0, false},
        {"dvd+rw", "formatting=04:1", 0, 0, false},
        // A write that fails ends the overwrite; the cache is still flushed.
        {"dvd-ram", "mediumerror=100", 1, 4, true},
        {"dvd+rw", "mediumerror=0", 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.faults);
        auto v = EraseWithFaults(c.kind, c.faults, c.quick, 1);
        EXPECT_EQ(Count(*v, 0x2A), c.writes);
        EXPECT_EQ(CountAfter(*v, 0x2A, 0x35), c.flushAfter ? 1 : 0);
    }
}

// An erase that stops half-way (here a write error) leaves a disc that is what
// it was or shows no file system at all: never one whose UDF anchor outlived
// the descriptors, which readers see as empty but a burn would not write over.
TEST_F(Erase, AnEraseThatStopsLeavesNoAnchorBehindTheDescriptors) {
    const struct {
        MediumKind kind;
        const char* faults;
        int quick;
        bool before;  // the disc still holds its volume, anchor aside
    } cases[] = {
        {MediumKind::BdReDl, "mediumerror=100", 1, false},
        {MediumKind::DvdPlusRw, "mediumerror=200", 0, false},
        {MediumKind::DvdRam, "mediumerror=40", 1, false},
        // The zeros over the descriptors failed: the volume reads as before.
        {MediumKind::BdReDl, "mediumerror=16", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        Rig v("none");
        ASSERT_TRUE(v.selected);
        ASSERT_TRUE(v.InsertAnchoredVolume(c.kind));
        ASSERT_EQ(UdfAnchorBlocks(v.dev, 0), std::vector<uint32_t>{256});
        v.Inject(c.faults);
        EXPECT_EQ(v.Erase(c.quick), 1);
        v.Inject("");
        EXPECT_TRUE(UdfAnchorBlocks(v.dev, 0).empty());
        EXPECT_EQ(HoldsFileSystem(v.dev, 0), c.before);
        EXPECT_EQ(ReadVolumeSize(v.dev), c.before ? int(kImageBlocks) : 0);
    }
}

// A UDF anchor in the disc's last block (another program's UDF volume) goes
// with a quick erase as well, though the zeros cover only the disc's start.
TEST_F(Erase, QuickEraseTakesTheAnchorAtTheDiscsEnd) {
    Rig v("none");
    ASSERT_TRUE(v.InsertAnchoredVolume(MediumKind::BdRe));
    std::vector<uint8_t> anchor(2048);
    const uint32_t last = uint32_t(GetFormattedCapacity(v.dev)) - 1;
    UdfMakeTag(anchor.data(), kUdfTagAnchor, 496, last);
    ASSERT_EQ(Write10(v.dev, last, 1, anchor.data(), 2048), 1);
    ASSERT_EQ(UdfAnchorBlocks(v.dev, 0), (std::vector<uint32_t>{256, last}));
    EXPECT_EQ(v.Erase(1), 0);
    EXPECT_TRUE(UdfAnchorBlocks(v.dev, 0).empty());
    EXPECT_FALSE(HoldsFileSystem(v.dev, 0));
}

// BUSY is not a refusal, and a drive still busy with the blank or format is
// asked again: each erase ends as if nothing had happened.
TEST_F(Erase, BusyAndInProgressAnswersAreRetried) {
    const struct {
        const char* kind;
        const char* faults;
        int quick;
        uint8_t after, op;  // commands `op` sent after the last `after` ...
        int count;          // ... this many
    } cases[] = {
        {"cd-rw", "inprogress=A1:3", 1, 0xA1, 0x51, 4},
        {"cd-rw", "busy=51:2", 1, 0xA1, 0x51, 3},
        {"cd-rw", "busy=A1:2", 1, 0xBB, 0xA1, 3},
        {"dvd-ram", "busy=2A:2", 1, 0xBB, 0x2A, 130},
        {"dvd-ram", "longwrite=2A:3", 1, 0xBB, 0x2A, 131},
        {"dvd-ram", "inprogress=04:2", 0, 0x04, 0x00, 3},
        {"dvd-ram", "busy=04:2", 0, 0xBB, 0x04, 3},
        // Three polls, then the look for UDF anchors before the zeros.
        {"dvd+rw", "inprogress=04:2", 1, 0x04, 0x51, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.faults);
        auto v = EraseWithFaults(c.kind, c.faults, c.quick, 0);
        EXPECT_EQ(CountAfter(*v, c.after, c.op), c.count);
    }
}

// With the sleeps scaled to nothing, a drive that never becomes ready ends the
// erase with status 1 once the limits are spent.
TEST_F(Erase, ADriveThatNeverBecomesReadyFails) {
    SetRecordTimeScale(0);
    constexpr int kPolls = kEraseWaitLimitMs / kErasePollMs;
    constexpr int kAttempts = kEraseRetryLimitMs / kEraseRetryMs + 1;
    const struct {
        const char* kind;
        const char* faults;
        int quick;
        uint8_t op;
        int count;
    } cases[] = {
        {"cd-rw", "inprogress=A1:1000000", 1, 0x51, kPolls},
        {"cd-rw", "busy=A1:1000000", 1, 0xA1, kAttempts},
        {"dvd-ram", "inprogress=04:1000000", 0, 0x00, kPolls},
        {"dvd-ram", "longwrite=2A:1000000", 1, 0x2A, kAttempts},
        {"dvd+rw", "inprogress=04:1000000", 0, 0x51, kPolls},
        {"dvd+rw", "inprogress=04:1000000", 1, 0x51, kPolls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.faults);
        auto start = std::chrono::steady_clock::now();
        auto v = EraseWithFaults(c.kind, c.faults, c.quick, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(Count(*v, c.op), c.count);
        if (c.op != 0x2A) {
            EXPECT_EQ(Count(*v, 0x2A), 0) << "nothing written";
        }
    }
}

TEST_F(Erase, OneEraseAtATime) {
    Rig v("cd-rw");
    ASSERT_TRUE(v.selected);
    v.Inject("inprogress=A1:20");  // about a second of polls
    ASSERT_EQ(EraseDisc(v.dev, 1, kvtest::Completion::Callback, &v.done), 1);
    EXPECT_EQ(v.EngineState(), kEraseRunning);

    kvtest::Completion second;
    EXPECT_EQ(EraseDisc(v.dev, 0, kvtest::Completion::Callback, &second), 0);
    EXPECT_EQ(v.done.Wait(), 0);
    WaitForErase(v.dev);
    EXPECT_EQ(v.done.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(Count(v, 0xA1), 1);
    EXPECT_EQ(v.EngineState(), 0);

    // Once it has ended the next one starts.
    kvtest::Completion third;
    ASSERT_EQ(EraseDisc(v.dev, 1, kvtest::Completion::Callback, &third), 1);
    EXPECT_EQ(third.Wait(), 0);
    EXPECT_EQ(v.done.calls, 1);
}

}  // namespace

// A drive that holds a DVD-RAM (current profile 0012h) and answers FORMAT UNIT
// as told: the parameter list as it reaches the drive, and a real refusal.
TEST_F(Erase, DvdRamFullFormatOnAScriptedDrive) {
    const uint8_t kList[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x22,
                               0x21, 0x20, 0x00, 0x00, 0x08, 0x00};
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "accepted");
        kvtest::Records rec;
        kvtest::FakeDrive drive(rec.device);
        drive.handler = [refuse](const kvtest::SentCommand& c) {
            if (c.op() == 0x46) return kvtest::FakeReply::Ok(kvtest::Answer(112, {{7, 0x12}}));
            if (c.op() == 0x04 && refuse) return kvtest::FakeReply::Check(0x05, 0x26, 0x00);
            return kvtest::FakeReply::Ok();
        };
        kvtest::Completion done;
        ASSERT_EQ(EraseDisc(rec.device, 0, kvtest::Completion::Callback, &done), 1);
        EXPECT_EQ(done.Wait(), refuse ? 1 : 0);
        WaitForErase(rec.device);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(GetEngineState(rec.image), 0);

        std::vector<uint8_t> ops = drive.ops();
        auto format = std::find(ops.begin(), ops.end(), 0x04);
        ASSERT_NE(format, ops.end());
        const kvtest::SentCommand& f = drive.sent[format - ops.begin()];
        EXPECT_EQ(f.cdb[1], 0x11);
        ASSERT_EQ(f.dataOut.size(), 12u);
        EXPECT_TRUE(std::equal(f.dataOut.begin(), f.dataOut.end(), kList));
        // Accepted: polled with TEST UNIT READY until ready; refused: nothing follows.
        EXPECT_EQ(std::count(format, ops.end(), 0x00), refuse ? 0 : 1);
        EXPECT_EQ(ops.back(), refuse ? 0x04 : 0x00);
    }
}
