// A scripted drive behind the ASPI transport of a DeviceContext: every request
// the engine sends is recorded (CDB and outgoing data) and answered by a handler
// the test gives, so that command blocks and answer decoding can be checked byte
// by byte without a device.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/drive/DeviceContext.h"
#include "platform/kernel/Thread.h"

namespace kvtest {

// A device record that is destroyed with its owner.
struct DeviceDeleter {
    void operator()(DeviceContext* d) const { DestroyDeviceContext(d); }
};
using DevicePtr = std::unique_ptr<DeviceContext, DeviceDeleter>;

struct FakeReply {
    uint8_t status = 1;         // request status: 1 completed, 4 error
    std::vector<uint8_t> data;  // answer copied into the request's buffer
    uint8_t targetStatus = 0;
    uint8_t senseKey = 0, asc = 0, ascq = 0;
    bool pending = false;  // answer "pending" and complete through the event

    static FakeReply Ok(std::vector<uint8_t> d = {}) {
        FakeReply r;
        r.data = std::move(d);
        return r;
    }
    static FakeReply Check(uint8_t key, uint8_t asc, uint8_t ascq) {
        FakeReply r;
        r.status = 4;
        r.targetStatus = 2;
        r.senseKey = key;
        r.asc = asc;
        r.ascq = ascq;
        return r;
    }
};

struct SentCommand {
    std::vector<uint8_t> cdb;
    uint8_t flags;
    uint32_t dataLength;
    std::vector<uint8_t> dataOut;  // what was sent for commands with data to the drive
    uint8_t op() const { return cdb.empty() ? 0xFF : cdb[0]; }
};

class FakeDrive {
public:
    using Handler = std::function<FakeReply(const SentCommand&)>;

    // Puts the fake behind dev's ASPI transport.
    explicit FakeDrive(DeviceContext* dev) {
        current() = this;
        dev->usePassThrough = 0;
        dev->aspiSend = &FakeDrive::Send;
        handler = [](const SentCommand&) { return FakeReply::Ok(); };
    }
    ~FakeDrive() { current() = nullptr; }

    Handler handler;
    std::vector<SentCommand> sent;

    std::vector<uint8_t> ops() const {
        std::vector<uint8_t> o;
        for (const auto& c : sent) o.push_back(c.op());
        return o;
    }

private:
    static FakeDrive*& current() {
        static FakeDrive* f = nullptr;
        return f;
    }

    static uint32_t Send(void* p) {
        auto* req = static_cast<CommandRequest*>(p);
        FakeDrive* self = current();
        SentCommand c;
        c.cdb.assign(req->cdb, req->cdb + req->cdbLength);
        c.flags = req->flags;
        c.dataLength = req->dataLength;
        if ((req->flags & kv::aspi::kAspiFlagDataOut) && req->dataAddress)
            c.dataOut.assign(req->dataAddress, req->dataAddress + req->dataLength);
        self->sent.push_back(c);
        FakeReply r = self->handler(self->sent.back());
        if ((req->flags & kv::aspi::kAspiFlagDataIn) && req->dataAddress) {
            size_t n = std::min<size_t>(r.data.size(), req->dataLength);
            if (n) memcpy(req->dataAddress, r.data.data(), n);
        }
        req->status = r.status;
        req->targetStatus = r.targetStatus;
        if (r.status != 1) {
            memset(req->senseArea, 0, sizeof(req->senseArea));
            req->senseArea[0] = 0x70;
            req->senseArea[2] = r.senseKey;
            req->senseArea[12] = r.asc;
            req->senseArea[13] = r.ascq;
        }
        if (r.pending) {
            req->completionEvent->Set();
            return kv::aspi::kAspiPending;
        }
        return r.status;
    }
};

// An answer buffer of n zero bytes with some bytes set: {offset, value} pairs.
inline std::vector<uint8_t> Answer(size_t n,
                                   std::initializer_list<std::pair<size_t, uint8_t>> set) {
    std::vector<uint8_t> a(n, 0);
    for (auto [off, v] : set) a[off] = v;
    return a;
}

}  // namespace kvtest
