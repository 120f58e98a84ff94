#include "engine/image/Layout.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/drive/TraceLog.h"
#include "engine/image/IsoRecords.h"
#include "engine/udf/Udf.h"

namespace {

// The numbering settles one directory level per pass; a tree that needs more
// passes than this is given up on (and ordered breadth-first instead).
constexpr int kMaxSortPasses = 1000;

// The leading structures fill at least this many sectors; a short tree is
// followed by zero sectors up to here.
constexpr uint32_t kMinMetadataEnd = 150;

// recordingState while the layout runs, and after it.
constexpr uint16_t kStateLayingOut = 5;
constexpr uint16_t kStateIdle = 0;

void NumberByPosition(std::vector<DirNode*>& table) {
    for (size_t i = 0; i < table.size(); ++i) table[i]->number = static_cast<uint16_t>(i + 1);
}

// Path-table order: by the parent's number, then by name as 16-bit code units.
// Names are unique within a directory; the own number only keeps the sort
// deterministic should two ever be equal.
bool PathTableBefore(const DirNode* a, const DirNode* b) {
    if (a->parent->number != b->parent->number) return a->parent->number < b->parent->number;
    int c = a->nameW.compare(b->nameW);
    if (c != 0) return c < 0;
    return a->number < b->number;
}

// Neither the parent's number nor the own number (the position before the sort)
// may fall from one directory to the next; the root counts as number 1 with
// parent 1.
bool InPathTableOrder(const std::vector<DirNode*>& table) {
    uint32_t parent = 1, own = 1;
    for (size_t i = 1; i < table.size(); ++i) {
        uint32_t p = table[i]->parent->number, n = table[i]->number;
        if (p < parent || n < own) return false;
        parent = p;
        own = n;
    }
    return true;
}

// The order the passes converge to, built directly: the root, then level by
// level each directory's subdirectories sorted by name. Directories no entry
// leads to keep their relative order at the end.
void OrderBreadthFirst(ImageContext* ctx) {
    std::vector<DirNode*>& table = ctx->pathTableDirs;
    for (DirNode* d : table) d->number = 0;
    std::vector<DirNode*> order;
    order.reserve(table.size());
    order.push_back(table[0]);
    table[0]->number = 1;
    std::vector<DirNode*> group;
    for (size_t i = 0; i < order.size(); ++i) {
        group.clear();
        for (FileNode* e = order[i]->children; e; e = e->next) {
            if (e->directory && e->directory->number == 0) {
                e->directory->number = 1;
                group.push_back(e->directory);
            }
        }
        std::sort(group.begin(), group.end(),
                  [](const DirNode* a, const DirNode* b) { return a->nameW < b->nameW; });
        order.insert(order.end(), group.begin(), group.end());
    }
    for (DirNode* d : table) {
        if (d->number == 0) order.push_back(d);
    }
    table = std::move(order);
    NumberByPosition(table);
}

// Sizes every directory extent of both trees in `dirs` order and returns the
// totals; the Joliet tree only when it is written.
DirectorySectors PlaceDirectories(ImageContext* ctx, bool joliet) {
    DirectorySectors total;
    for (DirNode* d : ctx->dirs) {
        const DirectorySectors sectors = IsoDirectorySectors(d, joliet);
        d->isoSector = total.iso;
        d->isoSize = sectors.iso * kSectorSize;
        total.iso += sectors.iso;
        d->jolietSector = total.joliet;
        d->jolietSize = sectors.joliet * kSectorSize;
        total.joliet += sectors.joliet;
    }
    return total;
}

}  // namespace

void NumberDirectories(ImageContext* ctx) {
    std::vector<DirNode*>& table = ctx->pathTableDirs;
    if (table.empty()) return;
    table[0]->number = 1;
    if (table.size() == 1) return;
    // Each pass numbers the directories by their present position and sorts by
    // the parent's number; once the sort leaves the order as it was, every
    // directory follows its parent. Every pass settles one more level.
    for (int pass = 1;; ++pass) {
        NumberByPosition(table);
        if (pass > kMaxSortPasses) {
            printf("failed to sort path table\a");
            fflush(stdout);
            // A path table that lists a directory before its parent is unreadable:
            // finish the order directly.
            OrderBreadthFirst(ctx);
            return;
        }
        std::sort(table.begin() + 1, table.end(), PathTableBefore);
        if (InPathTableOrder(table)) return;
    }
}

uint32_t PrepareImage(ImageContext* ctx) {
    const bool joliet = ctx->joliet != 0;
    const bool udf = ctx->udfBridge != 0;
    const bool boot = HasBootImage(ctx);
    ctx->recordingState = kStateLayingOut;

    NumberDirectories(ctx);

    // Volume descriptors: the primary at 16, then the boot record, the enhanced
    // descriptor and the Joliet descriptor when present, then the terminator.
    uint32_t cursor = 17 + (joliet ? 1 : 0) + (boot ? 1 : 0) + (ctx->longNames ? 1 : 0) + 1;
    if (udf) {
        UdfPlaceVolumeStructures(ctx, cursor);
        cursor = 259;
    }

    // Path tables: one record per directory, the root's being 10 bytes.
    uint32_t isoTable = 10, jolietTable = 10;
    for (size_t i = 1; i < ctx->pathTableDirs.size(); ++i) {
        const DirNode* d = ctx->pathTableDirs[i];
        isoTable += PathTableRecordLength(IsoDirIdentifier(d).size());
        jolietTable += PathTableRecordLength(2 * JolietDirIdentifier(d).size());
    }
    ctx->isoPathTableSize = isoTable;
    ctx->isoPathTableL = cursor;
    cursor += SectorCount(isoTable);
    ctx->isoPathTableM = cursor;
    cursor += SectorCount(isoTable);
    ctx->jolietPathTableSize = 0;
    ctx->jolietPathTableL = ctx->jolietPathTableM = 0;
    if (joliet) {
        ctx->jolietPathTableSize = jolietTable;
        ctx->jolietPathTableL = cursor;
        cursor += SectorCount(jolietTable);
        ctx->jolietPathTableM = cursor;
        cursor += SectorCount(jolietTable);
    }

    // The ISO 9660 directories, then the Joliet ones.
    const DirectorySectors dirSectors = PlaceDirectories(ctx, joliet);
    ctx->isoDirStart = cursor;
    ctx->isoDirSectors = dirSectors.iso;
    cursor += dirSectors.iso;
    ctx->jolietDirStart = joliet ? cursor : 0;
    ctx->jolietDirSectors = dirSectors.joliet;
    cursor += dirSectors.joliet;

    ctx->bootCatalogSector = 0;
    if (boot) ctx->bootCatalogSector = cursor++;

    ctx->padSectors = static_cast<int32_t>(kMinMetadataEnd) - static_cast<int32_t>(cursor);
    cursor = std::max(cursor, kMinMetadataEnd);

    // File data in creation order. Imported files already lie on the disc.
    uint32_t dataSectors = 0;
    for (FileNode* f : ctx->files) {
        if (f->directory || f->imported) continue;
        if (f->size == 0) {
            f->extent = 0;
            continue;
        }
        f->extent = dataSectors;
        dataSectors += SectorCount(f->size);
    }
    ctx->fileSectors = dataSectors;

    ctx->bootImageSector = 0;
    if (boot) {
        ctx->bootImageSector = cursor;
        cursor += static_cast<uint32_t>(ctx->bootImageSize) / kSectorSize;
    }
    if (udf) {
        UdfPlaceFileStructures(ctx, cursor);
        cursor += ctx->udfStructureSectors;
    }
    ctx->dataStart = cursor;

    ctx->imageSectors = ctx->dataStart + ctx->fileSectors;
    ctx->udfAnchorOwnChunk = 0;
    if (udf) {
        // The closing anchor follows the data; when the data ends on a chunk
        // boundary the anchor begins a chunk of its own.
        if (ctx->imageSectors % 32 == 0) ctx->udfAnchorOwnChunk = 1;
        ctx->imageSectors += 1;
    }
    const uint32_t unrounded = ctx->imageSectors;
    if (ctx->roundTo32 && ctx->imageSectors % 32 != 0) {
        ctx->imageSectors += 32 - ctx->imageSectors % 32;
    }
    if (udf) UdfPlaceClosingAnchor(ctx, ctx->imageSectors - 1, ctx->dataStart);

    ctx->layoutValid = 1;
    ctx->recordingState = kStateIdle;
    if (TraceLogOpen()) {
        TraceWrite("Image Size %10u MBytes (%10u Sectors)\n", ctx->imageSectors / 512,
                   ctx->imageSectors);
        TraceFlush();
    }
    return unrounded;
}

uint32_t GetImageSize(ImageContext* ctx) {
    return ctx->imageSectors;
}
