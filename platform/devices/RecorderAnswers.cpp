// Answers of the virtual recorder to the MMC queries: INQUIRY, sense data, GET
// CONFIGURATION, READ DISC/TRACK INFORMATION, READ TOC (TOC, session, ATIP),
// READ FORMAT CAPACITIES, MODE SENSE pages 05h, 2Ah and 30h, READ BUFFER CAPACITY.
#include "platform/devices/RecorderAnswers.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/devices/BackingFile.h"

namespace kv::dev {

namespace {

bool IsDvd(const DiscState& d) {
    return d.present() && d.info().family == Family::Dvd;
}

bool IsBd(const DiscState& d) {
    return d.present() && d.info().family == Family::Bd;
}

// The fastest speed of the disc's family, kB/s.
uint16_t MaxSpeed(const DiscState& d) {
    return IsBd(d) ? kBdMaxSpeed : IsDvd(d) ? kDvdMaxSpeed : kCdMaxSpeed;
}

// ATIP of an 80 minute disc: lead-in starts at 97:26:66, the last possible
// lead-out at 79:59:74.
constexpr uint8_t kAtipLeadIn[3] = {97, 26, 66};
constexpr uint8_t kAtipLeadOut[3] = {79, 59, 74};

// A feature descriptor: code, version, persistent (the profile list and the
// core feature always are), current, then the feature's own bytes.
void AddFeature(Bytes& out, uint16_t code, bool current, uint8_t version, const Bytes& data) {
    size_t at = out.size();
    out.resize(at + 4);
    PutBe16(&out[at], code);
    out[at + 2] = static_cast<uint8_t>(version << 2 | (code <= 1 ? 2 : 0) | (current ? 1 : 0));
    out[at + 3] = static_cast<uint8_t>(data.size());
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

Bytes InquiryData() {
    Bytes b(96, 0);
    b[0] = 0x05;  // CD/DVD device
    b[1] = 0x80;  // removable medium
    b[2] = 0x05;  // SPC-3
    b[3] = 0x02;  // response data format
    b[4] = static_cast<uint8_t>(b.size() - 5);
    std::memcpy(&b[8], kVendorId, 8);
    std::memcpy(&b[16], kProductId, 16);
    std::memcpy(&b[32], kRevision, 4);
    return b;
}

SenseCode InquiryVpd(uint8_t page, const std::string& serial, Bytes* out) {
    Bytes b(4, 0);
    b[0] = 0x05;
    b[1] = page;
    switch (page) {
        case 0x00:  // the pages supported
            b.insert(b.end(), {0x00, 0x80});
            break;
        case 0x80:  // unit serial number
            b.insert(b.end(), serial.begin(), serial.end());
            break;
        default:
            return kInvalidCdbField;
    }
    b[3] = static_cast<uint8_t>(b.size() - 4);
    *out = std::move(b);
    return kSenseOk;
}

Bytes SenseData(SenseCode s, bool infoValid, uint32_t info, int progress) {
    Bytes b(18, 0);
    b[0] = static_cast<uint8_t>(0x70 | (infoValid ? 0x80 : 0));
    b[2] = s.key;
    if (infoValid) PutBe32(&b[3], info);
    b[7] = 10;
    b[12] = s.asc;
    b[13] = s.ascq;
    if (progress >= 0) {
        b[15] = 0x80;
        PutBe16(&b[16], static_cast<uint32_t>(progress));
    }
    return b;
}

Bytes Configuration(const DiscState& d, uint8_t rt, uint16_t start, bool readOnlyDrive) {
    const MediumKind k = d.present() ? d.kind : MediumKind::None;
    const bool cd = d.present() && d.info().cd;
    const bool dvd = IsDvd(d);
    const bool bd = IsBd(d);
    // A read-only drive reads every disc as a pressed one.
    const uint16_t current = !readOnlyDrive ? InfoOf(k).profile
                             : cd           ? InfoOf(MediumKind::CdRom).profile
                             : dvd          ? InfoOf(MediumKind::DvdRom).profile
                             : bd           ? InfoOf(MediumKind::BdRom).profile
                                            : 0;
    const bool seqWrite = d.present() && d.sequential();
    const bool overwrite = d.present() && d.overwrite() && d.formatted;
    const bool plusRw = k == MediumKind::DvdPlusRw || k == MediumKind::DvdPlusRwDl;
    const bool bdRe = k == MediumKind::BdRe || k == MediumKind::BdReDl;
    const bool bdR = bd && seqWrite;
    const uint32_t blocking = bd ? kBdClusterBlocks : dvd ? 16 : 1;

    Bytes all;
    // Profile list: every profile the drive knows, the current one flagged.
    {
        static const uint16_t kProfiles[] = {0x0043, 0x0041, 0x0040, 0x002B, 0x002A, 0x001B,
                                             0x001A, 0x0015, 0x0014, 0x0013, 0x0012, 0x0011,
                                             0x0010, 0x000A, 0x0009, 0x0008};
        static const uint16_t kReadOnlyProfiles[] = {0x0040, 0x0010, 0x0008};
        Bytes data;
        for (uint16_t p : readOnlyDrive ? std::span<const uint16_t>(kReadOnlyProfiles)
                                        : std::span<const uint16_t>(kProfiles)) {
            data.push_back(static_cast<uint8_t>(p >> 8));
            data.push_back(static_cast<uint8_t>(p));
            data.push_back(p == current ? 1 : 0);
            data.push_back(0);
        }
        AddFeature(all, 0x0000, true, 0, data);
    }
    AddFeature(all, 0x0001, true, 2, {0, 0, 0, 1, 1, 0, 0, 0});  // core: SCSI, DBE
    AddFeature(all, 0x0003, true, 0, {0x29, 0, 0, 0});           // tray, eject, lock
    AddFeature(all, 0x0010, d.present(), 0,
               {0, 0, 0x08, 0, static_cast<uint8_t>(blocking >> 8), static_cast<uint8_t>(blocking),
                0, 0});  // random readable, 2048
    AddFeature(all, 0x001E, cd, 2, {0, 0, 0, 0});
    AddFeature(all, 0x001F, dvd, 1, {0, 0, 0, 0});
    {
        uint32_t last = overwrite ? d.end() - 1 : 0;
        AddFeature(all, 0x0020, overwrite, 0,
                   {static_cast<uint8_t>(last >> 24), static_cast<uint8_t>(last >> 16),
                    static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last), 0, 0, 0x08, 0,
                    static_cast<uint8_t>(blocking >> 8), static_cast<uint8_t>(blocking), 0, 0});
    }
    // Incremental streaming writable (DVD-R, DVD-RW, CD); DVD+R and BD-R are
    // written by their own features.
    AddFeature(all, 0x0021,
               seqWrite && InfoOf(k).closing == SessionClosing::ByWriteParameters && !bd, 1,
               {0x00, 0x01, 0x00, 0x01, 0x10, 0, 0, 0});  // incremental, link size 16
    // Formattable (MMC-6 5.3.13): byte 4 bit 0 (RENoSA) and bit 3 (Expand)
    // for BD-RE, byte 8 bit 0 (RRM) for BD-R; DVD kinds carry no bytes.
    AddFeature(all, 0x0023,
               plusRw || bdRe || k == MediumKind::DvdRam || k == MediumKind::DvdRwSequential ||
                   k == MediumKind::DvdRwRestricted,
               bdRe ? 1 : 0, bdRe ? Bytes{0x09, 0, 0, 0, 0, 0, 0, 0} : Bytes{});
    AddFeature(all, 0x0026, k == MediumKind::DvdRwRestricted, 0, {});
    AddFeature(all, 0x002A, plusRw, 0, {0x01, 0, 0, 0});                     // DVD+RW, write
    AddFeature(all, 0x002B, k == MediumKind::DvdPlusR, 0, {0x01, 0, 0, 0});  // DVD+R, write
    AddFeature(all, 0x002D, cd && seqWrite, 2, {0x46, 0, 0, 0x01});  // TAO: BUF, test, CD-RW
    AddFeature(all, 0x002F,
               k == MediumKind::DvdR || k == MediumKind::DvdRwSequential || k == MediumKind::DvdRDl,
               1, {0x46, 0, 0, 0});  // DVD-R/-RW: BUF, test, RW
    AddFeature(all, 0x003A, k == MediumKind::DvdPlusRwDl, 0, {0x01, 0, 0, 0});
    AddFeature(all, 0x003B, k == MediumKind::DvdPlusRDl, 0, {0x01, 0, 0, 0});
    // BD Read (MMC-6 5.3.31) and BD Write (5.3.32): after their first bytes,
    // one 16-bit bitmap of the versions read or written per class of BD-RE,
    // BD-R (and BD-ROM, read only); class 0, version 1 (bit 1) here. The
    // random recording mode of BD-R is not written: SVNR (byte 4 bit 0) clear.
    {
        Bytes read(8, 0), write(4, 0);
        for (int kind = 0; kind < 3; ++kind) {
            Bytes classes(8, 0);
            classes[1] = 0x02;
            read.insert(read.end(), classes.begin(), classes.end());
            if (kind < 2) write.insert(write.end(), classes.begin(), classes.end());
        }
        read.resize(40, 0);
        write.resize(24, 0);
        AddFeature(all, 0x0040, bd, 1, read);
        AddFeature(all, 0x0041, bdR || (bdRe && overwrite), 2, write);
    }

    Bytes out(8, 0);
    PutBe16(&out[6], current);
    for (size_t i = 0; i < all.size();) {
        uint16_t code = static_cast<uint16_t>(GetBe16(&all[i]));
        size_t len = 4u + all[i + 3];
        bool cur = all[i + 2] & 1;
        // Features 0020h to 003Fh and BD Write are the writing ones.
        const bool writing = (code >= 0x0020 && code < 0x0040) || code == 0x0041;
        bool take = (!readOnlyDrive || !writing) &&
                    (rt == 2 ? code == start : (code >= start && (rt == 0 || cur)));
        if (take) out.insert(out.end(), all.begin() + i, all.begin() + i + len);
        i += len;
    }
    PutBe32(&out[0], static_cast<uint32_t>(out.size() - 4));
    return out;
}

Bytes DiscInformation(const DiscState& d) {
    Bytes b(34, 0);
    PutBe16(&b[0], 32);
    uint8_t status, state;
    if (d.sequential()) {
        if (d.finalised) {
            status = 2, state = 3;
        } else {
            status = d.blank() ? 0 : 1;
            state = d.sessionStarted() ? 1 : 0;
        }
    } else if (d.overwrite()) {
        if (!d.formatted) {
            status = 0, state = 0;
        } else {
            status = d.kind == MediumKind::DvdRam ? 3 : 2;
            state = 3;
        }
    } else {
        status = 2, state = 3;
    }
    b[2] = static_cast<uint8_t>((d.info().erasable ? 0x10 : 0) | state << 2 | status);
    b[3] = 1;
    uint32_t sessions = d.sessionCount();
    uint32_t lastTrack = d.sequential() || d.info().recording == Recording::ReadOnly
                             ? std::max<uint32_t>(1, static_cast<uint32_t>(d.tracks.size()))
                             : 1;
    uint32_t firstInLast = lastTrack;
    for (size_t i = 0; i < d.tracks.size(); ++i) {
        if (d.tracks[i].session == sessions) {
            firstInLast = static_cast<uint32_t>(i + 1);
            break;
        }
    }
    b[4] = static_cast<uint8_t>(sessions);
    b[5] = static_cast<uint8_t>(firstInLast);
    b[6] = static_cast<uint8_t>(lastTrack);
    b[9] = static_cast<uint8_t>(sessions >> 8);
    b[10] = static_cast<uint8_t>(firstInLast >> 8);
    b[11] = static_cast<uint8_t>(lastTrack >> 8);
    b[7] = 0x20;                                                       // unrestricted use
    // DVD+RW background format done.
    if (d.info().hostFormat == 0x26 && d.formatted) b[7] |= 0x03;
    if (d.info().cd && d.sequential()) {
        const Track* inv = d.invisible();
        if (inv && !d.blank()) {
            uint8_t msf[3];
            LbaToMsf(static_cast<int64_t>(inv->start) - kCdLeadIn - kCdPregapBlocks, msf);
            b[17] = msf[0], b[18] = msf[1], b[19] = msf[2];
        } else if (inv) {
            b[17] = kAtipLeadIn[0], b[18] = kAtipLeadIn[1], b[19] = kAtipLeadIn[2];
        }
        if (inv) {
            b[21] = kAtipLeadOut[0], b[22] = kAtipLeadOut[1], b[23] = kAtipLeadOut[2];
        } else {
            std::memset(&b[16], 0xFF, 8);
        }
    }
    return b;
}

SenseCode TrackInformation(const DiscState& d, uint8_t type, uint32_t number, Bytes* out) {
    if (!d.present()) return kNoMedium;
    Bytes b(48, 0);
    PutBe16(&b[0], 46);
    if (d.overwrite()) {
        // One track over the whole medium.
        bool match = (type == 1 && (number == 1 || number == 0xFF)) || (type == 2 && number == 1) ||
                     (type == 0 && number < d.end());
        if (!match) return kInvalidCdbField;
        bool ro = d.kind == MediumKind::DvdRwRestricted;
        uint32_t size = ro ? d.extent : d.end();
        b[2] = 1, b[3] = 1;
        b[5] = 0x07;
        b[6] = static_cast<uint8_t>(ro ? 0x31 : 0x01);  // restricted overwrite: fixed packets
        b[7] = static_cast<uint8_t>((ro ? 0x01 : 0) | (d.extent ? 0x02 : 0));
        PutBe32(&b[12], ro ? d.extent : 0);
        PutBe32(&b[16], d.end() - (ro ? d.extent : 0));
        PutBe32(&b[20], ro ? kDvdEccBlocks : 0);
        PutBe32(&b[24], size);
        PutBe32(&b[28], d.extent ? d.extent - 1 : 0);
        *out = std::move(b);
        return kSenseOk;
    }
    const Track* t = nullptr;
    size_t index = 0;
    for (size_t i = 0; i < d.tracks.size() && !t; ++i) {
        const Track& c = d.tracks[i];
        bool hit = false;
        if (type == 0) {
            hit = number >= c.start && number - c.start < d.trackSize(c);
        } else if (type == 1) {
            hit = number == 0xFF ? &c == d.invisible() : number == i + 1;
        } else if (type == 2) {
            hit = c.session == number;
        }
        if (hit) t = &c, index = i;
    }
    if (!t) return kInvalidCdbField;
    uint32_t trackNo = static_cast<uint32_t>(index + 1);
    bool open = !t->closed;
    b[2] = static_cast<uint8_t>(trackNo);
    b[3] = static_cast<uint8_t>(t->session);
    b[32] = static_cast<uint8_t>(trackNo >> 8);
    b[33] = static_cast<uint8_t>(t->session >> 8);
    b[5] = d.info().cd ? 0x04 : 0x05;  // data track: uninterrupted (CD) / incremental (DVD)
    b[6] = static_cast<uint8_t>((t->reserved && open ? 0x80 : 0) | (t->written == 0 ? 0x40 : 0) |
                                (d.info().cd ? 0 : 0x20) | (t->written == 0 ? 0x0F : 0x01));
    b[7] = static_cast<uint8_t>((open ? 0x01 : 0) | (t->written ? 0x02 : 0));
    PutBe32(&b[8], t->start);
    PutBe32(&b[12], open ? d.nextWritable(*t) : 0);
    PutBe32(&b[16], d.freeBlocks(*t));
    PutBe32(&b[24], d.trackSize(*t));
    PutBe32(&b[28], t->written ? t->start + t->written - 1 : 0);
    *out = std::move(b);
    return kSenseOk;
}

SenseCode Atip(const DiscState& d, Bytes* out) {
    if (!d.present()) return kNoMedium;
    if (d.kind != MediumKind::CdR && d.kind != MediumKind::CdRw) return kInvalidCdbField;
    Bytes b(28, 0);
    PutBe16(&b[0], 26);
    b[4] = 0x50;  // indicative writing power, reference speed
    b[5] = 0x00;
    b[6] = static_cast<uint8_t>(0x80 | (d.kind == MediumKind::CdRw ? 0x40 : 0));
    b[8] = kAtipLeadIn[0], b[9] = kAtipLeadIn[1], b[10] = kAtipLeadIn[2];
    b[12] = kAtipLeadOut[0], b[13] = kAtipLeadOut[1], b[14] = kAtipLeadOut[2];
    *out = std::move(b);
    return kSenseOk;
}

SenseCode Toc(const DiscState& d, uint8_t format, bool msf, uint8_t track, Bytes* out) {
    if (!d.present()) return kNoMedium;
    // The TOC lists the tracks of complete sessions; overwritable media have one.
    std::vector<Track> tracks;
    if (d.overwrite()) {
        if (!d.formatted) return kInvalidCdbField;
        tracks.push_back(
            {1, 0, 0, d.kind == MediumKind::DvdRwRestricted ? d.extent : d.end(), true});
    } else {
        for (const auto& t : d.tracks)
            if (t.session <= d.closedSessions) tracks.push_back(t);
    }
    if (tracks.empty()) return kInvalidCdbField;
    auto addr = [&](uint8_t* p, uint32_t lba) {
        if (msf) {
            LbaToMsf(lba, p + 1);
            p[0] = 0;
        } else {
            PutBe32(p, lba);
        }
    };
    auto sizeOf = [&](const Track& t) { return d.overwrite() ? t.written : d.trackSize(t); };
    Bytes b(4, 0);
    if (format == 0) {
        b[2] = 1;
        b[3] = static_cast<uint8_t>(tracks.size());
        if (track > tracks.size() && track != 0xAA) return kInvalidCdbField;
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (i + 1 < track) continue;
            uint8_t e[8] = {0, 0x14, static_cast<uint8_t>(i + 1), 0};
            addr(e + 4, tracks[i].start);
            b.insert(b.end(), e, e + 8);
        }
        uint8_t e[8] = {0, 0x14, 0xAA, 0};
        addr(e + 4, tracks.back().start + sizeOf(tracks.back()));
        b.insert(b.end(), e, e + 8);
    } else if (format == 1) {
        uint32_t last = tracks.back().session;
        size_t first = 0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].session == last) {
                first = i;
                break;
            }
        }
        b[2] = 1;
        b[3] = static_cast<uint8_t>(last);
        uint8_t e[8] = {0, 0x14, static_cast<uint8_t>(first + 1), 0};
        addr(e + 4, tracks[first].start);
        b.insert(b.end(), e, e + 8);
    } else if (format == 2) {
        // The full TOC (MMC-5 6.33.2.5), addresses as MSF: per session the
        // points A0 (first track, disc type), A1 (last track), A2 (lead-out)
        // and its tracks; on a disc another session may follow, B0 (ADR 5)
        // with the next session's start and the last possible lead-out.
        // libburn (xorriso) tells an appendable CD by that B0.
        b[2] = static_cast<uint8_t>(tracks.front().session);
        b[3] = static_cast<uint8_t>(tracks.back().session);
        auto add = [&](uint32_t session, uint8_t adrControl, uint8_t point, const uint8_t* at,
                       const uint8_t* p) {
            uint8_t e[11] = {static_cast<uint8_t>(session), adrControl, 0, point};
            if (at) e[4] = at[0], e[5] = at[1], e[6] = at[2];
            e[8] = p[0], e[9] = p[1], e[10] = p[2];
            b.insert(b.end(), e, e + 11);
        };
        for (size_t i = 0; i < tracks.size();) {
            const uint32_t session = tracks[i].session;
            size_t last = i;
            while (last + 1 < tracks.size() && tracks[last + 1].session == session) ++last;
            const uint8_t first[3] = {static_cast<uint8_t>(i + 1), 0x00, 0};
            const uint8_t final[3] = {static_cast<uint8_t>(last + 1), 0, 0};
            uint8_t leadOut[3];
            LbaToMsf(tracks[last].start + sizeOf(tracks[last]), leadOut);
            add(session, 0x14, 0xA0, nullptr, first);
            add(session, 0x14, 0xA1, nullptr, final);
            add(session, 0x14, 0xA2, nullptr, leadOut);
            for (size_t t = i; t <= last; ++t) {
                uint8_t start[3];
                LbaToMsf(tracks[t].start, start);
                add(session, 0x14, static_cast<uint8_t>(t + 1), nullptr, start);
            }
            i = last + 1;
        }
        if (const Track* next = d.invisible(); next && !d.overwrite()) {
            uint8_t at[3], limit[3];
            LbaToMsf(next->start, at);
            LbaToMsf(d.end(), limit);
            add(tracks.back().session, 0x54, 0xB0, at, limit);
        }
    } else {
        return kInvalidCdbField;
    }
    PutBe16(&b[0], static_cast<uint32_t>(b.size() - 2));
    *out = std::move(b);
    return kSenseOk;
}

SenseCode FormatCapacities(const DiscState& d, Bytes* out) {
    if (!d.present()) return kNoMedium;
    Bytes b(4, 0);
    auto add = [&](uint32_t blocks, uint8_t typeByte, uint32_t param) {
        uint8_t e[8];
        PutBe32(e, blocks);
        e[4] = typeByte;
        PutBe24(e + 5, param);
        b.insert(b.end(), e, e + 8);
    };
    const uint32_t cap = d.kind == MediumKind::DvdRwRestricted || d.overwrite() || d.sequential()
                             ? d.end()
                         : d.tracks.empty() ? 0
                                            : d.tracks[0].written;
    bool formatted = d.overwrite() ? d.formatted : !d.blank();
    add(cap, formatted ? 0x02 : 0x01, kBlockSize);  // current / maximum capacity
    switch (d.kind) {
        case MediumKind::DvdPlusRw:
        case MediumKind::DvdPlusRwDl:
            add(cap, 0x26 << 2, 0);
            break;
        case MediumKind::BdRe:
        case MediumKind::BdReDl: {
            // MMC-6 6.24.3.3: the BD-RE formats with the default spare areas
            // (30h, the spare area's size in clusters as the type dependent
            // parameter) and without (31h). The current/maximum descriptor
            // of an unformatted disc holds the default format's capacity.
            const MediumInfo& m = d.info();
            add(m.capacity, 0x30 << 2, (m.rawCapacity - m.capacity) / kBdClusterBlocks);
            add(m.rawCapacity, 0x31 << 2, 0);
            break;
        }
        case MediumKind::DvdRam:
            add(cap, 0x00, kBlockSize);
            break;
        case MediumKind::DvdRwSequential:
            add(cap, 0x10 << 2, kDvdEccBlocks);
            add(cap, 0x15 << 2, kDvdEccBlocks);
            break;
        case MediumKind::DvdRwRestricted:
            add(cap, 0x10 << 2, kDvdEccBlocks);
            add(cap, 0x13 << 2, kDvdEccBlocks);
            add(cap, 0x15 << 2, kDvdEccBlocks);
            break;
        default:
            break;
    }
    b[3] = static_cast<uint8_t>(b.size() - 4);
    *out = std::move(b);
    return kSenseOk;
}

SenseCode Performance(const DiscState& d, uint8_t type, uint8_t dataType, uint16_t maxDescriptors,
                      bool readOnlyDrive, Bytes* out) {
    const uint16_t speed = MaxSpeed(d);
    const uint32_t last = d.end() ? d.end() - 1 : 0;
    Bytes b(8, 0);
    if (type == 0x00) {
        // Nominal performance, one descriptor over the whole disc; the write
        // bit of the data type asks for the write performance.
        const bool write = dataType & 0x04;
        if (write && readOnlyDrive) return kInvalidCdbField;
        b[4] = write ? 0x02 : 0x00;
        if (maxDescriptors > 0) {
            Bytes desc(16, 0);
            PutBe32(&desc[0], 0);
            PutBe32(&desc[4], speed);
            PutBe32(&desc[8], last);
            PutBe32(&desc[12], speed);
            b.insert(b.end(), desc.begin(), desc.end());
        }
    } else if (type == 0x03) {
        // Write speed descriptors: one, the speed the drive writes this disc at.
        if (maxDescriptors > 0 && !readOnlyDrive) {
            Bytes desc(16, 0);
            desc[0] = 0x00;  // default rotation control
            PutBe32(&desc[4], last);
            PutBe32(&desc[8], speed);
            PutBe32(&desc[12], speed);
            b.insert(b.end(), desc.begin(), desc.end());
        }
    } else {
        return kInvalidCdbField;
    }
    PutBe32(&b[0], static_cast<uint32_t>(b.size() - 4));
    *out = std::move(b);
    return kSenseOk;
}

SenseCode DvdStructure(const DiscState& d, uint8_t format, Bytes* out) {
    if (!d.present()) return kNoMedium;
    // A CD, and a BD asked for DVD structures (media type 0 in byte 1).
    if (!IsDvd(d)) return {0x05, 0x30, 0x02};  // cannot read medium: incompatible format
    Bytes b(4, 0);
    switch (format) {
        case 0x00: {  // physical format information (17 bytes)
            uint8_t p[17] = {};
            // Book type (DVD-ROM 0, DVD-RAM 1, DVD-R 2, DVD-RW 3, DVD+RW 9,
            // DVD+R 10, DVD+R DL 14) and the layer type (1 embossed, 2
            // recordable, 4 rewritable).
            uint8_t book = 0, layerType = 1;
            switch (d.kind) {
                case MediumKind::DvdRam:
                    book = 1, layerType = 4;
                    break;
                case MediumKind::DvdR:
                case MediumKind::DvdRDl:
                    book = 2, layerType = 2;
                    break;
                case MediumKind::DvdRwSequential:
                case MediumKind::DvdRwRestricted:
                    book = 3, layerType = 4;
                    break;
                case MediumKind::DvdPlusRw:
                    book = 9, layerType = 4;
                    break;
                case MediumKind::DvdPlusRwDl:
                    book = 13, layerType = 4;
                    break;
                case MediumKind::DvdPlusR:
                    book = 10, layerType = 2;
                    break;
                case MediumKind::DvdPlusRDl:
                    book = 14, layerType = 2;
                    break;
                default:
                    break;
            }
            p[0] = static_cast<uint8_t>(book << 4);
            p[1] = 0x0F;  // 120 mm, maximum rate not specified
            const bool dual = d.kind == MediumKind::DvdPlusRDl || d.kind == MediumKind::DvdRDl ||
                              d.kind == MediumKind::DvdPlusRwDl;
            p[2] = static_cast<uint8_t>((dual ? 0x20 : 0) | layerType);
            PutBe32(&p[4], 0x030000);  // the data area's first physical sector
            PutBe32(&p[8], 0x030000 + d.end() - 1);
            b.insert(b.end(), p, p + sizeof p);
            break;
        }
        case 0xFF: {  // the structures the drive answers
            const uint8_t list[4] = {0x00, 0x40, 0x00, 21};
            b.insert(b.end(), list, list + 4);
            const uint8_t self[4] = {0xFF, 0x40, 0x00, 0x00};
            b.insert(b.end(), self, self + 4);
            break;
        }
        default:
            return kInvalidCdbField;
    }
    PutBe16(&b[0], static_cast<uint32_t>(b.size() - 2));
    *out = std::move(b);
    return kSenseOk;
}

Bytes BufferCapacity() {
    Bytes b(12, 0);
    PutBe16(&b[0], 10);
    PutBe32(&b[4], kDriveBufferBytes);
    PutBe32(&b[8], kDriveBufferBytes);  // data reaches the disc at once: all blank
    return b;
}

void DefaultWritePage(uint8_t page[kWritePageLength + 2]) {
    std::memset(page, 0, kWritePageLength + 2);
    page[0] = 0x05;
    page[1] = kWritePageLength;
    page[2] = 0x01;  // track at once
    page[3] = 0x04;  // data track, uninterrupted
    page[4] = 0x08;  // mode 1, 2048 bytes
    PutBe16(&page[14], 150);
}

SenseCode ModeSense(const DiscState& d, const ModeSettings& s, uint8_t page, uint8_t pc,
                    Bytes* out) {
    if (pc == 3) return kSavingNotSupported;
    const bool changeable = pc == 1;
    auto page05 = [&](Bytes& b) {
        uint8_t p[kWritePageLength + 2];
        if (changeable) {
            std::memset(p, 0, sizeof(p));
            p[2] = 0x7F, p[3] = 0xFF, p[4] = 0x0F, p[5] = 0xFF, p[8] = 0xFF;
            std::memset(&p[10], 0xFF, 6);
        } else if (pc == 2) {
            DefaultWritePage(p);
        } else {
            std::memcpy(p, s.writePage, sizeof(p));
        }
        p[0] = 0x05, p[1] = kWritePageLength;
        b.insert(b.end(), p, p + sizeof(p));
    };
    auto page2A = [&](Bytes& b) {
        uint8_t p[30] = {0x2A, 0x1C};
        if (!changeable) {
            const uint16_t max = MaxSpeed(d);
            auto current = [&](uint16_t v) -> uint16_t {
                return (pc == 2 || v == 0 || v > max) ? max : v;
            };
            p[2] = 0x3F;  // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM
            p[3] = 0x37;  // writes CD-R, CD-RW, DVD-R, DVD-RAM; test write
            p[4] = 0xC0;  // buffer underrun protection, multisession
            p[6] = 0x29;  // tray, eject, lock
            PutBe16(&p[8], max);
            PutBe16(&p[10], 256);
            PutBe16(&p[12], kDriveBufferBytes / 1024);
            PutBe16(&p[14], current(s.readSpeed));
            PutBe16(&p[18], max);
            PutBe16(&p[20], current(s.writeSpeed));
            PutBe16(&p[28], current(s.writeSpeed));
            if (s.readOnlyDrive) {  // reads multisession discs, writes nothing
                p[3] = 0;
                p[4] = 0x40;
                PutBe16(&p[18], 0);
                PutBe16(&p[20], 0);
                PutBe16(&p[28], 0);
            }
        }
        b.insert(b.end(), p, p + sizeof(p));
    };
    auto page30 = [&](Bytes& b) {
        uint8_t p[8] = {0x30, 0x06};
        if (!changeable) p[2] = 0x01;  // underrun protection on
        b.insert(b.end(), p, p + sizeof(p));
    };
    // Read/Write Error Recovery (MMC-5 7.3): the drive's defaults, nothing
    // changeable; wodim reads it.
    auto page01 = [&](Bytes& b) {
        uint8_t p[12] = {0x01, 0x0A};
        if (!changeable) p[3] = 1, p[8] = 1;  // one read retry, one write retry
        b.insert(b.end(), p, p + sizeof(p));
    };
    // A read-only drive has neither write parameters nor underrun protection.
    if (s.readOnlyDrive && (page == 0x05 || page == 0x30)) return kInvalidCdbField;
    Bytes pages;
    switch (page) {
        case 0x01:
            page01(pages);
            break;
        case 0x05:
            page05(pages);
            break;
        case 0x2A:
            page2A(pages);
            break;
        case 0x30:
            if (s.noPage30) return kInvalidCdbField;
            page30(pages);
            break;
        case 0x3F:
            page01(pages);
            if (!s.readOnlyDrive) page05(pages);
            page2A(pages);
            if (!s.noPage30 && !s.readOnlyDrive) page30(pages);
            break;
        default:
            return kInvalidCdbField;
    }
    Bytes b(8, 0);
    if (s.blockDescriptor) {
        b[7] = 8;
        uint8_t desc[8] = {0, 0, 0, 0, 0, 0, 0x08, 0};  // block length 2048
        b.insert(b.end(), desc, desc + 8);
    }
    b.insert(b.end(), pages.begin(), pages.end());
    PutBe16(&b[0], static_cast<uint32_t>(b.size() - 2));
    *out = std::move(b);
    return kSenseOk;
}

}  // namespace kv::dev
