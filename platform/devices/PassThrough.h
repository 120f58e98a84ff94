// SCSI pass-through to the CD/DVD devices behind drive letters.
//
// Drive letters C to Z name the devices of the device table (DeviceTable.h):
// virtual recorders emulated in process and the Linux optical devices
// /dev/sr0 .. /dev/sr23. A letter is opened by its device path "\\.\X:"; the
// handle carries one SCSI command at a time with SendPassThrough (SG_IO for a
// Linux device, executed in process for a virtual recorder).
//
// Results are system error codes (kv::os::SysError): 0 for success; errno values
// are mapped with kv::os::SysErrorFromErrno; 1110 (kErrMediaChanged) tells that
// the medium was changed and the command should be sent again on a new handle.
#pragma once

#include <cstdint>

namespace kv::dev {

// Drive types of a drive letter's root.
enum DriveType : uint32_t {
    kDriveUnknown = 0,
    kDriveNoRootDir = 1,  // the letter names nothing
    kDriveRemovable = 2,
    kDriveFixed = 3,
    kDriveRemote = 4,
    kDriveCdRom = 5,  // every letter of the device table
    kDriveRamDisk = 6,
};

// Drive type of a root given as "X:", "X:\" or "X:/" (letter in either case).
// Letters in the device table answer kDriveCdRom, everything else kDriveNoRootDir.
uint32_t GetDriveTypeOfRoot(const char* root);
// The same for a bare letter.
uint32_t GetDriveTypeOfLetter(char letter);

// An open device. Opaque; null is the invalid handle.
struct DeviceHandle;

// Opens a device path of the form "\\.\X:" (backslashes as written, the letter in
// either case). Linux devices are opened read-write and non-blocking, else
// read-only and non-blocking. Returns null on failure with the reason in
// *sysError (kErrFileNotFound for a letter without a device, kErrInvalidParameter
// for a path of another form, the mapped errno otherwise). sysError may be null.
//
// An exclusive handle is for work that changes the disc (a recording, an erase,
// an import that must see the disc stay as it is): one program at a time. A
// Linux device is opened with O_EXCL; a virtual recorder's disc is locked for
// as long as the handle is open, and the handle stays bound to that disc: once
// the disc is changed from outside, it answers every command but INQUIRY and
// REQUEST SENSE with UNIT ATTENTION 06/28/00. Opening one while another program
// (or another exclusive handle of this one) holds the device fails with
// kErrBusy. Shared handles (queries) are never refused and never wait.
DeviceHandle* OpenDevice(const char* path, uint32_t* sysError = nullptr, bool exclusive = false);
// The path OpenDevice takes for a letter: "\\.\X:".
void DevicePathOf(char letter, char path[7]);
// Closes a handle; returns false for null.
bool CloseDevice(DeviceHandle* h);

// Data flow of a command, numbered as the engine's pass-through record numbers it.
enum DataDirection : uint8_t {
    kDataOut = 0,   // to the device
    kDataIn = 1,    // from the device
    kDataNone = 2,  // no data phase
};

constexpr int kSenseBufferSize = 32;
constexpr int kMaxCdbLength = 16;

// SCSI status bytes.
enum ScsiStatus : uint8_t {
    kStatusGood = 0x00,
    kStatusCheckCondition = 0x02,
    kStatusConditionMet = 0x04,
    kStatusBusy = 0x08,
    kStatusReservationConflict = 0x18,
};

// One SCSI command. Zero-fill, then set the inputs.
struct PassThroughRequest {
    // Inputs.
    uint8_t cdb[kMaxCdbLength];
    uint8_t cdbLength;        // 6, 10, 12 or 16
    uint8_t direction;        // DataDirection
    uint8_t senseLength;      // in: room wanted (at most 32, 0 means 32); out: bytes returned
    uint8_t scsiStatus;       // out: the SCSI status byte
    uint32_t transferLength;  // bytes in data
    void* data;               // the caller's buffer, used directly (no bounce copy)
    uint32_t timeoutSeconds;  // 0 means 120
    // Outputs.
    uint32_t residual;                // bytes of transferLength not transferred
    uint8_t sense[kSenseBufferSize];  // sense data when scsiStatus is CHECK CONDITION
};

// CDB length of an operation code's group (SAM-5 5.2); 0 for the groups MMC
// does not use (3: reserved, 6 and 7: vendor specific).
inline uint8_t CdbLengthOf(uint8_t opcode) {
    switch (opcode >> 5) {
        case 0:
            return 6;
        case 1:
        case 2:
            return 10;
        case 4:
            return 16;
        case 5:
            return 12;
        default:
            return 0;
    }
}

// The room for sense data a request asks for: senseLength, where 0 and values
// past the buffer mean the whole buffer.
inline uint8_t SenseRoom(const PassThroughRequest& r) {
    return r.senseLength == 0 || r.senseLength > kSenseBufferSize ? kSenseBufferSize
                                                                  : r.senseLength;
}

// Sends one command. Returns the system error code of the transfer: 0 when the
// command reached the device (its outcome is then in scsiStatus and sense),
// kErrInvalidHandle for null, kErrMediaChanged when the medium was changed under
// an open handle (sent again on a new handle it succeeds), the mapped errno else.
uint32_t SendPassThrough(DeviceHandle* h, PassThroughRequest* r);

// The SCSI address of a device, laid out as the system's address record.
struct ScsiAddress {
    uint32_t length;  // 8
    uint8_t portNumber;
    uint8_t pathId;
    uint8_t targetId;
    uint8_t lun;
};
static_assert(sizeof(ScsiAddress) == 8);

// Asks a device for its address. Returns 0 and fills *out, or a system error
// (kErrNotSupported for a device configured without an address, kErrInvalidHandle
// for null).
uint32_t GetScsiAddress(DeviceHandle* h, ScsiAddress* out);

}  // namespace kv::dev
