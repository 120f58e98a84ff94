// The engine's record for drive access: the current drive and the drive list,
// the transport chosen by the last scan, the command data buffer, the sense data
// and drive-side error of the last command, the answers of the last status
// commands, the drive's capabilities, the recording options and the erase state.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/facade/EngineTypes.h"
#include "platform/devices/Aspi.h"
#include "platform/devices/PassThrough.h"
#include "platform/kernel/Thread.h"

// One SCSI command as the engine describes it: the ASPI execute request followed
// by its sense area, whichever transport carries it.
using CommandRequest = kv::aspi::CommandRequest;

// ProgressCallback, the completion callback of a recording or an erase, is in
// engine/facade/EngineTypes.h.

constexpr int kMaxDrives = 26;
constexpr int kDriveTextBytes = 128;
constexpr int kCommandNameBytes = 30;
constexpr int kDataBufferBytes = 65536;

// One entry of the drive list.
struct DriveEntry {
    char letter;  // '?' when unknown
    uint8_t hostAdapter;
    uint8_t target;
    uint8_t lun;
    char text[kDriveTextBytes];  // display string
};

struct DeviceContext {
    // ---- current drive
    uint8_t hostAdapter;  // host adapter (ASPI) or port (pass-through); FFh when none
    uint8_t target;
    uint8_t lun;
    uint8_t driveIndex;
    int32_t transportReady;               // the last scan found a usable transport
    uint8_t driveCount;                   // valid entries of drives, 0..26
    char driveLetter;                     // '?' when unknown or none
    kv::dev::DeviceHandle* deviceHandle;  // open pass-through handle, null when closed
    int32_t closeAfterCommand;            // 1: close deviceHandle after every command
    char vendorId[9];
    char productId[17];
    uint8_t mediaTypeAtStart;

    // ---- outcome of the last command
    uint8_t sense[32];                // key: byte 2 low nibble, ASC: byte 12, ASCQ: byte 13
    std::atomic<uint8_t> eraseState;  // 0 when no erase runs
    std::atomic<int32_t> eraseStop;   // 1: the running erase is asked to stop
    int32_t busy;                     // the last command failed with SCSI status BUSY

    // ---- recording options
    int32_t closeDisc;
    int32_t quickErase;
    int32_t testWrite;
    int32_t doOpc;
    int32_t underrunProtection;
    // Of the last SetSpeed, kB/s, 0 = fastest. Unsigned: a BD speed passes
    // 32767 kB/s (8x and more).
    uint16_t writeSpeed;
    uint16_t readSpeed;
    int16_t maxReadSpeed;  // capabilities page, current values
    int16_t currentReadSpeed;
    int16_t maxWriteSpeed;
    int16_t currentWriteSpeed;
    std::atomic<uint16_t> driveError;  // ASC << 8 | ASCQ of the last failed command
    int32_t keepLastError;             // while set, failures leave driveError alone
    uint32_t lastSystemError;          // system error of the last pass-through request
    // The last command that failed while keepLastError was set (a recording),
    // kept past its end for the front ends; cleared when the next recording
    // starts. failedValid 0: none.
    int32_t failedValid;
    uint8_t failedOpcode;
    uint8_t failedSense[3];  // key, ASC, ASCQ
    uint8_t failedBusy;      // it was answered with SCSI status BUSY
    uint32_t failedSystemError;
    char errorText[256];
    char16_t errorTextW[256];
    std::atomic<int32_t> driveBufferLength;  // last READ BUFFER CAPACITY
    std::atomic<int32_t> driveBufferBlank;

    // ---- erase
    kv::os::Thread eraseThread;
    ProgressCallback eraseCallback;

    uint8_t data[kDataBufferBytes];             // data of the commands the engine issues itself
    char commandNames[256][kCommandNameBytes];  // trace names by operation code
    kv::aspi::SendCommandFn aspiSend;           // null when no ASPI library is loaded
    int32_t usePassThrough;
    int32_t scanMode;  // aspiOnly of the last scan
    void* eraseUser;
    void* recordUser;
    DriveEntry drives[kMaxDrives];

    // ---- capabilities of the current drive (QueryDrive codes in brackets)
    int32_t cdrRead;          // (1)
    int32_t cdrwRead;         // (2)
    int32_t dvdrRead;         // (4)
    int32_t dvdrwRead;        // (5)
    int32_t dvdramRead;       // (3)
    int32_t dvdPlusRwRead;    // (6)
    int32_t dvdPlusRDlRead;   // (8)
    int32_t dvdPlusRRead;     // (7)
    int32_t dvdRomRead;       // (none)
    int32_t cdrWrite;         // (11)
    int32_t cdrwWrite;        // (12)
    int32_t dvdrWrite;        // (14)
    int32_t dvdrwWrite;       // (15)
    int32_t dvdramWrite;      // (13)
    int32_t dvdPlusRwWrite;   // (16)
    int32_t dvdPlusRDlWrite;  // (18)
    int32_t dvdPlusRWrite;    // (17)

    // ---- answers of the last status commands
    // One byte order, whichever query stored them: the multi-byte fields the
    // engine reads are rewritten in host order by the one function that stores
    // each answer, right after a successful read; every other byte is as the
    // drive sent it. A failed read of the configuration, the track information
    // or the capabilities leaves that answer cleared.
    uint8_t configuration[112];  // GET CONFIGURATION; current profile, first feature code
    uint8_t trackInfo[96];       // READ TRACK INFORMATION; data length, addresses and sizes
    uint8_t discInfo[66];        // READ DISC INFORMATION; only single bytes are read
    uint8_t capabilities[64];    // page 2Ah, current values; the speeds
    int16_t defaultMaxReadSpeed;
    int16_t defaultMaxWriteSpeed;
    uint8_t writeParameters[72];  // page 05h being built

    kv::os::Lock callbackLock;  // orders the erase callback's invocations

    // The exclusive handle of the current drive while a recording, an erase, an
    // import or a tray command holds it (ClaimDrive); null when none does.
    kv::dev::DeviceHandle* claimHandle;

    // ---- what a recording or an erase is doing, for the front ends
    std::atomic<uint8_t> opPhase;     // OperationPhase
    std::atomic<int32_t> opProgress;  // 0..65535 of the phase as the drive reports it, -1 unknown
    std::atomic<uint8_t> closedAs;    // SessionClosing of the last recording onto a disc
    // 1: the closing of the running recording stops waiting for the drive and
    // sends no further closing command (StopClosing); cleared when one starts.
    std::atomic<int32_t> stopClosing;

    // 1: the status queries only read; the write parameters page they would
    // set before asking about tracks is left as the drive has it.
    int32_t readOnlyQueries;
};

// Allocates a zero-filled record with no device open and the command names filled.
DeviceContext* CreateDeviceContext();
// Closes an open trace log and the device handle, and frees the record.
void DestroyDeviceContext(DeviceContext* dev);
// Closes the pass-through device handle when one is open.
void CloseDeviceHandle(DeviceContext* dev);

// Work that changes the disc (a recording, an erase, an import, the tray and
// speed commands) holds the current drive for one program: the drive is opened
// exclusively (a Linux device with O_EXCL, a virtual recorder's disc locked) and
// the pass-through transport sends every command on that handle until the
// drive is released. Queries on shared handles stay possible beside it.
enum DriveClaim : int {
    kClaimRefused = 0,  // another program holds the drive (lastSystemError: kErrBusy)
    kClaimTaken = 1,    // taken now: the caller releases it when done
    kClaimNone = 2,     // held already by this record, or nothing to hold: no release
};
int ClaimDrive(DeviceContext* dev);
// Closes the exclusive handle; nothing when none is held.
void ReleaseDrive(DeviceContext* dev);
