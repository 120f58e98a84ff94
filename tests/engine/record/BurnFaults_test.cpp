// Faults while burning: a drive that is busy or slow, a medium error, an abort,
// a medium change, an unformatted DVD+RW; and burning image files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/drive/DriveList.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/Waits.h"
#include "platform/devices/DeviceTable.h"
#include "platform/devices/VirtualRecorder.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// One virtual recorder V of the kind and options given, and a source folder.
class BurnFaults : public kvtest::OneVirtualRecorder {
protected:
    void Use(const std::string& kindAndOptions) {
        OneVirtualRecorder::Use(kindAndOptions);
        tmp.Write("src/a.txt", "alpha");
        tmp.WriteSized("src/b.bin", 2 * 1048576 + 7);
    }
    // Use with a blank disc: the one of an earlier case goes.
    void UseBlank(const std::string& kindAndOptions) {
        rec.reset();
        drives.reset();
        std::remove((tmp / "disc.img").c_str());
        std::remove((tmp / "disc.img.state").c_str());
        Use(kindAndOptions);
    }
    std::shared_ptr<kv::dev::VirtualRecorder> Recorder() {
        return kv::dev::FindVirtualRecorder('V');
    }

    // Starts a burn of src; returns the completion status (-2: did not start).
    int Burn() {
        ResetCompilation(rec->image);
        if (!AddFolder(rec->image, "\\", (tmp / "src").c_str(), "*.*", 1, 0)) return -3;
        PrepareImage(rec->image);
        kvtest::Completion done;
        if (!BurnToDisc(rec->image, kvtest::Completion::Callback, &done)) return -2;
        int status = done.Wait(300);
        WaitForRecording(rec->image);
        EXPECT_EQ(done.calls, 1);
        return status;
    }
    bool Readable() {
        kvtest::RunResult r =
            kvtest::Run({"/usr/bin/python3", kvtest::Judge(), backing, tmp / "src", "--udf"});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.status == 0;
    }
    int Count(uint8_t opcode) {
        int n = 0;
        for (const auto& c : Recorder()->CommandLog()) n += c.opcode() == opcode;
        return n;
    }
};

TEST_F(BurnFaults, BusyAndLongWriteAreRetried) {
    for (const char* option : {" busy=2A:6", " longwrite=2A:6"}) {
        Use(std::string("dvd+r") + option);
        EXPECT_EQ(Burn(), 0) << option;
        EXPECT_TRUE(Readable()) << option;
    }
}

// The steps sent once per recording (the cache flush, the write parameters,
// the track reservation, each close) are sent again while the drive answers
// them busy or "long write in progress", as the writes are: the session ends
// closed and readable.
TEST_F(BurnFaults, StepsAnsweredBusyAreSentAgain) {
    for (const char* setup :
         {"dvd-r longwrite=5B:3", "dvd-r busy=5B:3", "dvd+r longwrite=5B:3", "cd-r busy=5B:3",
          "dvd-r busy=35:3", "dvd+r longwrite=35:3", "dvd-r longwrite=53:3", "dvd+r busy=55:3"}) {
        UseBlank(setup);
        EXPECT_EQ(Burn(), 0) << setup;
        EXPECT_TRUE(Readable()) << setup;
        ASSERT_EQ(ReadDiscInformation(rec->device, rec->device->discInfo, 42), 1) << setup;
        EXPECT_NE(LastSessionState(rec->device), 1) << setup << ": the session is closed";
        EXPECT_EQ(rec->device->closedAs, kClosingComplete) << setup;
    }
}

// A drive that never stops answering CLOSE TRACK/SESSION busy or not ready:
// the closing ends at its limit and the burn fails with that answer instead of
// reporting a session the disc still shows open as done.
TEST_F(BurnFaults, AClosingTheDriveNeverTakesFailsTheBurn) {
    SetRecordTimeScale(0);  // the closing's half hour of retries, at once
    for (const char* setup : {"dvd-r longwrite=5B:1000000000", "cd-r busy=5B:1000000000"}) {
        UseBlank(setup);
        EXPECT_EQ(Burn(), 1) << setup;
        EXPECT_EQ(rec->device->closedAs, kClosingUnfinished) << setup;
        ASSERT_EQ(rec->device->failedValid, 1) << setup;
        EXPECT_EQ(rec->device->failedOpcode, 0x5B) << setup;
        EXPECT_EQ(rec->device->failedBusy, std::string(setup).find("busy") != std::string::npos)
            << setup;
    }
}

TEST_F(BurnFaults, MediumErrorFailsButClosesTheSession) {
    Use("dvd+r mediumerror=200");
    EXPECT_EQ(Burn(), 1);
    EXPECT_GE(Count(0x5B), 2);  // CLOSE TRACK/SESSION: track and session
    EXPECT_EQ(GetEngineState(rec->image), kStateIdle);
    EXPECT_EQ(rec->image->lastError, 0);  // a failed write is told by the status alone
}

TEST_F(BurnFaults, AbortWhileWritingClosesAndFails) {
    Use("dvd+r");
    ResetCompilation(rec->image);
    static ImageContext* target;
    static bool aborted;
    target = rec->image;
    aborted = false;
    const kv::os::FindDataW r = imagetest::Record(u"big.bin", 40 * 1048576);
    auto cb = [](FileNode*, uint64_t offset, void* dest, uint32_t* count, void*) {
        std::memset(dest, 3, *count);
        if (offset >= 30 * 1048576 && !aborted) {
            aborted = true;
            Abort(target);
        }
    };
    SetBufferSize(rec->image, 0x200000);
    ASSERT_TRUE(AddFileEntry(rec->image, u"\\", r, cb, nullptr));
    PrepareImage(rec->image);
    kvtest::Completion done;
    ASSERT_EQ(BurnToDisc(rec->image, kvtest::Completion::Callback, &done), 1);
    EXPECT_EQ(done.Wait(300), 1);
    WaitForRecording(rec->image);
    EXPECT_EQ(rec->image->lastError, 4);
    EXPECT_GE(Count(0x5B), 2);
    // The count stays at what reached the disc.
    EXPECT_LT(GetSectorsWritten(rec->image), int(rec->image->imageSectors));
    EXPECT_GT(GetSectorsWritten(rec->image), 0);
}

TEST_F(BurnFaults, MediumChangeIsRetriedOnce) {
    Use("dvd+r mediachanged");
    EXPECT_EQ(Burn(), 0);
    EXPECT_TRUE(Readable());
}

// A DVD+RW whose state could not be read before the burn answers the first
// write with "incompatible format": it is formatted and written.
TEST_F(BurnFaults, UnformattedDvdPlusRwIsFormattedOnTheFirstWrite) {
    Use("dvd+rw busy=51:2");
    EXPECT_EQ(Burn(), 0);
    EXPECT_EQ(Count(0x04), 1);  // one FORMAT UNIT
    EXPECT_TRUE(Readable());
}

TEST_F(BurnFaults, ClosingOnlyWritesNothing) {
    Use("cd-r");
    SetFinalizeOnly(rec->image);
    Recorder()->ClearCommandLog();
    EXPECT_EQ(Burn(), 0);
    EXPECT_EQ(Count(0x2A), 0);
    EXPECT_GE(Count(0x5B), 1);
    EXPECT_EQ(rec->image->finalizeOnly, 0);
}

TEST_F(BurnFaults, BurnsAnImageFile) {
    Use("dvd+r");
    ASSERT_TRUE(AddFolder(rec->image, "\\", (tmp / "src").c_str(), "*.*", 1, 0));
    std::string img = tmp / "image.iso";
    ASSERT_EQ(rec->WriteImage(img), 0);
    kvtest::Completion done;
    ASSERT_EQ(BurnImageFile(rec->image, img.c_str(), kvtest::Completion::Callback, &done), 1);
    EXPECT_EQ(done.Wait(300), 0);
    WaitForRecording(rec->image);
    std::string image = kvtest::ReadFile(img), disc = kvtest::ReadFile(backing);
    ASSERT_GE(disc.size(), image.size());
    EXPECT_TRUE(disc.compare(0, image.size(), image) == 0);
    EXPECT_TRUE(Readable());

    EXPECT_EQ(BurnImageFile(rec->image, (tmp / "missing.iso").c_str(), kvtest::Completion::Callback,
                            &done),
              0);
    EXPECT_EQ(rec->image->lastError, 2);
    EXPECT_EQ(done.calls, 1);  // no second call
}

}  // namespace
