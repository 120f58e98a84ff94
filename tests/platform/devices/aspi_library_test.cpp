// libwnaspi32.so loaded by its DLL name, executing commands on virtual recorders.
#include <cstring>

#include "platform/devices/Aspi.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Thread.h"
#include "tests/platform/devices/RecorderFixture.h"

namespace {

using namespace kv::aspi;

// Calls the library only through its two exported functions. SetUp loads it before the test body
// runs, while the configuration is set by the Recorder a test creates, so each test creates that
// Recorder before its first call into the library.
class AspiLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = kv::os::LoadLibraryByName("WNASPI32.DLL");
        ASSERT_NE(lib_, nullptr) << "libwnaspi32.so beside the test program";
        info_ =
            reinterpret_cast<GetSupportInfoFn>(kv::os::LibrarySymbol(lib_, "GetASPI32SupportInfo"));
        send_ = reinterpret_cast<SendCommandFn>(kv::os::LibrarySymbol(lib_, "SendASPI32Command"));
        ASSERT_NE(info_, nullptr);
        ASSERT_NE(send_, nullptr);
    }
    void TearDown() override { kv::os::FreeLibraryHandle(lib_); }

    // Executes a command as the engine does: event notification, wait while pending.
    CommandRequest Execute(uint8_t ha, uint8_t target, std::initializer_list<uint8_t> cdb,
                           uint8_t flags, void* data, uint32_t length, uint32_t* sendResult) {
        // The request points to this local event, so the function must not return while the
        // command is pending. The returned copy still holds that address, which is no longer
        // valid.
        kv::os::Event done;
        CommandRequest r{};
        r.command = kAspiExecuteScsi;
        r.hostAdapter = ha;
        r.target = target;
        // Asks for completion to be signalled through completionEvent; the caller's flags add the
        // data direction.
        r.flags = static_cast<uint8_t>(kAspiFlagEventNotify | flags);
        r.dataLength = length;
        r.dataAddress = static_cast<uint8_t*>(data);
        r.senseLength = 24;
        r.cdbLength = static_cast<uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), r.cdb);
        r.completionEvent = &done;
        *sendResult = send_(&r);
        // A refused command returns at once with another code and is not waited for, yet its event
        // must be set too, as the check below demands.
        if (*sendResult == kAspiPending) {
            EXPECT_TRUE(done.Wait(10000));
        }
        EXPECT_TRUE(done.IsSet()) << "the event is set whatever the answer";
        return r;
    }

    void* lib_ = nullptr;
    GetSupportInfoFn info_ = nullptr;
    SendCommandFn send_ = nullptr;
};

TEST_F(AspiLibrary, InquiryIsPendingAndCompletedThroughTheEvent) {
    kvtest::Recorder rec("V cd-r");
    // The high byte is the status, the low byte the number of host adapters.
    EXPECT_EQ(info_(), 0x0101u) << "completed, one host adapter";
    HostAdapterInquiry q{};
    q.command = kAspiHostAdapterInquiry;
    // The adapter inquiry is answered within the call, unlike the SCSI command below, which
    // returns pending.
    ASSERT_EQ(send_(&q), kAspiCompleted);
    EXPECT_EQ(q.adapterCount, 1);
    EXPECT_EQ(std::memcmp(q.managerId, "KORVATH ASPI", 12), 0);

    uint8_t data[64] = {};
    // A start value that is none of the expected results shows that Execute stored one.
    uint32_t sent = 99;
    CommandRequest r = Execute(0, 0, {0x12, 0, 0, 0, 64, 0}, kAspiFlagDataIn, data, 64, &sent);
    EXPECT_EQ(sent, kAspiPending);
    EXPECT_EQ(r.status, kAspiCompleted);
    EXPECT_EQ(data[0], 0x05);
    // Vendor (8 bytes, padded with a blank) and product (16 bytes) are adjacent in INQUIRY data
    // from byte 8, so one comparison covers both.
    EXPECT_EQ(std::memcmp(&data[8], "KORVATH VIRTUAL RECORDER", 24), 0);
}

// With no disc in the recorder, TEST UNIT READY fails with NOT READY, medium not present. Sending
// still returns pending: the failure shows only in the request once it has completed.
TEST_F(AspiLibrary, CheckConditionComesBackWithSenseAndTargetStatus) {
    kvtest::Recorder rec("V none");
    uint32_t sent = 99;
    CommandRequest r = Execute(0, 0, {0, 0, 0, 0, 0, 0}, 0, nullptr, 0, &sent);
    EXPECT_EQ(sent, kAspiPending);
    EXPECT_EQ(r.status, kAspiCompletedWithError);
    EXPECT_EQ(r.targetStatus, 0x02);
    EXPECT_EQ(r.senseArea[0], 0x70);
    EXPECT_EQ(r.senseArea[2] & 0x0F, 0x02);
    EXPECT_EQ(r.senseArea[12], 0x3A);
}

TEST_F(AspiLibrary, DiskInformationNamesTheLetterAndEmptyAddressesHaveNoDevice) {
    kvtest::Recorder rec("V cd-r; W dvd-r noaddress");
    EXPECT_EQ(info_(), 0x0102u) << "the device without address sits on a second adapter";
    DiskInfoRequest d{};
    d.command = kAspiGetDiskInfo;
    d.hostAdapter = 1;
    ASSERT_EQ(send_(&d), kAspiCompleted);
    // Drive numbers count from A = 0, so W is 22 and V is 21.
    EXPECT_EQ(d.driveNumber, 'W' - 'A');
    // Clearing the request puts adapter and target back to 0, the address of V.
    d = {};
    d.command = kAspiGetDiskInfo;
    ASSERT_EQ(send_(&d), kAspiCompleted);
    EXPECT_EQ(d.driveNumber, 'V' - 'A');

    uint8_t data[64];
    uint32_t sent = 0;
    // Adapter 0 exists but has nothing at target 5, so the refusal comes both as the return value
    // and in the request's status.
    CommandRequest r = Execute(0, 5, {0x12, 0, 0, 0, 64, 0}, kAspiFlagDataIn, data, 64, &sent);
    EXPECT_EQ(sent, kAspiNoDevice);
    EXPECT_EQ(r.status, kAspiNoDevice);
    // Only adapters 0 and 1 exist here, so the adapter number itself is refused.
    Execute(7, 0, {0x12, 0, 0, 0, 64, 0}, kAspiFlagDataIn, data, 64, &sent);
    EXPECT_EQ(sent, kAspiInvalidHostAdapter);
    // The first byte of a request is its command code; this one is not supported.
    uint8_t unknown[16] = {0x09};
    EXPECT_EQ(send_(unknown), kAspiInvalidCommand);
}

// Writes through the library and reads through the test program's own handle, opened before the
// write, so the block must pass from one copy of the recorder to the other.
TEST_F(AspiLibrary, WritesReachTheSameDiscThePassThroughSees) {
    kvtest::Recorder rec("V dvd-r");
    std::vector<uint8_t> block(2048, 0x6C);
    uint32_t sent = 0;
    CommandRequest w = Execute(0, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, kAspiFlagDataOut,
                               block.data(), 2048, &sent);
    ASSERT_EQ(w.status, kAspiCompleted);
    // Flushes the drive's cache before the other side reads the block.
    Execute(0, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, nullptr, 0, &sent);
    // The library's own copy of the recorder kept the disc's state on disk.
    kvtest::Answer a = rec.Read(0, 1);
    ASSERT_TRUE(a.good());
    EXPECT_EQ(a.data[100], 0x6C);
    // Many requests in a row complete in order.
    for (int i = 0; i < 20; ++i) {
        // Each round has a new buffer and event, and Execute waits for one command before the next
        // is sent.
        uint8_t d[34];
        CommandRequest r =
            Execute(0, 0, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, kAspiFlagDataIn, d, 34, &sent);
        ASSERT_EQ(r.status, kAspiCompleted);
    }
}

}  // namespace
