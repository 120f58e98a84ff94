// The virtual recorder's identification and capabilities: INQUIRY, GET
// CONFIGURATION, MODE SENSE and MODE SELECT (10).
#include <algorithm>
#include <cstring>

#include "platform/devices/RecorderAnswers.h"
#include "platform/devices/RecorderReply.h"
#include "platform/devices/VirtualRecorder.h"

namespace kv::dev {

void VirtualRecorder::Inquiry(const PassThroughRequest& r, Reply& out) {
    if (r.cdb[1] & 0x01) {
        out.sense = kInvalidCdbField;
        return;
    }
    out.Answer(InquiryData(), GetBe16(&r.cdb[3]));
}

void VirtualRecorder::GetConfiguration(const PassThroughRequest& r, Reply& out) {
    const uint8_t* cdb = r.cdb;
    if (faults_.rejectGetConfiguration) {
        out.sense = kInvalidOpcode;
        return;
    }
    out.Answer(Configuration(disc_, cdb[1] & 0x03, static_cast<uint16_t>(GetBe16(&cdb[2])),
                             faults_.readOnlyDrive),
               GetBe16(&cdb[7]));
}

void VirtualRecorder::ModeSelect10(const PassThroughRequest& r, Reply& out) {
    out.sense = DoModeSelect(r);
}

void VirtualRecorder::ModeSense10(const PassThroughRequest& r, Reply& out) {
    const uint8_t* cdb = r.cdb;
    ModeSettings s{writePage_,       readSpeed_,
                   writeSpeed_,      faults_.blockDescriptor && !(cdb[1] & 0x08),
                   faults_.noPage30, faults_.readOnlyDrive};
    Bytes b;
    out.sense = ModeSense(disc_, s, cdb[2] & 0x3F, cdb[2] >> 6, &b);
    if (out.sense.ok()) out.Answer(std::move(b), GetBe16(&cdb[7]));
}

SenseCode VirtualRecorder::DoModeSelect(const PassThroughRequest& r) {
    uint32_t length = GetBe16(&r.cdb[7]);
    if (length == 0) return kSenseOk;
    if (r.direction != kDataOut || !r.data || r.transferLength < length || length < 8)
        return kInvalidCdbField;
    const auto* p = static_cast<const uint8_t*>(r.data);
    uint32_t at = 8 + GetBe16(&p[6]);  // header and block descriptors
    while (at + 2 <= length) {
        uint8_t code = p[at] & 0x3F;
        uint32_t pageLength = p[at + 1];
        if (at + 2 + pageLength > length) return kInvalidParameterField;
        if (code == 0x05) {
            if (pageLength < 14) return kInvalidParameterField;
            uint8_t writeType = p[at + 2] & 0x0F;
            uint8_t blockType = p[at + 4] & 0x0F;
            if (writeType > 4 || (blockType != 8 && blockType != 10 && blockType != 13))
                return kInvalidParameterField;
            uint32_t n = std::min<uint32_t>(pageLength, kWritePageLength);
            std::memcpy(writePage_ + 2, p + at + 2, n);
            writePage_[0] = 0x05;
            writePage_[1] = kWritePageLength;
        } else if (code != 0x2A && code != 0x30) {
            return kInvalidParameterField;
        }
        at += 2 + pageLength;
    }
    return kSenseOk;
}

}  // namespace kv::dev
