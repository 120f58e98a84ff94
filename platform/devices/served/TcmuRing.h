// The command ring of a TCMU device: the kernel's SCSI target hands the
// commands of a user-space backstore through a shared memory area behind
// /dev/uioN (linux/target_core_user.h). This file walks that ring and gives
// each command to a handler; it knows SCSI framing (CDB length, status, sense)
// but nothing of what a command means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::dev {

// One command taken from the ring.
struct RingCommand {
    uint8_t cdb[16] = {};
    uint8_t cdbLength = 0;
    size_t dataLength = 0;  // the bytes of the data area (in or out)
    // Copies the data-out bytes into buffer (dataLength bytes).
    std::function<void(void* buffer)> gather;
    // Copies n data-in bytes from buffer into the data area.
    std::function<void(const void* buffer, size_t n)> scatter;
};

// What the handler answers.
struct RingAnswer {
    uint8_t status = 0;      // the SCSI status byte
    uint8_t sense[96] = {};  // sense data, when status is CHECK CONDITION
    size_t senseLength = 0;
    size_t dataIn = 0;  // data-in bytes produced (less than dataLength: a short answer)
};

class TcmuRing {
public:
    TcmuRing() = default;
    ~TcmuRing();
    TcmuRing(const TcmuRing&) = delete;
    TcmuRing& operator=(const TcmuRing&) = delete;

    // Opens /dev/<uio> (e.g. "uio0") and maps its ring; false with the reason.
    bool Open(const std::string& uio, std::string* why);
    void Close();
    // The descriptor that becomes readable when the kernel queued commands.
    int fd() const { return fd_; }

    using Handler = std::function<void(RingCommand& command, RingAnswer& answer)>;
    // Acknowledges the kernel's notice, answers every command waiting in the
    // ring with handler and tells the kernel; returns how many were answered.
    size_t Serve(const Handler& handler);

private:
    int fd_ = -1;
    uint8_t* map_ = nullptr;
    size_t mapSize_ = 0;
};

}  // namespace kv::dev
