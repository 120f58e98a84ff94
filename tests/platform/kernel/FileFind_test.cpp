/*
 * Runs the wildcard folder search on real folders built in temporary directories and compares
 * matching, order, record fields, generated short names and link handling with expected values.
 * The helpers go through List, which drives FindFirst, FindNext and FindClose to the end and
 * returns copies, so a finished listing leaves no search open. Where an open search matters, as
 * with link loops and reused listings, a test holds the handle itself, because the searches still
 * open on a thread decide which links that thread gets to see. Short name generation is a switch
 * shared by the tests, so the one that turns it off has to turn it on again.
 */
#include "platform/kernel/FileFind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Time.h"
#include "tests/support/TestSupport.h"

using namespace kv::os;

namespace {

// Holds copies, because the search fills one caller-owned record again for each hit. The names are
// kept as UTF-8 so that they compare directly with literals; rec keeps the raw fields.
struct Hit {
    std::string name;
    std::string shortName;
    FindDataW rec;
};

std::string Name(const char16_t* w) {
    return WideToUtf8(w);
}

// Every hit of a wide search, in the order returned.
std::vector<Hit> List(const std::string& pattern) {
    std::vector<Hit> out;
    FindDataW d;
    // FindFirst already delivers the first hit in d, which is why the loop below tests at its end.
    // A null handle means nothing was found, and there is then nothing to close.
    FindHandle* h = FindFirst(Utf8ToWide(pattern).c_str(), &d);
    if (!h) return out;
    do {
        out.push_back({Name(d.name), Name(d.shortName), d});
    } while (FindNext(h, &d));
    FindClose(h);
    return out;
}

std::vector<std::string> Names(const std::string& pattern) {
    std::vector<std::string> n;
    for (const Hit& h : List(pattern)) n.push_back(h.name);
    return n;
}

// The result points into hits, so the vector must outlive it and must not grow meanwhile. Null
// means the name was not listed; the comparison is exact, case included.
const Hit* Find(const std::vector<Hit>& hits, const std::string& name) {
    for (const Hit& h : hits) {
        if (h.name == name) return &h;
    }
    return nullptr;
}

// Turns generation off for one scope, and back on even if an assertion leaves the test early. The
// destructor sets true rather than the earlier value, so it relies on generation being on
// beforehand.
struct ShortNamesOff {
    ShortNamesOff() { SetShortNameGeneration(false); }
    ~ShortNamesOff() { SetShortNameGeneration(true); }
};

using V = std::vector<std::string>;

struct PatternCase {
    const char* pattern;
    V expected;
};

TEST(FileFind, WildcardsFollowWindowsRules) {
    kvtest::TempDir t;
    for (const char* f : {"photo.jpg", "PHOTO2.JPG", "Makefile", "readme.txt", "a.b.c", "x.jpeg"})
        t.Write(f, "x");
    t.MakeDir("sub");
    // Listing order, not creation order: names compare in upper case, so "Makefile" stands before
    // "photo.jpg", and "photo.jpg" before "PHOTO2.JPG" because '.' (0x2E) sorts below '2' (0x32).
    const V all = {".",          "..",         "a.b.c", "Makefile", "photo.jpg",
                   "PHOTO2.JPG", "readme.txt", "sub",   "x.jpeg"};
    // A dot in the pattern need not exist in the name: "*.*" takes every entry, "makefile.*" takes
    // "Makefile", and "*." takes names without an extension. A '?' before more text stands for
    // exactly one character, so "photo?.jpg" passes over "photo.jpg", and a lone "?" matches "."
    // but not "..".
    const PatternCase cases[] = {
        {"*.*", all},
        {"*", all},
        {"*.jpg", {"photo.jpg", "PHOTO2.JPG"}},
        {"*.JPG", {"photo.jpg", "PHOTO2.JPG"}},
        {"*.jp?", {"photo.jpg", "PHOTO2.JPG"}},
        {"photo?.jpg", {"PHOTO2.JPG"}},
        {"?akefile", {"Makefile"}},
        {"MAKE*", {"Makefile"}},
        {"*.", {".", "..", "Makefile", "sub"}},
        {"makefile.*", {"Makefile"}},
        {"readme.*", {"readme.txt"}},
        {"*.b.*", {"a.b.c"}},
        {"?", {"."}},
        {"*.gif", {}},
        {"a*", {"a.b.c"}},
    };
    for (const PatternCase& c : cases) {
        EXPECT_EQ(Names(t / c.pattern), c.expected) << c.pattern;
    }
}

TEST(FileFind, NamesHoldingWildcardCharacters) {
    kvtest::TempDir t;
    t.Write("x*y", "");
    t.Write("x?y", "");
    for (const char* pattern : {"x*", "*y", "x?y", "*"}) {
        std::vector<std::string> names = Names(t / pattern);
        // The pattern "*" also returns "." and "..", so dot names are dropped to give the four
        // patterns one expected result. On disk '*' and '?' are ordinary characters, and "x?y" as
        // a pattern matches "x*y" as well.
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n[0] == '.'; }),
                    names.end());
        EXPECT_EQ(names, (V{"x*y", "x?y"})) << pattern;
    }
}

TEST(FileFind, NameWithoutWildcardsFindsThatEntry) {
    kvtest::TempDir t;
    t.Write("readme.txt", "hello");
    t.MakeDir("dir");
    auto hits = List(t / "readme.txt");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].name, "readme.txt");
    EXPECT_EQ(hits[0].rec.sizeLow, 5u);
    hits = List(t / "dir");
    ASSERT_EQ(hits.size(), 1u);
    // The folder itself is the hit, not its contents. The attributes are compared as a whole, so
    // no archive bit may be set beside the directory bit.
    EXPECT_EQ(hits[0].rec.attributes, kAttrDirectory);
    EXPECT_TRUE(List(t / "missing.txt").empty());
    EXPECT_TRUE(List(t / "nofolder/*.*").empty());
    EXPECT_TRUE(List(t / "").empty());
}

TEST(FileFind, OrderIgnoresCaseAndBreaksTiesByBytes) {
    kvtest::TempDir t;
    // '_' sorts after the letters when names are compared in upper case; é
    // (U+00E9, upper U+00C9) after every ASCII name.
    for (const char* f : {"b", "a", "A", "C", "_x", "\xC3\xA9t\xC3\xA9", "Z1", "z0"})
        t.Write(f, "");
    // "A" and "a" are equal in upper case, so their bytes decide: 0x41 comes before 0x61. "z0"
    // precedes "Z1" because the digits differ while the letters tie.
    EXPECT_EQ(Names(t / "*"),
              (V{".", "..", "A", "a", "b", "C", "z0", "Z1", "_x", "\xC3\xA9t\xC3\xA9"}));
}

TEST(FileFind, RecordCarriesAttributesTimesAndSize) {
    kvtest::TempDir t;
    t.Write("plain.txt", "12345");
    t.Write(".hidden", "");
    std::string ro = t.Write("readonly.txt", "");
    // With no write permission bit left, the record must show the read-only attribute.
    chmod(ro.c_str(), 0444);
    t.MakeDir("folder");
    t.MakeDir(".config");
    t.WriteSized("big.bin", (4ULL << 30) + 7, true);  // a hole; takes no space
    std::string p = t / "plain.txt";
    // utimensat takes the access time first and the modification time second, so the later of the
    // two values is the write time.
    timespec times[2] = {{1000000000, 500}, {1234567890, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);

    auto hits = List(t / "*.*");
    struct Expect {
        const char* name;
        uint32_t attributes;
    };
    for (const Expect& e :
         {Expect{".", kAttrDirectory}, Expect{"..", kAttrDirectory},
          Expect{"plain.txt", kAttrArchive}, Expect{".hidden", kAttrArchive | kAttrHidden},
          Expect{"readonly.txt", kAttrArchive | kAttrReadOnly}, Expect{"folder", kAttrDirectory},
          Expect{".config", kAttrDirectory | kAttrHidden}}) {
        const Hit* h = Find(hits, e.name);
        ASSERT_NE(h, nullptr) << e.name;
        EXPECT_EQ(h->rec.attributes, e.attributes) << e.name;
    }
    const Hit* plain = Find(hits, "plain.txt");
    EXPECT_EQ(plain->rec.sizeLow, 5u);
    EXPECT_EQ(plain->rec.sizeHigh, 0u);
    EXPECT_EQ(plain->rec.lastWriteTime, UnixToFileTime(1234567890, 123456789));
    EXPECT_EQ(plain->rec.lastAccessTime, UnixToFileTime(1000000000, 500));
    // Worked out by hand so that UnixToFileTime is not checked only against itself: (1234567890 +
    // 11644473600) seconds times 10000000 gives 128790414900000000, and 123456789 ns adds 1234567
    // units of 100 ns, the remainder being cut off.
    EXPECT_EQ(plain->rec.lastWriteTime, 128790414901234567ULL);  // 2009-02-13 23:31:30.1234567
    // utimensat cannot set the change time; the kernel stamps it with the moment of the call,
    // which is why this lies after the 2009 write time.
    EXPECT_GT(plain->rec.creationTime, UnixToFileTime(1234567890, 0));  // ctime: now
    EXPECT_EQ(Find(hits, "folder")->rec.sizeLow, 0u);
    const Hit* big = Find(hits, "big.bin");
    ASSERT_NE(big, nullptr);
    // The size is split into 32-bit halves: 4 GiB + 7 is 1 * 2^32 + 7, so high is 1 and low is 7.
    EXPECT_EQ(big->rec.sizeHigh, 1u);
    EXPECT_EQ(big->rec.sizeLow, 7u);
}

TEST(FileFind, EightBitFormPassesNameBytesThrough) {
    kvtest::TempDir t;
    t.Write("caf\xC3\xA9.txt", "");
    t.Write("B.TXT", "");
    FindDataA d;
    // A char pattern and a FindDataA record select the 8-bit overloads. Matching still ignores
    // case, so "*.TXT" finds the lower-case extension too.
    FindHandle* h = FindFirst((t / "*.TXT").c_str(), &d);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(d.name, "B.TXT");
    EXPECT_STREQ(d.shortName, "");
    ASSERT_TRUE(FindNext(h, &d));
    EXPECT_STREQ(d.name, "caf\xC3\xA9.txt");
    // The two bytes of é count as one character and become one '_', giving the stem CAF_; the
    // number is added because the long name does not fit the short form.
    EXPECT_STREQ(d.shortName, "CAF_~1.TXT");
    EXPECT_FALSE(FindNext(h, &d));
    // Asking again after the end must keep answering false; the handle stays valid until
    // FindClose.
    EXPECT_FALSE(FindNext(h, &d));
    FindClose(h);
}

struct ShortCase {
    const char* name;
    const char* shortName;
};

TEST(FileFind, ShortNames) {
    kvtest::TempDir t;
    // An empty short name means that the name already fits 8.3 apart from its case. Otherwise
    // spaces and all dots but the last go, characters such as '+' or '[' turn into '_', the stem
    // is cut to six for "~1" and the extension to three. So "a+b,c;d=e[f].txt" becomes
    // A_B_C_D_E_F_, then A_B_C_~1.TXT, and "x.tar.gz" becomes XTAR~1.GZ.
    const ShortCase cases[] = {
        {"README.TXT", ""},
        {"ABC", ""},
        {"A1_$~!.X{}", ""},
        {"readme.txt", ""},
        {"abc", ""},
        {"Makefile", ""},
        {"read me.txt", "README~1.TXT"},
        {"Program Files", "PROGRA~1"},
        {"Makefile.conf", "MAKEFI~1.CON"},
        {"TOOLONGNAME.TXT", "TOOLON~1.TXT"},
        {"A.TEXT", "A~1.TEX"},
        {"x.tar.gz", "XTAR~1.GZ"},
        {".bashrc", "BASHRC~1"},
        {"a+b,c;d=e[f].txt", "A_B_C_~1.TXT"},
        {"long name.html", "LONGNA~1.HTM"},
        {"caf\xC3\xA9 \xE2\x82\xAC.doc", "CAF__~1.DOC"},
        {"A B", "AB~1"},
        {"X.Y.Z", "XY~1.Z"},
    };
    for (const ShortCase& c : cases) t.Write(c.name, "");
    auto hits = List(t / "*.*");
    for (const ShortCase& c : cases) {
        const Hit* h = Find(hits, c.name);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(h->shortName, c.shortName) << c.name;
    }
    EXPECT_EQ(Find(hits, ".")->shortName, "");
}

TEST(FileFind, ShortNamesAreNumberedInListingOrder) {
    kvtest::TempDir t;
    // Ten names share the stem LONGNA and the extension TXT, one more than a single digit can
    // number. The tenth needs "~10", so its stem shrinks to LONGN to stay within eight characters.
    for (int i = 1; i <= 10; ++i) t.Write("longname" + std::to_string(i) + ".txt", "");
    t.Write("longname.doc", "");
    // Listing order: longname1, longname10, longname2 .. longname9.
    const ShortCase cases[] = {
        {"longname1.txt", "LONGNA~1.TXT"}, {"longname10.txt", "LONGNA~2.TXT"},
        {"longname2.txt", "LONGNA~3.TXT"}, {"longname8.txt", "LONGNA~9.TXT"},
        {"longname9.txt", "LONGN~10.TXT"}, {"longname.doc", ""},
    };
    auto hits = List(t / "*.*");
    for (const ShortCase& c : cases) {
        const Hit* h = Find(hits, c.name);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(h->shortName, c.shortName) << c.name;
    }
    // The pattern does not change them, and neither does a search of one name.
    for (const char* pattern : {"longname9*", "*9.txt", "longname9.txt"}) {
        // One entry matches, yet it must keep the tenth number. That number depends on the other
        // names in the folder, so it cannot be counted from the matches alone.
        auto one = List(t / pattern);
        ASSERT_EQ(one.size(), 1u) << pattern;
        EXPECT_EQ(one[0].shortName, "LONGN~10.TXT") << pattern;
    }
}

TEST(FileFind, ShortNameAvoidsExistingLongName) {
    kvtest::TempDir t;
    t.Write("README~1.TXT", "");
    t.Write("read me.txt", "");
    // "read me.txt" is listed first, since a space sorts before 'M', but it may not take ~1: a
    // long name further down the listing already uses it. Taken names must therefore be known
    // before numbers are given out.
    auto hits = List(t / "*");
    EXPECT_EQ(Find(hits, "README~1.TXT")->shortName, "");
    EXPECT_EQ(Find(hits, "read me.txt")->shortName, "README~2.TXT");
}

TEST(FileFind, ShortNamesSwitchedOff) {
    kvtest::TempDir t;
    t.Write("readme.txt", "");
    t.Write("Program Files/x", "");
    // Declared after the files are written; the searches below run while it is alive. "Program
    // Files" would otherwise be listed as PROGRA~1.
    ShortNamesOff off;
    EXPECT_FALSE(ShortNameGeneration());
    for (const Hit& h : List(t / "*.*")) EXPECT_EQ(h.shortName, "") << h.name;
    EXPECT_EQ(List(t / "readme.txt").at(0).shortName, "");
}

TEST(FileFind, LongNamesAreReportedWhole) {
    kvtest::TempDir t;
    // len counts the whole name: len - 4 letters plus the four characters of ".txt". 255 bytes is
    // the longest file name Linux allows.
    for (size_t len : {98u, 99u, 255u}) t.Write(std::string(len - 4, 'n') + ".txt", "");
    auto hits = List(t / "*.txt");
    // '.' sorts before 'N', so the shorter names come first.
    std::vector<size_t> lens;
    for (const Hit& h : hits) lens.push_back(WideLength(h.rec.name));
    EXPECT_EQ(lens, (std::vector<size_t>{98, 99, 255}));
}

TEST(FileFind, DanglingLinkIsSkippedAndLinksAreFollowed) {
    kvtest::TempDir t;
    t.Write("real/file.txt", "abc");
    // A relative link target is resolved from the folder holding the link, so "nowhere" would have
    // to exist inside t.
    ASSERT_EQ(symlink("nowhere", (t / "dead").c_str()), 0);
    ASSERT_EQ(symlink("real", (t / "alias").c_str()), 0);
    ASSERT_EQ(symlink("real/file.txt", (t / "filelink").c_str()), 0);
    auto hits = List(t / "*");
    EXPECT_EQ(Find(hits, "dead"), nullptr);
    ASSERT_NE(Find(hits, "alias"), nullptr);
    EXPECT_EQ(Find(hits, "alias")->rec.attributes, kAttrDirectory);
    ASSERT_NE(Find(hits, "filelink"), nullptr);
    // The size is that of the target's content "abc", not the length of the link text.
    EXPECT_EQ(Find(hits, "filelink")->rec.sizeLow, 3u);
    EXPECT_TRUE(List(t / "dead").empty());
}

// A recursive walk as the folder scan does it: the parent's search stays open
// while a subfolder is walked. Returns the folders walked, relative to root.
void Walk(const std::string& root, const std::string& rel, int depth,
          std::vector<std::string>* seen) {
    // ASSERT macros return from the current function and so need a void one, which is why results
    // go through seen. The check stands before FindFirst, so leaving here abandons no open search.
    ASSERT_LT(depth, 16) << "endless recursion at " << rel;
    std::string folder = rel.empty() ? root : root + "/" + rel;
    FindDataW d;
    FindHandle* h = FindFirst(Utf8ToWide(folder + "/*.*").c_str(), &d);
    if (!h) return;
    do {
        std::string n = Name(d.name);
        // In a do-while loop, continue jumps to the condition, so FindNext still advances. Without
        // the two name checks the walk would enter the same folder or its parent again.
        if (!(d.attributes & kAttrDirectory) || n == "." || n == "..") continue;
        std::string sub = rel.empty() ? n : rel + "/" + n;
        seen->push_back(sub);
        // h stays open during this call; that is how the search below knows which folders are
        // ancestors. Closing it first would let a link lead back up.
        Walk(root, sub, depth + 1, seen);
    } while (FindNext(h, &d));
    FindClose(h);
}

TEST(FileFind, LinkLoopIsNotDescended) {
    kvtest::TempDir t;
    t.MakeDir("a/b");
    t.MakeDir("c");
    ASSERT_EQ(symlink("../..", (t / "a/b/link").c_str()), 0);   // the walk's root
    ASSERT_EQ(symlink("..", (t / "a/b/up").c_str()), 0);        // a, open above
    ASSERT_EQ(symlink(".", (t / "a/self").c_str()), 0);         // the folder itself
    ASSERT_EQ(symlink("../../c", (t / "a/b/toc").c_str()), 0);  // no loop: walked
    std::vector<std::string> seen;
    Walk(t.path(), "", 0, &seen);
    // Each reported folder is recorded, so "link", "up" and "self" being absent shows that they
    // were left out of the listing itself. Folder c appears twice, through "toc" and directly,
    // because its first search was closed by then.
    EXPECT_EQ(seen, (V{"a", "a/b", "a/b/toc", "c"}));
}

TEST(FileFind, ClosedSearchNoLongerHidesItsFolder) {
    kvtest::TempDir t;
    t.MakeDir("a");
    ASSERT_EQ(symlink("..", (t / "a/up").c_str()), 0);
    FindDataW d;
    FindHandle* outer = FindFirst(Utf8ToWide(t / "*").c_str(), &d);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(Names(t / "a/*"), (V{".", ".."}));
    // Asking for the link by its exact name must not get round the rule while its target is being
    // searched.
    EXPECT_TRUE(List(t / "a/up").empty());
    // Another thread's walk is not this one's ancestor.
    V other;
    // join comes before other is read, so the thread has finished writing it. The outer search is
    // still open here, yet "up" is listed.
    std::thread([&] { other = Names(t / "a/*"); }).join();
    EXPECT_EQ(other, (V{".", "..", "up"}));
    FindClose(outer);
    EXPECT_EQ(Names(t / "a/*"), (V{".", "..", "up"}));
    EXPECT_EQ(List(t / "a/up").size(), 1u);
}

}  // namespace

namespace {

// A scan lists a folder twice; the second search may reuse the first one's
// results, but never outside a walk and never for a folder whose names changed.
TEST(FileFind, RepeatedSearchSeesChanges) {
    kvtest::TempDir t;
    t.Write("sub/f", "1");
    // The three hits are ".", ".." and "f".
    ASSERT_EQ(List(t / "sub/*.*").size(), 3u);
    t.Write("sub/f", "12345");  // rewritten in place: the folder does not change
    const Hit* f = nullptr;
    auto hits = List(t / "sub/*");
    f = Find(hits, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->rec.sizeLow, 5u);

    FindDataW d;
    // Keeps a search open on the parent, so the two listings of sub below happen within a walk.
    FindHandle* outer = FindFirst(Utf8ToWide(t / "*").c_str(), &d);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(Names(t / "sub/*.*"), (V{".", "..", "f"}));
    // A new entry changes the folder itself, unlike the rewrite above, so the next listing must
    // show it.
    t.Write("sub/g", "");
    EXPECT_EQ(Names(t / "sub/*"), (V{".", "..", "f", "g"}));
    FindClose(outer);
}

}  // namespace

namespace {

// Whether a second search of a folder answers from the first one's listing is
// decided by the listing scope alone: outside one, a file rewritten in place
// (the folder's times unchanged) shows its new size however soon it is looked
// at again; inside one, the folder's listing of the scan stands, however much
// time has passed.
TEST(FileFind, OnlyAListingScopeReusesAListing) {
    const struct {
        bool scope;
        uint32_t size;  // of the file at the second search
    } cases[] = {{false, 5}, {true, 1}};
    for (const auto& c : cases) {
        kvtest::TempDir t;
        t.Write("sub/f", "1");
        SleepMs(150);  // the folder's times have settled
        // An optional lets one loop body run with and without a scope, and lets the scope end
        // before the folder is deleted.
        std::optional<ListingScope> scope;
        if (c.scope) scope.emplace();
        FindDataW d;
        FindHandle* outer = FindFirst(Utf8ToWide(t / "*").c_str(), &d);  // a walk is open
        ASSERT_NE(outer, nullptr);
        ASSERT_EQ(List(t / "sub/*.*").size(), 3u);
        t.Write("sub/f", "12345");
        // The pattern differs from the first search on purpose: what a scope keeps is the folder's
        // listing, and other patterns are answered from it. Inside the scope the size therefore
        // stays 1.
        auto hits = List(t / "sub/f*");
        ASSERT_EQ(hits.size(), 1u) << c.scope;
        EXPECT_EQ(hits[0].rec.sizeLow, c.size) << c.scope;
        FindClose(outer);
        // Does nothing when no scope was made. Afterwards both cases must read the folder afresh
        // and see 5 bytes.
        scope.reset();
        hits = List(t / "sub/f*");
        ASSERT_EQ(hits.size(), 1u) << c.scope;
        EXPECT_EQ(hits[0].rec.sizeLow, 5u) << c.scope << ": after the scope";
    }
}

}  // namespace
