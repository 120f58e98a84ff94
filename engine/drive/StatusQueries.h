// What is in the drive and what the drive can do: the MMC status commands, the
// fields taken from their answers and the rules that combine them. Command
// functions return 1 when the command completed and 0 otherwise.
#pragma once

#include <cstdint>

#include "engine/drive/DeviceContext.h"
#include "engine/facade/EngineTypes.h"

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
// READ FORMAT CAPACITIES with `length` bytes of room into `buffer` (cleared
// first): every descriptor the drive lists.
int ReadFormatCapacityList(DeviceContext* dev, uint8_t* buffer, uint32_t length);
// Format `format` of layer 0 into buffer.
int ReadDvdStructure(DeviceContext* dev, uint8_t format, void* buffer, uint32_t length);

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
// The kind of the disc in the drive (MediaType); kMediaNone when there is none,
// or when the drive answers GET CONFIGURATION busy or not ready (the answer
// then stays the last command's).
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
// A drive whose capabilities say it reads discs and writes none (a CD-ROM or
// DVD-ROM drive). A drive whose capabilities could not be read is not one.
int IsReadOnlyDrive(DeviceContext* dev);
// A capability flag by code (DriveQuery); 0 for unknown codes.
int QueryDrive(DeviceContext* dev, int code);
int GetMaxReadSpeed(DeviceContext* dev);
int GetCurrentReadSpeed(DeviceContext* dev);
int GetMaxWriteSpeed(DeviceContext* dev);
int GetCurrentMaxWriteSpeed(DeviceContext* dev);
int GetCurrentWriteSpeed(DeviceContext* dev);
