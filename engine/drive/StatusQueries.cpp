#include "engine/drive/StatusQueries.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/drive/Bytes.h"
#include "engine/drive/CommandExecutor.h"
#include "engine/drive/DriveAnswers.h"
#include "engine/drive/Opcodes.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/TraceLog.h"

namespace {

constexpr uint32_t kDiscInfoBytes = 66;
constexpr uint32_t kTrackInfoBytes = 96;
constexpr uint32_t kConfigurationBytes = 112;
constexpr int kConfigurationProfile = 6;  // current profile, in the header
constexpr int kConfigurationFeature = 8;  // code of the first feature descriptor
constexpr uint32_t kFormatCapacitiesBytes = 28;
constexpr uint32_t kCapabilitiesAnswerBytes = 128;
constexpr uint32_t kUnknownTrackSize = 0xFFFFFFFF;
constexpr uint8_t kInvisibleTrack = 255;

int ReadDiscInfo(DeviceContext* dev) {
    return ReadDiscInformation(dev, dev->discInfo, kDiscInfoBytes);
}

// GET CONFIGURATION into the record's buffer. The buffer is cleared first: a
// drive returns only the header for a feature it lacks, and the bytes of an
// older answer (perhaps of another drive) must not pass for that feature.
// Whichever query asked, the stored answer has its current profile and the
// first feature's code in host order.
int ReadConfiguration(DeviceContext* dev, uint16_t feature) {
    memset(dev->configuration, 0, sizeof(dev->configuration));
    if (!GetConfiguration(dev, dev->configuration, kConfigurationBytes, feature)) {
        memset(dev->configuration, 0, sizeof(dev->configuration));
        return 0;
    }
    Be16ToHostInPlace(dev->configuration + kConfigurationProfile);
    Be16ToHostInPlace(dev->configuration + kConfigurationFeature);
    return 1;
}

// The write parameters the status queries set before asking about tracks.
int SetQueryWriteParameters(DeviceContext* dev, int mediaType) {
    if (dev->readOnlyQueries) return 1;
    return SetWriteParameters(dev, dev->testWrite, dev->underrunProtection, 0, mediaType);
}

// The write parameters the capacity queries set: no test write, no underrun
// protection, a next session unless the disc is to be closed.
int SetCapacityWriteParameters(DeviceContext* dev, int mediaType) {
    if (dev->readOnlyQueries) return 1;
    return SetWriteParameters(dev, 0, 0, dev->closeDisc == 1 ? 0 : 1, mediaType);
}

}  // namespace

// ---- commands

int TestUnitReady(DeviceContext* dev) {
    CommandRequest r = NewRequest(6, kFlagsNoData);
    r.cdb[0] = kTestUnitReady;
    return SendCommand(dev, r);
}

int Inquiry(DeviceContext* dev, void* buffer) {
    constexpr uint32_t kInquiryBytes = 32;
    CommandRequest r = NewRequest(6, kFlagsDataIn, buffer, kInquiryBytes);
    r.cdb[0] = kInquiry;
    r.cdb[4] = kInquiryBytes;
    return SendCommand(dev, r);
}

int ReadDiscInformation(DeviceContext* dev, void* buffer, uint32_t length) {
    CommandRequest r = NewRequest(10, kFlagsDataIn, buffer, length);
    r.cdb[0] = kReadDiscInformation;
    PutBe16(r.cdb + 7, length);
    return SendCommand(dev, r);
}

int ReadTrackInformation(DeviceContext* dev, uint32_t track) {
    CommandRequest r = NewRequest(10, kFlagsDataIn, dev->trackInfo, kTrackInfoBytes);
    r.cdb[0] = kReadTrackInformation;
    r.cdb[1] = 0x01;  // the address is a track number
    r.cdb[5] = static_cast<uint8_t>(track);
    r.cdb[8] = kTrackInfoBytes;
    if (!SendCommand(dev, r)) {
        memset(dev->trackInfo, 0, sizeof(dev->trackInfo));
        return 0;
    }
    Be16ToHostInPlace(dev->trackInfo);
    for (int offset = 8; offset <= 28; offset += 4) Be32ToHostInPlace(dev->trackInfo + offset);
    return 1;
}

int ReadToc(DeviceContext* dev, int format, int msf, int trackOrSession, void* buffer,
            uint32_t length) {
    CommandRequest r = NewRequest(10, kFlagsDataIn, buffer, length);
    r.cdb[0] = kReadTocPmaAtip;
    if (msf) r.cdb[1] = 0x02;
    r.cdb[2] = static_cast<uint8_t>(format);
    r.cdb[6] = static_cast<uint8_t>(trackOrSession);
    r.cdb[8] = static_cast<uint8_t>(length);
    return SendCommand(dev, r);
}

int GetConfiguration(DeviceContext* dev, void* buffer, uint32_t length, uint16_t startFeature) {
    CommandRequest r = NewRequest(10, kFlagsDataIn, buffer, length);
    r.cdb[0] = kGetConfiguration;
    r.cdb[1] = 0x02;  // the one feature asked for
    PutBe16(r.cdb + 2, startFeature);
    PutBe16(r.cdb + 7, length);
    return SendCommand(dev, r);
}

int ModeSense10(DeviceContext* dev, void* buffer, uint32_t length, uint8_t pageCode, int defaults) {
    CommandRequest r = NewRequest(10, kFlagsDataIn, buffer, length);
    r.cdb[0] = kModeSense10;
    r.cdb[2] = static_cast<uint8_t>(pageCode | (defaults ? 0x80 : 0x00));
    PutBe16(r.cdb + 7, length);
    return SendCommand(dev, r);
}

int ReadFormatCapacities(DeviceContext* dev) {
    // Cleared first: a drive lists only the descriptors it has, and the bytes
    // after a short list must not be taken for descriptors.
    memset(dev->data, 0, kFormatCapacitiesBytes);
    CommandRequest r = NewRequest(10, kFlagsDataIn, dev->data, kFormatCapacitiesBytes);
    r.cdb[0] = kReadFormatCapacities;
    r.cdb[8] = kFormatCapacitiesBytes;
    return SendCommand(dev, r);
}

int ReadFormatCapacityList(DeviceContext* dev, uint8_t* buffer, uint32_t length) {
    memset(buffer, 0, length);
    CommandRequest r = NewRequest(10, kFlagsDataIn, buffer, length);
    r.cdb[0] = kReadFormatCapacities;
    PutBe16(r.cdb + 7, length);
    return SendCommand(dev, r);
}

int ReadDvdStructure(DeviceContext* dev, uint8_t format, void* buffer, uint32_t length) {
    CommandRequest r = NewRequest(12, kFlagsDataIn, buffer, length);
    r.cdb[0] = kReadDvdStructure;
    r.cdb[7] = format;
    PutBe16(r.cdb + 8, length);
    return SendCommand(dev, r);
}

// ---- stored answers

uint32_t TrackStart(const DeviceContext* dev) {
    return GetHost32(dev->trackInfo + 8);
}
uint32_t TrackNextWritable(const DeviceContext* dev) {
    return GetHost32(dev->trackInfo + 12);
}
uint32_t TrackFreeBlocks(const DeviceContext* dev) {
    return GetHost32(dev->trackInfo + 16);
}
uint32_t TrackSize(const DeviceContext* dev) {
    return GetHost32(dev->trackInfo + 24);
}

// ---- derived queries

int IsDriveReady(DeviceContext* dev) {
    return TestUnitReady(dev);
}

int PollDrive(DeviceContext* dev) {
    TestUnitReady(dev);
    return 1;
}

int GetMediaType(DeviceContext* dev) {
    if (ReadConfiguration(dev, 0))
        return MediaTypeFromProfile(GetHost16(dev->configuration + kConfigurationProfile));
    // A drive that answers busy or not ready (04h) knows the command: it is at
    // work, and the older ways below would only guess the disc's kind (a
    // restricted-overwrite DVD-RW reads as any DVD-RW). No kind, with the
    // drive's answer left as the last one.
    constexpr uint8_t kNotReady = 0x02, kAscNotReady = 0x04;
    if (dev->busy || ((dev->sense[2] & 0x0F) == kNotReady && dev->sense[12] == kAscNotReady))
        return kMediaNone;
    // Drives older than GET CONFIGURATION: the ATIP tells a blank CD-R or CD-RW,
    // the book type of a DVD's physical format its kind.
    if (ReadToc(dev, 4, 1, 0, dev->data, 30)) return MediaTypeFromAtip(dev->data);
    constexpr uint32_t kPhysicalFormatBytes = 8;
    memset(dev->data, 0, kPhysicalFormatBytes);
    // The answer's length (bytes 0-1, after themselves) must reach the book type.
    if (ReadDvdStructure(dev, 0, dev->data, kPhysicalFormatBytes) && GetBe16(dev->data) >= 3) {
        const int m = MediaTypeFromBookType(dev->data);
        if (m != kMediaNone) return m;
    }
    if (ReadDiscInfo(dev)) return kMediaCdR + DiscErasable(dev);
    return TestUnitReady(dev) ? kMediaCdRom : kMediaNone;
}

int IsDiscRewritable(DeviceContext* dev) {
    int m = RulesOf(GetMediaType(dev));
    if (MediaIsAnyOf(m, {kMediaDvdRam, kMediaDvdR7, kMediaDvdRwRestricted, kMediaDvdRwSequential,
                         kMediaDvdPlusRw}))
        return 1;
    return ReadDiscInfo(dev) ? DiscErasable(dev) : 0;
}

namespace {

// IsDiscWritable for a disc whose kind the caller has just read.
int IsWritableDisc(DeviceContext* dev, int kind) {
    const int m = RulesOf(kind);
    if (MediaIsAnyOf(m, {kMediaDvdRam, kMediaDvdRwRestricted, kMediaDvdPlusRw})) return 1;
    if (ReadDiscInfo(dev)) {
        int status = DiscStatus(dev);
        if (status == 0 || status == 1) return 1;
        if (status == 2 && LastSessionState(dev) == 3) return 0;
    }
    SetQueryWriteParameters(dev, kind);
    if (!ReadTrackInformation(dev, kInvisibleTrack) &&
        !ReadTrackInformation(dev, LastTrackOfLastSession(dev) + 1u))
        return 0;
    return TrackFreeBlocks(dev) != 0 ? 1 : 0;
}

}  // namespace

int IsDiscWritable(DeviceContext* dev) {
    return IsWritableDisc(dev, GetMediaType(dev));
}

int GetSessionCount(DeviceContext* dev) {
    if (ReadDiscInfo(dev)) {
        // The count includes an empty or incomplete last session. The stored
        // answer stays as the drive sent it.
        int count = dev->discInfo[4];
        if (count > 0 && (LastSessionState(dev) == 0 || LastSessionState(dev) == 1)) --count;
        return count;
    }
    return GetMediaType(dev) == kMediaDvdRam ? 1 : 0;
}

int GetLastTrackNumber(DeviceContext* dev) {
    return ReadDiscInfo(dev) ? LastTrackOfLastSession(dev) : 0;
}

int ReadVolumeSize(DeviceContext* dev) {
    std::vector<uint8_t> sector(2048, 0xFF);
    SetQueryWriteParameters(dev, GetMediaType(dev));
    // One open handle for the scan; the caller's choice afterwards.
    const int32_t closeAfter = dev->closeAfterCommand;
    dev->closeAfterCommand = 0;
    uint32_t found = 0;
    // The supplementary (Joliet) descriptor first, then the primary one; both
    // hold the volume space size at byte 80, little-endian half first.
    for (uint8_t type : {2, 1}) {
        for (uint32_t lba = 16; lba < 32 && found == 0; ++lba) {
            if (Read10(dev, lba, 1, sector.data()) && sector[0] == type &&
                memcmp(sector.data() + 1, "CD001", 5) == 0)
                found = GetLe32(sector.data() + 80);
        }
        if (found) break;
    }
    dev->closeAfterCommand = closeAfter;
    return static_cast<int>(found);
}

int GetFormattedCapacity(DeviceContext* dev) {
    if (!ReadFormatCapacities(dev)) return 0;
    return static_cast<int>(ChooseFormattedCapacity(dev->data));
}

int GetFreeBlocks(DeviceContext* dev) {
    const int kind = GetMediaType(dev);
    if (!IsWritableDisc(dev, kind)) return 0;
    SetCapacityWriteParameters(dev, kind);
    const int m = RulesOf(kind);
    ReadDiscInfo(dev);
    if (ReadTrackInformation(dev, LastTrackOfLastSession(dev))) {
        uint32_t size = TrackSize(dev);
        if (size == kUnknownTrackSize) return 0;
        if (m == kMediaDvdRwRestricted) return GetFormattedCapacity(dev) - static_cast<int>(size);
        if (MediaIsAnyOf(m, {kMediaDvdRam, kMediaDvdPlusRw, kMediaDvdPlusRw13}))
            return static_cast<int>(size) - ReadVolumeSize(dev);
        // Other discs: the larger of the track's free blocks and its size.
        return static_cast<int>(std::max(TrackFreeBlocks(dev), size));
    }
    if (m == kMediaDvdRam || m == kMediaDvdPlusRw)
        return GetFormattedCapacity(dev) - ReadVolumeSize(dev);
    return 0;
}

int GetDiscCapacity(DeviceContext* dev) {
    const int kind = GetMediaType(dev);
    SetCapacityWriteParameters(dev, kind);
    const int m = RulesOf(kind);
    if (MediaIsAnyOf(m, {kMediaDvdR, kMediaDvdRam, kMediaDvdRwRestricted, kMediaDvdRwSequential,
                         kMediaDvdPlusR, kMediaDvdPlusRDl}))
        return GetFormattedCapacity(dev);
    if (m == kMediaDvdPlusRw) {
        if (!ReadDiscInfo(dev)) return 0;
        bool ok = ReadTrackInformation(dev, LastTrackOfLastSession(dev));
        if (DiscStatus(dev) == 0) return ok ? static_cast<int>(TrackSize(dev)) : 0;
        return ok ? GetFormattedCapacity(dev) : 0;
    }
    if (m < kMediaDvdRom) {
        if (!ReadDiscInfo(dev) || !ReadTrackInformation(dev, LastTrackOfLastSession(dev))) return 0;
        uint32_t size = TrackSize(dev);
        if (size == kUnknownTrackSize) return 0;
        return static_cast<int>(TrackFixedPacket(dev) ? size : TrackStart(dev) + size);
    }
    return 0;
}

namespace {

// Copies the 64 bytes of page 2Ah from a MODE SENSE answer; false when the page
// is at neither place a drive puts it.
bool CopyCapabilitiesPage(DeviceContext* dev) {
    int offset = ModePageOffset(dev->data, kCapabilitiesPage);
    if (offset < 0) return false;
    memcpy(dev->capabilities, dev->data + offset, sizeof(dev->capabilities));
    return true;
}

// Whether GET CONFIGURATION reports the feature asked for (first descriptor).
bool HasFeature(DeviceContext* dev, uint16_t feature) {
    return ReadConfiguration(dev, feature) &&
           GetHost16(dev->configuration + kConfigurationFeature) == feature;
}

}  // namespace

int ReadCapabilities(DeviceContext* dev) {
    memset(dev->capabilities, 0, sizeof(dev->capabilities));
    dev->defaultMaxReadSpeed = 0;
    dev->defaultMaxWriteSpeed = 0;

    if (!ModeSense10(dev, dev->data, kCapabilitiesAnswerBytes, kCapabilitiesPage, 1)) return 0;
    if (CopyCapabilitiesPage(dev)) {
        dev->defaultMaxReadSpeed = static_cast<int16_t>(GetBe16(dev->capabilities + 8));
        dev->defaultMaxWriteSpeed = static_cast<int16_t>(GetBe16(dev->capabilities + 18));
    }

    if (ModeSense10(dev, dev->data, kCapabilitiesAnswerBytes, kCapabilitiesPage, 0))
        CopyCapabilitiesPage(dev);
    uint8_t* page = dev->capabilities;
    dev->maxReadSpeed = static_cast<int16_t>(GetBe16(page + 8));
    dev->currentReadSpeed = static_cast<int16_t>(GetBe16(page + 14));
    dev->maxWriteSpeed = static_cast<int16_t>(GetBe16(page + 18));
    dev->currentWriteSpeed = static_cast<int16_t>(GetBe16(page + 20));
    for (int offset : {8, 12, 14, 18, 20}) Be16ToHostInPlace(page + offset);

    // A drive with the buffer underrun protection page can protect the buffer.
    if (ModeSense10(dev, dev->data, kCapabilitiesAnswerBytes, kUnderrunProtectionPage, 1))
        page[4] |= 0x80;

    const uint8_t readCaps = page[2], writeCaps = page[3];
    dev->cdrRead = readCaps & 1;
    dev->cdrwRead = (readCaps >> 1) & 1;
    dev->dvdRomRead = (readCaps >> 3) & 1;
    dev->dvdrRead = (readCaps >> 4) & 1;
    dev->dvdramRead = (readCaps >> 5) & 1;
    dev->cdrWrite = writeCaps & 1;
    dev->cdrwWrite = (writeCaps >> 1) & 1;
    dev->dvdrWrite = (writeCaps >> 4) & 1;
    dev->dvdramWrite = (writeCaps >> 5) & 1;
    dev->dvdrwRead = dev->dvdPlusRwRead = dev->dvdPlusRDlRead = dev->dvdPlusRRead = 0;
    dev->dvdrwWrite = dev->dvdPlusRwWrite = dev->dvdPlusRDlWrite = dev->dvdPlusRWrite = 0;

    // A feature present means the discs can be read; the write bit of its first
    // flag byte (bit 0, for DVD-RW bit 1) that they can be written.
    if (HasFeature(dev, 0x002A)) {  // DVD+RW and DVD+R
        dev->dvdPlusRwRead = dev->dvdPlusRRead = 1;
        if (dev->configuration[12] & 0x01) dev->dvdPlusRwWrite = dev->dvdPlusRWrite = 1;
    }
    if (HasFeature(dev, 0x003B)) {  // DVD+R dual layer
        dev->dvdPlusRDlRead = 1;
        if (dev->configuration[12] & 0x01) dev->dvdPlusRDlWrite = 1;
    }
    if (HasFeature(dev, 0x002F)) {  // DVD-R and DVD-RW
        dev->dvdrRead = dev->dvdrWrite = 1;
        if (dev->configuration[12] & 0x02) dev->dvdrwRead = dev->dvdrwWrite = 1;
    }
    return 1;
}

int CanWriteDiscs(DeviceContext* dev) {
    return dev->capabilities[3] != 0 ? 1 : 0;
}

int IsReadOnlyDrive(DeviceContext* dev) {
    const bool writesFeature = dev->dvdrWrite || dev->dvdrwWrite || dev->dvdPlusRwWrite ||
                               dev->dvdPlusRWrite || dev->dvdPlusRDlWrite;
    return dev->capabilities[2] != 0 && dev->capabilities[3] == 0 && !writesFeature ? 1 : 0;
}

int QueryDrive(DeviceContext* dev, int code) {
    switch (code) {
        case kQueryReadsCdR:
            return dev->cdrRead;
        case kQueryReadsCdRw:
            return dev->cdrwRead;
        case kQueryReadsDvdRam:
            return dev->dvdramRead;
        case kQueryReadsDvdR:
            return dev->dvdrRead;
        case kQueryReadsDvdRw:
            return dev->dvdrwRead;
        case kQueryReadsDvdPlusRw:
            return dev->dvdPlusRwRead;
        case kQueryReadsDvdPlusR:
            return dev->dvdPlusRRead;
        case kQueryReadsDvdPlusRDl:
            return dev->dvdPlusRDlRead;
        case kQueryWritesCdR:
            return dev->cdrWrite;
        case kQueryWritesCdRw:
            return dev->cdrwWrite;
        case kQueryWritesDvdRam:
            return dev->dvdramWrite;
        case kQueryWritesDvdR:
            return dev->dvdrWrite;
        case kQueryWritesDvdRw:
            return dev->dvdrwWrite;
        case kQueryWritesDvdPlusRw:
            return dev->dvdPlusRwWrite;
        case kQueryWritesDvdPlusR:
            return dev->dvdPlusRWrite;
        case kQueryWritesDvdPlusRDl:
            return dev->dvdPlusRDlWrite;
        case kQueryTestWrite:
            return (dev->capabilities[3] >> 2) & 1;
        case kQueryUnderrunProtection:
            return (dev->capabilities[4] >> 7) & 1;
        case kQueryOpenTraceLog:
            return OpenTraceLog(DefaultTraceLogPath().c_str());
        case kQueryCloseTraceLog:
            return CloseTraceLog();
        default:
            return 0;
    }
}

int GetMaxReadSpeed(DeviceContext* dev) {
    ReadCapabilities(dev);
    return static_cast<uint16_t>(dev->defaultMaxReadSpeed);
}

int GetCurrentReadSpeed(DeviceContext* dev) {
    ReadCapabilities(dev);
    return GetHost16(dev->capabilities + 14);
}

int GetMaxWriteSpeed(DeviceContext* dev) {
    ReadCapabilities(dev);
    return static_cast<uint16_t>(dev->defaultMaxWriteSpeed);
}

int GetCurrentMaxWriteSpeed(DeviceContext* dev) {
    ReadCapabilities(dev);
    return GetHost16(dev->capabilities + 18);
}

int GetCurrentWriteSpeed(DeviceContext* dev) {
    ReadCapabilities(dev);
    return GetHost16(dev->capabilities + 20);
}
