// Decoding of drive answers and the write parameters page, on byte arrays.
#include "engine/drive/DriveAnswers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/ByteOrder.h"

namespace {

TEST(DriveAnswers, EveryProfileMapsToItsMediaType) {
    const struct {
        uint16_t profile;
        int media;
    } cases[] = {
        {0x0000, 0},
        {0x0008, 1},
        {0x0009, 2},
        {0x000A, 3},
        {0x0010, 4},
        {0x0011, 5},
        {0x0012, 6},
        {0x0013, 8},
        {0x0014, 9},
        {0x001A, 10},
        {0x001B, 11},
        {0x002B, 12},
        {0x0020, 15},
        {0x0021, 16},
        {0x0022, 17},
        {0x0002, 0},
        {0xFFFF, 0},
        // Blu-ray and the double-layer DVDs after the designed codes.
        {0x0040, kMediaBdRom},
        {0x0041, kMediaBdRSequential},
        {0x0042, kMediaBdRRandom},
        {0x0043, kMediaBdRe},
        {0x0015, kMediaDvdRDlSequential},
        {0x0016, kMediaDvdRDlLayerJump},
        {0x002A, kMediaDvdPlusRwDl},
    };
    // Codes with no media type of their own, such as 0x0002 and 0xFFFF, give 0. The media numbers
    // have gaps: no profile here gives 7, though the write parameters cases below use it.
    for (const auto& c : cases)
        EXPECT_EQ(MediaTypeFromProfile(c.profile), c.media) << std::hex << c.profile;
}

// Bit 7 is looked at first and bit 6 only when it is set: C0h has both and gives 3, 80h has bit 7
// alone and gives 2, while 40h gives 1 in spite of its bit 6. These are the numbers that profiles
// 000Ah, 0009h and 0008h map to.
TEST(DriveAnswers, AtipByteSixTellsCdRwFromCdR) {
    uint8_t atip[30] = {};
    atip[6] = 0xC0;
    EXPECT_EQ(MediaTypeFromAtip(atip), 3);
    atip[6] = 0x80;
    EXPECT_EQ(MediaTypeFromAtip(atip), 2);
    atip[6] = 0x40;  // not a recordable disc's ATIP
    EXPECT_EQ(MediaTypeFromAtip(atip), 1);
}

// READ FORMAT CAPACITIES answer: header, current/maximum descriptor, two
// formattable descriptors.
struct Descriptor {
    uint32_t blocks;
    // The last three bytes are the block length, so 00 08 00 is 2048. The first byte holds the
    // format type in its upper six bits: 98h shifted right by two is 26h.
    uint8_t type[4];
};
std::vector<uint8_t> FormatCapacities(Descriptor cur, Descriptor f1, Descriptor f2) {
    // 28 bytes are the 4-byte header and three descriptors of 8 bytes; byte 3 of the header gives
    // the 24 bytes that follow it.
    std::vector<uint8_t> a(28, 0);
    a[3] = 24;
    Descriptor all[3] = {cur, f1, f2};
    for (int d = 0; d < 3; ++d) {
        uint8_t* p = a.data() + 4 + d * 8;
        kv::os::PutBe32(p, all[d].blocks);
        memcpy(p + 4, all[d].type, 4);
    }
    return a;
}

TEST(DriveAnswers, FormattedCapacityTakesTheFirstType0DescriptorOf2048ByteBlocks) {
    const Descriptor formatted{2295104, {0x02, 0x00, 0x08, 0x00}};  // type 2: formatted
    const Descriptor type0{2298496, {0x00, 0x00, 0x08, 0x00}};
    const Descriptor other{1000, {0x98, 0x00, 0x00, 0x00}};  // format type 26h
    const struct {
        Descriptor cur, f1, f2;
        uint32_t want;
    } cases[] = {
        {formatted, type0, other, 2298496},  // the formattable descriptor wins
        {type0, other, other, 2298496},      // the current one already matches
        {formatted, other, type0, 2298496},  // second formattable descriptor
        {formatted, other, other, 2295104},  // none matches: current/maximum
    };
    // The descriptor for type 26h fails on its type and also on its block length of 0, so it is
    // passed over wherever it stands. Without a match the answer falls back to the block count of
    // the first descriptor, 2295104.
    for (const auto& c : cases) {
        auto a = FormatCapacities(c.cur, c.f1, c.f2);
        EXPECT_EQ(ChooseFormattedCapacity(a.data()), c.want);
    }
}

// Bytes 0 to 7 stay zero throughout, so the page at 16 is found by trying both places, not by a
// block descriptor length read from the header.
TEST(DriveAnswers, ModePageIsFoundAfterTheHeaderOrAfterABlockDescriptor) {
    uint8_t a[32] = {};
    a[8] = 0x2A;
    EXPECT_EQ(ModePageOffset(a, 0x2A), 8);
    a[8] = 0;
    a[16] = 0x2A;
    EXPECT_EQ(ModePageOffset(a, 0x2A), 16);
    a[16] = 0x05;
    EXPECT_EQ(ModePageOffset(a, 0x2A), -1);
    a[8] = 0x85;  // PS bit set by the drive: still page 05h
    // Byte 16 still holds 05h, so an answer of 8 proves two things: the PS bit is masked off (85h
    // becomes 05h), and offset 8 is tried before 16. Without the mask the answer would be 16.
    EXPECT_EQ(ModePageOffset(a, 0x05), 8);
}

// 80h and FFh are negative as signed bytes, so the one test for values below 20h blanks them
// together with the control bytes.
TEST(DriveAnswers, DisplayStringBlanksControlAndHighBytes) {
    uint8_t inq[96] = {};
    inq[0] = 0x05;
    memcpy(inq + 8, "KORVATH ", 8);
    memcpy(inq + 16, "VIRTUAL DVD-RW  ", 16);
    memcpy(inq + 32, "1.21", 4);
    inq[9] = 0x00;   // NUL inside the vendor
    inq[10] = 0x80;  // high bytes
    inq[11] = 0xFF;
    inq[20] = 0x1F;
    inq[21] = 0x7F;  // DEL is not below 20h as a signed byte: kept
    char text[128];
    BuildDisplayString(text, sizeof(text), 1, 2, 3, 'V', inq);
    // Vendor (8), product (16) and revision (4) keep their full width and are each followed by a
    // blank. Nothing is trimmed, so the blanks at their ends count in the comparison.
    EXPECT_EQ(std::string(text),
              "1:2:3,V: K   ATH  VIRT \x7f"
              "L DVD-RW   1.21 ");
    EXPECT_EQ(inq[9], ' ');  // rewritten in the answer itself
}

// The zero bytes must become blanks before the text is put together, as a NUL left in place would
// end the string early.
TEST(DriveAnswers, DisplayStringOfAnEmptyIdentificationIsAllBlanks) {
    uint8_t inq[96] = {};
    char text[128];
    BuildDisplayString(text, sizeof(text), 255, 255, 255, '?', inq);
    EXPECT_EQ(std::string(text), "255:255:255,?: " + std::string(8, ' ') + " " +
                                     std::string(16, ' ') + " " + std::string(4, ' ') + " ");
}

// ---- write parameters page

struct PageCase {
    const char* what;
    // In order: test write, underrun protection wanted, next session allowed, media type as
    // numbered by MediaTypeFromProfile, underrun protection supported by the drive.
    WriteParametersArgs args;
    uint8_t byte2, byte3, byte5;
    uint32_t packetSize;
};

// For CD-R, BUFE needs protection both wanted and supported: 40h + 01h = 41h, else 01h. A test
// write adds 10h, giving 51h, and drops the multi-session bits even when a next session is
// allowed, so C4h becomes 04h. DVD+R DL leaves BUFE out although it is wanted and supported.
TEST(WriteParametersPage, RulesPerDiscKind) {
    // byte 2: BUFE 40h, LS_V 20h, test 10h, write type; byte 3: multi-session
    // C0h, FP 20h, track mode.
    const PageCase cases[] = {
        {"CD-R, next session", {0, 1, 1, 2, true}, 0x41, 0xC4, 0, 0},
        {"CD-R, test write", {1, 1, 1, 2, true}, 0x51, 0x04, 0, 0},
        {"CD-R, no next session", {0, 1, 0, 2, true}, 0x41, 0x04, 0, 0},
        {"CD-R, underrun not supported", {0, 1, 1, 2, false}, 0x01, 0xC4, 0, 0},
        {"CD-R, underrun off", {0, 0, 1, 2, true}, 0x01, 0xC4, 0, 0},
        {"DVD-R", {0, 0, 0, 5, false}, 0x20, 0xE5, 16, 16},
        {"DVD-R, test write", {1, 0, 1, 5, false}, 0x30, 0xE5, 16, 16},
        {"DVD-R 7", {0, 0, 1, 7, false}, 0x00, 0xC5, 0, 0},
        {"DVD-RW restricted", {0, 0, 0, 8, false}, 0x20, 0xC5, 16, 16},
        {"DVD-RW sequential", {0, 0, 0, 9, false}, 0x20, 0xC5, 16, 16},
        {"DVD+RW", {0, 1, 1, 10, true}, 0x62, 0xC4, 16, 0},
        {"DVD+R, next session", {0, 0, 1, 11, false}, 0x22, 0xE4, 16, 16},
        {"DVD+R, no next session", {0, 0, 0, 11, false}, 0x22, 0x04, 0, 0},
        {"DVD+R DL, next session", {0, 1, 1, 12, true}, 0x22, 0xC4, 0, 0},
        {"DVD+R DL, no next session", {0, 1, 0, 12, true}, 0x22, 0x04, 0, 0},
        {"DDCD-R", {0, 0, 1, 16, false}, 0x02, 0xC5, 0, 0},
    };
    for (const PageCase& c : cases) {
        uint8_t page[kWriteParametersBytes + 8];
        // The filler makes stale bytes visible: the zeros expected below must have been written by
        // the builder, and the 8 extra bytes must still be EEh afterwards.
        memset(page, 0xEE, sizeof(page));
        BuildWriteParametersPage(page, 0x32, c.args);
        // Names the case in each failure below, as the checks themselves print only numbers.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(page[0], 0x05);
        EXPECT_EQ(page[1], 0x32);
        EXPECT_EQ(page[2], c.byte2);
        EXPECT_EQ(page[3], c.byte3);
        EXPECT_EQ(page[4], 8);
        EXPECT_EQ(page[5], c.byte5);
        EXPECT_EQ(page[6], 0);
        EXPECT_EQ(page[8], 0);
        // The packet size is a big-endian number in bytes 10 to 13. It does not always go with
        // byte 5: DVD+RW has 16 there and a packet size of 0.
        EXPECT_EQ(kv::os::GetBe32(page + 10), c.packetSize);
        EXPECT_EQ(page[14], 0);
        EXPECT_EQ(page[15], 150);
        for (size_t i = 16; i < kWriteParametersBytes; ++i) ASSERT_EQ(page[i], 0) << i;
        // Nothing is written past the 72-byte buffer.
        for (size_t i = kWriteParametersBytes; i < sizeof(page); ++i) ASSERT_EQ(page[i], 0xEE);
    }
}

}  // namespace
