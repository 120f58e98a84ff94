// The walk of one old directory tree declared in SessionImportTree.h.
#include "engine/image/SessionImportTree.h"

#include <algorithm>
#include <cstring>

#include "engine/drive/TraceLog.h"
#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/IsoRecords.h"
#include "engine/image/RockRidge.h"
#include "platform/kernel/ByteOrder.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

using kv::os::GetLe32;
using namespace old_session;

namespace {

// Continuation areas followed for one record at most; names and areas beyond
// this are not looked at (a loop of areas ends here too).
constexpr int kMaxContinuations = 16;
// Bytes of old System Use entries carried into a new record at most (a ZF and
// a PN entry take 36).
constexpr size_t kMaxCarriedBytes = 64;

}  // namespace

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
        if (!read_(extent + i, sector.data())) {
            TraceLine("Import: directory sector %u of %s unreadable\n", extent + i, where.c_str());
            continue;
        }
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
    if (!read_(block, continuation_.data())) return nullptr;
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
                rr->links = GetLe32(e + kPxLinks);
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
            } else if ((is("ZF") && n >= kZfBytes) || (is("PN") && n >= kPnBytes)) {
                if (is("ZF")) rr->compressed = true;
                if (rr->carried.size() + n <= kMaxCarriedBytes)
                    rr->carried.append(reinterpret_cast<const char*>(e), n);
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
    if (rr.compressed && !ctx_->rockRidge) {
        // Only a Rock Ridge record can say that the data is compressed: any
        // other would show the compressed bytes as the file's content.
        TraceLine("Import: stopped (\"%s\" in %s is stored compressed)\n", Printable(name).c_str(),
                  Printable(DirectoryPath(target)).c_str());
        ctx_->importRefusal = u"The file \"" + DirectoryPath(target) + name +
                              u"\" on the disc is stored compressed (zisofs): a new session "
                              u"without Rock Ridge would show its compressed bytes; import it "
                              u"with Rock Ridge on";
        refused_ = true;
        stopped_ = true;
        return;
    }
    if ((flags & kIsoFlagMultiExtent) || pieces.open) {
        AddPiece(name, identifier, extent, length, rec + iso_record::kRecordingDate,
                 !(flags & kIsoFlagMultiExtent), rr, target);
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
    KeepFileStatus(EnterFile(name, ShortName(name, identifier), extent, length,
                             rec + iso_record::kRecordingDate, target),
                   rr);
}

// The POSIX attributes an old Rock Ridge tree gave an entry, kept for the new
// session's Rock Ridge entries.
void TreeImport::KeepStatus(const void* node, const RockRidge& rr) {
    if (!node || !rr.hasStatus || !ctx_->rockRidge) return;
    ctx_->posix.Set(node, rr.status);
}

// A carried-over file's attributes, its hard-link count and the entries it is
// read by (ZF, PN); nothing for an entry of the compilation that stayed.
void TreeImport::KeepFileStatus(FileNode* file, const RockRidge& rr) {
    if (!file || !file->carried) return;
    KeepStatus(file, rr);
    if (ctx_->rockRidge && (!rr.carried.empty() || rr.links > 1))
        ctx_->carriedRockRidge[file] = {rr.carried, rr.links > 1 ? rr.links : 0, rr.compressed};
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
                          const RockRidge& rr, DirNode* target) {
    Pieces& p = pieces_.back();
    if (!p.open) {
        p = Pieces{};
        p.open = true;
        p.rr = rr;  // the first record's attributes are the file's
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
    KeepFileStatus(EnterFile(name, p.shortName, p.firstExtent, p.size, p.date, target), p.rr);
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
