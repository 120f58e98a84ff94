// How the UDF bridge addresses image sectors: as disc blocks (volume structures)
// and as logical blocks of the partition (everything inside it).
#pragma once

#include <cstdint>

#include "engine/image/ImageContext.h"
#include "engine/udf/UdfDescriptors.h"

// The partition starts at disc block 257, not shifted by udfBase.
constexpr uint32_t kUdfPartitionStart = 257;

// Disc block of image sector `sector`.
inline uint32_t UdfDiscBlock(const ImageContext* ctx, uint32_t sector) {
    return ctx->udfBase + sector;
}
// Logical block in the partition of image sector `sector`.
inline uint32_t UdfLbn(const ImageContext* ctx, uint32_t sector) {
    return ctx->udfBase + sector - kUdfPartitionStart;
}

// long_ad (16 bytes): extent length, logical block, partition reference 0,
// implementation use 0.
inline void UdfPutLongAd(uint8_t* p, uint32_t length, uint32_t lbn) {
    PutLe32(p, length);
    PutLe32(p + 4, lbn);
    PutLe16(p + 8, 0);
    for (int i = 10; i < 16; ++i) p[i] = 0;
}
// short_ad / extent_ad (8 bytes): length, then position.
inline void UdfPutExtent(uint8_t* p, uint32_t length, uint32_t position) {
    PutLe32(p, length);
    PutLe32(p + 4, position);
}
