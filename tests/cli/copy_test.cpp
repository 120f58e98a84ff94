// korvath-cli copy on the virtual recorders: a disc of two sessions copied onto
// a blank one shows what its newest session shows, to the readers and to
// compare; what cannot be copied is refused before anything is written.
#include <filesystem>
#include <string>

#include "tests/cli/CliFixture.h"

namespace kvtest {
namespace {

class Copy : public Cli {
protected:
    // isoinfo's Rock Ridge listing of the session at `lba` of a disc.
    static std::string Listing(const std::string& disc, int lba = 0) {
        std::vector<std::string> args{"isoinfo", "-R", "-l", "-i", disc};
        if (lba) args.insert(args.end(), {"-T", std::to_string(lba)});
        return kvtest::Run(args).out;
    }
    std::string Show(char letter) {
        return Korvath({"--drive", std::string(1, letter), "vdisc", "show"}).out;
    }
};

TEST_F(Copy, TwoSessionsBecomeOneThatShowsTheNewest) {
    Recorders("V dvd+r; W dvd+r");
    src_.WriteSized("one/data.bin", 300'000);
    src_.Write("two/b.txt", "second session");
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "one"}).status, 0);
    const std::string start = BurnImportingTheFirstSession('V', src_ / "two/b.txt");
    ASSERT_FALSE(start.empty());

    TempDir temp;
    RunResult r;
    {
        EnvGuard tmpdir("TMPDIR", temp.path().c_str());
        r = Korvath({"--drive", "V", "copy", "--to", "W"});
    }
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the image is removed";
    EXPECT_TRUE(Has(r.out, "one session that shows what session 2 shows")) << r.out;
    EXPECT_TRUE(Has(r.out, "Copied the disc in V: onto W.")) << r.out;
    EXPECT_TRUE(Has(Show('W'), "track 1  session 1  start 0")) << Show('W');
    // The readers show the copy's one session as they show the source's newest.
    const std::string source = Listing(Backing('V'), std::stoi(start));
    EXPECT_TRUE(Has(source, "b.txt") && Has(source, "data.bin")) << source;
    EXPECT_EQ(Listing(Backing('W')), source);
    EXPECT_EQ(Files(Backing('W')), Files(Backing('V'), std::stoi(start)));
    r = Stdout({"--drive", "W", "compare", src_ / "one", src_ / "two/b.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Copy, RefusesBeforeWritingAnything) {
    Recorders("V dvd+r; W dvd+r; X none; Y dvd+r");
    src_.Write("in/a.txt", "a");
    src_.WriteSized("in/data.bin", 1'000'000);
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "in"}).status, 0);
    ASSERT_EQ(Korvath({"-q", "--drive", "Y", "burn", src_ / "in"}).status, 0);
    ExpectFailures({
        {{"--drive", "W", "copy", "--to", "Y"},
         "the disc in W: is blank: there is nothing to read"},
        {{"--drive", "V", "copy", "--to", "X"}, "X: is not ready"},
        {{"--drive", "V", "copy", "--to", "Y"}, "the disc in Y: is not blank"},
        {{"--drive", "V", "copy", "--to", "V"}, "copy reads one drive and writes another"},
    });
    // A block of the source that cannot be read: the blank disc stays blank.
    Recorders("V dvd+r readerror=100; W dvd+r");
    RunResult r = Korvath({"--drive", "V", "copy", "--to", "W"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "1 block of the disc in V: cannot be read (the first: 100)")) << r.out;
    EXPECT_TRUE(Has(Show('W'), "disc blank")) << Show('W');
}

}  // namespace
}  // namespace kvtest
