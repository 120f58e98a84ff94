#include "engine/image/Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/drive/TraceLog.h"
#include "engine/image/IsoRecords.h"
#include "tests/engine/image/LayoutFixture.h"
#include "tests/support/TestSupport.h"

using namespace layouttest;

namespace {

// ---- the sector map of an empty compilation under every combination of options

struct MapCase {
    const char* name;
    bool joliet, udf, longNames;
    int32_t boot;            // boot image bytes, 0 for none
    uint32_t pathTables[4];  // ISO L, M, Joliet L, M (0: absent)
    uint32_t isoDir, jolietDir, bootCatalog;
    int32_t pad;
    uint32_t bootImage, dataStart, prepared, image;
};

class SectorMap : public ImageLayout, public ::testing::WithParamInterface<MapCase> {};

TEST_P(SectorMap, EmptyCompilation) {
    const MapCase& c = GetParam();
    Options(c.joliet, c.udf, c.longNames);
    if (c.boot) Boot(c.boot);
    EXPECT_EQ(PrepareImage(ctx), c.prepared);
    EXPECT_EQ(GetImageSize(ctx), c.image);
    EXPECT_EQ(ctx->isoPathTableL, c.pathTables[0]);
    EXPECT_EQ(ctx->isoPathTableM, c.pathTables[1]);
    EXPECT_EQ(ctx->jolietPathTableL, c.pathTables[2]);
    EXPECT_EQ(ctx->jolietPathTableM, c.pathTables[3]);
    EXPECT_EQ(ctx->isoPathTableSize, 10u);
    EXPECT_EQ(ctx->jolietPathTableSize, c.joliet ? 10u : 0u);
    EXPECT_EQ(ctx->isoDirStart, c.isoDir);
    EXPECT_EQ(ctx->isoDirSectors, 1u);
    EXPECT_EQ(ctx->jolietDirStart, c.jolietDir);
    EXPECT_EQ(ctx->jolietDirSectors, c.joliet ? 1u : 0u);
    EXPECT_EQ(ctx->root->isoSize, 2048u);
    EXPECT_EQ(ctx->bootCatalogSector, c.bootCatalog);
    EXPECT_EQ(ctx->padSectors, c.pad);
    EXPECT_EQ(ctx->bootImageSector, c.bootImage);
    EXPECT_EQ(ctx->dataStart, c.dataStart);
    EXPECT_EQ(ctx->fileSectors, 0u);
    EXPECT_EQ(ctx->layoutValid, 1);
    EXPECT_EQ(LeadingSectors(ctx), std::max<uint32_t>(150, 150 - c.pad));
    if (c.udf) {
        // The file structures (the root's File Entry and one identifier sector)
        // follow the boot image.
        EXPECT_EQ(ctx->udfStructureStart, c.dataStart - 2);
        EXPECT_EQ(ctx->udfStructureSectors, 2u);
        EXPECT_EQ(ctx->udfClosingAnchorSector, c.image - 1);
    }
}

// T is the terminator's sector: 17 plus one for each optional descriptor.
INSTANTIATE_TEST_SUITE_P(
    Layout, SectorMap,
    ::testing::Values(
        MapCase{"plain", false, false, false, 0, {18, 19, 0, 0}, 20, 0, 0, 129, 0, 150, 150, 160},
        MapCase{
            "joliet", true, false, false, 0, {19, 20, 21, 22}, 23, 24, 0, 125, 0, 150, 150, 160},
        MapCase{
            "longNames", false, false, true, 0, {19, 20, 0, 0}, 21, 0, 0, 128, 0, 150, 150, 160},
        MapCase{
            "boot", false, false, false, 2048, {19, 20, 0, 0}, 21, 0, 22, 127, 150, 151, 151, 160},
        MapCase{"everything_but_udf",
                true,
                false,
                true,
                1474560,
                {21, 22, 23, 24},
                25,
                26,
                27,
                122,
                150,
                870,
                870,
                896},
        // The UDF bridge puts the path tables at 259 whatever else is set; its
        // closing anchor is one sector after the data.
        MapCase{"udf", false, true, false, 0, {259, 260, 0, 0}, 261, 0, 0, -112, 0, 264, 265, 288},
        MapCase{"udf_joliet",
                true,
                true,
                false,
                0,
                {259, 260, 261, 262},
                263,
                264,
                0,
                -115,
                0,
                267,
                268,
                288},
        MapCase{"udf_everything",
                true,
                true,
                true,
                2048,
                {259, 260, 261, 262},
                263,
                264,
                265,
                -116,
                266,
                269,
                270,
                288}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageLayout, UdfPlacementFollowsTheTerminator) {
    for (int options = 0; options < 8; ++options) {
        ResetCompilation(ctx, 0);
        ctx->longNames = options & 1;
        ctx->joliet = (options >> 1) & 1;
        ctx->bootImagePath[0] = 0;
        if (options & 4) Boot(2048);
        PrepareImage(ctx);
        EXPECT_EQ(ctx->udfVrsStart,
                  18u + (options & 1) + ((options >> 1) & 1) + ((options >> 2) & 1))
            << options;
        EXPECT_EQ(ctx->isoPathTableL, 259u);
    }
}

// ---- file extents

TEST_F(ImageLayout, FileExtentsFollowCreationOrderAndSkipEmptyAndImportedFiles) {
    Options(false, false);
    struct {
        uint64_t size;
        uint32_t extent, sectors;
    } const cases[] = {
        {1, 0, 1},
        {0, 0, 0},
        {2047, 1, 1},
        {2048, 2, 1},
        {2049, 3, 2},
        {65536, 5, 32},
        {4ull << 30, 37, 2097152},
        {3, 2097189, 1},
    };
    std::vector<FileNode*> nodes;
    Folder(u"\\", u"sub");
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::u16string name = u"f" + kv::os::Utf8ToWide(std::to_string(i)) + u".bin";
        nodes.push_back(File(i % 2 ? u"\\sub" : u"\\", name, cases[i].size));
    }
    // An entry of a previous session keeps its disc block and takes no sectors.
    FileNode* old = AddNode(ctx, ctx->root, Record(u"old.txt", 5000), nullptr, 4242, 1);
    ASSERT_NE(old, nullptr);

    PrepareImage(ctx);
    uint32_t total = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(nodes[i]->extent, cases[i].extent) << i;
        total += cases[i].sectors;
    }
    EXPECT_EQ(old->extent, 4242u);
    EXPECT_EQ(ctx->fileSectors, total);
    EXPECT_EQ(ctx->dataStart, 150u);
    EXPECT_EQ(ctx->imageSectors, (150 + total + 31) / 32 * 32);
}

TEST_F(ImageLayout, OnlyImportedFilesTakeNoDataSectors) {
    Options(true, true);
    AddNode(ctx, ctx->root, Record(u"a.txt", 100000), nullptr, 800, 1);
    AddNode(ctx, ctx->root, Record(u"b.txt", 1), nullptr, 900, 1);
    const uint32_t prepared = PrepareImage(ctx);
    EXPECT_EQ(prepared, ctx->dataStart + 1);  // the closing anchor
    EXPECT_EQ(ctx->fileSectors, 0u);
}

TEST_F(ImageLayout, RoundingTo32CanBeSwitchedOff) {
    Options(false, false);
    File(u"\\", u"a.bin", 5 * 2048);
    ctx->roundTo32 = 0;
    EXPECT_EQ(PrepareImage(ctx), 155u);
    EXPECT_EQ(ctx->imageSectors, 155u);
}

TEST_F(ImageLayout, ClosingAnchorStartsAChunkWhenTheDataEndsOnAChunkBoundary) {
    Options(true, true);
    FileNode* f = File(u"\\", u"a.bin", 1);
    PrepareImage(ctx);
    const uint32_t toBoundary = 32 - ctx->dataStart % 32;
    for (uint32_t sectors : {toBoundary, toBoundary + 1}) {
        f->size = uint64_t{sectors} * 2048;
        const uint32_t prepared = PrepareImage(ctx);
        const bool onBoundary = (ctx->dataStart + sectors) % 32 == 0;
        EXPECT_EQ(ctx->udfAnchorOwnChunk, onBoundary ? 1 : 0);
        EXPECT_EQ(prepared, ctx->dataStart + sectors + 1);
        EXPECT_EQ(ctx->imageSectors, (prepared + 31) / 32 * 32);
        EXPECT_EQ(ctx->udfClosingAnchorSector, ctx->imageSectors - 1);
        EXPECT_EQ(ctx->udfDataStart, ctx->dataStart);
    }
}

// ---- directory sizes

struct FillCase {
    const char* name;
    bool joliet;
    const char16_t* pattern;  // names: pattern with the digits of the index
    int entries;
    uint32_t sectors;
};

class DirectoryFill : public ImageLayout, public ::testing::WithParamInterface<FillCase> {};

TEST_P(DirectoryFill, RecordsNeverCrossASector) {
    const FillCase& c = GetParam();
    Options(true, false);
    NumberedFiles(c.pattern, c.entries);
    PrepareImage(ctx);
    EXPECT_EQ(c.joliet ? ctx->root->jolietSize : ctx->root->isoSize, c.sectors * 2048);
    // The Joliet tree's directories start after all of the ISO 9660 ones.
    EXPECT_EQ(ctx->jolietDirStart, ctx->isoDirStart + ctx->isoDirSectors);
}

// After "." and ".." 1980 bytes are left in the first sector: 45 ISO 9660 records
// of 44 bytes (11-character names) or 45 Joliet records of 44 bytes (5
// characters) fill it exactly.
INSTANTIATE_TEST_SUITE_P(
    Layout, DirectoryFill,
    ::testing::Values(FillCase{"iso_exact", false, u"F00LONG.TXT", 45, 1},
                      FillCase{"iso_one_more", false, u"F00LONG.TXT", 46, 2},
                      FillCase{"joliet_exact", true, u"F00.X", 45, 1},
                      FillCase{"joliet_one_more", true, u"F00.X", 46, 2},
                      // 13-character ISO names (12 and the dot) take 46 bytes, 43 per
                      // sector with 2 bytes of padding.
                      FillCase{"iso_even_names", false, u"F00DOTLESSNAM", 43, 1},
                      FillCase{"iso_even_names_more", false, u"F00DOTLESSNAM", 44, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageLayout, DirectoryAreasFollowCreationOrder) {
    Options(true, false);
    DirNode* a = Folder(u"\\", u"a");
    for (int i = 0; i < 60; ++i) {  // three ISO sectors, four Joliet ones
        File(u"\\a", u"name-number-" + kv::os::Utf8ToWide(std::to_string(100 + i)) + u".txt", 0);
    }
    DirNode* b = Folder(u"\\", u"b");
    PrepareImage(ctx);
    EXPECT_EQ(a->isoSector, 1u);
    EXPECT_EQ(a->isoSize, 2 * 2048u);
    EXPECT_EQ(b->isoSector, 3u);
    EXPECT_EQ(ctx->isoDirSectors, 4u);
    EXPECT_EQ(a->jolietSector, 1u);
    EXPECT_EQ(a->jolietSize, 3 * 2048u);
    EXPECT_EQ(b->jolietSector, 4u);
    EXPECT_EQ(ctx->jolietDirSectors, 5u);
}

TEST_F(ImageLayout, FilesOfFourGibibytesOrMoreCountOneRecordPerExtent) {
    Options(true, false);
    // 5 GiB: two records in each tree (0xFFFFF800 bytes, then the rest).
    File(u"\\", u"F00LONG.TXT", 5ull << 30);
    NumberedFiles(u"F00LONG.TXT", 43, 1);
    PrepareImage(ctx);
    EXPECT_EQ(ctx->root->isoSize, 2048u);           // 45 records of 44 bytes
    File(u"\\", u"F99LONG.TXT", (4ull << 30) - 1);  // below 4 GiB: one record
    PrepareImage(ctx);
    EXPECT_EQ(ctx->root->isoSize, 4096u);
    EXPECT_EQ(IsoExtentCount((4ull << 30) - 1), 1u);
    EXPECT_EQ(IsoExtentCount(4ull << 30), 2u);
    EXPECT_EQ(IsoExtentCount(2ull * 0xFFFFF800), 2u);
    EXPECT_EQ(IsoExtentCount(2ull * 0xFFFFF800 + 1), 3u);
}

// Sizes an image cannot address are refused by the layout, before anything is
// written: counted in 32 bits they wrapped round and put the files' data over
// the structures. Just below the limit the layout holds.
TEST_F(ImageLayout, ImagesPastWhatTheEngineCanAddressAreRefused) {
    // Files of 200 GiB (104,857,600 sectors; a file may hold up to 234 GiB).
    const uint64_t fileBytes = 200ull << 30;
    const struct {
        const char* what;
        int files;
        bool laidOut;
    } cases[] = {
        {"20 files: 2,097,152,000 sectors", 20, true},
        {"21 files: more than 2^31 sectors", 21, false},
        {"42 files: more than 2^32 sectors, which wrapped round in 32 bits", 42, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetCompilation(ctx);
        Options(true, false);
        for (int i = 0; i < c.files; ++i) {
            const std::u16string name = u"BIG" + std::u16string(1, char16_t(u'A' + i / 10)) +
                                        std::u16string(1, char16_t(u'0' + i % 10)) + u".BIN";
            File(u"\\", name, fileBytes);
        }
        const uint32_t sectors = PrepareImage(ctx);
        EXPECT_EQ(ctx->layoutValid != 0, c.laidOut);
        if (c.laidOut) {
            EXPECT_GT(uint64_t{sectors}, c.files * (fileBytes / kSectorSize));
            EXPECT_LE(sectors, kMaxImageSectors);
        } else {
            EXPECT_EQ(sectors, 0u);
            EXPECT_EQ(ctx->lastError, kErrorImageTooLarge);
        }
    }
}

// ---- path-table order

// The names of pathTableDirs in order, and their parents' numbers.
std::vector<std::pair<std::u16string, uint16_t>> PathTable(const ImageContext* ctx) {
    std::vector<std::pair<std::u16string, uint16_t>> out;
    for (size_t i = 0; i < ctx->pathTableDirs.size(); ++i) {
        const DirNode* d = ctx->pathTableDirs[i];
        EXPECT_EQ(d->number, i + 1);
        out.emplace_back(d->NameW(), d->parent->number);
    }
    return out;
}

TEST_F(ImageLayout, PathTableListsEveryDirectoryAfterItsParentGroupedAndByName) {
    Options(true, false);
    DeepTree();
    Folder(u"\\", u"Zulu");           // 'Z' (0x5A) sorts before 'a' (0x61)
    Folder(u"\\", u"\u00e9t\u00e9");  // 'é' (0xE9) after every ASCII letter
    PrepareImage(ctx);
    using P = std::pair<std::u16string, uint16_t>;
    EXPECT_EQ(PathTable(ctx), (std::vector<P>{{u"", 1},
                                              {u"Zulu", 1},
                                              {u"alpha", 1},
                                              {u"zeta", 1},
                                              {u"\u00e9t\u00e9", 1},
                                              {u"delta", 3},
                                              {u"gamma", 3},
                                              {u"beta", 4},
                                              {u"eps", 6},
                                              {u"omega", 8}}));
    // Laying out again starts from that order and keeps it.
    PrepareImage(ctx);
    EXPECT_EQ(PathTable(ctx)[5].first, u"delta");
}

// The numbering as a loop of passes, each a sort by (the parent's number, the
// name) of the order the previous one left; returns the passes and the order.
int PassesBySorting(std::vector<DirNode*>& table) {
    for (int pass = 1;; ++pass) {
        for (size_t i = 0; i < table.size(); ++i) table[i]->number = static_cast<uint16_t>(i + 1);
        std::sort(table.begin() + 1, table.end(), [](const DirNode* a, const DirNode* b) {
            if (a->parent->number != b->parent->number)
                return a->parent->number < b->parent->number;
            return a->NameW() < b->NameW();
        });
        bool ordered = true;
        for (size_t i = 1; i < table.size() && ordered; ++i) {
            ordered = table[i]->number == i + 1 &&
                      table[i - 1]->parent->number <= table[i]->parent->number;
        }
        if (ordered) return pass;
    }
}

// Random trees, shallow and deep, from random starting orders (a table left by an
// earlier layout with directories appended since is not in creation order): the
// order and the pass count match those of the sorting passes.
TEST_F(ImageLayout, NumberingMatchesTheSortingPasses) {
    std::mt19937 random(20051111);
    const char16_t* names[] = {u"a", u"b", u"Zed", u"zed2", u"\u00e9", u"m", u"A1", u"a1b"};
    int mostPasses = 0;
    for (int trial = 0; trial < 300; ++trial) {
        ResetCompilation(ctx, 0);
        const int count = 1 + static_cast<int>(random() % 60);
        const bool deep = trial % 3 == 0;
        for (int i = 0; i < count; ++i) {
            const auto& dirs = ctx->dirs;
            // Deep trees hang most directories below one of the last few made.
            size_t span = deep ? std::min<size_t>(dirs.size(), 3) : dirs.size();
            DirNode* parent = dirs[dirs.size() - 1 - random() % span];
            EnsureDirectory(ctx, parent,
                            Record(names[random() % std::size(names)], 0, kv::os::kAttrDirectory));
        }
        std::shuffle(ctx->pathTableDirs.begin() + 1, ctx->pathTableDirs.end(), random);
        std::vector<DirNode*> start = ctx->pathTableDirs, bySorting = start;
        const int expectedPasses = bySorting.size() > 1 ? PassesBySorting(bySorting) : 0;
        ctx->pathTableDirs = start;
        ASSERT_EQ(NumberDirectories(ctx), expectedPasses) << "trial " << trial;
        ASSERT_EQ(ctx->pathTableDirs, bySorting) << "trial " << trial;
        for (size_t i = 0; i < bySorting.size(); ++i) ASSERT_EQ(bySorting[i]->number, i + 1);
        mostPasses = std::max(mostPasses, expectedPasses);
    }
    EXPECT_GE(mostPasses, 6) << "no tree needed many passes";
}

// Two chains a/m/m/... and z/m/m/..., the z chain's directory created first on
// every level: each numbering pass settles one more level.
void TwoChains(ImageContext* ctx, int depth) {
    DirNode* a = EnsureDirectory(ctx, ctx->root, Record(u"z", 0, kv::os::kAttrDirectory));
    DirNode* b = EnsureDirectory(ctx, ctx->root, Record(u"a", 0, kv::os::kAttrDirectory));
    for (int level = 2; level <= depth; ++level) {
        a = EnsureDirectory(ctx, a, Record(u"m", 0, kv::os::kAttrDirectory));
        b = EnsureDirectory(ctx, b, Record(u"m", 0, kv::os::kAttrDirectory));
        ASSERT_TRUE(a && b);
    }
}

void ExpectParentsFirst(const ImageContext* ctx) {
    for (size_t i = 1; i < ctx->pathTableDirs.size(); ++i) {
        const DirNode* d = ctx->pathTableDirs[i];
        ASSERT_EQ(d->number, i + 1);
        ASSERT_LT(d->parent->number, d->number);
        ASSERT_LE(ctx->pathTableDirs[i - 1]->parent->number, d->parent->number);
    }
}

TEST_F(ImageLayout, DeepTreeWithinTheNumberingPassesIsOrderedSilently) {
    TwoChains(ctx, 999);
    testing::internal::CaptureStdout();
    EXPECT_EQ(NumberDirectories(ctx), 1000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ExpectParentsFirst(ctx);
    EXPECT_EQ(ctx->pathTableDirs[1]->NameW(), u"a");
}

TEST_F(ImageLayout, TreeTooDeepForTheNumberingPassesIsReportedAndStillOrdered) {
    TwoChains(ctx, 1000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(NumberDirectories(ctx), 1001);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to sort path table\a");
    ExpectParentsFirst(ctx);
    // The order is the one the passes would have reached.
    EXPECT_EQ(ctx->pathTableDirs[1]->NameW(), u"a");
    EXPECT_EQ(ctx->pathTableDirs[2]->NameW(), u"z");
    EXPECT_EQ(ctx->pathTableDirs[3]->parent, ctx->pathTableDirs[1]);
}

// ---- trace line, validity

TEST_F(ImageLayout, TraceLineReportsTheImageSize) {
    kvtest::TempDir dir;
    const std::string log = dir / "trace.elg";
    ASSERT_EQ(OpenTraceLog(log.c_str()), 1);
    Options(false, false);
    File(u"\\", u"big.bin", (2300000ull - 150) * 2048);
    PrepareImage(ctx);
    CloseTraceLog();
    EXPECT_EQ(ctx->imageSectors, 2300000u);
    EXPECT_NE(kvtest::ReadFile(log).find("Image Size       4492 MBytes (   2300000 Sectors)\n"),
              std::string::npos);
}

TEST_F(ImageLayout, AddingAfterTheLayoutInvalidatesIt) {
    PrepareImage(ctx);
    EXPECT_EQ(ctx->layoutValid, 1);
    File(u"\\", u"late.txt", 0);
    EXPECT_EQ(ctx->layoutValid, 0);
    EXPECT_EQ(BuildSystemArea(ctx), 0);
    EXPECT_EQ(ctx->lastError, 1);
    EXPECT_EQ(ctx->systemArea, nullptr);
    PrepareImage(ctx);
    EXPECT_EQ(BuildSystemArea(ctx), 1);
}

}  // namespace
