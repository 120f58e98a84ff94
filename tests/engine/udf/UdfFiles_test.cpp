/*
 * Places the UDF file structures of small compilations, generates their sectors and checks them in
 * two ways: field by field against expected bytes, and by walking them from the root's File Entry
 * as a reader would. The fixture's Place stands in for the image layout and has to run before each
 * Generate, because generation uses up the placement. Sector numbers kept in the nodes count from
 * the image's start, while numbers inside the descriptors are logical blocks; Lbn turns one into
 * the other. File contents are never needed, so files of many gigabytes cost nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/udf/Udf.h"
#include "platform/kernel/ByteOrder.h"
#include "tests/engine/image/ImageTestSupport.h"
#include "tests/engine/udf/UdfExpect.h"

using namespace udftest;

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kStructureStart = 300;  // where the layout puts the file structures
constexpr uint64_t kGiB = 1ull << 30;

// Supplies no bytes: these tests generate file structures only, so a file's size is just a number.
void NoData(FileNode*, uint64_t, void*, uint32_t* count, void*) {
    *count = 0;
}

// The name as recorded with 16 bits a character: compression ID 16, then each character with its
// high byte first, unlike the numbers in a descriptor.
Bytes Name16(const std::u16string& s) {
    Bytes b{16};
    for (char16_t c : s) {
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
    return b;
}

// One generated File Identifier Descriptor, as a reader sees it.
struct ReadFid {
    uint8_t characteristics;
    std::u16string name;
    // Logical block of the File Entry the identifier points at.
    uint32_t icb;
};

// A tree read back from the generated sectors the way a UDF reader walks it:
// File Entry, its allocation descriptors, the identifiers they point at.
struct ReadNode {
    std::u16string name;
    bool dir = false;
    // The information length from the File Entry, in bytes; for a directory, the size of its
    // identifiers.
    uint64_t length = 0;
    std::vector<std::pair<uint32_t, uint32_t>> extents;  // (length, lbn)
    std::vector<ReadNode> children;
};

class UdfFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Midnight of February 29, 2000 in UTC, the time EmptyCompilation expects in the root's
        // File Entry.
        kv::os::SetFixedClock(951782400);
        ctx_ = CreateImageContext();
        ResetCompilation(ctx_);
    }
    void TearDown() override {
        DestroyImageContext(ctx_);
        kv::os::SetFixedClock(0);
    }

    // The new file has no modification time chosen here; tests that compare a file's time set
    // `modified` themselves before generating.
    FileNode* File(const char16_t* dir, const std::u16string& name, uint64_t size) {
        FileNode* n = AddFileEntry(ctx_, dir, imagetest::Record(name, size, kv::os::kAttrNormal),
                                   NoData, nullptr);
        EXPECT_NE(n, nullptr) << std::string(name.begin(), name.end());
        return n;
    }
    DirNode* Folder(const char16_t* parent, const char16_t* name) {
        DirNode* d = CreateFolder(ctx_, parent, name);
        EXPECT_NE(d, nullptr);
        return d;
    }

    // The layout's part: the volume structures, file extents counted from the
    // data area, the file structures at kStructureStart, the data after them.
    void Place(uint32_t base = 0) {
        // The base goes in first. The data can only be placed after the file structures, whose
        // size is known once UdfPlaceFileStructures has run: an empty compilation takes 2 sectors,
        // so its data area starts at 302.
        ctx_->udfBase = base;
        UdfPlaceVolumeStructures(ctx_, 18);
        const uint32_t dataSectors = imagetest::PlaceFileData(ctx_);
        UdfPlaceFileStructures(ctx_, kStructureStart);
        const uint32_t dataStart = kStructureStart + ctx_->udfStructureSectors;
        UdfPlaceClosingAnchor(ctx_, dataStart + dataSectors + 1, dataStart);
    }
    // The 0xEE fill exposes sectors the generator does not write. With `extra`, more sectors are
    // asked for than were placed, and these must come back as zeros.
    Bytes Generate(uint32_t extra = 0) {
        Bytes out((ctx_->udfStructureSectors + extra) * kSector, 0xEE);
        UdfGenerateSectors(ctx_, out.data(), ctx_->udfStructureSectors + extra);
        return out;
    }
    // The partition starts at sector 257 and `udfBase` shifts the whole image on the disc: sector
    // 300 is logical block 43 at base 0 and 1043 at base 1000.
    uint32_t Lbn(uint32_t sector) const { return ctx_->udfBase + sector - 257; }
    const uint8_t* SectorOf(const Bytes& s, uint32_t imageSector) const {
        return s.data() + size_t{imageSector - kStructureStart} * kSector;
    }
    // The sector of a logical block, or null (a failure) when it lies outside
    // the generated sectors.
    const uint8_t* AtLbn(const Bytes& s, uint32_t lbn, uint32_t bytes = kSector) const {
        // The reverse of Lbn, less the start of the structures: block 43 at base 0 gives offset 0.
        // A block below the structures would wrap around to a huge offset, so the first test below
        // catches it before the offset is used.
        const uint64_t off = (uint64_t{lbn} + 257 - ctx_->udfBase - kStructureStart) * kSector;
        if (uint64_t{lbn} + 257 < ctx_->udfBase + kStructureStart || off + bytes > s.size()) {
            ADD_FAILURE() << "logical block " << lbn << " is outside the file structures";
            return nullptr;
        }
        return s.data() + off;
    }

    // Reads the identifiers of one directory in order, its parent entry first. `length` is the
    // directory's size in bytes, so the zeros filling up the last sector are not taken for
    // identifiers.
    std::vector<ReadFid> ReadIdentifiers(const Bytes& s, uint32_t lbn, uint32_t length) {
        std::vector<ReadFid> out;
        const uint8_t* p = AtLbn(s, lbn, length);
        if (!p) return out;
        // An identifier has 38 fixed bytes before its name; with less than that left there is no
        // further one.
        for (uint32_t off = 0; off + 38 <= length;) {
            const uint8_t* d = p + off;
            // Byte 19 is the length of the recorded name, and the whole is rounded up to a
            // multiple of 4: a.txt takes 11 bytes, so 38 + 11 = 49 becomes 52, and a parent entry
            // without a name becomes 40.
            const uint32_t size = (38 + d[19] + 3) & ~3u;
            if (off + size > length) {
                ADD_FAILURE() << "identifier beyond the directory's end";
                break;
            }
            // The tag's location is the block the identifier starts in, even when it runs on into
            // the next one.
            ExpectTag(d, 257, uint16_t(size - 16), lbn + off / kSector);
            ReadFid f{d[18], {}, kv::os::GetLe32(d + 24)};
            if (d[19]) {
                EXPECT_EQ(d[38], 16) << "compression ID";
                // Starts after the compression ID and takes two bytes a character: a length of 11
                // gives the pairs at 39 to 47, five characters.
                for (int i = 39; i + 1 < 38 + d[19]; i += 2)
                    f.name += char16_t(d[i] << 8 | d[i + 1]);
            }
            out.push_back(f);
            off += size;
        }
        return out;
    }

    // Reads the File Entry at `feLbn` and, for a directory, everything below it. `parentLbn` is
    // the block the directory's parent entry must name; the root is its own parent.
    ReadNode ReadTree(const Bytes& s, uint32_t feLbn, const std::u16string& name,
                      uint32_t parentLbn) {
        ReadNode n;
        n.name = name;
        const uint8_t* fe = AtLbn(s, feLbn);
        if (!fe) return n;
        ExpectTag(fe, 261, 2032, feLbn);
        n.dir = fe[27] == 4;
        n.length = kv::os::GetLe64(fe + 56);
        // The descriptors fill the sector from byte 176 on, 8 bytes each: (2048 - 176) / 8 = 234.
        // A length of 0 ends the list early; a file of the largest size has no such end mark.
        for (uint32_t i = 0; i < 234; ++i) {
            const uint32_t len = kv::os::GetLe32(fe + 176 + 8 * i);
            const uint32_t pos = kv::os::GetLe32(fe + 180 + 8 * i);
            if (!len) break;
            n.extents.emplace_back(len, pos);
        }
        if (!n.dir) return n;
        if (n.extents.size() != 1) {
            ADD_FAILURE() << "a directory with " << n.extents.size() << " extents";
            return n;
        }
        const auto fids = ReadIdentifiers(s, n.extents[0].second, n.extents[0].first);
        EXPECT_FALSE(fids.empty());
        // The first identifier is the parent entry: 2 for a directory plus 8 for the parent. It is
        // checked here and left out of the children.
        EXPECT_EQ(fids[0].characteristics, 10);
        EXPECT_EQ(fids[0].icb, parentLbn);
        for (size_t i = 1; i < fids.size(); ++i)
            n.children.push_back(ReadTree(s, fids[i].icb, fids[i].name, feLbn));
        return n;
    }

    // What the reader should find: the compilation itself.
    ReadNode Expected(const DirNode* d, const std::u16string& name) {
        ReadNode n;
        n.name = name;
        n.dir = true;
        for (const FileNode* e = d->children; e; e = e->next) {
            if (e->directory) {
                n.children.push_back(Expected(e->directory, std::u16string(e->NameW())));
            } else {
                ReadNode f;
                f.name = e->NameW();
                f.length = e->size;
                n.children.push_back(f);
            }
        }
        return n;
    }
    void ExpectSameTree(const ReadNode& got, const ReadNode& want) {
        // The traces of the recursive calls add up, so a failure shows the path from the root
        // down.
        SCOPED_TRACE(std::string(want.name.begin(), want.name.end()));
        EXPECT_TRUE(got.name == want.name);
        EXPECT_EQ(got.dir, want.dir);
        if (!want.dir) {
            EXPECT_EQ(got.length, want.length);
        }
        // Unequal counts stop here, before the loop pairs up children that may not exist.
        ASSERT_EQ(got.children.size(), want.children.size());
        for (size_t i = 0; i < got.children.size(); ++i)
            ExpectSameTree(got.children[i], want.children[i]);
    }

    ImageContext* ctx_ = nullptr;
};

// The fields of a File Entry that are not zero, or that are worth naming; ExpectDescriptor takes
// care of the gaps. The block count rounds up, so 5000 bytes give 3. All three times are the same.
// The length of the descriptor area is always the full 1872 = 234 * 8 bytes, however few
// descriptors `ads` holds.
std::vector<Field> FileEntryFields(uint8_t type, uint16_t links, uint64_t length, const Bytes& time,
                                   uint64_t uniqueId, const Bytes& ads) {
    return {{16, Cat({L32(0), L16(4), L16(0), L16(1), {0, type}})},
            {36, Cat({L32(0xFFFFFFFF), L32(0xFFFFFFFF), L32(0x14A5), L16(links)})},
            {56, Cat({L64(length), L64((length + 2047) / 2048)})},
            {72, Cat({time, time, time, L32(1)})},
            {128, ImplementationId()},
            {160, Cat({L64(uniqueId), L32(0), L32(1872)})},
            {176, ads}};
}

// Even an empty compilation has a root: its File Entry in sector 300 and one sector of identifiers
// holding the 40-byte parent entry, which points back at the root itself. The second base shows
// that block numbers move while sector numbers stay.
TEST_F(UdfFilesTest, EmptyCompilation) {
    for (uint32_t base : {0u, 1000u}) {
        SCOPED_TRACE(base);
        Place(base);
        EXPECT_EQ(ctx_->udfStructureSectors, 2u);
        EXPECT_EQ(ctx_->root->udfLinkCount, 1);
        EXPECT_EQ(ctx_->udfDirectoryCount, 1u);
        EXPECT_EQ(ctx_->udfFileCount, 0u);
        const Bytes s = Generate(2);  // two sectors more than there are: zeros
        ExpectDescriptor(s.data(), kSector, 261, 2032, Lbn(300),
                         FileEntryFields(4, 1, 40, Stamp(2000, 2, 29, 0, 0, 0), 0,
                                         Cat({L32(40), L32(Lbn(301))})));
        ExpectDescriptor(s.data() + kSector, 40, 257, 24, Lbn(301),
                         {{16, Cat({L16(1), {10, 0}})}, {20, LongAd(2048, Lbn(300))}});
        // The rest of the identifier sector and the two extra sectors.
        ExpectZero(s.data() + kSector + 40, 3 * kSector - 40);
        // Generating again without a new placement produces nothing.
        const Bytes again = Generate();
        ExpectZero(again.data(), again.size());
    }
}

// Sectors are given out in one sequence: a directory takes its File Entry and then its
// identifiers, a file its entry alone, even when it is empty. The root's link count is 1 plus one
// for its subdirectory.
TEST_F(UdfFilesTest, PlacementOrderAndUniqueIds) {
    FileNode* a = File(u"\\", u"a.txt", 10);
    FileNode* b = File(u"\\", u"b.txt", 0);
    DirNode* d = Folder(u"\\", u"d");
    FileNode* c = File(u"\\d", u"c.txt", 5000);
    Place();
    EXPECT_EQ(ctx_->udfStructureSectors, 7u);
    EXPECT_EQ(ctx_->root->udfEntry, 300u);
    EXPECT_EQ(ctx_->root->udfIdentifiers, 301u);
    EXPECT_EQ(a->udfEntry, 302u);
    EXPECT_EQ(b->udfEntry, 303u);
    EXPECT_EQ(d->udfEntry, 304u);
    EXPECT_EQ(d->udfIdentifiers, 305u);
    EXPECT_EQ(c->udfEntry, 306u);
    EXPECT_EQ(ctx_->root->udfLinkCount, 2);
    EXPECT_EQ(d->udfLinkCount, 1);
    EXPECT_EQ(ctx_->udfDirectoryCount, 2u);
    EXPECT_EQ(ctx_->udfFileCount, 3u);
    // The parent entry, then a.txt and b.txt at 49 rounded up to 52 each, and d at 38 + 3 = 41
    // rounded up to 44: 188 bytes.
    EXPECT_EQ(ctx_->root->udfIdentifierBytes, 40u + 52 + 52 + 44);

    const Bytes s = Generate();
    struct {
        uint32_t sector;
        uint8_t type;
        // The root has unique ID 0; the others count up from 16 in the order they were placed.
        // Type 4 is a directory, 5 a file.
        uint64_t uniqueId;
    } entries[] = {{300, 4, 0}, {302, 5, 16}, {303, 5, 17}, {304, 4, 18}, {306, 5, 19}};
    for (const auto& e : entries) {
        const uint8_t* fe = SectorOf(s, e.sector);
        ExpectTag(fe, 261, 2032, Lbn(e.sector));
        EXPECT_EQ(fe[27], e.type) << e.sector;
        EXPECT_EQ(kv::os::GetLe64(fe + 160), e.uniqueId) << e.sector;
    }
    // The root's identifiers: parent, a.txt, b.txt, d.
    const uint8_t* ids = SectorOf(s, 301);
    ExpectDescriptor(
        ids + 40, 52, 257, 36, Lbn(301),
        {{16, Cat({L16(1), {0, 11}})}, {20, LongAd(2048, Lbn(302))}, {38, Name16(u"a.txt")}});
    // At 40 + 52 + 52 = 144. The 2 marks a directory, and the 3 is the length of its one-character
    // name with the compression ID.
    ExpectDescriptor(
        ids + 144, 44, 257, 28, Lbn(301),
        {{16, Cat({L16(1), {2, 3}})}, {20, LongAd(2048, Lbn(304))}, {38, Name16(u"d")}});
    ExpectZero(ids + 188, kSector - 188);
    // d's parent entry points back at the root.
    ExpectDescriptor(SectorOf(s, 305), 40, 257, 24, Lbn(305),
                     {{16, Cat({L16(1), {10, 0}})}, {20, LongAd(2048, Lbn(300))}});
}

TEST_F(UdfFilesTest, FileEntryOfAFile) {
    FileNode* f = File(u"\\", u"notes.txt", 5000);
    Place(1000);
    // Set after the placement, so the time must be read when the sectors are generated. The offset
    // below counts quarter hours: 4 are 60 minutes, 0x3C in the zone word.
    f->modified = kv::os::CalendarTime{2019, 12, 2, 31, 23, 59, 58, 999};
    ctx_->tzOffset = 4;  // UTC+01:00: the local time carries its zone
    const Bytes s = Generate();
    const uint32_t data = ctx_->udfDataStart + f->extent;
    ExpectDescriptor(SectorOf(s, f->udfEntry), kSector, 261, 2032, Lbn(f->udfEntry),
                     FileEntryFields(5, 1, 5000, Stamp(2019, 12, 31, 23, 59, 58, 0x103C), 16,
                                     Cat({L32(5000), L32(1000 + data - 257)})));
}

struct ExtentCase {
    const char* what;
    uint64_t size;
    bool imported;
    std::vector<std::pair<uint32_t, uint32_t>> extents;  // (length, offset from the first lbn)
};

// An extent's length has 30 bits, so one extent holds at most 0x3FFFF800 bytes, the last whole
// sector below 1 GiB. That is 0x7FFFF sectors, the step from one extent to the next. 2 GiB
// therefore takes two full extents and the 0x1000 bytes both fell short of.
TEST_F(UdfFilesTest, AllocationDescriptors) {
    const ExtentCase cases[] = {
        {"empty", 0, false, {}},
        {"one byte", 1, false, {{1, 0}}},
        {"one sector", 2048, false, {{2048, 0}}},
        {"largest single extent", 0x3FFFF800, false, {{0x3FFFF800, 0}}},
        {"one byte more", 0x3FFFF801, false, {{0x3FFFF800, 0}, {1, 0x7FFFF}}},
        {"2 GiB", 2 * kGiB, false, {{0x3FFFF800, 0}, {0x3FFFF800, 0x7FFFF}, {0x1000, 0xFFFFE}}},
        {"5 GiB",
         5 * kGiB,
         false,
         {{0x3FFFF800, 0},
          {0x3FFFF800, 0x7FFFF},
          {0x3FFFF800, 0xFFFFE},
          {0x3FFFF800, 0x17FFFD},
          {0x3FFFF800, 0x1FFFFC},
          {0x2800, 0x27FFFB}}},
        {"imported", 10000, true, {{10000, 0}}},
    };
    std::vector<FileNode*> nodes;
    for (const auto& c : cases) {
        nodes.push_back(
            File(u"\\", std::u16string(c.what, c.what + strlen(c.what)) + u".bin", c.size));
        if (c.imported) {
            nodes.back()->imported = 1;
            nodes.back()->extent = 70000;  // its disc block in the earlier session
        }
    }
    // A cleared time is recorded as zeros, with the zone word still 0x1000.
    for (FileNode* n : nodes) n->modified = {};
    ctx_->tzOffset = 0;
    for (uint32_t base : {0u, 1000u}) {
        Place(base);
        const Bytes s = Generate();
        for (size_t i = 0; i < nodes.size(); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(std::string(c.what) + " at base " + std::to_string(base));
            // An imported file's extent is already a disc block, so the base is not added: its
            // data stays at 70000 - 257 = 69743 for both bases. New files move with the base.
            const uint32_t first =
                c.imported ? 70000 - 257 : Lbn(ctx_->udfDataStart + nodes[i]->extent);
            Bytes ads;
            for (const auto& [length, offset] : c.extents)
                ads = Cat({ads, L32(length), L32(first + offset)});
            ExpectDescriptor(SectorOf(s, nodes[i]->udfEntry), kSector, 261, 2032,
                             Lbn(nodes[i]->udfEntry),
                             FileEntryFields(5, 1, c.size, Stamp(0, 0, 0, 0, 0, 0), 16 + i, ads));
        }
    }
}

// A file has a single File Entry here, so its 234 descriptors limit its size to 251255107584
// bytes; one byte more would need another descriptor.
TEST(UdfLimits, LargestFileFitsOneFileEntry) {
    EXPECT_EQ(kUdfMaxAllocationDescriptors, 234u);
    EXPECT_EQ(kUdfMaxFileSize, 234ull * 0x3FFFF800);
    EXPECT_TRUE(UdfFitsFileEntry(0));
    EXPECT_TRUE(UdfFitsFileEntry(5 * kGiB));
    EXPECT_TRUE(UdfFitsFileEntry(kUdfMaxFileSize));
    EXPECT_FALSE(UdfFitsFileEntry(kUdfMaxFileSize + 1));
}

TEST_F(UdfFilesTest, LargestFileUsesEveryDescriptor) {
    FileNode* f = File(u"\\", u"huge.bin", kUdfMaxFileSize);
    Place();
    const Bytes s = Generate();
    const uint8_t* fe = SectorOf(s, f->udfEntry);
    ExpectTag(fe, 261, 2032, Lbn(f->udfEntry));
    // The file is the only one, so its data starts where the data area does.
    const uint32_t first = Lbn(ctx_->udfDataStart);
    for (uint32_t i = 0; i < 234; ++i) {
        // The last descriptor lies at 176 + 233 * 8 = 2040 and ends exactly with the sector.
        EXPECT_EQ(Bytes(fe + 176 + 8 * i, fe + 184 + 8 * i),
                  Cat({L32(0x3FFFF800), L32(first + i * 0x7FFFF)}))
            << i;
    }
}

// 40 names of 11 characters: 64-byte identifiers after the 40-byte parent
// entry, so the 32nd starts at byte 2024 and crosses into the second sector.
TEST_F(UdfFilesTest, IdentifierCrossingASectorBoundary) {
    DirNode* d = Folder(u"\\", u"many");
    for (int i = 0; i < 40; ++i) {
        char16_t name[] = u"file_00.txt";
        name[5] = char16_t(u'0' + i / 10);
        name[6] = char16_t(u'0' + i % 10);
        File(u"\\many", name, 1);
    }
    Place();
    // Each name gives 38 + 1 + 2 * 11 = 61 bytes, rounded up to 64; 40 + 40 * 64 = 2600 bytes need
    // two sectors.
    EXPECT_EQ(d->udfIdentifierBytes, 40u + 40 * 64);
    EXPECT_EQ(d->udfEntry + 3, ctx_->files.back()->udfEntry - 39);  // FE, 2 identifier sectors
    const Bytes s = Generate();
    const uint8_t* ids = SectorOf(s, d->udfIdentifiers);
    FileNode* e = d->children;
    for (uint32_t i = 0, off = 40; i < 40; ++i, off += 64, e = e->next) {
        // The division picks the sector an identifier starts in: the one at 2024 still belongs to
        // the first, the one at 2088 to the second.
        ExpectDescriptor(ids + off, 64, 257, 48, Lbn(d->udfIdentifiers + off / kSector),
                         {{16, Cat({L16(1), {0, 23}})},
                          {20, LongAd(2048, Lbn(e->udfEntry))},
                          {38, Name16(std::u16string(e->NameW()))}});
    }
    ExpectZero(ids + 2600, 2 * kSector - 2600);
}

// The name as recorded with 8 bits a character, for names without a character beyond U+00FF;
// higher bits would be lost.
Bytes Name8(const std::u16string& s) {
    Bytes b{8};
    for (char16_t c : s) b.push_back(uint8_t(c));
    return b;
}

// A file identifier's length is one byte. A name longer than 127 characters
// (Rock Ridge lets adding files make one) is recorded with 8 bits a character
// when it has none beyond U+00FF, else cut at 127; one of 255 such characters
// is cut at 254. The placement and the generation agree on each.
TEST_F(UdfFilesTest, OverlongNamesFitTheIdentifier) {
    struct Case {
        std::u16string name;
        uint32_t size;  // of the descriptor
        Bytes recorded;
    };
    // Sizes are 38, the compression ID and the name, rounded up to 4: 200 characters of one byte
    // give 239 and so 240. 127 of two bytes and 254 of one byte both fill the length byte to 255,
    // giving 293 and so 296.
    const Case cases[] = {
        {std::u16string(200, u'n'), 240, Name8(std::u16string(200, u'n'))},
        {std::u16string(200, u'\u0436'), 296, Name16(std::u16string(127, u'\u0436'))},
        {std::u16string(255, u'p'), 296, Name8(std::u16string(254, u'p'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ResetCompilation(ctx_);
        FileNode* f = File(u"\\", u"short.txt", 1);
        // The long name is put straight into the node, next to the short name it already has, and
        // its length has to be set along with it.
        f->names = ctx_->names.Store(c.name, f->Name());
        f->nameWLength = uint8_t(c.name.size());
        File(u"\\", u"next.txt", 1);
        Place();
        EXPECT_EQ(ctx_->root->udfIdentifierBytes, 40u + c.size + 56);
        const Bytes s = Generate();
        const uint8_t* fid = SectorOf(s, ctx_->root->udfIdentifiers) + 40;
        ExpectDescriptor(fid, c.size, 257, uint16_t(c.size - 16), Lbn(ctx_->root->udfIdentifiers),
                         {{16, Cat({L16(1), {0, uint8_t(c.recorded.size())}})},
                          {20, LongAd(2048, Lbn(f->udfEntry))},
                          {38, c.recorded}});
        // The identifier of next.txt must start right where the long one ends. If generation sized
        // the name differently from the placement, no valid tag would be found here.
        ExpectTag(fid + c.size, 257, 40, Lbn(ctx_->root->udfIdentifiers));
    }
}

// A tree with the awkward cases: empty directories, a directory as first and
// as last entry, files after subdirectories, nesting, long names, identifiers
// crossing sector boundaries, large files, an imported file.
void BuildMixedTree(
    const std::function<FileNode*(const char16_t*, const std::u16string&, uint64_t)>& file,
    const std::function<DirNode*(const char16_t*, const char16_t*)>& folder) {
    folder(u"\\", u"first");
    folder(u"\\first", u"empty");
    file(u"\\first", u"after-empty.txt", 3);
    // The first of these files is empty. The letter together with the number of x's keeps the 70
    // names apart.
    for (int i = 0; i < 70; ++i)
        file(u"\\",
             u"root file with a rather long name number " +
                 std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26 + 1, u'x'),
             uint64_t(i) * 1000);
    folder(u"\\", u"deep");
    folder(u"\\deep", u"a");
    folder(u"\\deep\\a", u"b");
    folder(u"\\deep\\a\\b", u"c");
    file(u"\\deep\\a\\b\\c", u"leaf.bin", 5 * kGiB);
    file(u"\\deep\\a", u"after b.txt", 2 * kGiB);
    // Name lengths keep changing, so identifiers of many sizes meet the sector boundaries at
    // different offsets. All stay below 128 characters, since ReadIdentifiers expects 16 bits a
    // character.
    for (int i = 0; i < 130; ++i)
        file(u"\\deep",
             std::u16string(1 + i % 80, char16_t(u'a' + i % 26)) + u"-" +
                 std::u16string(1, char16_t(u'0' + i % 10)) + std::u16string(i / 10, u'z'),
             1);
    folder(u"\\", u"\u00c9t\u00e9 \u4e2d\u6587");
    file(u"\\\u00c9t\u00e9 \u4e2d\u6587", u"\u65e5\u672c.txt", 77);
    folder(u"\\", u"last-empty");
}

TEST_F(UdfFilesTest, ReaderFindsTheCompilation) {
    BuildMixedTree([&](auto d, auto n, auto s) { return File(d, n, s); },
                   [&](auto p, auto n) { return Folder(p, n); });
    ctx_->files[4]->imported = 1;
    ctx_->files[4]->extent = 9000;
    for (uint32_t base : {0u, 1000u}) {
        Place(base);
        const Bytes s = Generate();
        // The root's block is passed twice: as the entry to read and as the parent it must name.
        ExpectSameTree(ReadTree(s, Lbn(ctx_->root->udfEntry), u"", Lbn(ctx_->root->udfEntry)),
                       Expected(ctx_->root, u""));
        EXPECT_EQ(ctx_->udfDirectoryCount, uint32_t(ctx_->dirCount));
        // The file count includes the folders' entries, and the directory count includes the root,
        // which has no entry; the 1 makes up for that. Three files and one folder give 4 - 2 + 1 =
        // 3.
        EXPECT_EQ(ctx_->udfFileCount, uint32_t(ctx_->fileCount - ctx_->dirCount + 1));
    }
}

// Generation goes on where the previous call stopped, so a caller may fetch the sectors in pieces
// of any size. Pieces of one sector split each directory and identifier that spans several; the
// last size exceeds the total and is cut down to a single call.
TEST_F(UdfFilesTest, SplitGenerationGivesTheSameBytes) {
    BuildMixedTree([&](auto d, auto n, auto s) { return File(d, n, s); },
                   [&](auto p, auto n) { return Folder(p, n); });
    Place();
    const uint32_t total = ctx_->udfStructureSectors;
    const Bytes whole = Generate();
    for (uint32_t piece = 1; piece <= total + 1; ++piece) {
        // A new placement starts generation over from the first sector; without it the run would
        // only give zeros.
        Place();
        Bytes split(total * kSector, 0xEE);
        for (uint32_t at = 0; at < total; at += piece)
            UdfGenerateSectors(ctx_, split.data() + size_t{at} * kSector,
                               std::min(piece, total - at));
        ASSERT_EQ(split, whole) << "pieces of " << piece << " sectors";
    }
    // Uneven pieces: 1, 2, 3, ... sectors.
    Place();
    // Cuts fall after sectors 1, 3, 6, 10 and so on, so the place to resume cannot be derived from
    // a constant piece size.
    Bytes uneven(total * kSector, 0xEE);
    for (uint32_t at = 0, piece = 1; at < total; at += piece, ++piece)
        UdfGenerateSectors(ctx_, uneven.data() + size_t{at} * kSector, std::min(piece, total - at));
    EXPECT_EQ(uneven, whole);
}

}  // namespace
