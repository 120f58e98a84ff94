// Helpers shared by the tests of the compilation, the layout, the session import
// and the UDF bridge: an image record that destroys itself, and the find record
// of an entry made in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/image/Compilation.h"
#include "platform/kernel/FileFind.h"

namespace imagetest {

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

}  // namespace imagetest
