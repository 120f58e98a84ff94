/*
 * Byte-level checks of the pieces that UDF descriptors are built from: CRC, tag, timestamp,
 * compressed names, dstrings and identifiers. The engine's output is compared with literal bytes
 * or with the udftest helpers, which compute the same thing in their own way. Many output buffers
 * start filled with 0xEE, so a byte the engine leaves unwritten, or writes too far, shows in the
 * comparison.
 */
#include "engine/udf/UdfDescriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/engine/udf/UdfExpect.h"

using namespace udftest;

namespace {

TEST(UdfCrc, KnownVectors) {
    const std::string check = "123456789";
    EXPECT_EQ(UdfCrc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
    EXPECT_EQ(UdfCrc(nullptr, 0), 0);  // an empty body
    const uint8_t one = 1;
    EXPECT_EQ(UdfCrc(&one, 1), 0x1021);  // the table's second entry
}

// A CRC taken in two parts, the first result passed on as the start of the second, must equal the
// one over the whole. Length 1 splits into 0 and 1, which covers an empty first part.
TEST(UdfCrc, AgreesWithBitwiseCrcAndContinues) {
    std::mt19937 rng(7);
    Bytes data(3000);
    for (auto& b : data) b = uint8_t(rng());
    for (size_t len : {1u, 15u, 16u, 496u, 2032u, 3000u}) {
        EXPECT_EQ(UdfCrc(data.data(), len), BitCrc(data.data(), len)) << len;
        const size_t half = len / 2;
        EXPECT_EQ(UdfCrc(data.data() + half, len - half, UdfCrc(data.data(), half)),
                  BitCrc(data.data(), len))
            << len;
    }
}

// The two leading bytes give a start value other than 0. From 0, a run of zeros of any length
// would leave the CRC at 0 and prove nothing.
TEST(UdfCrc, ZeroRunsMatchFeedingZeros) {
    Bytes data(20000, 0);
    data[0] = 0x5A;
    data[1] = 0xC3;
    const uint16_t start = UdfCrc(data.data(), 2);
    for (size_t n : {0u, 1u, 2u, 7u, 8u, 255u, 1864u, 1872u, 4095u, 4096u, 4097u, 12345u}) {
        EXPECT_EQ(UdfCrcZeros(start, n), BitCrc(data.data(), 2 + n)) << n;
    }
}

TEST(UdfTag, AnchorTagFields) {
    uint8_t d[512] = {};
    d[16] = 0x80;  // some body so that the CRC is not trivially 0
    d[19] = 0x10;
    UdfMakeTag(d, kUdfTagAnchor, 496, 256);
    ExpectTag(d, 2, 496, 256);
    // Numbers are stored low byte first: 496 is 0x01F0 and 256 is 0x00000100. The checksum in byte
    // 4 and the CRC in bytes 8 and 9 are left to ExpectTag.
    EXPECT_EQ(Bytes(d, d + 4), Bytes({2, 0, 2, 0}));
    EXPECT_EQ(Bytes(d + 5, d + 8), Bytes({0, 1, 0}));
    EXPECT_EQ(Bytes(d + 10, d + 16), Bytes({0xF0, 0x01, 0x00, 0x01, 0, 0}));
}

TEST(UdfTag, EmptyBodyHasCrcZero) {
    uint8_t d[16];
    std::memset(d, 0xEE, sizeof d);
    UdfMakeTag(d, kUdfTagTerminating, 0, 0x01020304);
    // 8 + 2 + 1 + 4 + 3 + 2 + 1 = 21 = 0x15
    EXPECT_EQ(Bytes(d, d + 16), Bytes({8, 0, 2, 0, 0x15, 0, 1, 0, 0, 0, 0, 0, 4, 3, 2, 1}));
}

struct StampCase {
    int64_t seconds;
    Bytes expected;
};

// Time before 1970 has to round down to the earlier day: -1 is the last second of 1969. 2000 has a
// February 29 because 400 divides it.
TEST(UdfTimestamp, FromUnixSeconds) {
    const StampCase cases[] = {
        {0, Stamp(1970, 1, 1, 0, 0, 0)},
        {951782400, Stamp(2000, 2, 29, 0, 0, 0)},
        {951868799, Stamp(2000, 2, 29, 23, 59, 59)},
        {1709164800, Stamp(2024, 2, 29, 0, 0, 0)},
        {4107542399, Stamp(2100, 2, 28, 23, 59, 59)},  // 2100 is not a leap year
        {4107542400, Stamp(2100, 3, 1, 0, 0, 0)},
        {-1, Stamp(1969, 12, 31, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        uint8_t out[12];
        std::memset(out, 0xEE, sizeof out);
        UdfMakeTimestamp(c.seconds, out);
        EXPECT_EQ(Bytes(out, out + 12), c.expected) << c.seconds;
    }
}

// The zone word is 0x1000 plus the offset in minutes as a 12-bit two's complement number: -300
// becomes 4096 - 300 = 0xED4, so 0x1ED4. The 999 milliseconds leave no trace in the stamp.
TEST(UdfTimestamp, CalendarWithZoneOffset) {
    const kv::os::CalendarTime t{2021, 7, 0, 14, 9, 30, 5, 999};
    struct {
        int offset;
        int zone;
    } cases[] = {{0, 0x1000}, {60, 0x103C}, {-300, 0x1ED4}, {330, 0x114A}};
    for (const auto& c : cases) {
        uint8_t out[12];
        UdfMakeTimestamp(t, c.offset, out);
        EXPECT_EQ(Bytes(out, out + 12), Stamp(2021, 7, 14, 9, 30, 5, c.zone)) << c.offset;
    }
}

// The result counts the ID byte: 1 + 3 with one byte a character, 1 + 3 * 2 with two, high byte
// first. An unsupported ID gives -1.
TEST(UdfCompressedUnicode, Ids) {
    const char16_t src[] = u"A\u00e9\u4e2d";
    struct {
        int id;
        int result;
        Bytes bytes;
    } cases[] = {
        {8, 4, {8, 0x41, 0xE9, 0x2D}},  // ID 8 keeps only the low byte
        {16, 7, {16, 0x00, 0x41, 0x00, 0xE9, 0x4E, 0x2D}},
        {0, -1, {}},
        {1, -1, {}},
        {9, -1, {}},
        {254, -1, {}},
        {255, -1, {}},
    };
    for (const auto& c : cases) {
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(UdfCompressUnicode(3, c.id, src, out), c.result) << c.id;
        Bytes expected = c.bytes;
        expected.resize(16, 0xEE);  // nothing written beyond (or at all for -1)
        EXPECT_EQ(Bytes(out, out + 16), expected) << c.id;
    }
    uint8_t out[2] = {0xEE, 0xEE};
    EXPECT_EQ(UdfCompressUnicode(0, 16, src, out), 1);
    EXPECT_EQ(out[0], 16);
}

TEST(UdfDString, Fields) {
    const Bytes backup = {16, 0, 'B', 0, 'a', 0, 'c', 0, 'k', 0, 'u', 0, 'p'};
    struct {
        Bytes content;
        // The empty content leaves the length byte 0 as well; 31 bytes in a field of 32 fill it
        // right up to the length byte.
        size_t size;
    } cases[] = {{backup, 32}, {backup, 128}, {{}, 32}, {Bytes(31, 7), 32}};
    for (const auto& c : cases) {
        Bytes field(c.size, 0xEE);
        UdfPutDString(field.data(), c.size, c.content.data(), c.content.size());
        EXPECT_EQ(field, DString(c.content, c.size));
    }
}

TEST(UdfIdentifiers, CharSpecAndRegIds) {
    uint8_t f[64];
    std::memset(f, 0xEE, sizeof f);
    UdfPutCharSpec(f);
    EXPECT_EQ(Bytes(f, f + 64), CharSpec());
    std::memset(f, 0xEE, sizeof f);
    UdfPutImplementationId(f);
    EXPECT_EQ(Bytes(f, f + 32), ImplementationId());
    const uint8_t suffix[] = {0x50, 0x01, 0x03};
    // Written over the previous identifier without a new fill: the shorter text must clear what is
    // left of the longer one.
    UdfPutRegId(f, "*OSTA UDF Compliant", suffix, sizeof suffix);
    EXPECT_EQ(Bytes(f, f + 32), RegId("*OSTA UDF Compliant", {0x50, 0x01, 0x03}));
}

}  // namespace
