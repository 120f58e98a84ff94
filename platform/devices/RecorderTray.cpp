// The virtual recorder's tray and unit state: TEST UNIT READY, REQUEST SENSE,
// START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL, GET EVENT STATUS NOTIFICATION.
#include "platform/devices/RecorderAnswers.h"
#include "platform/devices/RecorderReply.h"
#include "platform/devices/VirtualRecorder.h"

namespace kv::dev {

void VirtualRecorder::TestUnitReady(const PassThroughRequest&, Reply&) {}

void VirtualRecorder::RequestSense(const PassThroughRequest& r, Reply& out) {
    int progress = -1;
    SenseCode s = progress_.polls > 0 ? PollProgress(&progress) : lastSense_;
    lastSense_ = kSenseOk;
    out.Answer(SenseData(s, false, 0, progress), r.cdb[4]);
}

void VirtualRecorder::StartStopUnit(const PassThroughRequest& r, Reply& out) {
    bool loej = r.cdb[4] & 0x02, start = r.cdb[4] & 0x01;
    if (!loej) return;
    if (!start && locked_) {
        out.sense = kRemovalPrevented;
        return;
    }
    if (disc_.trayOpen != !start) {
        disc_.trayOpen = !start;
        mediaEvent_ = start ? kNewMedia : kMediaRemoval;
        sao_ = {};
        Save();
    }
}

// GET EVENT STATUS NOTIFICATION (MMC-5 6.6), polled: the media class (MMC-5
// 6.6.2.5) with the tray and the medium, and the event that changed them
// once. Linux's sr polls it and takes the disc anew after NewMedia; a drive
// that rejects it leaves the kernel with the disc it saw when it attached.
void VirtualRecorder::GetEventStatus(const PassThroughRequest& r, Reply& out) {
    if (!(r.cdb[1] & 0x01)) {  // asynchronous notification is not offered
        out.sense = kInvalidCdbField;
        return;
    }
    constexpr uint8_t kMediaClass = 0x10;
    Bytes b(4, 0);
    b[3] = kMediaClass;  // the classes supported
    if (!(r.cdb[4] & kMediaClass)) {
        b[2] = 0x80;  // no event available of the classes asked for
        PutBe16(&b[0], 2);
        out.Answer(std::move(b), GetBe16(&r.cdb[7]));
        return;
    }
    if (generation_ != eventGeneration_) {
        // A disc put in, taken out or changed from outside.
        eventGeneration_ = generation_;
        mediaEvent_ = disc_.present() ? kNewMedia : kMediaRemoval;
    }
    b[2] = 0x04;  // the media class
    uint8_t status = disc_.trayOpen ? 0x01 : 0x00;
    if (disc_.present()) status |= 0x02;
    b.insert(b.end(), {mediaEvent_, status, 0, 0});
    mediaEvent_ = kNoMediaEvent;
    PutBe16(&b[0], 6);
    out.Answer(std::move(b), GetBe16(&r.cdb[7]));
}

void VirtualRecorder::PreventAllowRemoval(const PassThroughRequest& r, Reply&) {
    locked_ = r.cdb[4] & 0x01;
}

}  // namespace kv::dev
