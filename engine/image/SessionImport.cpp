#include "engine/image/SessionImport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/drive/DeviceContext.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/IsoRecords.h"
#include "engine/image/RockRidge.h"
#include "platform/kernel/ByteOrder.h"
#include "platform/kernel/FileFind.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

using kv::os::GetLe32;

namespace {

// The volume descriptors of a session lie in its blocks 16 to 31.
constexpr uint32_t kFirstDescriptor = kIsoSystemAreaSectors;
constexpr uint32_t kLastDescriptor = 31;

// The root directory record's fields in a volume descriptor.
constexpr size_t kRootExtent = iso_vd::kRootRecord + iso_record::kExtent;
constexpr size_t kRootLength = iso_vd::kRootRecord + iso_record::kDataLength;

// Directory record fields.
constexpr uint32_t kRecordHeaderBytes = iso_record::kIdentifier;  // fields before the identifier
constexpr uint32_t kMinRecordBytes = kIsoDotRecordBytes;  // header and a one-byte identifier

// Continuation areas followed for one record at most; names and areas beyond
// this are not looked at (a loop of areas ends here too).
constexpr int kMaxContinuations = 16;
// Bytes of a Rock Ridge name collected at most; a longer one is refused as an
// entry name anyway (too long).
constexpr size_t kMaxRockRidgeName = 1024;

// The compilation cannot hold more entries than this; a tree that fits it has
// no more directory sectors than entries (every sector holds a record).
constexpr uint32_t kMaxDirectorySectors = uint32_t(kMaxFileNodes) + uint32_t(kMaxDirNodes);

std::string Printable(std::u16string_view name) {
    std::u16string s(name);
    for (auto& c : s)
        if (c < 0x20 || c == 0x7F) c = u'?';
    return kv::os::WideToAnsi(s);
}

// A recorded date (bytes 18-24 of a directory record) as a file time. The date
// is local time of the zone whose offset from UTC (15-minute units, east
// positive) byte 24 holds; an offset outside -48..52 counts as 0. Fields out of
// their ranges are held to them.
uint64_t RecordedFileTime(const uint8_t* d) {
    const int64_t year = 1900 + d[0];
    const int64_t month = std::clamp<int>(d[1], 1, 12);
    const int64_t day = std::clamp<int>(d[2], 1, 31);
    const int64_t hour = std::min<int>(d[3], 23);
    const int64_t minute = std::min<int>(d[4], 59);
    const int64_t second = std::min<int>(d[5], 59);
    int64_t offset = static_cast<int8_t>(d[6]);
    if (offset < -48 || offset > 52) offset = 0;

    // Days since 1970-01-01 of a proleptic Gregorian date.
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = y / 400;  // years here are positive
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;

    const int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offset * 15 * 60;
    return kv::os::UnixToFileTime(unix, 0);
}

// A name that cannot be an entry of the compilation: empty, "." or "..", or
// holding a path separator or a control character.
bool UsableName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    // A Rock Ridge name may be longer than an entry's record holds.
    if (name.size() >= size_t(kv::os::kMaxPath)) return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/') return false;
    }
    return true;
}

// Where a directory record's System Use field starts: after the identifier and
// the pad byte that keeps it at an even offset.
uint32_t SystemUseStart(const uint8_t* rec) {
    const uint32_t m = rec[iso_record::kIdentifierLength];
    return kRecordHeaderBytes + m + (m % 2 == 0 ? 1 : 0);
}

// A tree that uses the System Use Sharing Protocol (Rock Ridge) starts the
// System Use field of its root's "." record with an SP entry: bytes BE EF,
// then how many bytes every other record's field skips. That count, or -1
// when `dot` has no SP entry.
int SharingProtocolSkip(const uint8_t* dot) {
    using namespace susp;
    const uint32_t len = dot[iso_record::kLength];
    const uint32_t su = SystemUseStart(dot);
    if (len < kMinRecordBytes || su + kSpBytes > len) return -1;
    const uint8_t* sp = dot + su;
    if (sp[kSignature] != 'S' || sp[kSignature + 1] != 'P' || sp[kLength] < kSpBytes ||
        sp[kSpCheck] != 0xBE || sp[kSpCheck + 1] != 0xEF)
        return -1;
    return sp[kSpSkip];
}

// What the Rock Ridge entries of one directory record say.
struct RockRidge {
    std::string name;        // NM: the name's bytes (UTF-8 on Linux)
    bool hasName = false;    // an NM entry named the record
    bool relocated = false;  // RE: a directory moved here, listed where CL points
    bool childLink = false;  // CL: this file record stands for the directory at `child`
    uint32_t child = 0;
    bool hasStatus = false;  // PX, and the times of TF when it has them
    kv::os::PosixStatus status;
    bool isLink = false;  // SL: a symbolic link holding `link`
    std::string link;
    bool linkSlash = false;  // the next component of `link` follows a '/'

    // The component records of one SL entry (`e`, `n` bytes) added to `link`.
    void AddLinkComponents(const uint8_t* e, uint32_t n) {
        using namespace susp;
        isLink = true;
        for (uint32_t q = kSlComponents; q + kComponentText <= n;) {
            const uint8_t flags = e[q + kComponentFlags];
            const uint32_t len = e[q + kComponentLength];
            if (q + kComponentText + len > n || link.size() > kMaxRockRidgeName * 4) break;
            if (linkSlash) link += '/';
            linkSlash = true;
            if (flags & kComponentRoot) {
                link += '/';
                linkSlash = false;
            } else if (flags & kComponentCurrent) {
                link += '.';
            } else if (flags & kComponentParent) {
                link += "..";
            } else {
                link.append(reinterpret_cast<const char*>(e + q + kComponentText), len);
                linkSlash = !(flags & kComponentContinue);  // goes on in the next record
            }
            q += kComponentText + len;
        }
    }
};

// Walks the directories of one old tree into the compilation.
class TreeImport {
public:
    // `ucs2`: identifiers are UCS-2 (Joliet); `rockRidge`: the tree may carry
    // Rock Ridge names (a tree with 8-bit identifiers).
    TreeImport(ImageContext* ctx, bool ucs2, bool rockRidge, uint32_t discEnd)
        : ctx_(ctx),
          dev_(ctx->device),
          ucs2_(ucs2),
          rockRidge_(rockRidge),
          discEnd_(discEnd),
          budget_(std::min(discEnd, kMaxDirectorySectors)) {}

    // Imports the directory at `extent` of `length` bytes into `target`.
    void Directory(uint32_t extent, uint32_t length, DirNode* target, int depth);

    // Usable entries the tree held (entered, or met an entry of that name).
    uint32_t Entries() const { return entries_; }
    // Whether the tree held more folders than the compilation can: the import
    // stopped, and a session made from it would hide the rest.
    bool TooManyFolders() const { return tooManyFolders_; }

private:
    // The records of a file that several records describe (multi-extent), while
    // they are collected.
    struct Pieces {
        bool open = false;
        std::u16string name;
        uint32_t firstExtent = 0;
        uint64_t nextExtent = 0;
        uint64_t size = 0;
        bool contiguous = true;
        uint8_t date[7] = {};
        std::u16string shortName;
    };

    void Records(const uint8_t* sector, uint32_t p, DirNode* target, int depth);
    void Record(const uint8_t* rec, DirNode* target, int depth);
    std::u16string Identifier(const uint8_t* id, uint32_t m) const;
    void FindSharingProtocol(const uint8_t* dot);
    void ReadRockRidge(const uint8_t* rec, RockRidge* rr);
    const uint8_t* ContinuationSector(uint32_t block);
    std::u16string ShortName(const std::u16string& name, const std::u16string& identifier);
    void AddPiece(const std::u16string& name, const std::u16string& identifier, uint32_t extent,
                  uint32_t length, const uint8_t* date, bool last, DirNode* target);
    void DropPieces(DirNode* target);
    FileNode* EnterFile(const std::u16string& name, const std::u16string& shortName,
                        uint32_t extent, uint64_t size, const uint8_t* date, DirNode* target);
    void KeepStatus(const void* node, const RockRidge& rr);

    ImageContext* ctx_;
    DeviceContext* dev_;
    bool ucs2_;
    bool rockRidge_;
    int suspSkip_ = -1;  // bytes before the entries of a System Use field; -1: no SUSP
    uint32_t discEnd_;   // first block past the disc's data
    uint32_t budget_;    // directory and continuation sectors still to be read
    uint32_t entries_ = 0;
    bool stopped_ = false;
    bool tooManyFolders_ = false;
    std::vector<uint8_t> continuation_;  // the last continuation sector read
    uint32_t continuationBlock_ = UINT32_MAX;
    std::unordered_set<uint32_t> entered_;    // directory extents imported so far
    std::vector<Pieces> pieces_;              // one per directory level being imported
    std::vector<kv::os::ShortNamer> namers_;  // likewise: the short names given there
};

void TreeImport::Directory(uint32_t extent, uint32_t length, DirNode* target, int depth) {
    if (stopped_) return;
    const std::string where = TraceLogOpen() ? Printable(DirectoryPath(target)) : std::string();
    if (depth > kMaxImportDepth) {
        TraceLine("Import: skipping directory %s (deeper than %d levels)\n", where.c_str(),
                  kMaxImportDepth);
        return;
    }
    if (extent >= discEnd_) {
        TraceLine("Import: skipping directory %s (block %u past the disc's end %u)\n",
                  where.c_str(), extent, discEnd_);
        return;
    }
    // A directory already imported (a loop back to one on the current path, or
    // a second record pointing at it) is not entered again.
    if (!entered_.insert(extent).second) {
        TraceLine("Import: skipping directory %s (block %u already imported)\n", where.c_str(),
                  extent);
        return;
    }
    // Length 0: not known yet; the directory's "." record tells it.
    const bool sizeFromDot = length == 0;
    uint32_t sectors = sizeFromDot ? 1 : SectorCount(length);
    auto holdToDisc = [&] {
        if (sectors > discEnd_ - extent) {
            TraceLine("Import: directory %s cut to the disc's end (%u of %u sectors)\n",
                      where.c_str(), discEnd_ - extent, sectors);
            sectors = discEnd_ - extent;
        }
    };
    holdToDisc();

    pieces_.emplace_back();
    namers_.emplace_back();
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t i = 0; i < sectors && !stopped_; ++i) {
        if (budget_ == 0) {
            TraceLine("Import: stopped (more directory sectors than the disc can hold)\n");
            stopped_ = true;
            break;
        }
        --budget_;
        // A sector that cannot be read is passed over: the buffer still holds
        // another sector (perhaps of another directory).
        if (!Read10(dev_, extent + i, 1, ctx_->sectorBuffer.get())) {
            TraceLine("Import: directory sector %u of %s unreadable\n", extent + i, where.c_str());
            continue;
        }
        std::memcpy(sector.data(), ctx_->sectorBuffer.get(), kSectorSize);
        uint32_t p = 0;
        if (i == 0 && sizeFromDot && sector[iso_record::kLength] >= kMinRecordBytes) {
            sectors = std::max<uint32_t>(
                1, SectorCount(GetLe32(sector.data() + iso_record::kDataLength)));
            holdToDisc();
        }
        if (i == 0) {
            // The root's "." record tells whether the tree uses the System Use
            // Sharing Protocol (Rock Ridge).
            if (depth == 0 && rockRidge_) FindSharingProtocol(sector.data());
            // The first two records are "." and "..".
            for (int dot = 0; dot < 2 && p < kSectorSize; ++dot) {
                const uint32_t len = sector[p + iso_record::kLength];
                if (len < kMinRecordBytes || p + len > kSectorSize) {
                    p = kSectorSize;
                    break;
                }
                p += len;
            }
        }
        Records(sector.data(), p, target, depth);
    }
    DropPieces(target);
    pieces_.pop_back();
    namers_.pop_back();
}

void TreeImport::Records(const uint8_t* sector, uint32_t p, DirNode* target, int depth) {
    // While a record header still fits into the sector.
    while (p + kRecordHeaderBytes < kSectorSize && !stopped_) {
        const uint32_t len = sector[p + iso_record::kLength];
        if (len == 0) return;  // no more records in this sector
        if (len < kMinRecordBytes || p + len > kSectorSize) {
            TraceLine("Import: bad record length %u at byte %u of a directory sector of %s\n", len,
                      p, Printable(DirectoryPath(target)).c_str());
            return;
        }
        Record(sector + p, target, depth);
        p += len;
    }
}

std::u16string TreeImport::Identifier(const uint8_t* id, uint32_t m) const {
    std::u16string name;
    if (ucs2_) {
        // UCS-2, high byte first; the version suffix from ';' on goes.
        for (uint32_t i = 0; i + 1 < m; i += 2) {
            const char16_t c = static_cast<char16_t>(id[i] << 8 | id[i + 1]);
            if (c == u';') break;
            name += c;
        }
    } else {
        // A version suffix (";1") goes.
        uint32_t n = m;
        while (n > 0 && id[n - 1] >= '0' && id[n - 1] <= '9') --n;
        if (n > 0 && n < m && id[n - 1] == ';') m = n - 1;
        char16_t buf[kv::os::kMaxPath];
        size_t units =
            kv::os::AnsiToWide(reinterpret_cast<const char*>(id), m, buf, kv::os::kMaxPath - 1);
        name.assign(buf, units);
    }
    return name;
}

// The root's "." record tells whether the tree uses the sharing protocol.
void TreeImport::FindSharingProtocol(const uint8_t* dot) {
    suspSkip_ = SharingProtocolSkip(dot);
    if (suspSkip_ >= 0) TraceLine("Import: the tree carries Rock Ridge entries\n");
}

// One continuation sector, read once for the records that share it.
const uint8_t* TreeImport::ContinuationSector(uint32_t block) {
    if (block == continuationBlock_) return continuation_.data();
    if (block >= discEnd_ || budget_ == 0) return nullptr;
    --budget_;
    continuation_.resize(kSectorSize);
    continuationBlock_ = UINT32_MAX;
    if (!Read10(dev_, block, 1, ctx_->sectorBuffer.get())) return nullptr;
    std::memcpy(continuation_.data(), ctx_->sectorBuffer.get(), kSectorSize);
    continuationBlock_ = block;
    return continuation_.data();
}

// Collects the NM, PX, TF, SL, RE and CL entries of a record's System Use field and of the
// continuation areas (CE) it leads to, each area within its sector and the
// disc, at most kMaxContinuations of them.
void TreeImport::ReadRockRidge(const uint8_t* rec, RockRidge* rr) {
    using namespace susp;
    const uint32_t len = rec[iso_record::kLength];
    uint32_t start = SystemUseStart(rec) + uint32_t(suspSkip_);
    if (start >= len) return;
    const uint8_t* area = rec + start;
    uint32_t size = len - start;
    for (int hops = 0;; ++hops) {
        bool more = false;
        uint32_t ceBlock = 0, ceOffset = 0, ceLength = 0;
        for (uint32_t p = 0; p + kHeaderBytes <= size;) {
            const uint8_t* e = area + p;
            const uint32_t n = e[kLength];
            if (n < kHeaderBytes || p + n > size) break;
            auto is = [e](const char* signature) {
                return e[kSignature] == signature[0] && e[kSignature + 1] == signature[1];
            };
            if (is("NM") && n >= kNmName && !(e[kNmFlags] & 0x06)) {
                // Flag bits 1 and 2 mean "." and ".."; bit 0 that more follows.
                const size_t room =
                    kMaxRockRidgeName - std::min(kMaxRockRidgeName, rr->name.size());
                rr->name.append(reinterpret_cast<const char*>(e + kNmName),
                                std::min<size_t>(n - kNmName, room));
                rr->hasName = true;
            } else if (is("CE") && n >= kCeBytes) {
                ceBlock = GetLe32(e + kCeBlock);
                ceOffset = GetLe32(e + kCeOffset);
                ceLength = GetLe32(e + kCeLength);
                more = true;
            } else if (is("PX") && n >= kPxOldBytes) {
                rr->hasStatus = true;
                rr->status.mode = GetLe32(e + kPxMode);
                rr->status.uid = GetLe32(e + kPxUid);
                rr->status.gid = GetLe32(e + kPxGid);
            } else if (is("TF") && n >= kTfStamps && !(e[kTfFlags] & kTfLongForm)) {
                // Short-form times, one per flag bit from bit 0: creation,
                // modification, access, attribute change.
                constexpr uint32_t kStamp = iso_record::kRecordingDateBytes;
                uint32_t at = kTfStamps;
                for (int bit = 0; bit < 4 && at + kStamp <= n; ++bit) {
                    if (!(e[kTfFlags] & (1 << bit))) continue;
                    if (bit == 2) rr->status.accessTime = RecordedFileTime(e + at);
                    if (bit == 3) rr->status.changeTime = RecordedFileTime(e + at);
                    at += kStamp;
                }
            } else if (is("SL") && n >= kSlComponents) {
                rr->AddLinkComponents(e, n);
            } else if (is("RE")) {
                rr->relocated = true;
            } else if (is("CL") && n >= kClBytes) {
                rr->childLink = true;
                rr->child = GetLe32(e + kClBlock);
            } else if (is("ST")) {
                break;
            }
            p += n;
        }
        if (!more) return;
        if (hops + 1 >= kMaxContinuations) {
            TraceLine("Import: more than %d continuation areas for one record\n",
                      kMaxContinuations);
            return;
        }
        const uint8_t* sector = nullptr;
        if (ceOffset < kSectorSize && ceLength <= kSectorSize - ceOffset)
            sector = ContinuationSector(ceBlock);
        if (!sector) {
            TraceLine("Import: continuation area at block %u (+%u, %u bytes) not readable\n",
                      ceBlock, ceOffset, ceLength);
            return;
        }
        area = sector + ceOffset;
        size = ceLength;
    }
}

void TreeImport::Record(const uint8_t* rec, DirNode* target, int depth) {
    const uint32_t len = rec[iso_record::kLength];
    const uint32_t m = rec[iso_record::kIdentifierLength];
    if (kRecordHeaderBytes + m > len) {
        TraceLine("Import: skipping a record of %s (identifier of %u bytes in a record of %u)\n",
                  Printable(DirectoryPath(target)).c_str(), m, len);
        return;
    }
    const uint8_t* id = rec + kRecordHeaderBytes;
    // "." and ".." wherever they are.
    if (m == 1 && (id[0] == 0 || id[0] == 1)) return;

    const uint8_t flags = rec[iso_record::kFlags];
    uint32_t extent = GetLe32(rec + iso_record::kExtent);
    uint32_t length = GetLe32(rec + iso_record::kDataLength);
    bool isDir = (flags & kIsoFlagDirectory) != 0;
    std::u16string name;
    RockRidge rr;
    if (suspSkip_ >= 0) ReadRockRidge(rec, &rr);
    if (rr.relocated) return;  // listed where its CL entry stands
    if (rr.childLink) {
        // A directory moved elsewhere (too deep for ISO 9660): this record
        // stands in for it. Its size comes from its own "." record.
        isDir = true;
        extent = rr.child;
        length = 0;
    }
    // The record's own identifier, and in a tree of 8-bit identifiers the
    // ISO 9660 name the old session gave the entry.
    std::u16string identifier = Identifier(id, m);
    // A file without extension is shown without the dot that ISO 9660 names
    // (and older sessions of this program in Joliet) put after it.
    if (!isDir && identifier.size() > 1 && identifier.back() == u'.' && identifier != u"..")
        identifier.pop_back();
    name = rr.hasName ? kv::os::Utf8ToWide(rr.name) : identifier;
    if (ucs2_) identifier.clear();  // a Joliet name is no ISO 9660 name

    Pieces& pieces = pieces_.back();
    if (pieces.open && (isDir || name != pieces.name)) DropPieces(target);

    if (!UsableName(name)) {
        TraceLine("Import: skipping \"%s\" in %s (not a usable name)\n", Printable(name).c_str(),
                  Printable(DirectoryPath(target)).c_str());
        return;
    }
    if (ctx_->fileCount >= kMaxFileNodes) {
        TraceLine("Import: stopped (the compilation is full)\n");
        stopped_ = true;
        return;
    }
    ++entries_;

    if (isDir) {
        kv::os::FindDataW r{};
        r.attributes = kv::os::kAttrDirectory;
        r.lastWriteTime = RecordedFileTime(rec + iso_record::kRecordingDate);
        std::memcpy(r.name, name.data(), name.size() * sizeof(char16_t));
        const std::u16string shortName = ShortName(name, identifier);
        std::memcpy(r.shortName, shortName.data(), shortName.size() * sizeof(char16_t));
        if (DirNode* sub = EnsureDirectory(ctx_, target, r)) {
            KeepStatus(sub, rr);
            Directory(extent, length, sub, depth + 1);
        } else if (ctx_->dirCount >= kMaxDirNodes) {
            // Leaving the folder out would hide it, and all it holds, in the
            // next session: the import fails instead.
            TraceLine("Import: stopped (more than %d folders)\n", kMaxDirNodes);
            ctx_->nameRefusal = u"the disc holds more folders than a new session can list (" +
                                kv::os::Utf8ToWide(std::to_string(kMaxDirNodes)) +
                                u"): it would hide the rest";
            tooManyFolders_ = true;
            stopped_ = true;
        }
        return;
    }
    if ((flags & kIsoFlagMultiExtent) || pieces.open) {
        AddPiece(name, identifier, extent, length, rec + iso_record::kRecordingDate,
                 !(flags & kIsoFlagMultiExtent), target);
        return;
    }
    if (rr.isLink && ctx_->rockRidge) {
        // A symbolic link stays one; without Rock Ridge it is the empty file
        // the other trees show.
        kv::os::FindDataW r{};
        r.lastWriteTime = RecordedFileTime(rec + iso_record::kRecordingDate);
        std::memcpy(r.name, name.data(), name.size() * sizeof(char16_t));
        const std::u16string shortName = ShortName(name, identifier);
        std::memcpy(r.shortName, shortName.data(), shortName.size() * sizeof(char16_t));
        if (!AddLinkNode(ctx_, target, r, rr.link, rr.hasStatus ? &rr.status : nullptr))
            TraceLine("Import: skipping the symbolic link \"%s\" in %s\n", Printable(name).c_str(),
                      Printable(DirectoryPath(target)).c_str());
        return;
    }
    KeepStatus(EnterFile(name, ShortName(name, identifier), extent, length,
                         rec + iso_record::kRecordingDate, target),
               rr);
}

// The POSIX attributes an old Rock Ridge tree gave an entry, kept for the new
// session's Rock Ridge entries.
void TreeImport::KeepStatus(const void* node, const RockRidge& rr) {
    if (!node || !rr.hasStatus || !ctx_->rockRidge) return;
    ctx_->posix.Set(node, rr.status);
}

// The short name a carried-over entry gets in the new ISO 9660 tree, by the rule
// of a folder listing: the name the old tree recorded when that is a valid 8.3
// name not taken yet, else nothing when the long name is one itself, else a
// numbered BASE~N.EXT. Entries taken in the old tree's order get the numbers a
// folder listing of the same names gave them. Empty: the long name serves.
std::u16string TreeImport::ShortName(const std::u16string& name, const std::u16string& identifier) {
    kv::os::ShortNamer& namer = namers_.back();
    const std::string old = kv::os::WideToUtf8(identifier);
    if (!old.empty() && kv::os::IsValidShortName(old) && namer.Take(old)) return identifier;
    const std::string utf8 = kv::os::WideToUtf8(name);
    const std::string made = namer.Next(utf8);
    if (made.empty()) {
        namer.Take(utf8);
        return std::u16string();
    }
    return kv::os::Utf8ToWide(made);
}

// A file of 4 GiB or more has several records of its name, each but the last
// flagged multi-extent. It is entered once, as one file from its first extent,
// when its pieces follow one another on the disc (as the layout writes them
// again); otherwise it cannot be described from one extent and is skipped.
void TreeImport::AddPiece(const std::u16string& name, const std::u16string& identifier,
                          uint32_t extent, uint32_t length, const uint8_t* date, bool last,
                          DirNode* target) {
    Pieces& p = pieces_.back();
    if (!p.open) {
        p = Pieces{};
        p.open = true;
        p.name = name;
        p.shortName = ShortName(name, identifier);
        p.firstExtent = extent;
        p.nextExtent = extent;
        std::memcpy(p.date, date, sizeof p.date);
    }
    if (extent != p.nextExtent) p.contiguous = false;
    if (!last && (length == 0 || length % kSectorSize != 0)) p.contiguous = false;
    p.size += length;
    p.nextExtent = uint64_t(extent) + length / kSectorSize;
    if (!last) return;

    p.open = false;
    if (!p.contiguous) {
        TraceLine("Import: skipping \"%s\" in %s (its extents do not follow one another)\n",
                  Printable(name).c_str(), Printable(DirectoryPath(target)).c_str());
        return;
    }
    EnterFile(name, p.shortName, p.firstExtent, p.size, p.date, target);
}

void TreeImport::DropPieces(DirNode* target) {
    Pieces& p = pieces_.back();
    if (!p.open) return;
    p.open = false;
    TraceLine("Import: skipping \"%s\" in %s (its last extent is missing)\n",
              Printable(p.name).c_str(), Printable(DirectoryPath(target)).c_str());
}

FileNode* TreeImport::EnterFile(const std::u16string& name, const std::u16string& shortName,
                                uint32_t extent, uint64_t size, const uint8_t* date,
                                DirNode* target) {
    const uint64_t sectors = (size + kSectorSize - 1) / kSectorSize;
    if (size == 0) {
        extent = 0;  // no data: nothing to keep on the disc
    } else if (extent == 0 || uint64_t(extent) + sectors > discEnd_) {
        // Extent 0 would make it a new file with no source; past the end there
        // is no data to keep.
        TraceLine("Import: skipping \"%s\" in %s (blocks %u+%llu outside the disc)\n",
                  Printable(name).c_str(), Printable(DirectoryPath(target)).c_str(), extent,
                  static_cast<unsigned long long>(sectors));
        return nullptr;
    }
    kv::os::FindDataW r{};
    r.lastWriteTime = RecordedFileTime(date);
    r.sizeHigh = static_cast<uint32_t>(size >> 32);
    r.sizeLow = static_cast<uint32_t>(size);
    std::memcpy(r.name, name.data(), name.size() * sizeof(char16_t));
    std::memcpy(r.shortName, shortName.data(), shortName.size() * sizeof(char16_t));
    return ::AddNode(ctx_, target, r, nullptr, extent, 1);
}

// The first block past the recorded data as the drive reports it: the end of
// the disc's last track, or of the one before when the last is the blank
// (invisible) track of an appendable disc; 0 when it cannot be told.
uint32_t DiscEnd(DeviceContext* dev) {
    if (!ReadDiscInformation(dev, dev->discInfo, sizeof dev->discInfo)) return 0;
    uint32_t track = LastTrackOfLastSession(dev);
    if (!ReadTrackInformation(dev, track)) return 0;
    const bool blank = (dev->trackInfo[6] & 0x40) != 0;
    if (blank && track > 1 && !ReadTrackInformation(dev, track - 1)) return 0;
    const uint32_t size = TrackSize(dev);
    if (size == 0 || size == 0xFFFFFFFF) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(TrackStart(dev)) + size, UINT32_MAX));
}

// How far the old tree may reach: the volume's size as its descriptor records it
// (every block of the volume, counted from block 0, lies below it), held to the
// disc's end.
uint32_t TreeLimit(const uint8_t* descriptor, uint32_t discEnd) {
    uint32_t limit = UINT32_MAX;
    if (uint32_t volume = GetLe32(descriptor + iso_vd::kSpaceSize)) limit = volume;
    if (discEnd) limit = std::min(limit, discEnd);
    return limit;
}

void ListDirectory(const DirNode* dir, int level, std::string& out) {
    for (const FileNode* e = dir->children; e; e = e->next) {
        out.append(size_t(level) * 3, ' ');
        out += Printable(e->NameW());
        out += '\n';
        if (e->directory) ListDirectory(e->directory, level + 1, out);
    }
}

// The diagnostic listing of the whole compilation on standard output.
void ListCompilation(ImageContext* ctx) {
    std::string out;
    ListDirectory(ctx->root, 0, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Escape sequences of UCS-2 levels 1 to 3 at bytes 88-90.
bool IsJolietDescriptor(const uint8_t* d) {
    const uint8_t* e = d + iso_vd::kEscapeSequences;
    return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

// Whether a tree's root starts with the SP entry of the sharing protocol.
bool RootHasRockRidge(DeviceContext* dev, const uint8_t* descriptor, uint32_t limit) {
    const uint32_t root = GetLe32(descriptor + kRootExtent);
    std::vector<uint8_t> sector(kSectorSize);
    return root < limit && Read10(dev, root, 1, sector.data()) &&
           SharingProtocolSkip(sector.data()) >= 0;
}

enum class TrackImport { kNoDescriptor, kEmpty, kImported, kTooManyFolders };

// Finds the session's volume descriptors and imports one tree: the Joliet
// tree; without one (or when it lists nothing) the primary tree with its Rock
// Ridge names, a supplementary tree of 8-bit names (long-names mode), or the
// primary tree by its ISO 9660 names, whichever is there first in that order.
TrackImport ImportFromTrack(ImageContext* ctx, int session, DirNode* target) {
    DeviceContext* dev = ctx->device;
    if (!ReadTrackInformation(dev, static_cast<uint32_t>(session))) {
        TraceLine("Import: no track information for session %d\n", session);
        return TrackImport::kNoDescriptor;
    }
    const uint32_t start = TrackStart(dev);
    if (start > UINT32_MAX - kLastDescriptor) return TrackImport::kNoDescriptor;
    const uint32_t discEnd = DiscEnd(dev);

    // 0xFF bytes, so that a failed read never looks like a descriptor.
    std::vector<uint8_t> descriptor(kSectorSize, 0xFF), joliet, other, primary;
    uint32_t jolietBlock = 0, otherBlock = 0, primaryBlock = 0;
    // One open handle for the whole scan; the caller's choice afterwards.
    const int32_t closeAfter = dev->closeAfterCommand;
    dev->closeAfterCommand = 0;
    for (uint32_t b = start + kFirstDescriptor; b <= start + kLastDescriptor; ++b) {
        std::fill(descriptor.begin(), descriptor.end(), 0xFF);
        if (!Read10(dev, b, 1, descriptor.data()) ||
            std::memcmp(descriptor.data() + iso_vd::kStandardId, "CD001", 5) != 0)
            continue;
        const uint8_t type = descriptor[iso_vd::kType];
        if (type == 255) break;  // the set's terminator
        if (type == 1 && primary.empty()) {
            primary = descriptor;
            primaryBlock = b;
        } else if (type == 2) {
            // The Joliet descriptor, told by its escape sequence; a session in
            // long-names mode has an enhanced descriptor (8-bit names) before it.
            if (IsJolietDescriptor(descriptor.data())) {
                joliet = descriptor;
                jolietBlock = b;
                break;
            }
            if (other.empty()) {
                other = descriptor;
                otherBlock = b;
            }
        }
    }

    struct Tree {
        const std::vector<uint8_t>* descriptor;
        uint32_t block;
        bool rockRidge;
    };
    std::vector<Tree> trees;
    const bool primaryRockRidge =
        !primary.empty() &&
        RootHasRockRidge(dev, primary.data(), TreeLimit(primary.data(), discEnd));
    // A compilation that writes Rock Ridge takes the old names and attributes
    // from the old Rock Ridge tree.
    if (primaryRockRidge && ctx->rockRidge) trees.push_back({&primary, primaryBlock, true});
    if (!joliet.empty()) trees.push_back({&joliet, jolietBlock, false});
    if (primaryRockRidge && !ctx->rockRidge) trees.push_back({&primary, primaryBlock, true});
    if (!other.empty()) trees.push_back({&other, otherBlock, true});
    if (!primary.empty() && !primaryRockRidge) trees.push_back({&primary, primaryBlock, true});
    dev->closeAfterCommand = closeAfter;
    if (trees.empty()) return TrackImport::kNoDescriptor;

    for (const Tree& tree : trees) {
        const std::vector<uint8_t>& d = *tree.descriptor;
        const uint32_t rootExtent = GetLe32(d.data() + kRootExtent);
        const uint32_t rootLength = GetLe32(d.data() + kRootLength);
        // A supplementary descriptor of version 1 has UCS-2 identifiers.
        const bool ucs2 = d[iso_vd::kType] == 2 && d[iso_vd::kStructureVersion] == 1;
        TraceLine("Import: session %d, descriptor at block %u, root at block %u (%u bytes)\n",
                  session, tree.block, rootExtent, rootLength);
        dev->closeAfterCommand = 0;
        TreeImport walk(ctx, ucs2, tree.rockRidge && !ucs2, TreeLimit(d.data(), discEnd));
        walk.Directory(rootExtent, rootLength, target, 0);
        dev->closeAfterCommand = closeAfter;
        if (walk.TooManyFolders()) return TrackImport::kTooManyFolders;
        if (walk.Entries() > 0) {
            ListCompilation(ctx);
            return TrackImport::kImported;
        }
        TraceLine("Import: the tree of the descriptor at block %u lists nothing\n", tree.block);
    }
    return TrackImport::kEmpty;
}

}  // namespace

// Here, beside the one piece of composition that reads the drive's record: an
// erase is the drive's state.
bool RecordingOrEraseRuns(const ImageContext* ctx) {
    return ctx->recordingState != kStateIdle || ctx->writerThread.Running() ||
           ctx->producerThread.Running() || (ctx->device && ctx->device->eraseState != 0);
}

int ImportSession(ImageContext* ctx, int session, const char16_t* targetPath) {
    if (!ctx) return 0;
    // The compilation must not change while a recording reads it.
    if (RecordingOrEraseRuns(ctx)) return 0;
    DeviceContext* dev = ctx->device;
    ctx->recordingState = kStateImporting;
    if (session == 0 && dev) session = GetSessionCount(dev);
    // Track numbers are 8 bits; session 0 here is a disc without one.
    if (dev && session >= 1 && session <= 255) {
        SetWriteParameters(dev, dev->testWrite, dev->underrunProtection, 0, GetMediaType(dev));
        DirNode* target = LookupDirectory(ctx, targetPath ? targetPath : u"");
        if (!target) target = ctx->root;
        switch (ImportFromTrack(ctx, session, target)) {
            case TrackImport::kEmpty:
                // Volume descriptors but no tree that lists a file or folder: a new
                // session made from this would hide whatever the disc holds.
                ctx->lastError = kErrorNoSessionTree;
                session = -1;
                break;
            case TrackImport::kTooManyFolders:
                // The folder that did not fit is named in the error (10).
                ctx->lastError = kErrorInvalidName;
                session = -1;
                break;
            default:
                break;
        }
    }
    ctx->recordingState = 0;
    return session;
}

int ImportSession(ImageContext* ctx, int session, const char* targetPath) {
    const std::u16string path = targetPath ? kv::os::AnsiToWide(std::string(targetPath)) : u"";
    return ImportSession(ctx, session, path.c_str());
}
