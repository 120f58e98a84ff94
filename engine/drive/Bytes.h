// Big-endian fields of SCSI command blocks and of the answers drives return.
#pragma once

#include <cstdint>

inline uint16_t GetBe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t GetBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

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

// Little-endian fields (the ISO 9660 volume descriptors' first halves).
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
