#include "engine/drive/DriveList.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/drive/CommandExecutor.h"
#include "engine/drive/DriveAnswers.h"
#include "engine/drive/Opcodes.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "platform/kernel/Library.h"

namespace {

constexpr uint8_t kNoAddress = 0xFF;
constexpr uint8_t kPeripheralCdDvd = 0x05;  // INQUIRY byte 0 of a CD/DVD device

void ForgetCurrentDrive(DeviceContext* dev) {
    dev->hostAdapter = dev->target = dev->lun = kNoAddress;
    dev->driveLetter = kUnknownLetter;
}

// An INQUIRY of the scan, as the transport takes it directly (no trace line).
CommandRequest ScanInquiry(DeviceContext* dev, uint8_t allocation) {
    CommandRequest r = NewRequest(6, kFlagsDataIn, dev->data, allocation);
    r.command = kv::aspi::kAspiExecuteScsi;
    r.senseLength = kSenseLength;
    r.cdb[0] = kInquiry;
    r.cdb[4] = allocation;
    return r;
}

// Writes the host adapter number of a device without address into its display
// string "0:0:0,X: ...". One digit replaces the first character; a larger number
// does not fit there and the string's address is written anew instead.
void RenumberDisplayString(char* text, int number) {
    if (number <= 9) {
        text[0] = static_cast<char>('0' + number);
        text[2] = '0';
        text[4] = '0';
        return;
    }
    if (strlen(text) < 5) return;
    std::string renumbered = std::to_string(number) + ":0:0" + (text + 5);
    snprintf(text, kDriveTextBytes, "%s", renumbered.c_str());
}

// Pass-through scan of drive letters C to Z. Devices that answer the address
// query fill the list from the front, the others from the back; the latter are
// then numbered above the addressed ones and moved right behind them. Returns
// the number of devices found.
int PassThroughScan(DeviceContext* dev) {
    int front = 0, back = 0;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        uint32_t type = kv::dev::GetDriveTypeOfLetter(letter);
        if (type != kv::dev::kDriveCdRom) {
            TraceWrite("%c: ( %d ", letter, static_cast<int>(type));
            TraceWrite(")\n");
            continue;
        }
        kv::dev::DeviceHandle* h = OpenDriveLetter(letter);
        if (!h) {
            TraceWrite(")\n");
            continue;
        }
        kv::dev::ScsiAddress addr{};
        addr.length = sizeof(addr);
        DriveEntry* e;
        if (kv::dev::GetScsiAddress(h, &addr) == 0) {
            e = &dev->drives[front++];
            e->hostAdapter = addr.portNumber;
            e->target = addr.targetId;
            e->lun = addr.lun;
        } else {
            e = &dev->drives[kMaxDrives - 1 - back++];
            e->hostAdapter = e->target = e->lun = 0;
        }
        e->letter = letter;

        dev->deviceHandle = h;
        dev->driveLetter = letter;
        CommandRequest inquiry = ScanInquiry(dev, 96);
        uint8_t status = PassThroughSend(dev, &inquiry, 0);
        TraceWrite("%c: %d - ( ", letter, static_cast<int>(type));
        if (status == kRequestCompleted && dev->data[0] == kPeripheralCdDvd) {
            BuildDisplayString(e->text, sizeof(e->text), e->hostAdapter, e->target, e->lun, letter,
                               dev->data);
        }
        TraceWrite("%s", e->text);
        TraceWrite(")\n");
        CloseDeviceHandle(dev);
    }
    if (front + back == 0) return 0;

    int next = 1;
    for (int i = 0; i < front; ++i) {
        if (dev->drives[i].hostAdapter + 1 > next) next = dev->drives[i].hostAdapter + 1;
    }
    // Taken out first: with many unaddressed devices the two ranges overlap.
    DriveEntry unaddressed[kMaxDrives];
    for (int k = 0; k < back; ++k) unaddressed[k] = dev->drives[kMaxDrives - 1 - k];
    for (int k = 0; k < back; ++k) {
        DriveEntry& e = unaddressed[k];
        e.hostAdapter = static_cast<uint8_t>(next);
        e.target = e.lun = 0;
        RenumberDisplayString(e.text, next);
        dev->drives[front + k] = e;
        ++next;
    }
    return front + back;
}

// Sends an ASPI request and waits for it when the library answers "pending".
uint32_t AspiSendAndWait(DeviceContext* dev, CommandRequest* r) {
    kv::os::Event done(false);
    r->completionEvent = &done;
    r->flags |= kv::aspi::kAspiFlagEventNotify;
    uint32_t result = dev->aspiSend(r);
    if (result == kv::aspi::kAspiPending) done.Wait(UINT32_MAX);
    r->completionEvent = nullptr;
    return result;
}

}  // namespace

int ScanAspiDevices(DeviceContext* dev, kv::aspi::GetSupportInfoFn supportInfo,
                    kv::aspi::SendCommandFn send) {
    dev->driveCount = 0;
    dev->aspiSend = send;
    if (!supportInfo || !dev->aspiSend || supportInfo() == 0) return 0;
    dev->transportReady = 1;

    kv::aspi::HostAdapterInquiry adapters{};
    adapters.command = kv::aspi::kAspiHostAdapterInquiry;
    dev->aspiSend(&adapters);
    // A layer that reports no adapters is probed as if it had 7.
    int adapterCount = adapters.adapterCount ? adapters.adapterCount : 7;

    for (int ha = 0; ha < adapterCount; ++ha) {
        for (int target = 0; target < 8; ++target) {
            for (int lun = 0; lun < 7; ++lun) {
                // The list has room for 26 devices; further ones are not listed.
                if (dev->driveCount >= kMaxDrives) return 1;
                CommandRequest inquiry = ScanInquiry(dev, 64);
                inquiry.hostAdapter = static_cast<uint8_t>(ha);
                inquiry.target = static_cast<uint8_t>(target);
                inquiry.lun = static_cast<uint8_t>(lun);
                AspiSendAndWait(dev, &inquiry);
                if (inquiry.status != kRequestCompleted || dev->data[0] != kPeripheralCdDvd)
                    continue;

                DriveEntry& e = dev->drives[dev->driveCount];
                e.hostAdapter = inquiry.hostAdapter;
                e.target = inquiry.target;
                e.lun = inquiry.lun;
                char letter = FindDriveLetter(dev);
                if (letter == kNoDriveLetter) letter = kUnknownLetter;
                e.letter = dev->driveLetter = letter;

                kv::aspi::DiskInfoRequest info{};
                info.command = kv::aspi::kAspiGetDiskInfo;
                info.hostAdapter = e.hostAdapter;
                info.target = e.target;
                info.lun = e.lun;
                if (dev->aspiSend(&info) == kv::aspi::kAspiCompleted)
                    e.letter = dev->driveLetter = static_cast<char>('A' + info.driveNumber);

                BuildDisplayString(e.text, sizeof(e.text), e.hostAdapter, e.target, e.lun, e.letter,
                                   dev->data);
                ++dev->driveCount;
            }
        }
    }
    return 1;
}

namespace {

int AspiScan(DeviceContext* dev, const char* aspiLibrary) {
    dev->driveCount = 0;
    // The library stays loaded for the life of the process.
    void* lib = kv::os::LoadLibraryByName(aspiLibrary ? aspiLibrary : kDefaultAspiLibrary);
    if (!lib) return 0;
    return ScanAspiDevices(
        dev,
        reinterpret_cast<kv::aspi::GetSupportInfoFn>(
            kv::os::LibrarySymbol(lib, "GetASPI32SupportInfo")),
        reinterpret_cast<kv::aspi::SendCommandFn>(kv::os::LibrarySymbol(lib, "SendASPI32Command")));
}

}  // namespace

int ScanDrives(DeviceContext* dev, int aspiOnly, const char* aspiLibrary, int /*reserved*/,
               const char* traceLogPath) {
    dev->transportReady = 0;
    dev->usePassThrough = 0;
    ForgetCurrentDrive(dev);

    CloseTraceLog();
    if (traceLogPath && !OpenTraceLog(traceLogPath)) return 0;

    dev->driveCount = 0;
    dev->scanMode = aspiOnly;
    if (aspiOnly == 0) {
        int found = PassThroughScan(dev);
        if (found > 0) {
            dev->transportReady = 1;
            dev->usePassThrough = 1;
            dev->driveCount = static_cast<uint8_t>(found);
            return 1;
        }
    }
    return AspiScan(dev, aspiLibrary);
}

int GetDriveCount(DeviceContext* dev) {
    return dev->driveCount;
}

const char* GetDriveName(DeviceContext* dev, int index) {
    uint8_t i = static_cast<uint8_t>(index);
    return i < dev->driveCount ? dev->drives[i].text : nullptr;
}

int SelectDrive(DeviceContext* dev, int index) {
    ForgetCurrentDrive(dev);
    uint8_t i = static_cast<uint8_t>(index);
    if (i >= dev->driveCount) return 0;
    const DriveEntry& e = dev->drives[i];
    dev->driveIndex = i;
    dev->hostAdapter = e.hostAdapter;
    dev->target = e.target;
    dev->lun = e.lun;
    dev->driveLetter = e.letter;
    CloseDeviceHandle(dev);

    uint8_t inquiry[256] = {};
    if (!Inquiry(dev, inquiry)) {
        ReadCapabilities(dev);
        return 0;
    }
    memcpy(dev->vendorId, inquiry + 8, 8);
    dev->vendorId[8] = 0;
    memcpy(dev->productId, inquiry + 16, 16);
    dev->productId[16] = 0;
    ReadCapabilities(dev);
    return 1;
}

int SelectDriveByLetter(DeviceContext* dev, int letter) {
    if (dev->driveCount == 0 || letter == 0) return 0;
    for (int i = 0; i < dev->driveCount; ++i) {
        // Compared as signed characters: letters above 7Fh never match.
        if (static_cast<signed char>(dev->drives[i].letter) == letter) return SelectDrive(dev, i);
    }
    return 0;
}
