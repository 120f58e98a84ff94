// The pass-through transport against a virtual recorder: data directions, the
// open/close discipline of the device handle, the retry after a medium change,
// CHECK CONDITION, the drive-letter lookup and the command trace line.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/drive/CommandExecutor.h"
#include "engine/drive/DriveList.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "platform/kernel/File.h"
#include "tests/engine/drive/FakeDrive.h"
#include "tests/engine/drive/VirtualDrives.h"

namespace {

using kvtest::DevicePtr;
using kvtest::VirtualDrives;

// Runs the engine against a virtual recorder and looks at both sides: the device record dev for
// handles and errors, and the recorder's log for what arrived. Use has to be called first in each
// test, as dev and recorder are null until then.
class PassThrough : public ::testing::Test {
protected:
    void Use(const std::string& config, char letter) {
        drives_ = std::make_unique<VirtualDrives>(config);
        dev.reset(CreateDeviceContext());
        // No handle is left open after the scan and the selection, so each test begins with
        // deviceHandle null.
        dev->closeAfterCommand = 1;
        ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, nullptr), 1);
        ASSERT_EQ(SelectDriveByLetter(dev.get(), letter), 1);
        recorder = kv::dev::FindVirtualRecorder(letter);
        ASSERT_NE(recorder, nullptr);
        // Drops the commands of the scan and the selection, so that a test can count its own from
        // zero.
        recorder->ClearCommandLog();
    }

    // Declared first and therefore destroyed last, after the device record that uses the drives.
    std::unique_ptr<VirtualDrives> drives_;
    DevicePtr dev;
    std::shared_ptr<kv::dev::VirtualRecorder> recorder;
};

TEST_F(PassThrough, FlagsGiveTheDataDirection) {
    Use("V dvd+rw", 'V');
    const struct {
        // Bit 0x08 of the flags means data from the drive and bit 0x10 data to it; with neither
        // set, no data moves.
        uint8_t flags, direction;
    } cases[] = {{0x48, kv::dev::kDataIn}, {0x50, kv::dev::kDataOut}, {0x40, kv::dev::kDataNone}};
    for (auto c : cases) {
        // A TEST UNIT READY block with each direction: the recorder's log shows
        // the direction it was sent with, whatever it answers.
        CommandRequest r = NewRequest(6, c.flags, dev->data, c.flags == 0x40 ? 0 : 8);
        r.senseLength = kSenseLength;
        PassThroughSend(dev.get(), &r, 0);
    }
    auto log = recorder->CommandLog();
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log[i].direction, cases[i].direction) << i;
}

TEST_F(PassThrough, HandleIsClosedAfterEveryCommandUnlessAskedToStayOpen) {
    Use("V dvd+rw", 'V');
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    EXPECT_EQ(dev->deviceHandle, nullptr);
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    EXPECT_EQ(dev->deviceHandle, nullptr);

    // Changing the flag opens or closes nothing by itself. It is looked at when a command ends, so
    // the handle appears after the next command and, once the flag is 1 again, goes away after the
    // one following that.
    dev->closeAfterCommand = 0;
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    kv::dev::DeviceHandle* first = dev->deviceHandle;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    EXPECT_EQ(dev->deviceHandle, first) << "the open handle serves the next command";
    dev->closeAfterCommand = 1;
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    EXPECT_EQ(dev->deviceHandle, nullptr);
}

TEST_F(PassThrough, AMediumChangeIsRetriedOnceOnAFreshHandle) {
    Use("V dvd+rw", 'V');
    dev->closeAfterCommand = 0;
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    kv::dev::DeviceHandle* before = dev->deviceHandle;
    recorder->ClearCommandLog();
    kv::dev::FaultPlan f = recorder->Faults();
    // The fault hits one command: the first log entry carries the system error and the second, the
    // retry, has none.
    f.mediaChanged = true;
    recorder->SetFaults(f);

    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    // The caller sees the outcome of the retry alone, with no trace of the first error in the
    // system error or the sense data.
    EXPECT_EQ(dev->lastSystemError, 0u);
    EXPECT_EQ(dev->sense[12], 0);
    auto log = recorder->CommandLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].sysError, kv::os::kErrMediaChanged);
    EXPECT_EQ(log[1].sysError, 0u);
    EXPECT_NE(dev->deviceHandle, nullptr);
    (void)before;  // closed and reopened: the old pointer may be reused
}

// Two engines of one process on one drive: the second is refused while the
// first holds it; every command of the holder goes on its one handle.
TEST_F(PassThrough, AHeldDriveIsRefusedToAnotherRecord) {
    Use("V dvd+rw", 'V');
    DevicePtr other(CreateDeviceContext());
    other->closeAfterCommand = 1;
    ASSERT_EQ(ScanDrives(other.get(), 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(SelectDriveByLetter(other.get(), 'V'), 1);

    // Claiming a drive twice is no error, but the second call answers kClaimNone instead of
    // kClaimTaken, so the caller can tell that it did not acquire anything.
    ASSERT_EQ(ClaimDrive(dev.get()), kClaimTaken);
    EXPECT_EQ(ClaimDrive(dev.get()), kClaimNone) << "held already";
    kv::dev::DeviceHandle* held = dev->claimHandle;
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    EXPECT_EQ(dev->claimHandle, held);
    EXPECT_EQ(dev->deviceHandle, nullptr) << "no second handle beside the held one";

    // The refusal concerns the claim alone and is recorded as a busy error; the other record can
    // still send queries on a handle of its own.
    EXPECT_EQ(ClaimDrive(other.get()), kClaimRefused);
    EXPECT_EQ(other->lastSystemError, uint32_t{kv::os::kErrBusy});
    EXPECT_EQ(TestUnitReady(other.get()), 1) << "queries still work";

    // Releasing clears the held handle, and the claim that was refused above now succeeds.
    ReleaseDrive(dev.get());
    EXPECT_EQ(dev->claimHandle, nullptr);
    EXPECT_EQ(ClaimDrive(other.get()), kClaimTaken);
    ReleaseDrive(other.get());
}

TEST_F(PassThrough, CheckConditionReturnsTheSenseAndTheStatus) {
    Use("V none", 'V');  // empty tray
    CommandRequest r = NewRequest(6, kFlagsNoData);
    r.senseLength = kSenseLength;
    // The drive did answer, so this is a failed request with sense data (key 2, not ready) and not
    // a system error; lastSystemError stays 0.
    EXPECT_EQ(PassThroughSend(dev.get(), &r, 0), kRequestFailed);
    EXPECT_EQ(r.status, kRequestFailed);
    EXPECT_EQ(r.targetStatus, 0x02);
    EXPECT_EQ(r.senseArea[2] & 0x0F, 2);
    EXPECT_EQ(r.senseArea[12], 0x3A);
    EXPECT_EQ(r.senseArea[13], 0x00);
    EXPECT_EQ(dev->lastSystemError, 0u);

    EXPECT_EQ(IsDriveReady(dev.get()), 0);
    // 0x3A * 256 + 0 = 14848, the additional sense code and its qualifier in one number.
    EXPECT_EQ(dev->driveError, 14848);
    EXPECT_EQ(GetMediaType(dev.get()), 0);
}

TEST_F(PassThrough, AnUnknownLetterFailsWithASystemError) {
    Use("V dvd+rw", 'V');
    // Takes effect because no handle is open after Use: the next command has to open the drive by
    // its letter, and there is no Q.
    dev->driveLetter = 'Q';
    EXPECT_EQ(TestUnitReady(dev.get()), 0);
    EXPECT_NE(dev->lastSystemError, 0u);
}

TEST_F(PassThrough, FindDriveLetterMatchesTheAddressOfTheEntryBeingFilled) {
    Use("D cd-r address=0:1:0; F dvd+rw address=2:5:1", 'F');
    // A count of 0 makes drives[0] the entry being filled, whose adapter, target and LUN are the
    // address looked up.
    dev->driveCount = 0;
    dev->drives[0] = DriveEntry{'?', 2, 5, 1, {}};
    EXPECT_EQ(FindDriveLetter(dev.get()), 'F');
    dev->drives[0] = DriveEntry{'?', 0, 1, 0, {}};
    EXPECT_EQ(FindDriveLetter(dev.get()), 'D');
    dev->drives[0] = DriveEntry{'?', 0, 2, 0, {}};
    // No device has the address 0:2:0, and 0x81 is the answer for that. The cast matters where
    // char is signed: there the returned value is -127, which would not equal the int 129.
    EXPECT_EQ(FindDriveLetter(dev.get()), static_cast<char>(0x81));
}

TEST_F(PassThrough, TraceLineOfTestUnitReady) {
    Use("V dvd+rw address=1:0:0", 'V');
    std::string log = drives_->home() + "/tur.elg";
    // Opened after Use, so the scan's commands are not in the log, and closed before the file is
    // read, so the text is complete.
    ASSERT_EQ(OpenTraceLog(log.c_str()), 1);
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    CloseTraceLog();
    std::string text = kvtest::ReadFile(log);
    std::regex line(
        "Version : 1\\.21 \\(Date: Nov 11 2005\\) \n"
        "[0-5][0-9]:[0-5][0-9]:[0-9]{3} TEST UNIT READY        \\(00\\) \\{40:06\\} - 1:0:0 <01> "
        "\\[00000\\] (00 ){15}\\| 00:00, 0\n");
    // The whole file has to match, which means the version line and exactly one command line. The
    // pattern leaves the time open; {40:06} shows the no-data flags and the six-byte command
    // block.
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
