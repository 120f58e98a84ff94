// The virtual recorder's identification and capabilities: INQUIRY, GET
// CONFIGURATION, MODE SENSE and MODE SELECT (10) and (6), GET PERFORMANCE.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/devices/RecorderAnswers.h"
#include "platform/devices/RecorderReply.h"
#include "platform/devices/VirtualRecorder.h"

namespace kv::dev {

void VirtualRecorder::Inquiry(const PassThroughRequest& r, Reply& out) {
    if (r.cdb[1] & 0x01) {
        // Vital product data (SPC-4 7.8): a device of SPC-3 and later is asked
        // for its pages 00h and 80h, Linux's SCSI scan among the askers. The
        // serial number stays with the recorder's backing file.
        char serial[17];
        std::snprintf(serial, sizeof serial, "%016llX",
                      static_cast<unsigned long long>(std::hash<std::string>{}(path_)));
        Bytes b;
        out.sense = InquiryVpd(r.cdb[2], serial, &b);
        if (out.sense.ok()) out.Answer(std::move(b), GetBe16(&r.cdb[3]));
        return;
    }
    if (r.cdb[2] != 0) {  // a page code without EVPD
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
    out.sense = DoModeSelect(r, GetBe16(&r.cdb[7]), false);
}

// MODE SELECT (6) (SPC-4 6.9, MMC-5 7.1): the kernel's sr and older writers'
// form, with a 4-byte header and a 1-byte parameter list length.
void VirtualRecorder::ModeSelect6(const PassThroughRequest& r, Reply& out) {
    out.sense = DoModeSelect(r, r.cdb[4], true);
}

// GET PERFORMANCE (MMC-5 6.8): growisofs and xorriso ask it for the speeds
// before they record, and growisofs falls back on SET CD SPEED when refused.
void VirtualRecorder::GetPerformance(const PassThroughRequest& r, Reply& out) {
    Bytes b;
    out.sense = Performance(disc_, r.cdb[10], r.cdb[1] & 0x1F,
                            static_cast<uint16_t>(GetBe16(&r.cdb[8])), faults_.readOnlyDrive, &b);
    if (out.sense.ok()) out.Answer(std::move(b), r.transferLength);
}

SenseCode VirtualRecorder::DoModeSense(const uint8_t* cdb, Bytes* out) {
    ModeSettings s{writePage_,       readSpeed_,
                   writeSpeed_,      faults_.blockDescriptor && !(cdb[1] & 0x08),
                   faults_.noPage30, faults_.readOnlyDrive};
    return ModeSense(disc_, s, cdb[2] & 0x3F, cdb[2] >> 6, out);
}

void VirtualRecorder::ModeSense10(const PassThroughRequest& r, Reply& out) {
    Bytes b;
    out.sense = DoModeSense(r.cdb, &b);
    if (out.sense.ok()) out.Answer(std::move(b), GetBe16(&r.cdb[7]));
}

// MODE SENSE (6) (SPC-4 6.11): the same pages behind a 4-byte header. Linux's
// sr reads the capabilities page 2Ah with it when it attaches a drive, and
// takes a drive that rejects it for a CD-ROM of SCSI-1 without any feature.
void VirtualRecorder::ModeSense6(const PassThroughRequest& r, Reply& out) {
    Bytes ten;
    out.sense = DoModeSense(r.cdb, &ten);
    if (!out.sense.ok()) return;
    // Header (10): data length, medium type, device specific, reserved, block
    // descriptor length (2 bytes); (6) keeps one byte of each length.
    const size_t rest = ten.size() - 8;
    if (rest + 3 > 0xFF) {
        out.sense = kInvalidCdbField;
        return;
    }
    Bytes b{static_cast<uint8_t>(rest + 3), ten[2], ten[3], ten[7]};
    b.insert(b.end(), ten.begin() + 8, ten.end());
    out.Answer(std::move(b), r.cdb[4]);
}

SenseCode VirtualRecorder::DoModeSelect(const PassThroughRequest& r, uint32_t length, bool six) {
    if (length == 0) return kSenseOk;
    const uint32_t header = six ? 4 : 8;
    if (r.direction != kDataOut || !r.data || r.transferLength < length || length < header)
        return kInvalidCdbField;
    const auto* p = static_cast<const uint8_t*>(r.data);
    // The first page, after the header and the block descriptors.
    uint32_t at = header + (six ? p[3] : GetBe16(&p[6]));
    while (at + 2 <= length) {
        uint8_t code = p[at] & 0x3F;
        uint32_t pageLength = p[at + 1];
        if (at + 2 + pageLength > length) return kInvalidParameterField;
        if (code == 0x05) {
            if (pageLength < 14) return kInvalidParameterField;
            uint8_t writeType = p[at + 2] & 0x0F;
            uint8_t blockType = p[at + 4] & 0x0F;
            // Written at once, a session takes its data forms from the cue
            // sheet and the page's data block type is not used (MMC-5 7.5.4.5):
            // wodim sends 0 (raw) there.
            const bool blockTypeUsed = writeType != 2;
            if (writeType > 4 ||
                (blockTypeUsed && blockType != 8 && blockType != 10 && blockType != 13))
                return kInvalidParameterField;
            uint32_t n = std::min<uint32_t>(pageLength, kWritePageLength);
            std::memcpy(writePage_ + 2, p + at + 2, n);
            writePage_[0] = 0x05;
            writePage_[1] = kWritePageLength;
        } else if (code != 0x01 && code != 0x2A && code != 0x30) {
            return kInvalidParameterField;
        }
        at += 2 + pageLength;
    }
    return kSenseOk;
}

}  // namespace kv::dev
