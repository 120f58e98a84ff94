// libFuzzer target: a drive whose every answer comes from the input, behind the
// engine's status queries.
//
// The harness is an ASPI layer of one host adapter with one CD/DVD device at
// target 0 (found by the engine's own ASPI scan). Every command the engine then
// sends (INQUIRY, MODE SENSE, GET CONFIGURATION, READ DISC/TRACK INFORMATION,
// READ TOC, READ FORMAT CAPACITIES, READ CAPACITY, READ (10) of the volume
// descriptors, ...) takes its outcome from the input: a byte picks GOOD, CHECK
// CONDITION with the next three bytes as sense key, ASC and ASCQ, or BUSY; for
// GOOD, two more bytes give how much of the allocation the answer fills, and
// the answer's bytes follow. Length fields inside the answers are therefore
// anything at all. Once the input is spent the drive answers NOT READY, no
// medium. The engine must never read past an answer nor trust its lengths;
// AddressSanitizer and UndefinedBehaviorSanitizer watch it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/drive/CommandExecutor.h"
#include "engine/drive/DeviceContext.h"
#include "engine/drive/DriveList.h"
#include "engine/drive/StatusQueries.h"
#include "platform/devices/Aspi.h"
#include "platform/devices/DeviceTable.h"

namespace {

namespace aspi = kv::aspi;

// The input, consumed answer by answer.
const uint8_t* g_data = nullptr;
size_t g_left = 0;
// Until the scan is over, the device answers as a plain CD/DVD drive.
bool g_scanning = false;

uint8_t Next() {
    if (g_left == 0) return 0;
    --g_left;
    return *g_data++;
}

void Fail(aspi::CommandRequest* r, uint8_t status, uint8_t key, uint8_t asc, uint8_t ascq) {
    r->status = aspi::kAspiCompletedWithError;
    r->targetStatus = status;
    std::memset(r->senseArea, 0, sizeof r->senseArea);
    if (status == kv::dev::kStatusCheckCondition) {
        r->senseArea[0] = 0x70;
        r->senseArea[2] = key;
        r->senseArea[7] = 10;
        r->senseArea[12] = asc;
        r->senseArea[13] = ascq;
    }
}

uint32_t Execute(aspi::CommandRequest* r) {
    const bool dataIn = (r->flags & aspi::kAspiFlagDataIn) != 0;
    if (g_scanning) {
        if (r->hostAdapter != 0 || r->target != 0 || r->lun != 0) {
            r->status = aspi::kAspiCompletedWithError;
            r->hostStatus = aspi::kHostSelectionTimeout;
            return r->status;
        }
        if (dataIn && r->dataAddress && r->dataLength) {
            std::memset(r->dataAddress, 0, r->dataLength);
            r->dataAddress[0] = 0x05;  // a CD/DVD device
        }
        r->status = aspi::kAspiCompleted;
        r->targetStatus = kv::dev::kStatusGood;
        return r->status;
    }
    if (g_left == 0) {
        Fail(r, kv::dev::kStatusCheckCondition, 0x02, 0x3A, 0x00);
        return r->status;
    }
    switch (Next() % 4) {
        case 2:
            Fail(r, kv::dev::kStatusCheckCondition, Next() & 0x0F, Next(), Next());
            return r->status;
        case 3:
            Fail(r, kv::dev::kStatusBusy, 0, 0, 0);
            return r->status;
        default:
            break;
    }
    if (dataIn && r->dataAddress && r->dataLength) {
        uint32_t n = Next();
        n |= uint32_t(Next()) << 8;
        n %= r->dataLength + 1;
        // What the input still holds; the drive sends no more than that.
        if (n > g_left) n = static_cast<uint32_t>(g_left);
        std::memcpy(r->dataAddress, g_data, n);
        g_data += n;
        g_left -= n;
    }
    r->status = aspi::kAspiCompleted;
    r->targetStatus = kv::dev::kStatusGood;
    return r->status;
}

uint32_t Send(void* request) {
    auto* r = static_cast<aspi::CommandRequest*>(request);
    switch (r->command) {
        case aspi::kAspiHostAdapterInquiry: {
            auto* h = static_cast<aspi::HostAdapterInquiry*>(request);
            h->adapterCount = 1;
            h->status = aspi::kAspiCompleted;
            return h->status;
        }
        case aspi::kAspiExecuteScsi:
            return Execute(r);
        default:  // no drive letters: the engine keeps its own
            r->status = aspi::kAspiInvalidCommand;
            return r->status;
    }
}

uint32_t SupportInfo() {
    return (aspi::kAspiCompleted << 8) | 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No virtual recorders and no Linux devices: the drive letters the scan
    // looks up lead nowhere.
    setenv("KORVATH_VRECORDERS", "none;linux-devices off", 1);
    kv::dev::ReloadDevices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DeviceContext* dev = CreateDeviceContext();
    g_scanning = true;
    const int found = ScanAspiDevices(dev, SupportInfo, Send);
    g_scanning = false;
    if (!found || GetDriveCount(dev) != 1) std::abort();  // the harness itself is broken
    g_data = data;
    g_left = size;

    SelectDrive(dev, 0);
    IsDriveReady(dev);
    GetMediaType(dev);
    IsDiscWritable(dev);
    IsDiscRewritable(dev);
    GetSessionCount(dev);
    GetLastTrackNumber(dev);
    ReadTrackInformation(dev, 255);
    TrackStart(dev);
    TrackNextWritable(dev);
    TrackFreeBlocks(dev);
    TrackSize(dev);
    GetFreeBlocks(dev);
    GetDiscCapacity(dev);
    GetFormattedCapacity(dev);
    ReadVolumeSize(dev);
    ReadCapabilities(dev);
    CanWriteDiscs(dev);
    IsReadOnlyDrive(dev);
    for (int code = 0; code < 40; ++code) QueryDrive(dev, code);
    GetMaxReadSpeed(dev);
    GetCurrentReadSpeed(dev);
    GetMaxWriteSpeed(dev);
    GetCurrentMaxWriteSpeed(dev);
    GetCurrentWriteSpeed(dev);
    PollDrive(dev);
    DestroyDeviceContext(dev);
    return 0;
}
