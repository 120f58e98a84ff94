#include "engine/image/SystemArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/image/IsoRecords.h"
#include "engine/udf/Udf.h"
#include "tests/engine/image/LayoutFixture.h"

using namespace layouttest;
using imagetest::Ucs2;

namespace {

// Bytes of a text, for comparing fields.
std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) {
    return std::vector<uint8_t>(p, p + n);
}
std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}
// resize cuts as well as fills: a value longer than `width` would lose its tail.
std::vector<uint8_t> Padded(std::vector<uint8_t> v, size_t width, uint8_t pad) {
    v.resize(width, pad);
    return v;
}

// One parsed directory record.
struct Rec {
    uint32_t extent, length;
    std::vector<uint8_t> date;
    uint8_t flags;
    std::vector<uint8_t> id;
    uint32_t offset;  // within the directory's extent
    uint8_t recordLength;
};

// Every record of a directory extent; records never cross a sector, and zeros
// fill the rest of a sector after its last record.
std::vector<Rec> Records(const uint8_t* extent, uint32_t size) {
    std::vector<Rec> out;
    uint32_t at = 0;
    while (at < size) {
        const uint8_t* r = extent + at;
        if (r[0] == 0) {  // padding to the end of the sector
            // Rounds up to the next sector boundary: at 2028 this gives (0 + 1) * 2048 = 2048. The
            // zero check runs to that boundary whatever `size` is, so the extent has to be
            // readable in whole sectors.
            uint32_t end = (at / 2048 + 1) * 2048;
            for (uint32_t i = at; i < end; ++i) EXPECT_EQ(extent[i], 0) << "at " << i;
            at = end;
            continue;
        }
        // Compares the sectors of the first and last byte, hence the - 1: a record of 44 bytes at
        // 2004 ends with byte 2047 and still belongs to sector 0.
        EXPECT_EQ(at / 2048, (at + r[0] - 1) / 2048) << "record crosses a sector at " << at;
        EXPECT_EQ(Le16(r + 28), 1);  // volume sequence number
        EXPECT_EQ(Be16(r + 30), 1);
        // The fixed part is 33 bytes, so an even identifier needs one pad byte to make the record
        // even. H.TXT gives 33 + 5 = 38, AB.TXT gives 33 + 6 + 1 = 40.
        EXPECT_EQ(r[0], 33 + r[32] + (r[32] % 2 == 0 ? 1 : 0));
        if (r[32] % 2 == 0) {
            EXPECT_EQ(r[33 + r[32]], 0) << "pad byte";
        }
        out.push_back(Rec{Both32(r + 2), Both32(r + 10), Bytes(r + 18, 7), r[25],
                          Bytes(r + 33, r[32]), at, r[0]});
        // The length byte is not zero here, so the walk moves forward even when one of the checks
        // above has failed.
        at += r[0];
    }
    return out;
}

// The date field of the "." and ".." records, which carry no time.
const std::vector<uint8_t> kNoDate(7, 0);

// ---- volume descriptors

class VolumeDescriptors : public ImageLayout {
protected:
    void Build(bool longNames, uint32_t sessionStart) {
        Options(true, false, longNames);
        SetVolumeLabel(ctx, "backup 2005");
        File(u"\\", u"a.txt", 100);
        PrepareImage(ctx);
        ctx->sessionStartLba = sessionStart;
        ASSERT_EQ(BuildLeading(), 1);
    }

    // The primary volume descriptor as ECMA-119 lays it out, field by field.
    std::vector<uint8_t> ExpectedPrimary(uint32_t base) {
        // Starting from zeros makes the comparison cover the whole sector: a byte not set below is
        // expected to be zero.
        std::vector<uint8_t> d(2048, 0);
        auto put = [&](size_t at, const std::vector<uint8_t>& v) {
            std::copy(v.begin(), v.end(), d.begin() + at);
        };
        auto both32 = [&](size_t at, uint32_t v) { PutBoth32(d.data() + at, v); };
        d[0] = 1;
        put(1, Bytes("CD001"));
        d[6] = 1;
        put(8, std::vector<uint8_t>(32, ' '));
        // The label is given in lower case and recorded in upper case, 11 characters followed by
        // 21 spaces.
        put(40, Padded(Bytes("BACKUP 2005"), 32, ' '));
        // The volume size counts from the start of the disc, not of the session, so the base is
        // added here as it is to an address.
        both32(80, base + ctx->imageSectors);
        // 88-119: unused, zero (no escape sequences in the primary descriptor)
        put(120, {1, 0, 0, 1, 1, 0, 0, 1, 0, 8, 8, 0});  // set size, sequence, block size
        // One entry of 8 fixed bytes, the one-byte identifier of the root and its pad byte make
        // 10.
        both32(132, 10);                                 // path table: the root only
        // The L table and its address are little-endian, the M table and its address big-endian;
        // each address is stored in one byte order, unlike the fields written with both32.
        PutLe32(d.data() + 140, base + ctx->isoPathTableL);
        PutBe32(d.data() + 148, base + ctx->isoPathTableM);
        // Root directory record: 34 bytes, no date, directory flag, identifier 0.
        d[156] = 34;
        both32(158, base + ctx->isoDirStart);
        both32(166, 2048);
        // Byte 25 of the record at 156, the file flags; 2 marks a directory.
        d[181] = 2;
        // Bytes 28 to 33 of the record: volume sequence number 1 in both byte orders, identifier
        // length 1, identifier 0.
        put(184, {1, 0, 0, 1, 1, 0});
        put(190, std::vector<uint8_t>(128, ' '));
        put(318, Padded(Bytes("WWW.KORVATH.ORG"), 128, ' '));
        // Two fields of 128 bytes and three of 37 make 367 bytes of spaces, which end at 813, just
        // where the dates begin.
        put(446, std::vector<uint8_t>(128 + 128 + 3 * 37, ' '));
        // Sixteen digits, down to hundredths of a second; the seventeenth byte, the zone offset,
        // stays zero. The two dates after 830, expiration and effective, are expected as zero
        // bytes.
        put(813, Bytes("2005111112345600"));
        put(830, Bytes("2005111112345600"));
        d[881] = 1;
        // This lies inside the application use field, which starts at 883; the rest of that field
        // is zero.
        put(1024, std::vector<uint8_t>(8, ' '));
        return d;
    }
};

TEST_F(VolumeDescriptors, PrimaryDescriptorByteForByte) {
    // With a base other than zero, an address written without the session start shows up as a
    // difference.
    Build(false, 30000);
    EXPECT_EQ(Bytes(Sector(16), 2048), ExpectedPrimary(30000));
    // The terminator follows the Joliet descriptor.
    std::vector<uint8_t> terminator(2048, 0);
    terminator[0] = 255;
    std::memcpy(terminator.data() + 1, "CD001\x01", 6);
    EXPECT_EQ(Bytes(Sector(18), 2048), terminator);
}

// The primary descriptor again, as an ISO 9660:1999 enhanced descriptor: type,
// version and file structure version 2.
TEST_F(VolumeDescriptors, EnhancedDescriptorRepeatsThePrimary) {
    // Long names put the enhanced descriptor into sector 17, which moves the Joliet descriptor to
    // 18 and the terminator to 19.
    Build(true, 0);
    std::vector<uint8_t> expected = ExpectedPrimary(0);
    expected[0] = 2;
    expected[6] = 2;
    expected[881] = 2;
    EXPECT_EQ(Bytes(Sector(17), 2048), expected);
    EXPECT_EQ(Sector(18)[0], 2);  // then the Joliet descriptor
    // The enhanced and the Joliet descriptor are both of type 2; the escape sequence at byte 88
    // tells them apart.
    EXPECT_EQ(Bytes(Sector(18) + 88, 3), Bytes("%/E"));
    EXPECT_EQ(Sector(19)[0], 255);
}

TEST_F(VolumeDescriptors, JolietDescriptorByteForByte) {
    Build(false, 30000);
    const uint8_t* d = Sector(17);
    // Unused text fields are zero in this descriptor, where the primary one has spaces, so they
    // need no line of their own below.
    std::vector<uint8_t> e(2048, 0);
    e[0] = 2;
    std::memcpy(e.data() + 1, "CD001\x01", 6);
    auto put = [&](size_t at, const std::vector<uint8_t>& v) {
        std::copy(v.begin(), v.end(), e.begin() + at);
    };
    put(40, Ucs2(u"backup 2005"));  // then 10 zero bytes
    PutBoth32(e.data() + 80, 30000 + ctx->imageSectors);
    put(88, Bytes("%/E"));
    // Set size 1 and sequence number 1, then block size 2048 (0x0800), each as 16 bits
    // little-endian followed by big-endian: 2048 becomes 0, 8, 8, 0.
    put(120, {1, 0, 0, 1, 1, 0, 0, 1, 0, 8, 8, 0});
    PutBoth32(e.data() + 132, 10);
    PutLe32(e.data() + 140, 30000 + ctx->jolietPathTableL);
    PutBe32(e.data() + 148, 30000 + ctx->jolietPathTableM);
    e[156] = 34;
    PutBoth32(e.data() + 158, 30000 + ctx->jolietDirStart);
    PutBoth32(e.data() + 166, 2048);
    e[181] = 2;
    put(184, {1, 0, 0, 1, 1, 0});
    // Text here is two bytes per character and keeps its lower case; the primary descriptor has
    // the same text in upper case.
    put(318, Ucs2(u"www.korvath.org"));
    put(813, Bytes("2005111112345600"));
    put(830, Bytes("2005111112345600"));
    e[881] = 1;
    EXPECT_EQ(Bytes(d, 2048), e);
}

TEST_F(VolumeDescriptors, JolietLabelKeepsSixteenCharacters) {
    Options(true, false);
    SetVolumeLabel(ctx, u"abcdefghijklmnopqrst");
    PrepareImage(ctx);
    ASSERT_EQ(BuildLeading(), 1);
    EXPECT_EQ(Bytes(Sector(17) + 40, 32), Ucs2(u"abcdefghijklmnop"));
    EXPECT_EQ(Bytes(Sector(16) + 40, 32), Bytes("ABCDEFGHIJKLMNOPQRST            "));
}

// ---- El Torito

struct BootCase {
    // Size of the boot image in bytes, then the media type and sector count the catalog must show
    // for it. 2048 bytes means no emulation and four sectors of 512 bytes; the three diskette
    // sizes give media 1 to 3 and a count of 1.
    int32_t size;
    uint8_t media;
    uint16_t count;
};

class BootCatalog : public ImageLayout, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootCatalog, RecordAndCatalog) {
    const BootCase& c = GetParam();
    Options(false, false);
    Boot(c.size);
    PrepareImage(ctx);
    ctx->sessionStartLba = 1000;
    ASSERT_EQ(BuildLeading(), 1);

    const uint8_t* record = Sector(17);
    std::vector<uint8_t> expected(2048, 0);
    std::memcpy(expected.data(),
                "\0CD001\x01"
                "EL TORITO SPECIFICATION",
                30);
    PutLe32(expected.data() + 71, 1000 + ctx->bootCatalogSector);
    EXPECT_EQ(Bytes(record, 2048), expected);

    const uint8_t* cat = Sector(ctx->bootCatalogSector);
    uint16_t sum = 0;
    for (int i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + Le16(cat + i));
    EXPECT_EQ(sum, 0) << "validation entry checksum";
    std::vector<uint8_t> entries(2048, 0);
    entries[0] = 1;
    entries[30] = 0x55;
    entries[31] = 0xAA;
    std::memcpy(entries.data() + 28, cat + 28, 2);
    entries[32] = 0x88;
    entries[33] = c.media;
    PutLe16(entries.data() + 38, c.count);
    PutLe32(entries.data() + 40, 1000 + ctx->bootImageSector);
    EXPECT_EQ(Bytes(cat, 2048), entries);
    EXPECT_EQ(ctx->bootImageSector, 150u);
    EXPECT_EQ(ctx->dataStart, 150u + c.size / 2048);
}

INSTANTIATE_TEST_SUITE_P(SystemArea, BootCatalog,
                         ::testing::Values(BootCase{2048, 0, 4}, BootCase{1228800, 1, 1},
                                           BootCase{1474560, 2, 1}, BootCase{2949120, 3, 1}));

// ---- directories and path tables

class Trees : public ImageLayout {
protected:
    // The extent of a directory in either tree.
    std::vector<Rec> Dir(const DirNode* d, bool joliet) {
        uint32_t start =
            joliet ? ctx->jolietDirStart + d->jolietSector : ctx->isoDirStart + d->isoSector;
        return Records(Sector(start), joliet ? d->jolietSize : d->isoSize);
    }
    // The seven-byte date of a directory record: the year counts from 1900, so 2004 is stored as
    // 104, and the last byte is the zone offset in quarter hours, 4 being one hour.
    std::vector<uint8_t> Date(const kv::os::CalendarTime& t) {
        return {static_cast<uint8_t>(t.year - 1900),
                static_cast<uint8_t>(t.month),
                static_cast<uint8_t>(t.day),
                static_cast<uint8_t>(t.hour),
                static_cast<uint8_t>(t.minute),
                static_cast<uint8_t>(t.second),
                4};
    }
};

TEST_F(Trees, DirectoryRecordsOfBothTrees) {
    Options(true, false);
    DirNode* sub = Folder(u"\\", u"Sub");
    FileNode* hidden = File(u"\\", u"h.txt", 10, kv::os::kAttrHidden);  // ISO name H.TXT: odd
    File(u"\\", u"Makefile", 0);                                        // MAKEFILE.: odd
    FileNode* even = File(u"\\", u"ab.txt", 2049);                      // AB.TXT: even, padded
    FileNode* old = AddNode(ctx, ctx->root, Record(u"old.txt", 3000), nullptr, 77, 1);
    DirNode* hiddenDir = EnsureDirectory(
        ctx, ctx->root, Record(u"Hid", 0, kv::os::kAttrDirectory | kv::os::kAttrHidden));
    ASSERT_TRUE(old && hiddenDir);
    const kv::os::CalendarTime when{2004, 2, 0, 29, 23, 59, 58, 0};
    for (FileNode* f = ctx->root->children; f; f = f->next) f->modified = when;
    kv::os::CalendarTime zero = when;
    zero.year = 1601;  // a zero file time: kept at 1900, not wrapped
    hidden->modified = zero;
    PrepareImage(ctx);
    ctx->sessionStartLba = 500;
    ASSERT_EQ(BuildLeading(), 1);

    const uint32_t isoRoot = 500 + ctx->isoDirStart, jRoot = 500 + ctx->jolietDirStart;
    const uint32_t data = 500 + ctx->dataStart;
    std::vector<uint8_t> d = Date(when), d1900 = Date(when);
    d1900[0] = 0;
    struct Want {
        uint32_t extent, length;
        uint8_t flags;
        std::vector<uint8_t> date;
    };
    const Want want[] = {
        {0, 0, 2, kNoDate},  // "." and "..": filled in below
        {0, 0, 2, kNoDate},
        {0, 2048, 2, d},  // Sub
        {data + hidden->extent, 10, 1, d1900},
        {0, 0, 0, d},  // an empty file has no extent
        {data + even->extent, 2049, 0, d},
        {77, 3000, 0, d},  // imported: its own block, not shifted
        {0, 2048, 3, d},   // hidden directory
    };
    for (bool joliet : {false, true}) {
        SCOPED_TRACE(joliet ? "joliet" : "iso");
        const uint32_t root = joliet ? jRoot : isoRoot;
        auto extentOf = [&](const DirNode* n) {
            return root + (joliet ? n->jolietSector : n->isoSector);
        };
        std::vector<Rec> recs = Dir(ctx->root, joliet);
        ASSERT_EQ(recs.size(), std::size(want));
        const std::vector<std::vector<uint8_t>> ids =
            joliet ? std::vector<std::vector<uint8_t>>{{0},
                                                       {1},
                                                       Ucs2(u"Sub"),
                                                       Ucs2(u"h.txt"),
                                                       Ucs2(u"Makefile"),
                                                       Ucs2(u"ab.txt"),
                                                       Ucs2(u"old.txt"),
                                                       Ucs2(u"Hid")}
                   : std::vector<std::vector<uint8_t>>{{0},
                                                       {1},
                                                       Bytes("SUB"),
                                                       Bytes("H.TXT"),
                                                       Bytes("MAKEFILE."),
                                                       Bytes("AB.TXT"),
                                                       Bytes("OLD.TXT"),
                                                       Bytes("HID")};
        for (size_t i = 0; i < recs.size(); ++i) {
            SCOPED_TRACE(i);
            uint32_t extent = want[i].extent;
            if (i <= 1) extent = root;
            if (i == 2) extent = extentOf(sub);
            if (i == 7) extent = extentOf(hiddenDir);
            EXPECT_EQ(recs[i].extent, extent);
            EXPECT_EQ(recs[i].length, i <= 1 ? 2048 : want[i].length);
            EXPECT_EQ(recs[i].flags, want[i].flags);
            EXPECT_EQ(recs[i].date, want[i].date);
            EXPECT_EQ(recs[i].id, ids[i]);
        }
        EXPECT_EQ(recs[5].recordLength, joliet ? 34 + 12 : 33 + 6 + 1);
        EXPECT_EQ(recs[3].recordLength, joliet ? 34 + 10 : 33 + 5);

        // The subdirectory's ".." points back at the root.
        std::vector<Rec> inSub = Dir(sub, joliet);
        ASSERT_EQ(inSub.size(), 2u);
        EXPECT_EQ(inSub[0].extent, extentOf(sub));
        EXPECT_EQ(inSub[1].extent, root);
        EXPECT_EQ(inSub[1].date, kNoDate);
    }
}

TEST_F(Trees, LongNamesModeRecordsTheLongNameUpperCased) {
    Options(false, false, true);
    File(u"\\", u"A rather long name.txt", 1);
    PrepareImage(ctx);
    ASSERT_EQ(BuildLeading(), 1);
    std::vector<Rec> recs = Dir(ctx->root, false);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[2].id, Bytes("A RATHER LONG NAME.TXT"));
}

TEST_F(Trees, RecordThatDoesNotFitStartsTheNextSector) {
    Options(true, false);
    NumberedFiles(u"F00LONG.TXT", 46);
    PrepareImage(ctx);
    ASSERT_EQ(BuildLeading(), 1);
    std::vector<Rec> recs = Dir(ctx->root, false);
    ASSERT_EQ(recs.size(), 48u);
    EXPECT_EQ(recs[46].offset, 68u + 44 * 44);  // ends at byte 2048 exactly
    EXPECT_EQ(recs[47].offset, 2048u);
    std::vector<Rec> jrecs = Dir(ctx->root, true);
    ASSERT_EQ(jrecs.size(), 48u);
    // Joliet records of 56 bytes: 35 fit after "." and "..", 20 bytes stay zero.
    EXPECT_EQ(jrecs[36].offset, 68u + 34 * 56);
    EXPECT_EQ(jrecs[37].offset, 2048u);
}

TEST_F(Trees, PathTablesOfADeepTree) {
    Options(true, false);
    DeepTree();
    // Without a short name the path-table name keeps 13 characters.
    ASSERT_NE(EnsureDirectory(ctx, ctx->root, Record(u"Program Files", 0, kv::os::kAttrDirectory)),
              nullptr);
    PrepareImage(ctx);
    ctx->sessionStartLba = 100;
    ASSERT_EQ(BuildLeading(), 1);

    for (bool joliet : {false, true}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(joliet ? "joliet " : "iso ") + (big ? "M" : "L"));
            const uint32_t size = joliet ? ctx->jolietPathTableSize : ctx->isoPathTableSize;
            const uint32_t at = joliet ? (big ? ctx->jolietPathTableM : ctx->jolietPathTableL)
                                       : (big ? ctx->isoPathTableM : ctx->isoPathTableL);
            const uint32_t dirStart = 100 + (joliet ? ctx->jolietDirStart : ctx->isoDirStart);
            const uint8_t* t = Sector(at);
            uint32_t off = 0;
            for (size_t i = 0; i < ctx->pathTableDirs.size(); ++i) {
                const DirNode* d = ctx->pathTableDirs[i];
                const uint8_t* r = t + off;
                std::vector<uint8_t> id =
                    i == 0 ? std::vector<uint8_t>{0}
                           : (joliet ? Ucs2(d->NameW())
                                     : Bytes(std::string_view(d->name, d->nameLength)));
                ASSERT_EQ(r[0], id.size());
                EXPECT_EQ(r[1], 0);
                EXPECT_EQ(big ? Be32(r + 2) : Le32(r + 2),
                          dirStart + (joliet ? d->jolietSector : d->isoSector));
                EXPECT_EQ(big ? Be16(r + 6) : Le16(r + 6), i == 0 ? 1 : d->parent->number);
                EXPECT_EQ(Bytes(r + 8, id.size()), id);
                off += 8 + id.size();
                if (id.size() % 2) {
                    EXPECT_EQ(t[off++], 0);
                }
            }
            EXPECT_EQ(off, size);
            for (uint32_t i = off; i < 2048; ++i) ASSERT_EQ(t[i], 0);
        }
    }
    // The root, then alpha, "Program Files", zeta (by name), their children...
    EXPECT_EQ(std::string(ctx->pathTableDirs[1]->name), "PROGRAM FILES");
    // Root 10; PROGRAM FILES 8 + 13 + 1; ALPHA, DELTA, GAMMA, OMEGA 8 + 5 + 1;
    // ZETA, BETA 8 + 4; EPS 8 + 3 + 1.
    EXPECT_EQ(ctx->isoPathTableSize, 10u + 22 + 4 * 14 + 2 * 12 + 12);
    // "Program Files" as a directory record: 12 characters.
    std::vector<Rec> recs = Dir(ctx->root, false);
    EXPECT_EQ(recs.back().id, Bytes("PROGRAM FILE"));
}

// ---- files of 4 GiB and more

TEST_F(Trees, LargeFilesAreRecordedAsConsecutiveExtents) {
    Options(true, false);
    FileNode* two = File(u"\\", u"two.bin", 2ull << 30);
    FileNode* five = File(u"\\", u"five.bin", 5ull << 30);
    FileNode* four = File(u"\\", u"four.bin", 4ull << 30);
    FileNode* after = File(u"\\", u"after.bin", 1);
    PrepareImage(ctx);
    ctx->sessionStartLba = 7;
    ASSERT_EQ(BuildLeading(), 1);
    const uint32_t data = 7 + ctx->dataStart;
    EXPECT_EQ(five->extent, two->extent + 0x100000);
    EXPECT_EQ(four->extent, five->extent + 0x280000);
    EXPECT_EQ(after->extent, four->extent + 0x200000);
    struct Want {
        uint32_t extent, length;
        uint8_t flags;
    };
    const Want want[] = {
        {data + two->extent, 0x80000000, 0},
        {data + five->extent, 0xFFFFF800, 0x80},
        {data + five->extent + 0x1FFFFF, 0x40000800, 0},
        {data + four->extent, 0xFFFFF800, 0x80},
        {data + four->extent + 0x1FFFFF, 0x800, 0},
        {data + after->extent, 1, 0},
    };
    for (bool joliet : {false, true}) {
        SCOPED_TRACE(joliet);
        std::vector<Rec> recs = Dir(ctx->root, joliet);
        ASSERT_EQ(recs.size(), 2 + std::size(want));
        for (size_t i = 0; i < std::size(want); ++i) {
            EXPECT_EQ(recs[2 + i].extent, want[i].extent) << i;
            EXPECT_EQ(recs[2 + i].length, want[i].length) << i;
            EXPECT_EQ(recs[2 + i].flags, want[i].flags) << i;
        }
        EXPECT_EQ(recs[3].id, recs[4].id);
        // The extents of one file follow one another without a gap.
        EXPECT_EQ(uint64_t{recs[3].extent} * 2048 + recs[3].length,
                  uint64_t{recs[4].extent} * 2048);
    }
}

// ---- addresses and the buffer

TEST_F(ImageLayout, SessionStartShiftsEveryAddressButImportedExtents) {
    Options(true, true);
    Boot(2048);
    File(u"\\", u"a.bin", 4000);
    Folder(u"\\", u"d");
    AddNode(ctx, ctx->root, Record(u"old.bin", 100), nullptr, 1234, 1);
    PrepareImage(ctx);
    std::vector<uint8_t> first;
    for (uint32_t base : {0u, 30000u}) {
        ctx->sessionStartLba = base;
        ASSERT_EQ(BuildLeading(), 1);
        EXPECT_EQ(Both32(Sector(16) + 80), base + ctx->imageSectors);
        EXPECT_EQ(Both32(Sector(18) + 80), base + ctx->imageSectors);
        EXPECT_EQ(Le32(Sector(16) + 140), base + 259);
        EXPECT_EQ(Be32(Sector(16) + 148), base + 260);
        EXPECT_EQ(Le32(Sector(18) + 140), base + 261);
        EXPECT_EQ(Be32(Sector(18) + 148), base + 262);
        EXPECT_EQ(Both32(Sector(16) + 158), base + 263);
        EXPECT_EQ(Both32(Sector(18) + 158), base + 265);
        EXPECT_EQ(Le32(Sector(17) + 71), base + 267);
        EXPECT_EQ(Le32(Sector(267) + 40), base + 268);
        EXPECT_EQ(Le32(Sector(259) + 2), base + 263);
        std::vector<Rec> recs = Records(Sector(263), 2048);
        ASSERT_EQ(recs.size(), 5u);
        EXPECT_EQ(recs[2].extent, base + ctx->dataStart);
        EXPECT_EQ(recs[3].extent, base + 264);
        EXPECT_EQ(recs[4].extent, 1234u);
        if (base == 0) {
            first = Bytes(Sector(0), leading.size());
        } else {
            // Nothing else changes: the same compilation, clock and zone give the
            // same bytes.
            ctx->sessionStartLba = 0;
            ASSERT_EQ(BuildLeading(), 1);
            EXPECT_EQ(Bytes(Sector(0), leading.size()), first);
        }
    }
}

TEST_F(ImageLayout, EmptyCompilationFillsTheLeadingSectors) {
    for (bool udf : {false, true}) {
        Options(true, udf);
        PrepareImage(ctx);
        ASSERT_EQ(BuildLeading(), 1);
        EXPECT_EQ(leading.size(), LeadingSectors(ctx) * 2048);
        EXPECT_EQ(LeadingSectors(ctx), udf ? 265u : 150u);
        EXPECT_EQ(Bytes(Sector(0), 16 * 2048), std::vector<uint8_t>(16 * 2048, 0));
        std::vector<uint8_t> zeros(2048, 0);
        for (uint32_t s = udf ? 265 : 25; s < LeadingSectors(ctx); ++s) {
            EXPECT_EQ(Bytes(Sector(s), 2048), zeros) << s;
        }
        if (udf) {
            EXPECT_EQ(Bytes(Sector(19) + 1, 5), Bytes("BEA01"));
            EXPECT_EQ(Bytes(Sector(21) + 1, 5), Bytes("TEA01"));
            EXPECT_EQ(Bytes(Sector(22), 2048), zeros);
            EXPECT_EQ(Le16(Sector(32)), 1);     // UDF primary volume descriptor
            EXPECT_EQ(Le16(Sector(64)), 9);     // integrity
            EXPECT_EQ(Le16(Sector(256)), 2);    // anchor
            EXPECT_EQ(Le16(Sector(257)), 256);  // file set
            EXPECT_EQ(Le16(Sector(258)), 8);
        }
    }
    EXPECT_EQ(AppendToSystemArea(ctx, "x", 1), 0) << "the buffer is full";
}

// Files of every size that matters lay out and build without their contents
// being read.
TEST_F(ImageLayout, InterestingSizesLayOutWithoutReadingFiles) {
    Options(true, true);
    // clang-format off
    const uint64_t sizes[] = {0, 1, 2047, 2048, 2049, 65535, 65536, 65537, 1 << 20,
                              (2ull << 30) - 1, 2ull << 30, (4ull << 30) - 2048, (4ull << 30) - 1,
                              4ull << 30, (4ull << 30) + 1, 5ull << 30};
    // clang-format on
    uint32_t expected = 0;
    int i = 0;
    for (uint64_t size : sizes) {
        File(u"\\", u"size" + kv::os::Utf8ToWide(std::to_string(i++)), size);
        expected += SectorCount(size);
    }
    PrepareImage(ctx);
    EXPECT_EQ(ctx->fileSectors, expected);
    ASSERT_EQ(BuildLeading(), 1);
    std::vector<Rec> recs = Records(Sector(ctx->isoDirStart), ctx->root->isoSize);
    EXPECT_EQ(recs.size(), 2 + std::size(sizes) + 3);  // three files of 4 GiB or more
    // Nor does generating the UDF file entries.
    std::vector<uint8_t> udf(size_t{ctx->udfStructureSectors} * 2048);
    UdfGenerateSectors(ctx, udf.data(), ctx->udfStructureSectors);
}

}  // namespace
