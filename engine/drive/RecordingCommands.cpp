/*
 * Turns each recording, erase, speed and tray operation into one command block and sends it to the
 * drive. Most commands go out through SendCommand, while writes, cache flushes and blanking use
 * SendTolerant. Several functions build parameter lists or take answers in dev->data, so calling
 * one overwrites whatever an earlier query left there. SetWriteParameters also depends on
 * dev->capabilities, which ReadCapabilities has to fill first. The option setters and getters at
 * the end touch only the record and send nothing.
 */
#include "engine/drive/RecordingCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/drive/Bytes.h"
#include "engine/drive/CommandExecutor.h"
#include "engine/drive/DriveAnswers.h"
#include "engine/drive/Opcodes.h"
#include "engine/drive/StatusQueries.h"

namespace {

// Read10 derives its transfer size from this; Write10 takes the byte count from its caller
// instead.
constexpr uint32_t kSectorBytes = 2048;
// Leaves room to edit the answer in place: a 16-byte offset plus the longest page, 2 + 255 bytes,
// comes to 273.
constexpr uint32_t kModeSenseAnswerBytes = 512;

// Tolerant commands count a request that is still pending as done: the drive
// carries on with it in the background.
int SendTolerant(DeviceContext* dev, CommandRequest& r) {
    uint8_t status = ExecuteCommand(dev, &r);
    return status == kRequestCompleted || status == kv::aspi::kAspiPending ? 1 : 0;
}

// The field holds up to 65535 kB/s; a faster speed (16x BD is 71,920 kB/s)
// asks for the fastest, as 0 does, instead of a slow speed cut from its low bits.
uint16_t SpeedField(int kbps) {
    // Without the upper check 71,920 would be cut to 71,920 - 65,536 = 6,384 kB/s. Negative speeds
    // also ask for the fastest.
    return kbps <= 0 || kbps > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(kbps);
}

}  // namespace

int ModeSelect10(DeviceContext* dev, void* buffer, uint32_t length) {
    CommandRequest r = NewRequest(10, kFlagsDataOut, buffer, length);
    r.cdb[0] = kModeSelect10;
    r.cdb[1] = 0x10;  // PF: the pages follow the standard's format
    PutBe16(r.cdb + 7, length);
    return SendCommand(dev, r);
}

// Works by read, replace and send back: the drive's answer supplies the header and the page
// length, and the engine's page overwrites the rest. If the read fails nothing is sent, and
// writeParameters is left zeroed.
int SetWriteParameters(DeviceContext* dev, int testWrite, int underrun, int nextSession,
                       int mediaType) {
    memset(dev->writeParameters, 0, sizeof(dev->writeParameters));
    if (!ModeSense10(dev, dev->data, kModeSenseAnswerBytes, kWriteParametersPage, 0)) return 0;
    // The page follows the 8-byte header, or a block descriptor after it.
    const size_t header = ModePageOffset(dev->data, kWriteParametersPage) == 8 ? 8 : 16;
    // Counts the bytes after the page code and this length byte, hence the 2 added further down
    // for the whole page.
    const uint8_t pageLength = dev->data[header + 1];

    // The last argument is the underrun protection bit, which ReadCapabilities sets when the drive
    // has page 30h.
    WriteParametersArgs args{testWrite, underrun, nextSession, mediaType,
                             (dev->capabilities[4] & 0x80) != 0};
    BuildWriteParametersPage(dev->writeParameters, pageLength, args);

    // The page goes back with the drive's own length. Bytes the engine does not
    // set are 0; a page longer than the engine's buffer gets zeros past it
    // instead of whatever lies beyond the buffer.
    const size_t pageBytes = pageLength + 2u;
    const size_t kept = std::min(pageBytes, sizeof(dev->writeParameters));
    memcpy(dev->data + header, dev->writeParameters, kept);
    memset(dev->data + header + kept, 0, pageBytes - kept);
    // Sends the header and the page only, not the whole 512-byte answer: a page length of 50 at
    // offset 8 gives 8 + 52 = 60 bytes.
    return ModeSelect10(dev, dev->data, static_cast<uint32_t>(header + pageBytes));
}

int SetCdSpeed(DeviceContext* dev, int readSpeed, int writeSpeed) {
    CommandRequest r = NewRequest(12, kFlagsNoData);
    r.cdb[0] = kSetCdSpeed;
    PutBe16(r.cdb + 2, SpeedField(readSpeed));
    PutBe16(r.cdb + 4, SpeedField(writeSpeed));
    return SendCommand(dev, r);
}

// The record keeps clamped values, but the command gets the originals. A speed of 0 is therefore
// remembered as 0 while the drive is sent FFFFh. The record changes even if the command fails.
int SetSpeed(DeviceContext* dev, int readSpeed, int writeSpeed) {
    dev->writeSpeed = static_cast<uint16_t>(std::clamp(writeSpeed, 0, 0xFFFF));
    dev->readSpeed = static_cast<uint16_t>(std::clamp(readSpeed, 0, 0xFFFF));
    return SetCdSpeed(dev, readSpeed, writeSpeed);
}

// The buffer must hold sectors * 2048 bytes, and the count has to fit the 16-bit field at bytes
// 7-8.
int Read10(DeviceContext* dev, uint32_t lba, uint32_t sectors, void* buffer, int forceUnitAccess) {
    CommandRequest r = NewRequest(10, kFlagsDataIn, buffer, sectors * kSectorBytes);
    r.cdb[0] = kRead10;
    if (forceUnitAccess) r.cdb[1] = 0x08;  // FUA
    PutBe32(r.cdb + 2, lba);
    PutBe16(r.cdb + 7, sectors);
    return SendCommand(dev, r);
}

// The sector count goes into the command and byteLength sizes the transfer. Nothing here compares
// them, so the caller must keep them in step.
int Write10(DeviceContext* dev, uint32_t lba, uint32_t sectors, void* buffer, uint32_t byteLength) {
    CommandRequest r = NewRequest(10, kFlagsDataOut, buffer, byteLength);
    r.cdb[0] = kWrite10;
    PutBe32(r.cdb + 2, lba);
    PutBe16(r.cdb + 7, sectors);
    return SendTolerant(dev, r);
}

int SynchronizeCache(DeviceContext* dev, int immediate) {
    CommandRequest r = NewRequest(10, kFlagsNoData);
    r.cdb[0] = kSynchronizeCache;
    // Immediate bit: the drive answers before the flush has finished.
    if (immediate) r.cdb[1] = 0x02;
    return SendTolerant(dev, r);
}

int RewindUnit(DeviceContext* dev) {
    CommandRequest r = NewRequest(6, kFlagsNoData);
    r.cdb[0] = kRewindUnit;
    return SendCommand(dev, r);
}

int CloseTrack(DeviceContext* dev, int closeTrack, int immediate) {
    CommandRequest r = NewRequest(10, kFlagsNoData);
    r.cdb[0] = kCloseTrackSession;
    if (immediate) r.cdb[1] = 1;
    if (closeTrack) {
        r.cdb[2] = 1;     // close the track
        r.cdb[5] = 0xFF;  // the incomplete (invisible) track
    } else {
        r.cdb[2] = 2;  // close the session
    }
    return SendCommand(dev, r);
}

// The general form of CloseTrack: the caller supplies the function code and the number's two
// bytes, and each value is cut to its low 8 bits.
int CloseTrackSession(DeviceContext* dev, int immediate, int function, int byte3, int numberHigh,
                      int numberLow) {
    CommandRequest r = NewRequest(10, kFlagsNoData);
    r.cdb[0] = kCloseTrackSession;
    if (immediate) r.cdb[1] = 1;
    r.cdb[2] = static_cast<uint8_t>(function);
    r.cdb[3] = static_cast<uint8_t>(byte3);
    r.cdb[4] = static_cast<uint8_t>(numberHigh);
    r.cdb[5] = static_cast<uint8_t>(numberLow);
    return SendCommand(dev, r);
}

// Because the command is immediate, a result of 1 means the blanking was accepted, not that it has
// ended.
int Blank(DeviceContext* dev, int quick) {
    CommandRequest r = NewRequest(12, kFlagsNoData);
    r.cdb[0] = kBlank;
    r.cdb[1] = quick ? 0x11 : 0x10;  // immediate; blanking type 1 minimal, 0 whole disc
    return SendTolerant(dev, r);
}

// This command block carries no length, so length only sizes the data transfer.
int FormatUnit(DeviceContext* dev, int byte1, void* parameters, uint32_t length) {
    CommandRequest r = NewRequest(6, kFlagsDataOut, parameters, length);
    r.cdb[0] = kFormatUnit;
    r.cdb[1] = static_cast<uint8_t>(byte1);
    return SendCommand(dev, r);
}

int SendOpc(DeviceContext* dev) {
    CommandRequest r = NewRequest(10, kFlagsNoData);
    r.cdb[0] = kSendOpcInformation;
    r.cdb[1] = 1;  // perform the calibration
    return SendCommand(dev, r);
}

int ReserveTrack(DeviceContext* dev, uint32_t sectors) {
    CommandRequest r = NewRequest(10, kFlagsNoData);
    r.cdb[0] = kReserveTrack;
    PutBe32(r.cdb + 5, sectors);
    return SendCommand(dev, r);
}

int SendDvdStructure(DeviceContext* dev, int format, void* buffer, uint32_t length) {
    CommandRequest r = NewRequest(12, kFlagsDataOut, buffer, length);
    r.cdb[0] = kSendDvdStructure;
    r.cdb[7] = static_cast<uint8_t>(format);
    PutBe16(r.cdb + 8, length);
    return SendCommand(dev, r);
}

int SendDvdTimeStamp(DeviceContext* dev, const kv::os::CalendarTime& utc) {
    constexpr uint32_t kTimeStampBytes = 22;
    uint8_t* d = dev->data;
    memset(d, 0, kTimeStampBytes);
    // The length field does not count its own two bytes: 22 - 2 = 20.
    PutBe16(d, kTimeStampBytes - 2);
    // Year, month, day, hour, minute, second as 14 ASCII digits.
    char digits[15];
    // The remainders hold each field to its width, so the text is exactly 14 digits and its
    // terminator fills the fifteenth byte.
    snprintf(digits, sizeof(digits), "%04u%02u%02u%02u%02u%02u", utc.year % 10000u,
             utc.month % 100u, utc.day % 100u, utc.hour % 100u, utc.minute % 100u,
             utc.second % 100u);
    // The digits fill bytes 8 to 21, the end of the list; the terminator is left out.
    memcpy(d + 8, digits, 14);
    return SendDvdStructure(dev, 0x0F, d, kTimeStampBytes);
}

int SetStreaming(DeviceContext* dev, void* buffer, uint32_t length) {
    CommandRequest r = NewRequest(12, kFlagsDataOut, buffer, length);
    r.cdb[0] = kSetStreaming;
    PutBe16(r.cdb + 9, length);
    return SendCommand(dev, r);
}

// The arguments give both sizes and then both times, but the descriptor pairs each size with its
// time, so the order changes below.
int SetStreamingPerformance(DeviceContext* dev, uint32_t startLba, uint32_t endLba,
                            uint32_t readSize, uint32_t writeSize, uint32_t readTime,
                            uint32_t writeTime) {
    constexpr uint32_t kDescriptorBytes = 28;
    uint8_t* d = dev->data;
    memset(d, 0, kDescriptorBytes);
    PutBe32(d + 4, startLba);
    PutBe32(d + 8, endLba);
    PutBe32(d + 12, readSize);
    PutBe32(d + 16, readTime);
    PutBe32(d + 20, writeSize);
    PutBe32(d + 24, writeTime);
    return SetStreaming(dev, d, kDescriptorBytes);
}

int ReadBufferCapacity(DeviceContext* dev) {
    constexpr uint32_t kAnswerBytes = 32;
    // A failed read leaves zeros rather than the bytes of an older answer.
    memset(dev->data, 0, kAnswerBytes);
    CommandRequest r = NewRequest(10, kFlagsDataIn, dev->data, kAnswerBytes);
    r.cdb[0] = kReadBufferCapacity;
    r.cdb[8] = kAnswerBytes;
    int ok = SendCommand(dev, r);
    dev->driveBufferLength = static_cast<int32_t>(GetBe32(dev->data + 4));
    dev->driveBufferBlank = static_cast<int32_t>(GetBe32(dev->data + 8));
    return ok;
}

namespace {

// In loadEject bit 1 moves the tray and bit 0 chooses the direction: 3 loads, 2 ejects.
int StartStopUnit(DeviceContext* dev, int immediate, uint8_t loadEject) {
    CommandRequest r = NewRequest(6, kFlagsNoData);
    r.cdb[0] = kStartStopUnit;
    if (immediate) r.cdb[1] = 1;
    r.cdb[4] = loadEject;
    return SendCommand(dev, r);
}

int PreventAllowRemoval(DeviceContext* dev, uint8_t prevent) {
    CommandRequest r = NewRequest(6, kFlagsNoData);
    r.cdb[0] = kPreventAllowMediumRemoval;
    r.cdb[4] = prevent;
    return SendCommand(dev, r);
}

}  // namespace

int LoadTray(DeviceContext* dev, int immediate) {
    return StartStopUnit(dev, immediate, 0x03);
}

int EjectTray(DeviceContext* dev, int immediate) {
    // Not immediate, so the drive is asked to finish writing its cache before the disc leaves.
    SynchronizeCache(dev, 0);
    // A locked drive refuses to eject. Neither this result nor the flush's stops the attempt to
    // open the tray.
    UnlockTray(dev);
    return StartStopUnit(dev, immediate, 0x02);
}

int LockTray(DeviceContext* dev) {
    return PreventAllowRemoval(dev, 1);
}
int UnlockTray(DeviceContext* dev) {
    return PreventAllowRemoval(dev, 0);
}

// The drive learns of this only when the value is passed to SetWriteParameters, as the status
// queries do; the capacity queries pass 0 instead.
int SetTestWrite(DeviceContext* dev, int on) {
    return dev->testWrite = on;
}
int GetTestWrite(DeviceContext* dev) {
    return dev->testWrite;
}
int SetUnderrunProtection(DeviceContext* dev, int on) {
    return dev->underrunProtection = on;
}
int GetUnderrunProtection(DeviceContext* dev) {
    return dev->underrunProtection;
}
int SetOpc(DeviceContext* dev, int on) {
    return dev->doOpc = on;
}
int GetOpc(DeviceContext* dev) {
    return dev->doOpc;
}
// The capacity queries compare this with exactly 1; with other values they ask for a next session.
int SetCloseDisc(DeviceContext* dev, int on) {
    return dev->closeDisc = on;
}
int GetCloseDisc(DeviceContext* dev) {
    return dev->closeDisc;
}
int GetDriveBufferSize(DeviceContext* dev) {
    return dev->driveBufferLength;
}
// Total minus blank: a length of 2,000,000 with 500,000 blank gives 1,500,000 used. Call
// ReadBufferCapacity first for a current figure.
int GetDriveBufferUsed(DeviceContext* dev) {
    return dev->driveBufferLength - dev->driveBufferBlank;
}
