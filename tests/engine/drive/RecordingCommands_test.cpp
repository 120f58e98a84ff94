// Recording-control commands against a scripted drive: the command blocks and
// parameter data sent, and what the functions keep and return.
#include "engine/drive/RecordingCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "tests/engine/drive/FakeDrive.h"

namespace {

using kvtest::DevicePtr;

using kvtest::FakeReply;
using kvtest::SentCommand;
using Bytes = std::vector<uint8_t>;

// Puts the scripted drive behind a new device record. dev must stay declared before drive, whose
// constructor writes into the record. Until a test sets a handler, every command succeeds without
// data.
class RecordingCommands : public ::testing::Test {
protected:
    DevicePtr dev{CreateDeviceContext()};
    kvtest::FakeDrive drive{dev.get()};
};

TEST_F(RecordingCommands, CommandBlocks) {
    // Static storage lets the lambdas below use the buffer without a capture.
    static uint8_t buf[4 * 2048];
    const struct {
        const char* what;
        std::function<int(DeviceContext*)> send;
        // Multi-byte fields are big-endian: a speed of 706 is 02 C2, block 300 is 01 2C. A speed
        // of 0 goes out as FF FF.
        Bytes cdb;
        // 0x40 is a command without data, 0x48 reads from the drive and 0x50 writes to it.
        uint8_t flags;
        // Read10 works out its length from the block count, 4 * 2048 bytes, while Write10 passes
        // on the byte count it is given.
        uint32_t length;
    } cases[] = {
        {"SET CD SPEED fastest",
         [](DeviceContext* d) { return SetCdSpeed(d, 0, 0); },
         {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
         0x40,
         0},
        {"SET CD SPEED 4x/2x",
         [](DeviceContext* d) { return SetCdSpeed(d, 706, 353); },
         {0xBB, 0, 0x02, 0xC2, 0x01, 0x61, 0, 0, 0, 0, 0, 0},
         0x40,
         0},
        {"BLANK quick",
         [](DeviceContext* d) { return Blank(d, 1); },
         {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0},
        {"BLANK full",
         [](DeviceContext* d) { return Blank(d, 0); },
         {0xA1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0},
        {"CLOSE TRACK",
         [](DeviceContext* d) { return CloseTrack(d, 1, 0); },
         {0x5B, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},
         0x40,
         0},
        {"CLOSE SESSION immediate",
         [](DeviceContext* d) { return CloseTrack(d, 0, 1); },
         {0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0},
        {"CLOSE TRACK/SESSION",
         [](DeviceContext* d) { return CloseTrackSession(d, 1, 6, 7, 1, 2); },
         {0x5B, 0x01, 0x06, 0x07, 0x01, 0x02, 0, 0, 0, 0},
         0x40,
         0},
        {"READ (10)",
         [](DeviceContext* d) { return Read10(d, 0x12345, 4, buf); },
         {0x28, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x04, 0},
         0x48,
         4 * 2048},
        {"WRITE (10)",
         [](DeviceContext* d) { return Write10(d, 300, 2, buf, 4096); },
         {0x2A, 0, 0, 0, 0x01, 0x2C, 0, 0, 2, 0},
         0x50,
         4096},
        {"SYNCHRONIZE CACHE immediate",
         [](DeviceContext* d) { return SynchronizeCache(d, 1); },
         {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0},
        {"REWIND UNIT",
         [](DeviceContext* d) { return RewindUnit(d); },
         {0x01, 0, 0, 0, 0, 0},
         0x40,
         0},
        {"FORMAT UNIT",
         [](DeviceContext* d) { return FormatUnit(d, 0x11, buf, 12); },
         {0x04, 0x11, 0, 0, 0, 0},
         0x50,
         12},
        {"SEND OPC",
         [](DeviceContext* d) { return SendOpc(d); },
         {0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0},
        {"RESERVE TRACK",
         [](DeviceContext* d) { return ReserveTrack(d, 0x010203); },
         {0x53, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03, 0},
         0x40,
         0},
        {"READ BUFFER CAPACITY",
         [](DeviceContext* d) { return ReadBufferCapacity(d); },
         {0x5C, 0, 0, 0, 0, 0, 0, 0, 32, 0},
         0x48,
         32},
        {"LOAD",
         [](DeviceContext* d) { return LoadTray(d, 0); },
         {0x1B, 0, 0, 0, 0x03, 0},
         0x40,
         0},
        {"LOCK", [](DeviceContext* d) { return LockTray(d); }, {0x1E, 0, 0, 0, 0x01, 0}, 0x40, 0},
        {"UNLOCK",
         [](DeviceContext* d) { return UnlockTray(d); },
         {0x1E, 0, 0, 0, 0x00, 0},
         0x40,
         0},
        {"MODE SELECT",
         [](DeviceContext* d) { return ModeSelect10(d, buf, 0x3C); },
         {0x55, 0x10, 0, 0, 0, 0, 0, 0x00, 0x3C, 0},
         0x50,
         0x3C},
        {"SEND DVD STRUCTURE",
         [](DeviceContext* d) { return SendDvdStructure(d, 0x0F, buf, 22); },
         {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0x00, 22, 0, 0},
         0x50,
         22},
        {"SET STREAMING",
         [](DeviceContext* d) { return SetStreaming(d, buf, 28); },
         {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 28, 0},
         0x50,
         28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive.sent.clear();
        EXPECT_EQ(c.send(dev.get()), 1);
        // Exactly one request per call: none of these functions may send a preparing or checking
        // command of its own.
        ASSERT_EQ(drive.sent.size(), 1u);
        EXPECT_EQ(drive.sent[0].cdb, c.cdb);
        EXPECT_EQ(drive.sent[0].flags, c.flags);
        EXPECT_EQ(drive.sent[0].dataLength, c.length);
    }
}

TEST_F(RecordingCommands, SetSpeedRemembersZeroAsZero) {
    EXPECT_EQ(SetSpeed(dev.get(), 0, 0), 1);
    EXPECT_EQ(dev->readSpeed, 0);
    EXPECT_EQ(dev->writeSpeed, 0);
    // The drive is sent FFFFh, its value for the fastest speed, while the record keeps the 0 that
    // was asked for.
    EXPECT_EQ(drive.sent[0].cdb[2], 0xFF);
    SetSpeed(dev.get(), 1385, 2770);
    EXPECT_EQ(dev->readSpeed, 1385);
    EXPECT_EQ(dev->writeSpeed, 2770);
}

TEST_F(RecordingCommands, TolerantCommandsAcceptAPendingStatus) {
    FakeReply reply;
    reply.status = 0;  // still pending when the transport returned
    // The handler refers to reply itself, so assigning to reply later changes the drive's answer
    // without a new handler.
    drive.handler = [&](const SentCommand&) { return reply; };
    // A "pending" answer without a signalled event would hang the executor, so
    // the fake completes the wait and leaves status 0 behind.
    reply.pending = true;
    EXPECT_EQ(Blank(dev.get(), 1), 1);
    EXPECT_EQ(SynchronizeCache(dev.get(), 1), 1);
    EXPECT_EQ(Write10(dev.get(), 0, 1, dev->data, 2048), 1);
    // The contrast to the three calls above: a status of 0 counts as a failure for this command.
    EXPECT_EQ(SendOpc(dev.get()), 0);
    // The tolerance covers the pending status alone. A real error, here not ready with a long
    // write in progress, still makes Blank fail.
    reply = FakeReply::Check(2, 0x04, 0x08);
    EXPECT_EQ(Blank(dev.get(), 0), 0);
}

TEST_F(RecordingCommands, EjectFlushesUnlocksAndReportsTheStartStopUnitOnly) {
    drive.handler = [](const SentCommand& c) {
        // Every command but START STOP UNIT is rejected as an unknown operation, yet the eject
        // returns 1: the results of the flush and the unlock are not passed on.
        return c.op() == 0x1B ? FakeReply::Ok() : FakeReply::Check(5, 0x20, 0);
    };
    EXPECT_EQ(EjectTray(dev.get(), 1), 1);
    // The order matters: cached data goes to the disc first, then the lock is released, because a
    // locked tray would refuse the eject.
    ASSERT_EQ(drive.ops(), (Bytes{0x35, 0x1E, 0x1B}));
    EXPECT_EQ(drive.sent[0].cdb[1], 0x00);  // flush not immediate
    EXPECT_EQ(drive.sent[1].cdb[4], 0x00);  // allow removal
    // The immediate argument ends up in byte 1 of this command, not in the flush. In byte 4, 0x02
    // moves the tray with the start bit clear, which is an eject; loading uses 0x03.
    EXPECT_EQ(drive.sent[2].cdb, (Bytes{0x1B, 0x01, 0, 0, 0x02, 0}));
    drive.handler = [](const SentCommand&) { return FakeReply::Check(2, 0x3A, 0); };
    EXPECT_EQ(EjectTray(dev.get(), 0), 0);
}

TEST_F(RecordingCommands, BufferCapacityIsKeptEvenWhenTheCommandFails) {
    drive.handler = [](const SentCommand&) {
        // Two big-endian numbers: bytes 4 to 7 hold the size, 00 20 00 00, and bytes 8 to 11 the
        // blank part, 00 08 00 00. The used part is the difference, 0x180000.
        return FakeReply::Ok(kvtest::Answer(12, {{5, 0x20}, {9, 0x08}}));  // 2 MiB, 512 KiB blank
    };
    EXPECT_EQ(ReadBufferCapacity(dev.get()), 1);
    EXPECT_EQ(GetDriveBufferSize(dev.get()), 0x200000);
    EXPECT_EQ(GetDriveBufferUsed(dev.get()), 0x200000 - 0x80000);
    drive.handler = [](const SentCommand&) { return FakeReply::Check(5, 0x20, 0); };
    EXPECT_EQ(ReadBufferCapacity(dev.get()), 0);
    // The failed command brought no data, and the size now reads 0 instead of the 2 MiB from the
    // call before.
    EXPECT_EQ(GetDriveBufferSize(dev.get()), 0);
}

TEST_F(RecordingCommands, DvdTimeStampAndStreamingDescriptors) {
    kv::os::CalendarTime t{};
    t.year = 2026;
    t.month = 12;
    t.day = 6;
    t.hour = 5;
    t.minute = 4;
    t.second = 3;
    ASSERT_EQ(SendDvdTimeStamp(dev.get(), t), 1);
    // The length 0x0014 leaves out its own two bytes: 2 + 2 reserved + 4 reserved + 14 digits are
    // 22 bytes, and 22 - 2 = 20.
    Bytes stamp{0x00, 0x14, 0, 0, 0, 0, 0, 0};
    // Year, month, day, hour, minute and second as ASCII digits, each part but the year padded to
    // two, so 5 becomes 05.
    for (char ch : std::string("20261206050403")) stamp.push_back(static_cast<uint8_t>(ch));
    EXPECT_EQ(drive.sent[0].dataOut, stamp);

    ASSERT_EQ(SetStreamingPerformance(dev.get(), 0, 0x1000, 0x10, 0x20, 1000, 1000), 1);
    // Seven big-endian words make 28 bytes. After the flags word come the start and end block,
    // then the read size with its time and the write size with its time; 1000 is 03 E8.
    EXPECT_EQ(drive.sent[1].dataOut,
              (Bytes{0, 0,    0, 0, 0,    0,    0, 0, 0, 0,    0x10, 0x00, 0,    0,
                     0, 0x10, 0, 0, 0x03, 0xE8, 0, 0, 0, 0x20, 0,    0,    0x03, 0xE8}));
}

TEST_F(RecordingCommands, SettersStoreAndReturnTheirArgument) {
    EXPECT_EQ(SetTestWrite(dev.get(), 1), 1);
    EXPECT_EQ(GetTestWrite(dev.get()), 1);
    // The 7 comes back unchanged, so the value is stored as given and not reduced to 0 or 1.
    EXPECT_EQ(SetUnderrunProtection(dev.get(), 7), 7);
    EXPECT_EQ(GetUnderrunProtection(dev.get()), 7);
    EXPECT_EQ(SetOpc(dev.get(), 1), 1);
    EXPECT_EQ(GetOpc(dev.get()), 1);
    EXPECT_EQ(SetCloseDisc(dev.get(), 1), 1);
    EXPECT_EQ(GetCloseDisc(dev.get()), 1);
    // Setters touch the device record alone; nothing is sent until a recording command makes use
    // of the values.
    EXPECT_TRUE(drive.sent.empty());
}

// ---- write parameters

// A MODE SENSE answer with page 05h of the given length, optionally behind an
// 8-byte block descriptor, and filled with a marker beyond the page.
Bytes ModeSenseWithPage(uint8_t pageLength, bool blockDescriptor) {
    size_t header = blockDescriptor ? 16 : 8;
    // The marker makes bytes copied from beyond the page stand out, where zeros would look like
    // proper padding.
    Bytes a(512, 0xA5);
    for (size_t i = 0; i < header; ++i) a[i] = 0;
    // The mode data length does not count its own two bytes. For a page of length 0x32 without a
    // descriptor it is 8 - 2 + 50 + 2 = 58.
    a[1] = static_cast<uint8_t>(header - 2 + pageLength + 2);
    // Low byte of the block descriptor length, which tells the reader how far behind the header
    // the page begins.
    a[7] = blockDescriptor ? 8 : 0;
    if (blockDescriptor) a[8 + 5] = 0x08;  // block length 2048 in the descriptor
    a[header] = 0x05;
    a[header + 1] = pageLength;
    return a;
}

// Answers MODE SENSE with a prepared page and accepts everything else, so that the MODE SELECT
// built from that page can be compared byte by byte.
class WriteParameters : public RecordingCommands {
protected:
    Bytes answer;
    void SetUp() override {
        // The handler reads answer when the command arrives, so a test can fill it at any time
        // before the call.
        drive.handler = [this](const SentCommand& c) {
            return c.op() == 0x5A ? FakeReply::Ok(answer) : FakeReply::Ok();
        };
        // Without this capability bit the underrun protection bit 0x40 expected in page byte 2
        // could not be justified by the drive.
        dev->capabilities[4] = 0x80;  // underrun protection supported
    }
    // Entry 1 is the MODE SELECT that follows the MODE SENSE; at() throws if it was never sent.
    // The reference is invalid once drive.sent is cleared.
    const SentCommand& Select() const { return drive.sent.at(1); }
};

TEST_F(WriteParameters, CdRPageGoesBackBehindTheDrivesHeader) {
    answer = ModeSenseWithPage(0x32, false);
    ASSERT_EQ(SetWriteParameters(dev.get(), 0, 1, 1, 2), 1);
    ASSERT_EQ(drive.ops(), (Bytes{0x5A, 0x55}));
    // Bytes 7 and 8 are the allocation length, 0x0200 = 512 bytes.
    EXPECT_EQ(drive.sent[0].cdb, (Bytes{0x5A, 0, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0}));
    const Bytes& out = Select().dataOut;
    // The 8-byte header plus the page: its length field says 0x32, and the two bytes in front of
    // that count bring it to 0x34, so 60 bytes are sent.
    ASSERT_EQ(out.size(), 8u + 0x34);
    EXPECT_EQ(Select().cdb[8], 8 + 0x34);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, answer.begin()));
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 16),
              (Bytes{0x05, 0x32, 0x41, 0xC4, 0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(out[8 + 15], 150);
    // The record keeps a copy of the page exactly as it was sent.
    EXPECT_TRUE(std::equal(out.begin() + 8, out.end(), dev->writeParameters));

    drive.sent.clear();
    ASSERT_EQ(SetWriteParameters(dev.get(), 1, 1, 1, 2), 1);
    EXPECT_EQ(Select().dataOut[8 + 2], 0x51);  // test write, BUFE, track at once
    EXPECT_EQ(Select().dataOut[8 + 3], 0x04);  // no next session
}

TEST_F(WriteParameters, PageBehindABlockDescriptor) {
    answer = ModeSenseWithPage(0x32, true);
    ASSERT_EQ(SetWriteParameters(dev.get(), 0, 1, 1, 5), 1);
    const Bytes& out = Select().dataOut;
    ASSERT_EQ(out.size(), 16u + 0x32 + 2);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, answer.begin())) << "descriptor kept";
    EXPECT_EQ(out[16], 0x05);
    EXPECT_EQ(out[16 + 2], 0x60);  // DVD-R: packet writing, LS_V, BUFE
    // The page begins at 16, so these are its bytes 10 to 13, the big-endian packet size of 16
    // blocks.
    EXPECT_EQ(Bytes(out.begin() + 26, out.begin() + 30), (Bytes{0, 0, 0, 0x10}));
}

TEST_F(WriteParameters, APageLongerThanTheBufferIsSentWithZerosPastIt) {
    answer = ModeSenseWithPage(0xFE, false);
    ASSERT_EQ(SetWriteParameters(dev.get(), 0, 0, 1, 11), 1);
    const Bytes& out = Select().dataOut;
    // 8 + 254 + 2 = 264 bytes are sent, because the drive expects a page as long as the one it
    // reported.
    ASSERT_EQ(out.size(), 8u + 0xFE + 2);
    EXPECT_EQ(out[9], 0xFE);
    // The record holds 72 bytes of the page. What follows in the command, bytes 80 to 263, must be
    // zeros and not the 0xA5 marker from the drive's answer.
    EXPECT_TRUE(std::equal(out.begin() + 8, out.begin() + 8 + 72, dev->writeParameters));
    for (size_t i = 8 + 72; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST_F(WriteParameters, FailsWithoutSendingWhenThePageCannotBeRead) {
    drive.handler = [](const SentCommand&) { return FakeReply::Check(5, 0x24, 0); };
    EXPECT_EQ(SetWriteParameters(dev.get(), 0, 1, 1, 2), 0);
    // The page is built from the drive's own answer, so when MODE SENSE fails there is nothing to
    // send back and no MODE SELECT may follow.
    EXPECT_EQ(drive.ops(), Bytes{0x5A});
}

}  // namespace
