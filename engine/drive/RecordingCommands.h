// The MMC commands that prepare, perform and finish a recording or an erase, and
// move the tray. Each fills one request and sends it with ExecuteCommand; unless
// noted a function returns 1 when the command completed and 0 otherwise.
// "Tolerant" functions also return 1 when the final status is 0 (still pending).
#pragma once

#include <cstdint>

#include "engine/drive/DeviceContext.h"
#include "platform/kernel/Time.h"

// MODE SELECT (10) of a parameter list (PF set).
int ModeSelect10(DeviceContext* dev, void* buffer, uint32_t length);
// Reads the drive's write parameters page 05h, builds the engine's page for the
// disc kind in writeParameters and sends it back with MODE SELECT (10).
int SetWriteParameters(DeviceContext* dev, int testWrite, int underrun, int nextSession,
                       int mediaType);
// SET CD SPEED; 0 kB/s asks for the fastest speed (FFFFh).
int SetCdSpeed(DeviceContext* dev, int readSpeed, int writeSpeed);
// Remembers both speeds, then SetCdSpeed.
int SetSpeed(DeviceContext* dev, int readSpeed, int writeSpeed);
// READ (10); with forceUnitAccess the blocks come from the medium, not from
// the drive's cache.
int Read10(DeviceContext* dev, uint32_t lba, uint32_t sectors, void* buffer,
           int forceUnitAccess = 0);
int Write10(DeviceContext* dev, uint32_t lba, uint32_t sectors, void* buffer,
            uint32_t byteLength);                         // tolerant
int SynchronizeCache(DeviceContext* dev, int immediate);  // tolerant
int RewindUnit(DeviceContext* dev);
// CLOSE TRACK/SESSION: closeTrack 1 closes the incomplete track, 0 the session.
int CloseTrack(DeviceContext* dev, int closeTrack, int immediate);
int CloseTrackSession(DeviceContext* dev, int immediate, int function, int byte3, int numberHigh,
                      int numberLow);
// BLANK: quick 1 blanks minimally, 0 the whole disc; always immediate.
int Blank(DeviceContext* dev, int quick);  // tolerant
int FormatUnit(DeviceContext* dev, int byte1, void* parameters, uint32_t length);
int SendOpc(DeviceContext* dev);
int ReserveTrack(DeviceContext* dev, uint32_t sectors);
int SendDvdStructure(DeviceContext* dev, int format, void* buffer, uint32_t length);
// SEND DVD STRUCTURE format 0Fh: the time stamp of a DVD-R recording.
int SendDvdTimeStamp(DeviceContext* dev, const kv::os::CalendarTime& utc);
int SetStreaming(DeviceContext* dev, void* buffer, uint32_t length);
int SetStreamingPerformance(DeviceContext* dev, uint32_t startLba, uint32_t endLba,
                            uint32_t readSize, uint32_t writeSize, uint32_t readTime,
                            uint32_t writeTime);
// READ BUFFER CAPACITY into data; driveBufferLength and driveBufferBlank are taken
// from the answer whether or not the command completed.
int ReadBufferCapacity(DeviceContext* dev);
int LoadTray(DeviceContext* dev, int immediate);
// Flushes the cache, allows removal and opens the tray; the result is that of the
// START STOP UNIT alone.
int EjectTray(DeviceContext* dev, int immediate);
int LockTray(DeviceContext* dev);
int UnlockTray(DeviceContext* dev);

// Recording options kept in the record; each setter returns its argument.
int SetTestWrite(DeviceContext* dev, int on);
int GetTestWrite(DeviceContext* dev);
int SetUnderrunProtection(DeviceContext* dev, int on);
int GetUnderrunProtection(DeviceContext* dev);
int SetOpc(DeviceContext* dev, int on);
int GetOpc(DeviceContext* dev);
int SetCloseDisc(DeviceContext* dev, int on);
int GetCloseDisc(DeviceContext* dev);
// From the last READ BUFFER CAPACITY; no command is sent.
int GetDriveBufferSize(DeviceContext* dev);
int GetDriveBufferUsed(DeviceContext* dev);
