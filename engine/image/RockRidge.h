// Rock Ridge (RRIP 1.12 over the System Use Sharing Protocol) in the ISO 9660
// tree: every directory record carries its entry's POSIX name (NM), mode,
// links, owner, group and serial number (PX) and times (TF), and a symbolic
// link its text (SL); the root's "." record starts with SP and points (CE) at
// the continuation area that holds the ER entry. What does not fit into a
// record's 255 bytes goes into a continuation area; the areas lie in sectors
// of their own right after the ISO 9660 directories. The Joliet tree carries
// none.
//
// Directories are not relocated: the ISO 9660 tree keeps every level, so there
// are no RE, CL or PL entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "engine/image/ImageContext.h"

// System Use entries by byte offset from the entry's start (SUSP 1.12 section
// 4 and 5, RRIP 1.12 section 4.1). Numbers marked "both" are both-endian.
namespace susp {
// Every entry.
inline constexpr size_t kSignature = 0;  // two letters
inline constexpr size_t kLength = 2;     // of the whole entry
inline constexpr size_t kVersion = 3;
inline constexpr size_t kHeaderBytes = 4;
// SP: the check bytes BE EF and the bytes skipped in every other System Use field.
inline constexpr size_t kSpCheck = 4;
inline constexpr size_t kSpSkip = 6;
inline constexpr size_t kSpBytes = 7;
// CE: where the continuation area lies.
inline constexpr size_t kCeBlock = 4;    // both
inline constexpr size_t kCeOffset = 12;  // both
inline constexpr size_t kCeLength = 20;  // both
inline constexpr size_t kCeBytes = 28;
// ER: the lengths of the three texts, the extension's version, then the texts.
inline constexpr size_t kErIdentifierLength = 4;
inline constexpr size_t kErDescriptorLength = 5;
inline constexpr size_t kErSourceLength = 6;
inline constexpr size_t kErVersion = 7;
inline constexpr size_t kErTexts = 8;
// NM: flags, then the name's bytes.
inline constexpr size_t kNmFlags = 4;
inline constexpr size_t kNmName = 5;
// PX: mode, links, owner, group, serial number, all both; 36 bytes before
// RRIP 1.12 added the serial number.
inline constexpr size_t kPxMode = 4;
inline constexpr size_t kPxLinks = 12;
inline constexpr size_t kPxUid = 20;
inline constexpr size_t kPxGid = 28;
inline constexpr size_t kPxSerial = 36;
inline constexpr size_t kPxOldBytes = 36;
inline constexpr size_t kPxBytes = 44;
// TF: flags, then one time stamp per flag bit from bit 0 (creation,
// modification, access, attribute change, ...); bit 7: long-form stamps.
inline constexpr size_t kTfFlags = 4;
inline constexpr size_t kTfStamps = 5;
inline constexpr uint8_t kTfModify = 0x02;
inline constexpr uint8_t kTfAccess = 0x04;
inline constexpr uint8_t kTfChange = 0x08;
inline constexpr uint8_t kTfLongForm = 0x80;
// SL: flags, then component records: their flags, the length of their text,
// the text.
inline constexpr size_t kSlFlags = 4;
inline constexpr size_t kSlComponents = 5;
inline constexpr size_t kComponentFlags = 0;
inline constexpr size_t kComponentLength = 1;
inline constexpr size_t kComponentText = 2;
// SL's flag: the link goes on in the next SL entry. A component record's
// flags: its text goes on in the next record; the current folder, the parent,
// the root.
inline constexpr uint8_t kSlContinue = 0x01;
inline constexpr uint8_t kComponentContinue = 0x01;
inline constexpr uint8_t kComponentCurrent = 0x02;
inline constexpr uint8_t kComponentParent = 0x04;
inline constexpr uint8_t kComponentRoot = 0x08;
// PN: a device's numbers, high and low, both. ZF: a file stored zisofs-compressed.
inline constexpr size_t kPnBytes = 20;
inline constexpr size_t kZfBytes = 16;
// CL: the block of the directory the record stands for, both.
inline constexpr size_t kClBlock = 4;
inline constexpr size_t kClBytes = 12;
}  // namespace susp

// The System Use field of one directory record, and the continuation area it
// leads to (areaBytes 0: none).
struct SystemUse {
    uint8_t bytes[255];
    uint32_t length = 0;
    uint8_t area[kSectorSize];
    uint32_t areaBytes = 0;
    uint32_t areaOffset = 0;  // from the start of the first continuation sector
};

// Gives the records of the ISO 9660 tree their System Use fields, walking the
// directories in the layout's order ("." and ".." of a directory, then its
// entries, a record per extent), and places their continuation areas one
// after the other, none crossing a sector boundary. The layout and the writer
// make one walk each and so agree on every length and place.
class RockRidgeTree {
public:
    // What the PX and TF entries of one record say.
    struct Attributes {
        uint32_t mode, links, uid, gid, serial;
        uint8_t modify[7], access[7], change[7];
    };

    explicit RockRidgeTree(const ImageContext* ctx);

    // The "." record of `dir`.
    void Self(const DirNode* dir, SystemUse* out);
    // The ".." record of `dir`.
    void Parent(const DirNode* dir, SystemUse* out);
    // The record of entry `e` whose fixed part (33 bytes, identifier, pad) is
    // `base` bytes; `firstExtent` is false for the later records of a file of
    // several extents.
    void Entry(const FileNode* e, uint32_t base, bool firstExtent, SystemUse* out);
    // The length Entry gives the record's System Use field, with the same
    // effects on the serial numbers and continuation areas; for the common
    // record (no link, no continuation area) without building its entries.
    uint32_t EntryLength(const FileNode* e, uint32_t base, bool firstExtent);

    // Bytes of continuation area placed so far, in whole sectors.
    uint32_t AreaSectors() const { return SectorCount(areaEnd_); }

private:
    Attributes Kept(const void* node, uint32_t mode, uint32_t links, uint32_t serial,
                    const uint8_t* modify) const;
    Attributes DirAttributes(const DirNode* dir) const;
    // What a carried-over file keeps of its old record; null: nothing.
    const ImageContext::CarriedRockRidge* Carried(const FileNode* f) const;
    // The recording date (UTC) of a file time. The files of a tree mostly
    // share their access and change times to the second, the date's
    // resolution: the last two dates made are kept.
    void Date(uint64_t fileTime, uint8_t out[7]) const;
    void Pack(const uint8_t* entries, uint32_t length, uint32_t base, SystemUse* out);

    const ImageContext* ctx_;
    std::unordered_map<const DirNode*, const FileNode*> entryOf_;  // a directory's entry
    std::unordered_map<const DirNode*, uint32_t> subdirectories_;
    uint8_t rootTime_[7] = {};
    struct KeptDate {
        uint64_t second = UINT64_MAX;
        uint8_t date[7] = {};
    };
    mutable KeptDate dates_[2];
    mutable uint8_t nextDate_ = 0;
    uint32_t nextSerial_;
    uint32_t areaEnd_ = 0;
};

// Sectors of a directory's ISO 9660 extent with Rock Ridge entries.
uint32_t RockRidgeDirectorySectors(RockRidgeTree& rr, const DirNode* dir);
