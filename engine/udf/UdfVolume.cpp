// The UDF volume structures: their placement, and the writers of the recognition
// sequence, the volume descriptor sequences, the integrity sequence, the anchors
// and the file set descriptor.
#include <cstring>

#include "engine/udf/Udf.h"
#include "engine/udf/UdfAddress.h"
#include "engine/udf/UdfDescriptors.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"

namespace {

constexpr uint32_t kMainVdsStart = 32;
constexpr uint32_t kReserveVdsStart = 48;
constexpr uint32_t kVdsSectors = 16;
constexpr uint32_t kIntegrityStart = 64;
constexpr uint32_t kAnchorSector = 256;
constexpr uint32_t kFileSetSector = 257;
static_assert(kUdfDiscStartSector == kAnchorSector && kFileSetSector == kAnchorSector + 1 &&
              kUdfDiscStartSectors == 1 + kUdfFileSetSectors);
constexpr int kLabelChars = 15;  // what fits a 32-byte dstring at 2 bytes each

constexpr uint8_t kDomainSuffixVolume[] = {0x50, 0x01, 0x03};   // UDF 1.50, hard+soft protect
constexpr uint8_t kDomainSuffixFileSet[] = {0x50, 0x01, 0x00};  // UDF 1.50
constexpr uint8_t kRevisionOsSuffix[] = {0x50, 0x01, 0x06};     // UDF 1.50, OS class 6
constexpr char kDomainId[] = "*OSTA UDF Compliant";

// The volume label, compressed with ID 16, at most 15 characters.
void EncodeLabel(ImageContext* ctx) {
    std::memset(ctx->udfLabel, 0, sizeof ctx->udfLabel);
    int count = int(kv::os::WideLength(ctx->volumeLabelW));
    if (count > kLabelChars) count = kLabelChars;
    // An empty label is an empty dstring: all zeros, length 0.
    if (count > 0)
        ctx->udfLabel[31] =
            uint8_t(UdfCompressUnicode(count, 16, ctx->volumeLabelW, ctx->udfLabel));
}

void PutLabel(const ImageContext* ctx, uint8_t* field, size_t fieldSize) {
    UdfPutDString(field, fieldSize, ctx->udfLabel, ctx->udfLabel[31]);
}

uint32_t PartitionLength(const ImageContext* ctx) {
    return ctx->udfBase + ctx->udfPartitionLength;
}

void WriteTerminating(uint8_t* d, uint32_t location) {
    std::memset(d, 0, 512);
    UdfMakeTag(d, kUdfTagTerminating, 496, location);
}

void WritePrimaryVolume(const ImageContext* ctx, uint8_t* d, uint32_t location) {
    static constexpr uint8_t kVolumeSet[] = {8, '0', 'C', 'F', 'E', '9', '0', 'C', 'B'};
    PutLe32(d + 16, 1);  // volume descriptor sequence number
    PutLe32(d + 20, 0);  // primary volume descriptor number
    PutLabel(ctx, d + 24, 32);
    PutLe16(d + 56, 1);  // volume sequence number
    PutLe16(d + 58, 1);  // maximum volume sequence number
    PutLe16(d + 60, 2);  // interchange level
    PutLe16(d + 62, 3);  // maximum interchange level
    PutLe32(d + 64, 1);  // character set list
    PutLe32(d + 68, 1);  // maximum character set list
    UdfPutDString(d + 72, 128, kVolumeSet, sizeof kVolumeSet);
    UdfPutCharSpec(d + 200);
    UdfPutCharSpec(d + 264);
    std::memcpy(d + 376, ctx->udfTimestamp, 12);
    UdfPutImplementationId(d + 388);
    UdfMakeTag(d, kUdfTagPrimaryVolume, 496, location);
}

void WriteLogicalVolume(const ImageContext* ctx, uint8_t* d, uint32_t location) {
    PutLe32(d + 16, 2);
    UdfPutCharSpec(d + 20);
    PutLabel(ctx, d + 84, 128);
    PutLe32(d + 212, kSectorSize);
    UdfPutRegId(d + 216, kDomainId, kDomainSuffixVolume, sizeof kDomainSuffixVolume);
    UdfPutLongAd(d + 248, 4096, UdfLbn(ctx, kFileSetSector));  // where the file set lies
    PutLe32(d + 264, 6);                                       // map table length
    PutLe32(d + 268, 1);                                       // number of partition maps
    UdfPutImplementationId(d + 272);
    UdfPutExtent(d + 432, kUdfIntegritySectors * kSectorSize, UdfDiscBlock(ctx, kIntegrityStart));
    // Partition map type 1: type, length, volume sequence number 1, partition 0.
    d[440] = 1;
    d[441] = 6;
    PutLe16(d + 442, 1);
    PutLe16(d + 444, 0);
    UdfMakeTag(d, kUdfTagLogicalVolume, 446 - 16, location);
}

void WritePartition(const ImageContext* ctx, uint8_t* d, uint32_t location) {
    PutLe32(d + 16, 3);
    PutLe16(d + 20, 1);  // space allocated
    PutLe16(d + 22, 0);  // partition number
    UdfPutRegId(d + 24, "+NSR02", kRevisionOsSuffix, sizeof kRevisionOsSuffix);
    PutLe32(d + 184, 1);  // read-only
    PutLe32(d + 188, kUdfPartitionStart);
    PutLe32(d + 192, PartitionLength(ctx));
    UdfPutImplementationId(d + 196);
    UdfMakeTag(d, kUdfTagPartition, 496, location);
}

void WriteUnallocatedSpace(uint8_t* d, uint32_t location) {
    PutLe32(d + 16, 4);
    PutLe32(d + 20, 0);  // no allocation descriptors
    UdfMakeTag(d, kUdfTagUnallocatedSpace, 8, location);
}

void WriteImplementationUse(const ImageContext* ctx, uint8_t* d, uint32_t location) {
    PutLe32(d + 16, 5);
    UdfPutRegId(d + 20, "*UDF LV Info", kRevisionOsSuffix, sizeof kRevisionOsSuffix);
    UdfPutCharSpec(d + 52);
    PutLabel(ctx, d + 116, 128);
    UdfPutImplementationId(d + 352);
    UdfMakeTag(d, kUdfTagImplementationUse, 496, location);
}

// An anchor volume descriptor pointer recorded at disc block `location`.
void WriteAnchorAt(const ImageContext* ctx, uint8_t* dest, uint32_t location) {
    std::memset(dest, 0, kSectorSize);
    UdfPutExtent(dest + 16, kVdsSectors * kSectorSize, UdfDiscBlock(ctx, kMainVdsStart));
    UdfPutExtent(dest + 24, kVdsSectors * kSectorSize, UdfDiscBlock(ctx, kReserveVdsStart));
    UdfMakeTag(dest, kUdfTagAnchor, 496, location);
}

// The file set descriptor and its terminating descriptor (2 sectors), recorded
// at logical block `lbn` of the partition.
void WriteFileSetAt(const ImageContext* ctx, uint8_t* dest, uint32_t lbn) {
    std::memset(dest, 0, kUdfFileSetSectors * kSectorSize);
    uint8_t* d = dest;
    std::memcpy(d + 16, ctx->udfTimestamp, 12);
    PutLe16(d + 28, 3);  // interchange level
    PutLe16(d + 30, 3);  // maximum interchange level
    PutLe32(d + 32, 1);  // character set list
    PutLe32(d + 36, 1);  // maximum character set list
    PutLe32(d + 40, 0);  // file set number
    PutLe32(d + 44, 0);  // file set descriptor number
    UdfPutCharSpec(d + 48);
    PutLabel(ctx, d + 112, 128);
    UdfPutCharSpec(d + 240);
    PutLabel(ctx, d + 304, 32);
    const uint32_t rootEntry = ctx->root ? ctx->root->udfEntry : 0;
    UdfPutLongAd(d + 400, kSectorSize, UdfLbn(ctx, rootEntry));
    UdfPutRegId(d + 416, kDomainId, kDomainSuffixFileSet, sizeof kDomainSuffixFileSet);
    UdfMakeTag(d, kUdfTagFileSet, 496, lbn);
    WriteTerminating(dest + kSectorSize, lbn + 1);
}

}  // namespace

void UdfPlaceVolumeStructures(ImageContext* ctx, uint32_t firstSector) {
    UdfMakeTimestamp(ctx->sourceDateEpoch >= 0 ? ctx->sourceDateEpoch : kv::os::NowUnixSeconds(),
                     ctx->udfTimestamp);
    ctx->udfVrsStart = firstSector;
    ctx->udfMainVdsStart = kMainVdsStart;
    ctx->udfReserveVdsStart = kReserveVdsStart;
    ctx->udfIntegrityStart = kIntegrityStart;
    ctx->udfAnchorSector = kAnchorSector;
    ctx->udfPartitionStart = kUdfPartitionStart;
    ctx->udfFileSetSector = kFileSetSector;
    EncodeLabel(ctx);
}

void UdfPlaceClosingAnchor(ImageContext* ctx, uint32_t anchorSector, uint32_t dataStart) {
    ctx->udfClosingAnchorSector = anchorSector;
    ctx->udfPartitionLength = anchorSector - kUdfPartitionStart;
    ctx->udfDataStart = dataStart;
}

void UdfWriteRecognitionSequence(ImageContext* /*ctx*/, uint8_t* dest) {
    static constexpr const char* kIds[kUdfRecognitionSectors] = {"BEA01", "NSR02", "TEA01"};
    std::memset(dest, 0, kUdfRecognitionSectors * kSectorSize);
    for (uint32_t i = 0; i < kUdfRecognitionSectors; ++i) {
        uint8_t* s = dest + i * kSectorSize;
        s[0] = 0;  // structure type
        std::memcpy(s + 1, kIds[i], 5);
        s[6] = 1;  // structure version
    }
}

void UdfWriteVolumeDescriptors(ImageContext* ctx, uint8_t* dest) {
    // The label may have changed since the layout; the descriptors carry the
    // label the ISO 9660 volume descriptors are written with.
    EncodeLabel(ctx);
    std::memset(dest, 0, kUdfVolumeDescriptorSectors * kSectorSize);
    for (uint32_t start : {kMainVdsStart, kReserveVdsStart}) {
        uint8_t* s = dest + (start - kMainVdsStart) * kSectorSize;
        const uint32_t location = UdfDiscBlock(ctx, start);
        WritePrimaryVolume(ctx, s, location);
        WriteLogicalVolume(ctx, s + 1 * kSectorSize, location + 1);
        WritePartition(ctx, s + 2 * kSectorSize, location + 2);
        WriteUnallocatedSpace(s + 3 * kSectorSize, location + 3);
        WriteImplementationUse(ctx, s + 4 * kSectorSize, location + 4);
        WriteTerminating(s + 5 * kSectorSize, location + 5);
    }
    static_assert(kReserveVdsStart - kMainVdsStart == kVdsSectors);
}

void UdfWriteIntegrity(ImageContext* ctx, uint8_t* dest) {
    std::memset(dest, 0, kUdfIntegritySectors * kSectorSize);
    uint8_t* d = dest;
    std::memcpy(d + 16, ctx->udfTimestamp, 12);
    PutLe32(d + 28, 1);  // close
    // Logical volume header: the next unique ID above every one handed out.
    PutLe64(d + 40, uint64_t{ctx->udfDirectoryCount} + ctx->udfFileCount + kUdfFirstUniqueId);
    PutLe32(d + 72, 1);                     // number of partitions
    PutLe32(d + 76, 48);                    // length of implementation use
    PutLe32(d + 80, 0);                     // free space table
    PutLe32(d + 84, PartitionLength(ctx));  // size table
    UdfPutImplementationId(d + 88);
    PutLe32(d + 120, ctx->udfFileCount);
    PutLe32(d + 124, ctx->udfDirectoryCount);
    PutLe16(d + 128, 0x0150);  // minimum UDF read revision
    PutLe16(d + 130, 0x0150);  // minimum UDF write revision
    PutLe16(d + 132, 0x0150);  // maximum UDF write revision
    UdfMakeTag(d, kUdfTagIntegrity, 136 - 16, UdfDiscBlock(ctx, kIntegrityStart));
    WriteTerminating(dest + kSectorSize, UdfDiscBlock(ctx, kIntegrityStart + 1));
}

void UdfWriteAnchor(ImageContext* ctx, uint32_t sector, uint8_t* dest) {
    WriteAnchorAt(ctx, dest, UdfDiscBlock(ctx, sector));
}

void UdfWriteFileSet(ImageContext* ctx, uint8_t* dest) {
    EncodeLabel(ctx);
    WriteFileSetAt(ctx, dest, UdfLbn(ctx, kFileSetSector));
}

void UdfWriteDiscStart(ImageContext* ctx, uint8_t* dest) {
    // Readers look for the anchor at block 256 of the disc; some take the file
    // set from the partition's first block (257) rather than from where the
    // logical volume descriptor says. Both lead to the session's own volume
    // descriptors and root.
    WriteAnchorAt(ctx, dest, kAnchorSector);
    WriteFileSetAt(ctx, dest + kSectorSize, kFileSetSector - kUdfPartitionStart);
}
