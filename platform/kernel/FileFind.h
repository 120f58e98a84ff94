// Directory search with the wildcard semantics callers of the engine expect:
// '*' and '?', "*.*" matches every name (also names without a dot), letter case
// is ignored. Hits come in one deterministic order: names compared without regard
// to case, with "." and ".." first for a wildcard search.
#pragma once

#include <cstdint>

namespace kv::os {

// Attribute bits of a find record.
enum : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrNormal = 0x80,
};

constexpr int kMaxPath = 260;
constexpr int kShortNameChars = 14;

// File times are 64-bit counts of 100 ns since 1601-01-01 00:00 UTC. Linux
// keeps no creation time in stat: creationTime is the inode change time.
struct FindDataW {
    uint32_t attributes;
    uint64_t creationTime;
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
    uint32_t sizeHigh;
    uint32_t sizeLow;
    uint32_t reserved0;
    uint32_t reserved1;
    char16_t name[kMaxPath];
    char16_t shortName[kShortNameChars];
};

// The 8-bit form: the same leading fields, names in the process code page.
struct FindDataA {
    uint32_t attributes;
    uint64_t creationTime;
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
    uint32_t sizeHigh;
    uint32_t sizeLow;
    uint32_t reserved0;
    uint32_t reserved1;
    char name[kMaxPath];
    char shortName[kShortNameChars];
};

class FindHandle;

// A pattern is a native path whose last component may hold wildcards
// ("/data/photos/*.jpg", "/data/readme.txt"). Returns null when nothing matches
// (or the folder cannot be read); else the first hit is in *data.
// Symbolic links are followed; dangling ones are skipped. A folder entry that
// leads back to the folder of a search this thread still has open (a link to
// an ancestor of a recursive walk) is left out, so a walk never loops.
FindHandle* FindFirst(const char16_t* pattern, FindDataW* data);
FindHandle* FindFirst(const char* pattern, FindDataA* data);
// Returns false when there are no more hits.
bool FindNext(FindHandle* h, FindDataW* data);
bool FindNext(FindHandle* h, FindDataA* data);
void FindClose(FindHandle* h);

// Short (8.3) names as a volume with 8.3 names on gives them. On by default;
// switched off, every short name is empty (as on volumes without 8.3 names).
void SetShortNameGeneration(bool on);
bool ShortNameGeneration();

}  // namespace kv::os
