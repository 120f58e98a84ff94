#include "engine/image/Layout.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/drive/TraceLog.h"
#include "engine/image/Compilation.h"
#include "engine/image/IsoNames.h"
#include "engine/image/IsoRecords.h"
#include "engine/image/RockRidge.h"
#include "engine/udf/Udf.h"

namespace {

// The numbering passes settle one directory level each; a tree that needs more
// of them than this is reported (and still ordered).
constexpr int kMaxSortPasses = 1000;

// The leading structures fill at least this many sectors; a short tree is
// followed by zero sectors up to here.
constexpr uint32_t kMinMetadataEnd = 150;

// Path-table order is reached by numbering passes: each numbers the directories
// by their present position and sorts them by (the parent's number, the name as
// 16-bit code units); once a sort leaves the order as it was, the numbering is
// done. The one order no pass changes is breadth first: the root, then the
// subdirectories of each directory in that same order, each group by name.
//
// Running the passes costs a sort each, and a deep tree needs many: after pass r
// every directory up to r levels deep is in place. The order is built directly
// here instead, and the number of passes the sorts would have taken is worked
// out beside it (the numbering gives up after kMaxSortPasses of them):
//
// Two directories x and y more than r levels deep are ordered after pass r as
// their r-th ancestors were in the starting order, unless those ancestors are one
// and the same or one of them is the root (then the order is final). So pass r
// leaves the final order exactly when the starting order already agrees with it
// on every directory with a descendant r levels below. With h(u) the height of
// u's subtree, the order is final after k passes, k being 0 when the start is
// ordered and else 1 + the largest min(h(u), h(v)) over the pairs u, v that stand
// the wrong way round; pass k + 1 finds nothing to move.
struct PathTableOrder {
    std::vector<uint32_t> order;  // positions in the present table, breadth first
    int passes = 0;
};

PathTableOrder OrderPathTable(const std::vector<DirNode*>& table) {
    const uint32_t n = static_cast<uint32_t>(table.size());
    // `number` holds each directory's present position while this runs.
    for (uint32_t i = 0; i < n; ++i) table[i]->number = static_cast<uint16_t>(i);
    auto parentOf = [&](uint32_t i) -> uint32_t { return table[i]->parent->number; };

    // Each directory's subdirectories, by name (equal names keep their order).
    std::vector<uint32_t> first(n + 1, 0), children(n);
    for (uint32_t i = 1; i < n; ++i) ++first[parentOf(i) + 1];
    for (uint32_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t i = 1; i < n; ++i) children[fill[parentOf(i)]++] = i;
    for (uint32_t p = 0; p < n; ++p) {
        std::stable_sort(
            children.begin() + first[p], children.begin() + first[p + 1],
            [&](uint32_t a, uint32_t b) { return table[a]->NameW() < table[b]->NameW(); });
    }

    PathTableOrder result;
    std::vector<uint32_t>& order = result.order;
    order.reserve(n);
    order.push_back(0);
    for (size_t i = 0; i < order.size(); ++i) {
        order.insert(order.end(), children.begin() + first[order[i]],
                     children.begin() + first[order[i] + 1]);
    }
    if (order.size() < n) {
        // Only a directory whose parents never lead to the root is left out;
        // keep it in the table rather than lose it.
        std::vector<bool> placed(n, false);
        for (uint32_t i : order) placed[i] = true;
        for (uint32_t i = 0; i < n; ++i) {
            if (!placed[i]) order.push_back(i);
        }
    }

    std::vector<uint32_t> finalPos(n), height(n, 0);
    for (uint32_t i = 0; i < order.size(); ++i) finalPos[order[i]] = i;
    for (size_t i = order.size(); i-- > 1;) {
        uint32_t d = order[i], p = parentOf(d);
        height[p] = std::max(height[p], height[d] + 1);
    }

    // Walk the present order; a tree of running maxima over final positions
    // (counted from the end) gives the greatest height among the directories
    // seen so far that belong after the current one.
    std::vector<uint32_t> best(n + 1, 0);  // height + 1; 0: none
    int64_t worst = -1;
    for (uint32_t v = 1; v < n; ++v) {
        const uint32_t key = n - 1 - finalPos[v];  // later final positions first
        uint32_t m = 0;
        for (uint32_t k = key; k > 0; k -= k & (~k + 1)) m = std::max(m, best[k]);
        if (m > 0) worst = std::max<int64_t>(worst, std::min(m - 1, height[v]));
        for (uint32_t k = key + 1; k <= n; k += k & (~k + 1))
            best[k] = std::max(best[k], height[v] + 1);
    }
    result.passes = static_cast<int>(worst + 1) + 1;
    return result;
}

// Sizes every directory extent of both trees in `dirs` order and returns the
// totals; the Joliet tree only when it is written.
DirectorySectors PlaceDirectories(ImageContext* ctx, bool joliet) {
    DirectorySectors total;
    std::unique_ptr<RockRidgeTree> rr;
    if (ctx->rockRidge) rr = std::make_unique<RockRidgeTree>(ctx);
    for (DirNode* d : ctx->dirs) {
        DirectorySectors sectors = IsoDirectorySectors(ctx, d, joliet);
        if (rr) sectors.iso = RockRidgeDirectorySectors(*rr, d);
        d->isoSector = total.iso;
        d->isoSize = sectors.iso * kSectorSize;
        total.iso += sectors.iso;
        d->jolietSector = total.joliet;
        d->jolietSize = sectors.joliet * kSectorSize;
        total.joliet += sectors.joliet;
    }
    ctx->rockRidgeAreaSectors = rr ? rr->AreaSectors() : 0;
    return total;
}

}  // namespace

int NumberDirectories(ImageContext* ctx) {
    std::vector<DirNode*>& table = ctx->pathTableDirs;
    if (table.empty()) return 0;
    table[0]->number = 1;
    if (table.size() == 1) return 0;
    PathTableOrder path = OrderPathTable(table);
    if (path.passes > kMaxSortPasses) {
        // The passes would have stopped here, leaving directories listed before
        // their parents; the order built above is the one they were heading for.
        printf("failed to sort path table\a");
        fflush(stdout);
    }
    std::vector<DirNode*> sorted;
    sorted.reserve(table.size());
    for (uint32_t i : path.order) sorted.push_back(table[i]);
    table = std::move(sorted);
    for (size_t i = 0; i < table.size(); ++i) table[i]->number = static_cast<uint16_t>(i + 1);
    return path.passes;
}

namespace {

// A file carried over from the disc's session stored zisofs-compressed is read
// right only through its Rock Ridge record: a UDF bridge, which cannot say that
// the data is compressed, would show its compressed bytes to every reader that
// picks UDF (as Linux and Windows do on a bridge disc). The layout is refused,
// the file named, instead of writing a tree that changes the file's content.
bool RefuseCompressedInUdf(ImageContext* ctx) {
    if (!ctx->udfBridge || ctx->carriedRockRidge.empty()) return false;
    for (const DirNode* dir : ctx->dirs) {
        for (const FileNode* f = dir->children; f; f = f->next) {
            const auto it = ctx->carriedRockRidge.find(f);
            if (it == ctx->carriedRockRidge.end() || !it->second.compressed) continue;
            ctx->importRefusal = u"The file \"" + DirectoryPath(dir) + std::u16string(f->NameW()) +
                                 u"\" on the disc is stored compressed (zisofs): the UDF bridge "
                                 u"would show its compressed bytes; burn without the UDF bridge";
            ctx->lastError = kErrorNotImported;
            ctx->layoutValid = 0;
            TraceLine("Layout refused: a compressed carried-over file and the UDF bridge\n");
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t PrepareImage(ImageContext* ctx) {
    const bool joliet = ctx->joliet != 0;
    const bool udf = ctx->udfBridge != 0;
    if (RefuseCompressedInUdf(ctx)) return 0;
    const bool boot = HasBootImage(ctx);
    const bool catalog = HasBootCatalog(ctx);
    ctx->recordingState = kStateLayout;

    MakeIsoNamesUnique(ctx);
    ShortenJolietNames(ctx);
    NumberDirectories(ctx);

    // Volume descriptors: the primary at 16, then the boot record, the enhanced
    // descriptor and the Joliet descriptor when present, then the terminator.
    uint32_t cursor = kIsoSystemAreaSectors + 1 + (joliet ? 1 : 0) + (catalog ? 1 : 0) +
                      (ctx->longNames ? 1 : 0) + 1;
    if (udf) {
        UdfPlaceVolumeStructures(ctx, cursor);
        cursor = 259;
    }

    // Path tables: one record per directory, the root's identifier being one byte.
    uint32_t isoTable = PathTableRecordLength(1), jolietTable = PathTableRecordLength(1);
    for (size_t i = 1; i < ctx->pathTableDirs.size(); ++i) {
        const DirNode* d = ctx->pathTableDirs[i];
        isoTable += PathTableRecordLength(IsoDirIdentifier(d).size());
        jolietTable += PathTableRecordLength(2 * JolietDirIdentifier(ctx, d).size());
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
    ctx->rockRidgeAreaStart = ctx->rockRidgeAreaSectors ? cursor : 0;
    cursor += ctx->rockRidgeAreaSectors;
    ctx->jolietDirStart = joliet ? cursor : 0;
    ctx->jolietDirSectors = dirSectors.joliet;
    cursor += dirSectors.joliet;

    ctx->bootCatalogSector = 0;
    if (catalog) ctx->bootCatalogSector = cursor++;

    ctx->padSectors = static_cast<int32_t>(kMinMetadataEnd) - static_cast<int32_t>(cursor);
    cursor = std::max(cursor, kMinMetadataEnd);

    // File data in creation order. Imported files already lie on the disc.
    // Counted wide: sizes past what an image can address are refused below
    // instead of wrapping round onto the structures before them.
    uint64_t dataSectors = 0;
    for (FileNode* f : ctx->files) {
        if (f->directory) continue;
        if (f->size == 0) {
            f->extent = 0;
            continue;
        }
        if (f->imported) continue;
        f->extent = static_cast<uint32_t>(std::min<uint64_t>(dataSectors, UINT32_MAX));
        dataSectors += (f->size + kSectorSize - 1) / kSectorSize;
    }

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
    // The structures, the data, the UDF closing anchor and the padding to a
    // whole chunk.
    if (cursor + dataSectors + 1 + kChunkSectors > kMaxImageSectors) {
        ctx->layoutValid = 0;
        ctx->imageSectors = 0;
        ctx->lastError = kErrorImageTooLarge;
        ctx->recordingState = kStateIdle;
        TraceLine("Layout: %llu data sectors are more than an image can hold\n",
                  static_cast<unsigned long long>(dataSectors));
        return 0;
    }
    ctx->fileSectors = static_cast<uint32_t>(dataSectors);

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
        TraceLine("Image Size %10u MBytes (%10u Sectors)\n", ctx->imageSectors / 512,
                  ctx->imageSectors);
    }
    return unrounded;
}

uint32_t GetImageSize(ImageContext* ctx) {
    return ctx->imageSectors;
}
