/*
 * Checks the state an image context holds before anything is recorded: its empty root, the
 * options, folder lookup, the boot image path, the volume label and the time zone offset. Each
 * test creates its own context and reads results through the getters or straight from the fields.
 * ResetCompilation empties the tree but keeps the options, so code that reuses a context must set
 * the options it depends on.
 */
#include "engine/image/Compilation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/AddFiles.h"
#include "tests/engine/image/ImageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using Ctx = imagetest::ImagePtr;

Ctx NewCtx() {
    return Ctx(CreateImageContext());
}

TEST(Compilation, ResetLeavesAnEmptyRoot) {
    Ctx ctx = NewCtx();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(GetFileCount(ctx.get()), 0);
    EXPECT_EQ(GetFolderCount(ctx.get()), 1);
    EXPECT_EQ(LookupDirectory(ctx.get(), u"\\"), ctx->root);
    EXPECT_EQ(LookupDirectory(ctx.get(), u""), ctx->root);
    EXPECT_STREQ(ctx->root->name, "ROOT_DIR");
    // The root is its own parent, so a walk upwards has to stop at the root and not at null.
    EXPECT_EQ(ctx->root->parent, ctx->root);
    EXPECT_EQ(ctx->roundTo32, 1);
    EXPECT_EQ(ctx->joliet, 1);
    EXPECT_EQ(ctx->udfBridge, 1);
    // Four bytes are compared so that the terminating zero is checked along with the three
    // characters.
    EXPECT_EQ(std::memcmp(ctx->escapeLevel1, "%/@", 4), 0);
    EXPECT_EQ(std::memcmp(ctx->escapeLevel3, "%/E", 4), 0);
}

TEST(Compilation, OptionsSurviveResetAndLongNamesStaysOn) {
    Ctx ctx = NewCtx();
    SetVolumeLabel(ctx.get(), "DISC");
    SetJoliet(ctx.get(), 0);
    SetUdfBridge(ctx.get(), 0);
    SetDuplicateMode(ctx.get(), 1);
    EXPECT_EQ(SetReservedOption(ctx.get(), 7), 7);
    ASSERT_TRUE(CreateFolder(ctx.get(), u"\\", u"a"));
    EXPECT_EQ(ResetCompilation(ctx.get(), 1, 99), 1);
    EXPECT_EQ(ctx->longNames, 1);
    // The result is 0 although long names stay on, so the return value does not tell which mode is
    // in force; the field does.
    EXPECT_EQ(ResetCompilation(ctx.get(), 0, 0), 0);
    EXPECT_EQ(ctx->longNames, 1);
    EXPECT_EQ(GetFolderCount(ctx.get()), 1);
    EXPECT_STREQ(GetVolumeLabel(ctx.get()), "DISC");
    EXPECT_EQ(GetJoliet(ctx.get()), 0);
    EXPECT_EQ(GetUdfBridge(ctx.get()), 0);
    EXPECT_EQ(GetDuplicateMode(ctx.get()), 1);
    EXPECT_EQ(GetReservedOption(ctx.get()), 7);
}

TEST(Compilation, LookupDirectoryIgnoresCaseAndOneTrailingBackslash) {
    Ctx ctx = NewCtx();
    DirNode* docs = CreateFolder(ctx.get(), u"\\", u"Docs");
    DirNode* sub = CreateFolder(ctx.get(), u"\\Docs", u"Sub");
    ASSERT_TRUE(docs && sub);
    // A file in the folder, so that the path \Docs\readme.txt names something that exists but is
    // no directory; the lookup must give null for it.
    ASSERT_TRUE(
        AddFileEntry(ctx.get(), u"\\Docs", imagetest::Record(u"readme.txt", 0), nullptr, nullptr));

    struct Case {
        const char16_t* path;
        DirNode* want;
    } cases[] = {
        {u"\\DOCS\\", docs},
        {u"DOCS", docs},
        {u"\\docs", docs},
        {u"\\Docs\\sub", sub},
        {u"Docs\\Sub\\", sub},
        {u"\\\\Docs\\Sub", sub},
        {u"\\Docs\\readme.txt", nullptr},
        {u"\\Nope", nullptr},
        {u"\\Docs\\Sub\\x", nullptr},
    };
    for (const Case& c : cases) {
        // Copied character by character for the failure message, which works because these paths
        // are plain ASCII.
        std::u16string p(c.path);
        EXPECT_EQ(LookupDirectory(ctx.get(), p), c.want) << std::string(p.begin(), p.end());
    }
    EXPECT_EQ(DirectoryPath(ctx->root), u"\\");
    EXPECT_EQ(DirectoryPath(sub), u"\\Docs\\Sub\\");
}

// Past 64 entries a directory is searched through its name index: every entry,
// those from before the index and those after it, is found without regard to
// case, and a name added again finds the entry it has.
TEST(Compilation, LargeDirectoryFindsEveryEntry) {
    Ctx ctx = NewCtx();
    auto name = [](int i, char16_t first) {
        std::u16string n(1, first);
        for (char c : std::to_string(i)) n += char16_t(c);
        return n + u".txt";
    };
    // Holds the node returned for each number, so that a lookup must find that very node and not
    // just some entry.
    std::vector<FileNode*> added;
    for (int i = 0; i < 100; ++i) {
        added.push_back(
            AddFileEntry(ctx.get(), u"\\", imagetest::Record(name(i, u'f'), 0), nullptr, nullptr));
        ASSERT_TRUE(added.back());
        for (int j = 0; j <= i; ++j) {
            // Builds the other spelling of a stored name: f12.txt is looked up as F12.TXT.
            std::u16string upper = name(j, u'F');
            upper.replace(upper.size() - 3, 3, u"TXT");
            ASSERT_EQ(FindEntry(ctx->root, upper), added[j]) << i << " " << j;
        }
        // The next name is not there yet, so a match here would be a false one.
        EXPECT_EQ(FindEntry(ctx->root, name(i + 1, u'f')), nullptr) << i;
    }
    EXPECT_EQ(AddFileEntry(ctx.get(), u"\\", imagetest::Record(u"F7.TXT", 0), nullptr, nullptr),
              added[7]);
    EXPECT_EQ(GetFileCount(ctx.get()), 100);
}

TEST(Compilation, SetBootImageAcceptsTheFourSizesOnly) {
    kvtest::TempDir tmp;
    Ctx ctx = NewCtx();
    struct Case {
        uint64_t size;
        int ok;
    } cases[] = {{2048, 1},    {1228800, 1}, {1474560, 1}, {2949120, 1},
                 {1474561, 0}, {0, 0},       {4096, 0}};
    // The sizes must match exactly: 1474560 is accepted and 1474561 is not. A refused file also
    // clears the path stored before it.
    for (const Case& c : cases) {
        std::string path = tmp.WriteSized("boot" + std::to_string(c.size), c.size, true);
        EXPECT_EQ(SetBootImage(ctx.get(), path.c_str()), c.ok) << c.size;
        EXPECT_EQ(std::string(GetBootImage(ctx.get())), c.ok ? path : "") << c.size;
    }
    std::string good = tmp.WriteSized("good", 2048, true);
    ASSERT_EQ(SetBootImage(ctx.get(), good.c_str()), 1);
    // Null is refused but leaves the stored path alone, whereas the missing file below clears it.
    EXPECT_EQ(SetBootImage(ctx.get(), nullptr), 0);
    EXPECT_EQ(std::string(GetBootImage(ctx.get())), good);
    EXPECT_EQ(SetBootImage(ctx.get(), (tmp / "missing").c_str()), 0);
    EXPECT_STREQ(GetBootImage(ctx.get()), "");
    std::string tooLong(2100, 'x');
    EXPECT_EQ(SetBootImage(ctx.get(), tooLong.c_str()), 0);
}

TEST(Compilation, VolumeLabelForms) {
    Ctx ctx = NewCtx();
    // Each setter fills both forms and returns the length of the other one: six characters and a
    // terminator give 7.
    EXPECT_EQ(SetVolumeLabel(ctx.get(), "Backup"), 7);  // wide characters with terminator
    EXPECT_EQ(std::u16string(GetVolumeLabelW(ctx.get())), u"Backup");
    // The cast picks the narrow overload, as a bare nullptr would fit both. Null clears the narrow
    // label and leaves the wide one.
    EXPECT_EQ(SetVolumeLabel(ctx.get(), static_cast<const char*>(nullptr)), 0);
    EXPECT_STREQ(GetVolumeLabel(ctx.get()), "");
    EXPECT_EQ(std::u16string(GetVolumeLabelW(ctx.get())), u"Backup");

    EXPECT_EQ(SetVolumeLabel(ctx.get(), u"Fotos"), 6);  // bytes with terminator
    EXPECT_STREQ(GetVolumeLabel(ctx.get()), "Fotos");

    // Too long for the fields: cut to whole characters (C locale counts as UTF-8).
    std::string longLabel;
    for (int i = 0; i < 20; ++i) longLabel += "\xc3\xa9";  // 20 x e-acute, 40 bytes
    SetVolumeLabel(ctx.get(), longLabel.c_str());
    std::string stored = GetVolumeLabel(ctx.get());
    // The field has room for 31 bytes, but each é takes two, so 15 whole characters remain. The
    // plain letters below fill all 31.
    EXPECT_EQ(stored.size(), 30u);
    EXPECT_EQ(stored, longLabel.substr(0, 30));
    std::u16string wideLong(40, u'W');
    SetVolumeLabel(ctx.get(), wideLong.c_str());
    EXPECT_EQ(std::u16string(GetVolumeLabelW(ctx.get())), std::u16string(31, u'W'));
    EXPECT_EQ(std::string(GetVolumeLabel(ctx.get())), std::string(31, 'W'));
}

TEST(Compilation, ZoneOffsetInQuarterHours) {
    struct Case {
        const char* tz;
        int offset;
    } cases[] = {{"UTC0", 0},
                 {"UTC+5", -20},
                 {"IST-5:30", 22},
                 {"CET-1CEST,M3.5.0,M10.5.0/3", 4},
                 {"NST+3:30", -14}};
    // TZ counts hours west of Greenwich as positive, so the sign turns: UTC+5 gives -5 x 4 = -20
    // and IST-5:30 gives 5.5 x 4 = 22. The CET case expects 4 at any time of year, so summer time
    // is not added.
    for (const Case& c : cases) {
        // Must come before the context, which takes the offset when it is created.
        kvtest::EnvGuard tz("TZ", c.tz);
        Ctx ctx = NewCtx();
        EXPECT_EQ(ctx->tzOffset, c.offset) << c.tz;
    }
}

}  // namespace
