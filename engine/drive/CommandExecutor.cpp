#include "engine/drive/CommandExecutor.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/drive/Bytes.h"
#include "engine/drive/TraceLog.h"
#include "platform/kernel/Thread.h"

namespace {

constexpr uint32_t kMaxTracedDataBytes = 100;

void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string& out, const char* format, ...) {
    char buf[160];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a piece longer than 159
    // characters is cut there, and a negative result adds nothing.
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof(buf) ? n : sizeof(buf) - 1);
}

// While a recording runs, the last command that failed for good: not the
// BUSY, "becoming ready" and "long write in progress" answers the recording
// waits through (the waits note one that outlasts them), nor a unit
// attention, nor a command the drive does not know (an optional one the
// engine tries).
void NoteRecordingFailure(DeviceContext* dev, const CommandRequest& req) {
    if (dev->keepLastError == 0) return;
    const uint8_t key = dev->sense[2] & 0x0F;
    const bool transport = req.status != kv::aspi::kAspiCompleted && key == 0 && !dev->busy;
    const bool waiting = dev->busy || (key == 2 && dev->sense[12] == 0x04);
    const bool unknown = key == 5 && dev->sense[12] == 0x20;
    if (!transport && (key <= 1 || key == 6 || waiting || unknown)) return;
    NoteFailedCommand(dev, req.cdb[0]);
}

}  // namespace

void NoteFailedCommand(DeviceContext* dev, uint8_t opcode) {
    dev->failedOpcode = opcode;
    dev->failedSense[0] = dev->sense[2] & 0x0F;
    dev->failedSense[1] = dev->sense[12];
    dev->failedSense[2] = dev->sense[13];
    dev->failedBusy = dev->busy ? 1 : 0;
    dev->failedSystemError = dev->lastSystemError;
    dev->failedValid = 1;
}

std::string FormatCommandTrace(const CommandRequest& req, const char* name,
                               const kv::os::CalendarTime& utc, bool passThrough,
                               uint32_t lastSystemError) {
    std::string line;
    line.reserve(512);
    auto address = reinterpret_cast<intptr_t>(req.dataAddress);
    // A buffer that is not 4-byte aligned is slow or refused on some host adapters.
    if (address % 4 != 0) AppendF(line, "---> %lld ", static_cast<long long>(address));
    AppendF(line, "%02d:%02d:%03d %s (%02x) {%02x:%02x} - %01x:%01x:%01x <%02x> [%05x] ",
            utc.minute, utc.second, utc.milliseconds, name, req.cdb[0], req.flags, req.cdbLength,
            req.hostAdapter, req.target, req.lun, req.status, req.dataLength);
    // Byte 0 is already in the head of the line; the other 15 are printed whatever cdbLength says.
    for (int i = 1; i < 16; ++i) AppendF(line, "%02x ", req.cdb[i]);
    line += "| ";
    if (req.dataAddress) {
        // A data block of 2048 bytes is traced by its first 100, which add 300 characters.
        uint32_t n = req.dataLength < kMaxTracedDataBytes ? req.dataLength : kMaxTracedDataBytes;
        for (uint32_t i = 0; i < n; ++i) AppendF(line, "%02x ", req.dataAddress[i]);
    }
    AppendF(line, "%02x:%02x", req.senseArea[12], req.senseArea[13]);
    if (passThrough) AppendF(line, ", %d", static_cast<int>(lastSystemError));
    line += "\n";
    return line;
}

uint8_t ExecuteCommand(DeviceContext* dev, CommandRequest* req) {
    // The event lives on this stack frame, so a pending command must be waited for before
    // returning, and the request's pointer to it is cleared afterwards.
    kv::os::Event done(false);
    req->command = kv::aspi::kAspiExecuteScsi;
    req->hostAdapter = dev->hostAdapter;
    req->target = dev->target;
    req->lun = dev->lun;
    req->senseLength = kSenseLength;
    req->completionEvent = &done;

    uint32_t sent;
    if (dev->usePassThrough == 1) {
        sent = PassThroughSend(dev, req, 0);
    } else if (dev->aspiSend) {
        sent = dev->aspiSend(req);
    } else {
        // No scan found a transport: the command cannot be sent at all.
        req->status = kv::aspi::kAspiNoAdapters;
        // Not being pending, this status skips the wait, but tracing and bookkeeping still run.
        sent = req->status;
    }
    if (sent == kv::aspi::kAspiPending) {
        done.Wait(UINT32_MAX);
        done.Reset();
    }
    req->completionEvent = nullptr;

    if (TraceLogOpen()) {
        kv::os::CalendarTime utc = kv::os::FileTimeToCalendar(kv::os::NowFileTime());
        std::string line = FormatCommandTrace(*req, dev->commandNames[req->cdb[0]], utc,
                                              dev->usePassThrough != 0, dev->lastSystemError);
        TraceWrite("%s", line.c_str());
    }

    dev->busy = sent != kv::aspi::kAspiPending && sent != kv::aspi::kAspiCompleted &&
                req->targetStatus == kv::dev::kStatusBusy;
    memcpy(dev->sense, req->senseArea, sizeof(dev->sense));
    // Sense bytes 12 and 13 form one number: 0C and 02 give 0x0C02. A zero byte 12 keeps the
    // earlier error, and so does a set keepLastError.
    if (dev->sense[12] != 0 && dev->keepLastError == 0) dev->driveError = GetBe16(dev->sense + 12);
    NoteRecordingFailure(dev, *req);
    return req->status;
}
