#include "engine/image/RockRidge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/image/Compilation.h"
#include "engine/image/IsoRecords.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

namespace {

// The extension the ER entry names: RRIP 1.12.
constexpr std::string_view kErIdentifier = "IEEE_P1282";
constexpr std::string_view kErDescriptor =
    "THE IEEE P1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS.";
constexpr std::string_view kErSource =
    "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, USA FOR THE P1282 "
    "SPECIFICATION.";

constexpr uint32_t kRecordMax = 255;  // a directory record's length byte
constexpr uint32_t kCeBytes = susp::kCeBytes;
constexpr uint32_t kPxBytes = susp::kPxBytes;  // PX with the serial number (RRIP 1.12)
constexpr uint32_t kTfBytes =
    susp::kTfStamps + 3 * iso_record::kRecordingDateBytes;  // modify, access, attribute change
constexpr uint32_t kNmPiece = 250;                          // name bytes in one NM entry at most
constexpr uint8_t kTfModifyAccessChange = susp::kTfModify | susp::kTfAccess | susp::kTfChange;

// Default modes for entries that carry none of their own: readable by all,
// folders searchable.
constexpr uint32_t kDefaultFileMode = S_IFREG | 0444;
constexpr uint32_t kDefaultDirMode = S_IFDIR | 0555;

// SUSP entries of one record, one after the other: room for the longest name
// and link text the compilation takes (at most 1,906 bytes, which also leaves
// them one continuation area within a sector).
struct Entries {
    uint8_t bytes[2048];
    uint32_t length = 0;

    uint8_t* Add(char a, char b, uint32_t size) {
        uint8_t* e = bytes + length;
        std::memset(e, 0, size);
        e[susp::kSignature] = static_cast<uint8_t>(a);
        e[susp::kSignature + 1] = static_cast<uint8_t>(b);
        e[susp::kLength] = static_cast<uint8_t>(size);
        e[susp::kVersion] = 1;
        length += size;
        return e;
    }
};

void PutSp(Entries* out) {
    uint8_t* e = out->Add('S', 'P', susp::kSpBytes);
    e[susp::kSpCheck] = 0xBE;
    e[susp::kSpCheck + 1] = 0xEF;
    e[susp::kSpSkip] = 0;  // no bytes skipped before the entries of a record
}

void PutEr(Entries* out) {
    using namespace susp;
    const uint32_t size =
        kErTexts + uint32_t(kErIdentifier.size() + kErDescriptor.size() + kErSource.size());
    uint8_t* e = out->Add('E', 'R', size);
    e[kErIdentifierLength] = static_cast<uint8_t>(kErIdentifier.size());
    e[kErDescriptorLength] = static_cast<uint8_t>(kErDescriptor.size());
    e[kErSourceLength] = static_cast<uint8_t>(kErSource.size());
    e[kErVersion] = 1;
    uint8_t* p = e + kErTexts;
    for (std::string_view s : {kErIdentifier, kErDescriptor, kErSource}) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
}

void PutNm(Entries* out, std::string_view name) {
    do {
        const size_t n = std::min<size_t>(name.size(), kNmPiece);
        uint8_t* e = out->Add('N', 'M', static_cast<uint32_t>(susp::kNmName + n));
        e[susp::kNmFlags] = n < name.size() ? 1 : 0;  // 1: the name goes on in the next NM
        std::memcpy(e + susp::kNmName, name.data(), n);
        name.remove_prefix(n);
    } while (!name.empty());
}

// The text of a symbolic link as SL component records: "/" at the start is the
// root, "." and ".." the current and parent folder, a run of slashes separates
// like one. The records fill SL entries one after the other, each but the last
// flagged to go on in the next. A name that does not fit into what is left of
// an entry goes on in a record of the next (flagged to continue): some readers
// (libarchive) drop the separator where an entry ends between two names, so an
// entry ends inside a name wherever one has a character to spare.
void PutSl(Entries* out, std::string_view text) {
    using namespace susp;
    uint8_t* sl = nullptr;    // the SL entry being filled
    uint8_t* last = nullptr;  // its last component record
    auto room = [&]() -> uint32_t { return sl ? kRecordMax - sl[kLength] : 0; };
    // Appends a record of `flags` with as much of `piece` as the entry holds
    // and returns the bytes of `piece` it took.
    auto put = [&](uint8_t flags, std::string_view piece) -> uint32_t {
        const uint32_t n = std::min<uint32_t>(uint32_t(piece.size()), room() - kComponentText);
        last = out->bytes + out->length;
        last[kComponentFlags] =
            static_cast<uint8_t>(flags | (n < piece.size() ? kComponentContinue : 0));
        last[kComponentLength] = static_cast<uint8_t>(n);
        if (n) std::memcpy(last + kComponentText, piece.data(), n);
        out->length += kComponentText + n;
        sl[kLength] = static_cast<uint8_t>(sl[kLength] + kComponentText + n);
        return n;
    };
    // A record that needs `least` bytes, in a new entry when this one has fewer.
    auto record = [&](uint8_t flags, std::string_view piece, uint32_t least) -> uint32_t {
        if (room() < least) {
            // An entry that would end between two names ends inside the last
            // one instead when it has a character to spare.
            char moved = 0;
            if (last && last[kComponentFlags] == 0 && last[kComponentLength] >= 2) {
                moved = static_cast<char>(last[kComponentText + last[kComponentLength] - 1]);
                last[kComponentFlags] = kComponentContinue;
                last[kComponentLength] = static_cast<uint8_t>(last[kComponentLength] - 1);
                out->length -= 1;
                sl[kLength] = static_cast<uint8_t>(sl[kLength] - 1);
            }
            if (sl) sl[kSlFlags] |= kSlContinue;
            sl = out->Add('S', 'L', kSlComponents);
            if (moved) put(0, std::string_view(&moved, 1));
        }
        return put(flags, piece);
    };
    if (text.front() == '/') record(kComponentRoot, {}, kComponentText);
    while (!text.empty()) {
        const size_t slash = text.find('/');
        std::string_view name = text.substr(0, slash);
        text.remove_prefix(slash == std::string_view::npos ? text.size() : slash + 1);
        if (name.empty()) continue;
        if (name == ".") {
            record(kComponentCurrent, {}, kComponentText);
        } else if (name == "..") {
            record(kComponentParent, {}, kComponentText);
        } else {
            while (!name.empty()) name.remove_prefix(record(0, name, kComponentText + 1));
        }
    }
}

void PutAttributes(Entries* out, const RockRidgeTree::Attributes& a) {
    using namespace susp;
    constexpr size_t kStamp = iso_record::kRecordingDateBytes;
    uint8_t* px = out->Add('P', 'X', kPxBytes);
    PutBoth32(px + kPxMode, a.mode);
    PutBoth32(px + kPxLinks, a.links);
    PutBoth32(px + kPxUid, a.uid);
    PutBoth32(px + kPxGid, a.gid);
    PutBoth32(px + kPxSerial, a.serial);
    uint8_t* tf = out->Add('T', 'F', kTfBytes);
    tf[kTfFlags] = kTfModifyAccessChange;
    std::memcpy(tf + kTfStamps, a.modify, kStamp);
    std::memcpy(tf + kTfStamps + kStamp, a.access, kStamp);
    std::memcpy(tf + kTfStamps + 2 * kStamp, a.change, kStamp);
}

void UtcDate(uint64_t fileTime, uint8_t out[7]) {
    IsoRecordingDate(kv::os::FileTimeToCalendar(fileTime), 0, out);
}

}  // namespace

RockRidgeTree::RockRidgeTree(const ImageContext* ctx)
    : ctx_(ctx), nextSerial_(static_cast<uint32_t>(ctx->dirs.size()) + 1) {
    for (const DirNode* d : ctx->dirs) {
        uint32_t subdirectories = 0;
        for (const FileNode* e = d->children; e; e = e->next) {
            if (!e->directory) continue;
            entryOf_[e->directory] = e;
            ++subdirectories;
        }
        subdirectories_[d] = subdirectories;
    }
    const kv::os::PosixStatus* root = ctx->posix.Find(ctx->root);
    // A reproducible image dates its root by the epoch: a folder's change time
    // tells when it was checked out, not what it holds.
    UtcDate(root && ctx->sourceDateEpoch < 0 ? root->changeTime : ImageNow(ctx), rootTime_);
}

// Attributes with a default `mode`, all three times `modify`, and what was kept
// of the source of `node` (mode, owner, group, access and change times) over
// them.
RockRidgeTree::Attributes RockRidgeTree::Kept(const void* node, uint32_t mode, uint32_t links,
                                              uint32_t serial, const uint8_t* modify) const {
    Attributes a{};
    a.mode = mode;
    a.links = links;
    a.serial = serial;
    std::memcpy(a.modify, modify, 7);
    std::memcpy(a.access, modify, 7);
    std::memcpy(a.change, modify, 7);
    if (const kv::os::PosixStatus* p = ctx_->posix.Find(node)) {
        a.mode = p->mode;
        a.uid = p->uid;
        a.gid = p->gid;
        // A reproducible image records the modification time for all three:
        // reading a tree changes its access times, and copying it the change
        // times, not what it holds.
        if (ctx_->sourceDateEpoch < 0) {
            Date(p->accessTime, a.access);
            Date(p->changeTime, a.change);
        }
    }
    return a;
}

const ImageContext::CarriedRockRidge* RockRidgeTree::Carried(const FileNode* f) const {
    if (ctx_->carriedRockRidge.empty()) return nullptr;
    auto it = ctx_->carriedRockRidge.find(f);
    return it == ctx_->carriedRockRidge.end() ? nullptr : &it->second;
}

void RockRidgeTree::Date(uint64_t fileTime, uint8_t out[7]) const {
    const uint64_t second = fileTime / kv::os::kTicksPerSecond;
    KeptDate* kept = nullptr;
    for (KeptDate& d : dates_)
        if (d.second == second) kept = &d;
    if (!kept) {
        kept = &dates_[nextDate_];
        nextDate_ ^= 1;
        kept->second = second;
        UtcDate(second * kv::os::kTicksPerSecond, kept->date);
    }
    std::memcpy(out, kept->date, 7);
}

RockRidgeTree::Attributes RockRidgeTree::DirAttributes(const DirNode* dir) const {
    auto sub = subdirectories_.find(dir);
    const uint32_t links = 2 + (sub != subdirectories_.end() ? sub->second : 0);
    uint8_t modify[7];
    auto entry = entryOf_.find(dir);
    if (entry != entryOf_.end()) {
        IsoRecordingDate(entry->second->modified, ctx_->tzOffset, modify);
    } else {
        std::memcpy(modify, rootTime_, 7);
    }
    return Kept(dir, kDefaultDirMode, links, dir->number, modify);
}

void RockRidgeTree::Self(const DirNode* dir, SystemUse* out) {
    Entries e;
    const bool root = dir == ctx_->root;
    if (root) PutSp(&e);
    PutAttributes(&e, DirAttributes(dir));
    if (root) PutEr(&e);
    Pack(e.bytes, e.length, kIsoDotRecordBytes, out);
}

void RockRidgeTree::Parent(const DirNode* dir, SystemUse* out) {
    Entries e;
    PutAttributes(&e, DirAttributes(dir->parent ? dir->parent : dir));
    Pack(e.bytes, e.length, kIsoDotRecordBytes, out);
}

void RockRidgeTree::Entry(const FileNode* f, uint32_t base, bool firstExtent, SystemUse* out) {
    Entries e;
    if (f->directory) {
        PutAttributes(&e, DirAttributes(f->directory));
    } else {
        if (firstExtent) ++nextSerial_;
        uint8_t modify[7];
        IsoRecordingDate(f->modified, ctx_->tzOffset, modify);
        const ImageContext::CarriedRockRidge* carried = Carried(f);
        const uint32_t links = carried && carried->links ? carried->links : 1;
        PutAttributes(&e, Kept(f, kDefaultFileMode, links, nextSerial_ - 1, modify));
    }
    char name[3 * kv::os::kMaxPath];  // a name holds fewer units than kMaxPath
    PutNm(&e, std::string_view(name, kv::os::WideToUtf8(f->NameW(), name, sizeof name)));
    if (!f->directory && !ctx_->linkTexts.empty()) {
        auto link = ctx_->linkTexts.find(f);
        if (link != ctx_->linkTexts.end()) PutSl(&e, link->second);
    }
    // The entries of a carried-over file's old record that it is read by, as
    // they were.
    if (const ImageContext::CarriedRockRidge* carried = f->directory ? nullptr : Carried(f)) {
        std::memcpy(e.bytes + e.length, carried->entries.data(), carried->entries.size());
        e.length += static_cast<uint32_t>(carried->entries.size());
    }
    Pack(e.bytes, e.length, base, out);
}

uint32_t RockRidgeTree::EntryLength(const FileNode* f, uint32_t base, bool firstExtent) {
    const bool link = !f->directory && !ctx_->linkTexts.empty() && ctx_->linkTexts.count(f);
    if (!link && (f->directory || !Carried(f))) {
        // PX, TF and the name's NM entries, as Entry puts them.
        char name[3 * kv::os::kMaxPath];
        size_t left = kv::os::WideToUtf8(f->NameW(), name, sizeof name);
        uint32_t length = kPxBytes + kTfBytes;
        do {
            const size_t n = std::min<size_t>(left, kNmPiece);
            length += uint32_t(susp::kNmName + n);
            left -= n;
        } while (left > 0);
        length += length & 1;
        if (length <= kRecordMax - base) {  // no continuation area (Pack)
            if (!f->directory && firstExtent) ++nextSerial_;
            return length;
        }
    }
    SystemUse su;
    Entry(f, base, firstExtent, &su);
    return su.length;
}

// Puts the entries into the record when they fit; else as many whole entries
// as leave room for a CE entry, and the rest into a continuation area. A
// record's length stays even: a zero byte after the last entry when needed.
void RockRidgeTree::Pack(const uint8_t* entries, uint32_t length, uint32_t base, SystemUse* out) {
    const uint32_t room = kRecordMax - base;
    out->areaBytes = 0;
    if (length + (length & 1) <= room) {
        std::memcpy(out->bytes, entries, length);
        out->length = length;
        if (length & 1) out->bytes[out->length++] = 0;
        return;
    }
    uint32_t kept = 0;
    while (kept < length) {
        const uint32_t n = entries[kept + susp::kLength];
        if (kept + n + kCeBytes + 1 > room) break;
        kept += n;
    }
    const uint32_t rest = length - kept;
    // The area stays inside one sector.
    if (areaEnd_ % kSectorSize + rest > kSectorSize)
        areaEnd_ += kSectorSize - areaEnd_ % kSectorSize;
    out->areaOffset = areaEnd_;
    out->areaBytes = rest;
    areaEnd_ += rest;
    std::memcpy(out->area, entries + kept, rest);

    std::memcpy(out->bytes, entries, kept);
    uint8_t* ce = out->bytes + kept;
    std::memset(ce, 0, kCeBytes);
    ce[susp::kSignature] = 'C';
    ce[susp::kSignature + 1] = 'E';
    ce[susp::kLength] = kCeBytes;
    ce[susp::kVersion] = 1;
    PutBoth32(ce + susp::kCeBlock,
              ctx_->sessionStartLba + ctx_->rockRidgeAreaStart + out->areaOffset / kSectorSize);
    PutBoth32(ce + susp::kCeOffset, out->areaOffset % kSectorSize);
    PutBoth32(ce + susp::kCeLength, rest);
    out->length = kept + kCeBytes;
    if (out->length & 1) out->bytes[out->length++] = 0;
}

uint32_t RockRidgeDirectorySectors(RockRidgeTree& rr, const DirNode* dir) {
    SystemUse su;
    rr.Self(dir, &su);
    uint32_t dots = kIsoDotRecordBytes + su.length;
    rr.Parent(dir, &su);
    dots += kIsoDotRecordBytes + su.length;
    IsoRecordPacker packer(dots);
    for (const FileNode* e = dir->children; e; e = e->next) {
        const uint32_t base = IsoEntryRecordLength(nullptr, e, false);
        const uint32_t records = IsoEntryRecordCount(e);
        for (uint32_t k = 0; k < records; ++k) packer.Place(base + rr.EntryLength(e, base, k == 0));
    }
    return packer.Sectors();
}
