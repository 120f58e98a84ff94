// A CD/DVD recorder emulated in process: it executes MMC commands on a virtual
// disc (DiscModel.h) whose user data lies in a backing file, and answers them
// as a drive with that medium would. Faults can be injected, and every command
// received is logged for tests to look at.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/BackingFile.h"
#include "platform/devices/DiscModel.h"
#include "platform/devices/FaultPlan.h"
#include "platform/devices/PassThrough.h"

namespace kv::dev {

// What the recorder received and answered, one entry per command.
struct LoggedCommand {
    uint8_t cdb[kMaxCdbLength] = {};
    uint8_t cdbLength = 0;
    uint8_t direction = kDataNone;
    uint32_t transferLength = 0;
    uint32_t sysError = 0;  // kErrMediaChanged when the command was not executed
    uint8_t status = 0;     // SCSI status
    SenseCode sense;
    uint8_t opcode() const { return cdb[0]; }
};

class VirtualRecorder {
public:
    // The disc is taken from the state file beside the backing file; when there
    // is none, a disc of initialKind is made that holds what the backing file
    // holds (NewDisc), blank when it is empty or missing.
    VirtualRecorder(std::string backingPath, MediumKind initialKind, FaultPlan faults = {});
    ~VirtualRecorder();
    VirtualRecorder(const VirtualRecorder&) = delete;
    VirtualRecorder& operator=(const VirtualRecorder&) = delete;

    // False when the backing file cannot be opened or the state file describes
    // no disc that can be (problem() says where and why); Execute then answers
    // every command with a hardware error, and the files are left as they are.
    bool ok() const { return backing_.IsOpen() && problem_.empty(); }
    const std::string& problem() const { return problem_; }
    // What was done about a state file that could not be read when the
    // recorder started; empty when nothing was.
    const std::string& note() const { return note_; }
    const std::string& backingPath() const { return path_; }

    // What the recorder keeps of an open device handle.
    struct HandleState {
        uint64_t generation = 0;  // the medium generation the handle last saw
        bool exclusive = false;   // holds the disc lock: bound to its disc
        bool discLost = false;    // exclusive, and its disc was changed from outside
    };
    // Executes one command; returns the system error code: 0, or 1110 when a
    // medium change is injected or, for a shared handle, when the disc was put
    // in, taken out or replaced since the handle last saw it (then the handle is
    // brought up to date and the command is not executed). An exclusive handle
    // whose disc changed answers UNIT ATTENTION 06/28/00 instead, to every
    // command but INQUIRY and REQUEST SENSE, for the rest of its life.
    uint32_t Execute(PassThroughRequest* r, HandleState* handle = nullptr);
    // The data direction of a command with dataLength bytes of data: kDataOut
    // for the commands that take data to the drive, kDataIn for the others.
    static uint8_t DataDirectionOf(const uint8_t* cdb, size_t dataLength);
    // Counts the disc changes made from outside the command stream: the media
    // tool, Insert, OpenTray, CloseTray.
    uint64_t MediumGeneration();
    // Locks the disc (its backing and state file) for one user: across
    // processes and between the handles of one. Returns the descriptor that
    // holds the lock (closing it unlocks), or -1 with errno EBUSY when someone
    // else holds it.
    int LockDisc() const;

    // Tests and tools.
    void SetFaults(const FaultPlan& f);
    FaultPlan Faults();
    std::vector<LoggedCommand> CommandLog();
    void ClearCommandLog();
    DiscState Disc();
    // Puts a new disc in: blank, or holding an image file's blocks (NewDisc);
    // false when the image cannot be read or does not fit. These three change
    // the disc only while nobody holds its lock: else false with errno EBUSY.
    bool Insert(MediumKind kind, const std::string& image = {});
    bool OpenTray();
    bool CloseTray();

private:
    // Identity of the state file: a change by another process moves one of these.
    struct StateStamp {
        uint64_t ino = 0, size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const StateStamp&) const = default;
    };
    struct Reply;
    struct Command;
    using Handler = void (VirtualRecorder::*)(const PassThroughRequest& r, Reply& out);
    // The row of an operation code: its traits and handler (the table is in the
    // .cpp file); an empty row for codes the drive does not know.
    static const Command& CommandOf(uint8_t opcode);
    // The checks every command passes (CDB length, injected faults, operation
    // in progress, medium), then the command's handler.
    void Dispatch(const PassThroughRequest& r, Reply& out);
    // One handler per command, named after it.
    void TestUnitReady(const PassThroughRequest& r, Reply& out);
    void RequestSense(const PassThroughRequest& r, Reply& out);
    void FormatUnit(const PassThroughRequest& r, Reply& out);
    void Inquiry(const PassThroughRequest& r, Reply& out);
    void StartStopUnit(const PassThroughRequest& r, Reply& out);
    void PreventAllowRemoval(const PassThroughRequest& r, Reply& out);
    void ReadFormatCapacities(const PassThroughRequest& r, Reply& out);
    void ReadCapacity(const PassThroughRequest& r, Reply& out);
    void Read10(const PassThroughRequest& r, Reply& out);
    void Write10(const PassThroughRequest& r, Reply& out);
    void SynchronizeCache(const PassThroughRequest& r, Reply& out);
    void ReadTocPmaAtip(const PassThroughRequest& r, Reply& out);
    void GetConfiguration(const PassThroughRequest& r, Reply& out);
    void ReadDiscInformation(const PassThroughRequest& r, Reply& out);
    void ReadTrackInformation(const PassThroughRequest& r, Reply& out);
    void ReserveTrackSize(const PassThroughRequest& r, Reply& out);
    void SendOpcInformation(const PassThroughRequest& r, Reply& out);
    void ModeSelect10(const PassThroughRequest& r, Reply& out);
    void ModeSense10(const PassThroughRequest& r, Reply& out);
    void ModeSelect6(const PassThroughRequest& r, Reply& out);
    void ModeSense6(const PassThroughRequest& r, Reply& out);
    void GetEventStatus(const PassThroughRequest& r, Reply& out);
    void GetPerformance(const PassThroughRequest& r, Reply& out);
    void SendCueSheet(const PassThroughRequest& r, Reply& out);
    void ReadDvdStructure(const PassThroughRequest& r, Reply& out);
    void CloseTrackOrSession(const PassThroughRequest& r, Reply& out);
    void ReadBufferCapacity(const PassThroughRequest& r, Reply& out);
    void BlankDisc(const PassThroughRequest& r, Reply& out);
    void SetStreaming(const PassThroughRequest& r, Reply& out);
    void SetCdSpeed(const PassThroughRequest& r, Reply& out);
    void SendDvdStructure(const PassThroughRequest& r, Reply& out);
    void ReloadIfChanged();
    bool MoveTray(bool open);
    void Save();
    void NoteStateFile();
    bool StatStateFile(StateStamp* out) const;
    SenseCode DoRead(const uint8_t* cdb, const PassThroughRequest& r, Reply& out);
    SenseCode DoWrite(const uint8_t* cdb, const PassThroughRequest& r);
    SenseCode WriteBlocks(uint32_t lba, uint32_t count, const uint8_t* data);
    SenseCode SaoWrite(uint32_t lba, uint32_t count, const uint8_t* data);
    // MODE SENSE's pages with the header of the (10) form.
    SenseCode DoModeSense(const uint8_t* cdb, std::vector<uint8_t>* out);
    // MODE SELECT's parameter list of length bytes, of the (6) or (10) form.
    SenseCode DoModeSelect(const PassThroughRequest& r, uint32_t length, bool six);
    SenseCode DoFormat(const uint8_t* cdb, const PassThroughRequest& r, bool* immediate);
    void StartProgress(uint8_t opcode, bool immediate, uint8_t asc, uint8_t ascq);
    // The trayopen fault, after a command of `opcode` was answered.
    void TrayOpenedAfter(uint8_t opcode);
    // One poll of the operation in progress: its NOT READY sense, and in
    // *progress how far it has come (0-65535).
    SenseCode PollProgress(int* progress);

    std::mutex m_;
    std::string path_;
    std::string statePath_;
    std::string problem_;  // why the state file was refused; empty when it was not
    std::string note_;
    BackingFile backing_;
    DiscState disc_;
    FaultPlan faults_;
    std::vector<LoggedCommand> log_;
    // State-file identity after our last load or save, to see changes by others.
    StateStamp stateStamp_;
    bool dirty_ = false;
    uint64_t generation_ = 0;
    int64_t lastSaveMs_ = 0;
    // Drive settings (not stored with the disc).
    uint8_t writePage_[52] = {};
    bool locked_ = false;
    // A session being written at once after SEND CUE SHEET: its first
    // address (the pregap's, below 0 on a blank disc), its track's start, its
    // lead-out, and the next address the host must send.
    struct {
        bool active = false;
        int32_t first = 0, trackStart = 0, leadOut = 0, next = 0;
    } sao_;
    // The media event GET EVENT STATUS NOTIFICATION reports next (0: none),
    // and the medium generation it last told of.
    uint8_t mediaEvent_ = 0;
    uint64_t eventGeneration_ = 0;
    uint16_t readSpeed_ = 0xFFFF, writeSpeed_ = 0xFFFF;
    SenseCode lastSense_;
    struct {
        uint32_t polls = 0, total = 0;
        uint8_t asc = 0, ascq = 0;
    } progress_;
};

}  // namespace kv::dev
