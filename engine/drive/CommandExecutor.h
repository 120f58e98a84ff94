// Sending one SCSI command to the current drive: the pass-through transport, the
// drive-letter lookup of the ASPI scan, and the executor every engine command
// goes through (completion, waiting, trace line, sense and error bookkeeping).
#pragma once

#include <cstdint>
#include <string>

#include "engine/drive/DeviceContext.h"
#include "platform/kernel/Time.h"

// Request flags of the engine's commands.
constexpr uint8_t kFlagsNoData = 0x40;
constexpr uint8_t kFlagsDataIn = 0x48;
constexpr uint8_t kFlagsDataOut = 0x50;

// Request status values callers test.
constexpr uint8_t kRequestCompleted = 1;
constexpr uint8_t kRequestFailed = 4;

// Sense bytes every request asks the transport to return.
constexpr uint8_t kSenseLength = 24;

// What drive letters answer when no letter matches an address.
constexpr char kNoDriveLetter = static_cast<char>(0x81);

// Sends one request to the current drive (driveLetter) through the pass-through
// interface, opening deviceHandle when it is closed and closing it afterwards
// while closeAfterCommand is 1. A medium change reported by the system is
// answered by one more attempt on a freshly opened handle. Returns the request
// status: 1 completed, 4 error (sense data and SCSI status then in the request).
uint8_t PassThroughSend(DeviceContext* dev, CommandRequest* req, int isRetry);

// Opens the device of a drive letter for pass-through requests; null when it
// cannot be opened.
kv::dev::DeviceHandle* OpenDriveLetter(char letter);

// The letter of the device whose SCSI address equals the address of the list entry
// being filled (drives[driveCount]), or 81h when none has it.
char FindDriveLetter(DeviceContext* dev);

// Completes a prepared request with the current drive's address, sends it through
// the transport of the last scan, waits for it, traces it and records sense,
// busy and driveError. Returns the final request status.
uint8_t ExecuteCommand(DeviceContext* dev, CommandRequest* req);

// Keeps the answer of the last command, of operation code `opcode`, as the one
// that ended the recording (failedOpcode, failedSense, failedBusy), whatever it
// was: a command the drive kept answering busy or not ready, say.
void NoteFailedCommand(DeviceContext* dev, uint8_t opcode);

// A zero-filled request of the given CDB length, flags and data buffer.
inline CommandRequest NewRequest(uint8_t cdbLength, uint8_t flags, void* data = nullptr,
                                 uint32_t dataLength = 0) {
    CommandRequest r{};
    r.cdbLength = cdbLength;
    r.flags = flags;
    r.dataAddress = static_cast<uint8_t*>(data);
    r.dataLength = dataLength;
    return r;
}

// Executes the request; 1 when it completed without error, else 0.
inline int SendCommand(DeviceContext* dev, CommandRequest& req) {
    return ExecuteCommand(dev, &req) == kRequestCompleted ? 1 : 0;
}

// The command's trace line as ExecuteCommand writes it (with its line end).
std::string FormatCommandTrace(const CommandRequest& req, const char* name,
                               const kv::os::CalendarTime& utc, bool passThrough,
                               uint32_t lastSystemError);
