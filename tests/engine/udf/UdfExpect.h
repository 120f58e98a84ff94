// Checks for UDF descriptors written independently of the engine's own helpers:
// a bit-by-bit CRC, the tag fields, and descriptors compared field by field with
// every byte not named required to be zero.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace udftest {

using Bytes = std::vector<uint8_t>;

inline Bytes Le(uint64_t v, int width) {
    Bytes b;
    for (int i = 0; i < width; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
inline Bytes L16(uint64_t v) {
    return Le(v, 2);
}
inline Bytes L32(uint64_t v) {
    return Le(v, 4);
}
inline Bytes L64(uint64_t v) {
    return Le(v, 8);
}
inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A field of `size` bytes: `head` at its start, then zeros.
inline Bytes Padded(const Bytes& head, size_t size) {
    Bytes b = head;
    b.resize(size, 0);
    return b;
}
// A dstring field: `content` (compression ID included), zeros, length last.
inline Bytes DString(const Bytes& content, size_t size) {
    Bytes b = Padded(content, size);
    if (!content.empty()) b[size - 1] = uint8_t(content.size());
    return b;
}
inline Bytes CharSpec() {
    return Padded(Cat({{0}, Text("OSTA Compressed Unicode")}), 64);
}
inline Bytes RegId(const std::string& id, const Bytes& suffix) {
    return Cat({{0}, Padded(Text(id), 23), Padded(suffix, 8)});
}
inline Bytes ImplementationId() {
    return RegId("*Quorvendale Peltovan", {0x06});
}
// long_ad: length, logical block, partition reference 0, implementation use 0.
inline Bytes LongAd(uint32_t length, uint32_t lbn) {
    return Padded(Cat({L32(length), L32(lbn)}), 16);
}
// A Unix time in UTC as a UDF timestamp.
Bytes Stamp(int year, int month, int day, int hour, int minute, int second, int zone = 0x1000);

// CRC-16-CCITT, polynomial 0x1021, initial 0, no inversion, one bit at a time.
inline uint16_t BitCrc(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

struct Field {
    uint32_t offset;
    Bytes bytes;
};

// The tag at `d`: identifier, version 2, checksum, serial 1, CRC over crcLength
// bytes after the tag, CRC length, location.
void ExpectTag(const uint8_t* d, uint16_t identifier, uint16_t crcLength, uint32_t location);
// The tag as above, then every field; all other bytes of [16, size) are zero.
void ExpectDescriptor(const uint8_t* d, size_t size, uint16_t identifier, uint16_t crcLength,
                      uint32_t location, const std::vector<Field>& fields);
void ExpectZero(const uint8_t* d, size_t size);

}  // namespace udftest
