// The pass-through transport: each request goes to the drive letter's device as
// one pass-through record, the caller's buffer handed over directly.
#include <cstring>

#include "engine/drive/CommandExecutor.h"
#include "platform/kernel/File.h"

namespace {

constexpr uint32_t kPassThroughTimeoutSeconds = 120;

}  // namespace

kv::dev::DeviceHandle* OpenDriveLetter(char letter) {
    char path[7];
    kv::dev::DevicePathOf(letter, path);
    // The device layer tries read-write first and falls back to read-only.
    return kv::dev::OpenDevice(path, nullptr);
}

uint8_t PassThroughSend(DeviceContext* dev, CommandRequest* req, int isRetry) {
    // A drive held for a recording, an erase or an import keeps its one
    // exclusive handle until it is released.
    const bool claimed = dev->claimHandle != nullptr;
    if (!claimed && !dev->deviceHandle) dev->deviceHandle = OpenDriveLetter(dev->driveLetter);
    kv::dev::DeviceHandle* handle = claimed ? dev->claimHandle : dev->deviceHandle;

    kv::dev::PassThroughRequest pt{};
    pt.cdbLength = req->cdbLength <= sizeof(pt.cdb) ? req->cdbLength : sizeof(pt.cdb);
    memcpy(pt.cdb, req->cdb, pt.cdbLength);
    pt.senseLength = req->senseLength;
    if (req->flags & kv::aspi::kAspiFlagDataIn)
        pt.direction = kv::dev::kDataIn;
    else if (req->flags & kv::aspi::kAspiFlagDataOut)
        pt.direction = kv::dev::kDataOut;
    else
        pt.direction = kv::dev::kDataNone;
    pt.transferLength = req->dataLength;
    pt.data = req->dataAddress;
    pt.timeoutSeconds = kPassThroughTimeoutSeconds;

    // A device that could not be opened fails as an invalid handle would.
    uint32_t sysError = handle ? kv::dev::SendPassThrough(handle, &pt) : kv::os::kErrInvalidHandle;
    dev->lastSystemError = sysError;

    if (sysError == 0 && pt.scsiStatus == kv::dev::kStatusGood) {
        req->status = kRequestCompleted;
    } else {
        req->status = kRequestFailed;
        memcpy(req->senseArea, pt.sense, sizeof(req->senseArea));
        req->targetStatus = pt.scsiStatus;
    }

    if (dev->closeAfterCommand == 1 && !claimed) CloseDeviceHandle(dev);

    if (isRetry == 0 && dev->lastSystemError == kv::os::kErrMediaChanged) {
        // The held handle stays: it is the one bound to the disc being worked on.
        if (!claimed) CloseDeviceHandle(dev);
        // The second attempt reports its own outcome only.
        memset(req->senseArea, 0, sizeof(req->senseArea));
        req->targetStatus = 0;
        return PassThroughSend(dev, req, 1);
    }
    return req->status;
}

char FindDriveLetter(DeviceContext* dev) {
    if (dev->driveCount >= kMaxDrives) return kNoDriveLetter;
    const DriveEntry& e = dev->drives[dev->driveCount];
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        kv::dev::DeviceHandle* h = OpenDriveLetter(letter);
        if (!h) continue;
        kv::dev::ScsiAddress addr{};
        addr.length = sizeof(addr);
        bool match = kv::dev::GetScsiAddress(h, &addr) == 0 && addr.portNumber == e.hostAdapter &&
                     addr.targetId == e.target && addr.lun == e.lun;
        kv::dev::CloseDevice(h);
        if (match) return letter;
    }
    return kNoDriveLetter;
}
