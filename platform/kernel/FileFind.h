// Directory search with the wildcard semantics callers of the engine expect:
// '*' and '?', "*.*" matches every name (also names without a dot), letter case
// is ignored. Hits come in one deterministic order: names compared without regard
// to case, with "." and ".." first for a wildcard search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
    // What stat says besides: type and permission bits, owner and group. A
    // record not made from a file's status (one a caller fills) has mode 0.
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
};

// The 8-bit form: the same fields, names in the process code page.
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
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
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

// While a listing scope lives on a thread, a wildcard search of that thread
// may take its folder's names and file data from the search of the same
// folder that the thread closed last in the scope, when that one listed every
// name ("*" or "*.*"), instead of reading the folder again: a recursive scan
// lists each folder for its subfolders and then for the files its pattern
// selects. Outside a scope every wildcard search reads its folder. Scopes nest;
// the outermost one ends the reuse. What a search returns thus depends on the
// scope and the order of searches in it, never on the clock.
class ListingScope {
public:
    ListingScope();
    ~ListingScope();
    ListingScope(const ListingScope&) = delete;
    ListingScope& operator=(const ListingScope&) = delete;
};

// Short (8.3) names as a volume with 8.3 names on gives them. On by default;
// switched off, every short name is empty (as on volumes without 8.3 names).
void SetShortNameGeneration(bool on);
bool ShortNameGeneration();

// True when `name` upper-cased is a valid 8.3 name; such a name gets no short
// name of its own.
bool IsValidShortName(std::string_view name);

// Gives short names to the names (UTF-8) of one folder in listing order, as a
// volume with 8.3 names does: a name that upper-cased is a valid 8.3 name needs
// none; any other gets BASE~N.EXT, made of the name's characters that short names
// allow (spaces and dots left out, letters upper-cased, others as '_'), with the
// lowest number not taken in the folder.
class ShortNamer {
public:
    // Names handed out cannot collide with a long name unless that name has a
    // '~': those are reserved from the start.
    void Reserve(std::string_view longName);
    // A name the folder already uses (compared upper-cased); false when it was
    // taken before.
    bool Take(std::string_view shortName);
    // The short name of the next name, or "" when it needs none; `always` gives a
    // numbered one also to a name that would need none.
    std::string Next(std::string_view longName, bool always = false);

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, unsigned> next_;
};

}  // namespace kv::os
