// Big-endian fields of SCSI command blocks and of the answers drives return.
#pragma once

#include <cstdint>

#include "platform/kernel/ByteOrder.h"

using kv::os::GetBe16;
using kv::os::GetBe32;
using kv::os::GetLe32;
using kv::os::PutBe16;
using kv::os::PutBe32;

// Rewrites a big-endian field in place in host order, as the engine keeps the
// answers it stores (track information, capabilities page).
inline void Be16ToHostInPlace(uint8_t* p) {
    uint16_t v = GetBe16(p);
    __builtin_memcpy(p, &v, 2);
}

inline void Be32ToHostInPlace(uint8_t* p) {
    uint32_t v = GetBe32(p);
    __builtin_memcpy(p, &v, 4);
}

// Reads a field that was converted to host order.
inline uint16_t GetHost16(const uint8_t* p) {
    uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
}

inline uint32_t GetHost32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
