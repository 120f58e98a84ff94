/*
 * Manages the lifetime of the context the drive commands share, and of the two device handles it
 * owns. One handle serves the commands; the other is the claim, held from ClaimDrive until
 * ReleaseDrive. Both are null while closed, which lets the closing functions be called repeatedly
 * and lets destruction use them whatever state the context is in.
 */
#include "engine/drive/DeviceContext.h"

#include <cstring>

#include "engine/drive/TraceLog.h"
#include "platform/kernel/File.h"

namespace {

// Names of the MMC operation codes for the command trace line, each padded with
// blanks to 22 characters.
struct CommandName {
    uint8_t code;
    // At most 22 characters, since the text is copied without a length check; the equal width
    // keeps the trace columns aligned.
    const char* name;
};
constexpr CommandName kCommandNames[] = {
    {0x00, "TEST UNIT READY       "}, {0x01, "REWIND UNIT           "},
    {0x03, "REQUEST SENSE         "}, {0x04, "FORMAT UNIT           "},
    {0x12, "INQUIRY               "}, {0x1B, "START STOP UNIT       "},
    {0x1E, "PREVENT/ALLOW REMOVAL "}, {0x23, "READ FORMAT CAPACITIES"},
    {0x25, "READ CAPACITY         "}, {0x28, "READ (10)             "},
    {0x2A, "WRITE (10)            "}, {0x2B, "SEEK (10)             "},
    {0x2E, "WRITE AND VERIFY (10) "}, {0x2F, "VERIFY (10)           "},
    {0x35, "SYNCHRONIZE CACHE     "}, {0x42, "READ SUB-CHANNEL      "},
    {0x43, "READ TOC/PMA/ATIP     "}, {0x45, "PLAY AUDIO (10)       "},
    {0x46, "GET CONFIGURATION     "}, {0x47, "PLAY AUDIO MSF        "},
    {0x4A, "GET EVENT/STATUS NOTIF"}, {0x4B, "PAUSE/RESUME          "},
    {0x4E, "STOP PLAY/SCAN        "}, {0x51, "READ DISC INFORMATION "},
    {0x52, "READ TRACK INFORMATION"}, {0x53, "RESERVE TRACK         "},
    {0x54, "SEND OPC INFORMATION  "}, {0x55, "MODE SELECT (10)      "},
    {0x58, "REPAIR TRACK          "}, {0x5A, "MODE SENSE (10)       "},
    {0x5B, "CLOSE TRACK/SESSION   "}, {0x5C, "READ BUFFER CAPACITY  "},
    {0x5D, "SEND CUE SHEET        "}, {0xA1, "BLANK                 "},
    {0xA2, "SEND EVENT            "}, {0xA3, "SEND KEY              "},
    {0xA4, "REPORT KEY            "}, {0xA5, "PLAY AUDIO (12)       "},
    {0xA6, "LOAD/UNLOAD CD/DVD    "}, {0xA7, "SET READ AHEAD        "},
    {0xA8, "READ (12)             "}, {0xAA, "WRITE (12)            "},
    {0xAC, "GET PERFORMANCE       "}, {0xAD, "READ DVD STRUCTURE    "},
    {0xB6, "SET STREAMING         "}, {0xB9, "READ CD MSF           "},
    {0xBA, "SCAN                  "}, {0xBB, "SET CD SPEED          "},
    {0xBD, "MECHANISM STATUS      "}, {0xBE, "READ CD               "},
    {0xBF, "SEND DVD STRUCTURE    "},
};
// Adding or removing a name means changing this count too.
static_assert(sizeof(kCommandNames) / sizeof(kCommandNames[0]) == 51);

}  // namespace

// The caller owns the result and gives it back through DestroyDeviceContext. Operation codes
// without an entry in the table keep an empty name, because the memory starts zeroed.
DeviceContext* CreateDeviceContext() {
    // Value-initialised: every member starts zero-filled.
    auto* dev = new DeviceContext();
    dev->deviceHandle = nullptr;
    for (const CommandName& c : kCommandNames) {
        // Leaves room for 22 characters and the terminating zero.
        static_assert(sizeof(dev->commandNames[0]) > 22);
        strcpy(dev->commandNames[c.code], c.name);
    }
    return dev;
}

// Null is accepted. Both handles are closed before the delete, since the context holds the
// pointers to them.
void DestroyDeviceContext(DeviceContext* dev) {
    if (!dev) return;
    CloseTraceLog();
    CloseDeviceHandle(dev);
    ReleaseDrive(dev);
    delete dev;
}

void CloseDeviceHandle(DeviceContext* dev) {
    if (dev->deviceHandle) {
        kv::dev::CloseDevice(dev->deviceHandle);
        dev->deviceHandle = nullptr;
    }
}

int ClaimDrive(DeviceContext* dev) {
    // A claim already held gives kClaimNone, so kClaimTaken goes just to the call that opened the
    // handle.
    if (dev->claimHandle) return kClaimNone;
    const char letter = dev->driveLetter;
    // The 81h that stands for no drive letter falls outside this range whether char is signed or
    // not.
    if (letter < 'A' || letter > 'Z') return kClaimNone;  // no device path to hold
    char path[7];
    kv::dev::DevicePathOf(letter, path);
    uint32_t error = 0;
    dev->claimHandle = kv::dev::OpenDevice(path, &error, true);
    if (dev->claimHandle) return kClaimTaken;
    // Just a busy device counts as a refusal and stores its error; other failures leave
    // lastSystemError as it was.
    if (error == kv::os::kErrBusy) {
        dev->lastSystemError = error;
        return kClaimRefused;
    }
    // A device that cannot be opened at all fails its commands by itself.
    return kClaimNone;
}

void ReleaseDrive(DeviceContext* dev) {
    // Does nothing without a claim, so it may follow any result of ClaimDrive.
    if (!dev->claimHandle) return;
    kv::dev::CloseDevice(dev->claimHandle);
    dev->claimHandle = nullptr;
}
