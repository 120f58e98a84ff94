// korvath-cli compare on the virtual recorders: a disc equal to its folders,
// each kind of difference named on its own line with the count, contents read
// through the drive (a changed byte deep in a large file, past 4 GiB), the
// newest of several sessions, and the errors.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/CliFixture.h"

namespace kvtest {
namespace {

class Compare : public Cli {
protected:
    // Overwrites one byte of a file in place.
    static void ChangeByte(const std::string& path, uint64_t at) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.put('!');
    }
};

TEST_F(Compare, NamesEveryDifferenceAndCountsThem) {
    Recorders("V dvd+r");
    src_.Write("tree/same.txt", "unchanged");
    src_.Write("tree/content.txt", "0123456789");
    src_.Write("tree/size.txt", "short");
    src_.Write("tree/gone.txt", "removed here later");
    src_.Write("tree/sub/deep.txt", "deep");
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "tree"}).status, 0);
    RunResult r = Stdout({"--drive", "V", "compare", src_ / "tree"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "equal: 5 files and 1 folders, 5 contents read from the disc in V:\n");

    ChangeByte(src_ / "tree/content.txt", 7);
    src_.Write("tree/size.txt", "longer now");
    std::filesystem::remove(src_ / "tree/gone.txt");
    src_.Write("tree/new.txt", "new");
    r = Stdout({"--drive", "V", "compare", src_ / "tree"});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char* line : {
             "extra      /gone.txt  only on the disc (a file)\n",
             "missing    /new.txt  not on the disc (a file)\n",
             "differs    /size.txt  size 5 on the disc, 10 here\n",
             "differs    /content.txt  content, from byte 7\n",
             "4 differences between the disc in V: and the files\n",
         })
        EXPECT_TRUE(Has(r.out, line)) << line << r.out;
    EXPECT_FALSE(Has(r.out, "same.txt")) << r.out;

    // A graft point puts the folder elsewhere on the disc: compared there.
    r = Stdout({"--drive", "V", "compare", "deep=" + src_ / "tree/sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "missing    /deep/deep.txt")) << r.out;
    EXPECT_TRUE(Has(r.out, "extra      /sub/deep.txt")) << r.out;
}

// Modes and modification times only when asked for.
TEST_F(Compare, AttributesWhenAsked) {
    Recorders("V dvd+r");
    const std::string file = src_.Write("tree/a.sh", "#!/bin/sh\n");
    chmod(file.c_str(), 0644);
    const timeval old[2] = {{1600000000, 0}, {1600000000, 0}};
    utimes(file.c_str(), old);
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "tree"}).status, 0);
    EXPECT_EQ(Stdout({"--drive", "V", "compare", "--attributes", src_ / "tree"}).status, 0);
    chmod(file.c_str(), 0755);
    const timeval later[2] = {{1600000100, 0}, {1600000100, 0}};
    utimes(file.c_str(), later);
    EXPECT_EQ(Stdout({"--drive", "V", "compare", src_ / "tree"}).status, 0);
    RunResult r = Stdout({"--drive", "V", "compare", "--attributes", src_ / "tree"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "mode       /a.sh  mode 0644 on the disc, 0755 here")) << r.out;
    EXPECT_TRUE(Has(r.out, "time       /a.sh")) << r.out;
    EXPECT_TRUE(Has(r.out, "2 differences")) << r.out;
}

// The newest session shows the files of the one before it too.
TEST_F(Compare, TheNewestOfSeveralSessions) {
    Recorders("V dvd+r");
    src_.Write("one/a.txt", "first");
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "one"}).status, 0);
    src_.Write("two/b.txt", "second");
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", "--import-session", src_ / "two"}).status, 0);
    RunResult r = Stdout({"--drive", "V", "compare", src_ / "one", src_ / "two"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = Stdout({"--drive", "V", "compare", src_ / "two"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "extra      /a.txt")) << r.out;
}

TEST_F(Compare, RefusesWhatItCannotRead) {
    Recorders("V dvd+r; W dvd+r; X none");
    src_.Write("in/a.txt", "a");
    src_.WriteSized("in/data.bin", 1'000'000);
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "in"}).status, 0);
    ExpectFailures({
        {{"--drive", "X", "compare", src_ / "in"}, "X: is not ready"},
        {{"--drive", "W", "compare", src_ / "in"}, "the disc in W: is blank"},
        {{"--drive", "V", "compare", src_ / "missing"}, "No such file or directory"},
    });
    // A block of a file that the drive cannot read: the file is named.
    Recorders("V dvd+r readerror=300");
    RunResult r = Stdout({"--drive", "V", "compare", src_ / "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "unreadable /data.bin  block 300 of the disc cannot be read")) << r.out;
    EXPECT_TRUE(Has(r.out, "1 difference between")) << r.out;
}

// A changed byte far into a 1 GB file and past the first 4 GiB of a larger one
// (both sparse): found by reading the disc, and named with its offset.
TEST_F(Compare, FindsAChangedByteInLargeFiles) {
    Recorders("V dvd+r-dl");
    const std::string one = src_.WriteSized("big/one.bin", 1'000'000'000, true);
    const std::string huge = src_.WriteSized("big/huge.bin", (4ull << 30) + 10'000'000, true);
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "big"}).status, 0);
    ChangeByte(one, 700'000'001);
    ChangeByte(huge, (4ull << 30) + 5'000'000);
    RunResult r = Stdout({"--drive", "V", "compare", src_ / "big"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "differs    /one.bin  content, from byte 700000001\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "differs    /huge.bin  content, from byte " +
                               std::to_string((4ull << 30) + 5'000'000) + "\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "2 differences")) << r.out;
}

}  // namespace
}  // namespace kvtest
