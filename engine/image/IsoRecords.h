// Byte formats shared by the layout and the system-area writer: ISO 9660 number
// fields, directory records and their packing into sectors, path table records,
// and the identifiers each tree records for an entry.
//
// ISO 9660 numbers are "both-endian": the little-endian value immediately
// followed by the big-endian value of the same number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/image/ImageContext.h"
#include "platform/kernel/ByteOrder.h"

// ---- number fields

using kv::os::PutBe16;
using kv::os::PutBe32;
using kv::os::PutLe16;
using kv::os::PutLe32;

inline void PutBoth16(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutBe16(p + 2, v);
}

inline void PutBoth32(uint8_t* p, uint32_t v) {
    PutLe32(p, v);
    PutBe32(p + 4, v);
}

// ---- record layouts
//
// Byte offsets from the start of each record, with the byte positions (BP,
// counted from 1) that ECMA-119 gives them. "both" marks a both-endian field.

// Directory record (ECMA-119 9.1).
namespace iso_record {
inline constexpr size_t kLength = 0;             // BP 1
inline constexpr size_t kAttributeLength = 1;    // BP 2, extended attribute record
inline constexpr size_t kExtent = 2;             // BP 3-10, both
inline constexpr size_t kDataLength = 10;        // BP 11-18, both
inline constexpr size_t kRecordingDate = 18;     // BP 19-25
inline constexpr size_t kFlags = 25;             // BP 26
inline constexpr size_t kFileUnitSize = 26;      // BP 27
inline constexpr size_t kInterleaveGap = 27;     // BP 28
inline constexpr size_t kVolumeSequence = 28;    // BP 29-32, both
inline constexpr size_t kIdentifierLength = 32;  // BP 33
inline constexpr size_t kIdentifier = 33;        // BP 34 on, then a pad byte to an even length
inline constexpr size_t kRecordingDateBytes = 7;
}  // namespace iso_record

// Path table record (ECMA-119 9.4); the L table little-endian, the M table big-endian.
namespace iso_path {
inline constexpr size_t kIdentifierLength = 0;  // BP 1
inline constexpr size_t kAttributeLength = 1;   // BP 2
inline constexpr size_t kExtent = 2;            // BP 3-6
inline constexpr size_t kParent = 6;            // BP 7-8, parent directory number
inline constexpr size_t kIdentifier = 8;        // BP 9 on, then a pad byte to an even length
}  // namespace iso_path

// Volume descriptors (ECMA-119 8.4 primary, 8.5 supplementary and enhanced,
// 8.3 terminator): the fields this image writes.
namespace iso_vd {
inline constexpr size_t kType = 0;                // BP 1
inline constexpr size_t kStandardId = 1;          // BP 2-6, "CD001"
inline constexpr size_t kVersion = 6;             // BP 7
inline constexpr size_t kSystemId = 8;            // BP 9-40
inline constexpr size_t kVolumeId = 40;           // BP 41-72
inline constexpr size_t kSpaceSize = 80;          // BP 81-88, both
inline constexpr size_t kEscapeSequences = 88;    // BP 89-120, supplementary only
inline constexpr size_t kSetSize = 120;           // BP 121-124, both
inline constexpr size_t kSequenceNumber = 124;    // BP 125-128, both
inline constexpr size_t kBlockSize = 128;         // BP 129-132, both
inline constexpr size_t kPathTableSize = 132;     // BP 133-140, both
inline constexpr size_t kPathTableL = 140;        // BP 141-144, little-endian
inline constexpr size_t kPathTableM = 148;        // BP 149-152, big-endian
inline constexpr size_t kRootRecord = 156;        // BP 157-190
inline constexpr size_t kVolumeSetId = 190;       // BP 191-318
inline constexpr size_t kPublisherId = 318;       // BP 319-446
inline constexpr size_t kPreparerId = 446;        // BP 447-574
inline constexpr size_t kApplicationId = 574;     // BP 575-702
inline constexpr size_t kCopyrightFile = 702;     // BP 703-739, then abstract and bibliographic
inline constexpr size_t kFileIdBytes = 37;        // each of those three file identifiers
inline constexpr size_t kCreationDate = 813;      // BP 814-830
inline constexpr size_t kModificationDate = 830;  // BP 831-847
inline constexpr size_t kStructureVersion = 881;  // BP 882
inline constexpr size_t kApplicationUse = 883;    // BP 884-1395
inline constexpr size_t kIdBytes = 32;            // system and volume identifiers
inline constexpr size_t kLongIdBytes = 128;       // volume set .. application identifiers
inline constexpr size_t kDateBytes = 17;
inline constexpr size_t kEscapeSequenceBytes = 32;
}  // namespace iso_vd

// The system area: the sectors before the first volume descriptor.
constexpr uint32_t kIsoSystemAreaSectors = 16;

// ---- multi-extent files
//
// A directory record's data length is 32 bits. A file of 4 GiB or more is
// recorded as several records of the same name, every one but the last flagged
// "multi-extent"; each describes at most kIsoMaxExtentBytes (a whole number of
// sectors) and the extents follow one another on the disc.
constexpr uint32_t kIsoMaxExtentBytes = 0xFFFFF800;
constexpr uint32_t kIsoMaxExtentSectors = kIsoMaxExtentBytes / kSectorSize;

// Directory records a file of `size` bytes needs (1 below 4 GiB).
inline uint32_t IsoExtentCount(uint64_t size) {
    if (size <= 0xFFFFFFFFull) return 1;
    return static_cast<uint32_t>((size + kIsoMaxExtentBytes - 1) / kIsoMaxExtentBytes);
}

// ---- directory records

constexpr uint8_t kIsoFlagHidden = 0x01;
constexpr uint8_t kIsoFlagDirectory = 0x02;
constexpr uint8_t kIsoFlagMultiExtent = 0x80;

// "." and ".." take 34 bytes each at the start of every directory.
constexpr uint32_t kIsoDotRecordBytes = 34;
static_assert(kIsoDotRecordBytes == iso_record::kIdentifier + 1);
static_assert(iso_vd::kRootRecord + kIsoDotRecordBytes == iso_vd::kVolumeSetId);
static_assert(iso_vd::kCopyrightFile + 3 * iso_vd::kFileIdBytes == iso_vd::kCreationDate);
static_assert(iso_vd::kApplicationUse + 512 + 653 == kSectorSize);
// A record's length byte limits its identifier to 222 bytes.
constexpr size_t kIsoMaxIdentifierBytes = 222;

// 33 bytes of fields, the identifier, and a pad byte that keeps the record even.
inline uint32_t IsoRecordLength(size_t identifierBytes) {
    return static_cast<uint32_t>(iso_record::kIdentifier + identifierBytes +
                                 (identifierBytes % 2 == 0 ? 1 : 0));
}

// The identifier of an entry in the ISO 9660 tree (its 8-bit name; letters are
// upper-cased when written).
std::string_view IsoFileIdentifier(const FileNode* entry);

// The most UCS-2 units of a Joliet identifier: what a directory record's length
// byte leaves (33 bytes of fields, 220 of name, the pad byte: 254).
constexpr size_t kJolietMaxUnits = 110;
// The identifier of an entry in the Joliet tree: its name, or for a longer name
// the shorter form the layout gave it (ImageContext::jolietNames).
std::u16string_view JolietIdentifier(const ImageContext* ctx, const FileNode* entry);
inline size_t JolietIdentifierBytes(const ImageContext* ctx, const FileNode* entry) {
    return 2 * JolietIdentifier(ctx, entry).size();
}

// Length of each directory record of an entry in either tree, and how many
// records the entry has (several for a multi-extent file).
inline uint32_t IsoEntryRecordLength(const ImageContext* ctx, const FileNode* entry, bool joliet) {
    return IsoRecordLength(joliet ? JolietIdentifierBytes(ctx, entry)
                                  : IsoFileIdentifier(entry).size());
}
inline uint32_t IsoEntryRecordCount(const FileNode* entry) {
    return entry->directory ? 1 : IsoExtentCount(entry->size);
}

// Packs directory records into 2048-byte sectors: a record never crosses a
// sector boundary; one that does not fit into what is left of the sector starts
// the next, the rest of the sector staying zero. Starts after "." and "..".
class IsoRecordPacker {
public:
    // `dots`: the bytes "." and ".." take (more when they carry System Use).
    explicit IsoRecordPacker(uint32_t dots = 2 * kIsoDotRecordBytes) : used_(dots) {}
    // Byte offset from the directory's start at which a record of `length` goes.
    uint32_t Place(uint32_t length) {
        if (used_ + length > kSectorSize) {
            ++sectors_;
            used_ = 0;
        }
        uint32_t at = (sectors_ - 1) * kSectorSize + used_;
        used_ += length;
        return at;
    }
    uint32_t Sectors() const { return sectors_; }

private:
    uint32_t sectors_ = 1;
    uint32_t used_;
};

// Sectors of one directory's extent in each tree; the Joliet count only when
// `joliet` (else 0). One walk of the entries serves both trees.
struct DirectorySectors {
    uint32_t iso = 0, joliet = 0;
};
DirectorySectors IsoDirectorySectors(const ImageContext* ctx, const DirNode* dir, bool joliet);

// One directory record's content.
struct IsoDirRecord {
    uint32_t extent = 0;  // absolute logical block
    uint32_t length = 0;  // data length in bytes
    uint8_t date[7] = {};
    uint8_t flags = 0;
    const uint8_t* identifier = nullptr;
    size_t identifierBytes = 0;
    const uint8_t* systemUse = nullptr;  // System Use bytes after the identifier
    size_t systemUseBytes = 0;
};

// Writes the record at `dest` and returns its length.
uint32_t WriteIsoDirRecord(uint8_t* dest, const IsoDirRecord& record);

// The 7-byte recording date: years since 1900 (kept within 1900-2155), month,
// day, hour, minute, second, and the offset from UTC in 15-minute units.
void IsoRecordingDate(const kv::os::CalendarTime& local, int8_t tzOffset, uint8_t out[7]);

// The 17-byte volume date of a UTC time: "YYYYMMDDHHMMSS00" and offset 0.
void IsoVolumeDate(const kv::os::CalendarTime& utc, uint8_t out[17]);

// UCS-2, high byte first. Returns the bytes written (2 per unit).
size_t PutUcs2(uint8_t* dest, std::u16string_view text);

// ---- path tables

// Length of one path table record with an identifier of `n` bytes.
inline uint32_t PathTableRecordLength(size_t n) {
    return static_cast<uint32_t>(iso_path::kIdentifier + n + (n % 2));
}

// Writes one path table record; `bigEndian` selects the M table's byte order.
// Returns its length.
uint32_t WritePathTableRecord(uint8_t* dest, const uint8_t* identifier, size_t n, uint32_t extent,
                              uint16_t parentNumber, bool bigEndian);

// A directory's identifier in the ISO 9660 path table (its upper-case name), and
// in the Joliet path table (its entry's Joliet identifier).
std::string_view IsoDirIdentifier(const DirNode* dir);
std::u16string_view JolietDirIdentifier(const ImageContext* ctx, const DirNode* dir);
