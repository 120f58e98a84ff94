// The virtual recorder's answers about the disc and its tracks, and reading
// it: READ DISC INFORMATION, READ TRACK INFORMATION, READ TOC/PMA/ATIP, READ
// FORMAT CAPACITIES, READ CAPACITY, READ DVD STRUCTURE, READ (10).
#include <algorithm>

#include "platform/devices/RecorderAnswers.h"
#include "platform/devices/RecorderReply.h"
#include "platform/devices/VirtualRecorder.h"

namespace kv::dev {

void VirtualRecorder::ReadFormatCapacities(const PassThroughRequest& r, Reply& out) {
    Bytes b;
    out.sense = FormatCapacities(disc_, &b);
    if (out.sense.ok()) out.Answer(std::move(b), GetBe16(&r.cdb[7]));
}

void VirtualRecorder::ReadCapacity(const PassThroughRequest&, Reply& out) {
    uint32_t blocks = 0;
    if (disc_.overwrite()) {
        blocks = disc_.formatted ? disc_.end() : 0;
    } else {
        for (const auto& t : disc_.tracks) blocks = std::max(blocks, t.start + t.written);
    }
    Bytes b(8, 0);
    PutBe32(&b[0], blocks ? blocks - 1 : 0);
    PutBe32(&b[4], kBlockSize);
    out.Answer(std::move(b), 8);
}

void VirtualRecorder::Read10(const PassThroughRequest& r, Reply& out) {
    out.sense = DoRead(r.cdb, r, out);
}

SenseCode VirtualRecorder::DoRead(const uint8_t* cdb, const PassThroughRequest& r, Reply& out) {
    uint32_t lba = GetBe32(&cdb[2]), count = GetBe16(&cdb[7]);
    if (count == 0) return kSenseOk;
    if (r.direction != kDataIn || !r.data || r.transferLength < count * kBlockSize)
        return kInvalidCdbField;
    SenseCode s = CheckRead(disc_, lba, count);
    if (!s.ok()) return s;
    for (uint32_t bad : faults_.readErrorLbas)
        if (bad >= lba && bad - lba < count) return {0x03, 0x11, 0x00};  // unrecovered read error
    if (!backing_.Read(lba, count, r.data)) return {0x03, 0x11, 0x00};  // unrecovered read error
    out.moved = count * kBlockSize;
    return kSenseOk;
}

void VirtualRecorder::ReadTocPmaAtip(const PassThroughRequest& r, Reply& out) {
    const uint8_t* cdb = r.cdb;
    uint8_t format = cdb[2] & 0x0F;
    // The format in bits 7-6 of the control byte (MMC-5 6.33.2.4, kept from
    // SFF-8020): Linux's sr asks for the session information (40h) that way.
    if (format == 0 && (cdb[9] >> 6)) format = cdb[9] >> 6;
    Bytes b;
    out.sense = format == 4 ? Atip(disc_, &b) : Toc(disc_, format, cdb[1] & 0x02, cdb[6], &b);
    if (out.sense.ok()) out.Answer(std::move(b), GetBe16(&cdb[7]));
}

// READ DVD STRUCTURE (MMC-5 6.22): xorriso and wodim ask for the physical
// format of the disc.
void VirtualRecorder::ReadDvdStructure(const PassThroughRequest& r, Reply& out) {
    if (r.cdb[1] & 0x0F || r.cdb[6] != 0) {  // a BD media type or a layer of its own
        out.sense = kInvalidCdbField;
        return;
    }
    Bytes b;
    out.sense = DvdStructure(disc_, r.cdb[7], &b);
    if (out.sense.ok()) out.Answer(std::move(b), GetBe16(&r.cdb[8]));
}

void VirtualRecorder::ReadDiscInformation(const PassThroughRequest& r, Reply& out) {
    if (r.cdb[1] & 0x07) {
        out.sense = kInvalidCdbField;
        return;
    }
    out.Answer(DiscInformation(disc_), GetBe16(&r.cdb[7]));
}

void VirtualRecorder::ReadTrackInformation(const PassThroughRequest& r, Reply& out) {
    Bytes b;
    out.sense = TrackInformation(disc_, r.cdb[1] & 0x03, GetBe32(&r.cdb[2]), &b);
    if (out.sense.ok()) out.Answer(std::move(b), GetBe16(&r.cdb[7]));
}

}  // namespace kv::dev
