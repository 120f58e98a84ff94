#include "engine/image/SystemArea.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "engine/image/Compilation.h"
#include "engine/image/IsoRecords.h"
#include "engine/image/Layout.h"
#include "engine/image/RockRidge.h"
#include "engine/image/StreamParts.h"
#include "engine/udf/Udf.h"
#include "platform/kernel/Text.h"

namespace {

constexpr uint8_t kVdBootRecord = 0;
constexpr uint8_t kVdPrimary = 1;
constexpr uint8_t kVdSupplementary = 2;
constexpr uint8_t kVdTerminator = 255;

// El Torito: the boot record volume descriptor and the boot catalog's first two
// entries, as byte offsets (El Torito 1.0, sections 2.0 to 2.3).
namespace boot_record {
constexpr size_t kBootSystemId = 7;     // after type, "CD001" and version
constexpr size_t kCatalogPointer = 71;  // first sector of the boot catalog, little-endian
}  // namespace boot_record
namespace boot_catalog {
// Validation entry.
constexpr size_t kHeaderId = 0;
constexpr size_t kPlatformId = 1;
constexpr size_t kChecksum = 28;  // the entry's sixteen 16-bit words sum to zero
constexpr size_t kKey55 = 30;
constexpr size_t kKeyAA = 31;
constexpr size_t kEntryBytes = 32;
// Initial/default entry, right after it.
constexpr size_t kBootIndicator = kEntryBytes + 0;
constexpr size_t kMediaType = kEntryBytes + 1;
constexpr size_t kLoadSegment = kEntryBytes + 2;
constexpr size_t kSectorCount = kEntryBytes + 6;
constexpr size_t kLoadRba = kEntryBytes + 8;
}  // namespace boot_catalog

// The Joliet descriptor records at most this many characters of the label and of
// the publisher's address.
constexpr size_t kJolietLabelChars = 16;
constexpr size_t kJolietPublisherChars = 32;

// A zeroed buffer for the leading structures. With many directories it reaches
// tens of megabytes (every directory takes at least one sector in each tree);
// asking for huge pages before the first touch spares the page faults that
// otherwise cost more than writing the structures.
// Null when memory is short.
std::unique_ptr<uint8_t[]> ZeroedBuffer(size_t bytes) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
    if (!buffer) return buffer;
    constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer.get());
    const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    std::memset(buffer.get(), 0, bytes);
    return buffer;
}

// The next `count` bytes of the buffer (zero since allocation), or null when they
// do not fit.
uint8_t* Reserve(ImageContext* ctx, uint32_t count) {
    if (!ctx->systemArea || ctx->systemAreaBytes > ctx->systemAreaCapacity ||
        count > ctx->systemAreaCapacity - ctx->systemAreaBytes) {
        return nullptr;
    }
    uint8_t* at = ctx->systemArea.get() + ctx->systemAreaBytes;
    ctx->systemAreaBytes += count;
    return at;
}

uint8_t* ReserveSectors(ImageContext* ctx, uint32_t sectors) {
    return Reserve(ctx, sectors * kSectorSize);
}

// Zero sectors up to image sector `sector`.
bool PadToSector(ImageContext* ctx, uint32_t sector) {
    uint32_t at = ctx->systemAreaBytes / kSectorSize;
    if (at > sector) return false;
    return sector == at || ReserveSectors(ctx, sector - at) != nullptr;
}

void PutAsciiUpper(uint8_t* dest, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        dest[i] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
}

// Text, then spaces to the field's width; letters a-z upper-cased.
void PutSpacePaddedUpper(uint8_t* dest, size_t width, std::string_view text) {
    std::memset(dest, ' ', width);
    PutAsciiUpper(dest, text.substr(0, width));
}

void PutDescriptorHeader(uint8_t* d, uint8_t type) {
    d[iso_vd::kType] = type;
    std::memcpy(d + iso_vd::kStandardId, "CD001", 5);
    d[iso_vd::kVersion] = 1;
}

// The fields the primary, enhanced and Joliet descriptors share: volume space
// size, set size, sequence number, block size, path tables, root record, dates
// and the file structure version.
void PutVolumeFields(const ImageContext* ctx, uint8_t* d, uint32_t pathTableSize, uint32_t tableL,
                     uint32_t tableM, const DirNode* root, bool joliet,
                     const uint8_t volumeDate[17]) {
    using namespace iso_vd;
    const uint32_t base = ctx->sessionStartLba;
    PutBoth32(d + kSpaceSize, base + ctx->imageSectors);
    PutBoth16(d + kSetSize, 1);
    PutBoth16(d + kSequenceNumber, 1);
    PutBoth16(d + kBlockSize, kSectorSize);
    PutBoth32(d + kPathTableSize, pathTableSize);
    PutLe32(d + kPathTableL, base + tableL);
    PutBe32(d + kPathTableM, base + tableM);

    IsoDirRecord rootRecord;
    rootRecord.extent = base + (joliet ? ctx->jolietDirStart + root->jolietSector
                                       : ctx->isoDirStart + root->isoSector);
    rootRecord.length = joliet ? root->jolietSize : root->isoSize;
    rootRecord.flags = kIsoFlagDirectory;
    static const uint8_t kSelf = 0;
    rootRecord.identifier = &kSelf;
    rootRecord.identifierBytes = 1;
    WriteIsoDirRecord(d + kRootRecord, rootRecord);

    std::memcpy(d + kCreationDate, volumeDate, kDateBytes);
    std::memcpy(d + kModificationDate, volumeDate, kDateBytes);
    d[kStructureVersion] = 1;
}

// The primary volume descriptor; the enhanced one differs in its type and file
// structure version.
void WritePrimaryDescriptor(const ImageContext* ctx, uint8_t* d, const uint8_t volumeDate[17]) {
    using namespace iso_vd;
    PutDescriptorHeader(d, kVdPrimary);
    std::memset(d + kSystemId, ' ', kIdBytes);
    PutSpacePaddedUpper(d + kVolumeId, kIdBytes,
                        std::string_view(ctx->volumeLabel, strnlen(ctx->volumeLabel, kIdBytes)));
    PutVolumeFields(ctx, d, ctx->isoPathTableSize, ctx->isoPathTableL, ctx->isoPathTableM,
                    ctx->root, false, volumeDate);
    // Bytes 88-119 stay zero: this field of the primary descriptor is unused, and
    // readers take a UCS-2 escape sequence there ("%/@") for a sign of Joliet
    // level 1.
    std::memset(d + kVolumeSetId, ' ', kLongIdBytes);
    PutSpacePaddedUpper(d + kPublisherId, kLongIdBytes, kPublisherWebAddress);
    std::memset(d + kPreparerId, ' ', kLongIdBytes);
    std::memset(d + kApplicationId, ' ', kLongIdBytes);
    std::memset(d + kCopyrightFile, ' ', 3 * kFileIdBytes);  // copyright, abstract, bibliography
    // Eight blanks at byte 1024, 141 bytes into the application use field.
    std::memset(d + kApplicationUse + 141, ' ', 8);
}

// The enhanced volume descriptor of ISO 9660:1999: a supplementary descriptor of
// version 2 (byte 6) with file structure version 2, describing the same tree. Like
// the primary one it carries no escape sequences: readers take a supplementary
// descriptor with a UCS-2 escape for a Joliet one, and would read the 8-bit names
// as UCS-2.
void WriteEnhancedDescriptor(const ImageContext* ctx, uint8_t* d, const uint8_t volumeDate[17]) {
    WritePrimaryDescriptor(ctx, d, volumeDate);
    d[iso_vd::kType] = kVdSupplementary;
    d[iso_vd::kVersion] = 2;
    d[iso_vd::kStructureVersion] = 2;
}

void WriteJolietDescriptor(const ImageContext* ctx, uint8_t* d, const uint8_t volumeDate[17]) {
    PutDescriptorHeader(d, kVdSupplementary);
    std::u16string_view label(ctx->volumeLabelW,
                              std::min(kv::os::WideLength(ctx->volumeLabelW), size_t{32}));
    PutUcs2(d + iso_vd::kVolumeId, label.substr(0, kJolietLabelChars));
    PutVolumeFields(ctx, d, ctx->jolietPathTableSize, ctx->jolietPathTableL, ctx->jolietPathTableM,
                    ctx->root, true, volumeDate);
    std::memcpy(d + iso_vd::kEscapeSequences, ctx->escapeLevel3, iso_vd::kEscapeSequenceBytes);
    std::u16string publisher;
    for (const char* p = kPublisherWebAddress; *p && publisher.size() < kJolietPublisherChars;
         ++p) {
        publisher += static_cast<char16_t>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    }
    PutUcs2(d + iso_vd::kPublisherId, publisher);
}

void WriteBootRecord(const ImageContext* ctx, uint8_t* d) {
    PutDescriptorHeader(d, kVdBootRecord);
    static const char kBootSystem[] = "EL TORITO SPECIFICATION";
    std::memcpy(d + boot_record::kBootSystemId, kBootSystem, sizeof kBootSystem - 1);
    PutLe32(d + boot_record::kCatalogPointer, ctx->sessionStartLba + ctx->bootCatalogSector);
}

// The El Torito boot catalog: a validation entry (whose sixteen 16-bit words sum
// to zero) and the initial/default entry for the boot image.
void WriteBootCatalog(const ImageContext* ctx, uint8_t* d) {
    using namespace boot_catalog;
    if (!HasBootImage(ctx)) {
        // The imported session's catalog, as it was: its entries point at
        // boot images that stay where they are on the disc.
        std::memcpy(d, ctx->keptBootCatalog.data(),
                    std::min<size_t>(ctx->keptBootCatalog.size(), kSectorSize));
        return;
    }
    d[kHeaderId] = 1;
    d[kPlatformId] = 0;  // 80x86
    d[kKey55] = 0x55;
    d[kKeyAA] = 0xAA;
    uint32_t sum = 0;
    for (size_t i = 0; i < kEntryBytes; i += 2) sum += d[i] | d[i + 1] << 8;
    PutLe16(d + kChecksum, (0x10000 - (sum & 0xFFFF)) & 0xFFFF);

    uint8_t media = 0;  // no emulation
    switch (ctx->bootImageSize) {
        case 1228800:
            media = 1;
            break;  // 1.2 MB diskette
        case 1474560:
            media = 2;
            break;  // 1.44 MB diskette
        case 2949120:
            media = 3;
            break;  // 2.88 MB diskette
        default:
            break;
    }
    d[kBootIndicator] = 0x88;  // bootable
    d[kMediaType] = media;
    PutLe16(d + kLoadSegment, 0);  // the default (0x7C0)
    // Virtual 512-byte sectors loaded: the whole 2048-byte image without
    // emulation, the boot sector of a diskette image.
    PutLe16(d + kSectorCount, media == 0 ? 4 : 1);
    PutLe32(d + kLoadRba, ctx->sessionStartLba + ctx->bootImageSector);
}

bool WritePathTable(ImageContext* ctx, bool joliet, bool bigEndian) {
    const uint32_t size = joliet ? ctx->jolietPathTableSize : ctx->isoPathTableSize;
    uint8_t* table = ReserveSectors(ctx, SectorCount(size));
    if (!table) return false;
    const uint32_t dirStart =
        ctx->sessionStartLba + (joliet ? ctx->jolietDirStart : ctx->isoDirStart);
    uint32_t at = 0;
    uint8_t id[256];
    for (size_t i = 0; i < ctx->pathTableDirs.size(); ++i) {
        const DirNode* d = ctx->pathTableDirs[i];
        size_t n;
        if (i == 0) {
            id[0] = 0;  // the root's identifier is the byte 0
            n = 1;
        } else if (joliet) {
            n = PutUcs2(id, JolietDirIdentifier(ctx, d));
        } else {
            std::string_view name = IsoDirIdentifier(d);
            std::memcpy(id, name.data(), name.size());
            n = name.size();
        }
        const uint32_t extent = dirStart + (joliet ? d->jolietSector : d->isoSector);
        const uint16_t parent = i == 0 ? 1 : d->parent->number;
        if (at + PathTableRecordLength(n) > size) return false;
        at += WritePathTableRecord(table + at, id, n, extent, parent, bigEndian);
    }
    return true;
}

// One directory's extent in either tree: ".", "..", then a record per entry (a
// multi-extent file gets one per extent), none crossing a sector boundary.
//
// With Rock Ridge (`rr`, ISO 9660 tree only) every record carries its System
// Use field, and the continuation areas go into `areas`. `extent` holds the
// directory's size in zeros.
bool WriteDirectory(const ImageContext* ctx, const DirNode* dir, bool joliet, RockRidgeTree* rr,
                    std::vector<uint8_t>* areas, uint8_t* extent) {
    const uint32_t size = joliet ? dir->jolietSize : dir->isoSize;
    const uint32_t base = ctx->sessionStartLba;
    const uint32_t dirStart = base + (joliet ? ctx->jolietDirStart : ctx->isoDirStart);
    auto dirExtent = [&](const DirNode* d) {
        return dirStart + (joliet ? d->jolietSector : d->isoSector);
    };
    auto dirSize = [&](const DirNode* d) { return joliet ? d->jolietSize : d->isoSize; };

    SystemUse su;
    // Attaches the System Use field `su` holds to `rec` and keeps its
    // continuation area; false when the area lies outside the areas' sectors.
    auto attach = [&](IsoDirRecord* rec) {
        rec->systemUse = su.bytes;
        rec->systemUseBytes = su.length;
        if (su.areaBytes == 0) return true;
        if (su.areaOffset + su.areaBytes > areas->size()) return false;
        std::memcpy(areas->data() + su.areaOffset, su.area, su.areaBytes);
        return true;
    };

    IsoDirRecord r;
    r.flags = kIsoFlagDirectory;
    static const uint8_t kDot[2] = {0, 1};
    r.identifierBytes = 1;
    r.extent = dirExtent(dir);
    r.length = dirSize(dir);
    r.identifier = &kDot[0];
    if (rr) {
        rr->Self(dir, &su);
        if (!attach(&r)) return false;
    }
    uint32_t dots = WriteIsoDirRecord(extent, r);
    const DirNode* parent = dir->parent ? dir->parent : dir;
    r.extent = dirExtent(parent);
    r.length = dirSize(parent);
    r.identifier = &kDot[1];
    if (rr) {
        rr->Parent(dir, &su);
        if (!attach(&r)) return false;
    }
    dots += WriteIsoDirRecord(extent + dots, r);

    IsoRecordPacker packer(dots);
    uint8_t id[kIsoMaxIdentifierBytes];
    for (const FileNode* e = dir->children; e; e = e->next) {
        IsoDirRecord rec;
        IsoRecordingDate(e->modified, ctx->tzOffset, rec.date);
        if (joliet) {
            rec.identifierBytes = PutUcs2(id, JolietIdentifier(ctx, e));
        } else {
            std::string_view name = IsoFileIdentifier(e);
            PutAsciiUpper(id, name);
            rec.identifierBytes = name.size();
        }
        rec.identifier = id;
        const uint8_t hidden = (e->attributes & kv::os::kAttrHidden) ? kIsoFlagHidden : 0;
        const uint32_t fixedBytes = IsoRecordLength(rec.identifierBytes);
        uint32_t length = fixedBytes;

        if (e->directory) {
            rec.flags = kIsoFlagDirectory | hidden;
            rec.extent = dirExtent(e->directory);
            rec.length = dirSize(e->directory);
            if (rr) {
                rr->Entry(e, fixedBytes, true, &su);
                if (!attach(&rec)) return false;
                length += su.length;
            }
            uint32_t at = packer.Place(length);
            if (at + length > size) return false;
            WriteIsoDirRecord(extent + at, rec);
            continue;
        }
        uint32_t first = 0;
        if (e->size != 0) first = e->imported ? e->extent : base + ctx->dataStart + e->extent;
        const uint32_t count = IsoExtentCount(e->size);
        uint64_t left = e->size;
        for (uint32_t k = 0; k < count; ++k) {
            const bool last = k + 1 == count;
            rec.flags = hidden | (last ? 0 : kIsoFlagMultiExtent);
            rec.extent = e->size ? first + k * kIsoMaxExtentSectors : 0;
            rec.length = static_cast<uint32_t>(last ? left : kIsoMaxExtentBytes);
            left -= rec.length;
            length = fixedBytes;
            if (rr) {
                rr->Entry(e, fixedBytes, k == 0, &su);
                if (!attach(&rec)) return false;
                length += su.length;
            }
            uint32_t at = packer.Place(length);
            if (at + length > size) return false;
            WriteIsoDirRecord(extent + at, rec);
        }
    }
    return true;
}

// The UDF volume structures between the terminator and the path tables, at the
// sectors the layout gave them.
bool WriteUdfVolumeStructures(ImageContext* ctx) {
    struct Block {
        uint32_t sector, sectors;
        void (*write)(ImageContext*, uint8_t*);
    };
    const Block blocks[] = {
        {ctx->udfVrsStart, kUdfRecognitionSectors, UdfWriteRecognitionSequence},
        {ctx->udfMainVdsStart, kUdfVolumeDescriptorSectors, UdfWriteVolumeDescriptors},
        {ctx->udfIntegrityStart, kUdfIntegritySectors, UdfWriteIntegrity},
        {ctx->udfAnchorSector, 1,
         [](ImageContext* c, uint8_t* dest) { UdfWriteAnchor(c, c->udfAnchorSector, dest); }},
        {ctx->udfFileSetSector, kUdfFileSetSectors, UdfWriteFileSet},
    };
    for (const Block& b : blocks) {
        if (!PadToSector(ctx, b.sector)) return false;
        uint8_t* dest = ReserveSectors(ctx, b.sectors);
        if (!dest) return false;
        b.write(ctx, dest);
    }
    return true;
}

bool WriteLeadingStructures(ImageContext* ctx) {
    const bool boot = HasBootCatalog(ctx);
    const bool joliet = ctx->joliet != 0;
    if (!ReserveSectors(ctx, kIsoSystemAreaSectors)) return false;

    // One reading of the clock for every descriptor, so that they agree.
    uint8_t volumeDate[17];
    IsoVolumeDate(kv::os::FileTimeToCalendar(ImageNow(ctx)), volumeDate);

    uint8_t* d = ReserveSectors(ctx, 1);
    if (!d) return false;
    WritePrimaryDescriptor(ctx, d, volumeDate);
    if (boot) {
        if (!(d = ReserveSectors(ctx, 1))) return false;
        WriteBootRecord(ctx, d);
    }
    if (ctx->longNames) {
        if (!(d = ReserveSectors(ctx, 1))) return false;
        WriteEnhancedDescriptor(ctx, d, volumeDate);
    }
    if (joliet) {
        if (!(d = ReserveSectors(ctx, 1))) return false;
        WriteJolietDescriptor(ctx, d, volumeDate);
    }
    if (!(d = ReserveSectors(ctx, 1))) return false;
    PutDescriptorHeader(d, kVdTerminator);

    if (ctx->udfBridge && !WriteUdfVolumeStructures(ctx)) return false;

    if (!PadToSector(ctx, ctx->isoPathTableL) || !WritePathTable(ctx, false, false) ||
        !WritePathTable(ctx, false, true)) {
        return false;
    }
    if (joliet && (!WritePathTable(ctx, true, false) || !WritePathTable(ctx, true, true))) {
        return false;
    }
    // The directories follow right behind: LeadingStructureStream makes them.
    return ctx->systemAreaBytes == uint64_t(ctx->isoDirStart) * kSectorSize;
}

// The rest of the leading structures, made as the stream reaches them: every
// ISO 9660 directory, the Rock Ridge continuation areas, every Joliet
// directory, the boot catalog and the zeros up to LeadingSectors(). One piece
// (a directory, the areas, the catalog) is held at a time; the continuation
// areas are filled while the ISO 9660 directories are made and held until
// they follow them.
class DirectoryStream : public SectorSource {
public:
    explicit DirectoryStream(ImageContext* ctx)
        : ctx_(ctx),
          head_(std::move(ctx->systemArea), ctx->systemAreaBytes),
          remaining_(uint64_t(LeadingSectors(ctx)) * kSectorSize) {
        ctx->systemAreaBytes = 0;
        if (ctx->rockRidge) {
            rr_ = std::make_unique<RockRidgeTree>(ctx);
            areas_.assign(size_t(ctx->rockRidgeAreaSectors) * kSectorSize, 0);
        }
    }
    uint64_t Remaining() const override { return remaining_; }
    // A read fails only when the tree no longer matches its layout.
    int32_t ReadFailure() const override { return kErrorNotPrepared; }
    bool ReadSectors(uint8_t* dest, uint32_t n, uint32_t* error) override {
        while (n > 0) {
            uint32_t took;
            if (head_.Remaining() > 0) {
                took = static_cast<uint32_t>(std::min<uint64_t>(n, head_.Remaining()));
                head_.ReadSectors(dest, took, error);
            } else {
                if (at_ == piece_.size() && !NextPiece()) {
                    *error = 0;
                    return false;
                }
                took = static_cast<uint32_t>(std::min<size_t>(n, piece_.size() - at_));
                std::memcpy(dest, piece_.data() + at_, took);
                at_ += took;
            }
            dest += took;
            n -= took;
            remaining_ -= std::min<uint64_t>(took, remaining_);
        }
        return true;
    }

private:
    // Makes the next piece; false when there is none or it does not match
    // the layout.
    bool NextPiece() {
        at_ = 0;
        const std::vector<DirNode*>& dirs = ctx_->dirs;
        if (stage_ == kIso && next_ == dirs.size()) {
            // The continuation areas follow the ISO 9660 directories.
            if (rr_ && rr_->AreaSectors() != ctx_->rockRidgeAreaSectors) return false;
            rr_.reset();
            piece_ = std::move(areas_);
            stage_ = ctx_->joliet ? kJoliet : kCatalog;
            next_ = 0;
            if (!piece_.empty()) return true;
        }
        if (stage_ == kJoliet && next_ == dirs.size()) stage_ = kCatalog;
        if (stage_ == kIso || stage_ == kJoliet) {
            const DirNode* d = dirs[next_++];
            const bool joliet = stage_ == kJoliet;
            piece_.assign(joliet ? d->jolietSize : d->isoSize, 0);
            return WriteDirectory(ctx_, d, joliet, rr_.get(), &areas_, piece_.data());
        }
        if (stage_ == kCatalog) {
            stage_ = kPadding;
            if (HasBootCatalog(ctx_)) {
                piece_.assign(kSectorSize, 0);
                WriteBootCatalog(ctx_, piece_.data());
                return true;
            }
        }
        // Zeros up to the end; none when the structures already reach it.
        piece_.assign(static_cast<size_t>(remaining_), 0);
        return remaining_ > 0;
    }

    enum Stage { kIso, kJoliet, kCatalog, kPadding };
    ImageContext* ctx_;
    MemorySectors head_;  // what BuildSystemArea built
    uint64_t remaining_;
    Stage stage_ = kIso;
    size_t next_ = 0;  // the next directory of ctx->dirs
    std::unique_ptr<RockRidgeTree> rr_;
    std::vector<uint8_t> areas_;
    std::vector<uint8_t> piece_;
    size_t at_ = 0;  // bytes of piece_ read
};

}  // namespace

int AppendToSystemArea(ImageContext* ctx, const void* bytes, uint32_t count) {
    uint8_t* dest = Reserve(ctx, count);
    if (!dest) return 0;
    if (count) std::memcpy(dest, bytes, count);
    return 1;
}

std::unique_ptr<SectorSource> LeadingStructureStream(ImageContext* ctx) {
    return std::make_unique<DirectoryStream>(ctx);
}

int BuildSystemArea(ImageContext* ctx) {
    if (!ctx->layoutValid) {
        ctx->lastError = kErrorNotPrepared;
        return 0;
    }
    // Only the structures before the directories are held in memory; the
    // directories, the boot image, the UDF file structures and the file data
    // that follow are made as they are streamed.
    ctx->systemAreaCapacity = ctx->isoDirStart * kSectorSize;
    ctx->systemArea = ZeroedBuffer(ctx->systemAreaCapacity);
    ctx->systemAreaBytes = 0;
    if (!ctx->systemArea || !WriteLeadingStructures(ctx)) {
        // Memory is short, or the tree no longer matches its layout.
        ctx->systemArea.reset();
        ctx->systemAreaBytes = 0;
        ctx->systemAreaCapacity = 0;
        ctx->lastError = kErrorNotPrepared;
        return 0;
    }
    return 1;
}
