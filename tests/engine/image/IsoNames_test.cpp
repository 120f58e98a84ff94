// ISO 9660 identifiers made unique within each directory by the layout.
#include "engine/image/IsoNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/IsoRecords.h"
#include "engine/image/Layout.h"
#include "tests/engine/image/ImageTestSupport.h"

namespace {

using imagetest::ImagePtr;

struct Added {
    std::u16string name;
    std::u16string shortName;  // as a folder listing gave it; empty: none
    bool folder = false;
};

// Both lists of expected names follow the order of adding. The path-table list has the folders
// alone, without the root, and stays empty for a case that adds none.
struct Case {
    const char* what;
    std::vector<Added> entries;               // added to the root in this order
    std::vector<std::string> want;            // their ISO 9660 identifiers after the layout
    // These can be one character longer than the folder's record identifier: "Program Files" is
    // recorded as the 12 characters "PROGRAM FILE" but keeps all 13 here. A folder that was
    // renumbered has the same name in both places.
    std::vector<std::string> pathTable = {};  // the folders' path-table names
};

// The folder record CreateFolder would make, with a short name of our choosing.
kv::os::FindDataW FolderRecord(const Added& a) {
    kv::os::FindDataW r = imagetest::Record(a.name, 0, kv::os::kAttrDirectory);
    // The record starts out zeroed, so an empty short name leaves none and a shorter one is
    // already terminated. The copy has no limit of its own: the name must fit the field.
    std::copy(a.shortName.begin(), a.shortName.end(), r.shortName);
    return r;
}

TEST(IsoNames, EveryDirectoryRecordsEachIdentifierOnce) {
    // A numbered name takes up to six characters of the long name without its spaces, then a tilde
    // and the first free number, then up to three characters of the extension: "data file" becomes
    // "DATAFI~1." and "notes.TXT old" becomes "NOTES~1.TXT". Numbers held by later entries count
    // as taken too, so "report 2024.pdf.bak" gets ~2 because "REPORT~1.BAK" is added after it.
    const Case cases[] = {
        {"no clash: every name as it was, spaces and all",
         {{u"Photograph 001.jpg", u""},
          {u"Photograph 101.jpg", u""},
          {u"Program Files", u"", true}},
         {"PHOTOGRAPH 0.", "PHOTOGRAPH 1.", "PROGRAM FILE"},
         {"PROGRAM FILES"}},
        {"long names alike: the first keeps its name, the others are numbered",
         {{u"Photograph 001.jpg", u""}, {u"Photograph 002.jpg", u""}, {u"Photograph 003.jpg", u""}},
         {"PHOTOGRAPH 0.", "PHOTOG~1.JPG", "PHOTOG~2.JPG"}},
        {"short names of two listings: a number no other entry has",
         {{u"Photograph 001.jpg", u"PHOTOG~1.JPG"},
          {u"Photograph 002.jpg", u"PHOTOG~2.JPG"},
          {u"Photograph 003.jpg", u"PHOTOG~1.JPG"}},
         {"PHOTOG~1.JPG", "PHOTOG~2.JPG", "PHOTOG~3.JPG"}},
        {"letter case and a file's trailing dot do not tell names apart; a long name that "
         "is the short name owns it",
         {{u"data file", u"DATA"},
          {u"data", u"", true},
          {u"Notes.txt", u"notes.txt"},
          {u"notes.TXT old", u"NOTES.TXT"}},
         {"DATAFI~1.", "DATA", "NOTES.TXT", "NOTES~1.TXT"},
         {"DATA"}},
        {"folders alike: the new name in the path table too",
         {{u"holiday pictures 2024", u"", true}, {u"holiday pictures 2025", u"", true}},
         {"HOLIDAY PICT", "HOLIDA~1"},
         {"HOLIDAY PICTU", "HOLIDA~1"}},
        {"a long name that looks like a numbered name is not handed out",
         {{u"report 2024.pdf", u""},
          {u"report 2024.pdf.bak", u"REPORT 2024."},
          {u"REPORT~1.BAK", u""}},
         {"REPORT 2024.", "REPORT~2.BAK", "REPORT~1.BAK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr ctx(CreateImageContext());
        for (const Added& a : c.entries) {
            if (a.folder) {
                // Takes a find record, which can carry the short name; CreateFolder is given only
                // a name.
                ASSERT_NE(EnsureDirectory(ctx.get(), ctx->root, FolderRecord(a)), nullptr);
                continue;
            }
            kv::os::FindDataW r = imagetest::Record(a.name, 10);
            std::copy(a.shortName.begin(), a.shortName.end(), r.shortName);
            ASSERT_NE(AddFileEntry(
                          ctx.get(), u"\\", r, [](FileNode*, uint64_t, void*, uint32_t*, void*) {},
                          nullptr),
                      nullptr);
        }
        // A second layout finds nothing left to rename.
        for (int pass = 0; pass < 2; ++pass) {
            PrepareImage(ctx.get());
            std::vector<std::string> got, table;
            // The comparison relies on the root's list of children keeping the order in which they
            // were added.
            for (const FileNode* e = ctx->root->children; e; e = e->next) {
                got.emplace_back(IsoFileIdentifier(e));
                if (e->directory) table.emplace_back(IsoDirIdentifier(e->directory));
            }
            EXPECT_EQ(got, c.want);
            EXPECT_EQ(table, c.pathTable);
        }
        // Equal lists could also come from renaming to the same names again, so the count of
        // renames is checked by itself.
        EXPECT_EQ(MakeIsoNamesUnique(ctx.get()), 0u);
    }
}

// With Rock Ridge names may pass what a Joliet identifier holds (110 units):
// the Joliet tree and its path table record a shorter form, which keeps the
// extension, never splits a surrogate pair and is unique in its folder.
TEST(IsoNames, LongNamesGetJolietFormsOfTheirOwn) {
    // The lengths sit around the limit of 110: x110 just fits, a120 must be cut, and after b109 a
    // surrogate pair takes units 110 and 111, so a plain cut at 110 would halve it.
    const std::u16string x110(110, u'x'), a120(120, u'a'), b109(109, u'b');
    const std::u16string emoji = u"\U0001F600";  // two units
    struct Long {
        const char* what;
        std::vector<std::u16string> names;  // files added to the root in this order
        std::vector<std::u16string> want;   // their Joliet identifiers
    };
    // Each cut form adds up to 110 units: 106 and ".txt", or 104, "~2" and ".txt". Numbering
    // starts at 2, as the first of the like names goes without a number. The surrogate case ends
    // at 109, one unit short, because the pair is dropped whole.
    const Long cases[] = {
        {"up to 110 units: as it is", {x110}, {x110}},
        {"cut before the extension", {a120 + u".txt"}, {a120.substr(0, 106) + u".txt"}},
        {"names alike when cut: numbered",
         {a120 + u" one.txt", a120 + u" two.txt", a120 + u" three.txt"},
         {a120.substr(0, 106) + u".txt", a120.substr(0, 104) + u"~2.txt",
          a120.substr(0, 104) + u"~3.txt"}},
        {"a name that fits keeps its form; the cut one gets a number",
         {a120.substr(0, 106) + u".txt", a120 + u".txt"},
         {a120.substr(0, 106) + u".txt", a120.substr(0, 104) + u"~2.txt"}},
        {"a surrogate pair at the cut stays whole", {b109 + emoji + u"tail of the name"}, {b109}},
        {"a long extension is no extension",
         {a120 + u".a-very-long-extension"},
         {a120.substr(0, 110)}},
    };
    for (const Long& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr ctx(CreateImageContext());
        // Turned on before the files are added, since it is what lets their names pass 110 units.
        SetRockRidge(ctx.get(), 1);
        for (const std::u16string& name : c.names) {
            // An empty file has nothing to read, so it needs no callback.
            ASSERT_NE(AddFileEntry(ctx.get(), u"\\", imagetest::Record(name, 0), nullptr, nullptr),
                      nullptr);
        }
        PrepareImage(ctx.get());
        std::vector<std::u16string> got;
        for (const FileNode* e = ctx->root->children; e; e = e->next)
            got.emplace_back(JolietIdentifier(ctx.get(), e));
        EXPECT_EQ(got, c.want);
    }
    // A folder's path-table name is its record's.
    ImagePtr ctx(CreateImageContext());
    SetRockRidge(ctx.get(), 1);
    ASSERT_NE(CreateFolder(ctx.get(), u"\\", (a120 + u" folder").c_str()), nullptr);
    PrepareImage(ctx.get());
    EXPECT_EQ(JolietDirIdentifier(ctx.get(), ctx->root->children->directory),
              std::u16string(JolietIdentifier(ctx.get(), ctx->root->children)));
    // The name given has 127 units. Without this check the two identifiers above could agree and
    // both be uncut.
    EXPECT_EQ(JolietIdentifier(ctx.get(), ctx->root->children).size(), 110u);
}

}  // namespace
