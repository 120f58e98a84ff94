// How the SG_IO transport fills sg_io_hdr and reads the outcome back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/devices/SgIo.h"

namespace {

using namespace kv::dev;

TEST(SgIo, FillsTheHeaderFromTheRequest) {
    uint8_t buffer[4096];
    // With kDataNone the request still carries a buffer and 4096 bytes; the header must show
    // length 0 and a null pointer all the same.
    struct {
        uint8_t direction;
        int sgDirection;
        unsigned length;
    } cases[] = {{kDataIn, SG_DXFER_FROM_DEV, 4096},
                 {kDataOut, SG_DXFER_TO_DEV, 4096},
                 {kDataNone, SG_DXFER_NONE, 0}};
    for (const auto& c : cases) {
        PassThroughRequest r{};
        r.cdb[0] = 0x28;
        // Two blocks of 2048 bytes in a READ(10), which matches the transferLength of 4096.
        r.cdb[8] = 2;
        r.cdbLength = 10;
        r.direction = c.direction;
        r.transferLength = 4096;
        r.data = buffer;
        r.senseLength = 24;
        // Left uninitialised, so the fields checked below hold their values only if FillSgIoHeader
        // sets them.
        sg_io_hdr_t h;
        FillSgIoHeader(&r, &h);
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, c.sgDirection);
        EXPECT_EQ(h.dxfer_len, c.length);
        EXPECT_EQ(h.dxferp, c.length ? buffer : nullptr) << "the caller's buffer, no copy";
        EXPECT_EQ(h.cmd_len, 10);
        EXPECT_EQ(h.cmdp, r.cdb);
        EXPECT_EQ(h.mx_sb_len, 24);
        EXPECT_EQ(h.sbp, r.sense);
        // SG_IO counts in milliseconds: a request that leaves timeoutSeconds at 0 gets 120
        // seconds.
        EXPECT_EQ(h.timeout, 120000u);
    }
    PassThroughRequest r{};
    r.cdbLength = 40;
    r.timeoutSeconds = 3;
    sg_io_hdr_t h;
    FillSgIoHeader(&r, &h);
    EXPECT_EQ(h.cmd_len, 16) << "never past the CDB array";
    EXPECT_EQ(h.mx_sb_len, 32) << "0 asks for the whole sense buffer";
    EXPECT_EQ(h.timeout, 3000u);
}

TEST(SgIo, ReadsStatusSenseAndTransportErrorsBack) {
    // Host and driver errors outrank the SCSI status, except driver status 0x08, which only says
    // that sense data is present. Sense that arrives with status 0 is reported as check condition
    // (2).
    struct {
        const char* what;
        uint8_t status;
        uint16_t host, driver;
        uint8_t senseWritten;
        uint32_t error;
        uint8_t scsiStatus;
        uint8_t senseLength;
    } cases[] = {
        {"good", 0, 0, 0, 0, 0, 0, 0},
        {"check condition", 2, 0, 0x08, 18, 0, 2, 18},
        {"sense without status", 0, 0, 0x08, 18, 0, 2, 18},
        {"busy", 8, 0, 0, 0, 0, 8, 0},
        {"host time-out", 0, 0x03, 0, 0, kErrTimeout, 0xEE, 0xEE},
        {"host error", 0, 0x07, 0, 0, 1117, 0xEE, 0xEE},
        {"driver error", 0, 0, 0x04, 0, 1117, 0xEE, 0xEE},
    };
    for (const auto& c : cases) {
        sg_io_hdr_t h{};
        h.status = c.status;
        h.masked_status = c.status >> 1;
        h.host_status = c.host;
        h.driver_status = c.driver;
        h.sb_len_wr = c.senseWritten;
        h.resid = 100;
        PassThroughRequest r{};
        // The 0xEE marks show that a transport error leaves status and sense length untouched; the
        // residual is copied in every case.
        r.scsiStatus = 0xEE;
        r.senseLength = 0xEE;
        EXPECT_EQ(ReadSgIoResult(h, &r), c.error) << c.what;
        EXPECT_EQ(r.scsiStatus, c.scsiStatus) << c.what;
        EXPECT_EQ(r.senseLength, c.senseLength) << c.what;
        EXPECT_EQ(r.residual, 100u) << c.what;
    }
}

TEST(SgIo, ADescriptorThatIsNoScsiDeviceFailsWithASystemError) {
    PassThroughRequest r{};
    r.cdbLength = 6;
    r.direction = kDataNone;
    // It opens like a device but does not understand the SCSI ioctls, so the failure comes from
    // the system call and not from a drive.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(SgIoSend(fd, &r), 0u);
    ScsiAddress a{};
    EXPECT_NE(SgScsiAddress(fd, &a), 0u);
    close(fd);
    // 6 is ERROR_INVALID_HANDLE.
    EXPECT_EQ(SgIoSend(-1, &r), 6u);
}

}  // namespace
