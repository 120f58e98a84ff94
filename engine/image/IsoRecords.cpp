/*
 * Builds the names, sizes and raw bytes that directory records and path tables hold in the ISO
 * 9660 and Joliet trees. The identifier functions choose the name to record, and its length drives
 * both the sizing here and the path table totals in PrepareImage. Joliet names come from
 * ImageContext::jolietNames, so ShortenJolietNames has to run before anything is measured. The
 * writers fill a buffer the caller has made large enough and return the bytes used, so that
 * records can be laid end to end.
 */
#include "engine/image/IsoRecords.h"

#include <cstdio>
#include <cstring>

std::string_view IsoFileIdentifier(const FileNode* entry) {
    return entry->Name().substr(0, kIsoMaxIdentifierBytes);
}

std::string_view IsoDirIdentifier(const DirNode* dir) {
    // Bounded by the array as well as by the stored length, so a name without a terminator is not
    // read past its end.
    size_t n = std::min<size_t>(dir->nameLength, strnlen(dir->name, sizeof(dir->name)));
    return std::string_view(dir->name, n);
}

namespace {
// A name of up to kJolietMaxUnits as it is, else the shorter form kept in
// ImageContext::jolietNames for `node`.
std::u16string_view JolietName(const ImageContext* ctx, const void* node,
                               std::u16string_view name) {
    if (name.size() > kJolietMaxUnits) {
        auto it = ctx->jolietNames.find(node);
        // The view points into the map's own string and lasts only as long as that map entry stays
        // unchanged.
        if (it != ctx->jolietNames.end()) return it->second;
    }
    return name.substr(0, kJolietMaxUnits);
}
}  // namespace

std::u16string_view JolietIdentifier(const ImageContext* ctx, const FileNode* entry) {
    return JolietName(ctx, entry, entry->NameW());
}

std::u16string_view JolietDirIdentifier(const ImageContext* ctx, const DirNode* dir) {
    // Looked up by the directory's own address; ShortenJolietNames stores one form under both the
    // entry and its directory, so path table and directory record agree.
    return JolietName(ctx, dir, dir->NameW());
}

DirectorySectors IsoDirectorySectors(const ImageContext* ctx, const DirNode* dir, bool joliet) {
    IsoRecordPacker iso, jol;
    for (const FileNode* e = dir->children; e; e = e->next) {
        const uint32_t records = IsoEntryRecordCount(e);
        const uint32_t isoLength = IsoEntryRecordLength(ctx, e, false);
        const uint32_t jolietLength = joliet ? IsoEntryRecordLength(ctx, e, true) : 0;
        // Every extent of a large file repeats the whole record. With 46-byte records, 43 fit
        // after the 68 bytes of "." and ".." (2046 of 2048) and the next one opens a second
        // sector.
        for (uint32_t i = 0; i < records; ++i) {
            iso.Place(isoLength);
            if (joliet) jol.Place(jolietLength);
        }
    }
    // An unused packer still reports one sector, hence the explicit 0.
    return {iso.Sectors(), joliet ? jol.Sectors() : 0};
}

uint32_t WriteIsoDirRecord(uint8_t* dest, const IsoDirRecord& r) {
    using namespace iso_record;
    uint32_t length = IsoRecordLength(r.identifierBytes);
    dest[kLength] = static_cast<uint8_t>(length);
    dest[kAttributeLength] = 0;  // no extended attribute record
    PutBoth32(dest + kExtent, r.extent);
    PutBoth32(dest + kDataLength, r.length);
    std::memcpy(dest + kRecordingDate, r.date, kRecordingDateBytes);
    dest[kFlags] = r.flags;
    dest[kFileUnitSize] = 0;
    dest[kInterleaveGap] = 0;
    PutBoth16(dest + kVolumeSequence, 1);
    dest[kIdentifierLength] = static_cast<uint8_t>(r.identifierBytes);
    if (r.identifierBytes) std::memcpy(dest + kIdentifier, r.identifier, r.identifierBytes);
    // The fixed fields take 33 bytes, so an even identifier is the one that needs padding.
    if (r.identifierBytes % 2 == 0) dest[kIdentifier + r.identifierBytes] = 0;
    if (r.systemUseBytes) {
        std::memcpy(dest + length, r.systemUse, r.systemUseBytes);
        length += static_cast<uint32_t>(r.systemUseBytes);
        // System Use data starts after the pad byte, and the length byte set earlier did not count
        // it.
        dest[kLength] = static_cast<uint8_t>(length);
    }
    return length;
}

void IsoRecordingDate(const kv::os::CalendarTime& t, int8_t tzOffset, uint8_t out[7]) {
    // One byte of years since 1900: a time outside 1900-2155 (a zero file time
    // reads as 1601) is kept at the nearest end instead of wrapping around.
    int year = std::clamp(static_cast<int>(t.year), 1900, 2155);
    out[0] = static_cast<uint8_t>(year - 1900);
    out[1] = static_cast<uint8_t>(t.month);
    out[2] = static_cast<uint8_t>(t.day);
    out[3] = static_cast<uint8_t>(t.hour);
    out[4] = static_cast<uint8_t>(t.minute);
    out[5] = static_cast<uint8_t>(t.second);
    out[6] = static_cast<uint8_t>(tzOffset);
}

void IsoVolumeDate(const kv::os::CalendarTime& t, uint8_t out[17]) {
    char digits[17];
    // The limits keep each field to its width, making exactly 16 digits; the terminator fills the
    // 17th byte.
    snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u00", std::min<unsigned>(t.year, 9999),
             t.month % 100u, t.day % 100u, t.hour % 100u, t.minute % 100u, t.second % 100u);
    std::memcpy(out, digits, 16);
    out[16] = 0;  // offset from UTC: the time is UTC
}

size_t PutUcs2(uint8_t* dest, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) PutBe16(dest + 2 * i, text[i]);
    return 2 * text.size();
}

uint32_t WritePathTableRecord(uint8_t* dest, const uint8_t* identifier, size_t n, uint32_t extent,
                              uint16_t parentNumber, bool bigEndian) {
    using namespace iso_path;
    dest[kIdentifierLength] = static_cast<uint8_t>(n);
    dest[kAttributeLength] = 0;  // no extended attribute record
    if (bigEndian) {
        PutBe32(dest + kExtent, extent);
        PutBe16(dest + kParent, parentNumber);
    } else {
        PutLe32(dest + kExtent, extent);
        PutLe16(dest + kParent, parentNumber);
    }
    std::memcpy(dest + kIdentifier, identifier, n);
    // The header here is 8 bytes, so odd identifiers get the pad, the reverse of a directory
    // record: a one-byte root name gives 10 bytes.
    if (n % 2) dest[kIdentifier + n] = 0;
    return PathTableRecordLength(n);
}
