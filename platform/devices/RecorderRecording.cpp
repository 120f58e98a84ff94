// The virtual recorder's recording commands: WRITE (10), RESERVE TRACK, CLOSE
// TRACK/SESSION, SYNCHRONIZE CACHE, FORMAT UNIT, BLANK, and the settings of a
// recording (speeds, streaming, power calibration, DVD-R time stamp, buffer).
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/devices/RecorderAnswers.h"
#include "platform/devices/RecorderReply.h"
#include "platform/devices/VirtualRecorder.h"

namespace kv::dev {

void VirtualRecorder::FormatUnit(const PassThroughRequest& r, Reply& out) {
    bool immediate = false;
    out.sense = DoFormat(r.cdb, r, &immediate);
    if (out.sense.ok()) StartProgress(r.cdb[0], immediate, 0x04, 0x04);
}

SenseCode VirtualRecorder::DoFormat(const uint8_t* cdb, const PassThroughRequest& r,
                                    bool* immediate) {
    // Format data follows (FmtData) with format code 1 (the MMC format code).
    if ((cdb[1] & 0x17) != 0x11) return kInvalidCdbField;
    if (r.direction != kDataOut || !r.data || r.transferLength < 12) return kInvalidCdbField;
    const auto* p = static_cast<const uint8_t*>(r.data);
    if (GetBe16(&p[2]) < 8) return kInvalidParameterField;
    *immediate = p[1] & 0x02;
    uint32_t blocks = GetBe32(&p[4]);
    uint8_t type = p[8];
    uint32_t parameter = GetBe24(&p[9]);
    bool erase = false;
    SenseCode s = Format(disc_, type, blocks, parameter, &erase);
    if (!s.ok()) return s;
    if (erase) backing_.Clear();
    Save();
    return kSenseOk;
}

void VirtualRecorder::Write10(const PassThroughRequest& r, Reply& out) {
    const uint8_t* cdb = r.cdb;
    if (TestWriting(writePage_) && disc_.info().recording != Recording::ReadOnly) {
        // Simulation: the laser stays cold, the medium is unchanged.
        uint32_t lba = GetBe32(&cdb[2]), count = GetBe16(&cdb[7]);
        out.sense = uint64_t{lba} + count > disc_.end() ? kLbaOutOfRange : kSenseOk;
        if (out.sense.ok()) out.moved = count * kBlockSize;
        return;
    }
    out.sense = DoWrite(cdb, r);
    if (out.sense.key == 0x03) {
        out.infoValid = true;
        for (uint32_t lba : faults_.mediumErrorLbas) {
            uint32_t first = GetBe32(&cdb[2]);
            if (lba >= first && lba - first < GetBe16(&cdb[7])) out.info = lba;
        }
    }
    if (out.sense.ok()) out.moved = GetBe16(&cdb[7]) * kBlockSize;
}

SenseCode VirtualRecorder::DoWrite(const uint8_t* cdb, const PassThroughRequest& r) {
    const uint32_t lba = GetBe32(&cdb[2]), count = GetBe16(&cdb[7]);
    if (count && (r.direction != kDataOut || !r.data || r.transferLength < count * kBlockSize))
        return kInvalidCdbField;
    if (sao_.active) return SaoWrite(lba, count, static_cast<const uint8_t*>(r.data));
    return WriteBlocks(lba, count, static_cast<const uint8_t*>(r.data));
}

SenseCode VirtualRecorder::WriteBlocks(uint32_t lba, uint32_t count, const uint8_t* data) {
    SenseCode s = CheckWrite(disc_, lba, count);
    if (!s.ok() || count == 0) return s;
    for (uint32_t bad : faults_.mediumErrorLbas)
        if (bad >= lba && bad - lba < count) return {0x03, 0x0C, 0x00};  // write error
    if (!backing_.Write(lba, count, data)) return {0x03, 0x0C, 0x00};
    for (uint32_t bad : faults_.corruptLbas) {
        if (bad < lba || bad - lba >= count) continue;
        // The block goes to the disc altered, and the drive says nothing.
        uint8_t block[kBlockSize];
        std::memcpy(block, data + size_t{bad - lba} * kBlockSize, kBlockSize);
        for (size_t i = 0; i < kBlockSize; i += 512) block[i] ^= 0xA5;
        if (!backing_.Write(bad, 1, block)) return {0x03, 0x0C, 0x00};
    }
    ApplyWrite(disc_, lba, count);
    dirty_ = true;
    return kSenseOk;
}

// A write of a session at once (MMC-5 4.2.3.3): the host sends the session's
// blocks in order from the first address of its cue sheet, the pregap (which
// the recorder keeps no data of) before the track. When the last block before
// the lead-out is in, the drive writes the lead-out: the session is closed,
// and the disc finalised unless the write parameters allow a next session.
SenseCode VirtualRecorder::SaoWrite(uint32_t lba, uint32_t count, const uint8_t* data) {
    const auto at = static_cast<int32_t>(lba);
    if (at != sao_.next) return kInvalidWriteAddress;
    if (int64_t{at} + count > sao_.leadOut) return kLbaOutOfRange;
    const int32_t gap =
        std::min<int32_t>(static_cast<int32_t>(count), std::max<int32_t>(0, sao_.trackStart - at));
    SenseCode s;
    if (count > static_cast<uint32_t>(gap)) {
        s = WriteBlocks(static_cast<uint32_t>(at + gap), count - gap,
                        data + size_t(gap) * kBlockSize);
        if (!s.ok()) return s;
    }
    sao_.next += static_cast<int32_t>(count);
    if (sao_.next == sao_.leadOut) {
        sao_ = {};
        s = CloseTrackSession(disc_, 2, 0, NextSessionAllowed(writePage_));
        Save();
    }
    return s;
}

// SEND CUE SHEET (MMC-5 6.35): the layout of a session written at once
// (write type 2), as wodim -sao and xorriso on a blank CD send it. The
// recorder takes one data track (data form 10h: 2048-byte blocks) with its
// pregap and the lead-out; audio, raw blocks and several tracks are refused
// (05/26/00).
void VirtualRecorder::SendCueSheet(const PassThroughRequest& r, Reply& out) {
    const uint32_t length = GetBe24(&r.cdb[6]);
    const bool cd = disc_.kind == MediumKind::CdR || disc_.kind == MediumKind::CdRw;
    if (!cd || (writePage_[2] & 0x0F) != 2) {
        out.sense = {0x05, 0x2C, 0x00};  // command sequence error
        return;
    }
    if (length == 0 || length % 8 || r.direction != kDataOut || !r.data ||
        r.transferLength < length) {
        out.sense = kInvalidCdbField;
        return;
    }
    const Track* t = disc_.invisible();
    if (!t || t->written || disc_.sessionStarted()) {
        out.sense = kInvalidWriteAddress;
        return;
    }
    const auto* p = static_cast<const uint8_t*>(r.data);
    auto lbaOf = [](const uint8_t* e) { return (e[5] * 60 + e[6]) * 75 + e[7] - 150; };
    int32_t first = INT32_MIN, trackStart = INT32_MIN, leadOut = INT32_MIN;
    for (uint32_t at = 0; at < length; at += 8) {
        const uint8_t* e = p + at;
        const uint8_t tno = e[1], index = e[2], form = e[3];
        if (tno == 0) continue;  // lead-in
        if (tno == 0xAA) {
            leadOut = lbaOf(e);
            continue;
        }
        if (tno != 1) {
            out.sense = kInvalidParameterField;
            return;
        }
        if (index == 0) {
            // The pregap: sent by the host, or made by the drive (data forms
            // 01h and x4h, as wodim asks): then the host starts at the track.
            const bool generated = form == 0x01 || (form & 0x0F) == 0x04;
            if (!generated && first == INT32_MIN) first = lbaOf(e);
            continue;
        }
        if (form != 0x10) {  // mode 1, 2048 bytes from the host
            out.sense = kInvalidParameterField;
            return;
        }
        if (index == 1) trackStart = lbaOf(e);
    }
    if (trackStart != static_cast<int32_t>(t->start) ||
        (first != INT32_MIN && first > trackStart) || leadOut <= trackStart ||
        static_cast<uint32_t>(leadOut) > disc_.end()) {
        out.sense = kInvalidParameterField;
        return;
    }
    if (first == INT32_MIN) first = trackStart;
    sao_ = {true, first, trackStart, leadOut, first};
}

void VirtualRecorder::SynchronizeCache(const PassThroughRequest& r, Reply&) {
    if (dirty_) Save();
    StartProgress(r.cdb[0], r.cdb[1] & 0x02, 0x04, 0x08);
}

void VirtualRecorder::ReserveTrackSize(const PassThroughRequest& r, Reply& out) {
    if (TestWriting(writePage_)) return;
    out.sense = ReserveTrack(disc_, GetBe32(&r.cdb[5]));
    if (out.sense.ok()) Save();
}

void VirtualRecorder::SendOpcInformation(const PassThroughRequest&, Reply& out) {
    if (disc_.info().recording == Recording::ReadOnly) out.sense = kIncompatibleMedium;
}

void VirtualRecorder::CloseTrackOrSession(const PassThroughRequest& r, Reply& out) {
    const uint8_t* cdb = r.cdb;
    if (!TestWriting(writePage_)) {
        out.sense = CloseTrackSession(disc_, cdb[2] & 0x07, GetBe16(&cdb[4]),
                                      NextSessionAllowed(writePage_));
        if (out.sense.ok()) Save();
    }
    if (out.sense.ok()) StartProgress(cdb[0], cdb[1] & 0x01, 0x04, 0x07);
}

void VirtualRecorder::ReadBufferCapacity(const PassThroughRequest& r, Reply& out) {
    if (r.cdb[1] & 0x01) {
        out.sense = kInvalidCdbField;
        return;
    }
    out.Answer(BufferCapacity(), GetBe16(&r.cdb[7]));
}

void VirtualRecorder::BlankDisc(const PassThroughRequest& r, Reply& out) {
    uint8_t type = r.cdb[1] & 0x07;
    if (type > 1) {
        out.sense = kInvalidCdbField;
        return;
    }
    out.sense = Blank(disc_);
    if (out.sense.ok()) {
        sao_ = {};
        backing_.Clear();
        Save();
        StartProgress(r.cdb[0], r.cdb[1] & 0x10, 0x04, 0x07);
    }
}

void VirtualRecorder::SetStreaming(const PassThroughRequest& r, Reply& out) {
    if (r.cdb[8] == 0 && GetBe16(&r.cdb[9]) < 28) out.sense = kInvalidCdbField;
}

void VirtualRecorder::SetCdSpeed(const PassThroughRequest& r, Reply&) {
    readSpeed_ = static_cast<uint16_t>(GetBe16(&r.cdb[2]));
    writeSpeed_ = static_cast<uint16_t>(GetBe16(&r.cdb[4]));
}

void VirtualRecorder::SendDvdStructure(const PassThroughRequest& r, Reply& out) {
    uint8_t format = r.cdb[7];
    bool dvdMinus = disc_.kind == MediumKind::DvdR || disc_.kind == MediumKind::DvdRDl ||
                    disc_.kind == MediumKind::DvdRwSequential ||
                    disc_.kind == MediumKind::DvdRwRestricted;
    if (format != 0x0F || !dvdMinus || GetBe16(&r.cdb[8]) < 22 || !r.data ||
        r.transferLength < 22) {
        out.sense = kInvalidCdbField;
    }
}

}  // namespace kv::dev
