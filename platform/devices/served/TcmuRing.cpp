// The command ring of a TCMU device, walked from the tail the answers were
// given up to the head the kernel filled.
#include "platform/devices/served/TcmuRing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/devices/PassThrough.h"

namespace kv::dev {

namespace {

// The shared area's layout (linux/target_core_user.h, mailbox version 2; the
// header itself is not valid C++). Offsets in bytes.
constexpr uint16_t kMailboxVersion = 2;
constexpr size_t kMbVersion = 0, kMbFlags = 2, kMbRingOffset = 4, kMbRingSize = 8, kMbHead = 12,
                 kMbTail = 64;
constexpr uint16_t kCapReadLength = 1 << 1;
// A ring entry: its header, then the request, which the answer overlays.
constexpr size_t kEntryLengthOp = 0, kEntryUflags = 7;
constexpr size_t kReqIovCount = 8, kReqCdbOffset = 24, kReqIov = 48;
constexpr size_t kRspStatus = 8, kRspReadLength = 12, kRspSense = 16, kRspSenseSize = 96;
constexpr uint32_t kOpMask = 7, kOpPad = 0, kOpCmd = 1;
constexpr uint8_t kUflagUnknownOp = 0x1, kUflagReadLength = 0x2;

template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// One segment of a command's data: where in the shared area, how long.
struct Segment {
    uint64_t offset, length;
};

}  // namespace

TcmuRing::~TcmuRing() {
    Close();
}

bool TcmuRing::Open(const std::string& uio, std::string* why) {
    Close();
    std::ifstream sizeFile("/sys/class/uio/" + uio + "/maps/map0/size");
    std::string text;
    if (!(sizeFile >> text)) {
        *why = "/sys/class/uio/" + uio + " has no memory map";
        return false;
    }
    mapSize_ = std::stoull(text, nullptr, 0);
    const std::string dev = "/dev/" + uio;
    fd_ = open(dev.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        *why = dev + ": " + std::strerror(errno);
        return false;
    }
    void* p = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        *why = "cannot map " + dev + ": " + std::strerror(errno);
        Close();
        return false;
    }
    map_ = static_cast<uint8_t*>(p);
    const auto version = Load<uint16_t>(map_ + kMbVersion);
    if (version != kMailboxVersion) {
        *why = dev + ": ring version " + std::to_string(version) + ", expected " +
               std::to_string(kMailboxVersion);
        Close();
        return false;
    }
    return true;
}

void TcmuRing::Close() {
    if (map_) munmap(map_, mapSize_);
    map_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

size_t TcmuRing::Serve(const Handler& handler) {
    if (!map_) return 0;
    uint32_t events = 0;
    // The notice is counted: reading it re-arms the next one.
    if (read(fd_, &events, sizeof events) < 0 && errno != EAGAIN) return 0;
    uint8_t* ring = map_ + Load<uint32_t>(map_ + kMbRingOffset);
    const uint32_t ringSize = Load<uint32_t>(map_ + kMbRingSize);
    const bool readLength = Load<uint16_t>(map_ + kMbFlags) & kCapReadLength;
    auto* head = reinterpret_cast<uint32_t*>(map_ + kMbHead);
    auto* tailp = reinterpret_cast<uint32_t*>(map_ + kMbTail);
    size_t answered = 0;
    uint32_t tail = __atomic_load_n(tailp, __ATOMIC_ACQUIRE);
    while (tail != __atomic_load_n(head, __ATOMIC_ACQUIRE)) {
        uint8_t* entry = ring + tail;
        const uint32_t lengthOp = Load<uint32_t>(entry + kEntryLengthOp);
        const uint32_t op = lengthOp & kOpMask;
        if (op == kOpCmd) {
            // The answer overlays the request: take what it holds first.
            RingCommand command;
            const uint8_t* cdb = map_ + Load<uint64_t>(entry + kReqCdbOffset);
            // Groups without a length of their own: the most the target hands on.
            command.cdbLength = CdbLengthOf(cdb[0]) ? CdbLengthOf(cdb[0]) : 16;
            std::memcpy(command.cdb, cdb, command.cdbLength);
            std::vector<Segment> iov(Load<uint32_t>(entry + kReqIovCount));
            std::memcpy(iov.data(), entry + kReqIov, iov.size() * sizeof(Segment));
            for (const Segment& v : iov) command.dataLength += v.length;
            uint8_t* base = map_;
            command.gather = [&iov, base](void* buffer) {
                auto* to = static_cast<uint8_t*>(buffer);
                for (const Segment& v : iov) {
                    std::memcpy(to, base + v.offset, v.length);
                    to += v.length;
                }
            };
            command.scatter = [&iov, base](const void* buffer, size_t n) {
                const auto* from = static_cast<const uint8_t*>(buffer);
                for (const Segment& v : iov) {
                    const size_t k = std::min<size_t>(n, v.length);
                    std::memcpy(base + v.offset, from, k);
                    from += k;
                    n -= k;
                    if (!n) break;
                }
            };
            RingAnswer answer;
            handler(command, answer);
            entry[kRspStatus] = answer.status;
            if (answer.senseLength)
                std::memcpy(entry + kRspSense, answer.sense,
                            std::min(answer.senseLength, kRspSenseSize));
            if (answer.dataIn < command.dataLength && readLength) {
                entry[kEntryUflags] |= kUflagReadLength;
                Store<uint32_t>(entry + kRspReadLength, static_cast<uint32_t>(answer.dataIn));
            }
            ++answered;
        } else if (op != kOpPad) {
            // Task management and whatever a later kernel adds: not ours to answer.
            entry[kEntryUflags] |= kUflagUnknownOp;
        }
        tail = (tail + (lengthOp & ~kOpMask)) % ringSize;
        __atomic_store_n(tailp, tail, __ATOMIC_RELEASE);
    }
    const uint32_t one = 1;
    if (write(fd_, &one, sizeof one) < 0) return answered;
    return answered;
}

}  // namespace kv::dev
