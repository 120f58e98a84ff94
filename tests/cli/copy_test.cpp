// korvath-cli copy on the virtual recorders, through an image file and on the
// fly: a disc of two sessions copied onto a blank one shows what its newest
// session shows, to the readers and to compare; what cannot be copied is
// refused before anything is written; a block the source cannot read and a
// Ctrl-C stop a copy on the fly, and what the target then holds is told.
#include <filesystem>
#include <regex>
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
    // A new blank disc in W.
    void BlankTarget() {
        ASSERT_EQ(Korvath({"--drive", "W", "vdisc", "replace", "dvd+r"}).status, 0);
    }
    // The number `pattern` captures in `text`; -1 when it does not match.
    static long long Number(const std::string& text, const std::string& pattern) {
        std::smatch m;
        return std::regex_search(text, m, std::regex(pattern)) ? std::stoll(m[1].str()) : -1;
    }
    static std::string Md5(const std::string& out) {
        std::smatch m;
        return std::regex_search(out, m, std::regex("md5: +([0-9a-f]{32})")) ? m[1].str() : "";
    }
};

TEST_F(Copy, TwoSessionsBecomeOneThatShowsTheNewest) {
    Recorders("V dvd+r; W dvd+r");
    src_.WriteSized("one/data.bin", 300'000);
    src_.Write("two/b.txt", "second session");
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "one"}).status, 0);
    const std::string start = BurnImportingTheFirstSession('V', src_ / "two/b.txt");
    ASSERT_FALSE(start.empty());
    const std::string source = Listing(Backing('V'), std::stoi(start));
    EXPECT_TRUE(Has(source, "b.txt") && Has(source, "data.bin")) << source;

    struct Case {
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {{"--digest"}, "Reading the disc in V:"},
        // No image file: the target's read-back goes by the digests.
        {{"--on-the-fly", "--verify"}, "verified:       yes, read back from the disc"},
    };
    std::string md5;
    for (const Case& c : cases) {
        BlankTarget();
        TempDir temp;
        std::vector<std::string> args{"--drive", "V", "copy", "--to", "W"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r;
        {
            EnvGuard tmpdir("TMPDIR", temp.path().c_str());
            r = Korvath(args);
        }
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "no image is left";
        EXPECT_TRUE(Has(r.out, c.says)) << r.out;
        EXPECT_TRUE(Has(r.out, "one session that shows what session 2 shows")) << r.out;
        EXPECT_TRUE(Has(r.out, "Copied the disc in V: onto W.")) << r.out;
        EXPECT_TRUE(Has(Show('W'), "track 1  session 1  start 0")) << Show('W');
        // The readers show the copy's one session as they show the source's newest.
        EXPECT_EQ(Listing(Backing('W')), source);
        EXPECT_EQ(Files(Backing('W')), Files(Backing('V'), std::stoi(start)));
        RunResult compared = Stdout({"--drive", "W", "compare", src_ / "one", src_ / "two/b.txt"});
        EXPECT_EQ(compared.status, 0) << compared.out;
        // Streamed or through the file, the copy is the same image.
        ASSERT_FALSE(Md5(r.out).empty()) << r.out;
        if (md5.empty()) md5 = Md5(r.out);
        EXPECT_EQ(Md5(r.out), md5);
    }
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
        {{"--drive", "V", "copy", "--to", "V", "--on-the-fly"},
         "copy reads one drive and writes another"},
    });
    // A block of the source that cannot be read: the blank disc stays blank.
    Recorders("V dvd+r readerror=100; W dvd+r");
    RunResult r = Korvath({"--drive", "V", "copy", "--to", "W"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "1 block of the disc in V: cannot be read (the first: 100)")) << r.out;
    EXPECT_TRUE(Has(Show('W'), "disc blank")) << Show('W');
}

// On the fly, an unreadable block cannot be left out: the copy stops there,
// names it, and says what the target holds: nothing while the buffer was
// still being filled, else what was written, closed.
TEST_F(Copy, OnTheFlyStopsAtABlockTheSourceCannotRead) {
    Recorders("V dvd+r; W dvd+r");
    src_.WriteSized("in/data.bin", 4'000'000);
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "in"}).status, 0);
    struct Case {
        std::string fault;
        int block;
        bool written;  // the writing had begun: the buffer (2 MiB, 1024 blocks) was full
        std::string answer;
        bool unreadable;  // the block itself, not a drive at work: the advice follows
    } cases[] = {
        {"readerror=100", 100, false, "V: answered for block 100: Medium Error", true},
        {"readerror=1800", 1800, true, "V: answered for block 1800: Medium Error", true},
        // Another program keeps the source drive busy: no fault of the block.
        {"busy=28:1000", 0, false, "V: answered BUSY for block 0 until the program stopped waiting",
         false},
    };
    for (const Case& c : cases) {
        Recorders("V dvd+r " + c.fault + "; W dvd+r");
        BlankTarget();
        RunResult r =
            Korvath({"--drive", "V", "copy", "--to", "W", "--on-the-fly", "--buffer", "2M"});
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string block = std::to_string(c.block);
        EXPECT_TRUE(Has(r.out, "Block " + block + " of the disc copied")) << r.out;
        EXPECT_TRUE(Has(r.out, c.answer)) << r.out;
        EXPECT_EQ(Has(r.out, "copy without --on-the-fly (through an image file)"), c.unreadable)
            << r.out;
        const std::string show = Show('W');
        if (!c.written) {
            EXPECT_TRUE(Has(r.out, "nothing was written: the disc in W: is still blank")) << r.out;
            EXPECT_TRUE(Has(show, "disc blank")) << show;
            continue;
        }
        const long long held =
            Number(r.out, "holds the first ([0-9]+) of the copy's [0-9]+ blocks");
        EXPECT_GT(held, 0) << r.out;
        EXPECT_LT(held, c.block) << r.out;
        EXPECT_EQ(Number(r.out, "it stopped after ([0-9]+) of"), held) << r.out;
        EXPECT_TRUE(Has(r.out, "closed as a session: no whole copy of the disc in V:")) << r.out;
        EXPECT_TRUE(Has(show, "size " + std::to_string(held) + "  written " + std::to_string(held)))
            << show;
    }
}

// Ctrl-C stops a copy on the fly as it stops a burn; the target holds what
// was written, closed, and is said to.
TEST_F(Copy, OnTheFlyStopsAtCtrlC) {
    Recorders("V dvd+r; W dvd+r");
    src_.WriteSized("in/big.bin", 3'000'000'000, true);
    ASSERT_EQ(Korvath({"-q", "--drive", "V", "burn", src_ / "in"}).status, 0);
    Interrupted r = InterruptMidway(Argv({"--drive", "V", "--progress-interval", "0.05", "copy",
                                          "--to", "W", "--on-the-fly", "--buffer", "2M"}),
                                    "burning");
    ASSERT_TRUE(r.sent) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "Interrupted: stopping")) << r.out;
    EXPECT_TRUE(Has(r.out, "Aborted by user")) << r.out;
    EXPECT_FALSE(Has(r.out, "Copied the disc")) << r.out;
    const long long held = Number(r.out, "holds the first ([0-9]+) of the copy's [0-9]+ blocks");
    EXPECT_GT(held, 0) << r.out;
    EXPECT_TRUE(Has(Show('W'), "written " + std::to_string(held) + "  free 0  closed"))
        << Show('W');
}

}  // namespace
}  // namespace kvtest
