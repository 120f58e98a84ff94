// Rock Ridge (RRIP 1.12 over the System Use Sharing Protocol) in the ISO 9660
// tree: every directory record carries its entry's POSIX name (NM), mode,
// links, owner, group and serial number (PX) and times (TF); the root's "."
// record starts with SP and points (CE) at the continuation area that holds
// the ER entry. What does not fit into a record's 255 bytes goes into a
// continuation area; the areas lie in sectors of their own right after the
// ISO 9660 directories. The Joliet tree carries none.
//
// Directories are not relocated: the ISO 9660 tree keeps every level, so there
// are no RE, CL or PL entries.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "engine/image/ImageContext.h"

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

    // Bytes of continuation area placed so far, in whole sectors.
    uint32_t AreaSectors() const { return SectorCount(areaEnd_); }

private:
    Attributes Kept(const void* node, uint32_t mode, uint32_t links, uint32_t serial,
                    const uint8_t* modify) const;
    Attributes DirAttributes(const DirNode* dir) const;
    void Pack(const uint8_t* entries, uint32_t length, uint32_t base, SystemUse* out);

    const ImageContext* ctx_;
    std::unordered_map<const DirNode*, const FileNode*> entryOf_;  // a directory's entry
    std::unordered_map<const DirNode*, uint32_t> subdirectories_;
    uint8_t rootTime_[7] = {};
    uint32_t nextSerial_;
    uint32_t areaEnd_ = 0;
};

// Sectors of a directory's ISO 9660 extent with Rock Ridge entries.
uint32_t RockRidgeDirectorySectors(RockRidgeTree& rr, const DirNode* dir);
