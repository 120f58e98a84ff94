// The UDF file structures: one File Entry sector per directory and file, and per
// directory a run of File Identifier Descriptors packed across its sectors.
//
// Order on disc, depth first from the root: a directory's File Entry, its
// identifier sectors, then for each of its entries in list order either the
// file's File Entry or the whole block of the subdirectory. The placement walks
// the tree once to give every structure its sector; the generator walks it again
// while the image is streamed and emits the same sectors one by one, so that the
// whole tree never has to be held in memory. Both walks use the parent links and
// each directory's udfCursor instead of recursion.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/image/Compilation.h"
#include "engine/udf/Udf.h"
#include "engine/udf/UdfAddress.h"
#include "engine/udf/UdfDescriptors.h"

namespace {

constexpr uint32_t kParentFidBytes = 40;  // 38 bytes of fields, no name, padded to 4
// A file identifier's length is one byte: the compression ID, then at most 127
// characters at 2 bytes each, or 254 at 1 byte when none is beyond U+00FF.
// Names up to 127 characters are recorded with 2 bytes each; a longer one with
// 1 byte each when it can be, else the layout gives it a shorter form.
constexpr uint32_t kMaxFidChars = 127;
constexpr uint32_t kMaxFidChars8 = 254;
constexpr uint32_t kFileEntryFields = 176;
constexpr uint16_t kFileEntryCrcLength = kSectorSize - 16;
constexpr uint8_t kFileTypeDirectory = 4;
constexpr uint8_t kFileTypeFile = 5;
constexpr uint8_t kCharDirectory = 2;
constexpr uint8_t kCharParent = 8;

enum GenPhase { kPhaseDirectoryEntry = 0, kPhaseIdentifiers = 1, kPhaseFileEntries = 2 };

bool Latin1(std::u16string_view name) {
    return std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x100; });
}

// The most characters of `name` a file identifier holds.
size_t FidLimit(std::u16string_view name) {
    return name.size() > kMaxFidChars && Latin1(name) ? kMaxFidChars8 : kMaxFidChars;
}

// The name an entry's identifier records: its own, or its shorter form.
std::u16string_view FidName(const ImageContext* ctx, const FileNode* e) {
    const std::u16string_view name = e->NameW();
    if (name.size() > kMaxFidChars) {
        auto it = ctx->udfNames.find(e);
        if (it != ctx->udfNames.end()) return it->second;
    }
    return name.substr(0, FidLimit(name));
}

// Bytes a character of the identifier `name` takes.
uint32_t FidCompression(std::u16string_view name) {
    return name.size() > kMaxFidChars ? 8 : 16;
}

constexpr uint32_t FidSize(uint32_t nameBytes) {
    return (38 + nameBytes + 3) & ~3u;
}

uint32_t FidSize(std::u16string_view name) {
    return FidSize(name.empty() ? 0 : 1 + uint32_t(name.size()) * FidCompression(name) / 8);
}

uint32_t FidSize(const ImageContext* ctx, const FileNode* e) {
    return FidSize(FidName(ctx, e));
}

// A descriptor cut at a sector boundary is written whole into the scratch buffer.
static_assert(sizeof(ImageContext::udfGenScratch) >= FidSize(1 + 2 * kMaxFidChars) &&
              sizeof(ImageContext::udfGenScratch) >= FidSize(1 + kMaxFidChars8));

// Writes one File Identifier Descriptor of FidSize(name) bytes, padding
// included. `target` is the image sector of the File Entry it points at;
// `location` the sector in which the descriptor starts.
void WriteFid(const ImageContext* ctx, uint8_t* d, uint8_t characteristics,
              std::u16string_view name, uint32_t target, uint32_t location) {
    const uint32_t size = FidSize(name);
    std::memset(d, 0, size);
    PutLe16(d + 16, 1);  // file version number
    d[18] = characteristics;
    d[19] = uint8_t(name.empty() ? 0
                                 : UdfCompressUnicode(int(name.size()), int(FidCompression(name)),
                                                      name.data(), d + 38));
    UdfPutLongAd(d + 20, kSectorSize, UdfLbn(ctx, target));
    PutLe16(d + 36, 0);  // length of implementation use
    UdfMakeTag(d, kUdfTagFileIdentifier, uint16_t(size - 16), UdfLbn(ctx, location));
}

void WriteEntryFid(const ImageContext* ctx, uint8_t* d, const FileNode* e, uint32_t location) {
    const bool isDir = e->directory != nullptr;
    WriteFid(ctx, d, isDir ? kCharDirectory : 0, FidName(ctx, e),
             isDir ? e->directory->udfEntry : e->udfEntry, location);
}

// The fields every File Entry shares.
std::array<uint8_t, kFileEntryFields> MakeFileEntryTemplate() {
    std::array<uint8_t, kFileEntryFields> t{};
    uint8_t* d = t.data();
    PutLe16(d + 20, 4);           // ICB strategy type 4
    PutLe16(d + 24, 1);           // maximum number of entries
    PutLe32(d + 36, 0xFFFFFFFF);  // uid
    PutLe32(d + 40, 0xFFFFFFFF);  // gid
    PutLe32(d + 44, 0x14A5);      // read and execute for owner, group and others
    PutLe32(d + 108, 1);          // checkpoint
    UdfPutImplementationId(d + 128);
    PutLe32(d + 172, kUdfAllocationBytes);  // length of allocation descriptors
    return t;
}
const std::array<uint8_t, kFileEntryFields> kFileEntryTemplate = MakeFileEntryTemplate();

// Starts a File Entry in the sector `d`: the shared fields, then the ones given.
// The allocation descriptors are written by the caller, then FinishFileEntry.
void BeginFileEntry(ImageContext* ctx, uint8_t* d, uint8_t fileType, uint16_t links,
                    uint64_t length, const uint8_t* time, bool isRoot) {
    std::memcpy(d, kFileEntryTemplate.data(), kFileEntryFields);
    std::memset(d + kFileEntryFields, 0, kSectorSize - kFileEntryFields);
    d[27] = fileType;
    PutLe16(d + 48, links);
    PutLe64(d + 56, length);
    PutLe64(d + 64, (length + kSectorSize - 1) / kSectorSize);  // logical blocks recorded
    std::memcpy(d + 72, time, 12);                              // access
    std::memcpy(d + 84, time, 12);                              // modification
    std::memcpy(d + 96, time, 12);                              // attribute
    PutLe64(d + 160, isRoot ? 0 : ctx->udfNextUniqueId++);
}

// Tags the File Entry; `descriptors` allocation descriptors are in use, the rest
// of the sector is zero, which the CRC skips over without reading.
void FinishFileEntry(const ImageContext* ctx, uint8_t* d, uint32_t descriptors, uint32_t sector) {
    const size_t used = kFileEntryFields - 16 + size_t{descriptors} * 8;
    uint16_t crc = UdfCrc(d + 16, used);
    crc = UdfCrcZeros(crc, kFileEntryCrcLength - used);
    UdfMakeTagWithCrc(d, kUdfTagFileEntry, crc, kFileEntryCrcLength, UdfLbn(ctx, sector));
}

void WriteDirectoryEntry(ImageContext* ctx, const DirNode* dir, uint8_t* d) {
    BeginFileEntry(ctx, d, kFileTypeDirectory, dir->udfLinkCount, dir->udfIdentifierBytes,
                   ctx->udfTimestamp, dir == ctx->root);
    UdfPutExtent(d + kFileEntryFields, uint32_t(dir->udfIdentifierBytes),
                 UdfLbn(ctx, dir->udfIdentifiers));
    FinishFileEntry(ctx, d, 1, dir->udfEntry);
}

void WriteFileEntry(ImageContext* ctx, const FileNode* file, uint8_t* d) {
    // The modification time is local time; the offset of the zone goes with it.
    uint8_t time[12];
    UdfMakeTimestamp(file->modified, ctx->tzOffset * 15, time);
    BeginFileEntry(ctx, d, kFileTypeFile, 1, file->size, time, false);
    // The data as extents of at most kUdfMaxExtentBytes, consecutive on disc. A
    // file imported from an earlier session stays at its old disc block.
    const uint32_t first = file->imported ? file->extent - kUdfPartitionStart
                                          : UdfLbn(ctx, ctx->udfDataStart + file->extent);
    uint64_t remaining = file->size;
    uint32_t n = 0;
    for (; remaining > 0 && n < kUdfMaxAllocationDescriptors; ++n) {
        const uint32_t length = uint32_t(std::min<uint64_t>(remaining, kUdfMaxExtentBytes));
        UdfPutExtent(d + kFileEntryFields + n * 8, length, first + n * kUdfMaxExtentSectors);
        remaining -= length;
    }
    FinishFileEntry(ctx, d, n, file->udfEntry);
}

// Placement step 1 for a directory met for the first time: counts its entries,
// sizes its identifiers and places its File Entry and identifier sectors.
void PlaceDirectory(ImageContext* ctx, DirNode* dir, uint32_t* cursor) {
    dir->udfLinkCount = 1;
    dir->udfIdentifierBytes = kParentFidBytes;
    for (const FileNode* e = dir->children; e; e = e->next) {
        if (e->directory) {
            dir->udfLinkCount += 1;
            ctx->udfDirectoryCount += 1;
        } else {
            ctx->udfFileCount += 1;
        }
        dir->udfIdentifierBytes += FidSize(ctx, e);
    }
    dir->udfEntry = (*cursor)++;
    dir->udfIdentifiers = *cursor;
    *cursor += SectorCount(dir->udfIdentifierBytes);
}

bool IsTop(const ImageContext* ctx, const DirNode* dir) {
    return dir == ctx->root || dir->parent == nullptr || dir->parent == dir;
}

// The generator has finished `dir`'s File Entry or identifiers or one of its
// files; `next` is the entry of `dir` that comes next (null: none). Moves to the
// structure that follows it on disc.
void GenAdvance(ImageContext* ctx, DirNode* dir, FileNode* next) {
    while (!next) {
        if (IsTop(ctx, dir)) {
            ctx->udfGenFinished = 1;
            return;
        }
        dir = dir->parent;
        next = dir->udfCursor ? dir->udfCursor->next : nullptr;
    }
    dir->udfCursor = next;
    if (next->directory) {
        ctx->udfGenDir = next->directory;
        ctx->udfGenPhase = kPhaseDirectoryEntry;
    } else {
        ctx->udfGenDir = dir;
        ctx->udfGenPhase = kPhaseFileEntries;
    }
}

// One sector of `dir`'s identifiers. A descriptor that does not fit the rest of
// the sector is cut: its head ends this sector, its tail (kept in the scratch
// buffer, also between calls) starts the next. Its tag location is the sector in
// which it starts. Returns true when the directory's identifiers are complete.
bool GenIdentifierSector(ImageContext* ctx, DirNode* dir, uint8_t* s) {
    const uint32_t sector = dir->udfIdentifiers + ctx->udfGenSectorsDone;
    std::memset(s, 0, kSectorSize);
    uint32_t a = 0;
    if (ctx->udfGenSectorsDone == 0) {
        const DirNode* parent = dir->parent ? dir->parent : dir;
        WriteFid(ctx, s, kCharDirectory | kCharParent, {}, parent->udfEntry, sector);
        a = kParentFidBytes;
    }
    if (ctx->udfGenSplit) {
        std::memcpy(s, ctx->udfGenScratch + ctx->udfGenSplitOffset, ctx->udfGenSplitLength);
        a = ctx->udfGenSplitLength;
        ctx->udfGenSplit = 0;
        dir->udfCursor = dir->udfCursor->next;
    }
    while (a < kSectorSize) {
        const FileNode* e = dir->udfCursor;
        if (!e) {
            ctx->udfGenEndOfEntries = 1;
            break;
        }
        const uint32_t size = FidSize(ctx, e);
        if (a + size <= kSectorSize) {
            WriteEntryFid(ctx, s + a, e, sector);
            a += size;
            dir->udfCursor = e->next;
        } else {
            WriteEntryFid(ctx, ctx->udfGenScratch, e, sector);
            const uint32_t head = kSectorSize - a;
            std::memcpy(s + a, ctx->udfGenScratch, head);
            ctx->udfGenSplit = 1;
            ctx->udfGenSplitOffset = head;
            ctx->udfGenSplitLength = size - head;
            a = kSectorSize;
        }
    }
    ctx->udfGenSectorsDone += 1;
    if (!dir->udfCursor && !ctx->udfGenSplit) ctx->udfGenEndOfEntries = 1;
    return ctx->udfGenEndOfEntries != 0;
}

}  // namespace

const FileNode* UdfFirstUnaddressableFile(const ImageContext* ctx) {
    for (const FileNode* f : ctx->files) {
        if (f->imported && !f->directory && f->size != 0 && f->extent < kUdfPartitionStart)
            return f;
    }
    return nullptr;
}

void UdfPlaceFileStructures(ImageContext* ctx, uint32_t firstSector) {
    ctx->udfNames.clear();
    for (const DirNode* dir : ctx->dirs) {
        ShortenNames(dir, FidLimit, [ctx](const FileNode* e, std::u16string form) {
            ctx->udfNames[e] = std::move(form);
        });
    }
    ctx->udfStructureStart = firstSector;
    ctx->udfDirectoryCount = 1;
    ctx->udfFileCount = 0;
    ctx->udfNextUniqueId = kUdfFirstUniqueId;
    ctx->udfGenDir = ctx->root;
    ctx->udfGenPhase = kPhaseDirectoryEntry;
    ctx->udfGenSectorsDone = 0;
    ctx->udfGenEndOfEntries = 0;
    ctx->udfGenSplit = 0;
    ctx->udfGenSplitOffset = 0;
    ctx->udfGenSplitLength = 0;
    ctx->udfGenFinished = ctx->root ? 0 : 1;
    uint32_t c = firstSector;
    if (DirNode* dir = ctx->root) {
        PlaceDirectory(ctx, dir, &c);
        FileNode* e = dir->children;
        for (;;) {
            while (e) {
                if (e->directory) {
                    dir->udfCursor = e;
                    dir = e->directory;
                    PlaceDirectory(ctx, dir, &c);
                    e = dir->children;
                } else {
                    e->udfEntry = c++;
                    e = e->next;
                }
            }
            if (IsTop(ctx, dir)) break;
            dir = dir->parent;
            e = dir->udfCursor->next;
        }
    }
    ctx->udfStructureSectors = c - firstSector;
}

void UdfGenerateSectors(ImageContext* ctx, uint8_t* dest, uint32_t sectorCount) {
    for (uint32_t i = 0; i < sectorCount; ++i) {
        uint8_t* s = dest + size_t{i} * kSectorSize;
        DirNode* dir = ctx->udfGenDir;
        if (ctx->udfGenFinished || !dir) {
            std::memset(s, 0, kSectorSize);
            continue;
        }
        switch (ctx->udfGenPhase) {
            case kPhaseDirectoryEntry:
                WriteDirectoryEntry(ctx, dir, s);
                ctx->udfGenPhase = kPhaseIdentifiers;
                ctx->udfGenSectorsDone = 0;
                ctx->udfGenEndOfEntries = 0;
                ctx->udfGenSplit = 0;
                dir->udfCursor = dir->children;
                break;
            case kPhaseIdentifiers:
                if (GenIdentifierSector(ctx, dir, s)) {
                    dir->udfCursor = nullptr;
                    GenAdvance(ctx, dir, dir->children);
                }
                break;
            default: {
                FileNode* file = dir->udfCursor;
                WriteFileEntry(ctx, file, s);
                GenAdvance(ctx, dir, file->next);
                break;
            }
        }
    }
}
