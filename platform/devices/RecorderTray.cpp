// The virtual recorder's tray and unit state: TEST UNIT READY, REQUEST SENSE,
// START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL.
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
        Save();
    }
}

void VirtualRecorder::PreventAllowRemoval(const PassThroughRequest& r, Reply&) {
    locked_ = r.cdb[4] & 0x01;
}

}  // namespace kv::dev
