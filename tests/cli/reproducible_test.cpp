// Reproducible images: with SOURCE_DATE_EPOCH set, the same files give the same
// bytes, whenever they were touched, in whatever order their folders list
// them and in whatever time zone the image is made.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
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
