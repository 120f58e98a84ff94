/*
 * Answers ASPI requests by translating adapter, target and LUN into a drive letter and passing
 * SCSI commands through to that drive. Send looks at byte 0 of the record and settles inquiries,
 * lookups and rejected commands on the calling thread, while an accepted execute request is queued
 * for one worker thread. Addresses come from a cached list that is rebuilt when the device table's
 * generation changes, so a drive's address may differ between two calls. The caller's record
 * carries both the question and the answer, and the worker keeps only a pointer to it.
 */
#include "platform/devices/AspiLayer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/devices/DeviceTable.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Thread.h"

namespace kv::aspi {

namespace {

// The mutex guards both the list and the generation of the device table it was built from.
struct AddressMap {
    std::mutex m;
    uint64_t generation = 0;
    std::vector<AspiDevice> devices;
};

AddressMap& Map() {
    static AddressMap map;
    return map;
}

// Takes the highest adapter number plus one, so gaps count too: devices on adapters 0 and 2 give
// 3. An empty list gives 0.
uint8_t AdapterCount(const std::vector<AspiDevice>& devs) {
    int n = 0;
    for (const auto& d : devs) n = std::max(n, d.hostAdapter + 1);
    return static_cast<uint8_t>(n);
}

// The result points into the given vector and is valid only as long as that vector is unchanged.
// Null means no device has this address.
const AspiDevice* FindAt(const std::vector<AspiDevice>& devs, uint8_t ha, uint8_t target,
                         uint8_t lun) {
    for (const auto& d : devs)
        if (d.hostAdapter == ha && d.target == target && d.lun == lun) return &d;
    return nullptr;
}

// One worker thread executes the queued requests in order.
class Worker {
public:
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // The thread is started by the first request. The record, its data buffer and its event must
    // stay alive until the worker has finished with them.
    void Queue(CommandRequest* r, char letter) {
        std::lock_guard<std::mutex> lock(m_);
        queue_.push_back({r, letter});
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        cv_.notify_all();
    }

    // A job leaves the queue before it runs, so an empty queue alone does not mean idle; busy_
    // covers the job in progress. Calling this from the worker thread would wait forever.
    void Drain() {
        std::unique_lock<std::mutex> lock(m_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

private:
    struct Job {
        CommandRequest* r;
        char letter;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Tests the queue rather than stop_, so requests still queued at shutdown are executed
            // before the thread ends.
            if (queue_.empty()) return;
            Job job = queue_.front();
            queue_.pop_front();
            busy_ = true;
            // The lock is released during the transfer so that callers can queue more requests
            // meanwhile.
            lock.unlock();
            Execute(job.r, job.letter);
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    static void Execute(CommandRequest* r, char letter) {
        kv::dev::PassThroughRequest p{};
        uint8_t cdbLength = std::min<uint8_t>(r->cdbLength, sizeof(p.cdb));
        std::memcpy(p.cdb, r->cdb, cdbLength);
        p.cdbLength = cdbLength;
        p.direction = (r->flags & kAspiFlagDataIn)    ? kv::dev::kDataIn
                      : (r->flags & kAspiFlagDataOut) ? kv::dev::kDataOut
                                                      : kv::dev::kDataNone;
        // Without a direction flag no data moves, whatever dataLength says. If both flags are set,
        // data in wins.
        p.transferLength = p.direction == kv::dev::kDataNone ? 0 : r->dataLength;
        p.data = r->dataAddress;
        p.senseLength = kv::dev::kSenseBufferSize;
        // Starting with the media-changed code lets the loop make its first pass.
        uint32_t err = kv::os::kErrMediaChanged;
        char path[7];
        kv::dev::DevicePathOf(letter, path);
        // A medium change under the handle is answered by sending once more.
        for (int attempt = 0; attempt < 2 && err == kv::os::kErrMediaChanged; ++attempt) {
            kv::dev::DeviceHandle* h = kv::dev::OpenDevice(path, &err);
            if (!h) break;
            err = kv::dev::SendPassThrough(h, &p);
            kv::dev::CloseDevice(h);
        }
        uint8_t status;
        if (err != 0) {
            r->hostStatus = kHostSelectionTimeout;
            status = kAspiCompletedWithError;
        } else {
            r->hostStatus = kHostOk;
            r->targetStatus = p.scsiStatus;
            status =
                p.scsiStatus == kv::dev::kStatusGood ? kAspiCompleted : kAspiCompletedWithError;
            if (p.scsiStatus == kv::dev::kStatusCheckCondition) {
                // Bounded by the caller's room, the record's 32-byte area and the sense length in
                // p: room 14 with 18 bytes of sense copies 14.
                size_t room = std::min<size_t>(r->senseLength, sizeof(r->senseArea));
                std::memcpy(r->senseArea, p.sense, std::min<size_t>(room, p.senseLength));
            }
        }
        // Stored after the other result fields, with release order, so a thread that reads the
        // final status with acquire order also sees the host status, target status and sense data.
        __atomic_store_n(&r->status, status, __ATOMIC_RELEASE);
        if (r->completionEvent) r->completionEvent->Set();
    }

    std::mutex m_;
    std::condition_variable cv_, idle_;
    std::deque<Job> queue_;
    std::thread thread_;
    bool stop_ = false;
    bool busy_ = false;
};

Worker& TheWorker() {
    static Worker w;
    return w;
}

uint32_t Finish(uint8_t* statusField, uint8_t status) {
    *statusField = status;
    return status;
}

}  // namespace

std::vector<AspiDevice> AspiDevices() {
    AddressMap& map = Map();
    // Read before the devices are listed: if the table changes in between, the older number is
    // stored and the next call rebuilds the list.
    uint64_t gen = kv::dev::DeviceTableGeneration();
    std::lock_guard<std::mutex> lock(map.m);
    if (map.generation == gen) return map.devices;
    map.devices.clear();
    std::vector<char> unaddressed;  // letters of the devices numbered after the others
    for (const auto& e : kv::dev::Devices()) {
        const kv::dev::ScsiAddress& a = e.address;
        // A device without an address, with one out of range or with one already taken goes to the
        // second list instead of being dropped.
        if (e.hasAddress && a.targetId < kAspiMaxTargets && a.lun < kAspiMaxLuns &&
            !FindAt(map.devices, a.portNumber, a.targetId, a.lun)) {
            map.devices.push_back({a.portNumber, a.targetId, a.lun, e.letter});
        } else {
            unaddressed.push_back(e.letter);
        }
    }
    uint8_t ha = AdapterCount(map.devices);
    uint8_t target = 0;
    for (char letter : unaddressed) {
        // These devices fill new adapters after the highest one in use, eight targets each at LUN
        // 0. With adapters 0 and 1 taken, the first gets adapter 2 target 0 and the ninth adapter
        // 3 target 0.
        map.devices.push_back({static_cast<uint8_t>(ha + target / kAspiMaxTargets),
                               static_cast<uint8_t>(target % kAspiMaxTargets), 0, letter});
        ++target;
    }
    map.generation = gen;
    return map.devices;
}

uint32_t SupportInfo() {
    uint8_t n = AdapterCount(AspiDevices());
    // One adapter gives 0x0101, an empty table 0xE800.
    return n ? (uint32_t{kAspiCompleted} << 8 | n) : uint32_t{kAspiNoAdapters} << 8;
}

uint32_t Send(void* request) {
    if (!request) return kAspiInvalidRequest;
    auto* bytes = static_cast<uint8_t*>(request);
    const auto devs = AspiDevices();
    const uint8_t count = AdapterCount(devs);
    switch (bytes[0]) {
        case kAspiHostAdapterInquiry: {
            auto* q = static_cast<HostAdapterInquiry*>(request);
            // With no adapters at all, the inquiry still completes and reports a count of 0.
            if (q->hostAdapter >= count && count > 0)
                return Finish(&q->status, kAspiInvalidHostAdapter);
            q->adapterCount = count;
            q->adapterScsiId = 7;
            std::memcpy(q->managerId, "KORVATH ASPI    ", 16);
            std::memcpy(q->adapterId, "KORVATH DEVICES ", 16);
            std::memset(q->unique, 0, sizeof(q->unique));
            q->unique[3] = kAspiMaxTargets;
            const uint32_t maxTransfer = 0x100000;  // 1 MiB per command
            // Copied bytewise because this field lies at offset 46 of the record, which is not
            // aligned for a 32-bit store.
            std::memcpy(&q->unique[4], &maxTransfer, 4);
            return Finish(&q->status, kAspiCompleted);
        }
        case kAspiGetDeviceType: {
            // Bytes 8, 9: target and LUN; byte 10: the peripheral device type.
            const AspiDevice* d = FindAt(devs, bytes[2], bytes[8], bytes[9]);
            if (!d) return Finish(&bytes[1], kAspiNoDevice);
            bytes[10] = 0x05;
            return Finish(&bytes[1], kAspiCompleted);
        }
        case kAspiGetDiskInfo: {
            auto* q = static_cast<DiskInfoRequest*>(request);
            const AspiDevice* d = FindAt(devs, q->hostAdapter, q->target, q->lun);
            if (!d) return Finish(&q->status, kAspiNoDevice);
            q->driveFlags = 0x01;
            q->driveNumber = static_cast<uint8_t>(d->letter - 'A');
            return Finish(&q->status, kAspiCompleted);
        }
        case kAspiExecuteScsi: {
            auto* r = static_cast<CommandRequest*>(request);
            uint32_t result;
            if (r->hostAdapter >= count) {
                result = Finish(&r->status, kAspiInvalidHostAdapter);
            } else if (const AspiDevice* d = FindAt(devs, r->hostAdapter, r->target, r->lun)) {
                // A null data address is accepted when the length is 0 or neither direction flag
                // is set.
                if (r->cdbLength == 0 || r->cdbLength > sizeof(r->cdb) ||
                    (r->dataLength && !r->dataAddress &&
                     (r->flags & (kAspiFlagDataIn | kAspiFlagDataOut)))) {
                    result = Finish(&r->status, kAspiInvalidRequest);
                } else {
                    // These fields must be reset before queueing; afterwards the worker may
                    // already be writing its results. For the same reason the constant is
                    // returned, not r->status.
                    r->status = kAspiPending;
                    r->hostStatus = 0;
                    r->targetStatus = 0;
                    TheWorker().Queue(r, d->letter);
                    return kAspiPending;
                }
            } else {
                r->hostStatus = kHostSelectionTimeout;
                result = Finish(&r->status, kAspiNoDevice);
            }
            // A final answer still sets an event the caller may wait on.
            if ((r->flags & kAspiFlagEventNotify) && r->completionEvent) r->completionEvent->Set();
            return result;
        }
        default:
            return Finish(&bytes[1], kAspiInvalidCommand);
    }
}

void DrainWorker() {
    TheWorker().Drain();
}

}  // namespace kv::aspi
