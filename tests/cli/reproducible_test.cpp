// Reproducible images: with SOURCE_DATE_EPOCH set, the same files give the same
// bytes, whenever they were touched, in whatever order their folders list
// them and in whatever time zone the image is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace kvtest {
namespace {

constexpr const char* kEpoch = "1700000000";  // 2023-11-14 22:13:20 UTC

class Reproducible : public Cli {
protected:
    // The same tree each time; `reversed` makes its files and folders in the
    // other order, so that a folder lists them in another order where the
    // file system keeps creation order.
    std::string MakeTree(const std::string& name, bool reversed) {
        std::vector<std::pair<std::string, std::string>> files = {
            {"a.txt", "first\n"},
            {"sub/b.bin", std::string(5000, 'b')},
            {"sub/deep/c.txt", "third\n"},
            {"z/old.txt", "from 2001\n"},
        };
        if (reversed) std::reverse(files.begin(), files.end());
        for (const auto& [rel, content] : files) src_.Write(name + "/" + rel, content);
        // A file older than the epoch keeps its own time.
        const timeval old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
        utimes((src_ / (name + "/z/old.txt")).c_str(), old);
        return src_ / name;
    }
    static RunResult WriteImage(const std::string& out, const std::string& tree) {
        return Korvath({"write-image", "--udf", out, tree});
    }
    static std::string Digest(const std::string& path) {
        return kvtest::Run({"sha256sum", path}).out.substr(0, 64);
    }
};

TEST_F(Reproducible, TheSameFilesGiveTheSameBytes) {
    EnvGuard epoch("SOURCE_DATE_EPOCH", kEpoch);
    const std::string tree = MakeTree("tree", false);
    RunResult r;
    {
        EnvGuard tz("TZ", "UTC");
        r = WriteImage(src_ / "1.iso", tree);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // Touched (every file time now later than the epoch, the folders' too) and
    // made again in another zone.
    ASSERT_EQ(kvtest::Run({"touch", tree + "/a.txt", tree + "/sub/b.bin", tree + "/sub/deep/c.txt",
                           tree + "/sub", tree + "/sub/deep", tree})
                  .status,
              0);
    {
        EnvGuard tz("TZ", "Asia/Tokyo");
        r = WriteImage(src_ / "2.iso", tree);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The same tree made in the other order.
    r = WriteImage(src_ / "3.iso", MakeTree("other", true));
    ASSERT_EQ(r.status, 0) << r.out;

    const std::string digest = Digest(src_ / "1.iso");
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(Digest(src_ / "2.iso"), digest);
    EXPECT_EQ(Digest(src_ / "3.iso"), digest);

    // The dates the readers show: the epoch for what is newer, the old file's
    // own; the label's date is the epoch's.
    const std::string listing = kvtest::Run({"isoinfo", "-R", "-l", "-i", src_ / "1.iso"}).out;
    EXPECT_TRUE(Has(listing, "Nov 14 2023")) << listing;
    EXPECT_TRUE(Has(listing, "Jan  1 2001")) << listing;
    EXPECT_TRUE(Has(kvtest::Run({"isoinfo", "-d", "-i", src_ / "1.iso"}).out, "KORVATH20231114"));
    const std::string udf = kvtest::Run({"udfinfo", src_ / "1.iso"}).out;
    EXPECT_TRUE(Has(udf, "numfiles=4")) << udf;
}

// The bytes of the image of a fixed tree, recorded once: any change to how the
// image is laid out or produced (the order of the parts, the reading of the
// files, the making of the directories) that changes a byte shows here. Should
// a change mean to alter the image, the digest is recorded anew with the reason
// in its commit.
TEST_F(Reproducible, AFixedTreeGivesTheImageItAlwaysGave) {
    // Rock Ridge records the owner: the tree belongs to root, or to the user
    // seen as root inside a user namespace of their own.
    std::vector<std::string> prefix;
    if (geteuid() != 0) {
        if (kvtest::Run({"unshare", "-r", "true"}).status != 0)
            GTEST_SKIP() << "needs root or unshare -r: Rock Ridge records the files' owner";
        prefix = {"unshare", "-r"};
    }
    EnvGuard epoch("SOURCE_DATE_EPOCH", kEpoch);
    EnvGuard tz("TZ", "UTC");
    const std::string root = src_ / "fixed";
    // Many small files in a few folders (one of them with a directory of
    // several sectors in every tree), a file of a few chunks that is copied
    // by reference, an empty one, one of exactly a sector, a long name and a
    // symbolic link.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
        const std::string folder =
            i < 150 ? "crowded" : "f" + std::to_string(i % 7) + "/s" + std::to_string(i % 3);
        std::string content(1 + next() % 9000, '\0');
        for (char& c : content) c = static_cast<char>(next() >> 16);
        paths.push_back(
            src_.Write("fixed/" + folder + "/doc_" + std::to_string(i) + ".txt", content));
    }
    std::string large(3 * 1024 * 1024 + 777, '\0');
    for (char& c : large) c = static_cast<char>(next() >> 16);
    paths.push_back(src_.Write("fixed/large.bin", large));
    paths.push_back(src_.Write("fixed/empty", ""));
    paths.push_back(src_.Write("fixed/sector.bin", std::string(2048, 's')));
    paths.push_back(
        src_.Write("fixed/f1/a name longer than any ISO 9660 level of names holds.text", "x"));
    paths.push_back(src_.Write("boot.img", std::string(2048, 'b')));
    ASSERT_EQ(::symlink("large.bin", (root + "/link").c_str()), 0);
    // Every file and folder: a fixed mode and time (older than the epoch, so
    // kept), folders last and deepest first since their files touch them.
    const timespec when[2] = {{1600000000, 0}, {1600000000, 0}};
    for (const std::string& p : paths) {
        ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), when, 0), 0);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/link").c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
    std::vector<std::string> folders;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_directory() && !e.is_symlink()) folders.push_back(e.path().string());
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    folders.push_back(root);
    for (const std::string& d : folders) {
        ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, d.c_str(), when, 0), 0);
    }
    // The default ring, and a small one that wraps many times.
    for (const char* buffer : {"32MiB", "2MiB"}) {
        std::vector<std::string> args = prefix;
        for (const std::string& a :
             Argv({"-q", "write-image", "--udf", "--no-follow-links", "--boot", src_ / "boot.img",
                   "--buffer", buffer, src_ / "fixed.iso", root}))
            args.push_back(a);
        RunResult r = kvtest::Run(args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Digest(src_ / "fixed.iso"),
                  "6f3ee44024f911e5fb620134930b86c43fea73f6417520a54171577c01c89895")
            << buffer;
        ASSERT_EQ(::unlink((src_ / "fixed.iso").c_str()), 0);
    }
}

TEST_F(Reproducible, WithoutTheEpochTheClockDatesTheImage) {
    EnvGuard epoch("SOURCE_DATE_EPOCH", nullptr);
    const std::string tree = MakeTree("tree", false);
    ASSERT_EQ(WriteImage(src_ / "1.iso", tree).status, 0);
    EXPECT_FALSE(
        Has(kvtest::Run({"isoinfo", "-R", "-l", "-i", src_ / "1.iso"}).out, "Nov 14 2023"));
}

TEST_F(Reproducible, AnEpochThatIsNoNumberOfSecondsIsRefused) {
    const std::string tree = MakeTree("tree", false);
    for (const char* bad : {"yesterday", "-5", "1.5", "99999999999999999999"}) {
        EnvGuard epoch("SOURCE_DATE_EPOCH", bad);
        RunResult r = WriteImage(src_ / "1.iso", tree);
        EXPECT_EQ(r.status, 1) << bad << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "is not a number of seconds")) << r.out;
        struct stat st {};
        EXPECT_NE(stat((src_ / "1.iso").c_str(), &st), 0) << bad;
    }
}

}  // namespace
}  // namespace kvtest
