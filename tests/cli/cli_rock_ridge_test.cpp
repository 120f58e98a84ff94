// korvath-cli with Rock Ridge (its default): symbolic links kept as links with
// --no-follow-links, names longer than 98 characters, and a link carried over
// into the next session of a disc; judged by the independent readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace {

using namespace kvtest;

// judge_image.py's verdict on `image` against the folder `expected`, links
// compared as links in the Rock Ridge tree and as empty files elsewhere.
RunResult JudgeLinks(const std::string& image, const std::string& expected,
                     std::vector<std::string> more) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     SourceDir() + "/tests/support/judge_image.py",
                                     image,
                                     expected,
                                     "--rock-ridge",
                                     "--links"};
    args.insert(args.end(), more.begin(), more.end());
    return kvtest::Run(args);
}

// Links stay links, long names are taken whole in the Rock Ridge tree and cut
// unique in the Joliet and UDF trees; what cannot be kept is named.
TEST_F(Cli, NoFollowLinksKeepsLinksAndLongNamesFit) {
    Recorders("V dvd+rw");
    const std::string dir = src_.MakeDir("src");
    src_.Write("src/target.txt", "target");
    src_.Write("src/sub/inner.txt", "inner");
    const std::string shared(115, 'x');
    src_.Write("src/sub/" + shared + " one.txt", "one");
    src_.Write("src/sub/" + shared + " two.txt", "two");
    src_.Write("src/" + std::string(196, 'n') + ".txt", "two hundred bytes");
    const std::pair<const char*, const char*> links[] = {
        {"src/relative", "target.txt"},  {"src/absolute", "/usr/share/doc"},
        {"src/sub/up", "../target.txt"}, {"src/dangling", "nowhere/at all"},
        {"src/sub/folder link", ".."},
    };
    for (const auto& [at, text] : links) std::filesystem::create_symlink(text, src_ / at);
    // What is refused stays out of the folder judged: a link too long to keep.
    const std::string tooLong(1100, 'l');
    const std::string aside = src_.MakeDir("aside");
    std::filesystem::copy(
        dir, aside + "/src",
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::filesystem::create_symlink(tooLong, src_ / "src/too long");

    const std::string out = src_ / "links.iso";
    RunResult r = Korvath({"write-image", "--udf", "--no-follow-links", out, dir});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "src/too long: a symbolic link of 1100 bytes (at most 1023 are kept); "
                    "left out"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "1 entry left out or changed")) << r.out;
    RunResult judged = JudgeLinks(out, aside + "/src", {"--udf", "--cut-names"});
    EXPECT_EQ(judged.status, 0) << judged.out;

    // Without --no-follow-links the links are followed as before: the judge
    // (following them too) finds their targets' contents.
    std::filesystem::remove(src_ / "src/too long");
    std::filesystem::remove(src_ / "src/dangling");
    std::filesystem::remove(src_ / "src/absolute");
    std::filesystem::remove(src_ / "src/sub/folder link");
    r = Korvath({"write-image", out, dir});
    ASSERT_EQ(r.status, 0) << r.out;
    judged = kvtest::Run({"/usr/bin/python3", SourceDir() + "/tests/support/judge_image.py", out,
                          dir, "--rock-ridge", "--cut-names"});
    EXPECT_EQ(judged.status, 0) << judged.out;
}

// A session appended with --import-session keeps the links of the one before
// as links, beside the new session's own.
TEST_F(Cli, AnAppendedSessionKeepsLinks) {
    Recorders("W dvd+rw");
    src_.Write("one/first.txt", "first");
    std::filesystem::create_symlink("first.txt", src_ / "one/old link");
    src_.Write("two/second.txt", "second");
    std::filesystem::create_symlink("../one/first.txt", src_ / "two/new link");
    TempDir expected;
    expected.Write("first.txt", "first");
    expected.Write("second.txt", "second");
    std::filesystem::create_symlink("first.txt", expected / "old link");
    std::filesystem::create_symlink("../one/first.txt", expected / "new link");

    ASSERT_EQ(Korvath({"-q", "--drive", "W", "burn", "--no-follow-links", src_ / "one"}).status, 0);
    RunResult r =
        Korvath({"--drive", "W", "burn", "--import-session", "--no-follow-links", src_ / "two"});
    ASSERT_EQ(r.status, 0) << r.out;
    // A DVD+RW shows its newest session at the disc's start, where every reader looks.
    RunResult judged = JudgeLinks(Backing('W'), expected.path(), {});
    EXPECT_EQ(judged.status, 0) << judged.out;
}

}  // namespace
