// The erase thread. A long operation (FORMAT UNIT or BLANK with the immediate
// bit) returns at once and the drive then answers NOT READY, additional sense
// code 04h ("in progress"), until it has finished; the thread polls it every
// 5 s. Overwriting writes the 64 KiB zero-filled data buffer of the record, 32
// blocks per WRITE (10).
#include "engine/record/Erase.h"

#include <cstring>

#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/image/SessionImport.h"
#include "engine/record/DiscSteps.h"
#include "engine/record/Waits.h"

namespace {

// DVD-RAM full format: format options valid and immediate; 2,236,704 blocks of
// format type 0 with a block length of 2048.
uint8_t kDvdRamFormat[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x22,
                             0x21, 0x20, 0x00, 0x00, 0x08, 0x00};

constexpr uint32_t kBlockBytes = 2048;
constexpr uint32_t kZeroWriteBlocks = kDataBufferBytes / kBlockBytes;  // 32
constexpr uint32_t kDvdRamQuickBlocks = 4096;
constexpr uint32_t kDvdPlusRwQuickBlocks = 512;
constexpr uint32_t kDvdPlusRwFullBlocks = 2272000;
// CLOSE TRACK/SESSION function 3 on DVD+RW: stop background formatting with a
// compatible closure.
constexpr int kCloseCompatible = 3;

// Repeats { sleep 5 s; poll } while the drive is still busy. False when it
// stayed busy beyond the limit.
template <class Poll>
bool WaitUntilReady(DeviceContext* dev, Poll poll) {
    return PollWhile(kErasePollMs, kEraseWaitLimitMs, true, [&] {
        poll();
        return StillBusy(dev);
    });
}

// Sends a command until the drive takes it: again after a short pause while the
// drive answers BUSY, or (notReadyToo) NOT READY 04h, for up to the retry limit.
// Any other failure is final. Returns the command's last result.
template <class Command>
int SendRetried(DeviceContext* dev, bool notReadyToo, Command command) {
    int ok = 0;
    PollWhile(kEraseRetryMs, kEraseRetryLimitMs, false, [&] {
        ok = command();
        return !ok && (dev->busy != 0 || (notReadyToo && LastAsc(dev) == kAscNotReady));
    });
    return ok;
}

// Writes zeros to blocks 0 to blocks - 1; false at the first write that fails
// or when the erase is asked to stop. The UDF anchors go first (also one at
// the disc's end, beyond the blocks), one block each: the zeros from block 0 on take the ISO 9660
// descriptors and the UDF recognition sequence at once, and an anchor left behind by an erase that
// stops after them would still count as a file system no reader shows (a
// burn would refuse to write over it, an import to read it). An anchor is no
// file's data, so the disc reads as before until the zeros reach block 16.
bool WriteZeros(DeviceContext* dev, uint32_t blocks) {
    DrivePhase phase(dev, kPhaseOverwriting);
    std::memset(dev->data, 0, sizeof dev->data);
    for (uint32_t lba : UdfAnchorBlocks(dev, 0)) {
        if (StopRequested() || !SendRetried(dev, true, [dev, lba] {
                return Write10(dev, lba, 1, dev->data, kBlockBytes);
            }))
            return false;
    }
    for (uint32_t lba = 0; lba < blocks; lba += kZeroWriteBlocks) {
        dev->opProgress = static_cast<int32_t>(uint64_t(lba) * 65536 / blocks);
        if (StopRequested() || !SendRetried(dev, true, [dev, lba] {
                return Write10(dev, lba, kZeroWriteBlocks, dev->data, sizeof dev->data);
            }))
            return false;
    }
    return true;
}

// Quick: zeros over the first 8 MiB. Otherwise a full format, polled with TEST
// UNIT READY.
bool EraseDvdRam(DeviceContext* dev, int quick) {
    if (quick == 1) {
        bool ok = WriteZeros(dev, kDvdRamQuickBlocks);
        SynchronizeCache(dev, 0);
        return ok;
    }
    DrivePhase phase(dev, kPhaseBlanking);
    if (!SendRetried(dev, false, [dev] {
            return FormatUnit(dev, kFormatWithData, kDvdRamFormat, sizeof kDvdRamFormat);
        }))
        return false;
    return WaitUntilReady(dev, [dev] { TestUnitReady(dev); });
}

// DVD+RW, DVD+RW DL and BD-RE. Quick: (re)start the format (a BD-RE: a quick
// re-format, or a full one when it has none yet), then zeros over the first
// megabyte, where the file system's descriptors lie, and on a DVD+RW a
// compatible closure. Full: format, then zeros over the whole user area.
bool EraseByFormat(DeviceContext* dev, int kind, int quick) {
    if (quick != 0 && quick != 1) return true;
    const MediaErase how = MediaRow(kind).erase;
    {
        DrivePhase phase(dev, kPhaseBlanking);
        const bool formatted = SendRetried(dev, false, [dev, kind, quick, how]() -> int {
            if (how != MediaErase::BdRe) return FormatForKind(dev, kind);
            return FormatForKind(dev, kind, quick == 1) ||
                   (quick == 1 && FormatForKind(dev, kind, false));
        });
        if (quick == 0 && !formatted) return false;
        // The quick erase goes on whatever the format answered, but not with a
        // drive that never came back from it.
        if (formatted && !WaitWhileDiscBusy(dev, kErasePollMs, kEraseWaitLimitMs)) return false;
    }
    bool ok;
    if (quick == 1) {
        ok = WriteZeros(dev, kDvdPlusRwQuickBlocks);
        SynchronizeCache(dev, 0);
        if (how == MediaErase::DvdPlusRw) CloseTrackSession(dev, 0, kCloseCompatible, 0, 0, 0);
    } else {
        dev->eraseState = kEraseOverwriting;
        // A DVD+RW of 4.7 GB; other kinds as large as their drive formatted them.
        const int kindBlocks = MediaRow(kind).format == MediaFormat::DvdPlusRw
                                   ? static_cast<int>(kDvdPlusRwFullBlocks)
                                   : GetFormattedCapacity(dev);
        ok = kindBlocks > 0 && WriteZeros(dev, static_cast<uint32_t>(kindBlocks));
        SynchronizeCache(dev, 0);
    }
    return ok;
}

// CD-RW, DVD-RW and every other kind: BLANK, minimal for a quick erase.
bool BlankDisc(DeviceContext* dev, int quick) {
    DrivePhase phase(dev, kPhaseBlanking);
    if (!SendRetried(dev, false, [dev, quick] { return Blank(dev, quick != 0 ? 1 : 0); }))
        return false;
    return WaitWhileDiscBusy(dev, kErasePollMs, kEraseWaitLimitMs);
}

void EraseMain(DeviceContext* dev) {
    WaitStop stop(&dev->eraseStop);
    // Many commands in a row: the device stays open until the erase ends.
    dev->closeAfterCommand = 0;
    const int m = GetMediaType(dev);
    // Neither may fail the erase: a drive keeps its former speed and settings.
    SetCdSpeed(dev, dev->readSpeed, dev->writeSpeed);
    SetWriteParameters(dev, 0, 0, 0, m);

    const int quick = dev->quickErase;
    bool ok;
    switch (MediaRow(m).erase) {
        case MediaErase::DvdRam:
            ok = EraseDvdRam(dev, quick);
            break;
        case MediaErase::DvdPlusRw:
        case MediaErase::BdRe:
            ok = EraseByFormat(dev, m, quick);
            break;
        default:
            ok = BlankDisc(dev, quick);
            break;
    }
    dev->closeAfterCommand = 1;
    // The drive held for the erase is free for others again.
    ReleaseDrive(dev);

    dev->callbackLock.Enter();
    if (dev->eraseCallback) dev->eraseCallback(ok ? 0 : 1, dev->eraseUser);
    dev->callbackLock.Leave();
    dev->eraseState = kEraseIdle;
}

}  // namespace

int EraseDisc(DeviceContext* dev, int quick, ProgressCallback callback, void* user) {
    // One erase at a time: a second one would send commands beside the first.
    uint8_t idle = kEraseIdle;
    if (!dev->eraseState.compare_exchange_strong(idle, kEraseRunning)) return 0;
    // The thread of an earlier erase has made its call; let it end.
    dev->eraseThread.Join();
    dev->eraseStop = 0;
    dev->quickErase = quick;
    dev->eraseCallback = callback;
    dev->eraseUser = user;
    if (!dev->eraseThread.Create([dev] { EraseMain(dev); }, kEraseStackBytes)) {
        dev->eraseState = kEraseIdle;
        return 0;
    }
    dev->eraseThread.SetPriority(kv::os::Priority::Normal);
    dev->eraseThread.Resume();
    return 1;
}

bool AbortErase(DeviceContext* dev) {
    if (dev->eraseState == kEraseIdle) return false;
    dev->eraseStop = 1;
    return true;
}

void WaitForErase(DeviceContext* dev) {
    dev->eraseThread.Join();
}
