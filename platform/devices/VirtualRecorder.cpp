// The command interpreter of the virtual recorder: the disc's state and its
// files, the command table, the checks every command passes, and the answer
// put into the request. The commands themselves are in the Recorder*.cpp files
// by family (identification, disc information, recording, tray).
#include "platform/devices/VirtualRecorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/devices/RecorderAnswers.h"
#include "platform/devices/RecorderReply.h"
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

}  // namespace

// What the recorder checks before it runs an operation code.
enum CommandTrait : uint8_t {
    kNeedsMedium = 0x01,        // NOT READY, medium not present, without a disc
    kChangesDisc = 0x02,        // unknown to a read-only drive
    kAnswersInProgress = 0x04,  // answered while an operation is in progress
    kPassesAttention = 0x08,    // answered through a unit attention
    kStreams = 0x10,            // part of a run of writes: no save of the disc before it
    kTakesData = 0x20,          // its data goes to the drive
};

struct VirtualRecorder::Command {
    uint8_t opcode = 0;
    uint8_t traits = 0;
    Handler run = nullptr;  // none: the drive does not know the command
    bool Has(CommandTrait t) const { return traits & t; }
};

// The commands the recorder knows, one row each.
const VirtualRecorder::Command& VirtualRecorder::CommandOf(uint8_t opcode) {
    using V = VirtualRecorder;
    static constexpr Command kCommands[] = {
        {0x00, kNeedsMedium, &V::TestUnitReady},
        {0x03, kAnswersInProgress | kPassesAttention, &V::RequestSense},
        {0x04, kNeedsMedium | kChangesDisc | kTakesData, &V::FormatUnit},
        {0x12, kAnswersInProgress | kPassesAttention, &V::Inquiry},
        {0x15, kTakesData, &V::ModeSelect6},
        {0x1A, 0, &V::ModeSense6},
        {0x1B, 0, &V::StartStopUnit},
        {0x1E, 0, &V::PreventAllowRemoval},
        {0x23, kNeedsMedium, &V::ReadFormatCapacities},
        {0x25, kNeedsMedium, &V::ReadCapacity},
        {0x28, kNeedsMedium, &V::Read10},
        {0x2A, kNeedsMedium | kChangesDisc | kStreams | kTakesData, &V::Write10},
        {0x35, kNeedsMedium, &V::SynchronizeCache},
        {0x43, kNeedsMedium, &V::ReadTocPmaAtip},
        {0x46, kAnswersInProgress, &V::GetConfiguration},
        {0x4A, kAnswersInProgress | kPassesAttention, &V::GetEventStatus},
        {0x51, kNeedsMedium, &V::ReadDiscInformation},
        {0x52, kNeedsMedium, &V::ReadTrackInformation},
        {0x53, kNeedsMedium | kChangesDisc, &V::ReserveTrackSize},
        {0x54, kNeedsMedium | kChangesDisc, &V::SendOpcInformation},
        {0x55, kTakesData, &V::ModeSelect10},
        {0x5A, 0, &V::ModeSense10},
        {0x5B, kNeedsMedium | kChangesDisc, &V::CloseTrackOrSession},
        {0x5C, kStreams, &V::ReadBufferCapacity},
        {0x5D, kNeedsMedium | kChangesDisc | kTakesData, &V::SendCueSheet},
        {0xA1, kNeedsMedium | kChangesDisc, &V::BlankDisc},
        {0xAC, kNeedsMedium, &V::GetPerformance},
        {0xAD, kNeedsMedium, &V::ReadDvdStructure},
        {0xB6, kNeedsMedium | kTakesData, &V::SetStreaming},
        {0xBB, 0, &V::SetCdSpeed},
        {0xBF, kNeedsMedium | kChangesDisc | kTakesData, &V::SendDvdStructure},
    };
    static constexpr auto kIndex = [] {
        std::array<uint8_t, 256> index{};
        index.fill(0xFF);
        for (size_t i = 0; i < std::size(kCommands); ++i)
            index[kCommands[i].opcode] = static_cast<uint8_t>(i);
        return index;
    }();
    static constexpr Command kUnknown{};
    const uint8_t i = kIndex[opcode];
    return i == 0xFF ? kUnknown : kCommands[i];
}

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

uint8_t VirtualRecorder::DataDirectionOf(const uint8_t* cdb, size_t dataLength) {
    if (dataLength == 0) return kDataNone;
    if (CommandOf(cdb[0]).Has(kTakesData)) return kDataOut;
    // Commands with data for the drive that it does not carry out: their data
    // must not be taken for an answer.
    switch (cdb[0]) {
        case 0x2E:  // WRITE AND VERIFY (10)
        case 0x3B:  // WRITE BUFFER
        case 0xA2:  // SEND EVENT
        case 0xA3:  // SEND KEY
        case 0xAA:  // WRITE (12)
            return kDataOut;
        default:
            return kDataIn;
    }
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
        const bool streaming = CommandOf(r->cdb[0]).Has(kStreams);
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
    } else if (handle && handle->discLost && !CommandOf(r->cdb[0]).Has(kPassesAttention)) {
        // The work this handle was opened for belongs to the disc that went:
        // nothing of it reaches the new one.
        reply.sense = kMediumChanged;
    } else {
        Dispatch(*r, reply);
        TrayOpenedAfter(r->cdb[0]);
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

void VirtualRecorder::TrayOpenedAfter(uint8_t opcode) {
    auto& after = faults_.trayOpenAfter;
    if (after.count == 0 || after.opcode != opcode || --after.count != 0) return;
    // As MoveTray does for the media tool: the handles see a changed disc.
    disc_.trayOpen = true;
    ++generation_;
    Save();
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
    const Command& command = CommandOf(op);
    const uint8_t need = CdbLengthOf(op);
    if (need == 0 || (faults_.readOnlyDrive && command.Has(kChangesDisc))) {
        out.sense = kInvalidOpcode;
        return;
    }
    if (r.cdbLength < need) {
        out.sense = kInvalidCdbField;
        return;
    }
    if (faults_.unitAttention && !command.Has(kPassesAttention)) {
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
    if (progress_.polls > 0 && !command.Has(kAnswersInProgress)) {
        out.sense = PollProgress(&out.progress);
        return;
    }
    if (command.Has(kNeedsMedium) && !disc_.present()) {
        out.sense = kNoMedium;
        return;
    }
    if (!command.run) {
        out.sense = kInvalidOpcode;
        return;
    }
    (this->*command.run)(r, out);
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
    sao_ = {};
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
