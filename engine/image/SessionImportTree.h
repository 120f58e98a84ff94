// Walking one directory tree of a previous session (ISO 9660 or Joliet, with
// Rock Ridge entries where it has them) into the compilation: its directories
// merge with the compilation's and its files become imported entries at their
// old disc blocks, under the duplicate policy. The sectors come from the
// caller; nothing here knows the drive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/image/ImageContext.h"
#include "engine/image/SessionImportRecords.h"
#include "platform/kernel/FileFind.h"

// Deepest directory level of an old tree that is entered; deeper ones are skipped.
constexpr int kMaxImportDepth = 255;

// Reads the disc's 2048-byte sector `block` into `out`; false (and `out`
// untouched) when it cannot.
using SectorReader = std::function<bool(uint32_t block, uint8_t* out)>;

// The compilation cannot hold more entries than this; a tree that fits it has
// no more directory sectors than entries (every sector holds a record).
constexpr uint32_t kMaxDirectorySectors = uint32_t(kMaxFileNodes) + uint32_t(kMaxDirNodes);

// Walks the directories of one old tree into the compilation.
class TreeImport {
public:
    // `ucs2`: identifiers are UCS-2 (Joliet); `rockRidge`: the tree may carry
    // Rock Ridge names (a tree with 8-bit identifiers).
    TreeImport(ImageContext* ctx, SectorReader read, bool ucs2, bool rockRidge, uint32_t discEnd)
        : ctx_(ctx),
          read_(std::move(read)),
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
    // Whether a file cannot be carried over as it must be read (its reason in
    // importRefusal): the import stopped.
    bool Refused() const { return refused_; }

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
        old_session::RockRidge rr;
    };

    void Records(const uint8_t* sector, uint32_t p, DirNode* target, int depth);
    void Record(const uint8_t* rec, DirNode* target, int depth);
    std::u16string Identifier(const uint8_t* id, uint32_t m) const;
    void FindSharingProtocol(const uint8_t* dot);
    void ReadRockRidge(const uint8_t* rec, old_session::RockRidge* rr);
    const uint8_t* ContinuationSector(uint32_t block);
    std::u16string ShortName(const std::u16string& name, const std::u16string& identifier);
    void AddPiece(const std::u16string& name, const std::u16string& identifier, uint32_t extent,
                  uint32_t length, const uint8_t* date, bool last, const old_session::RockRidge& rr,
                  DirNode* target);
    void DropPieces(DirNode* target);
    FileNode* EnterFile(const std::u16string& name, const std::u16string& shortName,
                        uint32_t extent, uint64_t size, const uint8_t* date, DirNode* target);
    void KeepStatus(const void* node, const old_session::RockRidge& rr);
    void KeepFileStatus(FileNode* file, const old_session::RockRidge& rr);

    ImageContext* ctx_;
    SectorReader read_;
    bool ucs2_;
    bool rockRidge_;
    int suspSkip_ = -1;  // bytes before the entries of a System Use field; -1: no SUSP
    uint32_t discEnd_;   // first block past the disc's data
    uint32_t budget_;    // directory and continuation sectors still to be read
    uint32_t entries_ = 0;
    bool stopped_ = false;
    bool tooManyFolders_ = false;
    bool refused_ = false;
    std::vector<uint8_t> continuation_;  // the last continuation sector read
    uint32_t continuationBlock_ = UINT32_MAX;
    std::unordered_set<uint32_t> entered_;    // directory extents imported so far
    std::vector<Pieces> pieces_;              // one per directory level being imported
    std::vector<kv::os::ShortNamer> namers_;  // likewise: the short names given there
};
