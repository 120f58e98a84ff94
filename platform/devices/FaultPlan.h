// The faults a virtual recorder can be told to show, and their configuration
// options.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kv::dev {

// Faults a virtual recorder injects, set from its configuration line or by tests.
struct FaultPlan {
    enum class Answer : uint8_t {
        Busy,        // SCSI status BUSY
        LongWrite,   // NOT READY, 04/08 long write in progress
        Formatting,  // NOT READY, 04/04 format in progress
    };
    struct OpcodeFault {
        uint8_t opcode;
        Answer answer;
        uint32_t count;  // the next `count` commands of that opcode
    };
    std::vector<OpcodeFault> opcodeFaults;
    // Polls for which an immediate FORMAT UNIT (04h), BLANK (A1h), CLOSE
    // TRACK/SESSION (5Bh) or SYNCHRONIZE CACHE (35h) stays in progress; the
    // index is the opcode.
    uint32_t inProgressPolls[256] = {};
    std::vector<uint32_t> mediumErrorLbas;  // a WRITE covering one answers 03/0C/00
    std::vector<uint32_t> readErrorLbas;    // a READ covering one answers 03/11/00
    bool unitAttention = false;             // the next command answers 06/29/00
    // Another program opens the tray once the drive has answered `count`
    // commands of `opcode` (the count then 0): the disc goes between two
    // commands of a job.
    struct {
        uint8_t opcode = 0;
        uint32_t count = 0;
    } trayOpenAfter;
    bool mediaChanged = false;            // the next send fails with system error 1110
    bool rejectGetConfiguration = false;  // an old drive: 05/20/00 for GET CONFIGURATION
    bool blockDescriptor = false;         // MODE SENSE answers carry an 8-byte block descriptor
    bool noPage30 = false;                // MODE SENSE of page 30h is rejected
    // A WRITE covering one of these blocks answers GOOD but stores the block
    // altered: a disc that reads back other than it was written.
    std::vector<uint32_t> corruptLbas;
    // A read-only drive (CD-ROM, DVD-ROM): no write bits in the capabilities
    // page, only the read-only profiles and no write features, and the writing
    // commands are invalid operation codes.
    bool readOnlyDrive = false;
};

// Parses one fault option of a configuration line ("busy=2A:3", "unitattention",
// ...; DeviceTable.h lists them). Returns false for an unknown or malformed one.
bool ParseFaultOption(std::string_view option, FaultPlan* plan);

}  // namespace kv::dev
