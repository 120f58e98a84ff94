// The command interpreter of the virtual recorder.
#include "platform/devices/VirtualRecorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/devices/RecorderAnswers.h"
#include "platform/kernel/File.h"

namespace kv::dev {

namespace {

constexpr size_t kMaxLogEntries = 200000;

// Tells one disc from the next put into the same recorder.
uint64_t NewSerial() {
    static std::atomic<uint64_t> counter{0};
    auto now = std::chrono::system_clock::now().time_since_epoch().count();
    return static_cast<uint64_t>(now) ^ (uint64_t{static_cast<uint32_t>(getpid())} << 32) ^
           ++counter;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CDB length of an operation code's group; 0 for the groups MMC does not use.
uint8_t CdbLengthOf(uint8_t opcode) {
    switch (opcode >> 5) {
        case 0:
            return 6;
        case 1:
        case 2:
            return 10;
        case 4:
            return 16;
        case 5:
            return 12;
        default:
            return 0;
    }
}

// Commands a drive answers even while it reports an operation in progress or
// holds a unit attention.
bool AnswersAlways(uint8_t opcode) {
    return opcode == 0x12 || opcode == 0x03 || opcode == 0x46 || opcode == 0x4A;
}

constexpr SenseCode kMediumChanged{0x06, 0x28, 0x00};  // not ready to ready change

// The descriptor of a disc lock, closed (unlocking) at the end of a scope.
class HeldLock {
public:
    explicit HeldLock(int fd) : fd_(fd) {}
    ~HeldLock() {
        if (fd_ >= 0) close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

bool NeedsMedium(uint8_t opcode) {
    switch (opcode) {
        case 0x00:
        case 0x04:
        case 0x23:
        case 0x25:
        case 0x28:
        case 0x2A:
        case 0x35:
        case 0x43:
        case 0x51:
        case 0x52:
        case 0x53:
        case 0x54:
        case 0x5B:
        case 0xA1:
        case 0xB6:
        case 0xBF:
            return true;
        default:
            return false;
    }
}

// The commands that change the disc, which a read-only drive does not know.
bool WritesTheDisc(uint8_t opcode) {
    switch (opcode) {
        case 0x04:  // FORMAT UNIT
        case 0x2A:  // WRITE (10)
        case 0x53:  // RESERVE TRACK
        case 0x54:  // SEND OPC INFORMATION
        case 0x5B:  // CLOSE TRACK/SESSION
        case 0xA1:  // BLANK
        case 0xBF:  // SEND DVD STRUCTURE
            return true;
        default:
            return false;
    }
}

}  // namespace

struct VirtualRecorder::Reply {
    uint8_t status = kStatusGood;
    SenseCode sense;
    bool infoValid = false;
    uint32_t info = 0;
    int progress = -1;
    Bytes data;               // data-in answer
    bool dataSet = false;     // data (possibly none) was produced
    uint32_t allocation = 0;  // allocation length of the CDB
    uint32_t moved = 0;       // bytes transferred (reads and writes)
};

VirtualRecorder::VirtualRecorder(std::string backingPath, MediumKind initialKind, FaultPlan faults)
    : path_(std::move(backingPath)), statePath_(StatePathFor(path_)), faults_(std::move(faults)) {
    DefaultWritePage(writePage_);
    if (!backing_.Open(path_)) return;
    std::string why;
    bool impossible = false;
    struct stat st;
    const bool stateFile = stat(statePath_.c_str(), &st) == 0;
    if (LoadDiscState(statePath_, &disc_, &why, &impossible)) {
        NoteStateFile();
    } else if (impossible) {
        // A state that describes no possible disc is never rebuilt behind the
        // user's back: the recorder refuses to work until it is repaired or a
        // new disc is put in.
        problem_ = why + " (the disc is left as it is; repair the file or put a new disc in)";
        NoteStateFile();
    } else {
        if (stateFile) {
            // Text that is no state at all: the disc is made anew from the
            // data, and the file kept aside, as the table's problems tell.
            const std::string aside = statePath_ + ".refused";
            std::rename(statePath_.c_str(), aside.c_str());
            note_ = why + "; the disc was made anew from what " + path_ +
                    " holds, the old state kept as " + aside;
        }
        // A backing file without a state file: what it holds becomes the disc's
        // recorded data, so that nothing in it is lost.
        int64_t size = backing_.SizeBytes();
        uint32_t blocks =
            size > 0 ? static_cast<uint32_t>((size + kBlockSize - 1) / kBlockSize) : 0;
        disc_ = NewDisc(initialKind, blocks);
        disc_.serial = NewSerial();
        Save();
    }
}

VirtualRecorder::~VirtualRecorder() {
    std::lock_guard<std::mutex> lock(m_);
    if (dirty_) Save();
}

bool VirtualRecorder::StatStateFile(StateStamp* out) const {
    struct stat st;
    if (stat(statePath_.c_str(), &st) != 0) return false;
    *out = {st.st_ino, static_cast<uint64_t>(st.st_size),
            int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

void VirtualRecorder::NoteStateFile() {
    StatStateFile(&stateStamp_);
}

void VirtualRecorder::Save() {
    if (!ok()) return;
    // Never over a disc another program put in since the last look: what is
    // unsaved here belongs to the disc that was taken out.
    StateStamp now;
    if (StatStateFile(&now) && !(now == stateStamp_)) {
        ReloadIfChanged();
        return;
    }
    SaveDiscState(statePath_, disc_);
    NoteStateFile();
    dirty_ = false;
    lastSaveMs_ = NowMs();
}

void VirtualRecorder::ReloadIfChanged() {
    StateStamp now;
    if (!StatStateFile(&now) || now == stateStamp_) return;
    // Another process (the media tool, the ASPI library) changed the disc.
    DiscState d;
    std::string why;
    if (LoadDiscState(statePath_, &d, &why)) {
        if (d.serial != disc_.serial || d.trayOpen != disc_.trayOpen || !problem_.empty())
            ++generation_;
        disc_ = d;
        problem_.clear();
    } else {
        problem_ = why + " (the disc is left as it is; repair the file or put a new disc in)";
        ++generation_;
    }
    // Progress not saved yet is of the disc as it was: dropped, not written
    // over the other program's.
    dirty_ = false;
    stateStamp_ = now;
}

uint64_t VirtualRecorder::MediumGeneration() {
    std::lock_guard<std::mutex> lock(m_);
    ReloadIfChanged();
    return generation_;
}

int VirtualRecorder::LockDisc() const {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        errno = e == EWOULDBLOCK ? EBUSY : e;
        return -1;
    }
    return fd;
}

uint32_t VirtualRecorder::Execute(PassThroughRequest* r, HandleState* handle) {
    std::lock_guard<std::mutex> lock(m_);
    LoggedCommand entry;
    uint8_t cdbLength = std::min<uint8_t>(r->cdbLength, kMaxCdbLength);
    std::memcpy(entry.cdb, r->cdb, cdbLength);
    entry.cdbLength = r->cdbLength;
    entry.direction = r->direction;
    entry.transferLength = r->transferLength;
    if (log_.size() >= kMaxLogEntries) log_.erase(log_.begin(), log_.begin() + kMaxLogEntries / 2);

    if (backing_.IsOpen()) {
        // The progress of a run of writes is saved before the next command that
        // may look at the disc; the buffer polls between the writes (READ BUFFER
        // CAPACITY) do not, and saving for each of them made a burn crawl.
        const bool streaming = r->cdb[0] == 0x2A || r->cdb[0] == 0x5C;
        // A disc changed from outside comes first: what this recorder has not
        // saved yet belongs to the disc that went.
        ReloadIfChanged();
        if (dirty_ && (!streaming || NowMs() - lastSaveMs_ >= 1000)) Save();
    }
    const bool changedUnderHandle = handle && handle->generation != generation_;
    if (handle) {
        handle->generation = generation_;
        if (changedUnderHandle && handle->exclusive) handle->discLost = true;
    }
    if (faults_.mediaChanged || (changedUnderHandle && !handle->exclusive)) {
        if (!changedUnderHandle) faults_.mediaChanged = false;
        entry.sysError = kv::os::kErrMediaChanged;
        log_.push_back(entry);
        return kv::os::kErrMediaChanged;
    }

    Reply reply;
    if (!ok()) {
        reply.sense = {0x04, 0x44, 0x00};  // internal target failure
    } else if (handle && handle->discLost && r->cdb[0] != 0x12 && r->cdb[0] != 0x03) {
        // The work this handle was opened for belongs to the disc that went:
        // nothing of it reaches the new one.
        reply.sense = kMediumChanged;
    } else {
        Dispatch(*r, reply);
    }
    if (!reply.sense.ok()) reply.status = kStatusCheckCondition;

    r->scsiStatus = reply.status;
    r->residual = r->transferLength;
    if (reply.status == kStatusGood && r->direction == kDataIn && reply.dataSet) {
        uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(reply.data.size()),
                                        std::min(reply.allocation, r->transferLength));
        if (n && r->data) std::memcpy(r->data, reply.data.data(), n);
        r->residual = r->transferLength - n;
    } else if (reply.status == kStatusGood && reply.moved) {
        r->residual = r->transferLength - reply.moved;
    } else if (reply.status == kStatusGood && r->direction != kDataIn) {
        r->residual = 0;
    }
    if (reply.status == kStatusCheckCondition) {
        Bytes s = SenseData(reply.sense, reply.infoValid, reply.info, reply.progress);
        uint8_t n = std::min<uint8_t>(SenseRoom(*r), static_cast<uint8_t>(s.size()));
        std::memset(r->sense, 0, sizeof(r->sense));
        std::memcpy(r->sense, s.data(), n);
        r->senseLength = n;
        lastSense_ = reply.sense;
    } else {
        r->senseLength = 0;
    }
    entry.status = reply.status;
    entry.sense = reply.sense;
    log_.push_back(entry);
    return 0;
}

void VirtualRecorder::StartProgress(uint8_t opcode, bool immediate, uint8_t asc, uint8_t ascq) {
    uint32_t polls = faults_.inProgressPolls[opcode];
    if (!immediate || polls == 0) return;
    progress_.polls = progress_.total = polls;
    progress_.asc = asc;
    progress_.ascq = ascq;
}

SenseCode VirtualRecorder::PollProgress(int* progress) {
    --progress_.polls;
    *progress =
        static_cast<int>(65536ull * (progress_.total - progress_.polls - 1) / progress_.total);
    return {0x02, progress_.asc, progress_.ascq};
}

void VirtualRecorder::Dispatch(const PassThroughRequest& r, Reply& out) {
    const uint8_t* cdb = r.cdb;
    const uint8_t op = cdb[0];
    const uint8_t need = CdbLengthOf(op);
    if (need == 0 || (faults_.readOnlyDrive && WritesTheDisc(op))) {
        out.sense = kInvalidOpcode;
        return;
    }
    if (r.cdbLength < need) {
        out.sense = kInvalidCdbField;
        return;
    }
    auto answer = [&](Bytes b, uint32_t allocation) {
        out.data = std::move(b);
        out.allocation = allocation;
        out.dataSet = true;
    };

    if (faults_.unitAttention && op != 0x12 && op != 0x03) {
        faults_.unitAttention = false;
        out.sense = {0x06, 0x29, 0x00};  // power on, reset or bus device reset occurred
        return;
    }
    for (auto it = faults_.opcodeFaults.begin(); it != faults_.opcodeFaults.end(); ++it) {
        if (it->opcode != op || it->count == 0) continue;
        --it->count;
        switch (it->answer) {
            case FaultPlan::Answer::Busy:
                out.status = kStatusBusy;
                break;
            case FaultPlan::Answer::LongWrite:
                out.sense = {0x02, 0x04, 0x08};
                break;
            case FaultPlan::Answer::Formatting:
                out.sense = {0x02, 0x04, 0x04};
                break;
        }
        if (it->count == 0) faults_.opcodeFaults.erase(it);
        return;
    }
    if (progress_.polls > 0 && !AnswersAlways(op)) {
        out.sense = PollProgress(&out.progress);
        return;
    }
    if (NeedsMedium(op) && !disc_.present()) {
        out.sense = kNoMedium;
        return;
    }
    const bool testWrite = writePage_[2] & 0x10;
    const bool nextSession = (writePage_[3] & 0xC0) != 0;

    switch (op) {
        case 0x00:  // TEST UNIT READY
            return;
        case 0x03: {  // REQUEST SENSE
            int progress = -1;
            SenseCode s = progress_.polls > 0 ? PollProgress(&progress) : lastSense_;
            lastSense_ = kSenseOk;
            answer(SenseData(s, false, 0, progress), cdb[4]);
            return;
        }
        case 0x04: {  // FORMAT UNIT
            bool immediate = false;
            out.sense = DoFormat(cdb, r, &immediate);
            if (out.sense.ok()) StartProgress(op, immediate, 0x04, 0x04);
            return;
        }
        case 0x12:  // INQUIRY
            if (cdb[1] & 0x01) {
                out.sense = kInvalidCdbField;
                return;
            }
            answer(InquiryData(), GetBe16(&cdb[3]));
            return;
        case 0x1B: {  // START STOP UNIT
            bool loej = cdb[4] & 0x02, start = cdb[4] & 0x01;
            if (!loej) return;
            if (!start && locked_) {
                out.sense = kRemovalPrevented;
                return;
            }
            if (disc_.trayOpen != !start) {
                disc_.trayOpen = !start;
                Save();
            }
            return;
        }
        case 0x1E:  // PREVENT/ALLOW MEDIUM REMOVAL
            locked_ = cdb[4] & 0x01;
            return;
        case 0x23: {  // READ FORMAT CAPACITIES
            Bytes b;
            out.sense = FormatCapacities(disc_, &b);
            if (out.sense.ok()) answer(std::move(b), GetBe16(&cdb[7]));
            return;
        }
        case 0x25: {  // READ CAPACITY
            uint32_t blocks = 0;
            if (disc_.overwrite()) {
                blocks = disc_.formatted ? disc_.end() : 0;
            } else {
                for (const auto& t : disc_.tracks) blocks = std::max(blocks, t.start + t.written);
            }
            Bytes b(8, 0);
            PutBe32(&b[0], blocks ? blocks - 1 : 0);
            PutBe32(&b[4], kBlockSize);
            answer(std::move(b), 8);
            return;
        }
        case 0x28:  // READ (10)
            out.sense = DoRead(cdb, r, out);
            return;
        case 0x2A:  // WRITE (10)
            if (testWrite && disc_.info().recording != Recording::ReadOnly) {
                // Simulation: the laser stays cold, the medium is unchanged.
                uint32_t lba = GetBe32(&cdb[2]), count = GetBe16(&cdb[7]);
                out.sense = uint64_t{lba} + count > disc_.end() ? kLbaOutOfRange : kSenseOk;
                if (out.sense.ok()) out.moved = count * kBlockSize;
                return;
            }
            out.sense = DoWrite(cdb, r);
            if (out.sense.key == 0x03) {
                out.infoValid = true;
                for (uint32_t lba : faults_.mediumErrorLbas) {
                    uint32_t first = GetBe32(&cdb[2]);
                    if (lba >= first && lba - first < GetBe16(&cdb[7])) out.info = lba;
                }
            }
            if (out.sense.ok()) out.moved = GetBe16(&cdb[7]) * kBlockSize;
            return;
        case 0x35:  // SYNCHRONIZE CACHE
            if (dirty_) Save();
            StartProgress(op, cdb[1] & 0x02, 0x04, 0x08);
            return;
        case 0x43: {  // READ TOC/PMA/ATIP
            uint8_t format = cdb[2] & 0x0F;
            Bytes b;
            out.sense =
                format == 4 ? Atip(disc_, &b) : Toc(disc_, format, cdb[1] & 0x02, cdb[6], &b);
            if (out.sense.ok()) answer(std::move(b), GetBe16(&cdb[7]));
            return;
        }
        case 0x46:  // GET CONFIGURATION
            if (faults_.rejectGetConfiguration) {
                out.sense = kInvalidOpcode;
                return;
            }
            answer(Configuration(disc_, cdb[1] & 0x03, static_cast<uint16_t>(GetBe16(&cdb[2])),
                                 faults_.readOnlyDrive),
                   GetBe16(&cdb[7]));
            return;
        case 0x51:  // READ DISC INFORMATION
            if (cdb[1] & 0x07) {
                out.sense = kInvalidCdbField;
                return;
            }
            answer(DiscInformation(disc_), GetBe16(&cdb[7]));
            return;
        case 0x52: {  // READ TRACK INFORMATION
            Bytes b;
            out.sense = TrackInformation(disc_, cdb[1] & 0x03, GetBe32(&cdb[2]), &b);
            if (out.sense.ok()) answer(std::move(b), GetBe16(&cdb[7]));
            return;
        }
        case 0x53:  // RESERVE TRACK
            if (testWrite) return;
            out.sense = ReserveTrack(disc_, GetBe32(&cdb[5]));
            if (out.sense.ok()) Save();
            return;
        case 0x54:  // SEND OPC INFORMATION
            if (disc_.info().recording == Recording::ReadOnly) out.sense = kIncompatibleMedium;
            return;
        case 0x55:  // MODE SELECT (10)
            out.sense = DoModeSelect(r);
            return;
        case 0x5A: {  // MODE SENSE (10)
            ModeSettings s{writePage_,       readSpeed_,
                           writeSpeed_,      faults_.blockDescriptor && !(cdb[1] & 0x08),
                           faults_.noPage30, faults_.readOnlyDrive};
            Bytes b;
            out.sense = ModeSense(disc_, s, cdb[2] & 0x3F, cdb[2] >> 6, &b);
            if (out.sense.ok()) answer(std::move(b), GetBe16(&cdb[7]));
            return;
        }
        case 0x5B: {  // CLOSE TRACK/SESSION
            if (!testWrite) {
                out.sense = CloseTrackSession(disc_, cdb[2] & 0x07, GetBe16(&cdb[4]), nextSession);
                if (out.sense.ok()) Save();
            }
            if (out.sense.ok()) StartProgress(op, cdb[1] & 0x01, 0x04, 0x07);
            return;
        }
        case 0x5C:  // READ BUFFER CAPACITY
            if (cdb[1] & 0x01) {
                out.sense = kInvalidCdbField;
                return;
            }
            answer(BufferCapacity(), GetBe16(&cdb[7]));
            return;
        case 0xA1: {  // BLANK
            uint8_t type = cdb[1] & 0x07;
            if (type > 1) {
                out.sense = kInvalidCdbField;
                return;
            }
            out.sense = Blank(disc_);
            if (out.sense.ok()) {
                backing_.Clear();
                Save();
                StartProgress(op, cdb[1] & 0x10, 0x04, 0x07);
            }
            return;
        }
        case 0xB6:  // SET STREAMING
            if (cdb[8] == 0 && GetBe16(&cdb[9]) < 28) out.sense = kInvalidCdbField;
            return;
        case 0xBB: {  // SET CD SPEED
            readSpeed_ = static_cast<uint16_t>(GetBe16(&cdb[2]));
            writeSpeed_ = static_cast<uint16_t>(GetBe16(&cdb[4]));
            return;
        }
        case 0xBF: {  // SEND DVD STRUCTURE
            uint8_t format = cdb[7];
            bool dvdMinus = disc_.kind == MediumKind::DvdR ||
                            disc_.kind == MediumKind::DvdRwSequential ||
                            disc_.kind == MediumKind::DvdRwRestricted;
            if (format != 0x0F || !dvdMinus || GetBe16(&cdb[8]) < 22 || !r.data ||
                r.transferLength < 22) {
                out.sense = kInvalidCdbField;
            }
            return;
        }
        default:
            out.sense = kInvalidOpcode;
            return;
    }
}

SenseCode VirtualRecorder::DoRead(const uint8_t* cdb, const PassThroughRequest& r, Reply& out) {
    uint32_t lba = GetBe32(&cdb[2]), count = GetBe16(&cdb[7]);
    if (count == 0) return kSenseOk;
    if (r.direction != kDataIn || !r.data || r.transferLength < count * kBlockSize)
        return kInvalidCdbField;
    SenseCode s = CheckRead(disc_, lba, count);
    if (!s.ok()) return s;
    if (!backing_.Read(lba, count, r.data)) return {0x03, 0x11, 0x00};  // unrecovered read error
    out.moved = count * kBlockSize;
    return kSenseOk;
}

SenseCode VirtualRecorder::DoWrite(const uint8_t* cdb, const PassThroughRequest& r) {
    uint32_t lba = GetBe32(&cdb[2]), count = GetBe16(&cdb[7]);
    SenseCode s = CheckWrite(disc_, lba, count);
    if (!s.ok() || count == 0) return s;
    if (r.direction != kDataOut || !r.data || r.transferLength < count * kBlockSize)
        return kInvalidCdbField;
    for (uint32_t bad : faults_.mediumErrorLbas)
        if (bad >= lba && bad - lba < count) return {0x03, 0x0C, 0x00};  // write error
    if (!backing_.Write(lba, count, r.data)) return {0x03, 0x0C, 0x00};
    ApplyWrite(disc_, lba, count);
    dirty_ = true;
    return kSenseOk;
}

SenseCode VirtualRecorder::DoModeSelect(const PassThroughRequest& r) {
    uint32_t length = GetBe16(&r.cdb[7]);
    if (length == 0) return kSenseOk;
    if (r.direction != kDataOut || !r.data || r.transferLength < length || length < 8)
        return kInvalidCdbField;
    const auto* p = static_cast<const uint8_t*>(r.data);
    uint32_t at = 8 + GetBe16(&p[6]);  // header and block descriptors
    while (at + 2 <= length) {
        uint8_t code = p[at] & 0x3F;
        uint32_t pageLength = p[at + 1];
        if (at + 2 + pageLength > length) return kInvalidParameterField;
        if (code == 0x05) {
            if (pageLength < 14) return kInvalidParameterField;
            uint8_t writeType = p[at + 2] & 0x0F;
            uint8_t blockType = p[at + 4] & 0x0F;
            if (writeType > 4 || (blockType != 8 && blockType != 10 && blockType != 13))
                return kInvalidParameterField;
            uint32_t n = std::min<uint32_t>(pageLength, kWritePageLength);
            std::memcpy(writePage_ + 2, p + at + 2, n);
            writePage_[0] = 0x05;
            writePage_[1] = kWritePageLength;
        } else if (code != 0x2A && code != 0x30) {
            return kInvalidParameterField;
        }
        at += 2 + pageLength;
    }
    return kSenseOk;
}

SenseCode VirtualRecorder::DoFormat(const uint8_t* cdb, const PassThroughRequest& r,
                                    bool* immediate) {
    // Format data follows (FmtData) with format code 1 (the MMC format code).
    if ((cdb[1] & 0x17) != 0x11) return kInvalidCdbField;
    if (r.direction != kDataOut || !r.data || r.transferLength < 12) return kInvalidCdbField;
    const auto* p = static_cast<const uint8_t*>(r.data);
    if (GetBe16(&p[2]) < 8) return kInvalidParameterField;
    *immediate = p[1] & 0x02;
    uint32_t blocks = GetBe32(&p[4]);
    uint8_t type = p[8] >> 2;
    uint32_t parameter = GetBe24(&p[9]);
    bool erase = false;
    SenseCode s = Format(disc_, type, blocks, parameter, &erase);
    if (!s.ok()) return s;
    if (erase) backing_.Clear();
    Save();
    return kSenseOk;
}

void VirtualRecorder::SetFaults(const FaultPlan& f) {
    std::lock_guard<std::mutex> lock(m_);
    faults_ = f;
}

FaultPlan VirtualRecorder::Faults() {
    std::lock_guard<std::mutex> lock(m_);
    return faults_;
}

std::vector<LoggedCommand> VirtualRecorder::CommandLog() {
    std::lock_guard<std::mutex> lock(m_);
    return log_;
}

void VirtualRecorder::ClearCommandLog() {
    std::lock_guard<std::mutex> lock(m_);
    log_.clear();
}

DiscState VirtualRecorder::Disc() {
    std::lock_guard<std::mutex> lock(m_);
    if (dirty_) Save();
    ReloadIfChanged();
    return disc_;
}

bool VirtualRecorder::Insert(MediumKind kind, const std::string& image) {
    HeldLock disc(LockDisc());
    if (!disc) return false;
    std::lock_guard<std::mutex> lock(m_);
    if (!backing_.IsOpen()) return false;
    ReloadIfChanged();
    uint32_t blocks = 0;
    if (!image.empty()) {
        int64_t size = kv::os::FileSizeOf(image.c_str());
        if (size < 0 || (size + kBlockSize - 1) / kBlockSize > InfoOf(kind).capacity) return false;
        int64_t n = backing_.Import(image);
        if (n < 0) return false;
        blocks = static_cast<uint32_t>(n);
    } else {
        backing_.Clear();
    }
    disc_ = NewDisc(kind, blocks);
    disc_.serial = NewSerial();
    problem_.clear();  // a new disc replaces one whose state was refused
    progress_ = {};
    ++generation_;
    Save();
    return true;
}

bool VirtualRecorder::OpenTray() {
    return MoveTray(true);
}

bool VirtualRecorder::CloseTray() {
    return MoveTray(false);
}

bool VirtualRecorder::MoveTray(bool open) {
    HeldLock disc(LockDisc());
    if (!disc) return false;
    std::lock_guard<std::mutex> lock(m_);
    ReloadIfChanged();
    if (!ok()) {
        errno = EIO;
        return false;
    }
    disc_.trayOpen = open;
    ++generation_;
    Save();
    return true;
}

}  // namespace kv::dev
