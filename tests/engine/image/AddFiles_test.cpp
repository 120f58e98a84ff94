/*
 * Builds compilations from disk folders, single files and in-memory records, then inspects the
 * resulting node tree directly. A folder is held twice: as a DirNode in the context's directory
 * list and as a FileNode entry among its parent's children, linked through the entry's directory
 * field. Hence GetFileCount includes subfolder entries, while GetFolderCount includes the root.
 * Duplicate mode decides what a second entry of the same name does: 0 keeps the first, 1 replaces
 * it within the same node. Refusals return null, and some also leave error 10 and the name in the
 * context.
 */
#include "engine/image/AddFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/drive/TraceLog.h"
#include "engine/image/Compilation.h"
#include "platform/kernel/FileFind.h"
#include "platform/kernel/Text.h"
#include "tests/engine/image/ImageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using Ctx = imagetest::ImagePtr;

// Short names off, as on a volume without 8.3 names.
struct NoShortNames {
    NoShortNames() { kv::os::SetShortNameGeneration(false); }
    // Runs on an early return from a failed ASSERT as well, so later tests get short names again.
    // It switches them on without regard to the setting before, so nested use would end the inner
    // effect and the outer one together.
    ~NoShortNames() { kv::os::SetShortNameGeneration(true); }
};

std::u16string W(const std::string& s) {
    return kv::os::Utf8ToWide(s);
}

// Entries made here carry the archive bit, as files found on disk do.
kv::os::FindDataW Record(std::u16string_view name, uint64_t size,
                         uint32_t attrs = kv::os::kAttrArchive) {
    return imagetest::Record(name, size, attrs);
}

// Supplies no data. The tests here add entries without writing an image, so a non-null callback
// with a recognisable address is enough.
void NoBytes(FileNode*, uint64_t, void*, uint32_t* count, void*) {
    *count = 0;
}

// Follows the sibling list in its stored order and includes subfolder entries, so comparisons with
// it check order as well as content.
std::vector<std::u16string> Names(DirNode* d) {
    std::vector<std::u16string> out;
    for (FileNode* f = d->children; f; f = f->next) out.push_back(std::u16string(f->NameW()));
    return out;
}

// Each test gets its own context, which starts with an empty root and duplicate mode 0.
class AddFilesTest : public ::testing::Test {
protected:
    kvtest::TempDir tmp;
    Ctx ctx{CreateImageContext()};
};

TEST_F(AddFilesTest, FolderWithSubfoldersCountsEveryNode) {
    for (int d = 0; d < 3; ++d) tmp.MakeDir("src/d" + std::to_string(d));
    // f0 to f3 go into d0, d1, d2 and d0 again; f4 to f9 stay in src itself.
    for (int f = 0; f < 10; ++f)
        tmp.Write("src/" + (f < 4 ? "d" + std::to_string(f % 3) + "/" : "") + "f" +
                      std::to_string(f) + ".txt",
                  "x");
    DirNode* got = AddFolder(ctx.get(), "\\", (tmp / "src").c_str(), "*.*", 1, 0);
    EXPECT_EQ(got, ctx->root);
    // Four folders are the root and d0 to d2. The 13 entries are ten files and three subfolder
    // entries.
    EXPECT_EQ(GetFolderCount(ctx.get()), 4);
    EXPECT_EQ(GetFileCount(ctx.get()), 13);
    // Subfolders come before the files of a folder, each in listing order.
    auto names = Names(ctx->root);
    // The root holds three subfolders and six files, so index 3 is the first file, f4.txt.
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names[0], u"d0");
    EXPECT_EQ(names[3], u"f4.txt");
}

TEST_F(AddFilesTest, NamesOfFilesWithoutShortNames) {
    // Without a short name from disk, the ISO 9660 name is made from the long one: readme.txt
    // becomes README.TXT.
    NoShortNames off;
    tmp.Write("x/readme.txt", "hello");
    tmp.Write("x/Makefile", "all:");
    FileNode* readme = AddFile(ctx.get(), "\\", (tmp / "x/readme.txt").c_str());
    ASSERT_TRUE(readme);
    EXPECT_EQ(readme->Name(), "README.TXT");
    EXPECT_EQ(readme->NameW(), u"readme.txt");
    EXPECT_EQ(readme->size, 5u);
    // wideSource records which overload added the file, 0 for the narrow path and 1 for the wide
    // one; SourcePath gives wide text for both.
    EXPECT_EQ(readme->wideSource, 0);
    EXPECT_EQ(readme->SourcePath(), W(tmp / "x/readme.txt"));

    // Without extension: no dot in the wide name (Joliet, UDF); the ISO 9660
    // name keeps its separator.
    FileNode* make = AddFile(ctx.get(), u"\\", W(tmp / "x/Makefile").c_str());
    ASSERT_TRUE(make);
    EXPECT_EQ(make->NameW(), u"Makefile");
    EXPECT_EQ(make->nameWLength, 8);
    EXPECT_EQ(make->Name(), "MAKEFILE.");
    EXPECT_EQ(make->nameLength, 9);
    EXPECT_EQ(make->wideSource, 1);
    EXPECT_EQ(make->SourcePath(), W(tmp / "x/Makefile"));
    // Again, with duplicate mode 0: the first entry, nothing added.
    EXPECT_EQ(AddFile(ctx.get(), "\\", (tmp / "x/Makefile").c_str()), make);
    EXPECT_EQ(GetFileCount(ctx.get()), 2);
}

// "Makefile" and "Makefile." are one name: an entry of either form (one that an
// earlier session recorded with a dot appended) is found by the other.
TEST_F(AddFilesTest, ANameWithAndWithoutATrailingDotIsOneName) {
    const struct {
        const char16_t *first, *second;
        int mode;
        const char16_t* stays;
    } cases[] = {
        {u"Makefile.", u"Makefile", 0, u"Makefile."}, {u"Makefile.", u"MAKEFILE", 1, u"MAKEFILE"},
        {u"README", u"readme.", 0, u"README"},        {u"README", u"readme.", 1, u"readme."},
        {u"a.txt.", u"a.txt", 1, u"a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << kv::os::WideToUtf8(c.first) << " mode " << c.mode);
        ResetCompilation(ctx.get());
        // Set for every case because the mode survives ResetCompilation.
        SetDuplicateMode(ctx.get(), c.mode);
        FileNode* first = AddNode(ctx.get(), ctx->root, Record(c.first, 1), nullptr, 0, 1);
        ASSERT_TRUE(first);
        // In both modes the second add returns the node of the first; the mode shows only in the
        // name that stays. "Makefile." followed by "MAKEFILE" keeps "Makefile." in mode 0 and
        // becomes "MAKEFILE" in mode 1.
        EXPECT_EQ(AddNode(ctx.get(), ctx->root, Record(c.second, 2), nullptr, 0, 1), first);
        EXPECT_EQ(GetFileCount(ctx.get()), 1);
        EXPECT_EQ(first->NameW(), c.stays);
    }
    // Folders are not files: "docs" and "docs." stay two folders.
    ResetCompilation(ctx.get());
    ASSERT_TRUE(CreateFolder(ctx.get(), u"\\", u"docs"));
    ASSERT_TRUE(CreateFolder(ctx.get(), u"\\", u"docs."));
    // The root, "docs" and "docs.".
    EXPECT_EQ(GetFolderCount(ctx.get()), 3);
}

TEST_F(AddFilesTest, ShortNamesOfTheFileSystemAreUsed) {
    tmp.Write("x/a long name.text", "1");
    FileNode* f = AddFile(ctx.get(), "\\", (tmp / "x/a long name.text").c_str());
    ASSERT_TRUE(f);
    // The spaces are dropped, the first six letters are followed by ~1, and the extension is cut
    // to three: "a long name.text" gives ALONGN~1.TEX. The wide name keeps the original.
    EXPECT_EQ(f->Name(), "ALONGN~1.TEX");
    EXPECT_EQ(f->NameW(), u"a long name.text");
}

TEST_F(AddFilesTest, LongNameLimitIs98) {
    // 94 letters and ".txt" make 98 characters, the longest name accepted; the next one has 99.
    std::string n98 = std::string(94, 'a') + ".txt";
    std::string n99 = std::string(95, 'b') + ".txt";
    tmp.Write("x/" + n98, "1");
    tmp.Write("x/" + n99, "1");
    EXPECT_TRUE(AddFile(ctx.get(), "\\", (tmp / ("x/" + n98)).c_str()));
    EXPECT_EQ(AddFile(ctx.get(), "\\", (tmp / ("x/" + n99)).c_str()), nullptr);
    EXPECT_EQ(ctx->lastError, 10);
    // The refused name is kept because the error text is built from it.
    EXPECT_EQ(std::u16string(ctx->currentFileName), W(n99));
    // Inside a folder scan the long name ends the scan with error 10.
    ctx->lastError = 0;
    EXPECT_EQ(AddFolder(ctx.get(), "\\", (tmp / "x").c_str(), "*.*", 1, 0), nullptr);
    EXPECT_EQ(ctx->lastError, 10);
}

TEST_F(AddFilesTest, DuplicateModeOneReplacesInPlace) {
    tmp.Write("a/one.txt", "1");
    tmp.Write("a/two.txt", "22");
    tmp.Write("b/ONE.TXT", "333");
    ASSERT_TRUE(AddFolder(ctx.get(), "\\", (tmp / "a").c_str(), "*.*", 1, 0));
    FileNode* first = ctx->root->children;
    // Set by hand to imitate an entry taken over from an earlier session. If the replacement kept
    // these values, the entry would still refer to the old data instead of the new source.
    first->extent = 77;  // as an imported entry would carry
    first->imported = 1;
    ctx->layoutValid = 1;  // as after a layout: a replacement must undo it
    SetDuplicateMode(ctx.get(), 1);
    FileNode* replaced = AddFile(ctx.get(), "\\", (tmp / "b/ONE.TXT").c_str());
    EXPECT_EQ(replaced, first);
    // The node keeps its place in the list and takes over the new spelling, size and source.
    // Appending a new node instead would have put two.txt first.
    EXPECT_EQ(Names(ctx->root), (std::vector<std::u16string>{u"ONE.TXT", u"two.txt"}));
    EXPECT_EQ(replaced->size, 3u);
    EXPECT_EQ(replaced->SourcePath(), W(tmp / "b/ONE.TXT"));
    EXPECT_EQ(replaced->imported, 0);
    EXPECT_EQ(ctx->layoutValid, 0);
    EXPECT_EQ(replaced->extent, 0u);
    EXPECT_EQ(GetFileCount(ctx.get()), 2);
}

TEST_F(AddFilesTest, KeepSourcePathRebuildsTheAbsolutePath) {
    tmp.Write("Data/Photos/a.jpg", "j");
    tmp.Write("Data/Photos/Sub/b.jpg", "j");
    // With the last argument 0 the folder's contents land directly in the target; with 1, below, a
    // folder is made under the target for each part of the source path.
    DirNode* flat = AddFolder(ctx.get(), "\\", (tmp / "Data/Photos").c_str(), "*.*", 1, 0);
    EXPECT_EQ(flat, ctx->root);
    EXPECT_EQ(Names(ctx->root), (std::vector<std::u16string>{u"Sub", u"a.jpg"}));

    ResetCompilation(ctx.get());
    CreateFolder(ctx.get(), "\\", "T");
    // The source ends in a slash here and must give the same folders as it would without one.
    DirNode* kept = AddFolder(ctx.get(), "\\T", (tmp / "Data/Photos/").c_str(), "*.*", 1, 1);
    ASSERT_TRUE(kept);
    std::u16string expect = u"\\T" + W(tmp.path()) + u"/Data/Photos/";
    // For a temporary folder /tmp/q the expected path is \T\tmp\q\Data\Photos\, since
    // DirectoryPath ends in a backslash.
    for (auto& c : expect)
        if (c == u'/') c = u'\\';
    EXPECT_EQ(DirectoryPath(kept), expect);
    EXPECT_EQ(Names(kept), (std::vector<std::u16string>{u"Sub", u"a.jpg"}));

    // A relative folder is made absolute first.
    ResetCompilation(ctx.get());
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    DirNode* rel = AddFolder(ctx.get(), "\\", "./Data/Photos", "*.*", 1, 1);
    // The working directory belongs to the whole process, so it is put back before the result is
    // checked; a failed check would otherwise leave later tests in the temporary folder.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(rel);
    // The target is the root this time, so the leading "\T" is taken off the expected path.
    EXPECT_EQ(DirectoryPath(rel), expect.substr(2));
}

TEST_F(AddFilesTest, PatternFiltersFilesButEverySubfolderIsMade) {
    tmp.Write("p/a.jpg", "1");
    tmp.Write("p/b.JPG", "1");
    tmp.Write("p/c.png", "1");
    tmp.MakeDir("p/empty");
    tmp.Write("p/deep/x/y.jpg", "1");
    tmp.Write("p/deep/x/z.txt", "1");
    // The pattern ignores case, so b.JPG matches as well. It is not applied to folders: "empty" is
    // made though nothing in it matches.
    ASSERT_TRUE(AddFolder(ctx.get(), "\\", (tmp / "p").c_str(), "*.jpg", 1, 0));
    EXPECT_EQ(Names(ctx->root),
              (std::vector<std::u16string>{u"deep", u"empty", u"a.jpg", u"b.JPG"}));
    EXPECT_EQ(Names(LookupDirectory(ctx.get(), u"\\deep\\x")),
              (std::vector<std::u16string>{u"y.jpg"}));
    // The root, deep, deep\x and empty.
    EXPECT_EQ(GetFolderCount(ctx.get()), 4);
}

TEST_F(AddFilesTest, FoldersMadeByTheEngine) {
    NoShortNames off;
    DirNode* a = CreateFolder(ctx.get(), "\\", "Program Files");
    ASSERT_TRUE(a);
    // A folder that exists already is returned without regard to case, and the count stays at two.
    EXPECT_EQ(CreateFolder(ctx.get(), "\\", "PROGRAM FILES"), a);
    EXPECT_EQ(GetFolderCount(ctx.get()), 2);
    EXPECT_STREQ(a->name, "PROGRAM FILE");  // CreateFolder gives a 12-character short name
    // A missing parent is not created on the way.
    EXPECT_EQ(CreateFolder(ctx.get(), "\\Nope", "x"), nullptr);

    // A disk folder without a short name: 13 characters in the path table,
    // 12 in its parent's directory record.
    tmp.MakeDir("s/Program Files");
    ASSERT_TRUE(AddFolder(ctx.get(), "\\", (tmp / "s").c_str(), "*.*", 1, 1));
    DirNode* d = nullptr;
    // With the source path kept, the folder lies deep below the root, so it is looked for in the
    // list of all folders; the one made by CreateFolder has the same wide name and is passed over.
    for (DirNode* n : ctx->dirs)
        if (n->NameW() == u"Program Files" && n != a) d = n;
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->name, "PROGRAM FILES");
    // It is the sole entry of s, so the last entry of its parent is its own.
    FileNode* entry = LastEntry(d->parent);
    EXPECT_EQ(entry->Name(), "PROGRAM FILE");
    EXPECT_EQ(entry->directory, d);
}

TEST_F(AddFilesTest, NamesThatDifferOnlyInCaseAreTraced) {
    // Needs a file system that tells letter case apart; elsewhere the second write would go to the
    // first file.
    tmp.Write("c/Notes.txt", "1");
    tmp.Write("c/notes.txt", "22");
    std::string log = tmp / "trace.log";
    ASSERT_EQ(OpenTraceLog(log.c_str()), 1);
    ASSERT_TRUE(AddFolder(ctx.get(), "\\", (tmp / "c").c_str(), "*.*", 1, 0));
    // Closed before reading, so that the whole text is in the file.
    CloseTraceLog();
    EXPECT_EQ(GetFileCount(ctx.get()), 1);
    std::string text = kvtest::ReadFile(log);
    EXPECT_NE(text.find("but for letter case"), std::string::npos) << text;
    // The line of every entry added: name right-aligned in 64, low size, folder.
    char line[200];
    // The line takes 82 characters (64 + 3 + 10 + 3 + 1 + 1), well within the buffer. Size 1 shows
    // that Notes.txt was the entry kept, as notes.txt has 2 bytes.
    snprintf(line, sizeof line, "%64s - %10u - %s\n", "Notes.txt", 1u, "\\");
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(AddFilesTest, LinkLoopsAndDanglingLinksEnd) {
    tmp.Write("l/a/f.txt", "1");
    // "up" leads back to l, the folder above; following it would descend without end. It is left
    // out, as is the link to nothing, while the link to a file is added as a file under its own
    // name.
    ASSERT_EQ(symlink("..", (tmp / "l/a/up").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (tmp / "l/a/dangling").c_str()), 0);
    ASSERT_EQ(symlink("a/f.txt", (tmp / "l/g.txt").c_str()), 0);
    ASSERT_TRUE(AddFolder(ctx.get(), "\\", (tmp / "l").c_str(), "*.*", 1, 0));
    EXPECT_EQ(Names(ctx->root), (std::vector<std::u16string>{u"a", u"g.txt"}));
    EXPECT_EQ(Names(LookupDirectory(ctx.get(), u"\\a")), (std::vector<std::u16string>{u"f.txt"}));
}

TEST_F(AddFilesTest, DeepTree) {
    std::string rel = "deep";
    for (int i = 0; i < 40; ++i) rel += "/level" + std::to_string(i);
    tmp.Write(rel + "/leaf.bin", "x");
    ASSERT_TRUE(AddFolder(ctx.get(), "\\", (tmp / "deep").c_str(), "*.*", 1, 0));
    // The contents of "deep" go into the root, so there are the root and 40 levels. The 41 entries
    // are the 40 folders and leaf.bin.
    EXPECT_EQ(GetFolderCount(ctx.get()), 41);
    EXPECT_EQ(GetFileCount(ctx.get()), 41);
}

TEST_F(AddFilesTest, MemoryFiles) {
    // The test object is passed just for its address, to show that the user pointer is stored as
    // given.
    FileNode* f = AddFileEntry(ctx.get(), u"\\", Record(u"mem.bin", 5000), NoBytes, this);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->readCallback, &NoBytes);
    EXPECT_EQ(f->callbackUser, this);
    EXPECT_FALSE(f->HasSource());
    // Refused: data without a callback to fill it; a folder record.
    EXPECT_EQ(AddFileEntry(ctx.get(), u"\\", Record(u"x.bin", 1), nullptr, nullptr), nullptr);
    EXPECT_EQ(AddFileEntry(ctx.get(), u"\\", Record(u"d", 0, 0x10), NoBytes, nullptr), nullptr);
    EXPECT_TRUE(AddFileEntry(ctx.get(), u"\\", Record(u"empty.bin", 0), nullptr, nullptr));
    // Larger than one UDF File Entry can describe.
    EXPECT_EQ(
        AddFileEntry(ctx.get(), u"\\", Record(u"huge.bin", kMaxFileBytes + 1), NoBytes, nullptr),
        nullptr);
    EXPECT_EQ(ctx->lastError, 10);
    // 5 GiB is more than 32 bits can hold, so this also checks that the size is not cut on its way
    // in.
    EXPECT_TRUE(AddFileEntry(ctx.get(), u"\\", Record(u"big.bin", 5ULL << 30), NoBytes, nullptr));
    // mem.bin, empty.bin and big.bin: the refused records left no entry behind.
    EXPECT_EQ(GetFileCount(ctx.get()), 3);
}

TEST_F(AddFilesTest, AFileAndAFolderOfOneNameDoNotReplaceEachOther) {
    SetDuplicateMode(ctx.get(), 1);
    ASSERT_TRUE(AddFileEntry(ctx.get(), u"\\", Record(u"x.d", 1), NoBytes, nullptr));
    // A folder cannot take the place of a file, even in the replacing mode, and the caller gets
    // null.
    EXPECT_EQ(CreateFolder(ctx.get(), u"\\", u"x.d"), nullptr);
    DirNode* dir = CreateFolder(ctx.get(), u"\\", u"y.d");
    ASSERT_TRUE(dir);
    // The other way round the call returns the existing folder's entry, not null. A caller that
    // must know whether its file was added has to look at the directory field.
    FileNode* kept = AddFileEntry(ctx.get(), u"\\", Record(u"y.d", 1), NoBytes, nullptr);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->directory, dir);
    EXPECT_EQ(kept->readCallback, nullptr);
}

TEST_F(AddFilesTest, LongNamesModeStoresTheLongNameInBytes) {
    // The second argument turns on long names, which makes Name() hold the long name in UTF-8
    // instead of a short one.
    ResetCompilation(ctx.get(), 1);
    FileNode* f =
        AddFileEntry(ctx.get(), u"\\", Record(u"caf\u00e9 menu.txt", 1), NoBytes, nullptr);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Name(), "caf\xc3\xa9 menu.txt");
    // "café menu.txt" has 13 characters, and the é takes two bytes.
    EXPECT_EQ(f->nameLength, 14);  // bytes, not characters
    // No dot is added to a long name that has one, whatever the short name is.
    FileNode* g =
        AddFileEntry(ctx.get(), u"\\", Record(u"averyverylongname.txt", 1), NoBytes, nullptr);
    EXPECT_EQ(g->Name(), "averyverylongname.txt");
}

TEST_F(AddFilesTest, AddFileRefusals) {
    tmp.Write("r/dir/f.txt", "1");
    EXPECT_EQ(AddFile(ctx.get(), "\\", (tmp / "r/dir").c_str()), nullptr);   // a folder
    EXPECT_EQ(AddFile(ctx.get(), "\\", (tmp / "r/none").c_str()), nullptr);  // missing
    EXPECT_EQ(AddFile(ctx.get(), "\\nope", (tmp / "r/dir/f.txt").c_str()), nullptr);
    // The folder name alone has 100 characters, so the full path is over the wide overload's limit
    // wherever the temporary folder lies. The narrow overload takes the same path.
    std::string longPath = tmp.MakeDir(std::string(100, 'p')) + "/f.txt";
    tmp.Write(std::string(100, 'p') + "/f.txt", "1");
    EXPECT_EQ(AddFile(ctx.get(), u"\\", W(longPath).c_str()), nullptr);  // wide path over 96
    EXPECT_TRUE(AddFile(ctx.get(), "\\", longPath.c_str()));
    // These refusals return null without setting an error code, unlike a name that is too long,
    // which sets 10.
    EXPECT_EQ(ctx->lastError, 0);
}

TEST_F(AddFilesTest, AddFileAsUsesTheGivenNames) {
    tmp.Write("as/data.bin", "abc");
    // Both names come from the caller and nothing is derived from data.bin; only the size and the
    // contents are those of the file on disk.
    FileNode* f =
        AddFileAs(ctx.get(), "\\", (tmp / "as/data.bin").c_str(), "Report 2026.pdf", "REPORT.PDF");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->NameW(), u"Report 2026.pdf");
    EXPECT_EQ(f->Name(), "REPORT.PDF");
    EXPECT_EQ(f->size, 3u);
    // A short name of 14 characters is refused, not cut.
    std::string tooLongShort(14, 'S');
    EXPECT_EQ(AddFileAs(ctx.get(), "\\", (tmp / "as/data.bin").c_str(), "x", tooLongShort.c_str()),
              nullptr);
}

}  // namespace
