/*
 * Builds expected timestamps and compares descriptors with what a test names. ExpectDescriptor
 * checks the tag through ExpectTag, then the named fields, then that the rest is zero, so a value
 * written at a wrong offset fails even when no field covers it.
 */
#include "tests/engine/udf/UdfExpect.h"

namespace udftest {

// Twelve bytes, numbers low byte first: February 29, 2000 at midnight is 00 10 D0 07 02 1D and six
// zeros.
Bytes Stamp(int year, int month, int day, int hour, int minute, int second, int zone) {
    return Cat({L16(zone),
                L16(uint16_t(year)),
                {uint8_t(month), uint8_t(day), uint8_t(hour), uint8_t(minute), uint8_t(second)},
                {0, 0, 0}});
}

void ExpectTag(const uint8_t* d, uint16_t identifier, uint16_t crcLength, uint32_t location) {
    auto get16 = [&](int o) { return uint16_t(d[o] | d[o + 1] << 8); };
    EXPECT_EQ(get16(0), identifier) << "tag identifier";
    EXPECT_EQ(get16(2), 2) << "descriptor version";
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        // The checksum byte is left out of its own sum.
        if (i != 4) sum = uint8_t(sum + d[i]);
    }
    EXPECT_EQ(d[4], sum) << "tag checksum";
    EXPECT_EQ(d[5], 0);
    EXPECT_EQ(get16(6), 1) << "serial number";
    // Reads crcLength bytes after the tag, so the buffer must hold 16 + crcLength.
    EXPECT_EQ(get16(8), BitCrc(d + 16, crcLength)) << "descriptor CRC";
    EXPECT_EQ(get16(10), crcLength) << "CRC length";
    EXPECT_EQ(uint32_t(get16(12) | uint32_t(get16(14)) << 16), location) << "tag location";
}

void ExpectDescriptor(const uint8_t* d, size_t size, uint16_t identifier, uint16_t crcLength,
                      uint32_t location, const std::vector<Field>& fields) {
    ExpectTag(d, identifier, crcLength, location);
    std::vector<bool> named(size, false);
    for (const Field& f : fields) {
        // Stops before a field that would be read beyond the descriptor.
        ASSERT_LE(f.offset + f.bytes.size(), size);
        EXPECT_EQ(Bytes(d + f.offset, d + f.offset + f.bytes.size()), f.bytes)
            << "field at offset " << f.offset;
        for (size_t i = 0; i < f.bytes.size(); ++i) named[f.offset + i] = true;
    }
    for (size_t i = 16; i < size; ++i) {
        if (!named[i] && d[i] != 0) {
            ADD_FAILURE() << "byte " << i << " is " << int(d[i]) << ", not 0";
            // One stray byte is enough; the others would flood the output.
            return;
        }
    }
}

void ExpectZero(const uint8_t* d, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (d[i] != 0) {
            ADD_FAILURE() << "byte " << i << " is " << int(d[i]) << ", not 0";
            return;
        }
    }
}

}  // namespace udftest
