// The layout of an image: where every structure and every file lies, counted in
// 2048-byte sectors from the image's first sector.
//
//   0-15                 system area (zeros)
//   16                   primary volume descriptor
//   next, if any         El Torito boot record, enhanced descriptor (long names),
//                        Joliet supplementary descriptor
//   T                    volume descriptor set terminator
//   T+1 .. 258           UDF volume structures (UDF bridge only)
//   isoPathTableL/M      ISO 9660 path tables (little-, then big-endian)
//   jolietPathTableL/M   Joliet path tables
//   isoDirStart          ISO 9660 directories, in creation order
//   jolietDirStart       Joliet directories
//   bootCatalogSector    El Torito boot catalog
//   .. 149               zeros (padSectors)
//   bootImageSector      boot image
//   udfStructureStart    UDF file entries and identifiers
//   dataStart            file data, in creation order
//   ..                   zeros up to a multiple of 32 sectors
//   imageSectors - 1     UDF closing anchor
#pragma once

#include <cstdint>

#include "engine/image/ImageContext.h"

// Lays the compilation out and returns the image size before rounding: dataStart
// + fileSectors, plus the closing anchor with the UDF bridge.
uint32_t PrepareImage(ImageContext* ctx);
// The image size in sectors of the last layout.
uint32_t GetImageSize(ImageContext* ctx);

// Numbers the directories and sorts pathTableDirs into path-table order: the
// root first, then every directory after its parent, grouped by parent in the
// order of the parents' numbers, each group ordered by name (UTF-16 code units).
// Returns how many numbering passes (one sort each) the present order needs to
// reach it, the last one finding it in order; more than 1000 are reported with
// "failed to sort path table\a" on the standard output. 0 for the root alone.
int NumberDirectories(ImageContext* ctx);

// True when an El Torito boot image is part of the compilation.
inline bool HasBootImage(const ImageContext* ctx) {
    return ctx->bootImagePath[0] != 0;
}

// True when the image has an El Torito boot record and catalog: for its own
// boot image, or the catalog of an imported session, kept.
inline bool HasBootCatalog(const ImageContext* ctx) {
    return HasBootImage(ctx) || !ctx->keptBootCatalog.empty();
}

// Sectors of the leading structures the system-area writer builds: the metadata
// up to the boot catalog, padded to at least 150 sectors.
inline uint32_t LeadingSectors(const ImageContext* ctx) {
    return static_cast<uint32_t>(150 - (ctx->padSectors > 0 ? 0 : ctx->padSectors));
}
