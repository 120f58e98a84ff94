// Rock Ridge: images of folders with their own modes, times and names, read
// back through the Rock Ridge tree by the independent readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/Text.h"
#include "tests/engine/record/RecordFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives a file or folder of the temporary folder its mode and modification time.
void Posix(const kvtest::TempDir& tmp, const std::string& rel, mode_t mode, time_t mtime) {
    const std::string path = tmp / rel;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    const timespec times[2] = {{mtime - 3600, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Case {
    const char* name;
    // Fills the folder "src" of `tmp`: what the readers must find.
    std::function<void(const kvtest::TempDir& tmp)> fill;
    bool joliet = true;
    bool udf = false;
    const char* readers = "xorriso,isoinfo,bsdtar,pycdlib,7z";
    // Symbolic links put into the root (name, text) and added as links.
    std::vector<std::pair<std::string, std::string>> links = {};
    // Names longer than the Joliet and UDF identifiers hold.
    bool cutNames = false;
};

// A component of `n` bytes.
std::string Component(char c, size_t n) {
    return std::string(n, c);
}

// `count` components of `n` bytes each, joined by slashes.
std::string ManyComponents(int count, size_t n) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "/" : "") + Component('a' + i % 26, n);
    return text;
}

// A name of 2-byte characters followed by ASCII: longer than 127 UDF characters
// and beyond what 8-bit ones hold.
std::string MixedName(size_t ascii) {
    return "\xD0\xB6" + std::string(ascii, 'm') + ".txt";
}

constexpr time_t kTime = 1600000000;  // 2020-09-13 12:26:40 UTC

const Case kCases[] = {
    {"ModesAndTimes",
     [](const kvtest::TempDir& tmp) {
         tmp.Write("src/run.sh", "#!/bin/sh\n");
         tmp.Write("src/private.key", "secret");
         tmp.Write("src/.hidden", "dot file");
         tmp.Write("src/tools/setuid-helper", "suid");
         tmp.Write("src/shared/notes.txt", "notes");
         Posix(tmp, "src/run.sh", 0755, kTime);
         Posix(tmp, "src/private.key", 0600, kTime + 1);
         Posix(tmp, "src/.hidden", 0640, kTime + 2);
         Posix(tmp, "src/tools/setuid-helper", 04751, kTime + 3);
         Posix(tmp, "src/shared/notes.txt", 0664, kTime + 4);
         Posix(tmp, "src/tools", 0750, kTime + 5);
         Posix(tmp, "src/shared", 02775, kTime + 6);
     }},
    {"NamesThatNeedContinuationAreas",
     [](const kvtest::TempDir& tmp) {
         // 98 characters of 3 UTF-8 bytes: two NM entries in a continuation area.
         std::string wide;
         for (int i = 0; i < 94; ++i) wide += "\xE6\x97\xA5";
         tmp.Write("src/" + wide + ".txt", "wide");
         tmp.Write("src/" + std::string(94, 'n') + ".txt", "long");
         tmp.Write("src/Makefile", "all:\n");
         tmp.Write("src/caf\xC3\xA9 cr\xC3\xA8me.txt", "coffee");
         // Enough records that the directory takes several sectors.
         for (int i = 0; i < 60; ++i)
             tmp.Write("src/many/a rather long file name, number " + std::to_string(i) + ".dat",
                       std::to_string(i));
     },
     true, false, "xorriso,bsdtar,pycdlib"},
    {"DeepTreeWithUdf",
     [](const kvtest::TempDir& tmp) {
         std::string rel = "src";
         for (int i = 0; i < 10; ++i) {
             rel += "/level" + std::to_string(i);
             tmp.Write(rel + "/file" + std::to_string(i) + ".txt", "level " + std::to_string(i));
         }
         tmp.WriteSized("src/big.bin", 300000);
     },
     true, true, "xorriso,isoinfo,bsdtar,pycdlib,7z,udfinfo"},
    {"SymbolicLinks",
     [](const kvtest::TempDir& tmp) {
         tmp.Write("src/target.txt", "target");
         tmp.Write("src/up/file.txt", "up");
     },
     true,
     true,
     "xorriso,isoinfo,bsdtar,pycdlib,7z,udfinfo",
     {{"relative", "../target.txt"},
      {"absolute", "/usr/share/doc"},
      {"dangling", "no such file"},
      {"dots", "./../up/./file.txt"},
      // A name longer than one SL entry holds, texts that take several entries,
      // and nearly the longest text kept with a long name of the link's own
      // (its continuation area fills most of a sector).
      {"long component", "/" + Component('c', 300) + "/x"},
      {"many components", ManyComponents(10, 100)},
      {std::string(250, 'w'), ManyComponents(341, 2)}},
     true},
    {"LongNames",
     [](const kvtest::TempDir& tmp) {
         // 200 bytes; two that share their first 120 characters; a folder's.
         tmp.Write("src/" + std::string(196, 'l') + ".txt", "two hundred");
         const std::string shared(120, 's');
         tmp.Write("src/pair/" + shared + " first.txt", "first");
         tmp.Write("src/pair/" + shared + " second.txt", "second");
         tmp.Write("src/pair/" + std::string(255, 'p'), "255 bytes");
         tmp.Write("src/pair/" + MixedName(150), "mixed");
         tmp.Write("src/pair/" + MixedName(160), "mixed too");
     },
     true,
     true,
     "xorriso,isoinfo,bsdtar,pycdlib,7z,udfinfo",
     {},
     true},
    {"WithoutJoliet",
     [](const kvtest::TempDir& tmp) {
         tmp.Write("src/Mixed Case Name.txt", "case");
         tmp.Write("src/lower/inner.txt", "inner");
     },
     false, false, "xorriso,isoinfo,bsdtar,pycdlib"},
};

class RockRidge : public ::testing::TestWithParam<Case> {};

TEST_P(RockRidge, ReadersSeeNamesModesAndTimes) {
    const Case& c = GetParam();
    kvtest::TempDir tmp;
    tmp.MakeDir("src");
    c.fill(tmp);
    kvtest::Records rec;
    SetJoliet(rec.image, c.joliet);
    SetUdfBridge(rec.image, c.udf);
    SetRockRidge(rec.image, 1);
    ASSERT_NE(AddFolder(rec.image, "\\", (tmp / "src").c_str(), "*.*", 1, 0), nullptr);
    for (const auto& [name, text] : c.links) {
        const std::string path = tmp / ("src/" + name);
        ASSERT_EQ(::symlink(text.c_str(), path.c_str()), 0) << path;
        EXPECT_NE(AddSymbolicLink(rec.image, "\\", path.c_str()), nullptr) << name;
    }
    const std::string img = tmp / "image.iso";
    ASSERT_EQ(rec.WriteImage(img), 0);
    std::vector<std::string> args = {"/usr/bin/python3", kvtest::Judge(), img,      tmp / "src",
                                     "--rock-ridge",     "--readers",     c.readers};
    if (!c.joliet) args.push_back("--no-joliet");
    if (c.udf) args.push_back("--udf");
    if (!c.links.empty()) args.push_back("--links");
    if (c.cutNames) args.push_back("--cut-names");
    const kvtest::RunResult r = kvtest::Run(args);
    EXPECT_EQ(r.status, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Trees, RockRidge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Links the compilation cannot keep are refused by name, with the reason, and
// leave nothing behind.
TEST(RockRidgeLinks, RefusedWhenTheyCannotBeKept) {
    struct Refusal {
        int rockRidge;
        std::string text;
        const char* reason;
    };
    const Refusal refusals[] = {
        {0, "target", "kept only in a Rock Ridge tree"},
        {1, std::string(1024, 't'), "longer than 1023 bytes"},
    };
    for (const Refusal& r : refusals) {
        kvtest::TempDir tmp;
        const std::string path = tmp / "link";
        ASSERT_EQ(::symlink(r.text.c_str(), path.c_str()), 0);
        kvtest::Records rec;
        SetRockRidge(rec.image, r.rockRidge);
        EXPECT_EQ(AddSymbolicLink(rec.image, "\\", path.c_str()), nullptr) << r.reason;
        EXPECT_EQ(rec.image->lastError, kErrorInvalidName);
        EXPECT_EQ(std::u16string(rec.image->currentFileName), u"link");
        EXPECT_NE(kv::os::WideToUtf8(rec.image->nameRefusal).find(r.reason), std::string::npos)
            << kv::os::WideToUtf8(rec.image->nameRefusal);
        EXPECT_EQ(GetFileCount(rec.image), 0);
    }
    // What is no link is not taken for one.
    kvtest::TempDir tmp;
    tmp.Write("file", "data");
    kvtest::Records rec;
    SetRockRidge(rec.image, 1);
    EXPECT_EQ(AddSymbolicLink(rec.image, "\\", (tmp / "file").c_str()), nullptr);
    EXPECT_EQ(rec.image->lastError, kErrorFileOpen);
}

struct Medium {
    const char* kind;
    bool overwritable;  // shows its newest session at the disc's start
};

class RockRidgeSessions : public kvtest::OnVirtualDisc<Medium> {};

// A session with Rock Ridge carries the previous one's entries over with their
// names, modes and times (read from its Rock Ridge tree) beside new files.
TEST_P(RockRidgeSessions, CarriedOverEntriesKeepTheirAttributes) {
    SetRockRidge(rec_.image, 1);
    for (const std::string dir : {"one", "all"}) {
        tmp_.Write(dir + "/run.sh", "#!/bin/sh\n");
        tmp_.Write(dir + "/tools/private.key", "secret");
        tmp_.Write(dir + "/A Name Longer Than Twelve.txt", "long");
        Posix(tmp_, dir + "/run.sh", 0755, kTime);
        Posix(tmp_, dir + "/tools/private.key", 0600, kTime + 1);
        Posix(tmp_, dir + "/A Name Longer Than Twelve.txt", 0644, kTime + 2);
        Posix(tmp_, dir + "/tools", 0750, kTime + 3);
    }
    const uint32_t first = kvtest::BurnFolderSession(rec_, tmp_ / "one", false, 0);
    for (const std::string dir : {"two", "all"}) {
        tmp_.Write(dir + "/tools/new tool", "new");
        Posix(tmp_, dir + "/tools/new tool", 0711, kTime + 4);
    }
    // A folder added again takes the mode of its new source.
    Posix(tmp_, "two/tools", 0750, kTime + 3);
    Posix(tmp_, "all/tools", 0750, kTime + 3);
    const uint32_t second = kvtest::BurnFolderSession(rec_, tmp_ / "two", true, 0);
    ASSERT_GT(second, first);
    std::vector<std::vector<std::string>> runs = {
        {"--rock-ridge", "--readers", "xorriso,isoinfo", "--session", std::to_string(second)}};
    if (GetParam().overwritable) runs.push_back({"--rock-ridge", "--readers", "bsdtar,pycdlib"});
    for (std::vector<std::string> args : runs) {
        args.insert(args.begin(), {"/usr/bin/python3", kvtest::Judge(), backing_, tmp_ / "all"});
        const kvtest::RunResult r = kvtest::Run(args);
        EXPECT_EQ(r.status, 0) << args[5] << "\n" << r.out;
    }
}

// Symbolic links of an earlier session stay links in the next one, beside a
// link the new session adds.
TEST_P(RockRidgeSessions, LinksStayLinks) {
    SetRockRidge(rec_.image, 1);
    tmp_.Write("one/target.txt", "target");
    tmp_.Write("two/more.txt", "more");
    tmp_.Write("all/target.txt", "target");
    tmp_.Write("all/more.txt", "more");
    tmp_.MakeDir("links");
    const std::pair<std::string, std::string> links[] = {{"old link", "target.txt"},
                                                         {"new link", "../elsewhere/more.txt"}};
    for (const auto& [name, text] : links) {
        for (const char* dir : {"links", "all"})
            ASSERT_EQ(::symlink(text.c_str(), (tmp_ / (dir + ("/" + name))).c_str()), 0);
    }
    auto addLink = [&](const std::string& name) {
        return [&, name] {
            EXPECT_NE(AddSymbolicLink(rec_.image, "\\", (tmp_ / ("links/" + name)).c_str()),
                      nullptr);
        };
    };
    const uint32_t first =
        kvtest::BurnFolderSession(rec_, tmp_ / "one", false, 0, addLink(links[0].first));
    const uint32_t second =
        kvtest::BurnFolderSession(rec_, tmp_ / "two", true, 0, addLink(links[1].first));
    ASSERT_GT(second, first);
    std::vector<std::vector<std::string>> runs = {
        {"--readers", "xorriso,isoinfo", "--session", std::to_string(second)}};
    if (GetParam().overwritable) runs.push_back({"--readers", "bsdtar,pycdlib"});
    for (std::vector<std::string> args : runs) {
        args.insert(args.begin(), {"/usr/bin/python3", kvtest::Judge(), backing_, tmp_ / "all",
                                   "--rock-ridge", "--links"});
        const kvtest::RunResult r = kvtest::Run(args);
        EXPECT_EQ(r.status, 0) << args[7] << "\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Media, RockRidgeSessions,
                         ::testing::Values(Medium{"cd-r", false}, Medium{"dvd+rw", true}),
                         [](const auto& info) {
                             return std::string(info.param.overwritable ? "dvdplusrw" : "cd_r");
                         });

}  // namespace
