// A virtual recorder configured for one test: isolated XDG folders, its own
// configuration, CDB-level helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/DeviceTable.h"
#include "platform/devices/PassThrough.h"
#include "platform/devices/RecorderAnswers.h"
#include "tests/support/TestSupport.h"

namespace kv::dev {
// Lets gtest print a failed sense comparison as hex, such as 02/3A/00 for key 2, ASC 3A, ASCQ 0.
// It has to sit in the namespace of SenseCode, where argument-dependent lookup finds it.
inline std::ostream& operator<<(std::ostream& o, SenseCode s) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%02X/%02X/%02X", s.key, s.asc, s.ascq);
    return o << buf;
}
}  // namespace kv::dev

namespace kvtest {

// Outcome of one command at two levels: sysError is what the pass-through call returned, status is
// the drive's SCSI status. good() needs both to be zero, because the request starts zeroed and a
// call that fails early can leave status at 0.
struct Answer {
    uint32_t sysError = 0;
    uint8_t status = 0;
    // Filled only for status 2 (CHECK CONDITION); otherwise it keeps its default.
    kv::dev::SenseCode sense;
    std::vector<uint8_t> data;
    std::vector<uint8_t> senseBytes;
    uint32_t residual = 0;
    bool good() const { return sysError == 0 && status == 0; }
};

class Recorder {
public:
    // config: the recorder lines; the Linux scan is always off.
    explicit Recorder(const std::string& config, char letter = 'V')
        : env_("KORVATH_VRECORDERS", (config + "; linux-devices off").c_str()), letter_(letter) {
        // ASSERT_NE cannot be used in a constructor, so the opening sits in a void method. A
        // failed assertion leaves only Open: the test body goes on with a null handle.
        Open();
    }
    ~Recorder() { kv::dev::CloseDevice(h_); }

    void Open() {
        kv::dev::CloseDevice(h_);
        char path[7];
        kv::dev::DevicePathOf(letter_, path);
        uint32_t err = 0;
        h_ = kv::dev::OpenDevice(path, &err);
        ASSERT_NE(h_, nullptr) << "error " << err << "\n" << kv::dev::DeviceTableProblems();
    }
    // A new process' view: the table built anew, the disc loaded from its files.
    void Reopen() {
        kv::dev::CloseDevice(h_);
        // Open closes h_ again before opening, so without this reset the same handle would be
        // closed twice.
        h_ = nullptr;
        kv::dev::ReloadDevices();
        Open();
    }
    // Looks the letter up on each call, so that after Reopen a test gets the recorder of the
    // rebuilt table.
    std::shared_ptr<kv::dev::VirtualRecorder> device() {
        return kv::dev::FindVirtualRecorder(letter_);
    }
    const std::string& home() const { return home_.path(); }

    Answer In(std::initializer_list<uint8_t> cdb, uint32_t length) {
        // The 0xEE filling makes bytes the device left untouched stand out from real zeros.
        std::vector<uint8_t> buf(length, 0xEE);
        Answer a = Send(cdb, kv::dev::kDataIn, buf.data(), length);
        // Cuts the buffer to what arrived: length 34 with residual 2 leaves 32 bytes. The minimum
        // keeps a residual above length from wrapping the unsigned subtraction.
        buf.resize(length - std::min(a.residual, length));
        a.data = buf;
        return a;
    }
    Answer Out(std::initializer_list<uint8_t> cdb, const std::vector<uint8_t>& data) {
        // Send takes a non-const pointer, so the caller's data is copied; the copy lives until the
        // command returns.
        std::vector<uint8_t> copy = data;
        return Send(cdb, kv::dev::kDataOut, copy.data(), static_cast<uint32_t>(copy.size()));
    }
    Answer None(std::initializer_list<uint8_t> cdb) {
        return Send(cdb, kv::dev::kDataNone, nullptr, 0);
    }

    // Every helper ends here. The CDB is copied without a length check, so it must fit r.cdb; the
    // request is zeroed first, which leaves the bytes behind a short CDB at 0.
    Answer Send(std::initializer_list<uint8_t> cdb, uint8_t dir, void* data, uint32_t length) {
        kv::dev::PassThroughRequest r{};
        std::copy(cdb.begin(), cdb.end(), r.cdb);
        r.cdbLength = static_cast<uint8_t>(cdb.size());
        r.direction = dir;
        r.data = data;
        r.transferLength = length;
        r.senseLength = 24;
        Answer a;
        a.sysError = kv::dev::SendPassThrough(h_, &r);
        a.status = r.scsiStatus;
        a.residual = r.residual;
        a.senseBytes.assign(r.sense, r.sense + r.senseLength);
        // Fixed-format sense: the key is the low half of byte 2, ASC and ASCQ are bytes 12 and 13.
        if (r.scsiStatus == 2)
            a.sense = {static_cast<uint8_t>(r.sense[2] & 0x0F), r.sense[12], r.sense[13]};
        return a;
    }

    // Commands the tests use often.
    Answer TestUnitReady() { return None({0x00, 0, 0, 0, 0, 0}); }
    Answer DiscInfo() { return In({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34); }
    // Byte 1 = 1 makes the number a track number; it goes big-endian into bytes 2 to 5, so 255
    // becomes 0, 0, 0, FF.
    Answer TrackInfo(uint32_t track) {
        return In({0x52, 1, static_cast<uint8_t>(track >> 24), static_cast<uint8_t>(track >> 16),
                   static_cast<uint8_t>(track >> 8), static_cast<uint8_t>(track), 0, 0, 48, 0},
                  48);
    }
    Answer Write(uint32_t lba, uint16_t count, uint8_t fill = 0x5A) {
        std::vector<uint8_t> d(size_t{count} * 2048, fill);
        // Marks only the first byte of the whole transfer, with the low byte of the address:
        // Write(0x120, 16) starts with 20 and the rest is 5A. A fill of 0 stays all zero.
        if (!d.empty() && fill) d[0] = static_cast<uint8_t>(lba);  // tells blocks apart
        return Out({0x2A, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                    static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0,
                    static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0},
                   d);
    }
    Answer Read(uint32_t lba, uint16_t count) {
        return In({0x28, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                   static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0,
                   static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0},
                  uint32_t{count} * 2048);
    }
    Answer Close(uint8_t function, uint16_t number, bool immediate = false) {
        return None({0x5B, static_cast<uint8_t>(immediate ? 1 : 0), function, 0,
                     static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), 0, 0, 0, 0});
    }
    Answer Reserve(uint32_t blocks) {
        return None({0x53, 0, 0, 0, 0, static_cast<uint8_t>(blocks >> 24),
                     static_cast<uint8_t>(blocks >> 16), static_cast<uint8_t>(blocks >> 8),
                     static_cast<uint8_t>(blocks), 0});
    }
    // Unlike Close and SyncCache, this sets the immediate bit by default: Blank(true) sends 0x11
    // in byte 1.
    Answer Blank(bool minimal, bool immediate = true) {
        return None({0xA1, static_cast<uint8_t>((immediate ? 0x10 : 0) | (minimal ? 1 : 0)), 0, 0,
                     0, 0, 0, 0, 0, 0, 0, 0});
    }
    Answer Format(std::vector<uint8_t> list) { return Out({0x04, 0x11, 0, 0, 0, 0}, list); }
    // The immediate flag is bit 1 in this command, not bit 0 as in Close.
    Answer SyncCache(bool immediate = false) {
        return None({0x35, static_cast<uint8_t>(immediate ? 2 : 0), 0, 0, 0, 0, 0, 0, 0, 0});
    }
    Answer ModeSense(uint8_t page, uint16_t length = 128) {
        return In({0x5A, 0, page, 0, 0, 0, 0, static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length), 0},
                  length);
    }
    // Sends the write parameters page with the multi-session field and test bit.
    Answer WriteParameters(bool nextSession, bool testWrite = false, uint8_t writeType = 1) {
        // Reads the current page and changes two bytes of it, so the other settings go back as the
        // drive reported them. If the read fails, its answer is returned and nothing is sent.
        Answer cur = ModeSense(0x05, 512);
        if (!cur.good()) return cur;
        // The page follows the 8-byte header and the block descriptors, whose length is in bytes 6
        // and 7. With no descriptors and a page length of 50, the list is 8 + 2 + 50 = 60 bytes.
        size_t header = 8 + kv::dev::GetBe16(&cur.data[6]);
        std::vector<uint8_t> list(cur.data.begin(),
                                  cur.data.begin() + header + 2 + cur.data[header + 1]);
        // The mode data length is reserved when the list is sent back, so it is cleared.
        list[0] = list[1] = 0;
        uint8_t* page = &list[header];
        page[2] = static_cast<uint8_t>((testWrite ? 0x10 : 0) | writeType);
        page[3] = static_cast<uint8_t>((nextSession ? 0xC0 : 0) | 0x04);
        uint16_t n = static_cast<uint16_t>(list.size());
        return Out(
            {0x55, 0x10, 0, 0, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0},
            list);
    }
    // The current profile is in bytes 6 and 7 of the feature header; 0xFFFF stands for a failed
    // command.
    uint16_t Profile() {
        Answer a = In({0x46, 2, 0, 0, 0, 0, 0, 0, 112, 0}, 112);
        return a.good() ? static_cast<uint16_t>(kv::dev::GetBe16(&a.data[6])) : 0xFFFF;
    }

private:
    // Members are built in this order and destroyed in reverse: the home folder and the variable
    // are in place before Open runs, and outlast the handle closed in the destructor.
    IsolatedHome home_;
    EnvGuard env_;
    char letter_;
    kv::dev::DeviceHandle* h_ = nullptr;
};

// Fields of the answers.
inline uint8_t DiscStatus(const Answer& a) {
    // Bits 0 and 1 of byte 2 are the disc status, bits 2 and 3 the session state: 0x0E gives 2 and
    // 3. These readers do not check the size, so the answer must be known to be good first.
    return a.data[2] & 3;
}
inline uint8_t SessionState(const Answer& a) {
    return (a.data[2] >> 2) & 3;
}
inline uint32_t TrackStart(const Answer& a) {
    // This and the next three read big-endian fields of a TrackInfo answer, not of DiscInfo.
    return kv::dev::GetBe32(&a.data[8]);
}
inline uint32_t TrackNwa(const Answer& a) {
    return kv::dev::GetBe32(&a.data[12]);
}
inline uint32_t TrackFree(const Answer& a) {
    return kv::dev::GetBe32(&a.data[16]);
}
inline uint32_t TrackSize(const Answer& a) {
    return kv::dev::GetBe32(&a.data[24]);
}

}  // namespace kvtest
