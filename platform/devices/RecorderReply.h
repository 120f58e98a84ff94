// What a command of the virtual recorder answers (its status, sense and data),
// shared by the files that carry the recorder's commands by family. Internal to
// platform/devices.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/devices/RecorderAnswers.h"
#include "platform/devices/VirtualRecorder.h"

namespace kv::dev {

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

    void Answer(Bytes b, uint32_t allocationLength) {
        data = std::move(b);
        allocation = allocationLength;
        dataSet = true;
    }
};

// Media event codes of GET EVENT STATUS NOTIFICATION (MMC-5 Table 146).
constexpr uint8_t kNoMediaEvent = 0, kNewMedia = 2, kMediaRemoval = 3;

// The write parameters page's Test Write bit: writes are simulated.
inline bool TestWriting(const uint8_t* writePage) {
    return writePage[2] & 0x10;
}

// The page's multi-session field: closing a session leaves the next one open.
inline bool NextSessionAllowed(const uint8_t* writePage) {
    return (writePage[3] & 0xC0) != 0;
}

}  // namespace kv::dev
