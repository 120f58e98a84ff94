// The command executor over a scripted drive: trace lines, sense bookkeeping and
// the drive-side error code.
#include "engine/drive/CommandExecutor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/drive/StatusQueries.h"
#include "tests/engine/drive/FakeDrive.h"

namespace {

using kvtest::DevicePtr;

// Each of the 256 codes has either an empty name or one of exactly 22 characters, which keeps the
// fields after the name in the same column of a trace line.
TEST(CommandNames, NamesArePaddedTo22CharactersAndUnknownCodesAreEmpty) {
    DevicePtr dev(CreateDeviceContext());
    EXPECT_STREQ(dev->commandNames[0x00], "TEST UNIT READY       ");
    EXPECT_STREQ(dev->commandNames[0x23], "READ FORMAT CAPACITIES");
    EXPECT_STREQ(dev->commandNames[0x4A], "GET EVENT/STATUS NOTIF");
    EXPECT_STREQ(dev->commandNames[0xBF], "SEND DVD STRUCTURE    ");
    EXPECT_STREQ(dev->commandNames[0x5E], "");
    int named = 0;
    for (int code = 0; code < 256; ++code) {
        size_t len = strlen(dev->commandNames[code]);
        ASSERT_TRUE(len == 0 || len == 22) << code;
        named += len != 0;
    }
    // A name added to or removed from the table has to change this count too.
    EXPECT_EQ(named, 51);
    EXPECT_EQ(dev->deviceHandle, nullptr);
}

// Only minute, second and millisecond are set, as a trace line shows nothing else of the time:
// At(7, 5, 42) prints as 07:05:042. The other fields stay zero.
kv::os::CalendarTime At(int minute, int second, int ms) {
    kv::os::CalendarTime t{};
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    t.milliseconds = static_cast<uint16_t>(ms);
    return t;
}

// The number in round brackets is CDB byte 0, and the fifteen bytes after the data length are CDB
// bytes 1 to 15. With the pass-through argument true the line ends in the system error, here ",
// 0".
TEST(CommandTrace, TestUnitReadyThroughPassThrough) {
    CommandRequest r{};
    r.cdbLength = 6;
    r.flags = 0x40;
    r.status = 1;
    r.hostAdapter = 1;
    EXPECT_EQ(FormatCommandTrace(r, "TEST UNIT READY       ", At(7, 5, 42), true, 0),
              "07:05:042 TEST UNIT READY        (00) {40:06} - 1:0:0 <01> [00000] "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 00:00, 0\n");
}

// The length is printed in hex, so 16 * 2048 = 32768 bytes show as [08000]. Each byte holds the
// low part of its index, so the dump must run from 00 to 63 and stop there, however long the
// buffer is.
TEST(CommandTrace, ReadOf16SectorsShowsTheFirst100DataBytesOnly) {
    alignas(4) static uint8_t buf[16 * 2048];
    for (size_t i = 0; i < sizeof(buf); ++i) buf[i] = static_cast<uint8_t>(i);
    CommandRequest r{};
    r.cdbLength = 10;
    r.flags = 0x48;
    r.status = 1;
    r.cdb[0] = 0x28;
    r.cdb[5] = 0x10;
    r.cdb[8] = 0x10;
    r.dataAddress = buf;
    r.dataLength = sizeof(buf);
    std::string line = FormatCommandTrace(r, "READ (10)             ", At(0, 0, 0), false, 0);
    std::string want =
        "00:00:000 READ (10)              (28) {48:0a} - 0:0:0 <01> [08000] "
        "00 00 00 00 10 00 00 10 00 00 00 00 00 00 00 | ";
    for (int i = 0; i < 100; ++i) {
        char b[4];
        snprintf(b, sizeof(b), "%02x ", i);
        want += b;
    }
    want += "00:00\n";  // ASPI: no system error
    EXPECT_EQ(line, want);
}

// The buffer is aligned to 8, so adding 2 leaves it off a 4-byte boundary, while the 4-byte
// aligned buffer of the read test gets no prefix. The empty name adds no padding, hence the two
// blanks before (00).
TEST(CommandTrace, UnalignedBufferStartsTheLineWithItsAddress) {
    alignas(8) static uint8_t buf[16];
    CommandRequest r{};
    r.cdbLength = 10;
    r.flags = 0x48;
    r.dataAddress = buf + 2;
    r.dataLength = 2;
    r.senseArea[12] = 0x3A;
    r.status = 4;
    std::string line = FormatCommandTrace(r, "", At(59, 59, 999), true, 1117);
    std::string prefix = "---> " + std::to_string(reinterpret_cast<intptr_t>(buf + 2)) + " ";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix);
    EXPECT_EQ(line.substr(prefix.size()),
              "59:59:999  (00) {48:0a} - 0:0:0 <04> [00002] "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 00 00 3a:00, 1117\n");
}

class Executor : public ::testing::Test {
protected:
    DevicePtr dev{CreateDeviceContext()};
    // The fake drive is given the raw pointer of the context, so it is declared after it: members
    // are built in this order and destroyed in the reverse one.
    kvtest::FakeDrive drive{dev.get()};
};

// NewRequest is not given the device, so adapter, target and LUN can only come from
// ExecuteCommand, which fills them into the caller's request.
TEST_F(Executor, CompletesTheRequestWithTheCurrentDrivesAddress) {
    dev->hostAdapter = 2;
    dev->target = 3;
    dev->lun = 1;
    CommandRequest r = NewRequest(6, kFlagsNoData);
    EXPECT_EQ(ExecuteCommand(dev.get(), &r), 1);
    EXPECT_EQ(r.command, 2);
    EXPECT_EQ(r.hostAdapter, 2);
    EXPECT_EQ(r.target, 3);
    EXPECT_EQ(r.lun, 1);
    EXPECT_EQ(r.senseLength, 24);
}

TEST_F(Executor, WaitsForAPendingRequest) {
    drive.handler = [](const kvtest::SentCommand&) {
        kvtest::FakeReply r = kvtest::FakeReply::Ok();
        r.pending = true;
        return r;
    };
    // The result must be that of the finished request, not of the first "pending" answer.
    EXPECT_EQ(TestUnitReady(dev.get()), 1);
    EXPECT_EQ(dev->busy, 0);
}

TEST_F(Executor, DriveErrorFollowsTheAscOfFailuresUnlessKept) {
    kvtest::FakeReply reply = kvtest::FakeReply::Check(2, 0x3A, 0x00);
    // The reply is captured by reference, so each assignment to it below changes what the next
    // command gets.
    drive.handler = [&](const kvtest::SentCommand&) { return reply; };

    EXPECT_EQ(TestUnitReady(dev.get()), 0);
    // The code is the ASC times 256: 0x3A * 256 = 14848.
    EXPECT_EQ(dev->driveError, 14848);
    EXPECT_EQ(dev->sense[2], 2);
    EXPECT_EQ(dev->sense[12], 0x3A);

    reply = kvtest::FakeReply::Check(5, 0x00, 0x00);  // a failure without ASC
    EXPECT_EQ(TestUnitReady(dev.get()), 0);
    // An ASC of zero leaves the earlier code standing, though the sense key is already the new
    // one.
    EXPECT_EQ(dev->driveError, 14848);
    EXPECT_EQ(dev->sense[2], 5);

    dev->keepLastError = 1;
    reply = kvtest::FakeReply::Check(3, 0x0C, 0x00);
    EXPECT_EQ(TestUnitReady(dev.get()), 0);
    EXPECT_EQ(dev->driveError, 14848);
    EXPECT_EQ(dev->sense[12], 0x0C);  // sense is taken all the same

    dev->keepLastError = 0;
    // The reply is still 3/0C from the step before; only the cleared flag lets its code through
    // now.
    EXPECT_EQ(TestUnitReady(dev.get()), 0);
    EXPECT_EQ(dev->driveError, 0x0C00);
}

TEST_F(Executor, BusyIsSetOnlyForAFinalErrorWithStatusBusy) {
    kvtest::FakeReply busy;
    busy.status = 4;
    busy.targetStatus = 0x08;
    drive.handler = [&](const kvtest::SentCommand&) { return busy; };
    TestUnitReady(dev.get());
    EXPECT_EQ(dev->busy, 1);

    busy.pending = true;  // ASPI answered "pending" first: not judged busy
    TestUnitReady(dev.get());
    // The flag was 1 after the command before, so it is judged anew for each command and does not
    // stick.
    EXPECT_EQ(dev->busy, 0);

    drive.handler = [](const kvtest::SentCommand&) { return kvtest::FakeReply::Ok(); };
    TestUnitReady(dev.get());
    EXPECT_EQ(dev->busy, 0);
}

// No fake drive is attached here, so the command has nothing to go through and must come back as a
// plain failure, 0.
TEST(ExecutorWithoutTransport, FailsInsteadOfCallingNothing) {
    DevicePtr dev(CreateDeviceContext());
    EXPECT_EQ(TestUnitReady(dev.get()), 0);
}

}  // namespace
