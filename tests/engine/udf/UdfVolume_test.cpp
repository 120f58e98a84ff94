/*
 * Checks the UDF volume structures byte by byte against expected descriptors written out by hand.
 * The fixture sets clock, root, base and label, then places the structures; only then can a writer
 * run, as it takes its positions from the shared context. Each writer fills a buffer of stale
 * bytes, which is compared at fixed offsets and, for unused sectors, with zeros. The main tests
 * run with base 0 and base 1000, which separates addresses that move with the session from those
 * that stay.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/udf/Udf.h"
#include "tests/engine/udf/UdfExpect.h"

using namespace udftest;

namespace {

constexpr uint32_t kSector = 2048;
// The year 2000 is a leap year although it is divisible by 100, so a wrong century rule would
// shift this date to March 1.
constexpr int64_t kLeapDay2000 = 951782400;  // 2000-02-29 00:00:00 UTC

// A compilation of only the root, laid out the way the layout does it: the
// recognition sequence after a terminator at 18, the root's File Entry and
// identifiers at 259 and 260, data from 261, the closing anchor at 287.
class UdfVolumeTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        kv::os::SetFixedClock(kLeapDay2000);
        // The root is its own parent, as the top of the tree has no directory above it.
        root_.parent = &root_;
        ctx_->root = &root_;
        ctx_->udfBase = GetParam();
        SetLabel(u"Backup");
        Place();
    }
    void TearDown() override { kv::os::SetFixedClock(0); }

    // Clearing the whole field first removes the tail of a longer earlier label and supplies the
    // terminating zero, which the copied length leaves out. The factor 2 turns characters into
    // bytes.
    void SetLabel(const char16_t* label) {
        std::memset(ctx_->volumeLabelW, 0, sizeof ctx_->volumeLabelW);
        std::memcpy(ctx_->volumeLabelW, label, std::char_traits<char16_t>::length(label) * 2);
    }
    // Must follow any change to the label or base and precede the writers. The three calls go from
    // the front of the volume to its end.
    void Place() {
        UdfPlaceVolumeStructures(ctx_.get(), 19);
        UdfPlaceFileStructures(ctx_.get(), 259);
        UdfPlaceClosingAnchor(ctx_.get(), 287, 261);
    }
    std::vector<uint8_t> Run(void (*writer)(ImageContext*, uint8_t*), uint32_t sectors) {
        // The 0xEE filling makes bytes that a writer leaves untouched show up in the zero checks.
        std::vector<uint8_t> buf(sectors * kSector, 0xEE);  // the writer must clear it
        writer(ctx_.get(), buf.data());
        return buf;
    }

    uint32_t Base() const { return GetParam(); }
    // A file set descriptor and its terminating descriptor at logical block
    // `lbn`, leading to the root's File Entry at sector 259.
    void ExpectFileSet(const uint8_t* d, uint32_t lbn) const {
        ExpectDescriptor(d, kSector, 256, 496, lbn,
                         {{16, Stamp(2000, 2, 29, 0, 0, 0)},
                          {28, Cat({L16(3), L16(3), L32(1), L32(1), L32(0), L32(0)})},
                          {48, CharSpec()},
                          {112, Label(128)},
                          {240, CharSpec()},
                          {304, Label(32)},
                          {400, LongAd(2048, Base() + 259 - 257)},  // the root's File Entry
                          {416, RegId("*OSTA UDF Compliant", {0x50, 0x01, 0x00})}});
        ExpectDescriptor(d + kSector, kSector, 8, 496, lbn + 1, {});
    }
    Bytes Label(size_t size) const {
        // The leading 16 selects two bytes for a character, high byte first. Backup thus takes 1 +
        // 6 * 2 = 13 bytes, and `size` is the full width of the field it sits in.
        return DString({16, 0, 'B', 0, 'a', 0, 'c', 0, 'k', 0, 'u', 0, 'p'}, size);
    }

    std::unique_ptr<ImageContext> ctx_ = std::make_unique<ImageContext>();
    DirNode root_;
};

// These sectors are the same for both bases: the context counts from the start of the session, and
// the base is added when addresses are written. The partition length of 30 spans 257 to 286,
// leaving out the closing anchor at 287.
TEST_P(UdfVolumeTest, Placement) {
    EXPECT_EQ(ctx_->udfVrsStart, 19u);
    EXPECT_EQ(ctx_->udfMainVdsStart, 32u);
    EXPECT_EQ(ctx_->udfReserveVdsStart, 48u);
    EXPECT_EQ(ctx_->udfIntegrityStart, 64u);
    EXPECT_EQ(ctx_->udfAnchorSector, 256u);
    EXPECT_EQ(ctx_->udfPartitionStart, 257u);
    EXPECT_EQ(ctx_->udfFileSetSector, 257u);
    EXPECT_EQ(ctx_->udfClosingAnchorSector, 287u);
    EXPECT_EQ(ctx_->udfPartitionLength, 30u);
    EXPECT_EQ(ctx_->udfDataStart, 261u);
    EXPECT_EQ(ctx_->udfStructureStart, 259u);
    EXPECT_EQ(ctx_->udfStructureSectors, 2u);
    EXPECT_EQ(Bytes(ctx_->udfTimestamp, ctx_->udfTimestamp + 12), Stamp(2000, 2, 29, 0, 0, 0));
}

TEST_P(UdfVolumeTest, RecognitionSequence) {
    const auto buf = Run(UdfWriteRecognitionSequence, 3);
    const char* ids[] = {"BEA01", "NSR02", "TEA01"};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* s = buf.data() + i * kSector;
        // The seven bytes are a zero type, a five-letter identifier and version 1.
        EXPECT_EQ(Bytes(s, s + 7), Cat({{0}, Text(ids[i]), {1}}));
        ExpectZero(s + 7, kSector - 7);
    }
}

TEST_P(UdfVolumeTest, AnchorsPointAtBothSequences) {
    for (uint32_t sector : {256u, 287u}) {
        std::vector<uint8_t> buf(kSector, 0xEE);
        UdfWriteAnchor(ctx_.get(), sector, buf.data());
        ExpectDescriptor(
            buf.data(), kSector, 2, 496, Base() + sector,
            {{16, Cat({L32(32768), L32(Base() + 32)})}, {24, Cat({L32(32768), L32(Base() + 48)})}});
    }
}

TEST_P(UdfVolumeTest, VolumeDescriptorSequences) {
    const auto buf = Run(UdfWriteVolumeDescriptors, 32);
    const Bytes impl = ImplementationId();
    // The partition starts at the absolute sector 257 whatever the base, so it grows with it to
    // end before the closing anchor: 1000 + 287 - 257 = 1030.
    const uint32_t partitionLength = Base() + 30;
    // One call writes both sequences, 16 sectors each. The reserve copy at 48 differs from the
    // main one only in the location in its tags.
    for (uint32_t start : {32u, 48u}) {
        SCOPED_TRACE(start);
        const uint8_t* s = buf.data() + (start - 32) * kSector;
        const uint32_t loc = Base() + start;
        ExpectDescriptor(s, kSector, 1, 496, loc,
                         {{16, L32(1)},
                          {20, L32(0)},
                          {24, Label(32)},
                          {56, Cat({L16(1), L16(1), L16(2), L16(3), L32(1), L32(1)})},
                          {72, DString(Cat({{8}, Text("0CFE90CB")}), 128)},
                          {200, CharSpec()},
                          {264, CharSpec()},
                          {376, Stamp(2000, 2, 29, 0, 0, 0)},
                          {388, impl}});
        // The partition map ends at 440 + 6 = 446; less the 16-byte tag, that gives the 430. The
        // file set extent is 4096 bytes because its terminator is included.
        ExpectDescriptor(s + kSector, kSector, 6, 430, loc + 1,
                         {{16, L32(2)},
                          {20, CharSpec()},
                          {84, Label(128)},
                          {212, L32(2048)},
                          {216, RegId("*OSTA UDF Compliant", {0x50, 0x01, 0x03})},
                          {248, LongAd(4096, Base())},
                          {264, Cat({L32(6), L32(1)})},
                          {272, impl},
                          {432, Cat({L32(8192), L32(Base() + 64)})},
                          {440, {1, 6, 1, 0, 0, 0}}});
        ExpectDescriptor(s + 2 * kSector, kSector, 5, 496, loc + 2,
                         {{16, L32(3)},
                          {20, Cat({L16(1), L16(0)})},
                          {24, RegId("+NSR02", {0x50, 0x01, 0x06})},
                          {184, Cat({L32(1), L32(257), L32(partitionLength)})},
                          {196, impl}});
        // No free extents are listed, so the descriptor ends at byte 24, 8 bytes after its tag.
        ExpectDescriptor(s + 3 * kSector, kSector, 7, 8, loc + 3, {{16, L32(4)}});
        ExpectDescriptor(s + 4 * kSector, kSector, 4, 496, loc + 4,
                         {{16, L32(5)},
                          {20, RegId("*UDF LV Info", {0x50, 0x01, 0x06})},
                          {52, CharSpec()},
                          {116, Label(128)},
                          {352, impl}});
        ExpectDescriptor(s + 5 * kSector, kSector, 8, 496, loc + 5, {});
        // The terminator is the sixth sector, and the ten left over fill up the 16.
        ExpectZero(s + 6 * kSector, 10 * kSector);
    }
}

TEST_P(UdfVolumeTest, IntegritySequence) {
    const auto buf = Run(UdfWriteIntegrity, 4);
    ExpectDescriptor(buf.data(), kSector, 9, 120, Base() + 64,
                     {{16, Stamp(2000, 2, 29, 0, 0, 0)},
                      {28, L32(1)},
                      {40, L64(1 + 0 + 16)},  // directories + files + 16
                      {72, Cat({L32(1), L32(48), L32(0), L32(Base() + 30)})},
                      {88, ImplementationId()},
                      {120, Cat({L32(0), L32(1), L16(0x150), L16(0x150), L16(0x150)})}});
    ExpectDescriptor(buf.data() + kSector, kSector, 8, 496, Base() + 65, {});
    ExpectZero(buf.data() + 2 * kSector, 2 * kSector);
}

TEST_P(UdfVolumeTest, FileSet) {
    const auto buf = Run(UdfWriteFileSet, 2);
    // The file set is at session sector 257, which is block Base() once the partition start of 257
    // is taken off.
    ExpectFileSet(buf.data(), Base());
}

// What an appended session on an overwritable disc puts at blocks 256 to 258:
// addressed as lying there, leading to the session's own descriptors and root.
TEST_P(UdfVolumeTest, DiscStartLeadsToTheSession) {
    const auto buf = Run(UdfWriteDiscStart, kUdfDiscStartSectors);
    ExpectDescriptor(
        buf.data(), kSector, 2, 496, 256,
        {{16, Cat({L32(32768), L32(Base() + 32)})}, {24, Cat({L32(32768), L32(Base() + 48)})}});
    // The copy lies at sector 257, the first block of the partition, so its tag says 0, yet its
    // root pointer still includes the base.
    ExpectFileSet(buf.data() + kSector, 0);
}

// With base 0 alone, a forgotten or doubled base would go unnoticed.
INSTANTIATE_TEST_SUITE_P(Bases, UdfVolumeTest, ::testing::Values(0u, 1000u));

// A separate type lets the label cases have their own list of bases, as the base plays no part in
// them.
class UdfLabelTest : public UdfVolumeTest {};

TEST_P(UdfLabelTest, LongAndEmptyLabels) {
    struct {
        const char16_t* label;
        Bytes dstring32;
    } cases[] = {
        // 20 characters keep their first 15: 31 bytes, length byte 31.
        {u"ABCDEFGHIJKLMNOPQRST",
         Cat({{16},
              {0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 'H'},
              {0, 'I', 0, 'J', 0, 'K', 0, 'L', 0, 'M', 0, 'N', 0, 'O', 31}})},
        // No label: an empty dstring, all zeros.
        {u"", Bytes(32, 0)},
    };
    // The cases share one context, so each sets its label and places again. The same 32-byte text
    // is expected in the primary volume descriptor at 24 and in the file set at 304.
    for (const auto& c : cases) {
        SetLabel(c.label);
        Place();
        const auto vds = Run(UdfWriteVolumeDescriptors, 32);
        EXPECT_EQ(Bytes(vds.data() + 24, vds.data() + 56), c.dstring32);
        const auto fsd = Run(UdfWriteFileSet, 2);
        EXPECT_EQ(Bytes(fsd.data() + 304, fsd.data() + 336), c.dstring32);
    }
}

INSTANTIATE_TEST_SUITE_P(Base0, UdfLabelTest, ::testing::Values(0u));

}  // namespace
