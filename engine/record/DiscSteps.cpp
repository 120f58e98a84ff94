#include "engine/record/DiscSteps.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/drive/Bytes.h"
#include "engine/drive/CommandExecutor.h"
#include "engine/drive/Opcodes.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/image/SessionImport.h"
#include "engine/record/KeptData.h"
#include "engine/record/Waits.h"
#include "engine/udf/Udf.h"
#include "platform/kernel/Time.h"

namespace {

constexpr uint8_t kAscPowerOnReset = 0x29;
// The codes of a disc that went: not ready to ready change (the medium may
// have changed), medium not present.
constexpr uint8_t kAscMediumChanged = 0x28, kAscNoMedium = 0x3A;
constexpr uint8_t kAscIncompatibleFormat = 0x30;
constexpr uint32_t kFormatPollMs = 5000;
// READ DISC INFORMATION disc status.
constexpr int kDiscEmpty = 0;
constexpr int kDiscAppendable = 1;
constexpr int kDiscFinalised = 2;
// READ DISC INFORMATION state of the last session.
constexpr int kSessionIncomplete = 1;
// Volume descriptors start at block 16; type 255 ends the set.
constexpr uint32_t kFirstVolumeDescriptor = 16;
constexpr uint8_t kTerminatorType = 255;

// FORMAT UNIT parameter lists: a 4-byte header (format options valid, disable
// certification where given, immediate) and one format descriptor.
uint8_t kDvdRwQuickFormat1000[12] = {0x00, 0xA2, 0x00, 0x08, 0x00, 0x00,
                                     0x03, 0xE8, 0x54, 0x00, 0x00, 0x10};
uint8_t kDvdRwQuickFormat0[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00,
                                  0x00, 0x00, 0x54, 0x00, 0x00, 0x10};
uint8_t kDvdRwQuickGrow[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00,
                               0x00, 0x00, 0x4C, 0x00, 0x00, 0x10};
uint8_t kDvdPlusRwFormat[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x23,
                                0x05, 0x40, 0x98, 0x00, 0x00, 0x00};

// The rules below are those of the designed kinds; a later kind follows the
// kind its row names.
bool IsDvd(int kind) {
    const int m = RulesOf(kind);
    return MediaIsAnyOf(m,
                        {kMediaDvdR, kMediaDvdRwRestricted, kMediaDvdRwSequential, kMediaDvdPlusRw,
                         kMediaDvdPlusR, kMediaDvdPlusRDl, kMediaDvdPlusRw13, kMediaDvdR14});
}

bool IsSequential(int kind) {
    const int m = RulesOf(kind);
    return MediaIsAnyOf(m, {kMediaCdR, kMediaCdRw, kMediaDvdR, kMediaDvdR14, kMediaDvdPlusR,
                            kMediaDvdPlusRDl, kMediaDdcdR, kMediaDdcdRw});
}

bool IsOverwritable(int kind) {
    const int m = RulesOf(kind);
    return MediaIsAnyOf(m, {kMediaDvdRam, kMediaDvdRwRestricted, kMediaDvdRwSequential,
                            kMediaDvdPlusRw, kMediaDvdPlusRw13});
}

// Reads the disc information (42 bytes) and tells whether the drive is still
// busy with the last long operation.
bool StillNotReady(DeviceContext* dev) {
    ReadDiscInformation(dev, dev->discInfo, 42);
    return StillBusy(dev);
}

// The waits of the closing: disc information until ready, then TEST UNIT READY
// until ready.
void WaitUntilReady(DeviceContext* dev) {
    WaitWhileDiscBusy(dev, kFormatPollMs, kClosingWaitLimitMs);
    PollWhile(kFormatPollMs, kClosingWaitLimitMs, false, [dev] {
        TestUnitReady(dev);
        return StillBusy(dev);
    });
}

// CLOSE TRACK/SESSION, sent again while the drive answers it busy or not ready
// (still writing, still closing what came before). Once the closing is told
// to stop (StopClosing), no closing command is sent.
int SendClose(DeviceContext* dev, int immediate, int function, int track) {
    if (StopRequested()) return 0;
    return SendWhileBusy(dev, kClosingWaitLimitMs, [&] {
        return CloseTrackSession(dev, immediate, function, 0, 0, track & 0xFF);
    });
}

// SYNCHRONIZE CACHE, sent again while the drive answers it busy or not ready.
int SendSync(DeviceContext* dev, int immediate) {
    return SendWhileBusy(dev, kClosingWaitLimitMs,
                         [&] { return SynchronizeCache(dev, immediate); });
}

// A session left incomplete by an earlier recording (killed, or stopped in an
// append, which leaves its session open so that readers keep the one before):
// its open track and the session are closed, so that the new session starts at
// its own track's start instead of inside the old one, behind its descriptors.
// The import has already read the last complete session. In a test write the
// disc must not change: the session is left as it is.
void CloseIncompleteSession(DeviceContext* dev, int m) {
    if (DiscStatus(dev) != kDiscAppendable || LastSessionState(dev) != kSessionIncomplete) return;
    const int session = dev->discInfo[4];
    const int track = LastTrackOfLastSession(dev);
    if (dev->testWrite) {
        TraceLine("Set-up: session %d (last track %d) is incomplete; left open in a test write\n",
                  session, track);
        return;
    }
    TraceLine(
        "Set-up: session %d (last track %d) is incomplete, left by an earlier recording: "
        "closing its track and the session\n",
        session, track);
    SetWriteParameters(dev, 0, dev->underrunProtection, 1, m);
    SendSync(dev, 0);
    SendClose(dev, 0, 1, 0xFF);
    SendClose(dev, 0, 2, m == kMediaDvdPlusR ? 0xFF : 0);
    WaitWhileDiscBusy(dev, kFormatPollMs, kClosingWaitLimitMs);
    ReadDiscInformation(dev, dev->discInfo, 66);
    TraceLine("Set-up: session %d closed; the disc now has %d complete session(s)\n", session,
              GetSessionCount(dev));
    ReadDiscInformation(dev, dev->discInfo, 66);
}

}  // namespace

bool StillBusy(DeviceContext* dev) {
    const bool busy = dev->busy != 0 || LastAsc(dev) == kAscNotReady;
    // Fixed-format sense data: sense key specific bytes valid (SKSV), the
    // progress indication in bytes 16-17 as a fraction of 65536.
    if (busy && LastSenseKey(dev) == kSenseNotReady && (dev->sense[15] & 0x80) != 0)
        dev->opProgress = (dev->sense[16] << 8) | dev->sense[17];
    return busy;
}

DrivePhase::DrivePhase(DeviceContext* dev, OperationPhase phase)
    : dev_(dev), previous_(dev->opPhase) {
    dev_->opProgress = -1;
    dev_->opPhase = static_cast<uint8_t>(phase);
}

DrivePhase::~DrivePhase() {
    dev_->opPhase = previous_;
    dev_->opProgress = -1;
}

bool WaitWhileDiscBusy(DeviceContext* dev, uint32_t pollMs, uint32_t limitMs) {
    return PollWhile(pollMs, limitMs, true, [dev] { return StillNotReady(dev); });
}

int FormatDvdPlusRw(DeviceContext* dev) {
    return FormatUnit(dev, kFormatWithData, kDvdPlusRwFormat, sizeof kDvdPlusRwFormat);
}

bool WaitForFormat(DeviceContext* dev) {
    return WaitWhileDiscBusy(dev, kFormatPollMs, kFormatWaitLimitMs);
}

namespace {

// FORMAT UNIT byte 1 of the parameter list header: format options valid,
// immediate.
constexpr uint8_t kFormatOptionsImmediate = 0x82;
// READ FORMAT CAPACITIES with room for every descriptor a drive lists.
constexpr uint32_t kFormatListBytes = 252;

// FORMAT UNIT with one descriptor (MMC-6 6.5): blocks, format type and subtype,
// type dependent parameter.
int FormatWith(DeviceContext* dev, uint32_t blocks, uint8_t type, uint8_t subtype,
               uint32_t parameter) {
    uint8_t list[12] = {0x00, kFormatOptionsImmediate, 0x00, 0x08};
    PutBe32(list + 4, blocks);
    list[8] = static_cast<uint8_t>(type << 2 | (subtype & 0x03));
    list[9] = static_cast<uint8_t>(parameter >> 16);
    list[10] = static_cast<uint8_t>(parameter >> 8);
    list[11] = static_cast<uint8_t>(parameter);
    return FormatUnit(dev, kFormatWithData, list, sizeof list);
}

// The first format of `type` the drive lists: its blocks and parameter. A
// drive lists its default format of a type first.
bool ListedFormat(DeviceContext* dev, uint8_t type, uint32_t* blocks, uint32_t* parameter) {
    uint8_t* answer = dev->data;
    if (!ReadFormatCapacityList(dev, answer, kFormatListBytes)) return false;
    const uint32_t listed = std::min<uint32_t>(answer[3], kFormatListBytes - 4);
    // After the current/maximum capacity descriptor, the formattable ones.
    for (uint32_t at = 4 + 8; at + 8 <= 4 + listed; at += 8) {
        if ((answer[at + 4] >> 2) != type) continue;
        *blocks = GetBe32(answer + at);
        *parameter =
            uint32_t{answer[at + 5]} << 16 | uint32_t{answer[at + 6]} << 8 | answer[at + 7];
        return true;
    }
    return false;
}

// Formats a disc formatted by the host before its first use, and waits for the
// drive to finish.
bool FormatAndWait(DeviceContext* dev, int kind) {
    DrivePhase phase(dev, kPhaseFormatting);
    return SendWhileBusy(dev, kCommandBusyLimitMs, [&] { return FormatForKind(dev, kind); }) &&
           WaitForFormat(dev);
}

}  // namespace

int FormatForKind(DeviceContext* dev, int kind, bool quick) {
    constexpr uint8_t kPlusRwFormat = 0x26, kBdReSpared = 0x30;
    // BD-RE format subtypes: a quick re-format of a formatted disc, and a
    // full format without certification.
    constexpr uint8_t kQuickReformat = 0, kNoCertification = 1;
    uint32_t blocks = 0, parameter = 0;
    switch (MediaRow(kind).format) {
        case MediaFormat::DvdPlusRw:
            return FormatDvdPlusRw(dev);
        case MediaFormat::DvdPlusRwReported:
            if (!ListedFormat(dev, kPlusRwFormat, &blocks, &parameter)) return 0;
            TraceLine("Format: %s, %u blocks\n", MediaRow(kind).name, blocks);
            return FormatWith(dev, blocks, kPlusRwFormat, 0, parameter);
        case MediaFormat::BdRe:
            if (!ListedFormat(dev, kBdReSpared, &blocks, &parameter)) return 0;
            if (quick) {
                // The format the disc has: the current capacity.
                blocks = GetBe32(dev->data + 4);
                parameter = 0;
            }
            TraceLine("Format: %s, %s with spare areas, %u blocks\n", MediaRow(kind).name,
                      quick ? "quick re-format" : "full format", blocks);
            return FormatWith(dev, blocks, kBdReSpared, quick ? kQuickReformat : kNoCertification,
                              parameter);
        default:
            return 0;
    }
}

bool PrepareDisc(ImageContext* ctx) {
    DeviceContext* dev = ctx->device;
    const int kind = dev->mediaTypeAtStart;
    ctx->recordSequentially = 0;
    dev->closedAs = kClosingNone;
    if (const char16_t* why = MediaRow(kind).refusal) {
        RefuseRecording(ctx, why);
        return false;
    }
    const int m = RulesOf(kind);
    // What the set-up sends and asks is sent again while the drive is still
    // busy (another program's format or closing); an abort ends that wait
    // and the set-up.
    auto retried = [dev](auto send) { return SendWhileBusy(dev, kCommandBusyLimitMs, send); };
    auto readDiscInfo = [&] {
        return retried([dev] { return ReadDiscInformation(dev, dev->discInfo, 66); }) != 0;
    };
    retried([&] { return SetWriteParameters(dev, dev->testWrite, dev->underrunProtection, 0, m); });
    const bool haveDiscInfo = readDiscInfo();
    if (StopRequested()) return false;

    // A disc recorded in sessions that is finalised takes nothing more; writing
    // would fail at the drive, and formatting a DVD-RW would erase it unasked.
    if (haveDiscInfo && DiscStatus(dev) == kDiscFinalised &&
        (IsSequential(m) || m == kMediaDvdRwSequential)) {
        RefuseRecording(ctx, m == kMediaCdRw || m == kMediaDvdRwSequential
                                 ? u"The disc is finalised and takes no further session: "
                                   u"erase it first (nothing was written)"
                                 : u"The disc is finalised and takes no further session "
                                   u"(nothing was written)");
        return false;
    }

    if (haveDiscInfo && (IsSequential(m) || m == kMediaDvdRwSequential)) {
        // An image burned whole is laid out for block 0: a disc recorded in
        // sessions takes it only blank. Refused before a session an earlier
        // recording left open is closed (which would spend its reserved track
        // and leave readers that session), so that the disc stays as it was.
        if (ctx->fromImageFile && IsSequential(m) && DiscStatus(dev) != kDiscEmpty) {
            RefuseRecording(ctx,
                            u"Nothing was written: an image is written from the disc's first "
                            u"block, and this disc already holds a session (or one an earlier "
                            u"recording left open): burn it onto a blank disc, or erase a "
                            u"rewritable one first");
            return false;
        }
        CloseIncompleteSession(dev, m);
    }
    if (StopRequested()) return false;

    if (m == kMediaDvdRwSequential) {
        if (!haveDiscInfo) {
            RefuseRecording(ctx,
                            u"The recorder did not tell whether the DVD-RW holds data "
                            u"(nothing was written)");
            return false;
        }
        if (DiscStatus(dev) == kDiscEmpty) {
            // A blank DVD-RW becomes restricted overwrite: later sessions then need
            // no borders, and the disc's start always shows the newest one.
            TraceLine("Set-up: blank DVD-RW, quick format to restricted overwrite\n");
            DrivePhase phase(dev, kPhaseFormatting);
            if (!retried([dev] {
                    return FormatUnit(dev, kFormatWithData, kDvdRwQuickFormat1000,
                                      sizeof kDvdRwQuickFormat1000);
                }))
                retried([dev] {
                    return FormatUnit(dev, kFormatWithData, kDvdRwQuickFormat0,
                                      sizeof kDvdRwQuickFormat0);
                });
            if (!WaitForFormat(dev)) return false;
        } else {
            // It holds sessions: formatting would erase them. The new session
            // goes into the next track, as on a DVD-R.
            TraceLine("Set-up: DVD-RW holding %d session(s), recorded as the next track\n",
                      GetSessionCount(dev));
            ctx->recordSequentially = 1;
            ReadDiscInformation(dev, dev->discInfo, 66);
        }
    } else if (m == kMediaDvdRwRestricted) {
        DrivePhase phase(dev, kPhaseFormatting);
        retried([dev] {
            return FormatUnit(dev, kFormatWithData, kDvdRwQuickGrow, sizeof kDvdRwQuickGrow);
        });
        if (!WaitForFormat(dev)) return false;
    } else if (FormattedByHost(kind)) {
        if (readDiscInfo() && DiscStatus(dev) == 0 && !FormatAndWait(dev, kind)) return false;
    }
    if (StopRequested()) return false;

    if (m == kMediaDvdRam || m == kMediaDvdPlusRw || m == kMediaDvdPlusRw13) {
        // Overwritable media without sessions: the new data follows the ISO 9660
        // volume already on the disc.
        ctx->sessionStartLba = static_cast<uint32_t>(ReadVolumeSize(dev));
    } else if (ReadTrackInformation(dev, LastTrackOfLastSession(dev))) {
        ctx->sessionStartLba = TrackNextWritable(dev);
    } else if (ReadTrackInformation(dev, 1)) {
        ctx->sessionStartLba = TrackStart(dev);
    }
    // With the UDF bridge the disc's start gets the anchor and file set that
    // lead readers to the new session (blocks 256 to 258). A session behind a
    // small earlier one would have them on blocks of its own: it starts behind
    // them instead, at the next chunk; the blocks between stay as they are.
    const uint32_t udfStartEnd = kUdfDiscStartSector + kUdfDiscStartSectors;
    if (ctx->udfBridge && CopiesToDiscStart(ctx, m) && ctx->sessionStartLba < udfStartEnd &&
        ctx->sessionStartLba + RoundToChunk(ctx->imageSectors) > kUdfDiscStartSector) {
        TraceLine(
            "Set-up: the session would start at block %u, below the UDF anchor at the disc's "
            "start; it starts at block %u\n",
            ctx->sessionStartLba, RoundToChunk(udfStartEnd));
        ctx->sessionStartLba = RoundToChunk(udfStartEnd);
    }
    // UDF addresses count from the session's start, where its structures lie.
    // On media that are overwritten in place no track begins there.
    if (ctx->udfBridge)
        ctx->udfBase =
            IsOverwritable(m) && !ctx->recordSequentially ? ctx->sessionStartLba : TrackStart(dev);
    return true;
}

void DriveWriter::Prepare() {
    const kv::os::CalendarTime startTime = kv::os::FileTimeToCalendar(kv::os::NowFileTime());
    // The settings below are sent again while the drive is still busy with
    // what came before (a format, the closing of a session): one it never
    // took would leave the recording with the drive's earlier settings.
    auto retried = [this](auto send) { return SendWhileBusy(dev, kCommandBusyLimitMs, send); };
    retried([this] { return SynchronizeCache(dev, 0); });
    RewindUnit(dev);
    retried(
        [this] { return SetWriteParameters(dev, dev->testWrite, dev->underrunProtection, 0, m); });
    ReadDiscInformation(dev, dev->discInfo, 66);
    if (ReadBufferCapacity(dev) && LastAsc(dev) == 0x14) noBufferPoll = true;
    lba = ctx->fromImageFile ? 0 : ctx->sessionStartLba;
    retried([this] {
        return SetWriteParameters(dev, dev->testWrite, dev->underrunProtection,
                                  m == kMediaDvdPlusR && dev->closeDisc == 0 ? 1 : 0, m);
    });
    SetCdSpeed(dev, dev->readSpeed, dev->writeSpeed);
    if (MediaRow(kind).family == MediaFamily::Bd) {
        // The drive's current speeds in kB per second, as SET STREAMING takes
        // them (sizes in kB, times in ms).
        SetStreamingPerformance(dev, lba, lba + ctx->imageSectors,
                                uint16_t(GetCurrentReadSpeed(dev)),
                                uint16_t(GetCurrentWriteSpeed(dev)), 1000, 1000);
    } else if (IsDvd(m)) {
        // Sizes in kB per second of the drive's current speeds, as whole DVD
        // speed steps (1385 kB/s) of 1440.25 blocks.
        const uint32_t readSize =
            static_cast<uint32_t>((uint16_t(GetCurrentReadSpeed(dev)) / 1385) * 1440.25);
        const uint32_t writeSize =
            static_cast<uint32_t>((uint16_t(GetCurrentWriteSpeed(dev)) / 1385) * 1440.25);
        SetStreamingPerformance(dev, lba, lba + ctx->imageSectors, readSize, writeSize, 1000, 1000);
    }
    sessionCount = static_cast<uint8_t>(GetSessionCount(dev));
    if (ClosesAsDvdR()) {
        SendDvdTimeStamp(dev, startTime);
        retried([this] { return ReserveTrack(dev, ctx->imageSectors); });
    }
    dev->closeAfterCommand = 0;
    if (dev->doOpc) SendOpc(dev);
}

int SessionsToKeep(DeviceContext* dev) {
    const int m = RulesOf(GetMediaType(dev));
    if (MediaIsAnyOf(m, {kMediaDvdRam, kMediaDvdRwRestricted, kMediaDvdPlusRw, kMediaDvdPlusRw13}))
        return HoldsFileSystem(dev, 0) ? 1 : 0;
    return GetSessionCount(dev);
}

bool RecordedInSessions(const ImageContext* ctx, int m) {
    return IsSequential(m) || ctx->recordSequentially;
}

bool CopiesToDiscStart(const ImageContext* ctx, int m) {
    return !ctx->toImageFile && !ctx->fromImageFile && IsOverwritable(m) &&
           !ctx->recordSequentially && ctx->sessionStartLba != 0;
}

std::vector<DiscPiece> DiscStartPieces(ImageContext* ctx, const uint8_t* leading, uint32_t bytes) {
    if (!leading) return {};
    const uint32_t sectors = bytes / kSectorSize;
    auto id = [&](uint32_t s, const char* what) {
        return std::memcmp(leading + size_t(s) * kSectorSize + 1, what, 5) == 0;
    };
    // The volume descriptors from 16 on, through the terminator.
    uint32_t end = kFirstVolumeDescriptor;
    while (end < sectors && id(end, "CD001")) {
        const bool terminator = leading[size_t(end) * kSectorSize] == kTerminatorType;
        ++end;
        if (terminator) break;
    }
    // The UDF recognition sequence right behind: BEA01, the NSR descriptor, TEA01.
    if (end < sectors && id(end, "BEA01")) {
        while (end < sectors && !id(end, "TEA01") &&
               (id(end, "BEA01") || id(end, "NSR02") || id(end, "NSR03") || id(end, "BOOT2")))
            ++end;
        if (end < sectors && id(end, "TEA01")) ++end;
    }
    std::vector<DiscPiece> pieces{
        DiscPiece{0, std::vector<uint8_t>(leading, leading + size_t(end) * kSectorSize)}};
    if (ctx->udfBridge) {
        // The UDF anchor and the file set readers look for at the disc's start.
        DiscPiece udf{kUdfDiscStartSector,
                      std::vector<uint8_t>(size_t{kUdfDiscStartSectors} * kSectorSize)};
        UdfWriteDiscStart(ctx, udf.data.data());
        pieces.push_back(std::move(udf));
    }
    return pieces;
}

bool DriveWriter::WriteDiscStart(const std::vector<DiscPiece>& pieces) {
    SynchronizeCache(dev, 0);
    for (const DiscPiece& p : pieces) {
        const uint32_t bytes = static_cast<uint32_t>(p.data.size());
        uint8_t* data = const_cast<uint8_t*>(p.data.data());
        int attempts = 0;
        while (!Write10(dev, p.sector, bytes / kSectorSize, data, bytes)) {
            const uint8_t asc = LastAsc(dev);
            if (asc == kAscIncompatibleFormat && LastAscq(dev) == 0x05 && FormattedByHost(kind)) {
                // A DVD+RW or BD-RE that was never formatted: format it, then
                // try again once.
                DrivePhase phase(dev, kPhaseFormatting);
                if (FormatForKind(dev, kind) && !WaitForFormat(dev)) return false;
                if (attempts++ == 0) continue;
            }
            if (dev->busy || asc == kAscNotReady) {
                if (!PauseMs(200)) return false;
                if (++attempts < 5000) continue;
            }
            if (!dev->busy && asc != 0 && asc != kAscPowerOnReset) return false;
            if (asc == kAscPowerOnReset && !PauseMs(1000)) return false;
            if (!PauseMs(200)) return false;
            if (++attempts >= 100) return false;
        }
    }
    SynchronizeCache(dev, 0);
    return true;
}

bool DriveWriter::WriteChunk(uint8_t* data, uint32_t bytes) {
    int attempts = 0;
    while (!Write10(dev, lba, bytes / kSectorSize, data, bytes)) {
        if (!formatTried && LastAsc(dev) == kAscIncompatibleFormat && LastAscq(dev) == 0x05 &&
            FormattedByHost(kind)) {
            // A DVD+RW or BD-RE whose state could not be read before: it was
            // never formatted. Format it, then write again.
            formatTried = true;
            if (!FormatAndWait(dev, kind)) return false;
            continue;
        }
        if (!dev->busy && LastAsc(dev) != kAscNotReady) {
            // A unit attention ends the recording too (the disc changed under
            // it, another program opened the tray): the executor keeps no
            // unit attention as a failure, so it is noted here.
            if (LastSenseKey(dev) == kSenseUnitAttention) NoteFailedCommand(dev, kWrite10);
            return false;
        }
        if (!PauseMs(100)) return false;
        if (++attempts >= 5000) {
            // Still busy or not ready after all the retries: that answer ends it.
            NoteFailedCommand(dev, kWrite10);
            return false;
        }
    }
    if (--pollCountdown < 0 && !noBufferPoll) {
        ReadBufferCapacity(dev);
        pollCountdown = 5;
    }
    lba += bytes / kSectorSize;
    return true;
}

void DriveWriter::Close(bool closingOnly, bool complete) {
    DrivePhase phase(dev, kPhaseClosing);
    // The waits end, and the commands below are left out, once StopClosing asks.
    WaitStop stop(&dev->stopClosing);
    closingUnfinished = false;
    if (closingOnly) sessionCount = static_cast<uint8_t>(GetSessionCount(dev));
    SessionClosing outcome = complete              ? kClosingComplete
                             : CopiesToDiscStart() ? kClosingKeptEarlier
                                                   : kClosingPartial;
    dev->driveBufferLength = 0;
    dev->driveBufferBlank = 0;
    const int next = dev->closeDisc ? 0 : 1;  // multisession: another session may follow
    const int kind = ClosesAsDvdR() ? kMediaDvdR : m;
    const bool inSessions = IsSequential(m) || ctx->recordSequentially;
    if (!complete && sessionCount > 0 && inSessions) {
        // An append that did not complete: closing its session would make the
        // half-written tree the disc's last session, the one readers mount.
        // Only its track is closed; the session stays open, readers keep
        // finding the one before, and the next recording closes it.
        TraceLine(
            "Closing: the new session did not complete; its track is closed and the "
            "session left open, so that readers still find session %d\n",
            sessionCount);
        if (IsCdKind(kind)) {
            SyncCache(1);
            WaitUntilReady(dev);
            CloseBy(1, 1, 0xFF);
        } else {
            SyncCache(0);
            CloseBy(0, 1, sessionCount + 1);
        }
        outcome = kClosingLeftOpen;
    } else {
        CloseSession(next);
    }
    if (m != kMediaDvdRam) {
        PollWhile(kFormatPollMs, kClosingWaitLimitMs, false, [this] { return StillNotReady(dev); });
    }
    if (StopRequested()) {
        TraceLine("Closing: stopped by the user; the session is left as the drive has it\n");
        dev->closedAs = kClosingStopped;
        return;
    }
    // Whatever the closing commands answered, a disc recorded in sessions
    // tells whether the session was closed.
    if (outcome != kClosingLeftOpen && inSessions && !dev->testWrite &&
        ReadDiscInformation(dev, dev->discInfo, 42) && DiscStatus(dev) == kDiscAppendable &&
        LastSessionState(dev) == kSessionIncomplete) {
        TraceLine("Closing: the disc still shows session %d open\n", dev->discInfo[4]);
        closingUnfinished = true;
    }
    LoadTray(dev, 0);
    RewindUnit(dev);
    TestUnitReady(dev);
    dev->closedAs = static_cast<uint8_t>(closingUnfinished ? kClosingUnfinished : outcome);
}

bool DriveWriter::SyncCache(int immediate) {
    return Closing(SendSync(dev, immediate), kSynchronizeCache);
}

bool DriveWriter::CloseBy(int immediate, int function, int track) {
    return Closing(SendClose(dev, immediate, function, track), kCloseTrackSession);
}

bool DriveWriter::Closing(int ok, uint8_t opcode) {
    if (ok || StopRequested()) return ok != 0;
    // The disc went (no medium, or it changed under the recording): nothing
    // was closed, whatever else the drive answers.
    const uint8_t key = LastSenseKey(dev);
    const bool discGone = (key == kSenseUnitAttention && LastAsc(dev) == kAscMediumChanged) ||
                          (key == kSenseNotReady && LastAsc(dev) == kAscNoMedium);
    if (!discGone && !StillBusy(dev)) return false;
    // The drive kept answering busy or not ready until the wait ended, or
    // lost its disc: what comes after may not have been done.
    if (!closingUnfinished) {
        TraceLine("Closing: the drive answers %s %s; the closing did not end\n",
                  dev->commandNames[opcode], discGone ? "without its disc" : "busy or not ready");
        // A write that failed first (the disc went while it was written) is
        // the reason the recording gives.
        if (!dev->failedValid) NoteFailedCommand(dev, opcode);
    }
    closingUnfinished = true;
    return false;
}

void DriveWriter::CloseSession(int next) {
    switch (ClosesAsDvdR() ? kMediaDvdR : m) {
        case kMediaDvdR:
        case kMediaDvdR14:
            SyncCache(0);
            CloseBy(0, 1, sessionCount + 1);
            CloseBy(0, 1, sessionCount + 2);
            CloseBy(0, 2, sessionCount + 3);
            break;
        case kMediaDvdPlusR:
        case kMediaDvdPlusRDl:
            SyncCache(0);
            CloseBy(0, 1, sessionCount + 1);
            if (dev->closeDisc)
                CloseBy(0, 6, 0);
            else
                CloseBy(0, 2, m == kMediaDvdPlusR ? 0xFF : 0);
            break;
        case kMediaDvdPlusRw:
        case kMediaDvdPlusRw13:
            SyncCache(0);
            // The compatible closure of DVD+RW background formatting; a BD-RE
            // has none.
            if (MediaRow(kind).family != MediaFamily::Bd) CloseBy(0, 3, 0xFF);
            break;
        case kMediaDvdRwRestricted:
        case kMediaDvdRwSequential:
            SyncCache(0);
            CloseBy(0, 1, 1);
            CloseBy(1, 2, 0);
            WaitWhileDiscBusy(dev, kFormatPollMs, kClosingWaitLimitMs);
            break;
        case kMediaCdR:
        case kMediaCdRw:
            SyncCache(1);
            WaitUntilReady(dev);
            SetWriteParameters(dev, dev->testWrite, dev->underrunProtection, next, m);
            if (!SendClose(dev, 1, 2, 0)) CloseBy(1, 1, 0xFF);
            break;
        default:
            SyncCache(1);
            if (m != kMediaDvdRam) WaitUntilReady(dev);
            if (!SendClose(dev, 0, 1, 0xFF)) CloseBy(1, 1, 0xFF);
            SetWriteParameters(dev, dev->testWrite, dev->underrunProtection, next, m);
            if (!SendClose(dev, 1, 2, 0)) CloseBy(0, 2, 0);
            break;
    }
}
