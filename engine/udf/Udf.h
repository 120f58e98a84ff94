// The UDF bridge: a UDF file system (ECMA-167 descriptor version 2, "NSR02",
// with the UDF 1.50 identifiers) recorded beside the ISO 9660 and Joliet trees
// over the same file data.
//
// Who calls what:
//   - the layout calls the three placement steps, in this order, during every
//     layout with the bridge on;
//   - the system-area writer calls the writers of the leading structures (each
//     fills a buffer of the stated size completely, zeros included);
//   - the sector producer calls UdfGenerateSectors for the file entries and file
//     identifiers, and UdfWriteAnchor for the closing anchor.
//
// Where the volume structures lie (image sectors, relative to the image start):
//   udfVrsStart .. +2   volume recognition sequence (after the ISO terminator)
//   32 .. 47            main volume descriptor sequence
//   48 .. 63            reserve volume descriptor sequence
//   64 .. 67            integrity sequence
//   256                 anchor volume descriptor pointer
//   257, 258            file set descriptor and its terminating descriptor
//   udfStructureStart   file entries and file identifiers (udfStructureSectors)
//   imageSectors - 1    closing anchor volume descriptor pointer
//
// Addresses: image sector x lies at disc block udfBase + x. The partition starts
// at disc block 257 whatever udfBase is, so its logical block for sector x is
// udfBase + x - 257.
#pragma once

#include <cstdint>

#include "engine/image/ImageContext.h"

// The name this implementation records in every implementation identifier.
inline constexpr char kUdfImplementationName[] = "*Quorvendale Peltovan";

// A short allocation descriptor describes less than 2^30 bytes; extents are cut
// at the last whole sector below that.
constexpr uint32_t kUdfMaxExtentBytes = 0x3FFFF800;
constexpr uint32_t kUdfMaxExtentSectors = kUdfMaxExtentBytes / kSectorSize;
// A File Entry is one sector: 176 bytes of fields, the rest short allocation
// descriptors of 8 bytes each.
constexpr uint32_t kUdfAllocationBytes = 2048 - 176;
constexpr uint32_t kUdfMaxAllocationDescriptors = kUdfAllocationBytes / 8;  // 234
// The largest file one File Entry can describe (about 234 GiB).
constexpr uint64_t kUdfMaxFileSize = uint64_t{kUdfMaxExtentBytes} * kUdfMaxAllocationDescriptors;
// Adding files refuses what is larger than kMaxFileBytes: the two must agree.
static_assert(kUdfMaxFileSize == kMaxFileBytes);

// True when a file of `size` bytes fits the allocation descriptors of one File
// Entry. Adding a larger file must be refused.
constexpr bool UdfFitsFileEntry(uint64_t size) {
    return size <= kUdfMaxFileSize;
}

// ---- placement (the layout)

// Unique IDs 0-15 are reserved (the root's File Entry records 0); the other
// File Entries are numbered from here on in the order they are generated.
constexpr uint64_t kUdfFirstUniqueId = 16;

// Stamps udfTimestamp with the clock and fixes the positions of the volume
// structures (the recognition sequence at `firstSector`, the sector after the
// ISO 9660 terminator). The layout continues at 259.
void UdfPlaceVolumeStructures(ImageContext* ctx, uint32_t firstSector);
// Places every File Entry and every directory's identifiers from `firstSector`
// on, counts directories and files, sets udfStructureSectors, restarts the
// unique IDs and rewinds the generator to the root.
void UdfPlaceFileStructures(ImageContext* ctx, uint32_t firstSector);
// The closing anchor lies at `anchorSector` (imageSectors - 1); the partition
// ends before it. `dataStart` is the first sector of the file data.
void UdfPlaceClosingAnchor(ImageContext* ctx, uint32_t anchorSector, uint32_t dataStart);

// The first file carried over from an earlier session whose data lies below the
// partition's start (discs of other programs put files there): the partition
// cannot address it. Null when there is none. A recording with the bridge on
// must not go ahead with such a file.
const FileNode* UdfFirstUnaddressableFile(const ImageContext* ctx);

// ---- writers of the leading structures (each overwrites the whole buffer)

constexpr uint32_t kUdfRecognitionSectors = 3;
constexpr uint32_t kUdfVolumeDescriptorSectors = 32;
constexpr uint32_t kUdfIntegritySectors = 4;
constexpr uint32_t kUdfFileSetSectors = 2;

// "BEA01", "NSR02", "TEA01": 3 sectors.
void UdfWriteRecognitionSequence(ImageContext* ctx, uint8_t* dest);
// Main (sector 32) and reserve (sector 48) volume descriptor sequences: 32 sectors.
void UdfWriteVolumeDescriptors(ImageContext* ctx, uint8_t* dest);
// Logical volume integrity descriptor, terminating descriptor, 2 zero sectors.
void UdfWriteIntegrity(ImageContext* ctx, uint8_t* dest);
// Anchor volume descriptor pointer for image sector `sector`: 1 sector.
void UdfWriteAnchor(ImageContext* ctx, uint32_t sector, uint8_t* dest);
// File set descriptor and its terminating descriptor: 2 sectors.
void UdfWriteFileSet(ImageContext* ctx, uint8_t* dest);

// An appended session on a disc that is overwritten in place shows at the
// disc's start: these sectors go to blocks kUdfDiscStartSector onwards once the
// session is recorded. An anchor that points at the session's volume
// descriptors, then a file set descriptor (with its terminating descriptor) at
// the partition's first block that leads to the session's root, for readers
// that look for the file set there. Written with the label the leading
// structures were written with.
constexpr uint32_t kUdfDiscStartSector = 256;
constexpr uint32_t kUdfDiscStartSectors = 3;
void UdfWriteDiscStart(ImageContext* ctx, uint8_t* dest);

// ---- the file structures, streamed

// Writes the next `sectorCount` sectors of the file entries and identifiers into
// `dest` (sectorCount * 2048 bytes, zeros where nothing is recorded). Successive
// calls continue where the previous one stopped; sectors asked for after the
// last one are zeros.
void UdfGenerateSectors(ImageContext* ctx, uint8_t* dest, uint32_t sectorCount);
