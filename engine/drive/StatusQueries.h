// What is in the drive and what the drive can do: the MMC status commands, the
// fields taken from their answers and the rules that combine them. Command
// functions return 1 when the command completed and 0 otherwise.
#pragma once

#include <cstdint>

#include "engine/drive/DeviceContext.h"

// ---- commands
int TestUnitReady(DeviceContext* dev);
int Inquiry(DeviceContext* dev, void* buffer);  // 32 bytes
int ReadDiscInformation(DeviceContext* dev, void* buffer, uint32_t length);
// Into trackInfo; on success its length and address fields are in host order.
int ReadTrackInformation(DeviceContext* dev, uint32_t track);
int ReadToc(DeviceContext* dev, int format, int msf, int trackOrSession, void* buffer,
            uint32_t length);
int GetConfiguration(DeviceContext* dev, void* buffer, uint32_t length, uint16_t startFeature);
int ModeSense10(DeviceContext* dev, void* buffer, uint32_t length, uint8_t pageCode, int defaults);
int ReadFormatCapacities(DeviceContext* dev);  // 28 bytes into data

// ---- fields of the stored answers
inline int DiscStatus(const DeviceContext* dev) {
    return dev->discInfo[2] & 3;
}
inline int LastSessionState(const DeviceContext* dev) {
    return (dev->discInfo[2] >> 2) & 3;
}
inline int DiscErasable(const DeviceContext* dev) {
    return (dev->discInfo[2] >> 4) & 1;
}
inline int LastTrackOfLastSession(const DeviceContext* dev) {
    return dev->discInfo[6];
}
uint32_t TrackStart(const DeviceContext* dev);
uint32_t TrackNextWritable(const DeviceContext* dev);
uint32_t TrackFreeBlocks(const DeviceContext* dev);
uint32_t TrackSize(const DeviceContext* dev);
inline bool TrackFixedPacket(const DeviceContext* dev) {
    return (dev->trackInfo[6] & 0x10) != 0;
}

// ---- derived queries
int IsDriveReady(DeviceContext* dev);
int PollDrive(DeviceContext* dev);
int GetMediaType(DeviceContext* dev);
int IsDiscRewritable(DeviceContext* dev);
int IsDiscWritable(DeviceContext* dev);
int GetSessionCount(DeviceContext* dev);
int GetLastTrackNumber(DeviceContext* dev);
// Size in sectors of the ISO 9660 volume already on the disc, 0 when none is found.
int ReadVolumeSize(DeviceContext* dev);
int GetFormattedCapacity(DeviceContext* dev);
int GetFreeBlocks(DeviceContext* dev);
int GetDiscCapacity(DeviceContext* dev);
// Reads page 2Ah (default and current values), page 30h and the DVD features,
// and sets the capability flags and speeds.
int ReadCapabilities(DeviceContext* dev);
int CanWriteDiscs(DeviceContext* dev);
// The codes of QueryDrive: the capability flags of the current drive, and two
// codes that open and close the trace log.
enum DriveQuery : int {
    kQueryReadsCdR = 1,
    kQueryReadsCdRw = 2,
    kQueryReadsDvdRam = 3,
    kQueryReadsDvdR = 4,
    kQueryReadsDvdRw = 5,
    kQueryReadsDvdPlusRw = 6,
    kQueryReadsDvdPlusR = 7,
    kQueryReadsDvdPlusRDl = 8,
    kQueryWritesCdR = 11,
    kQueryWritesCdRw = 12,
    kQueryWritesDvdRam = 13,
    kQueryWritesDvdR = 14,
    kQueryWritesDvdRw = 15,
    kQueryWritesDvdPlusRw = 16,
    kQueryWritesDvdPlusR = 17,
    kQueryWritesDvdPlusRDl = 18,
    kQueryTestWrite = 21,
    kQueryUnderrunProtection = 22,
    kQueryOpenTraceLog = 72,  // at its default path
    kQueryCloseTraceLog = 73,
};
// A capability flag by code (DriveQuery); 0 for unknown codes.
int QueryDrive(DeviceContext* dev, int code);
int GetMaxReadSpeed(DeviceContext* dev);
int GetCurrentReadSpeed(DeviceContext* dev);
int GetMaxWriteSpeed(DeviceContext* dev);
int GetCurrentMaxWriteSpeed(DeviceContext* dev);
int GetCurrentWriteSpeed(DeviceContext* dev);
