// The ASPI layer: request records and the two entry points of libwnaspi32.so.
//
// The library answers three requests over the device table (DeviceTable.h):
// host adapter inquiry, execute SCSI command and get disk information. An
// execute request is answered with kAspiPending and completed later on a worker
// thread: its status becomes final and its completion event (a kv::os::Event)
// is set. Every record is zero-filled before its fields are set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::os {
class Event;
}

namespace kv::aspi {

// Request command codes (byte 0 of every request).
enum AspiCommand : uint8_t {
    kAspiHostAdapterInquiry = 0,
    kAspiGetDeviceType = 1,
    kAspiExecuteScsi = 2,
    kAspiAbort = 3,
    kAspiResetDevice = 4,
    kAspiGetDiskInfo = 6,
};

// Request status codes (byte 1, and the result of SendASPI32Command).
enum AspiStatus : uint8_t {
    kAspiPending = 0x00,
    kAspiCompleted = 0x01,
    kAspiAborted = 0x02,
    kAspiCompletedWithError = 0x04,
    kAspiInvalidCommand = 0x80,
    kAspiInvalidHostAdapter = 0x81,
    kAspiNoDevice = 0x82,
    kAspiInvalidRequest = 0xE0,
    kAspiNoAdapters = 0xE8,
};

// Request flags (byte 3).
enum AspiFlags : uint8_t {
    kAspiFlagPosting = 0x01,
    kAspiFlagDataIn = 0x08,       // data flow from the drive
    kAspiFlagDataOut = 0x10,      // data flow to the drive
    kAspiFlagEventNotify = 0x40,  // completion signalled by the request's event
};

// Host adapter status codes (execute request, byte hostStatus).
enum AspiHostStatus : uint8_t {
    kHostOk = 0x00,
    kHostSelectionTimeout = 0x11,
    kHostDataOverrun = 0x12,
};

// Execute SCSI command: the 64-byte request followed by a 32-byte sense area.
// With 4-byte pointers the record is 96 bytes as the request block always was;
// on 64-bit Linux its two pointers (data address, completion event) are 8 bytes
// wide, which moves every later field and makes the record 112 bytes.
struct CommandRequest {
    uint8_t command;  // kAspiExecuteScsi
    uint8_t status;   // AspiStatus
    uint8_t hostAdapter;
    uint8_t flags;  // AspiFlags
    uint32_t reserved0;
    uint8_t target;
    uint8_t lun;
    uint16_t reserved1;
    uint32_t dataLength;  // bytes
    uint8_t* dataAddress;
    uint8_t senseLength;   // room for sense data in senseArea (at most 32)
    uint8_t cdbLength;     // 6, 10, 12 or 16
    uint8_t hostStatus;    // AspiHostStatus
    uint8_t targetStatus;  // the SCSI status byte
    kv::os::Event* completionEvent;
    uint8_t reserved2[20];
    uint8_t cdb[16];
    uint8_t senseArea[32];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(CommandRequest, dataAddress) == 16);
static_assert(offsetof(CommandRequest, senseLength) == 20);
static_assert(offsetof(CommandRequest, targetStatus) == 23);
static_assert(offsetof(CommandRequest, completionEvent) == 24);
static_assert(offsetof(CommandRequest, cdb) == 48);
static_assert(offsetof(CommandRequest, senseArea) == 64);
static_assert(sizeof(CommandRequest) == 96);
#else
static_assert(offsetof(CommandRequest, dataLength) == 12);
static_assert(offsetof(CommandRequest, dataAddress) == 16);
static_assert(offsetof(CommandRequest, senseLength) == 24);
static_assert(offsetof(CommandRequest, cdbLength) == 25);
static_assert(offsetof(CommandRequest, hostStatus) == 26);
static_assert(offsetof(CommandRequest, targetStatus) == 27);
static_assert(offsetof(CommandRequest, completionEvent) == 32);
static_assert(offsetof(CommandRequest, reserved2) == 40);
static_assert(offsetof(CommandRequest, cdb) == 60);
static_assert(offsetof(CommandRequest, senseArea) == 76);
static_assert(sizeof(CommandRequest) == 112);
#endif
static_assert(offsetof(CommandRequest, target) == 8);
static_assert(offsetof(CommandRequest, lun) == 9);

// Host adapter inquiry (command 0), 60 bytes.
struct HostAdapterInquiry {
    uint8_t command;  // kAspiHostAdapterInquiry
    uint8_t status;
    uint8_t hostAdapter;
    uint8_t flags;
    uint32_t reserved0;
    uint8_t adapterCount;  // number of host adapters
    uint8_t adapterScsiId;
    char managerId[16];  // name of the ASPI manager, blank padded
    char adapterId[16];  // name of the host adapter, blank padded
    uint8_t unique[16];  // adapter parameters: alignment mask, flags, max targets, max transfer
    uint16_t reserved1;
};
static_assert(offsetof(HostAdapterInquiry, adapterCount) == 8);
static_assert(offsetof(HostAdapterInquiry, managerId) == 10);
static_assert(offsetof(HostAdapterInquiry, adapterId) == 26);
static_assert(offsetof(HostAdapterInquiry, unique) == 42);
static_assert(sizeof(HostAdapterInquiry) == 60);

// Get disk information (command 6), 24 bytes.
struct DiskInfoRequest {
    uint8_t command;  // kAspiGetDiskInfo
    uint8_t status;
    uint8_t hostAdapter;
    uint8_t flags;
    uint32_t reserved0;
    uint8_t target;
    uint8_t lun;
    uint8_t driveFlags;   // 0: no drive-letter access, 1: the letter is in driveNumber
    uint8_t driveNumber;  // drive letter - 'A'
    uint8_t heads;
    uint8_t sectors;
    uint8_t reserved1[10];
};
static_assert(offsetof(DiskInfoRequest, driveNumber) == 11);
static_assert(sizeof(DiskInfoRequest) == 24);

// Shape of the adapters the library reports.
constexpr uint8_t kAspiMaxTargets = 8;
constexpr uint8_t kAspiMaxLuns = 8;

}  // namespace kv::aspi

// The library's entry points, C linkage.
extern "C" {
// Low byte: number of host adapters; second byte: kAspiCompleted, or kAspiNoAdapters
// when the device table is empty.
uint32_t GetASPI32SupportInfo(void);
// Takes any of the request records above (their first byte tells which); returns
// the request's status: kAspiPending for an execute request that will complete
// through its event, else a final status.
uint32_t SendASPI32Command(void* request);
}

namespace kv::aspi {
using GetSupportInfoFn = uint32_t (*)(void);
using SendCommandFn = uint32_t (*)(void*);
}  // namespace kv::aspi
