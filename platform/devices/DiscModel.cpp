// Sessions, tracks and formatting of a virtual disc, following what MMC drives
// report for each kind of medium.
#include "platform/devices/DiscModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kv::dev {

namespace {

uint32_t RoundUp16(uint32_t v) {
    return (v + kDvdEccBlocks - 1) / kDvdEccBlocks * kDvdEccBlocks;
}

// Tracks and sessions start on a DVD ECC block or a BD cluster.
uint32_t RoundUpToBlocking(const DiscState& d, uint32_t v) {
    if (d.info().family != Family::Bd) return RoundUp16(v);
    return (v + kBdClusterBlocks - 1) / kBdClusterBlocks * kBdClusterBlocks;
}

uint32_t TrackEnd(const DiscState& d, const Track& t) {
    return t.start + d.trackSize(t);
}

// Where the track after t starts inside the same session: CD tracks written
// track-at-once are followed by a pregap, DVD tracks start on an ECC block, BD
// tracks on a cluster.
uint32_t NextTrackStart(const DiscState& d, const Track& t) {
    uint32_t end = TrackEnd(d, t);
    return d.info().cd ? end + kCdPregapBlocks : RoundUpToBlocking(d, end);
}

// Where the first track of the next session starts once the session that ends
// at `end` is closed: behind its lead-out (CD) or border / closure (DVD). A
// BD-R session needs no closure area on the disc: the next one starts at the
// next cluster (MMC-6 4.5.3.4, sessions of a sequential recording BD-R).
uint32_t NextSessionStart(const DiscState& d, uint32_t end, bool firstSession) {
    switch (d.kind) {
        case MediumKind::CdR:
        case MediumKind::CdRw:
            return end + (firstSession ? kCdFirstLeadOut : kCdLaterLeadOut) + kCdLeadIn +
                   kCdPregapBlocks;
        case MediumKind::DvdR:
        case MediumKind::DvdRwSequential:
        case MediumKind::DvdRDl:
            return RoundUp16(end) + (firstSession ? kDvdMinusFirstBorder : kDvdMinusLaterBorder);
        default:
            if (d.info().family == Family::Bd) return RoundUpToBlocking(d, end);
            return RoundUp16(end) + kDvdPlusClosure;
    }
}

// Closes every track; an invisible track that holds nothing goes away.
void CloseAllTracks(DiscState& d) {
    Track* inv = d.invisible();
    if (inv && inv->written == 0) d.tracks.pop_back();
    for (auto& t : d.tracks) t.closed = true;
}

void Finalise(DiscState& d) {
    CloseAllTracks(d);
    if (!d.tracks.empty() && d.tracks.back().session > d.closedSessions)
        d.closedSessions = d.tracks.back().session;
    d.finalised = true;
}

// A fresh disc of another kind in place of d: the same disc in the tray (its
// serial and the tray's position stay).
void Renew(DiscState& d, MediumKind kind) {
    const bool tray = d.trayOpen;
    const uint64_t serial = d.serial;
    d = NewDisc(kind);
    d.trayOpen = tray;
    d.serial = serial;
}

}  // namespace

Track* DiscState::invisible() {
    if (!sequential() || finalised || tracks.empty()) return nullptr;
    Track& t = tracks.back();
    return (!t.closed && t.reserved == 0) ? &t : nullptr;
}

const Track* DiscState::invisible() const {
    return const_cast<DiscState*>(this)->invisible();
}

uint32_t DiscState::sessionCount() const {
    if (!sequential()) return 1;
    return closedSessions + (finalised ? 0 : 1);
}

bool DiscState::sessionStarted() const {
    if (!sequential() || finalised) return false;
    for (const auto& t : tracks)
        if (t.session > closedSessions && (t.written > 0 || t.reserved > 0)) return true;
    return false;
}

uint32_t DiscState::trackSize(const Track& t) const {
    if (t.reserved) return t.reserved;
    if (t.closed) return t.written + (info().cd && sequential() ? kCdRunOutBlocks : 0);
    return t.written + freeBlocks(t);
}

uint32_t DiscState::freeBlocks(const Track& t) const {
    if (t.closed) return 0;
    if (t.reserved) return t.reserved - t.written;
    uint32_t nwa = nextWritable(t);
    return nwa < end() ? end() - nwa : 0;
}

bool DiscState::blank() const {
    if (sequential()) return closedSessions == 0 && !finalised && !sessionStarted();
    if (overwrite()) return !formatted;
    return false;
}

DiscState NewDisc(MediumKind kind, uint32_t recorded) {
    DiscState d;
    d.kind = kind;
    recorded = std::min(recorded, d.end());
    switch (d.info().recording) {
        case Recording::ReadOnly:
            if (kind != MediumKind::None) {
                d.tracks.push_back({1, 0, 0, recorded, true});
                d.closedSessions = 1;
                d.finalised = true;
            }
            break;
        case Recording::Sequential:
            d.tracks.push_back({1, 0, 0, recorded, false});
            // Data already there forms a first session, closed so that another
            // can follow.
            if (recorded) CloseTrackSession(d, 2, 0, true);
            break;
        case Recording::Overwrite:
            // DVD-RAM is sold formatted; a restricted-overwrite DVD-RW has been
            // formatted to become one. DVD+RW and BD-RE start unformatted.
            d.formatted = d.info().hostFormat == 0 || recorded > 0;
            d.extent = recorded;
            break;
    }
    return d;
}

SenseCode CheckWrite(const DiscState& d, uint32_t lba, uint32_t count) {
    if (!d.present()) return kNoMedium;
    const MediumInfo& m = d.info();
    if (m.recording == Recording::ReadOnly) return kIncompatibleMedium;
    uint64_t last = uint64_t{lba} + count;
    if (m.recording == Recording::Overwrite) {
        if (!d.formatted) return kIncompatibleMedium;
        return last > d.end() ? kLbaOutOfRange : kSenseOk;
    }
    if (last > d.end()) return kLbaOutOfRange;
    if (d.finalised) return kInvalidWriteAddress;
    for (const auto& t : d.tracks) {
        if (t.closed || d.nextWritable(t) != lba) continue;
        if (t.reserved && last > uint64_t{t.start} + t.reserved) return kLbaOutOfRange;
        return kSenseOk;
    }
    return kInvalidWriteAddress;
}

void ApplyWrite(DiscState& d, uint32_t lba, uint32_t count) {
    if (d.overwrite()) {
        if (lba + count > d.extent) d.extent = lba + count;
        return;
    }
    for (auto& t : d.tracks) {
        if (!t.closed && d.nextWritable(t) == lba) {
            t.written += count;
            return;
        }
    }
}

SenseCode CheckRead(const DiscState& d, uint32_t lba, uint32_t count) {
    if (!d.present()) return kNoMedium;
    uint64_t last = uint64_t{lba} + count;
    if (d.overwrite()) {
        if (!d.formatted) return kLbaOutOfRange;
        // Restricted overwrite: only what was written; DVD+RW and DVD-RAM read
        // their whole formatted area.
        uint32_t limit = d.kind == MediumKind::DvdRwRestricted ? d.extent : d.end();
        return last > limit ? kLbaOutOfRange : kSenseOk;
    }
    for (const auto& t : d.tracks) {
        if (lba >= t.start && last <= uint64_t{t.start} + t.written) return kSenseOk;
    }
    return kLbaOutOfRange;
}

SenseCode ReserveTrack(DiscState& d, uint32_t blocks) {
    if (!d.present()) return kNoMedium;
    Track* inv = d.invisible();
    if (!inv || inv->written != 0 || blocks == 0) return kInvalidCdbField;
    if (blocks > d.end()) return kLbaOutOfRange;
    uint32_t size = d.info().cd ? blocks : RoundUpToBlocking(d, blocks);
    if (uint64_t{inv->start} + size > d.end()) return kLbaOutOfRange;
    inv->reserved = size;
    Track next{inv->session, NextTrackStart(d, *inv), 0, 0, false};
    d.tracks.push_back(next);
    return kSenseOk;
}

SenseCode CloseTrackSession(DiscState& d, int function, uint32_t number, bool nextSession) {
    if (!d.present()) return kNoMedium;
    const MediumInfo& m = d.info();
    if (m.hostFormat == 0x26) {
        // DVD+RW background formatting: stop (0, 1, 2) or compatible closure (3).
        if (function > 3) return kInvalidCdbField;
        return d.formatted ? kSenseOk : kIncompatibleMedium;
    }
    if (m.recording != Recording::Sequential) {
        return (function == 1 || function == 2) ? kSenseOk : kInvalidCdbField;
    }
    if (d.finalised) return kInvalidWriteAddress;
    switch (function) {
        case 1: {  // close track
            Track* target = nullptr;
            if (number == 0xFF) {
                target = d.invisible();
                if (!target || target->written == 0) {
                    for (auto& t : d.tracks)
                        if (!t.closed && t.reserved) target = &t;
                }
            } else if (number >= 1 && number <= d.tracks.size()) {
                target = &d.tracks[number - 1];
            } else {
                return kInvalidCdbField;
            }
            if (!target || target->closed) return kSenseOk;
            if (target == d.invisible()) {
                if (target->written == 0) return kSenseOk;  // nothing to close yet
                target->closed = true;
                d.tracks.push_back({target->session, NextTrackStart(d, *target), 0, 0, false});
                return kSenseOk;
            }
            target->closed = true;
            return kSenseOk;
        }
        case 2: {  // close session (DVD-R: border)
            if (!d.sessionStarted()) return kSenseOk;
            // The write parameters page does not govern DVD+R and BD-R:
            // closing their session leaves the disc appendable; functions 5
            // and 6 finalise it (MMC-6 6.3.3.3 and 6.3.3.4).
            const bool plusR = m.closing == SessionClosing::Appendable;
            if (!nextSession && !plusR) {
                Finalise(d);
                return kSenseOk;
            }
            CloseAllTracks(d);
            uint32_t end = TrackEnd(d, d.tracks.back());
            d.closedSessions = d.tracks.back().session;
            uint32_t next = NextSessionStart(d, end, d.closedSessions == 1);
            if (next >= d.end()) {
                d.finalised = true;  // no room for another session
                return kSenseOk;
            }
            d.tracks.push_back({d.closedSessions + 1, next, 0, 0, false});
            return kSenseOk;
        }
        case 3:
        case 5:
        case 6:  // finalise the disc (DVD+R, DVD+R DL, BD-R)
            if (m.closing != SessionClosing::Appendable) return kInvalidCdbField;
            Finalise(d);
            return kSenseOk;
        default:
            return kInvalidCdbField;
    }
}

SenseCode Blank(DiscState& d) {
    if (!d.present()) return kNoMedium;
    if (!d.info().blankable) return kIncompatibleMedium;
    // Blanking a restricted-overwrite DVD-RW returns it to sequential recording.
    Renew(d, d.kind == MediumKind::DvdRwRestricted ? MediumKind::DvdRwSequential : d.kind);
    return kSenseOk;
}

namespace {

// BD-RE (MMC-6 6.5.4.2.15 and 6.5.4.2.16): format type 30h formats with spare
// areas, 31h without; the two low bits of the type byte are the subtype, 00b
// a quick re-format of a formatted disc that keeps its format and data. The
// block count is one the drive lists (READ FORMAT CAPACITIES), or 0 for the
// default.
SenseCode FormatBdRe(DiscState& d, uint8_t typeByte, uint32_t blocks, bool* eraseData) {
    const uint8_t type = typeByte >> 2, subtype = typeByte & 0x03;
    const MediumInfo& m = d.info();
    // On a blank disc subtype 00b formats it as any other would (growisofs
    // pre-formats a blank BD-RE so).
    if (type == 0x30 && subtype == 0 && d.formatted) {
        if (blocks != 0 && blocks != d.end()) return kInvalidParameterField;
        return kSenseOk;
    }
    uint32_t size;
    if (type == 0x30)
        size = blocks == 0 ? m.capacity : blocks;
    else if (type == 0x31)
        size = blocks == 0 ? m.rawCapacity : blocks;
    else
        return kInvalidParameterField;
    if (size != m.capacity && size != m.rawCapacity) return kInvalidParameterField;
    if (type == 0x30 && size != m.capacity) return kInvalidParameterField;
    // A full format writes the whole disc anew.
    *eraseData = true;
    d.formatted = true;
    d.extent = 0;
    d.formattedBlocks = size == m.capacity ? 0 : size;
    return kSenseOk;
}

}  // namespace

SenseCode Format(DiscState& d, uint8_t typeByte, uint32_t blocks, uint32_t parameter,
                 bool* eraseData) {
    *eraseData = false;
    if (!d.present()) return kNoMedium;
    const uint8_t formatType = typeByte >> 2;
    switch (d.kind) {
        case MediumKind::BdRe:
        case MediumKind::BdReDl:
            return FormatBdRe(d, typeByte, blocks, eraseData);
        case MediumKind::DvdPlusRw:
        case MediumKind::DvdPlusRwDl:
            if (formatType != 0x26) return kInvalidParameterField;
            // Formatting a formatted DVD+RW restarts background formatting; the
            // data stays until it is overwritten.
            d.formatted = true;
            return kSenseOk;
        case MediumKind::DvdRam:
            if (formatType != 0x00 || (parameter != 0 && parameter != 2048))
                return kInvalidParameterField;
            if (blocks > d.end()) return kInvalidParameterField;
            *eraseData = true;
            d.formatted = true;
            d.extent = 0;
            return kSenseOk;
        case MediumKind::DvdRwSequential:
        case MediumKind::DvdRwRestricted:
            if (formatType == 0x13) {  // quick grow of the last session
                return d.kind == MediumKind::DvdRwRestricted ? kSenseOk : kInvalidParameterField;
            }
            if (formatType == 0x10 || formatType == 0x15) {
                // Full or quick format: the disc becomes restricted overwrite,
                // starting empty.
                if (blocks > d.end()) return kInvalidParameterField;
                Renew(d, MediumKind::DvdRwRestricted);
                *eraseData = true;
                return kSenseOk;
            }
            return kInvalidParameterField;
        default:
            return kIncompatibleMedium;
    }
}

std::string StatePathFor(const std::string& backingPath) {
    return backingPath + ".state";
}

bool SaveDiscState(const std::string& path, const DiscState& d) {
    std::ostringstream s;
    s << "korvath-virtual-disc 1\n"
      << "kind " << d.info().name << "\n"
      << "tray " << (d.trayOpen ? "open" : "closed") << "\n"
      << "formatted " << d.formatted << "\n"
      << "finalised " << d.finalised << "\n"
      << "closed-sessions " << d.closedSessions << "\n"
      << "extent " << d.extent << "\n"
      << "formatted-blocks " << d.formattedBlocks << "\n"
      << "serial " << d.serial << "\n";
    for (const auto& t : d.tracks) {
        s << "track " << t.session << ' ' << t.start << ' ' << t.reserved << ' ' << t.written << ' '
          << t.closed << "\n";
    }
    // Written beside and renamed over, so that a reader never sees half a file;
    // owner-only like the backing file.
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text = s.str();
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

namespace {

// What is wrong with the tracks of a disc, or empty; *line is the index of the
// track at fault.
std::string CheckTracks(const DiscState& d, size_t* bad) {
    const uint32_t end = d.end();
    uint32_t lastSession = 0;
    for (size_t i = 0; i < d.tracks.size(); ++i) {
        const Track& t = d.tracks[i];
        *bad = i;
        if (d.overwrite() || d.kind == MediumKind::None) return "a track on a disc without tracks";
        if (t.session < lastSession || t.session == 0) return "sessions out of order";
        lastSession = t.session;
        if (t.reserved && t.written > t.reserved) return "more blocks written than reserved";
        const uint64_t used = uint64_t{t.start} + std::max(t.written, t.reserved);
        if (used > end) return "the track runs past the capacity of " + std::to_string(end);
        const bool last = i + 1 == d.tracks.size();
        if (!last && !t.closed && !t.reserved) return "an open track that is not the last";
        if (last) break;
        const Track& next = d.tracks[i + 1];
        if (uint64_t{t.start} + d.trackSize(t) > next.start) {
            *bad = i + 1;
            return t.closed ? "the track starts inside the closed track before it"
                            : "the track overlaps the track before it";
        }
    }
    if (d.closedSessions > lastSession) return "more closed sessions than sessions";
    return std::string();
}

}  // namespace

bool LoadDiscState(const std::string& path, DiscState* out, std::string* why,
                   bool* impossible) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    reason.clear();
    if (impossible) *impossible = false;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        reason = path + ": cannot be read";
        return false;
    }
    auto bad = [&](size_t line, const std::string& what) {
        reason = path + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    std::string line;
    if (!std::getline(f, line) || line != "korvath-virtual-disc 1")
        return bad(1, "not a virtual disc state (korvath-virtual-disc 1)");
    DiscState d;
    size_t lineNo = 1;
    std::vector<size_t> trackLines;
    while (std::getline(f, line)) {
        ++lineNo;
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "kind") {
            std::string name;
            in >> name;
            if (!MediumKindFromName(name, &d.kind)) return bad(lineNo, "unknown medium kind");
        } else if (key == "tray") {
            std::string v;
            in >> v;
            d.trayOpen = v == "open";
        } else if (key == "formatted") {
            in >> d.formatted;
        } else if (key == "finalised") {
            in >> d.finalised;
        } else if (key == "closed-sessions") {
            in >> d.closedSessions;
        } else if (key == "extent") {
            in >> d.extent;
        } else if (key == "formatted-blocks") {
            in >> d.formattedBlocks;
        } else if (key == "serial") {
            in >> d.serial;
        } else if (key == "track") {
            Track t;
            in >> t.session >> t.start >> t.reserved >> t.written >> t.closed;
            d.tracks.push_back(t);
            trackLines.push_back(lineNo);
        } else if (!key.empty()) {
            return bad(lineNo, "unknown line '" + key.substr(0, 40) + "'");
        }
        if (in.fail()) return bad(lineNo, "a number is missing or out of range");
    }
    if (impossible) *impossible = true;
    // Only a BD-RE is formatted to a size of its own: without its spare areas.
    if (d.formattedBlocks != 0 &&
        (d.info().hostFormat != 0x30 || d.formattedBlocks != d.info().rawCapacity || !d.formatted))
        return bad(lineNo, "a formatted size the medium cannot have");
    if (d.kind != MediumKind::None && d.extent > d.end())
        return bad(lineNo, "the written extent runs past the capacity");
    size_t at = 0;
    const std::string trackFault = CheckTracks(d, &at);
    if (!trackFault.empty())
        return bad(at < trackLines.size() ? trackLines[at] : lineNo, trackFault);
    if (impossible) *impossible = false;
    *out = d;
    return true;
}

}  // namespace kv::dev
