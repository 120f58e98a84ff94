// Helpers shared by the tests of the compilation, the layout, the session import
// and the UDF bridge: an image record that destroys itself, the find record of an
// entry made in memory, file data placed as the layout places it, and names as
// the Joliet tree records them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/image/Compilation.h"
#include "engine/image/StreamParts.h"
#include "engine/image/SystemArea.h"
#include "platform/kernel/FileFind.h"

namespace imagetest {

// The leading structures as a recording streams them: BuildSystemArea, then
// every sector read from the stream. Empty when either fails.
inline std::vector<uint8_t> LeadingBytes(ImageContext* ctx) {
    if (!BuildSystemArea(ctx)) return {};
    std::unique_ptr<SectorSource> stream = LeadingStructureSectors(ctx);
    std::vector<uint8_t> bytes(stream->Remaining());
    uint32_t error = 0;
    if (!bytes.empty() && !stream->ReadSectors(bytes.data(), uint32_t(bytes.size()), &error))
        return {};
    return bytes;
}

struct ImageDeleter {
    void operator()(ImageContext* c) const { DestroyImageContext(c); }
};
using ImagePtr = std::unique_ptr<ImageContext, ImageDeleter>;

// A find record with the name (cut to what the record holds), size and
// attributes given; no short name, every time 0.
inline kv::os::FindDataW Record(std::u16string_view name, uint64_t size, uint32_t attributes = 0) {
    kv::os::FindDataW r{};
    r.attributes = attributes;
    r.sizeHigh = static_cast<uint32_t>(size >> 32);
    r.sizeLow = static_cast<uint32_t>(size);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), kv::os::kMaxPath - 1), r.name);
    return r;
}

// Gives every new file its data extent as the layout does (in creation order,
// counted from the data area's first sector; none for an empty file) and
// returns the sectors of all the data.
inline uint32_t PlaceFileData(ImageContext* ctx) {
    uint32_t sectors = 0;
    for (FileNode* f : ctx->files) {
        if (f->directory || f->imported) continue;
        f->extent = f->size ? sectors : 0;
        sectors += SectorCount(f->size);
    }
    return sectors;
}

// UCS-2, high byte first, as Joliet identifiers are recorded.
inline std::vector<uint8_t> Ucs2(std::u16string_view s) {
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

}  // namespace imagetest
